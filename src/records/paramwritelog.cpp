/*
 * Stores each parameter write as a ParamWrite header row with one ParamWriteValue row per
 * parameter. It reads them back, formats them as JSON and keeps the send flags FlagDaInviareServer
 * and FlagInviatoServer. Two column tables pair each SQL column with a getter and a setter. The
 * CREATE, INSERT and SELECT statements and the row reader are all built from these tables, so each
 * field's NULL rule sits in one place. ParamWriteLog uses the connection of the RecordStore it
 * wraps: Add writes a header and its values in one transaction, and select reads headers and then
 * their values in one read transaction.
 */
#include "records/paramwritelog.h"

#include "core/jsonstring.h"
#include "core/stationsettings.h"
#include "protocol/devicestate.h"
#include "records/recorder.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <iterator>

#ifndef QLM_VERSION
// The ProgramVersion stored with each write is "0" when the build defines no QLM_VERSION.
#define QLM_VERSION "0"
#endif

namespace {

// One column of a table: its name and type, and how a row's field is written into it and read
// back. The statements and the reader all come from these lists.
template <class T> struct Column {
    const char* name;
    const char* type;
    // get gives the value bound for the column and set writes a read value back, so the NULL
    // mapping for a field lives in this one pair.
    QVariant (*get)(const T&);
    void (*set)(T&, const QVariant&);
};

// An empty or null string binds as a typed NULL, for optional text columns.
QVariant nullText(const QString& s) {
    return s.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(s);
}
// A NOT NULL text: Qt binds a null QString as NULL.
QVariant notNull(const QString& s) {
    return QVariant(s.isNull() ? QStringLiteral("") : s);
}
// A typed NULL integer, used when SerialNumber, CustomerCode or ValueBefore has no value.
QVariant nullInt() {
    return QVariant(QMetaType(QMetaType::Int));
}

// This order is the order of names in INSERT and SELECT and of the values readRow assigns. CREATE
// TABLE IF NOT EXISTS leaves an existing table unchanged, so a column added here never reaches a
// table that already exists.
const Column<ParamWrite> kWriteColumns[] = {
    {"StationId", "TEXT NOT NULL", [](const ParamWrite& w) { return notNull(w.StationId); },
     [](ParamWrite& w, const QVariant& v) { w.StationId = v.toString(); }},
    {"StationName", "TEXT NOT NULL", [](const ParamWrite& w) { return notNull(w.StationName); },
     [](ParamWrite& w, const QVariant& v) { w.StationName = v.toString(); }},
    {"ProgramVersion", "TEXT NOT NULL", [](const ParamWrite& w) { return notNull(w.ProgramVersion); },
     [](ParamWrite& w, const QVariant& v) { w.ProgramVersion = v.toString(); }},
    {"WrittenAt", "TEXT NOT NULL", [](const ParamWrite& w) { return notNull(w.WrittenAt); },
     [](ParamWrite& w, const QVariant& v) { w.WrittenAt = v.toString(); }},
    {"DeviceType", "INTEGER NOT NULL", [](const ParamWrite& w) { return QVariant(w.DeviceType); },
     [](ParamWrite& w, const QVariant& v) { w.DeviceType = v.toInt(); }},
    {"Model", "TEXT", [](const ParamWrite& w) { return nullText(w.Model); },
     [](ParamWrite& w, const QVariant& v) { w.Model = v.toString(); }},
    // NULL: no serial number (not serialized, or not read); then no customer either.
    {"SerialNumber", "INTEGER",
     [](const ParamWrite& w) { return w.SerialNumber != 0 ? QVariant(w.SerialNumber) : nullInt(); },
     [](ParamWrite& w, const QVariant& v) { w.SerialNumber = v.isNull() ? 0 : v.toInt(); }},
    {"CustomerCode", "INTEGER",
     [](const ParamWrite& w) {
         // A customer code is stored only together with a serial number and only when it is not
         // negative; NULL reads back as -1.
         return w.SerialNumber != 0 && w.CustomerCode >= 0 ? QVariant(w.CustomerCode) : nullInt();
     },
     [](ParamWrite& w, const QVariant& v) { w.CustomerCode = v.isNull() ? -1 : v.toInt(); }},
    {"SourceKind", "TEXT NOT NULL", [](const ParamWrite& w) { return notNull(w.SourceKind); },
     [](ParamWrite& w, const QVariant& v) { w.SourceKind = v.toString(); }},
    {"SourceName", "TEXT NOT NULL", [](const ParamWrite& w) { return notNull(w.SourceName); },
     [](ParamWrite& w, const QVariant& v) { w.SourceName = v.toString(); }},
    {"FileName", "TEXT", [](const ParamWrite& w) { return nullText(w.FileName); },
     [](ParamWrite& w, const QVariant& v) { w.FileName = v.toString(); }},
    {"FileSha256", "TEXT", [](const ParamWrite& w) { return nullText(w.FileSha256); },
     [](ParamWrite& w, const QVariant& v) { w.FileSha256 = v.toString(); }},
    {"Confirmed", "INTEGER NOT NULL", [](const ParamWrite& w) { return QVariant(w.Confirmed ? 1 : 0); },
     [](ParamWrite& w, const QVariant& v) { w.Confirmed = v.toInt() != 0; }},
    {"FlagDaInviareServer", "INTEGER NOT NULL DEFAULT 1",
     [](const ParamWrite& w) { return QVariant(w.ToSend ? 1 : 0); },
     [](ParamWrite& w, const QVariant& v) { w.ToSend = v.toInt() != 0; }},
    {"FlagInviatoServer", "INTEGER NOT NULL DEFAULT 0",
     [](const ParamWrite& w) { return QVariant(w.Sent ? 1 : 0); },
     [](ParamWrite& w, const QVariant& v) { w.Sent = v.toInt() != 0; }},
    {"NumTentativiServer", "INTEGER NOT NULL DEFAULT 0",
     [](const ParamWrite& w) { return QVariant(w.SendAttempts); },
     [](ParamWrite& w, const QVariant& v) { w.SendAttempts = v.toInt(); }},
};

// ChangeStateName and the State column's reader both convert by position here, so this order must
// follow the State enumerators.
const char* const kStateNames[] = {"confirmed", "unconfirmed", "not sent"};

const Column<ParameterChange> kValueColumns[] = {
    {"IsBool", "INTEGER NOT NULL", [](const ParameterChange& c) { return QVariant(c.Boolean ? 1 : 0); },
     [](ParameterChange& c, const QVariant& v) { c.Boolean = v.toInt() != 0; }},
    {"Idx", "INTEGER NOT NULL", [](const ParameterChange& c) { return QVariant(c.Index); },
     [](ParameterChange& c, const QVariant& v) { c.Index = v.toInt(); }},
    // NULL: the device did not give it before the write.
    {"ValueBefore", "INTEGER",
     [](const ParameterChange& c) { return c.BeforeRead ? QVariant(c.Before) : nullInt(); },
     [](ParameterChange& c, const QVariant& v) {
         // A NULL before value clears BeforeRead and leaves Before at 0.
         c.BeforeRead = !v.isNull();
         c.Before = v.toInt();
     }},
    {"ValueAfter", "INTEGER NOT NULL", [](const ParameterChange& c) { return QVariant(c.After); },
     [](ParameterChange& c, const QVariant& v) { c.After = v.toInt(); }},
    {"State", "TEXT NOT NULL", [](const ParameterChange& c) { return QVariant(ChangeStateName(c.Outcome)); },
     [](ParameterChange& c, const QVariant& v) {
         // Text that matches none of the three names reads back as unconfirmed.
         c.Outcome = ParameterChange::State::Unconfirmed;
         for (int k = 0; k < 3; ++k)
             if (v.toString() == QLatin1String(kStateNames[k])) c.Outcome = ParameterChange::State(k);
     }},
};

template <class T, size_t N> QString names(const Column<T> (&columns)[N]) {
    QStringList out;
    for (const Column<T>& c : columns) out << QLatin1String(c.name);
    return out.join(QStringLiteral(", "));
}

template <class T, size_t N> QString definitions(const Column<T> (&columns)[N]) {
    QStringList out;
    for (const Column<T>& c : columns)
        out << QStringLiteral("%1 %2").arg(QLatin1String(c.name), QLatin1String(c.type));
    return out.join(QStringLiteral(", "));
}

template <class T, size_t N>
bool insertRow(QSqlQuery& q, const QString& table, const QString& lead, const QVariantList& leadValues,
               const Column<T> (&columns)[N], const T& row) {
    // There is one placeholder per lead value and per column: ParamWriteValue has two lead values
    // and five columns, so seven marks. lead must end with ", " because the column names follow it
    // directly, and leadValues bind first in that same order.
    const QString marks = QStringList(int(N + leadValues.size()), QStringLiteral("?")).join(QLatin1Char(','));
    if (!q.prepare(
            QStringLiteral("INSERT INTO %1 (%2%3) VALUES (%4)").arg(table, lead, names(columns), marks)))
        return false;
    for (const QVariant& v : leadValues) q.addBindValue(v);
    for (const Column<T>& c : columns) q.addBindValue(c.get(row));
    return q.exec();
}

template <class T, size_t N>
void readRow(const QSqlQuery& q, int first, const Column<T> (&columns)[N], T& row) {
    // first skips the columns selected before the list: 1 when WriteId comes first, 0 otherwise.
    for (size_t k = 0; k < N; ++k) columns[k].set(row, q.value(first + int(k)));
}

void setError(QString* error, const QString& m) {
    if (error) *error = m;
}

// The condition shared by the send queue calls; MarkSent clears this flag and sets
// FlagInviatoServer.
const char kUnsent[] = "FlagDaInviareServer = 1";

} // namespace

