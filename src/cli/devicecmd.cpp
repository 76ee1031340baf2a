/*
 * Runs the device subcommands: each one checks its own words before touching the port, so a usage
 * error never opens it, then connects through CliCall and runs one protocol transaction. The
 * transactions leave their results in the shared DeviceState, and the command prints them as one
 * JSON line with CliOut or returns CliFail's exit code. watch is the only command here with its
 * own loop. It prints one line per monitor frame until the time is up or the port is lost.
 */
#include "cli/devicecmd.h"

#include "protocol/devicelink.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace {

// Channels are numbered from 1, so slot 0 of the bits is never printed. For example, n = 3 with
// channels 1 and 3 set gives "[1,0,1]".
QString boolArray(const ChannelBits& a, int n) {
    QStringList v;
    for (int k = 1; k <= n; ++k) v << (a[k] ? QStringLiteral("1") : QStringLiteral("0"));
    return QLatin1Char('[') + v.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Prints analog inputs 1 to 4 as DeviceState last holds them, so it is only meaningful after a
// transaction that fills them.
QString analogArray() {
    QStringList v;
    for (int k = 1; k <= 4; ++k) v << QString::number(DeviceState.AnalogInputs[k]);
    return QLatin1Char('[') + v.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Callers treat ExitOk as "go on". Any word at all after the command gives the usage failure's
// code instead.
int noArguments(const CliCall& call, const char* command) {
    if (call.Args().isEmpty()) return ExitOk;
    return CliFail(ExitUsage, QStringLiteral("%1 takes no arguments").arg(QLatin1String(command)));
}

} // namespace

int RunIdentifyCommand(CliCall& call) {
    if (const int rc = noArguments(call, "identify")) return rc;
    if (const int rc = call.Connect()) return rc;
    const QString& port = call.Port();
    // Uses Connect and identifies the device here rather than through ConnectAndIdentify, so that
    // an unknown type is still printed before the command fails.
    if (!IdentifyDevice()) return call.NoTypeAnswer();
    const int type = DeviceState.DeviceType;
    CliOut(QStringLiteral("{\"type\":%1,\"name\":%2}")
               .arg(type)
               .arg(JsonString(DeviceTypeName(DeviceState.DeviceType))));
    // Only types 1..9 count as known models. A type of 12 is still printed as {"type":12,...}, but
    // the command returns ExitDevice.
    return (type >= 1 && type <= 9)
               ? ExitOk
               : CliFail(ExitDevice, QStringLiteral("the device on %1 is not a known model").arg(port));
}

int RunWatchCommand(CliCall& call) {
    const QStringList& args = call.Args();
    std::chrono::milliseconds watchTime{0};
    // The words must be exactly "--seconds S". Any other order or extra word is a usage error.
    if (args.size() != 2 || args[0] != QLatin1String("--seconds") || !ParseCliSeconds(args[1], &watchTime))
        return CliFail(ExitUsage, QStringLiteral("usage: watch --seconds S"));
    if (const int rc = call.Connect()) return rc;
    const QString& port = call.Port();
    using Clock = std::chrono::steady_clock;
    // The deadline starts after connecting, so the time spent opening the port does not shorten
    // the watch.
    const auto end = Clock::now() + watchTime;
    int frames = 0;
    bool lost = false;
    QString lostReason;
    QObject::connect(&call.Link(), &DeviceLink::portLost, [&](const QString&, const QString& reason) {
        lost = true;
        lostReason = reason;
    });
    // Sleeps until something happens: the receiver wakes this thread for every frame, the
    // port for a hang-up, the timer at the end.
    QTimer endTimer;
    endTimer.setSingleShot(true);
    endTimer.setTimerType(Qt::PreciseTimer);
    bool over = false;
    // A timer may fire a little early: it is armed again for the rest, an hour at most at a
    // time (a timer's interval is an int of milliseconds).
    const auto arm = [&] {
        // For example, a 7200 s watch starts the timer for 1 h, then again for about 1 h, and the
        // next timeout finds nothing left and sets over. A timer that fires 2 ms early is re-armed
        // for the 2 ms left.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() > 0)
            endTimer.start(std::min<std::chrono::milliseconds>(left, std::chrono::hours(1)));
        else
            over = true;
    };
    QObject::connect(&endTimer, &QTimer::timeout, arm);
    arm();
    while (!over) {
        // Blocks until some event arrives. Loss is checked before the frame flag, so a frame that
        // arrives together with a hang-up is not printed.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (lost) return CliFail(ExitDevice, QStringLiteral("port lost: %1 (%2)").arg(port, lostReason));
        if (DeviceState.MonitorFrameReceived) {
            // The flag is a bool, so frames that arrive between two wake-ups count as one line.
            DeviceState.MonitorFrameReceived = false;
            ++frames;
            CliOut(QStringLiteral("{\"type\":%1,\"inputs\":%2,\"outputs\":%3,\"alarms\":%4,\"analog\":%5}")
                       .arg(int(DeviceState.DeviceType))
                       .arg(boolArray(DeviceState.Inputs, 16), boolArray(DeviceState.Outputs, 16),
                            boolArray(DeviceState.Alarms, 16), analogArray()));
        }
    }
    // With a zero duration, arm sets over at once and the loop never runs. That case is exempt
    // from the no-frame failure.
    if (frames == 0 && watchTime.count() > 0)
        return CliFail(ExitDevice,
                       QStringLiteral("no monitor frame arrived on %1 in %2 s").arg(port, args[1]));
    return ExitOk;
}

int RunInputsCommand(CliCall& call) {
    if (const int rc = noArguments(call, "inputs")) return rc;
    if (const int rc = call.ConnectAndIdentify()) return rc;
    if (!ReadInputs())
        return CliFail(ExitDevice,
                       QStringLiteral("the device on %1 did not send its inputs").arg(call.Port()));
    CliOut(QStringLiteral("{\"inputs\":%1,\"analog\":%2}")
               .arg(boolArray(DeviceState.Inputs, 16), analogArray()));
    return ExitOk;
}

int RunCountersCommand(CliCall& call) {
    if (const int rc = noArguments(call, "counters")) return rc;
    if (const int rc = call.ConnectAndIdentify()) return rc;
    // Counters are preset to -1, so any counter the reply leaves untouched prints as -1 instead of
    // an earlier value.
    for (int k = 1; k <= 8; ++k) DeviceState.Counters[k] = -1;
    if (!ReadCounters())
        return CliFail(ExitDevice,
                       QStringLiteral("the device on %1 did not send its counters").arg(call.Port()));
    QStringList v;
    for (int k = 1; k <= 8; ++k) v << QString::number(DeviceState.Counters[k]);
    CliOut(QStringLiteral("{\"counters\":[%1]}").arg(v.join(QLatin1Char(','))));
    return ExitOk;
}

int RunOutputCommand(CliCall& call) {
    const QStringList& args = call.Args();
    bool ok = false;
    int output = 0;
    // The comma expression parses first and then tests ok. K must be 1..16, and the state must be
    // exactly "on" or "off" (case-sensitive). For example, "output 17 on" is a usage error.
    if (args.size() != 2 || (output = args[0].toInt(&ok), !ok) || output < 1 || output > 16 ||
        (args[1] != QLatin1String("on") && args[1] != QLatin1String("off")))
        return CliFail(ExitUsage, QStringLiteral("usage: output K on|off, with K from 1 to 16"));
    const bool on = args[1] == QLatin1String("on");
    if (const int rc = call.ConnectAndIdentify()) return rc;
    if (!SetOutput(on, output))
        return CliFail(
            ExitDevice,
            QStringLiteral("the device on %1 did not confirm output %2").arg(call.Port()).arg(output));
    CliOut(QStringLiteral("{\"ok\":true}"));
    return ExitOk;
}

int RunResetCommand(CliCall& call) {
    if (const int rc = noArguments(call, "reset")) return rc;
    // Only Connect: the reset is sent without learning the model first.
    if (const int rc = call.Connect()) return rc;
    if (!ResetDevice())
        return CliFail(ExitDevice,
                       QStringLiteral("the device on %1 did not confirm the reset").arg(call.Port()));
    CliOut(QStringLiteral("{\"ok\":true}"));
    return ExitOk;
}

int RunResetPartialCommand(CliCall& call) {
    if (const int rc = noArguments(call, "reset-partial")) return rc;
    if (const int rc = call.ConnectAndIdentify()) return rc;
    // Partial counters exist only on second-generation devices. The check relies on the
    // identification done by ConnectAndIdentify.
    if (!IsSecondGeneration())
        return CliFail(ExitDevice, QStringLiteral("the %1 on %2 has no partial counters")
                                       .arg(DeviceTypeName(DeviceState.DeviceType), call.Port()));
    if (!ResetPartialCounters())
        return CliFail(ExitDevice,
                       QStringLiteral("the device on %1 did not confirm the partial reset").arg(call.Port()));
    CliOut(QStringLiteral("{\"ok\":true}"));
    return ExitOk;
}
