#include "line/outbox.h"

#include "core/stationsettings.h"
#include "line/lineserver.h"
#include "notes/dm.h"
#include "records/recordstore.h"

#include <QDateTime>

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// The columns of a waiting note, in the order an entry holds them.
const char* const kNoteColumns[] = {
    "NoteId",         "NoteTipoQlm",    "NoteCodiceCliente", "NoteSerialNumber", "NoteDateTime",
    "NoteContatore1", "NoteContatore2", "NoteContatore3",    "NoteContatore4",   "NoteContatore5",
    "NoteContatore6", "NoteContatore7", "NoteContatore8",    "NoteTitolo",       "NoteNote"};
constexpr int kNoteColumnCount = int(std::size(kNoteColumns));
enum { cId, cType, cCustomer, cSerial, cDateTime, cCounter1, cTitle = cCounter1 + 8, cText };

QString localMessage(const QSqlError& e) {
    const QString t = e.databaseText().trimmed().isEmpty() ? e.text().trimmed() : e.databaseText().trimmed();
    return QStringLiteral("the notes database: %1").arg(t.isEmpty() ? QStringLiteral("unknown error") : t);
}

bool localFail(const QSqlQuery& q, QString* error) {
    if (error) *error = localMessage(q.lastError());
    return false;
}

} // namespace

bool NotesOutbox::Waiting(int limit, std::vector<QVariantList>* entries, QString* error) {
    entries->clear();
    QStringList columns;
    for (const char* c : kNoteColumns) columns << QLatin1String(c);
    QSqlQuery q(dm_.Connection());
    q.setForwardOnly(true);
    if (!q.exec(
            QStringLiteral("SELECT %1 FROM Note WHERE NoteFlagDaInviareServer = 1 ORDER BY NoteId LIMIT %2")
                .arg(columns.join(QStringLiteral(", ")))
                .arg(limit)))
        return localFail(q, error);
    while (q.next()) {
        QVariantList e;
        for (int k = 0; k < kNoteColumnCount; ++k) e << q.value(k);
        entries->push_back(e);
    }
    if (q.lastError().type() != QSqlError::NoError) return localFail(q, error);
    return true;
}

bool NotesOutbox::Upsert(QSqlDatabase& server, const QString& stationId, const QVariantList& e,
                         QString* error) {
    QStringList counters;
    for (int k = 0; k < 8; ++k) counters << QString::number(e[cCounter1 + k].toLongLong());
    QSqlQuery q(server);
    q.prepare(QStringLiteral(
        "INSERT INTO note (station_id, local_id, device_type, customer_code, serial_number, note_datetime, "
        "counters, title, body) VALUES (CAST(:station AS uuid), :id, :type, :customer, :serial, :datetime, "
        "CAST(:counters AS integer[]), :title, :body) ON CONFLICT (station_id, local_id) DO UPDATE SET "
        "device_type = EXCLUDED.device_type, customer_code = EXCLUDED.customer_code, "
        "serial_number = EXCLUDED.serial_number, note_datetime = EXCLUDED.note_datetime, "
        "counters = EXCLUDED.counters, title = EXCLUDED.title, body = EXCLUDED.body, received_at = now()"));
    q.bindValue(QStringLiteral(":station"), stationId);
    q.bindValue(QStringLiteral(":id"), e[cId].toInt());
    q.bindValue(QStringLiteral(":type"), e[cType].toInt());
    q.bindValue(QStringLiteral(":customer"), e[cCustomer].toInt());
    q.bindValue(QStringLiteral(":serial"), e[cSerial].toInt());
    q.bindValue(QStringLiteral(":datetime"), e[cDateTime].toString());
    q.bindValue(QStringLiteral(":counters"),
                QLatin1Char('{') + counters.join(QLatin1Char(',')) + QLatin1Char('}'));
    q.bindValue(QStringLiteral(":title"), e[cTitle].toString());
    q.bindValue(QStringLiteral(":body"), e[cText].toString());
    if (q.exec()) return true;
    if (error) *error = q.lastError().text();
    return false;
}

bool NotesOutbox::MarkSent(const QVariantList& e, QString* error) {
    // Every column is compared: a note saved again meanwhile stays waiting with its new text.
    QString where;
    for (int k = 1; k < kNoteColumnCount; ++k)
        where += QStringLiteral(" AND %1 IS :v%2").arg(QLatin1String(kNoteColumns[k])).arg(k);
    QSqlDatabase db = dm_.Connection();
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("UPDATE Note SET NoteFlagDaInviareServer = 0, NoteFlagInviatoServer = 1 "
                                  "WHERE NoteId = :v0 AND NoteFlagDaInviareServer = 1") +
                   where))
        return localFail(q, error);
    for (int k = 0; k < kNoteColumnCount; ++k) q.bindValue(QStringLiteral(":v%1").arg(k), e[k]);
    return q.exec() || localFail(q, error);
}

