/*
 * Sends the local notes and test records waiting on this bench to the line server, one entry at a
 * time. NotesOutbox works straight on the notes database's Note table with SQL, reading its texts
 * as raw bytes and stamping each row with its stored bytes, while RecordsOutbox hands every step
 * to the record store. SyncOutboxes drives each outbox through Waiting, then Upsert inside a
 * server transaction, then MarkSent only after the commit, in batches of 200 keyed by the last id
 * seen. After a failed upsert, stillAnswers tells a refused entry, which only that entry pays for,
 * from a lost server, which stops the round.
 */
#include "line/outbox.h"

#include "core/stationsettings.h"
#include "line/lineserver.h"
#include "line/recordtables.h"
#include "notes/dm.h"
#include "records/recordstore.h"

#include <QDateTime>

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// The columns of a waiting note, in the order an entry holds them; the texts are read as their
// stored bytes. The entry ends with the stamp of the row's stored bytes.
const char* const kNoteColumns[] = {
    "NoteId",         "NoteTipoQlm",    "NoteCodiceCliente", "NoteSerialNumber", "NoteDateTime",
    "NoteContatore1", "NoteContatore2", "NoteContatore3",    "NoteContatore4",   "NoteContatore5",
    "NoteContatore6", "NoteContatore7", "NoteContatore8",    "NoteTitolo",       "NoteNote"};
// Fifteen columns; an entry holds these fifteen values and then the stamp.
constexpr int kNoteColumnCount = int(std::size(kNoteColumns));
// Indexes into an entry: cId 0 to cSerial 3, cDateTime 4, the eight counters 5 to 12, cTitle 13,
// cText 14, and cStamp 15, one past the last column, which is where Waiting puts the stamp.
enum { cId, cType, cCustomer, cSerial, cDateTime, cCounter1, cTitle = cCounter1 + 8, cText, cStamp };

// These three are selected as blobs in Waiting, so their bytes arrive unconverted and StorableText
// sees exactly what is stored.
bool isNoteText(int k) {
    return k == cDateTime || k == cTitle || k == cText;
}

// Every column's stored bytes (quote() of a blob is its hex, NULL stays NULL), so that "unchanged
// since read" holds exactly when nothing was written meanwhile, whatever the bytes are.
QString noteStamp() {
    // Starts at k = 1: NoteId is left out, since MarkSent already matches it in its WHERE.
    QStringList parts;
    for (int k = 1; k < kNoteColumnCount; ++k)
        parts << QStringLiteral("quote(CAST(%1 AS BLOB))").arg(QLatin1String(kNoteColumns[k]));
    // For example "quote(CAST(NoteTipoQlm AS BLOB)) || ',' || quote(CAST(NoteCodiceCliente AS
    // BLOB)) ..."; Waiting and MarkSent build the same expression, so their stamps compare like
    // for like.
    return parts.join(QStringLiteral(" || ','  || "));
}

// Prefers the driver's database text, falls back to the general text, then to "unknown error", and
// always names the notes database.
QString localMessage(const QSqlError& e) {
    const QString t = e.databaseText().trimmed().isEmpty() ? e.text().trimmed() : e.databaseText().trimmed();
    return QStringLiteral("the notes database: %1").arg(t.isEmpty() ? QStringLiteral("unknown error") : t);
}

// Always false, so callers can write "return localFail(q, error)".
bool localFail(const QSqlQuery& q, QString* error) {
    if (error) *error = localMessage(q.lastError());
    return false;
}

} // namespace

// after and limit are numbers formatted into the SQL text. Ascending ids let the caller pass the
// last entry's id as the next call's after.
bool NotesOutbox::Waiting(qint64 after, int limit, std::vector<QVariantList>* entries, QString* error) {
    entries->clear();
    QStringList columns;
    for (int k = 0; k < kNoteColumnCount; ++k)
        columns << (isNoteText(k) ? QStringLiteral("CAST(%1 AS BLOB)").arg(QLatin1String(kNoteColumns[k]))
                                  : QString::fromLatin1(kNoteColumns[k]));
    QSqlQuery q(dm_.Connection());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1, %2 FROM Note WHERE NoteFlagDaInviareServer = 1 AND NoteId > %3 "
                               "ORDER BY NoteId LIMIT %4")
                    .arg(columns.join(QStringLiteral(", ")), noteStamp())
                    .arg(after)
                    .arg(limit)))
        return localFail(q, error);
    while (q.next()) {
        QVariantList e;
        // Reads through k == kNoteColumnCount: the fifteen columns and then the stamp at index 15.
        for (int k = 0; k <= kNoteColumnCount; ++k) e << q.value(k);
        entries->push_back(e);
    }
    // An error while stepping through rows is reported instead of being taken as the end of the
    // list.
    if (q.lastError().type() != QSqlError::NoError) return localFail(q, error);
    return true;
}

