// qlm-sim: a simulated QLM controller on a pseudo-terminal, for trying the program without a device.
#include "core/timingscale.h"
#include "modemmain.h"
#include "simmain.h"
#include "simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>

#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Appended to the --help text; it describes the standard-input grammar that runCommand accepts, so
// a command added there belongs here too.
const char* kCommands = "Commands on standard input, one per line, while it runs:\n"
                        "  input <k> <0|1>    analog <k> <0..255> [noise]    alarm <k> <0|1>\n"
                        "  counter <k> <0..65535>    refuse-param <k> <on|off>\n"
                        "  fault <silent|drop-first|noise|wrong-index|lf> <on|off>\n"
                        "  monitor-ms <n>     toggle-ms <n>          model <1..9> (a fresh device)\n"
                        "  technician <on|off>\n";

// One line from standard input; complaints go to stderr and the simulator goes on.
void runCommand(qlmsim::Simulator& sim, const QString& line) {
    // simplified() trims the line and collapses runs of blanks, so "  input   3 1 " splits into
    // exactly three words; a blank line gives no words and is ignored.
    const QStringList w = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.isEmpty()) return;
    // ok1 starts false, so a command that needs a first number fails when it is absent; ok2 starts
    // true, so a command with only one argument is not rejected for lacking a second. Absent
    // numbers read as 0.
    bool ok1 = false, ok2 = true;
    const int a = w.size() > 1 ? w[1].toInt(&ok1) : 0;
    const int b = w.size() > 2 ? w[2].toInt(&ok2) : 0;
    const QString& cmd = w[0];
    // Each branch checks only the word count and whether the numbers parsed; channel indices and
    // values are passed on without range checks here.
    if (cmd == QLatin1String("input") && w.size() == 3 && ok1 && ok2) {
        // Any nonzero value switches the input on, so "input 3 5" is the same as "input 3 1".
        sim.setInput(a, b != 0);
    } else if (cmd == QLatin1String("analog") && (w.size() == 3 || w.size() == 4) && ok1 && ok2) {
        // ok3 starts true, so a three-word line means noise 0, which makes the input steady again.
        bool ok3 = true;
        const int noise = w.size() == 4 ? w[3].toInt(&ok3) : 0;
        // The check runs before either setter, so a bad noise word changes neither the value nor
        // the noise.
        if (!ok3 || noise < 0) {
            std::fprintf(stderr, "qlm-sim: not understood: \"%s\"\n", qPrintable(line.trimmed()));
            return;
        }
        sim.setAnalog(a, b);
        // Noise is always set, so "analog 2 100" also clears any noise given earlier for input 2.
        sim.setAnalogNoise(a, noise);
    } else if (cmd == QLatin1String("counter") && w.size() == 3 && ok1 && ok2) {
        sim.setCounter(a, b);
    } else if (cmd == QLatin1String("refuse-param") && w.size() == 3 && ok1 &&
               (w[2] == QLatin1String("on") || w[2] == QLatin1String("off"))) {
        // ok2 is not tested because the third word is "on" or "off"; that word fails to parse as a
        // number.
        sim.setParameterRefused(a, w[2] == QLatin1String("on"));
    } else if (cmd == QLatin1String("alarm") && w.size() == 3 && ok1 && ok2) {
        sim.setAlarm(a, b != 0);
    } else if (cmd == QLatin1String("monitor-ms") && w.size() == 2 && ok1 && a >= 0) {
        // As with the --monitor-ms option, 0 switches monitor frames off.
        sim.setMonitorMs(a);
    } else if (cmd == QLatin1String("toggle-ms") && w.size() == 2 && ok1 && a >= 0) {
        sim.setToggleMs(a);
    } else if (cmd == QLatin1String("technician") && w.size() == 2 &&
               (w[1] == QLatin1String("on") || w[1] == QLatin1String("off"))) {
        sim.setTechnician(w[1] == QLatin1String("on"));
    } else if (cmd == QLatin1String("model") && w.size() == 2 && ok1 && a >= 1 && a <= 9) {
        // The same 1..9 range the device model accepts; the simulator is handed a fresh model.
        sim.setModel(a);
    } else if (cmd == QLatin1String("fault") && w.size() == 3 &&
               (w[2] == QLatin1String("on") || w[2] == QLatin1String("off"))) {
        // The current fault set is copied, one flag is changed and the whole set is written back,
        // so the other faults keep their state.
        qlmsim::Faults f = sim.faults();
        const bool on = w[2] == QLatin1String("on");
        const QString& name = w[1];
        if (name == QLatin1String("silent"))
            f.silent = on;
        else if (name == QLatin1String("drop-first"))
            f.dropFirst = on;
        else if (name == QLatin1String("noise"))
            f.noise = on;
        else if (name == QLatin1String("wrong-index"))
            f.wrongIndex = on;
        else if (name == QLatin1String("lf"))
            f.lfAfterCr = on;
        else {
            // Returning here skips setFaults, so an unknown name leaves every fault as it was.
            std::fprintf(stderr, "qlm-sim: unknown fault \"%s\"\n", qPrintable(name));
            return;
        }
        sim.setFaults(f);
    } else {
        // Reached by unknown words and by known commands with the wrong word count or a number
        // that did not parse.
        std::fprintf(stderr, "qlm-sim: not understood: \"%s\"\n", qPrintable(line.trimmed()));
    }
}