// s must be one of the three states, since it indexes kStateNames directly.
QString ChangeStateName(ParameterChange::State s) {
    return QLatin1String(kStateNames[int(s)]);
}

QString ParameterName(const ParameterChange& c) {
    return (c.Boolean ? QStringLiteral("b") : QStringLiteral("p")) + QString::number(c.Index);
}

// A parameter is kept when its before value was not read, when the value changed, or when it is
// not confirmed. Before 120 and after 120, confirmed, is dropped; the same pair unconfirmed is
// kept.
std::vector<ParameterChange> ChangedParameters(const ParamWrite& w) {
    std::vector<ParameterChange> out;
    for (const ParameterChange& c : w.Changes)
        if (!c.BeforeRead || c.Before != c.After || c.Outcome != ParameterChange::State::Confirmed)
            out.push_back(c);
    return out;
}

// With all false, only ChangedParameters' list is written. Empty model, file name and checksum
// become null, and serial number and customer follow the same NULL rules as the table columns.
QString ParamWriteJson(const ParamWrite& w, bool all) {
    QStringList values;
    for (const ParameterChange& c : all ? w.Changes : ChangedParameters(w))
        values << QStringLiteral("{\"parameter\":%1,\"boolean\":%2,\"index\":%3,\"before\":%4,\"after\":%5,"
                                 "\"state\":%6}")
                      .arg(JsonString(ParameterName(c)),
                           c.Boolean ? QStringLiteral("true") : QStringLiteral("false"))
                      .arg(c.Index)
                      .arg(c.BeforeRead ? QString::number(c.Before) : QStringLiteral("null"))
                      .arg(c.After)
                      .arg(JsonString(ChangeStateName(c.Outcome)));
    const auto text = [](const QString& s) { return s.isEmpty() ? QStringLiteral("null") : JsonString(s); };
    return QStringLiteral(
               "{\"id\":%1,\"station_id\":%2,\"station\":%3,\"version\":%4,\"written\":%5,\"type\":%6,"
               "\"model\":%7,\"serial\":%8,\"customer\":%9,\"source\":%10,\"source_name\":%11,"
               "\"file\":%12,\"file_sha256\":%13,\"confirmed\":%14,\"parameters\":[%15]}")
        .arg(w.Id)
        .arg(JsonString(w.StationId), JsonString(w.StationName), JsonString(w.ProgramVersion),
             JsonString(w.WrittenAt))
        .arg(w.DeviceType)
        .arg(text(w.Model), w.SerialNumber ? QString::number(w.SerialNumber) : QStringLiteral("null"),
             w.SerialNumber && w.CustomerCode >= 0 ? QString::number(w.CustomerCode) : QStringLiteral("null"),
             JsonString(w.SourceKind), JsonString(w.SourceName), text(w.FileName), text(w.FileSha256),
             w.Confirmed ? QStringLiteral("true") : QStringLiteral("false"), values.join(QLatin1Char(',')));
}

