/*
 * Builds a simulated GSM modem from qlm-sim's command line and drives it from standard input.
 * AddModemOptions adds the modem options and help text to the parser. RunModemSim reads the
 * options into ModemOptions, starts a ModemSimulator and prints its port path. It then hands each
 * line of standard input to runCommand until a signal arrives on signalFd, and stops the modem.
 */
#include "modemmain.h"

#include "modem.h"
#include "simmain.h"

#include "core/timingscale.h"

#include <QCommandLineParser>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

const char* kModemCommands = "Commands on standard input in --modem mode, one per line:\n"
                             "  ring    connect    hangup    echo <on|off>    words <on|off>\n"
                             "  registration <stat>    operator <name>    signal <rssi> <ber>\n";

// Accepts only "on" and "off", case-sensitively, so "ON" returns false and its command is not
// understood.
bool onOff(const QString& w, bool& on) {
    on = w == QLatin1String("on");
    return on || w == QLatin1String("off");
}

// Words are split on spaces alone, so a tab stays inside a word. Both numbers are parsed before
// the command is known. ok1 and ok2 stay false when a word is missing or is not a number, which is
// how "signal 17" or "registration x" end up not understood.
void runCommand(qlmsim::ModemSimulator& modem, const QString& line) {
    const QString trimmed = line.trimmed();
    const QStringList w = trimmed.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.isEmpty()) return;
    const QString& cmd = w[0];
    bool on = false, ok1 = false, ok2 = false;
    const int a = w.size() > 1 ? w[1].toInt(&ok1) : 0;
    const int b = w.size() > 2 ? w[2].toInt(&ok2) : 0;
    if (cmd == QLatin1String("ring") && w.size() == 1) {
        modem.ring();
    } else if (cmd == QLatin1String("connect") && w.size() == 1) {
        modem.connect();
    } else if (cmd == QLatin1String("hangup") && w.size() == 1) {
        modem.hangUp();
    } else if (cmd == QLatin1String("echo") && w.size() == 2 && onOff(w[1], on)) {
        modem.setEcho(on);
    } else if (cmd == QLatin1String("words") && w.size() == 2 && onOff(w[1], on)) {
        modem.setWordsOnly(on);
    } else if (cmd == QLatin1String("registration") && w.size() == 2 && ok1) {
        modem.setRegistration(a);
    } else if (cmd == QLatin1String("operator") && w.size() >= 2) {
        // The name is the rest of the trimmed line after the command word, so "operator My Net"
        // gives "My Net" with its inner spaces kept.
        modem.setOperator(trimmed.mid(cmd.size()).trimmed());
    } else if (cmd == QLatin1String("signal") && w.size() == 3 && ok1 && ok2) {
        modem.setSignal(a, b);
    } else {
        std::fprintf(stderr, "qlm-sim: not understood: \"%s\"\n", qPrintable(trimmed));
    }
}

} // namespace

void AddModemOptions(QCommandLineParser& p) {
    // Appends to whatever description the parser already holds, so the main description must be
    // set before this call.
    p.setApplicationDescription(p.applicationDescription() + QLatin1Char('\n') +
                                qlmsim::modemBehaviourDescription() + QStringLiteral("\n\n") +
                                QString::fromLatin1(kModemCommands));
    p.addOptions({
        {QStringLiteral("modem"), QStringLiteral("Simulate a GSM modem instead of a controller.")},
        {QStringLiteral("echo"), QStringLiteral("Modem: echo the commands (ATE1).")},
        {QStringLiteral("words"), QStringLiteral("Modem: keep answering in words, ignoring ATV0.")},
        {QStringLiteral("registration"),
         QStringLiteral("Modem: network registration status (default 1, 5 roaming, 2 searching)."),
         QStringLiteral("stat")},
        {QStringLiteral("operator"), QStringLiteral("Modem: operator name (default OPERATOR)."),
         QStringLiteral("name")},
        {QStringLiteral("rssi"), QStringLiteral("Modem: signal 0..31 or 99 (default 17)."),
         QStringLiteral("n")},
        {QStringLiteral("ber"), QStringLiteral("Modem: bit error rate 0..7 or 99 (default 99)."),
         QStringLiteral("n")},
        {QStringLiteral("guard-ms"), QStringLiteral("Modem: escape guard time (default 1000)."),
         QStringLiteral("ms")},
    });
}

int RunModemSim(const QCommandLineParser& p, int signalFd) {
    qlmsim::ModemOptions o;
    // The guard time shrinks with the program's waits, so that a scaled qlm-cli still escapes.
    double scale = 1.0;
    // Only the default guard time is scaled; a --guard-ms read below replaces it unscaled. A scale
    // of 0.1 turns 1000 ms into 100 ms, and a scale that rounds the time to 0 still leaves 1 ms.
    if (ParseTimingScale(std::getenv(kTimingScaleVariable), scale))
        o.guardMs = std::max(1, static_cast<int>(std::lround(o.guardMs * scale)));
    o.echo = p.isSet(QStringLiteral("echo"));
    o.wordsOnly = p.isSet(QStringLiteral("words"));
    // When an option is absent its field keeps the ModemOptions default. No error text is asked
    // for, so the fixed message below is the one printed.
    if (!ReadNumberOption(p, QStringLiteral("registration"), 0, 9, o.registration))
        return UsageError(QStringLiteral("--registration must be a number 0..9"));
    if (!ReadNumberOption(p, QStringLiteral("rssi"), 0, 99, o.rssi))
        return UsageError(QStringLiteral("--rssi must be a number 0..99"));
    if (!ReadNumberOption(p, QStringLiteral("ber"), 0, 99, o.ber))
        return UsageError(QStringLiteral("--ber must be a number 0..99"));
    if (!ReadNumberOption(p, QStringLiteral("baud"), 0, 10000000, o.baud))
        return UsageError(QStringLiteral("--baud must be a number 0..10000000"));
    if (!ReadNumberOption(p, QStringLiteral("guard-ms"), 0, 60000, o.guardMs))
        return UsageError(QStringLiteral("--guard-ms must be a number 0..60000"));
    if (p.isSet(QStringLiteral("operator"))) o.operatorName = p.value(QStringLiteral("operator"));
    o.linkPath = p.value(QStringLiteral("link"));

    qlmsim::ModemSimulator modem(o);
    QString error;
    if (!modem.start(&error)) {
        std::fprintf(stderr, "qlm-sim: %s\n", qPrintable(error));
        return 1;
    }
    // The path goes out as the first line, flushed at once so that a reader on a pipe gets it
    // before typing any command.
    std::printf("%s\n", qPrintable(modem.portPath()));
    std::fflush(stdout);

    RunCommandLines(signalFd, [&modem](const QString& line) { runCommand(modem, line); });
    modem.stop();
    return 0;
}
