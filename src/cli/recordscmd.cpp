/*
 * Implements qlm-cli records (list, show, export, sync and stats) over the local test record
 * store, plus the helpers other commands use to find and open that store. RunRecordsCommand takes
 * the subcommand word, then an id for show and export, then option pairs, each checked against the
 * subcommand. list and stats may instead read the line server, and sync is handed the database
 * path. Every other case opens a RecordStore and reads through it, printing JSON to stdout and
 * failures through CliFail.
 */
#include "recordscmd.h"

#include "cli/certificatedraw.h"
#include "cli/servercmd.h"
#include "cliout.h"
#include "core/durablefile.h"
#include "core/paths.h"
#include "notes/archive.h"
#include "records/capability.h"
#include "records/recordstore.h"

#include <QFileInfo>
#include <cstdio>

namespace {

// Buffer threshold for records list: lines are collected and written out once the buffer reaches
// 64 KiB.
constexpr qsizetype kOutBlock = 64 * 1024;

const char kUsage[] =
    "usage: records list [--db FILE | --server] [--serial N] [--type T] [--from DD/MM/YY] [--to DD/MM/YY] "
    "[--outcome pass|fail|aborted|error|running] | records show ID [--db FILE] | "
    "records export ID (--pdf FILE | --json FILE) [--db FILE] | records sync [--db FILE] | "
    "records stats --measurement NAME [--db FILE | --server] [the filters of records list]";

// Every usage error gives its specific reason followed by the full usage text, and exits with
// ExitUsage.
int usage(const QString& why) {
    return CliFail(ExitUsage, QStringLiteral("records: %1; %2").arg(why, QString::fromLatin1(kUsage)));
}

// Parses a decimal int and checks lo..hi inclusive. out is written even when the range check
// fails, so callers must act on the return value. Example: "0" with lo 1 gives false.
bool intValue(const QString& s, int lo, int hi, int* out) {
    bool ok = false;
    *out = s.toInt(&ok);
    return ok && *out >= lo && *out <= hi;
}

} // namespace

QString DefaultRecordsDatabase() {
    return SettingsDir() + QStringLiteral("db.db");
}

bool OpenRecordStore(RecordStore& store, const QString& path) {
    QString why;
    if (store.Open(path, &why)) return true;
    CliFail(ExitFile, QStringLiteral("cannot open the test records in %1: %2").arg(path, why));
    return false;
}

// Opening is the whole work, and the store closes when it goes out of scope. A failure is only
// reported on stderr and never stops the caller.
void MarkAbandonedRecords(const QString& path) {
    if (!QFileInfo::exists(path)) return;
    RecordStore store;
    QString why;
    if (!store.Open(path, &why))
        std::fprintf(stderr, "qlm-cli: the test records in %s are not checked: %s\n", qPrintable(path),
                     qPrintable(why));
}

bool RecordsCommandNeedsGui(const QStringList& args) {
    // Finds the first "records" word anywhere in the command line, then requires export right
    // after it and --pdf anywhere later.
    const int at = args.indexOf(QStringLiteral("records"));
    return at >= 0 && args.size() > at + 1 && args[at + 1] == QLatin1String("export") &&
           args.mid(at + 2).contains(QStringLiteral("--pdf"));
}

