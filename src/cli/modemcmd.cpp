/*
 * Runs `modem test` and `modem signal`. The words become a Request. The modem record is built from
 * the stored config file and the --init commands, the serial port is opened, and a TOrbThreadCom
 * on it resets the modem and waits for it to be ready. test reports readiness as one JSON line.
 * signal then runs ModemSignalTest, printing one measurement per cycle until its time is up or the
 * port is lost. All output goes through the ModemCliOutput callbacks; the short overload points
 * them at CliOut and CliFail.
 */
#include "cli/modemcmd.h"

#include "cli/cliout.h"
#include "core/paths.h"
#include "core/timing.h"
#include "link/comconfig.h"
#include "link/modemsignal.h"
#include "link/orbthreadcom.h"
#include "link/serialchannel.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

const char kUsage[] = "usage: modem test [--init CMD]... | modem signal [--init CMD]... [--seconds S]";

// signal false means `modem test`. The 5 s duration only changes through --seconds, which only
// signal accepts.
struct Request {
    bool signal = false;
    QStringList inits;
    std::chrono::milliseconds duration{std::chrono::seconds(5)};
};

// False with the reason when the command line is wrong.
bool parse(const QStringList& args, Request& r, QString& why) {
    if (args.isEmpty() || (args[0] != QLatin1String("test") && args[0] != QLatin1String("signal"))) {
        why = QString::fromLatin1(kUsage);
        return false;
    }
    r.signal = args[0] == QLatin1String("signal");
    bool secondsGiven = false;
    // Walks option/value pairs. An option left without a value at the end is an error.
    for (int i = 1; i < args.size(); i += 2) {
        const QString& opt = args[i];
        if (i + 1 >= args.size()) {
            why = QStringLiteral("option %1 needs a value; %2").arg(opt, QString::fromLatin1(kUsage));
            return false;
        }
        const QString& value = args[i + 1];
        if (opt == QLatin1String("--init")) {
            if (r.inits.size() == 3) {
                why = QStringLiteral("at most three --init commands");
                return false;
            }
            // The capacity of the first init field is the limit for every --init.
            if (value.size() > ComConfigRecord::Capacity(ComConfigRecord::InitStr1)) {
                why = QStringLiteral("--init %1: a command has at most %2 characters")
                          .arg(value)
                          .arg(ComConfigRecord::Capacity(ComConfigRecord::InitStr1));
                return false;
            }
            r.inits << value;
        } else if (opt == QLatin1String("--seconds") && r.signal && !secondsGiven) {
            if (!ParseCliSeconds(value, &r.duration)) {
                why = QStringLiteral("--seconds needs a number of seconds, not \"%1\"").arg(value);
                return false;
            }
            secondsGiven = true;
        } else {
            why = QStringLiteral("unexpected %1; %2").arg(opt, QString::fromLatin1(kUsage));
            return false;
        }
    }
    return true;
}

// Processes events in slices of Timing().ModemPump, so portLost can be delivered during the wait.
// The wait can overrun by up to one slice.
void pumpFor(std::chrono::milliseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end) {
        QCoreApplication::processEvents();
        QThread::msleep(static_cast<unsigned long>(Timing().ModemPump.count()));
    }
}

} // namespace

