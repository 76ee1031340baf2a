#include "cliapp.h"

#include "cli/commandtable.h"
#include "cli/recordscmd.h"
#include "cli/servercmd.h"
#include "core/language.h"
#include "core/optionsrecord.h"
#include "core/paths.h"
#include "protocol/tracefile.h"

#include <QDir>
#include <cstdio>
#include <optional>

namespace {

// The options of the commands that take no value; every other option takes one.
bool isFlag(const QString& option) {
    static const QStringList flags{QStringLiteral("--server"), QStringLiteral("--pump"),
                                   QStringLiteral("--overwrite"), QStringLiteral("--server-serial")};
    return flags.contains(option);
}

} // namespace

QStringList SplitOptionValues(const QStringList& args) {
    QStringList out;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const int eq = a.indexOf(QLatin1Char('='));
        if (a.startsWith(QLatin1String("--")) && eq > 2) {
            out << a.left(eq) << a.mid(eq + 1);
            continue;
        }
        out << a;
        // A value is taken as it is, even one that starts with "--".
        if (a.startsWith(QLatin1String("--")) && !isFlag(a) && i + 1 < args.size()) out << args[++i];
    }
    return out;
}

int RunCli(const QStringList& argsIn) {
    QStringList args = argsIn;
    QString port;
    BaudRate baud = br__9600;
    bool baudGiven = false;
    QString tracePath;
    SetCliStationOverride(QString());
    SetCliOperatorOverride(QString());
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(CliHelpText().toUtf8().constData(), stdout);
        return ExitOk;
    }
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        QString opt = args.takeFirst();
        QString value;
        if (const int eq = opt.indexOf(QLatin1Char('=')); eq > 2) {
            value = opt.mid(eq + 1);
            opt.truncate(eq);
        } else if (args.isEmpty()) {
            return CliFail(ExitUsage, QStringLiteral("option %1 needs a value; see --help").arg(opt));
        } else {
            value = args.takeFirst();
        }
        if (opt == QLatin1String("--port")) {
            port = value;
        } else if (opt == QLatin1String("--baud")) {
            bool ok = false;
            if (!BaudRateFromValue(value.toInt(&ok), baud) || !ok)
                return CliFail(ExitUsage, QStringLiteral("unsupported baud rate %1").arg(value));
            baudGiven = true;
        } else if (opt == QLatin1String("--trace")) {
            tracePath = value;
        } else if (opt == QLatin1String("--station")) {
            if (value.trimmed().isEmpty() || value.contains(QLatin1Char('\n')) ||
                value.contains(QLatin1Char('\r')))
                return CliFail(ExitUsage, QStringLiteral("--station needs a name on one line"));
            SetCliStationOverride(value.trimmed());
        } else if (opt == QLatin1String("--operator")) {
            if (value.trimmed().isEmpty() || value.contains(QLatin1Char('\n')) ||
                value.contains(QLatin1Char('\r')))
                return CliFail(ExitUsage, QStringLiteral("--operator needs a name on one line"));
            SetCliOperatorOverride(value.trimmed());
        } else if (opt == QLatin1String("--server")) {
            SetCliServerOverride(value);
        } else {
            return CliFail(ExitUsage, QStringLiteral("unknown option %1; see --help").arg(opt));
        }
    }
    if (args.isEmpty()) return CliFail(ExitUsage, QStringLiteral("no command given; see --help"));
    // Declared before any link, so that it writes the last frames after the receiver stopped.
    TraceFileWriter traceWriter;
    QString traceError;
    if (!tracePath.isEmpty() && !traceWriter.Start(tracePath, &traceError))
        return CliFail(ExitFile, traceError);
    const QString command = args.takeFirst();
    // Several benches on one computer: each its own station.cfg and db.db.
    const QString settingsDir = qEnvironmentVariable("QLM_SETTINGS_DIR");
    if (!settingsDir.isEmpty()) {
        // A new bench's folder is made on its first run; one that cannot be made shows in the
        // messages of the files that are then missing.
        QDir().mkpath(settingsDir);
        SetSettingsDir(settingsDir);
    }
    // Records left running by a program that was killed are closed at every start.
    MarkAbandonedRecords(DefaultRecordsDatabase());
    // The stored language, as the windows use it; English when none is stored.
    uint8_t language = 1;
    QString password;
    LanguageIndex = ReadOptionsFile(OptionsFilePath(), language, password) ? language : 1;
    const CliCommand* found = FindCliCommand(command, args.value(0));
    if (!found) return CliFail(ExitUsage, QStringLiteral("unknown command %1; see --help").arg(command));
    CliCall call(SplitOptionValues(args), port, baudGiven ? std::optional<BaudRate>(baud) : std::nullopt,
                 found->port);
    return found->run(call);
}
