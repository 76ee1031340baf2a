#include "commissioncmd.h"

#include "cliout.h"
#include "core/durablefile.h"
#include "core/stopsignals.h"
#include "files/paramfile.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "records/paramwritelog.h"
#include "records/recorder.h"
#include "recordscmd.h"
#include "station/commissioning.h"
#include "station/identify.h"

#include <QFileInfo>
#include <cstdio>
#include <functional>

namespace {

const char kUsage[] = "usage: commission [--seconds S] [--pump] [--params FILE] [--db FILE] [--record-json "
                      "FILE], with S from 1 to 99";

QString onOff(bool on) {
    return on ? QStringLiteral("\"on\"") : QStringLiteral("\"off\"");
}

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
        } else if (opt == QLatin1String("--seconds") || opt == QLatin1String("--params") ||
                   opt == QLatin1String("--db") || opt == QLatin1String("--record-json")) {
            if (args.isEmpty()) return usage(QStringLiteral("%1 needs a value").arg(opt));
            const QString value = args.takeFirst();
            if (opt == QLatin1String("--db") || opt == QLatin1String("--record-json")) {
                if (value.isEmpty()) return usage(QStringLiteral("%1 needs a file name").arg(opt));
                (opt == QLatin1String("--db") ? command->database : command->recordJson) = value;
                continue;
            }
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

    // The record's database first: a run that could not be recorded does not touch the device.
    RecordStore store;
    const QString database = command.database.isEmpty() ? DefaultRecordsDatabase() : command.database;
    QString why;
    if (!store.Open(database, &why))
        return CliFail(ExitFile, QStringLiteral("cannot open the test records in %1: %2").arg(database, why));

    bool paramsKept = true; // the parameter write's entry, when there was one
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
        QString notKept;
        const bool written = RunRecordedParameterWrite(
            &store, ParamWriteSource::Command(QStringLiteral("qlm-cli commission"), command.paramsFile),
            CliStationOverride(), [](ParameterWriteRun* run) { return WriteLoadedParameters(run); },
            &notKept);
        paramsKept = notKept.isEmpty();
        if (!paramsKept)
            CliFail(ExitFile,
                    QStringLiteral("the parameter write was not kept in %1: %2").arg(database, notKept));
        if (!written)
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

    TestRecord record;
    const bool passed = RunRecorded(test, &store, command.paramsFile, CliStationOverride(), &record, &why);
    bool recordKept = why.isEmpty() && paramsKept;
    if (!why.isEmpty())
        CliFail(ExitFile, QStringLiteral("the test record was not kept in %1: %2").arg(database, why));
    if (!command.recordJson.isEmpty() &&
        !WriteFileDurably(command.recordJson, RecordJson(record, true).toUtf8() + '\n', &why)) {
        CliFail(ExitFile, QStringLiteral("cannot write %1: %2").arg(command.recordJson, why));
        recordKept = false;
    }
    if (passed) {
        CliOut(QStringLiteral("{\"result\":\"OK\"}"));
        return recordKept ? ExitOk : ExitFile;
    }
    CliOut(QStringLiteral("{\"result\":\"KO\",\"reason\":%1}")
               .arg(JsonString(CommissioningFailureText(test.FirstFailure(), test.FirstFailureChannel()))));
    return ExitDevice;
}