int RunModemCommand(const QStringList& args, const QString& portIn, std::optional<BaudRate> baud,
                    const TOrbModCom& props, const ModemCliOutput& output) {
    // Prints the sentence through output.Error and returns the real exit code.
    const auto fail = [&](int code, const QString& message) {
        output.Error(message);
        return code;
    };
    Request req;
    QString why;
    if (!parse(args, req, why)) return fail(ExitUsage, why);

    // The record the modem runs on: the stored one, or what the command line gives.
    ComConfigRecord config;
    QString port = portIn;
    // The stored file is read only when the port or the init commands are missing. With both
    // given, the record starts default-constructed except for the inits.
    if (port.isEmpty() || req.inits.isEmpty()) {
        const QString path = SettingsDir() + props.FileSaveCfg;
        QFile f(path);
        // The file is opened here first, so an unreadable file fails with its own error text and a
        // hint.
        if (!f.open(QIODevice::ReadOnly))
            return fail(ExitFile, QStringLiteral("cannot read %1 (%2); give the port with --port and the "
                                                 "commands with --init")
                                      .arg(path, f.errorString()));
        ReadComConfigFile(path, config); // the reader also takes a port name longer than its field
        if (port.isEmpty()) {
            port = config.Text(ComConfigRecord::ModemPort);
            // "None" in the stored record means no modem port was chosen.
            if (port.isEmpty() || port == QLatin1String("None"))
                return fail(
                    ExitPort,
                    QStringLiteral("no modem port is chosen in %1; give the port with --port").arg(path));
        }
    }
    if (!req.inits.isEmpty()) {
        const ComConfigRecord::Field fields[] = {ComConfigRecord::InitStr1, ComConfigRecord::InitStr2,
                                                 ComConfigRecord::InitStr3};
        // Given inits replace all three fields, and unused fields are cleared. With two --init,
        // InitStr3 is empty.
        for (int i = 0; i < 3; ++i)
            config.SetText(fields[i], i < req.inits.size() ? req.inits[i] : QString());
    }
    config.SetViaCavo(0);

    SerialChannel channel;
    // --baud overrides only the speed; parity, data bits and stop bits always come from props.
    channel.OpenPort(port, baud.value_or(props.ModemComBaud), props.ModemComParity, props.ModemComDatabits,
                     props.ModemComStopbits);
    if (!channel.IsOpen())
        return fail(ExitPort,
                    QStringLiteral("cannot open port %1: %2")
                        .arg(port, channel.LastOpenErrorText().isEmpty() ? QStringLiteral("unknown error")
                                                                         : channel.LastOpenErrorText()));
    channel.RaiseModemLines();

    // Declared after the channel: the thread stops before the channel goes.
    TOrbThreadCom thread(channel, props);
    // The record must be set before the reset, since the modem starts from it.
    thread.SetComConfig(config);
    thread.Modem().Reset();
    const bool ready = AwaitModemReady(thread.Modem(), Timing().ModemTestWait);
    // Whole seconds, truncated: a 2500 ms wait reports 2 s.
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Timing().ModemTestWait).count();
    if (!req.signal) {
        // test prints the ready line in both cases, then the failure sentence if not ready. signal
        // prints only the sentence.
        output.Line(ready ? QStringLiteral("{\"ready\":true}") : QStringLiteral("{\"ready\":false}"));
        if (!ready)
            return fail(ExitDevice,
                        QStringLiteral("the modem on %1 did not get ready in %2 s").arg(port).arg(waited));
        return ExitOk;
    }
    if (!ready)
        return fail(ExitDevice,
                    QStringLiteral("the modem on %1 did not get ready in %2 s").arg(port).arg(waited));

    ModemSignalTest test(channel, thread, NoNetworkText(props));
    // A port that goes away ends the run: its measurements would only say "no network".
    QString lostReason;
    // A lost port records the reason and stops the test. The reason is checked after each
    // measurement and after each pause.
    QObject::connect(&channel, &SerialChannel::portLost, [&](const QString&, const QString& reason) {
        lostReason = reason;
        test.Stop();
    });
    const auto lost = [&] {
        return fail(ExitDevice, QStringLiteral("the port %1 was lost: %2").arg(port, lostReason));
    };
    test.Start();
    const auto end = Clock::now() + req.duration;
    for (;;) {
        const SignalMeasurement m = test.Measure();
        if (!lostReason.isEmpty()) return lost();
        output.Line(SignalMeasurementJson(m));
        // The next measurement a cycle after this one ended, as the window's timer does.
        if (Clock::now() + Timing().SignalCycle >= end) break;
        pumpFor(Timing().SignalCycle);
        if (!lostReason.isEmpty()) return lost();
    }
    return ExitOk;
}

int RunModemCommand(const QStringList& args, const QString& port, std::optional<BaudRate> baud) {
    ModemCliOutput output;
    output.Line = CliOut;
    // CliFail is used only to print the sentence; its return value is dropped, because the
    // wrapper's fail returns the real code.
    output.Error = [](const QString& message) { CliFail(ExitOk, message); };
    return RunModemCommand(args, port, baud, TOrbModCom(), output);
}