// Each statement runs only if the one before it succeeded. Value rows are keyed by write and
// 1-based position, and the index on DeviceType and SerialNumber serves ForDevice.
bool CreateParamWriteTables(QSqlQuery& q) {
    return q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ParamWrite (WriteId INTEGER PRIMARY KEY "
                                 "AUTOINCREMENT, %1)")
                      .arg(definitions(kWriteColumns))) &&
           q.exec(
               QStringLiteral("CREATE TABLE IF NOT EXISTS ParamWriteValue (WriteId INTEGER NOT NULL "
                              "REFERENCES ParamWrite(WriteId) ON DELETE CASCADE, Seq INTEGER NOT NULL, %1, "
                              "PRIMARY KEY (WriteId, Seq))")
                   .arg(definitions(kValueColumns))) &&
           q.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS ParamWriteDevice ON ParamWrite (DeviceType, "
                                 "SerialNumber)"));
}

bool ParamWriteLog::Add(ParamWrite& w, QString* error) {
    QSqlDatabase db = store_.Connection();
    if (!db.isOpen()) {
        setError(error, QStringLiteral("the records database is not open"));
        return false;
    }
    // The header and all its values go in one transaction, so a failure leaves none of them
    // stored.
    if (!BeginTransaction(db, false, error)) return false;
    bool ok;
    QString message;
    {
        // The query is scoped to this block so it is destroyed before the commit or rollback.
        QSqlQuery q(db);
        ok = insertRow(q, QStringLiteral("ParamWrite"), QString(), {}, kWriteColumns, w);
        // The header's new WriteId links each value row; Seq counts from 1 in the order of
        // w.Changes.
        const qint64 id = ok ? q.lastInsertId().toLongLong() : 0;
        for (size_t k = 0; ok && k < w.Changes.size(); ++k)
            ok = insertRow(q, QStringLiteral("ParamWriteValue"), QStringLiteral("WriteId, Seq, "),
                           {id, int(k) + 1}, kValueColumns, w.Changes[k]);
        // w.Id is set only after every insert worked, and it is reset to 0 if the commit then
        // fails.
        if (ok) w.Id = id;
        if (!ok) message = SqlErrorText(q.lastError());
    }
    if (ok && !db.commit()) {
        ok = false;
        message = SqlErrorText(db.lastError());
    }
    if (!ok) {
        db.rollback();
        w.Id = 0;
        setError(error, message);
        return false;
    }
    // OnFinished runs only after a committed add.
    if (store_.OnFinished) store_.OnFinished();
    return true;
}

