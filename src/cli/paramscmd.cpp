#include "cli/paramscmd.h"

#include "files/paramfile.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"

#include <QFileInfo>

int RunParamsCommand(CliCall& call) {
    const QStringList& args = call.Args();
    QString paramsFile;
    int32_t fileParameters[18] = {};
    bool fileBoolParameters[13] = {};
    const bool read = args.size() == 1 && args[0] == QLatin1String("read");
    const bool readOut =
        args.size() == 3 && args[0] == QLatin1String("read") && args[1] == QLatin1String("--out");
    const bool paramsWrite = args.size() == 2 && args[0] == QLatin1String("write");
    if (!read && !readOut && !paramsWrite)
        return CliFail(ExitUsage, QStringLiteral("usage: params read [--out FILE] | params write FILE"));
    if (readOut || paramsWrite) paramsFile = args.last();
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
        for (int k = 1; k <= 17; ++k) fileParameters[k] = DeviceState.Parameters[k];
        for (int k = 1; k <= 12; ++k) fileBoolParameters[k] = DeviceState.BoolParameters[k];
    }
    if (const int rc = call.ConnectAndIdentify()) return rc;
    const QString& port = call.Port();

    const CapabilitySet caps = CapabilitiesSnapshot();
    if (paramsWrite) {
        // What the Parameters window's edits would send: 0 disables, otherwise 1..9999.
        for (int k = 1; k <= 17; ++k) DeviceState.Parameters[k] = SendableParameter(fileParameters[k]);
        for (int k = 1; k <= 12; ++k) DeviceState.BoolParameters[k] = fileBoolParameters[k];
        if (!WriteAllParameters())
            return CliFail(ExitDevice,
                           QStringLiteral("the device on %1 did not confirm a parameter write").arg(port));
        if (!ResetDevice())
            return CliFail(
                ExitDevice,
                QStringLiteral("the device on %1 did not confirm the reset after the write").arg(port));
        CliOut(QStringLiteral("{\"ok\":true}"));
        return ExitOk;
    }
    ClearParameters();
    if (!ReadAllParameters())
        return CliFail(ExitDevice, QStringLiteral("the device on %1 did not send its parameters").arg(port));
    QStringList numeric, boolean;
    for (int k = 1; k <= 17; ++k) {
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
    if (!paramsFile.isEmpty() && !WriteParameterFile(paramsFile, &why))
        return CliFail(ExitFile, QStringLiteral("cannot write parameter file %1: %2").arg(paramsFile, why));
    return ExitOk;
}