int RunRecordsCommand(const QStringList& argsIn) {
    QStringList args = argsIn;
    const QString sub = args.isEmpty() ? QString() : args.takeFirst();
    const bool list = sub == QLatin1String("list");
    const bool sync = sub == QLatin1String("sync");
    const bool stats = sub == QLatin1String("stats");
    // Both take the list's filters and may read the line server.
    const bool filtered = list || stats;
    if (!list && !sync && !stats && sub != QLatin1String("show") && sub != QLatin1String("export"))
        return usage(QStringLiteral("no such records command \"%1\"").arg(sub));
    qint64 id = 0;
    // Only show and export take an id, as the first word after the subcommand. "abc", "0" or a
    // missing id all give a usage error.
    if (!filtered && !sync) {
        bool ok = false;
        id = args.isEmpty() ? 0 : args.takeFirst().toLongLong(&ok);
        if (!ok || id <= 0) return usage(QStringLiteral("%1 needs a record id").arg(sub));
    }
    QString db = DefaultRecordsDatabase(), pdf, json, measurement;
    RecordFilters f;
    bool line = false, dbGiven = false;
    while (!args.isEmpty()) {
        const QString opt = args.takeFirst();
        // --server is the only flag without a value. Every other option takes the next word, so an
        // option at the end of the line is a usage error.
        if (filtered && opt == QLatin1String("--server")) {
            line = true;
            continue;
        }
        if (args.isEmpty()) return usage(QStringLiteral("%1 needs a value").arg(opt));
        const QString value = args.takeFirst();
        // --db is accepted by every subcommand. An empty value falls to the final else and is
        // reported as unexpected, as is an empty --measurement, --pdf or --json.
        if (opt == QLatin1String("--db") && !value.isEmpty()) {
            db = value;
            dbGiven = true;
        } else if (filtered && opt == QLatin1String("--serial")) {
            if (!intValue(value, 1, 99999999, &f.SerialNumber))
                return usage(QStringLiteral("--serial must be 1..99999999, not \"%1\"").arg(value));
        } else if (filtered && opt == QLatin1String("--type")) {
            if (!intValue(value, 1, 9, &f.DeviceType))
                return usage(QStringLiteral("--type must be 1..9, not \"%1\"").arg(value));
        } else if (filtered && (opt == QLatin1String("--from") || opt == QLatin1String("--to"))) {
            const QDate d = ParsePeriodField(value);
            if (!d.isValid())
                return usage(QStringLiteral("%1 needs a day as DD/MM/YY, not \"%2\"").arg(opt, value));
            (opt == QLatin1String("--from") ? f.From : f.To) = d;
        } else if (stats && opt == QLatin1String("--measurement") && !value.isEmpty()) {
            measurement = value;
        } else if (filtered && opt == QLatin1String("--outcome")) {
            f.ByOutcome = OutcomeFromName(value, &f.Outcome);
            if (!f.ByOutcome) return usage(QStringLiteral("no such outcome \"%1\"").arg(value));
        } else if (sub == QLatin1String("export") && opt == QLatin1String("--pdf") && !value.isEmpty()) {
            pdf = value;
        } else if (sub == QLatin1String("export") && opt == QLatin1String("--json") && !value.isEmpty()) {
            json = value;
        } else {
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(opt));
        }
    }
    if (sub == QLatin1String("export") && pdf.isEmpty() && json.isEmpty())
        return usage(QStringLiteral("export needs --pdf FILE or --json FILE"));
    if (stats && measurement.isEmpty()) return usage(QStringLiteral("stats needs --measurement NAME"));
    // Checked before dispatch, because the line server and a local database exclude each other;
    // --server on its own skips opening any store.
    if (line && dbGiven) return usage(QStringLiteral("--server reads the line server's records, not a --db"));
    if (line) return stats ? RunLineRecordsStats(f, measurement) : RunLineRecordsList(f);
    // sync opens the database itself; the store below is opened only for stats, list, show and
    // export.
    if (sync) return RunRecordsSync(db);

    RecordStore store;
    if (!OpenRecordStore(store, db)) return ExitFile;
    QString why;
    if (stats) {
        std::vector<MeasuredValue> values;
        if (!store.Measured(f, measurement, values, &why))
            return CliFail(ExitFile, QStringLiteral("cannot read the measurements of %1: %2").arg(db, why));
        CliOut(QString::fromUtf8(CapabilityJson(CapabilityOf(measurement, values))));
        return ExitOk;
    }
    if (list) {
        // Printed as they are read, in blocks rather than one write and flush per line.
        QByteArray out;
        // Extra room beyond the threshold, because the check runs after a line is appended, so the
        // buffer may pass 64 KiB by one record before it is flushed.
        out.reserve(kOutBlock + 1024);
        const auto flush = [&out] {
            std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
            out.resize(0);
        };
        const bool ok = store.ForEach(
            f,
            [&](const TestRecord& r) {
                AppendRecordJson(out, r, false);
                out += '\n';
                if (out.size() >= kOutBlock) flush();
            },
            &why);
        // The last partial block is written even when ForEach failed, so records read before the
        // error still reach stdout.
        flush();
        std::fflush(stdout);
        if (!ok)
            return CliFail(ExitFile, QStringLiteral("cannot list the test records of %1: %2").arg(db, why));
        return ExitOk;
    }
    TestRecord r;
    if (!store.Load(id, r, &why)) return CliFail(ExitFile, QStringLiteral("%1: %2").arg(db, why));
    if (sub == QLatin1String("show")) {
        CliOut(RecordJson(r, true));
        return ExitOk;
    }
    // JSON is written before the PDF, and a JSON failure returns before any certificate is drawn.
    if (!json.isEmpty() && !WriteFileDurably(json, RecordJson(r, true).toUtf8() + '\n', &why))
        return CliFail(ExitFile, QStringLiteral("cannot write %1: %2").arg(json, why));
    if (!pdf.isEmpty() && !WriteCertificateThroughModule(r, pdf, &why))
        return CliFail(ExitFile, QStringLiteral("cannot write the certificate %1: %2").arg(pdf, why));
    CliOut(QStringLiteral("{\"ok\":true}"));
    return ExitOk;
}
