/*
 * Parses the `device history` options and reads one device's events, from the line server
 * (RunLineDeviceHistory) or from a local records database plus an optional log
 * (LocalDeviceHistory). Both paths print their events through PrintHistory. The model may be given
 * as a number or a name. Local files are checked to exist before anything is read.
 */
#include "cli/historycmd.h"

#include "cli/cliout.h"
#include "cli/recordscmd.h"
#include "cli/servercmd.h"
#include "protocol/devicestate.h"

#include <QFileInfo>

namespace {

const char kUsage[] =
    "usage: device history --model M --serial N [--log FILE] [--db FILE] [--server] [--json], M a model "
    "1..9 or its name";

// Every option error carries the full usage. For example: "device history: --model needs a value;
// usage: ...".
int usage(const QString& why) {
    return CliFail(ExitUsage, QStringLiteral("device history: %1; %2").arg(why, QString::fromLatin1(kUsage)));
}

// A model's number 1..9, or its name ("QLM M8", any case); 0 for neither.
int modelOf(const QString& text) {
    bool ok = false;
    const int n = text.toInt(&ok);
    // Text that parses as a number is judged only as a number. "12" gives 0 without trying the
    // names.
    if (ok) return n >= 1 && n <= 9 ? n : 0;
    for (int k = 1; k <= 9; ++k)
        if (DeviceTypeName(uint8_t(k)).compare(text.trimmed(), Qt::CaseInsensitive) == 0) return k;
    return 0;
}

} // namespace

// Prints the events in the order given, one line each, as JSON or as text.
void PrintHistory(const std::vector<HistoryEvent>& events, bool json) {
    for (const HistoryEvent& e : events) CliOut(json ? HistoryEventJson(e) : HistoryEventLine(e));
}

int RunDeviceHistoryCommand(CliCall& call) {
    QStringList args = call.Args();
    // The word "history" may still lead the arguments; it is dropped so that only options remain.
    if (!args.isEmpty() && args.first() == QLatin1String("history")) args.removeFirst();
    int model = 0, serial = 0;
    QString log, db;
    bool server = false, json = false;
    while (!args.isEmpty()) {
        const QString opt = args.takeFirst();
        if (opt == QLatin1String("--server")) {
            server = true;
        } else if (opt == QLatin1String("--json")) {
            json = true;
        } else if (opt == QLatin1String("--model") || opt == QLatin1String("--serial") ||
                   opt == QLatin1String("--log") || opt == QLatin1String("--db")) {
            // Catches both a trailing option and an empty value. A following option such as
            // "--json" is taken as the value and then fails its own check.
            if (args.isEmpty() || args.first().isEmpty())
                return usage(QStringLiteral("%1 needs a value").arg(opt));
            const QString value = args.takeFirst();
            if (opt == QLatin1String("--model")) {
                model = modelOf(value);
                if (!model) return usage(QStringLiteral("\"%1\" is no model").arg(value));
            } else if (opt == QLatin1String("--serial")) {
                bool ok = false;
                serial = value.toInt(&ok);
                // Serial numbers start at 1, so 0, negatives and non-numbers are rejected.
                if (!ok || serial < 1) return usage(QStringLiteral("\"%1\" is no serial number").arg(value));
            } else {
                (opt == QLatin1String("--log") ? log : db) = value;
            }
        } else {
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(opt));
        }
    }
    if (!model || !serial) return usage(QStringLiteral("--model and --serial are needed"));
    // --server excludes both file options, since the server path takes neither.
    if (server && (!log.isEmpty() || !db.isEmpty()))
        return usage(QStringLiteral("--server reads the line server, not --log or --db"));
    if (server) return RunLineDeviceHistory(model, serial, json);
    if (db.isEmpty()) db = DefaultRecordsDatabase();
    // Reading never creates a database or a log.
    for (const QString& file : {db, log})
        if (!file.isEmpty() && !QFileInfo(file).isFile())
            return CliFail(ExitFile, QStringLiteral("%1 does not exist or is not a file").arg(file));
    std::vector<HistoryEvent> events;
    QString why;
    // On failure, LocalDeviceHistory's reason is printed as is, with ExitFile.
    if (!LocalDeviceHistory(db, model, serial, log, &events, &why)) return CliFail(ExitFile, why);
    PrintHistory(events, json);
    return ExitOk;
}