// An empty list gives 0.
qint64 NotesOutbox::IdOf(const QVariantList& e) const {
    return e.value(cId).toLongLong();
}

// Counters become a PostgreSQL array literal, e.g. 3, 0, 7 and five zeros give
// "{3,0,7,0,0,0,0,0}". A NULL text stays a NULL string, any other is made storable, and repaired
// records whether any of the three changed.
bool NotesOutbox::Upsert(QSqlQuery& q, const QString& stationId, const QVariantList& e, QString* code) {
    QStringList counters;
    for (int k = 0; k < 8; ++k) counters << QString::number(e[cCounter1 + k].toLongLong());
    bool repaired = false;
    const auto text = [&](int k) {
        if (e[k].isNull()) return QVariant(QMetaType(QMetaType::QString));
        bool changed = false;
        const QString t = StorableText(e[k].toByteArray(), &changed);
        repaired = repaired || changed;
        return QVariant(t);
    };
    // All three texts go through text() here, before :repaired is bound, so the flag covers each
    // of them.
    const QVariant dateTime = text(cDateTime), title = text(cTitle), body = text(cText);
    // An entry sent again replaces the same (station_id, local_id) row and refreshes received_at,
    // so the server holds each note once.
    q.prepare(QStringLiteral(
        "INSERT INTO note (station_id, local_id, device_type, customer_code, serial_number, note_datetime, "
        "counters, title, body, repaired) VALUES (CAST(:station AS uuid), :id, :type, :customer, :serial, "
        ":datetime, CAST(:counters AS integer[]), :title, :body, :repaired) ON CONFLICT (station_id, "
        "local_id) DO UPDATE SET device_type = EXCLUDED.device_type, customer_code = EXCLUDED.customer_code, "
        "serial_number = EXCLUDED.serial_number, note_datetime = EXCLUDED.note_datetime, "
        "counters = EXCLUDED.counters, title = EXCLUDED.title, body = EXCLUDED.body, "
        "repaired = EXCLUDED.repaired, received_at = now()"));
    q.bindValue(QStringLiteral(":station"), stationId);
    q.bindValue(QStringLiteral(":id"), e[cId].toInt());
    q.bindValue(QStringLiteral(":type"), e[cType].toInt());
    q.bindValue(QStringLiteral(":customer"), e[cCustomer].toInt());
    q.bindValue(QStringLiteral(":serial"), e[cSerial].toInt());
    q.bindValue(QStringLiteral(":datetime"), dateTime);
    q.bindValue(QStringLiteral(":counters"),
                QLatin1Char('{') + counters.join(QLatin1Char(',')) + QLatin1Char('}'));
    // Both NOT NULL on the server: a missing text is an empty one.
    q.bindValue(QStringLiteral(":title"), title.isNull() ? QStringLiteral("") : title.toString());
    q.bindValue(QStringLiteral(":body"), body.isNull() ? QStringLiteral("") : body.toString());
    q.bindValue(QStringLiteral(":repaired"), repaired);
    if (q.exec()) return true;
    // Only the SQLSTATE is passed on; the server's words might quote the note.
    if (code) *code = q.lastError().nativeErrorCode();
    return false;
}

// Clears the flag only if the note still waits and its stamp equals the one read; a note written
// to since Waiting keeps waiting and goes next round. Any row count but exactly 1 leaves *marked
// false.
bool NotesOutbox::MarkSent(const QVariantList& e, bool* marked, QString* error) {
    *marked = false;
    QSqlQuery q(dm_.Connection());
    if (!q.prepare(QStringLiteral("UPDATE Note SET NoteFlagDaInviareServer = 0, NoteFlagInviatoServer = 1 "
                                  "WHERE NoteId = :id AND NoteFlagDaInviareServer = 1 AND (%1) = :stamp")
                       .arg(noteStamp())))
        return localFail(q, error);
    q.bindValue(QStringLiteral(":id"), e[cId]);
    q.bindValue(QStringLiteral(":stamp"), e[cStamp].toString());
    if (!q.exec()) return localFail(q, error);
    *marked = q.numRowsAffected() == 1;
    return true;
}