bool NotesOutbox::CountAttempt(QString* error) {
    QSqlQuery q(dm_.Connection());
    return q.exec(QStringLiteral(
               "UPDATE Note SET NoteNumTentativiServer = coalesce(NoteNumTentativiServer, 0) + 1 "
               "WHERE NoteFlagDaInviareServer = 1")) ||
           localFail(q, error);
}

int NotesOutbox::Backlog(QString* error) {
    QSqlQuery q(dm_.Connection());
    if (!q.exec(QStringLiteral("SELECT count(*) FROM Note WHERE NoteFlagDaInviareServer = 1")) || !q.next()) {
        localFail(q, error);
        return -1;
    }
    return q.value(0).toInt();
}

namespace {

// The bench's local time as the server keeps it: the instant, and the offset from UTC in seconds.
void bindTime(QSqlQuery& q, const QString& at, const QString& offset, const QString& iso) {
    const QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
    q.bindValue(at, t.isValid() ? QVariant(iso) : QVariant(QMetaType(QMetaType::QString)));
    q.bindValue(offset, t.isValid() ? QVariant(t.offsetFromUtc()) : QVariant(QMetaType(QMetaType::Int)));
}

QVariant nullIfEmpty(const QString& s) {
    return s.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(s);
}

// A PostgreSQL array literal of one value per step, each already written as the array wants it.
template <class F> QString arrayOf(const std::vector<TestStep>& steps, F value) {
    QStringList items;
    for (const TestStep& t : steps) items << value(t);
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
}

} // namespace

bool RecordsOutbox::Waiting(int limit, std::vector<QVariantList>* entries, QString* error) {
    entries->clear();
    std::vector<TestRecord> rows;
    if (!store_.Unsent(limit, rows, error)) {
        if (error) *error = QStringLiteral("the test records database: %1").arg(*error);
        return false;
    }
    for (TestRecord& r : rows) entries->push_back({QVariant::fromValue(r)});
    return true;
}

bool RecordsOutbox::Upsert(QSqlDatabase& server, const QString& stationId, const QVariantList& e,
                           QString* error) {
    const TestRecord r = e.value(0).value<TestRecord>();
    const bool serialized = r.SerialNumber != 0;
    QSqlQuery q(server);
    q.prepare(QStringLiteral(
        "INSERT INTO test_record (station_id, local_id, serial_number, device_type, model, customer_code, "
        "station_name, program_version, param_file_name, param_file_sha256, seconds_per_output, pump_mode, "
        "started_at, started_utc_offset, ended_at, ended_utc_offset, outcome, message) VALUES "
        "(CAST(:station AS uuid), :id, :serial, :type, :model, :customer, :sname, :version, :pfile, :psha, "
        ":seconds, :pump, CAST(:started AS timestamptz), :soffset, CAST(:ended AS timestamptz), :eoffset, "
        ":outcome, :message) ON CONFLICT (station_id, local_id) DO UPDATE SET "
        "serial_number = EXCLUDED.serial_number, device_type = EXCLUDED.device_type, model = EXCLUDED.model, "
        "customer_code = EXCLUDED.customer_code, station_name = EXCLUDED.station_name, "
        "program_version = EXCLUDED.program_version, param_file_name = EXCLUDED.param_file_name, "
        "param_file_sha256 = EXCLUDED.param_file_sha256, seconds_per_output = EXCLUDED.seconds_per_output, "
        "pump_mode = EXCLUDED.pump_mode, started_at = EXCLUDED.started_at, "
        "started_utc_offset = EXCLUDED.started_utc_offset, ended_at = EXCLUDED.ended_at, "
        "ended_utc_offset = EXCLUDED.ended_utc_offset, outcome = EXCLUDED.outcome, "
        "message = EXCLUDED.message, received_at = now()"));
    q.bindValue(QStringLiteral(":station"), stationId);
    q.bindValue(QStringLiteral(":id"), r.Id);
    q.bindValue(QStringLiteral(":serial"),
                serialized ? QVariant(r.SerialNumber) : QVariant(QMetaType(QMetaType::Int)));
    q.bindValue(QStringLiteral(":type"), r.DeviceType);
    q.bindValue(QStringLiteral(":model"), nullIfEmpty(r.Model));
    q.bindValue(QStringLiteral(":customer"), serialized && r.CustomerCode >= 0
                                                 ? QVariant(r.CustomerCode)
                                                 : QVariant(QMetaType(QMetaType::Int)));
    q.bindValue(QStringLiteral(":sname"), r.StationName);
    q.bindValue(QStringLiteral(":version"), r.ProgramVersion);
    q.bindValue(QStringLiteral(":pfile"), nullIfEmpty(r.ParamFile));
    q.bindValue(QStringLiteral(":psha"), nullIfEmpty(r.ParamSha256));
    q.bindValue(QStringLiteral(":seconds"), r.Seconds);
    q.bindValue(QStringLiteral(":pump"), r.PumpMode);
    bindTime(q, QStringLiteral(":started"), QStringLiteral(":soffset"), r.StartedAt);
    bindTime(q, QStringLiteral(":ended"), QStringLiteral(":eoffset"), r.EndedAt);
    q.bindValue(QStringLiteral(":outcome"), OutcomeName(r.Outcome));
    q.bindValue(QStringLiteral(":message"), r.Message);
    auto failed = [&] {
        if (error) *error = q.lastError().text();
        return false;
    };
    if (!q.exec()) return failed();
    // The steps are replaced as a whole: a record sent again never keeps a stale step.
    q.prepare(QStringLiteral(
        "DELETE FROM test_step WHERE station_id = CAST(:station AS uuid) AND record_id = :id"));
    q.bindValue(QStringLiteral(":station"), stationId);
    q.bindValue(QStringLiteral(":id"), r.Id);
    if (!q.exec()) return failed();
    if (r.Steps.empty()) return true;
    // All steps in one statement: the arrays are zipped row by row.
    q.prepare(QStringLiteral(
        "INSERT INTO test_step (station_id, record_id, step_no, kind, channel, pump_for, confirmed, "
        "measured_ms, since_start_ms) SELECT CAST(:station AS uuid), :id, * FROM unnest(CAST(:nos AS "
        "integer[]), CAST(:kinds AS text[]), CAST(:channels AS integer[]), CAST(:pumps AS integer[]), "
        "CAST(:oks AS boolean[]), CAST(:measured AS integer[]), CAST(:at AS integer[]))"));
    q.bindValue(QStringLiteral(":station"), stationId);
    q.bindValue(QStringLiteral(":id"), r.Id);
    q.bindValue(QStringLiteral(":nos"),
                arrayOf(r.Steps, [](const TestStep& t) { return QString::number(t.Seq); }));
    q.bindValue(QStringLiteral(":kinds"),
                arrayOf(r.Steps, [](const TestStep& t) { return StepKindName(t.Kind); }));
    // The reset switches no channel.
    q.bindValue(QStringLiteral(":channels"), arrayOf(r.Steps, [](const TestStep& t) {
                    return t.Kind == StepKind::Reset ? QStringLiteral("NULL") : QString::number(t.Channel);
                }));
    q.bindValue(QStringLiteral(":pumps"),
                arrayOf(r.Steps, [](const TestStep& t) { return QString::number(t.PumpFor); }));
    q.bindValue(QStringLiteral(":oks"), arrayOf(r.Steps, [](const TestStep& t) {
                    return t.Ok ? QStringLiteral("t") : QStringLiteral("f");
                }));
    q.bindValue(QStringLiteral(":measured"), arrayOf(r.Steps, [](const TestStep& t) {
                    return t.OnMs >= 0 ? QString::number(t.OnMs) : QStringLiteral("NULL");
                }));
    q.bindValue(QStringLiteral(":at"),
                arrayOf(r.Steps, [](const TestStep& t) { return QString::number(t.AtMs); }));
    return q.exec() || failed();
}