bool ParamWriteLog::select(const QString& where, const QVariantList& binds, std::vector<ParamWrite>* rows,
                           QString* error, int limit) {
    rows->clear();
    QSqlDatabase db = store_.Connection();
    if (!db.isOpen()) {
        setError(error, QStringLiteral("the records database is not open"));
        return false;
    }
    // One read transaction: every entry with its parameters of the same moment.
    if (!db.transaction()) {
        setError(error, SqlErrorText(db.lastError()));
        return false;
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Every error path ends the read transaction with commit and leaves rows empty.
    const auto fail = [&] {
        setError(error, SqlErrorText(q.lastError()));
        q.finish();
        db.commit();
        rows->clear();
        return false;
    };
    // where is pasted into the statement and its ? marks are filled from binds in order. A
    // positive limit adds LIMIT, and rows come in ascending WriteId order.
    if (!q.prepare(QStringLiteral("SELECT WriteId, %1 FROM ParamWrite WHERE %2 ORDER BY WriteId%3")
                       .arg(names(kWriteColumns), where,
                            limit > 0 ? QStringLiteral(" LIMIT %1").arg(limit) : QString())))
        return fail();
    for (const QVariant& v : binds) q.addBindValue(v);
    if (!q.exec()) return fail();
    while (q.next()) {
        ParamWrite w;
        w.Id = q.value(0).toLongLong();
        readRow(q, 1, kWriteColumns, w);
        rows->push_back(std::move(w));
    }
    // All headers are read first, because the same query object is prepared again for each write's
    // values.
    for (ParamWrite& w : *rows) {
        if (!q.prepare(QStringLiteral("SELECT %1 FROM ParamWriteValue WHERE WriteId = ? ORDER BY Seq")
                           .arg(names(kValueColumns))))
            return fail();
        q.addBindValue(w.Id);
        if (!q.exec()) return fail();
        while (q.next()) {
            ParameterChange c;
            readRow(q, 0, kValueColumns, c);
            w.Changes.push_back(c);
        }
    }
    q.finish();
    db.commit();
    return true;
}

bool ParamWriteLog::ForDevice(int deviceType, int serialNumber, std::vector<ParamWrite>* rows,
                              QString* error) {
    return select(QStringLiteral("DeviceType = ? AND SerialNumber = ?"), {deviceType, serialNumber}, rows,
                  error);
}

// An id with no row is reported as an error, not as an empty result.
bool ParamWriteLog::Load(qint64 id, ParamWrite* w, QString* error) {
    std::vector<ParamWrite> rows;
    if (!select(QStringLiteral("WriteId = ?"), {id}, &rows, error)) return false;
    if (rows.empty()) {
        setError(error, QStringLiteral("there is no parameter write %1").arg(id));
        return false;
    }
    *w = rows.front();
    return true;
}

// Pages through the queue, where after is the last id already taken. After 0 with limit 50 gives
// the first 50 unsent writes by id; the next call passes the 50th one's id.
bool ParamWriteLog::Unsent(qint64 after, int limit, std::vector<ParamWrite>* rows, QString* error) {
    return select(QStringLiteral("%1 AND WriteId > ?").arg(QLatin1String(kUnsent)), {after}, rows, error,
                  limit);
}

// Only a write that is still unsent is changed. marked is true when exactly one row changed, so an
// id already sent or missing returns true with marked false.
bool ParamWriteLog::MarkSent(qint64 id, bool* marked, QString* error) {
    *marked = false;
    QSqlQuery q(store_.Connection());
    q.prepare(QStringLiteral("UPDATE ParamWrite SET FlagDaInviareServer = 0, FlagInviatoServer = 1 WHERE "
                             "WriteId = ? AND %1")
                  .arg(QLatin1String(kUnsent)));
    q.addBindValue(id);
    if (!q.exec()) {
        setError(error, SqlErrorText(q.lastError()));
        return false;
    }
    *marked = q.numRowsAffected() == 1;
    return true;
}

// With id above 0 only that write's counter grows; with 0 or less the counter of every unsent
// write grows.
bool ParamWriteLog::CountSendAttempt(QString* error, qint64 id) {
    QSqlQuery q(store_.Connection());
    q.prepare(QStringLiteral("UPDATE ParamWrite SET NumTentativiServer = NumTentativiServer + 1 WHERE %1%2")
                  .arg(QLatin1String(kUnsent), id > 0 ? QStringLiteral(" AND WriteId = ?") : QString()));
    if (id > 0) q.addBindValue(id);
    if (q.exec()) return true;
    setError(error, SqlErrorText(q.lastError()));
    return false;
}

// Returns -1 when the count could not be read.
int ParamWriteLog::UnsentCount(QString* error) {
    QSqlQuery q(store_.Connection());
    if (!q.exec(QStringLiteral("SELECT count(*) FROM ParamWrite WHERE %1").arg(QLatin1String(kUnsent))) ||
        !q.next()) {
        setError(error, SqlErrorText(q.lastError()));
        return -1;
    }
    return q.value(0).toInt();
}

// The return value is write's own result, whatever happens to the record; a recording problem goes
// to recordError instead.
bool RunRecordedParameterWrite(RecordStore* store, const ParamWriteSource& source, const QString& stationName,
                               const std::function<bool(ParameterWriteRun*)>& write, QString* recordError,
                               ParamWrite* entry) {
    if (recordError) recordError->clear();
    ParamWrite w;
    // The time is taken before the write runs, so it marks the write's start.
    w.WrittenAt = IsoWithOffset(QDateTime::currentDateTime());
    ParameterWriteRun run;
    const bool written = write(&run);
    QString stationError;
    const StationSettings station = LoadStationSettings(&stationError);
    // A station.cfg problem is only logged, and the entry still gets whatever settings were
    // loaded.
    if (!stationError.isEmpty()) qWarning("station.cfg: %s", qPrintable(stationError));
    w.StationId = station.Id;
    w.StationName = stationName.isEmpty() ? station.Name : stationName;
    w.ProgramVersion = QStringLiteral(QLM_VERSION);
    w.DeviceType = run.DeviceType;
    w.Model = DeviceTypeName(static_cast<uint8_t>(run.DeviceType));
    // Without a read identity the entry gets serial 0 and customer -1, which the table stores as
    // NULL.
    w.SerialNumber = run.IdentityRead ? run.SerialNumber : 0;
    w.CustomerCode = run.IdentityRead ? run.CustomerCode : -1;
    w.SourceKind = source.Kind;
    w.SourceName = source.Name;
    if (!source.File.isEmpty()) {
        // Only the file's base name is kept, together with the checksum FileSha256 gives for the
        // path.
        w.FileName = QFileInfo(source.File).fileName();
        w.FileSha256 = FileSha256(source.File);
    }
    // A write that reported no parameter change is never marked confirmed.
    w.Confirmed = run.Confirmed() && !run.Changes.empty();
    w.Changes = run.Changes;
    // Without a store nothing is recorded and recordError stays empty. With a closed store the
    // entry is not added and the reason is reported.
    if (store) {
        QString why;
        if (!store->IsOpen())
            why = QStringLiteral("the records database is not open");
        else
            ParamWriteLog(*store).Add(w, &why);
        if (recordError) *recordError = why;
    }
    // entry receives the built entry, including the id Add set when the entry was stored.
    if (entry) *entry = w;
    return written;
}