// coalesce counts a NULL attempt count as 0; a note no longer waiting is not counted.
bool NotesOutbox::CountAttemptOf(const QVariantList& e, QString* error) {
    QSqlQuery q(dm_.Connection());
    q.prepare(
        QStringLiteral("UPDATE Note SET NoteNumTentativiServer = coalesce(NoteNumTentativiServer, 0) + 1 "
                       "WHERE NoteId = :id AND NoteFlagDaInviareServer = 1"));
    q.bindValue(QStringLiteral(":id"), e[cId]);
    // True on success, otherwise false with the local message.
    return q.exec() || localFail(q, error);
}

bool NotesOutbox::CountAttempt(QString* error) {
    QSqlQuery q(dm_.Connection());
    return q.exec(QStringLiteral(
               "UPDATE Note SET NoteNumTentativiServer = coalesce(NoteNumTentativiServer, 0) + 1 "
               "WHERE NoteFlagDaInviareServer = 1")) ||
           localFail(q, error);
}

// -1 when the query fails or gives no row.
int NotesOutbox::Backlog(QString* error) {
    QSqlQuery q(dm_.Connection());
    if (!q.exec(QStringLiteral("SELECT count(*) FROM Note WHERE NoteFlagDaInviareServer = 1")) || !q.next()) {
        localFail(q, error);
        return -1;
    }
    return q.value(0).toInt();
}

// The ISO text itself is bound as the instant, and its offset in seconds beside it, e.g. a
// "+02:00" suffix gives 7200. A text Qt cannot parse binds both as typed NULLs.
void BindBenchTime(QSqlQuery& q, const QString& at, const QString& offset, const QString& iso) {
    const QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
    q.bindValue(at, t.isValid() ? QVariant(iso) : QVariant(QMetaType(QMetaType::QString)));
    q.bindValue(offset, t.isValid() ? QVariant(t.offsetFromUtc()) : QVariant(QMetaType(QMetaType::Int)));
}

QVariant NullIfEmpty(const QString& s) {
    return s.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(s);
}

// Each entry is two values: the TestRecord at index 0 and its stamp at index 1, which IdOf and
// MarkSent read.
bool RecordsOutbox::Waiting(qint64 after, int limit, std::vector<QVariantList>* entries, QString* error) {
    entries->clear();
    std::vector<TestRecord> rows;
    std::vector<QString> stamps;
    if (!store_.Unsent(after, limit, rows, &stamps, error)) {
        if (error) *error = QStringLiteral("the test records database: %1").arg(*error);
        return false;
    }
    for (size_t k = 0; k < rows.size(); ++k) entries->push_back({QVariant::fromValue(rows[k]), stamps[k]});
    return true;
}

// Every step below hands over to the record store with the record's id.
qint64 RecordsOutbox::IdOf(const QVariantList& e) const {
    return e.value(0).value<TestRecord>().Id;
}

bool RecordsOutbox::Upsert(QSqlQuery& q, const QString& stationId, const QVariantList& e, QString* code) {
    return UpsertTestRecord(q, stationId, e.value(0).value<TestRecord>(), code);
}

bool RecordsOutbox::MarkSent(const QVariantList& e, bool* marked, QString* error) {
    return store_.MarkSent(IdOf(e), e.value(1).toString(), marked, error);
}

bool RecordsOutbox::CountAttemptOf(const QVariantList& e, QString* error) {
    return store_.CountSendAttempt(error, IdOf(e));
}

bool RecordsOutbox::CountAttempt(QString* error) {
    return store_.CountSendAttempt(error);
}

int RecordsOutbox::Backlog(QString* error) {
    return store_.UnsentCount(error);
}