bool RecordsOutbox::MarkSent(const QVariantList& e, QString* error) {
    return store_.MarkSent(e.value(0).value<TestRecord>(), error);
}

bool RecordsOutbox::CountAttempt(QString* error) {
    return store_.CountSendAttempt(error);
}

int RecordsOutbox::Backlog(QString* error) {
    return store_.UnsentCount(error);
}

SyncResult SyncOutboxes(const std::vector<Outbox*>& outboxes, LineServer& server,
                        const StationSettings& station) {
    SyncResult r;
    r.Ok = true;
    auto fail = [&r](const QString& why) {
        if (r.Ok) r.Error = why;
        r.Ok = false;
    };
    QString why;
    if (!server.RegisterStation(station, &why)) fail(why);
    for (Outbox* box : outboxes) {
        OutboxResult o;
        o.Kind = box->Kind();
        // In batches, so that a long backlog neither fills memory nor holds a read open.
        while (r.Ok) {
            std::vector<QVariantList> entries;
            if (!box->Waiting(200, &entries, &why)) {
                fail(why);
                break;
            }
            int marked = 0;
            for (const QVariantList& e : entries) {
                const bool sent = server.InTransaction(
                    [&](QSqlDatabase& db, QString& message) {
                        return box->Upsert(db, station.Id, e, &message);
                    },
                    &why);
                if (!sent) {
                    fail(why);
                    break;
                }
                // A failed mark only sends it again next time.
                if (!box->MarkSent(e, &why)) {
                    fail(why);
                    break;
                }
                ++o.Sent;
                ++marked;
            }
            if (entries.size() < 200 || marked == 0) break;
        }
        if (!r.Ok) box->CountAttempt(nullptr);
        o.Backlog = box->Backlog(nullptr);
        r.Outboxes.push_back(o);
    }
    return r;
}

SyncResult SyncOutboxes(const std::vector<Outbox*>& outboxes, const QString& conninfo,
                        const StationSettings& station) {
    LineServer server;
    QString why;
    if (!server.OpenChecked(conninfo, &why)) {
        SyncResult r;
        r.Error = why;
        for (Outbox* box : outboxes) {
            box->CountAttempt(nullptr);
            r.Outboxes.push_back({box->Kind(), 0, box->Backlog(nullptr)});
        }
        return r;
    }
    return SyncOutboxes(outboxes, server, station);
}