// "K=V" or, with `noise`, "K=V~N", for the options that set a channel at the start.
bool channelValue(const QString& text, int maxK, int maxV, int* k, int* v, int* noise) {
    // eq < 1 rejects both a missing '=' (indexOf gives -1) and an empty K such as "=5".
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq < 1) return false;
    // okN starts true, so a value without '~' counts as noise 0.
    bool okK = false, okV = false, okN = true;
    *k = text.left(eq).toInt(&okK);
    QString value = text.mid(eq + 1);
    // Without a noise pointer a '~' stays in the value, toInt fails, and "1=5~2" is rejected for
    // --counter.
    if (noise) {
        *noise = 0;
        // For "2=100~5": value is "100~5", t is 3, noise is 5 and the value is cut back to "100".
        if (const int t = value.indexOf(QLatin1Char('~')); t >= 0) {
            *noise = value.mid(t + 1).toInt(&okN);
            value.truncate(t);
            okN = okN && *noise >= 0 && *noise <= 255;
        }
    }
    *v = value.toInt(&okV);
    // For example with maxK 4, "5=10" fails on K, and "2=300" fails on V with maxV 255.
    return okK && okV && okN && *k >= 1 && *k <= maxK && *v >= 0 && *v <= maxV;
}

} // namespace

// Parses the options into qlmsim::Options, routes stop signals to a descriptor, then runs either
// the modem or the controller simulator, handing each line of standard input to runCommand.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qlm-sim"));
    ApplyTimingScaleFromEnvironment("qlm-sim");

    QCommandLineParser p;
    // The help text combines the simulator's behaviour description with the standard-input
    // commands.
    p.setApplicationDescription(qlmsim::behaviourDescription() + QStringLiteral("\n\n") +
                                QString::fromLatin1(kCommands));
    p.addHelpOption();
    p.addOptions({
        {QStringLiteral("model"), QStringLiteral("Device model 1..9 (default 8)."), QStringLiteral("n")},
        {QStringLiteral("baud"), QStringLiteral("Pace the line at this many baud; 0 (default) = unpaced."),
         QStringLiteral("rate")},
        {QStringLiteral("monitor-ms"),
         QStringLiteral("Send a monitor frame every ms milliseconds; 0 (default) = none."),
         QStringLiteral("ms")},
        {QStringLiteral("toggle-ms"),
         QStringLiteral("Step the input pattern every ms milliseconds; 0 (default) = never."),
         QStringLiteral("ms")},
        {QStringLiteral("technician"),
         QStringLiteral("Inputs follow a technician's hands during a commissioning test.")},
        {QStringLiteral("script"),
         QStringLiteral("Apply the timed input, analog and alarm changes of this file."),
         QStringLiteral("file")},
        {QStringLiteral("link"), QStringLiteral("Create this symlink to the pty; removed on exit."),
         QStringLiteral("path")},
        {QStringLiteral("silent"), QStringLiteral("Fault: answer nothing, send no monitor frames.")},
        {QStringLiteral("drop-first"), QStringLiteral("Fault: ignore the first attempt of every request.")},
        {QStringLiteral("noise"), QStringLiteral("Fault: noise bytes before every frame sent.")},
        {QStringLiteral("wrong-index"), QStringLiteral("Fault: replies carry the next index.")},
        {QStringLiteral("lf"), QStringLiteral("Fault: LF after every CR.")},
        {QStringLiteral("analog"),
         QStringLiteral("Analog input K starts at V, read with noise up to +/-N when given (repeatable)."),
         QStringLiteral("K=V[~N]")},
        {QStringLiteral("counter"), QStringLiteral("Counter K starts at V (repeatable)."),
         QStringLiteral("K=V")},
        {QStringLiteral("refuse-param"),
         QStringLiteral(
             "The device does not take parameter K: writes acknowledged, value kept (repeatable)."),
         QStringLiteral("K")},
    });
    // The modem options share this parser, so --modem and its settings are parsed together with
    // the controller options.
    AddModemOptions(p);
    if (!p.parse(QCoreApplication::arguments())) return UsageError(p.errorText());
    // addHelpOption also registers --help-all, and both print the same text.
    if (p.isSet(QStringLiteral("help")) || p.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(p.helpText()), stdout);
        return 0;
    }
    // The program takes no positional arguments.
    if (!p.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("unexpected argument \"%1\"").arg(p.positionalArguments().first()));

    qlmsim::Options o;
    QString error;
    // The || chain is evaluated in order and stops at the first option that fails, leaving its
    // message in error. 86400000 ms is 24 hours.
    if (!ReadNumberOption(p, QStringLiteral("model"), 1, 9, o.model, &error) ||
        !ReadNumberOption(p, QStringLiteral("baud"), 0, 10000000, o.baud, &error) ||
        !ReadNumberOption(p, QStringLiteral("monitor-ms"), 0, 86400000, o.monitorMs, &error) ||
        !ReadNumberOption(p, QStringLiteral("toggle-ms"), 0, 86400000, o.toggleMs, &error))
        return UsageError(error);
    o.technician = p.isSet(QStringLiteral("technician"));
    // --technician without --toggle-ms steps every 500 ms; an explicit --toggle-ms, even 0, is
    // kept.
    if (o.technician && !p.isSet(QStringLiteral("toggle-ms"))) o.toggleMs = 500;
    o.scriptPath = p.value(QStringLiteral("script"));
    o.linkPath = p.value(QStringLiteral("link"));
    o.faults.silent = p.isSet(QStringLiteral("silent"));
    o.faults.dropFirst = p.isSet(QStringLiteral("drop-first"));
    o.faults.noise = p.isSet(QStringLiteral("noise"));
    o.faults.wrongIndex = p.isSet(QStringLiteral("wrong-index"));
    o.faults.lfAfterCr = p.isSet(QStringLiteral("lf"));
    // --analog may be repeated; a later value for the same K overwrites an earlier one, noise
    // included.
    for (const QString& a : p.values(QStringLiteral("analog"))) {
        int k = 0, v = 0, noise = 0;
        if (!channelValue(a, 4, 255, &k, &v, &noise))
            return UsageError(
                QStringLiteral("--analog needs K=V or K=V~N with K 1..4, V and N 0..255, not \"%1\"").arg(a));
        o.analog[k] = v;
        o.analogNoise[k] = noise;
    }
    for (const QString& c : p.values(QStringLiteral("counter"))) {
        int k = 0, v = 0;
        if (!channelValue(c, 8, 65535, &k, &v, nullptr))
            return UsageError(
                QStringLiteral("--counter needs K=V with K 1..8 and V 0..65535, not \"%1\"").arg(c));
        o.counters[k] = v;
    }
    for (const QString& r : p.values(QStringLiteral("refuse-param"))) {
        bool ok = false;
        const int k = r.toInt(&ok);
        // Parameters are numbered 1..17, as on the device.
        if (!ok || k < 1 || k > 17)
            return UsageError(QStringLiteral("--refuse-param needs 1..17, not \"%1\"").arg(r));
        o.refusedParameters[k] = true;
    }

    // Signals are taken through a descriptor, so that the simulator's thread never sees them and
    // the link is removed on the way out.
    sigset_t stopSignals;
    // The mask is set before any simulator thread starts, and new threads inherit it, so the three
    // signals reach only sigFd and never end the process on their own.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Started in the background of a terminal, a read of standard input fails instead of stopping us.
    std::signal(SIGTTIN, SIG_IGN);
    // A first argument of -1 makes signalfd create a new descriptor; SFD_CLOEXEC keeps it out of
    // any exec'd child.
    const int sigFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (sigFd < 0) {
        std::fprintf(stderr, "qlm-sim: cannot watch for signals\n");
        return 1;
    }

    // In modem mode the parser and sigFd are handed over whole, and the controller simulator is
    // never built.
    if (p.isSet(QStringLiteral("modem"))) return RunModemSim(p, sigFd);

    qlmsim::Simulator sim(o);
    if (!sim.start(&error)) {
        std::fprintf(stderr, "qlm-sim: %s\n", qPrintable(error));
        return 1;
    }
    // The pty path is the only line written to standard output, and it is flushed at once, because
    // output to a pipe is block-buffered and the path would otherwise wait.
    std::printf("%s\n", qPrintable(sim.portPath()));
    std::fflush(stdout);

    // Blocks until RunCommandLines returns. The simulator is stopped before sigFd is closed, which
    // removes the link.
    RunCommandLines(sigFd, [&sim](const QString& line) { runCommand(sim, line); });
    sim.stop();
    ::close(sigFd);
    return 0;
}
