/*
 * Runs params read and params write. A write checks the parameter file and opens the record store
 * before the device is connected, so a bad file or an unusable database stops early. It then puts
 * the file's values into the shared DeviceState, runs a recorded write and resets the device. A
 * read clears and fetches the parameters and prints as JSON the ones the device's capability
 * snapshot marks present. It also saves a parameter file when --out was given. DeviceState carries
 * the values between the file code and the transactions, so the order of loads and copies matters.
 */
#include "cli/paramscmd.h"

#include "cli/recordscmd.h"
#include "files/paramfile.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "records/paramwritelog.h"

#include <QFileInfo>

int RunParamsCommand(CliCall& call) {
    const QStringList& args = call.Args();
    QString paramsFile;
    // Index 0 is unused: slots 1..17 and 1..12 follow DeviceState's numbering of numeric and
    // boolean parameters.
    int32_t fileParameters[18] = {};
    bool fileBoolParameters[13] = {};
    // Only four argument shapes are accepted: read, read --out FILE, write FILE, and write FILE
    // --db FILE. Anything else, such as read with two words, is a usage error.
    const bool read = args.size() == 1 && args[0] == QLatin1String("read");
    const bool readOut =
        args.size() == 3 && args[0] == QLatin1String("read") && args[1] == QLatin1String("--out");
    const bool withDb =
        args.size() == 4 && args[0] == QLatin1String("write") && args[2] == QLatin1String("--db");
    const bool paramsWrite = (args.size() == 2 && args[0] == QLatin1String("write")) || withDb;
    if (!read && !readOut && !paramsWrite)
        return CliFail(ExitUsage,
                       QStringLiteral("usage: params read [--out FILE] | params write FILE [--db FILE]"));
    if (readOut) paramsFile = args.last();
    if (paramsWrite) paramsFile = args[1];
    if (withDb && args[3].isEmpty())
        return CliFail(ExitUsage, QStringLiteral("params: --db needs a file name"));
    // The database is used only for a write; a read never opens the record store.
    const QString database = withDb ? args[3] : DefaultRecordsDatabase();
    if (paramsFile.isEmpty() && !read)
        return CliFail(ExitUsage, QStringLiteral("params: the file name is empty"));
    // The file is checked before the device is touched: a bad file writes nothing.
    if (paramsWrite) {
        if (!QFileInfo(paramsFile).isFile())
            return CliFail(
                ExitFile,
                QStringLiteral("parameter file %1 does not exist or is not a file").arg(paramsFile));
        QString why;
        if (!ReadParameterFile(paramsFile, &why, ParamFileCheck::RequireSection))
            return CliFail(ExitFile, QStringLiteral("parameter file %1 is refused: %2").arg(paramsFile, why));
        // The values in DeviceState after the file was read are held aside here. They are put back
        // only after the device is connected and identified.
        for (int k = 1; k <= 17; ++k) fileParameters[k] = DeviceState.Parameters[k];
        for (int k = 1; k <= 12; ++k) fileBoolParameters[k] = DeviceState.BoolParameters[k];
    }
    // The write's record first: a write that could not be recorded does not touch the device.
    RecordStore store;
    if (paramsWrite && !OpenRecordStore(store, database)) return ExitFile;
    if (const int rc = call.ConnectAndIdentify()) return rc;
    const QString& port = call.Port();

    // Taken after identification, so it describes the connected device; the read below uses it to
    // choose which parameters it prints.
    const CapabilitySet caps = CapabilitiesSnapshot();
    if (paramsWrite) {
        // What the Parameters window's edits would send: 0 disables, otherwise 1..9999.
        for (int k = 1; k <= 17; ++k) DeviceState.Parameters[k] = SendableParameter(fileParameters[k]);
        for (int k = 1; k <= 12; ++k) DeviceState.BoolParameters[k] = fileBoolParameters[k];
        QString why;
        const bool written = RunRecordedParameterWrite(
            &store, ParamWriteSource::Command(QStringLiteral("qlm-cli params write"), paramsFile),
            CliStationOverride(), WriteParametersReadingBefore, &why);
        // Said, never hidden, but after the device's outcome: the write happened all the same.
        const auto kept = [&](int rc) {
            if (why.isEmpty()) return rc;
            CliFail(ExitFile,
                    QStringLiteral("the parameter write was not kept in %1: %2").arg(database, why));
            // A record failure turns success into ExitFile but never hides a device error: a
            // refused write plus a failed record still exits with ExitDevice.
            return rc == ExitOk ? int(ExitFile) : rc;
        };
        if (!written)
            return kept(CliFail(
                ExitDevice, QStringLiteral("the device on %1 did not confirm a parameter write").arg(port)));
        // The reset runs only after a confirmed write, and its failure is also a device error.
        if (!ResetDevice())
            return kept(CliFail(
                ExitDevice,
                QStringLiteral("the device on %1 did not confirm the reset after the write").arg(port)));
        CliOut(QStringLiteral("{\"ok\":true}"));
        return kept(ExitOk);
    }
    // Cleared first, so values the device does not send are not taken from earlier state.
    ClearParameters();
    if (!ReadAllParameters())
        return CliFail(ExitDevice, QStringLiteral("the device on %1 did not send its parameters").arg(port));
    QStringList numeric, boolean;
    for (int k = 1; k <= 17; ++k) {
        // A parameter the capability snapshot marks absent is left out of the JSON and set to 0
        // (false for the booleans below) in DeviceState, before the file write.
        if (caps.ParameterPresent[k])
            numeric << QStringLiteral("\"%1\":%2").arg(k).arg(int(DeviceState.Parameters[k]));
        else
            DeviceState.Parameters[k] = 0;
    }
    for (int k = 1; k <= 12; ++k) {
        if (caps.BoolParameterPresent[k])
            boolean << QStringLiteral("\"%1\":%2")
                           .arg(k)
                           .arg(DeviceState.BoolParameters[k] ? QStringLiteral("true")
                                                              : QStringLiteral("false"));
        else
            DeviceState.BoolParameters[k] = false;
    }
    // The values are printed even when the file cannot be written: they are not lost.
    CliOut(QStringLiteral("{\"params\":{%1},\"bool\":{%2}}")
               .arg(numeric.join(QLatin1Char(',')), boolean.join(QLatin1Char(','))));
    QString why;
    // paramsFile is empty for a plain read, so only read --out writes a file.
    if (!paramsFile.isEmpty() && !WriteParameterFile(paramsFile, &why))
        return CliFail(ExitFile, QStringLiteral("cannot write parameter file %1: %2").arg(paramsFile, why));
    return ExitOk;
}
