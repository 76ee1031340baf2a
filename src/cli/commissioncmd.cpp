#include "commissioncmd.h"

#include "cliout.h"
#include "files/paramfile.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "station/commissioning.h"
#include "station/identify.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char kUsage[] = "usage: commission [--seconds S] [--pump] [--params FILE], with S from 1 to 99";

QString onOff(bool on) {
    return on ? QStringLiteral("\"on\"") : QStringLiteral("\"off\"");
}

// The stop signals reach the event loop through a pipe: the handler only writes one byte, and
// the sequence sees the stop at its next check, as it sees the window's stop button.
int g_stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int) {
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &c, 1);
    errno = saved;
}

class StopSignals {
  public:
    explicit StopSignals(std::function<void()> onStop) {
        if (::pipe2(g_stopPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
        notifier_ = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [onStop] {
            char buf[64];
            while (::read(g_stopPipe[0], buf, sizeof buf) > 0) {
            }
            onStop();
        });
        struct sigaction sa {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &saved_[i]);
        // A reader that went away must not end the program with an output on.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &savedPipe_);
        installed_ = true;
    }
    ~StopSignals() {
        if (installed_) {
            for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
            sigaction(SIGPIPE, &savedPipe_, nullptr);
        }
        notifier_.reset();
        for (int& fd : g_stopPipe) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved_[3]{};
    struct sigaction savedPipe_ {};
    std::unique_ptr<QSocketNotifier> notifier_;
    bool installed_ = false;
};

int usage(const QString& message) {
    return CliFail(ExitUsage, message + QStringLiteral("; ") + QString::fromLatin1(kUsage));
}

} // namespace

int ParseCommissionCommand(const QStringList& argsIn, CommissionCommand* command) {
    QStringList args = argsIn;
    while (!args.isEmpty()) {
        const QString opt = args.takeFirst();
        if (opt == QLatin1String("--pump")) {
            command->pump = true;
        } else if (opt == QLatin1String("--seconds") || opt == QLatin1String("--params")) {
            if (args.isEmpty()) return usage(QStringLiteral("%1 needs a value").arg(opt));
            const QString value = args.takeFirst();
            if (opt == QLatin1String("--params")) {
                if (value.isEmpty()) return usage(QStringLiteral("the parameter file name is empty"));
                command->paramsFile = value;
                continue;
            }
            bool ok = false;
            command->seconds = value.toInt(&ok);
            if (!ok || command->seconds < 1 || command->seconds > 99)
                return usage(QStringLiteral("--seconds must be 1..99, not \"%1\"").arg(value));
        } else {
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(opt));
        }
    }
    if (command->paramsFile.isEmpty()) return 0;
    // Refused before the port is opened: a bad file sends nothing.
    const QString& file = command->paramsFile;
    if (!QFileInfo(file).isFile())
        return CliFail(ExitFile,
                       QStringLiteral("parameter file %1 does not exist or is not a file").arg(file));
    QString why;
    if (!ReadParameterFile(file, &why, ParamFileCheck::RequireSection))
        return CliFail(ExitFile, QStringLiteral("parameter file %1 is refused: %2").arg(file, why));
    for (int k = 1; k <= 17; ++k) command->parameters[k] = DeviceState.Parameters[k];
    for (int k = 1; k <= 12; ++k) command->boolParameters[k] = DeviceState.BoolParameters[k];
    return 0;
}

int RunCommissionCommand(const CommissionCommand& command, const QString& port) {
    Commissioning test;
    bool stopped = false;
    StopSignals stopSignals([&] {
        stopped = true;
        test.Stop();
    });
    auto ko = [&](const QString& reason) {
        CliFail(ExitDevice, QStringLiteral("commissioning on %1 failed: %2").arg(port, reason));
        CliOut(QStringLiteral("{\"result\":\"KO\",\"reason\":%1}").arg(JsonString(reason)));
        return int(ExitDevice);
    };

    if (!command.paramsFile.isEmpty()) {
        switch (IdentifyAndCheckModel()) {
        case ModelCheck::NoAnswer:
            return ko(CommissioningFailureText(CommissioningFailure::NoContact, 0));
        case ModelCheck::UnknownType:
            return ko(CommissioningFailureText(CommissioningFailure::NotRecognised, DeviceState.DeviceType));
        case ModelCheck::Known:
            break;
        }
        if (stopped) return ko(CommissioningFailureText(CommissioningFailure::Stopped, 0));
        for (int k = 1; k <= 17; ++k) DeviceState.Parameters[k] = command.parameters[k];
        for (int k = 1; k <= 12; ++k) DeviceState.BoolParameters[k] = command.boolParameters[k];
        if (!WriteLoadedParameters())
            return ko(
                QStringLiteral("the device did not confirm the parameters of %1 or the reset after them")
                    .arg(command.paramsFile));
        CliOut(QStringLiteral("{\"phase\":\"params\",\"file\":%1,\"state\":\"written\"}")
                   .arg(JsonString(command.paramsFile)));
    }
    // Stopped before the test began (while the values went in, the device took them and was
    // reset): nothing is switched.
    if (stopped) return ko(CommissioningFailureText(CommissioningFailure::Stopped, 0));

    test.Seconds = command.seconds;
    test.PumpMode = command.pump;
    test.OnEvent = [](const CommissioningEvent& e) {
        switch (e.kind) {
        case CommissioningEvent::Contact:
            CliOut(QStringLiteral("{\"phase\":\"contact\",\"type\":%1,\"name\":%2}")
                       .arg(e.channel)
                       .arg(JsonString(DeviceTypeName(static_cast<uint8_t>(e.channel)))));
            break;
        case CommissioningEvent::OutputSwitched:
            CliOut(QStringLiteral("{\"phase\":\"output\",\"output\":%1,\"state\":%2%3}")
                       .arg(e.channel)
                       .arg(onOff(e.on))
                       .arg(e.pumpFor ? QStringLiteral(",\"pump_for\":%1").arg(e.pumpFor) : QString()));
            break;
        case CommissioningEvent::InputSeen:
            CliOut(QStringLiteral("{\"phase\":\"input\",\"input\":%1,\"seen\":%2}")
                       .arg(e.channel)
                       .arg(onOff(e.on)));
            break;
        case CommissioningEvent::ResetDone:
            CliOut(QStringLiteral("{\"phase\":\"reset\",\"ok\":%1}")
                       .arg(e.on ? QStringLiteral("true") : QStringLiteral("false")));
            break;
        default:
            break;
        }
    };
    test.OnFailure = [&](CommissioningFailure why, int channel) {
        std::fprintf(stderr, "qlm-cli: %s on %s\n", qPrintable(CommissioningFailureText(why, channel)),
                     qPrintable(port));
    };
    if (test.Run()) {
        CliOut(QStringLiteral("{\"result\":\"OK\"}"));
        return ExitOk;
    }
    CliOut(QStringLiteral("{\"result\":\"KO\",\"reason\":%1}")
               .arg(JsonString(CommissioningFailureText(test.FirstFailure(), test.FirstFailureChannel()))));
    return ExitDevice;
}
