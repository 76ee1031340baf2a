/*
 * Sends logged parameter writes to the line server, each entry a single ParamWrite held in a
 * QVariant. Upsert writes the param_write row keyed by station and local id, then deletes that
 * write's param_write_value rows and inserts the current ones from parallel arrays with unnest,
 * all on the sender's query inside its transaction. Marking, attempt counting and the backlog go
 * to the log.
 */
#include "line/paramwriteoutbox.h"

#include "line/lineserver.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace {

// An empty list gives a default-built ParamWrite.
ParamWrite entryOf(const QVariantList& e) {
    return e.value(0).value<ParamWrite>();
}

} // namespace

bool ParamWritesOutbox::Waiting(qint64 after, int limit, std::vector<QVariantList>* entries, QString* error) {
    entries->clear();
    std::vector<ParamWrite> rows;
    // The log's error is prefixed with the database it came from.
    if (!log_.Unsent(after, limit, &rows, error)) {
        if (error) *error = QStringLiteral("the parameter writes database: %1").arg(*error);
        return false;
    }
    for (ParamWrite& w : rows) entries->push_back({QVariant::fromValue(w)});
    return true;
}

qint64 ParamWritesOutbox::IdOf(const QVariantList& e) const {
    return entryOf(e).Id;
}

// Every text goes through StorableText; repaired turns true if any changed, and it is bound last,
// after all text() calls.
bool ParamWritesOutbox::Upsert(QSqlQuery& q, const QString& stationId, const QVariantList& e, QString* code) {
    const ParamWrite w = entryOf(e);
    bool repaired = false;
    const auto text = [&repaired](const QString& t) {
        bool changed = false;
        const QString storable = StorableText(t, &changed);
        repaired = repaired || changed;
        return storable;
    };
    q.prepare(QStringLiteral(
        "INSERT INTO param_write (station_id, local_id, station_name, program_version, written_at, "
        "written_utc_offset, device_type, model, serial_number, customer_code, source_kind, source_name, "
        "file_name, file_sha256, confirmed, repaired) VALUES (CAST(:station AS uuid), :id, :sname, :version, "
        "CAST(:at AS timestamptz), :offset, :type, :model, :serial, :customer, :kind, :source, :file, :sha, "
        ":confirmed, :repaired) ON CONFLICT (station_id, local_id) DO UPDATE SET station_name = "
        "EXCLUDED.station_name, program_version = EXCLUDED.program_version, written_at = "
        "EXCLUDED.written_at, "
        "written_utc_offset = EXCLUDED.written_utc_offset, device_type = EXCLUDED.device_type, "
        "model = EXCLUDED.model, serial_number = EXCLUDED.serial_number, customer_code = "
        "EXCLUDED.customer_code, source_kind = EXCLUDED.source_kind, source_name = EXCLUDED.source_name, "
        "file_name = EXCLUDED.file_name, file_sha256 = EXCLUDED.file_sha256, confirmed = EXCLUDED.confirmed, "
        "repaired = EXCLUDED.repaired, received_at = now()"));
    q.bindValue(QStringLiteral(":station"), stationId);
    q.bindValue(QStringLiteral(":id"), w.Id);
    q.bindValue(QStringLiteral(":sname"), text(w.StationName));
    q.bindValue(QStringLiteral(":version"), text(w.ProgramVersion));
    // written_at is cast from the bound text to timestamptz; an unparsable time leaves it and the
    // offset NULL.
    BindBenchTime(q, QStringLiteral(":at"), QStringLiteral(":offset"), w.WrittenAt);
    q.bindValue(QStringLiteral(":type"), w.DeviceType);
    q.bindValue(QStringLiteral(":model"), NullIfEmpty(text(w.Model)));
    // A serial number of 0 is stored as NULL, and the customer code only with a serial and when
    // non-negative: serial 0 with code 5 gives two NULLs.
    q.bindValue(QStringLiteral(":serial"),
                w.SerialNumber ? QVariant(w.SerialNumber) : QVariant(QMetaType(QMetaType::Int)));
    q.bindValue(QStringLiteral(":customer"), w.SerialNumber && w.CustomerCode >= 0
                                                 ? QVariant(w.CustomerCode)
                                                 : QVariant(QMetaType(QMetaType::Int)));
    q.bindValue(QStringLiteral(":kind"), text(w.SourceKind));
    q.bindValue(QStringLiteral(":source"), text(w.SourceName));
    q.bindValue(QStringLiteral(":file"), NullIfEmpty(text(w.FileName)));
    q.bindValue(QStringLiteral(":sha"), NullIfEmpty(text(w.FileSha256)));
    q.bindValue(QStringLiteral(":confirmed"), w.Confirmed);
    q.bindValue(QStringLiteral(":repaired"), repaired);
    // Only the SQLSTATE goes back, never the server's words.
    const auto failed = [&] {
        if (code) *code = q.lastError().nativeErrorCode();
        return false;
    };
    if (!q.exec()) return failed();
    // The values are replaced as a whole: an entry sent again never keeps a stale one.
    q.prepare(QStringLiteral(
        "DELETE FROM param_write_value WHERE station_id = CAST(:station AS uuid) AND write_id = :id"));
    q.bindValue(QStringLiteral(":station"), stationId);
    q.bindValue(QStringLiteral(":id"), w.Id);
    if (!q.exec()) return failed();
    // With no changes the delete alone leaves the write with no values.
    if (w.Changes.empty()) return true;
    // unnest over six arrays of equal length gives one row per change, and * supplies seq,
    // is_bool, idx, value_before, value_after and state in that order.
    q.prepare(QStringLiteral(
        "INSERT INTO param_write_value (station_id, write_id, seq, is_bool, idx, value_before, value_after, "
        "state) SELECT CAST(:station AS uuid), :id, * FROM unnest(CAST(:seqs AS integer[]), CAST(:bools AS "
        "boolean[]), CAST(:idxs AS integer[]), CAST(:befores AS integer[]), CAST(:afters AS integer[]), "
        "CAST(:states AS text[]))"));
    q.bindValue(QStringLiteral(":station"), stationId);
    q.bindValue(QStringLiteral(":id"), w.Id);
    // seq numbers the changes from 1 in their order, e.g. three changes give "{1,2,3}".
    int seq = 0;
    q.bindValue(QStringLiteral(":seqs"),
                PgArrayOf(w.Changes, [&seq](const ParameterChange&) { return QString::number(++seq); }));
    q.bindValue(QStringLiteral(":bools"), PgArrayOf(w.Changes, [](const ParameterChange& c) {
                    return c.Boolean ? QStringLiteral("t") : QStringLiteral("f");
                }));
    q.bindValue(QStringLiteral(":idxs"),
                PgArrayOf(w.Changes, [](const ParameterChange& c) { return QString::number(c.Index); }));
    q.bindValue(QStringLiteral(":befores"), PgArrayOf(w.Changes, [](const ParameterChange& c) {
                    // An unquoted NULL in an array literal is SQL NULL: a value never read before
                    // the write, e.g. "{5,NULL}".
                    return c.BeforeRead ? QString::number(c.Before) : QStringLiteral("NULL");
                }));
    q.bindValue(QStringLiteral(":afters"),
                PgArrayOf(w.Changes, [](const ParameterChange& c) { return QString::number(c.After); }));
    q.bindValue(QStringLiteral(":states"), PgArrayOf(w.Changes, [](const ParameterChange& c) {
                    // Each state name is double-quoted, so the array literal keeps it as one
                    // element.
                    return QLatin1Char('"') + ChangeStateName(c.Outcome) + QLatin1Char('"');
                }));
    // True on success, otherwise false with *code set.
    return q.exec() || failed();
}

// The log checks and marks the write by its id alone.
bool ParamWritesOutbox::MarkSent(const QVariantList& e, bool* marked, QString* error) {
    return log_.MarkSent(IdOf(e), marked, error);
}

bool ParamWritesOutbox::CountAttemptOf(const QVariantList& e, QString* error) {
    return log_.CountSendAttempt(error, IdOf(e));
}

bool ParamWritesOutbox::CountAttempt(QString* error) {
    return log_.CountSendAttempt(error);
}

int ParamWritesOutbox::Backlog(QString* error) {
    return log_.UnsentCount(error);
}