namespace {

// True when the server still answers after a failure: the failure was the entry's own.
bool stillAnswers(LineServer& server, QString* why) {
    // A connection the server ended is closed already: asking it would only make Qt warn.
    if (!server.Db().isOpen()) {
        // An empty QSqlError goes to Fail, which words the failure from the connection.
        server.Fail(QSqlError(), why);
        return false;
    }
    QSqlQuery q(server.Db());
    // A cheap probe, run after the failed transaction has ended.
    if (q.exec(QStringLiteral("SELECT 1"))) return true;
    server.Fail(q.lastError(), why);
    return false;
}

// What the server refused, named by the entry's id and the server's error code: the server's own
// words may quote the entry's content, which a message never shows.
QString refusal(const LineServer& server, const Outbox& box, const QVariantList& entry, const QString& code) {
    // For example "<server> refused note 42 (SQLSTATE unknown); ..." when the driver gave no code.
    return QStringLiteral("%1 refused %2 %3 (SQLSTATE %4); it stays waiting, its attempts counted")
        .arg(server.Description(), box.ItemName())
        .arg(box.IdOf(entry))
        .arg(code.isEmpty() ? QStringLiteral("unknown") : code);
}

} // namespace

// fail keeps only the first error and clears Ok on any. A failed RegisterStation stops the round
// before any outbox is read, yet every outbox below still reports its backlog and counts its
// attempts.
SyncResult SyncOutboxes(const std::vector<Outbox*>& outboxes, LineServer& server,
                        const StationSettings& station) {
    SyncResult r;
    r.Ok = true;
    auto fail = [&r](const QString& why) {
        if (r.Ok) r.Error = why;
        r.Ok = false;
    };
    QString why;
    if (!server.RegisterStation(station, &why)) {
        fail(why);
        r.Stopped = true;
    }
    for (Outbox* box : outboxes) {
        OutboxResult o;
        o.Kind = box->Kind();
        // In batches, so that a long backlog neither fills memory nor holds a read open; each entry
        // is offered once a round, so a refused one never keeps the ones behind it waiting.
        qint64 after = 0;
        // after moves to each offered entry's id, refused ones too, so no entry is offered twice
        // in a round.
        while (!r.Stopped) {
            std::vector<QVariantList> entries;
            if (!box->Waiting(after, 200, &entries, &why)) {
                fail(why);
                r.Stopped = true;
                break;
            }
            for (const QVariantList& e : entries) {
                after = box->IdOf(e);
                QString code;
                // The query is made outside the transaction so it outlives the rollback or commit,
                // as Upsert requires.
                QSqlQuery q(server.Db());
                // A failed commit's SQLSTATE also lands in code, over any the upsert left.
                const bool sent = server.InTransaction(
                    [&](QSqlDatabase&, QString&) { return box->Upsert(q, station.Id, e, &code); }, &why,
                    &code);
                // The server still answering means the entry itself was refused: it counts one
                // attempt, and a failure to count it is ignored.
                if (!sent) {
                    if (!stillAnswers(server, &why)) {
                        fail(why);
                        r.Stopped = true;
                        break;
                    }
                    fail(refusal(server, *box, e, code));
                    box->CountAttemptOf(e, nullptr);
                    continue;
                }
                // Only now, after the server's commit. A failed mark only sends it again next time.
                bool marked = false;
                // A failed mark is the local database failing, which stops the round; the entry is
                // sent again next time.
                if (!box->MarkSent(e, &marked, &why)) {
                    fail(why);
                    r.Stopped = true;
                    break;
                }
                // An entry changed since it was read is upserted but neither counted nor marked.
                if (marked) ++o.Sent;
            }
            // A short batch means nothing more waits above after.
            if (entries.size() < 200) break;
        }
        // Once stopped, every outbox, those not yet reached too, counts one attempt for each entry
        // still waiting.
        if (r.Stopped) box->CountAttempt(nullptr);
        o.Backlog = box->Backlog(nullptr);
        r.Outboxes.push_back(o);
    }
    return r;
}

// Ok stays false when the server cannot be opened or checked; each outbox then reports 0 sent and
// its backlog after one more attempt each.
SyncResult SyncOutboxes(const std::vector<Outbox*>& outboxes, const QString& conninfo,
                        const StationSettings& station) {
    LineServer server;
    QString why;
    if (!server.OpenChecked(conninfo, &why)) {
        SyncResult r;
        r.Error = why;
        r.Stopped = true;
        for (Outbox* box : outboxes) {
            box->CountAttempt(nullptr);
            r.Outboxes.push_back({box->Kind(), 0, box->Backlog(nullptr)});
        }
        return r;
    }
    return SyncOutboxes(outboxes, server, station);
}
