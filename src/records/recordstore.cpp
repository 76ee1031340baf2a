#include "records/recordstore.h"

#include "core/timing.h"
#include "records/paramwritelog.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSysInfo>
#include <QVariant>
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <sqlite3.h>
#include <string>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

namespace {

void setError(QString* error, const QString& m) {
    if (error) *error = m;
}

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS TestRecord ("
    "RecordId INTEGER PRIMARY KEY AUTOINCREMENT, "
    "StationId TEXT NOT NULL, StationName TEXT NOT NULL, ProgramVersion TEXT NOT NULL, "
    "DeviceType INTEGER NOT NULL, Model TEXT, SerialNumber INTEGER, CustomerCode INTEGER, "
    "ParamFile TEXT, ParamSha256 TEXT, SecondsPerOutput INTEGER NOT NULL, PumpMode INTEGER NOT NULL, "
    "StartedAt TEXT NOT NULL, EndedAt TEXT, Outcome TEXT NOT NULL, Message TEXT NOT NULL, "
    "OwnerPid INTEGER, OwnerHost TEXT, OwnerBoot TEXT, OwnerStart TEXT, "
    "FlagDaInviareServer INTEGER NOT NULL DEFAULT 1, FlagInviatoServer INTEGER NOT NULL DEFAULT 0, "
    "NumTentativiServer INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS TestStep ("
    "StepId INTEGER PRIMARY KEY AUTOINCREMENT, "
    "RecordId INTEGER NOT NULL REFERENCES TestRecord(RecordId) ON DELETE CASCADE, "
    "Seq INTEGER NOT NULL, Kind TEXT NOT NULL, Channel INTEGER NOT NULL, PumpFor INTEGER NOT NULL, "
    "Ok INTEGER NOT NULL, AtMs INTEGER NOT NULL, OnMs INTEGER)",
    "CREATE INDEX IF NOT EXISTS TestRecordSerial ON TestRecord (SerialNumber, StartedAt)",
    "CREATE INDEX IF NOT EXISTS TestRecordStarted ON TestRecord (StartedAt)",
    "CREATE INDEX IF NOT EXISTS TestRecordOutcome ON TestRecord (Outcome)",
    "CREATE INDEX IF NOT EXISTS TestStepRecord ON TestStep (RecordId, Seq)",
};

const char kRecordColumns[] =
    "RecordId, StationId, StationName, ProgramVersion, DeviceType, Model, SerialNumber, CustomerCode, "
    "ParamFile, ParamSha256, SecondsPerOutput, PumpMode, StartedAt, EndedAt, Outcome, Message, OwnerPid, "
    "OwnerHost, OwnerBoot, OwnerStart, FlagDaInviareServer, FlagInviatoServer, NumTentativiServer";

QVariant orNull(const QString& s) {
    return s.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(s);
}

// What a record says of the device and its parameter file: no serial number, no customer.
void bindIdentity(QSqlQuery& q, const TestRecord& r) {
    const bool serialized = r.SerialNumber != 0;
    q.bindValue(QStringLiteral(":model"), orNull(r.Model));
    q.bindValue(QStringLiteral(":serial"),
                serialized ? QVariant(r.SerialNumber) : QVariant(QMetaType(QMetaType::Int)));
    q.bindValue(QStringLiteral(":cust"), serialized && r.CustomerCode >= 0
                                             ? QVariant(r.CustomerCode)
                                             : QVariant(QMetaType(QMetaType::Int)));
    q.bindValue(QStringLiteral(":pfile"), orNull(r.ParamFile));
    q.bindValue(QStringLiteral(":psha"), orNull(r.ParamSha256));
}

void bindRecord(QSqlQuery& q, const TestRecord& r) {
    q.bindValue(QStringLiteral(":sid"), r.StationId);
    q.bindValue(QStringLiteral(":sname"), r.StationName);
    q.bindValue(QStringLiteral(":ver"), r.ProgramVersion);
    q.bindValue(QStringLiteral(":type"), r.DeviceType);
    bindIdentity(q, r);
    q.bindValue(QStringLiteral(":secs"), r.Seconds);
    q.bindValue(QStringLiteral(":pump"), r.PumpMode ? 1 : 0);
    q.bindValue(QStringLiteral(":started"), r.StartedAt);
    q.bindValue(QStringLiteral(":ended"), orNull(r.EndedAt));
    q.bindValue(QStringLiteral(":outcome"), OutcomeName(r.Outcome));
    q.bindValue(QStringLiteral(":msg"), r.Message.isNull() ? QStringLiteral("") : r.Message);
    q.bindValue(QStringLiteral(":pid"), r.OwnerPid);
    q.bindValue(QStringLiteral(":host"), r.OwnerHost);
    q.bindValue(QStringLiteral(":boot"), r.OwnerBoot);
    q.bindValue(QStringLiteral(":pstart"), r.OwnerStart);
    q.bindValue(QStringLiteral(":tosend"), r.ToSend ? 1 : 0);
    q.bindValue(QStringLiteral(":sent"), r.Sent ? 1 : 0);
    q.bindValue(QStringLiteral(":tries"), r.SendAttempts);
}

const char kAssignments[] =
    "StationId=:sid, StationName=:sname, ProgramVersion=:ver, DeviceType=:type, Model=:model, "
    "SerialNumber=:serial, CustomerCode=:cust, ParamFile=:pfile, ParamSha256=:psha, SecondsPerOutput=:secs, "
    "PumpMode=:pump, StartedAt=:started, EndedAt=:ended, Outcome=:outcome, Message=:msg, OwnerPid=:pid, "
    "OwnerHost=:host, OwnerBoot=:boot, OwnerStart=:pstart, FlagDaInviareServer=:tosend, "
    "FlagInviatoServer=:sent, NumTentativiServer=:tries";

void readRecord(const QSqlQuery& q, TestRecord& r) {
    r.Id = q.value(0).toLongLong();
    r.StationId = q.value(1).toString();
    r.StationName = q.value(2).toString();
    r.ProgramVersion = q.value(3).toString();
    r.DeviceType = q.value(4).toInt();
    r.Model = q.value(5).toString();
    r.SerialNumber = q.value(6).isNull() ? 0 : q.value(6).toInt();
    r.CustomerCode = q.value(7).isNull() ? -1 : q.value(7).toInt();
    r.ParamFile = q.value(8).toString();
    r.ParamSha256 = q.value(9).toString();
    r.Seconds = q.value(10).toInt();
    r.PumpMode = q.value(11).toInt() != 0;
    r.StartedAt = q.value(12).toString();
    r.EndedAt = q.value(13).toString();
    if (!OutcomeFromName(q.value(14).toString(), &r.Outcome)) r.Outcome = RecordOutcome::Error;
    r.Message = q.value(15).toString();
    r.OwnerPid = q.value(16).toLongLong();
    r.OwnerHost = q.value(17).toString();
    r.OwnerBoot = q.value(18).toString();
    r.OwnerStart = q.value(19).toString();
    r.ToSend = q.value(20).toInt() != 0;
    r.Sent = q.value(21).toInt() != 0;
    r.SendAttempts = q.value(22).toInt();
}

bool insertStep(QSqlQuery& q, qint64 recordId, const TestStep& t) {
    if (!q.prepare(
            QStringLiteral("INSERT INTO TestStep (RecordId, Seq, Kind, Channel, PumpFor, Ok, AtMs, OnMs) "
                           "VALUES (:rid, :seq, :kind, :ch, :pump, :ok, :at, :on)")))
        return false;
    q.bindValue(QStringLiteral(":rid"), recordId);
    q.bindValue(QStringLiteral(":seq"), t.Seq);
    q.bindValue(QStringLiteral(":kind"), StepKindName(t.Kind));
    q.bindValue(QStringLiteral(":ch"), t.Channel);
    q.bindValue(QStringLiteral(":pump"), t.PumpFor);
    q.bindValue(QStringLiteral(":ok"), t.Ok ? 1 : 0);
    q.bindValue(QStringLiteral(":at"), t.AtMs);
    q.bindValue(QStringLiteral(":on"),
                t.OnMs >= 0 ? QVariant(t.OnMs) : QVariant(QMetaType(QMetaType::LongLong)));
    return q.exec();
}

// The record's row from `r`; `message` says so when there is no such record.
bool updateRecord(QSqlQuery& q, const TestRecord& r, QString& message) {
    if (!q.prepare(QStringLiteral("UPDATE TestRecord SET ") + QString::fromLatin1(kAssignments) +
                   QStringLiteral(" WHERE RecordId=:id")))
        return false;
    bindRecord(q, r);
    q.bindValue(QStringLiteral(":id"), r.Id);
    if (!q.exec()) return false;
    if (q.numRowsAffected() != 1) {
        message = QStringLiteral("there is no test record %1").arg(r.Id);
        return false;
    }
    return true;
}

// Begins, runs `body`, commits; any failure is rolled back and reported. `immediate` takes the
// write lock at the start (waiting for it with the busy timeout), for a body that reads before it
// writes: a deferred transaction that read first is refused at once when another one writes.
bool transact(QSqlDatabase db, const std::function<bool(QSqlQuery&, QString&)>& body, QString* error,
              bool immediate = false) {
    if (!db.isOpen()) {
        setError(error, QStringLiteral("the records database is not open"));
        return false;
    }
    if (!BeginTransaction(db, immediate, error)) return false;
    QString message;
    bool ok;
    {
        QSqlQuery q(db);
        ok = body(q, message);
        if (!ok && message.isEmpty()) message = SqlErrorText(q.lastError());
    }
    if (ok && !db.commit()) {
        ok = false;
        message = SqlErrorText(db.lastError());
    }
    if (!ok) {
        db.rollback();
        setError(error, message);
    }
    return ok;
}

} // namespace

RecordStore::RecordStore() : conn_("qlm_records") {}

RecordStore::~RecordStore() {
    Close();
}

QSqlDatabase RecordStore::Connection() const {
    return conn_.Database();
}

bool RecordStore::IsOpen() const {
    return conn_.IsOpen();
}

void RecordStore::Close() {
    conn_.Close();
    path_.clear();
}

bool RecordStore::Open(const QString& databasePath, QString* error) {
    Close();
    QString message;
    // The windows and qlm-cli may write at the same time: wait for the other's transaction. A
    // finished record survives a power cut.
    conn_.Open(databasePath, QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(Timing().FileLockWait.count()),
               {QStringLiteral("PRAGMA synchronous=FULL"), QStringLiteral("PRAGMA foreign_keys=ON")},
               &message);
    if (message.isEmpty()) createSchema(&message);
    if (!message.isEmpty()) {
        Close();
        setError(error, message);
        return false;
    }
    path_ = databasePath;
    QString sweep;
    if (MarkAbandoned(&sweep) < 0) qWarning("test records: %s", qPrintable(sweep));
    return true;
}

bool RecordStore::createSchema(QString* error) {
    {
        // The usual case, a database already made, takes no write lock. Reading the version also
        // tells a file that is no database.
        QSqlQuery q(Connection());
        if (!q.exec(QStringLiteral("SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) "
                                   "FROM sqlite_master WHERE type = 'table' AND name IN ('TestRecord', "
                                   "'TestStep', 'ParamWrite', 'ParamWriteValue'))")) ||
            !q.next()) {
            setError(error, SqlErrorText(q.lastError()));
            return false;
        }
        if (q.value(0).toInt() == SchemaVersion && q.value(1).toInt() == 4) return true;
    }
    // Made or upgraded under the write lock, taken first: two programs starting on a new file
    // take turns instead of one of them failing at once.
    return transact(
        Connection(),
        [](QSqlQuery& q, QString& message) {
            // Reading the version also tells a file that is no database.
            if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) return false;
            const int version = q.value(0).toInt();
            if (version > SchemaVersion) {
                message = QStringLiteral("the test records were written by a newer release (schema %1)")
                              .arg(version);
                return false;
            }
            for (const char* statement : kSchema)
                if (!q.exec(QString::fromLatin1(statement))) return false;
            if (!CreateParamWriteTables(q)) return false;
            return version == SchemaVersion ||
                   q.exec(QStringLiteral("PRAGMA user_version=%1").arg(SchemaVersion));
        },
        error, true);
}

bool RecordStore::Begin(TestRecord& r, QString* error) {
    qint64 id = 0;
    const bool ok = transact(
        Connection(),
        [&](QSqlQuery& q, QString& message) {
            if (!q.prepare(
                    QStringLiteral("INSERT INTO TestRecord (") + QString::fromLatin1(kRecordColumns).mid(10) +
                    QStringLiteral(") VALUES (:sid, :sname, :ver, :type, :model, :serial, :cust, :pfile, "
                                   ":psha, :secs, :pump, :started, :ended, :outcome, :msg, :pid, :host, "
                                   ":boot, :pstart, :tosend, :sent, :tries)")))
                return false;
            bindRecord(q, r);
            if (!q.exec()) return false;
            id = q.lastInsertId().toLongLong();
            if (id <= 0) {
                message = QStringLiteral("the database gave the record no id");
                return false;
            }
            for (const TestStep& t : r.Steps)
                if (!insertStep(q, id, t)) return false;
            return true;
        },
        error);
    if (ok) r.Id = id;
    return ok;
}

bool RecordStore::Update(const TestRecord& r, QString* error) {
    return transact(
        Connection(), [&](QSqlQuery& q, QString& message) { return updateRecord(q, r, message); }, error);
}

bool RecordStore::AddStep(qint64 recordId, const TestStep& step, QString* error) {
    return transact(
        Connection(), [&](QSqlQuery& q, QString&) { return insertStep(q, recordId, step); }, error);
}

bool RecordStore::Finish(const TestRecord& r, QString* error) {
    const bool ok = transact(
        Connection(),
        [&](QSqlQuery& q, QString& message) {
            if (!updateRecord(q, r, message)) return false;
            if (!q.prepare(QStringLiteral("DELETE FROM TestStep WHERE RecordId=:id"))) return false;
            q.bindValue(QStringLiteral(":id"), r.Id);
            if (!q.exec()) return false;
            for (const TestStep& t : r.Steps)
                if (!insertStep(q, r.Id, t)) return false;
            return true;
        },
        error);
    if (ok && r.Outcome != RecordOutcome::Running && OnFinished) OnFinished();
    return ok;
}

bool RecordStore::List(const RecordFilters& f, std::vector<TestRecord>& rows, QString* error) {
    rows.clear();
    const bool ok = ForEach(
        f, [&](const TestRecord& r) { rows.push_back(r); }, error);
    if (!ok) rows.clear();
    return ok;
}

// The listing reads SQLite through its own interface on the connection Qt opened (same file,
// same busy wait): Qt's layer makes a QVariant of every column of every row, which alone took
// most of the time of a listing of 100 000 records.
bool RecordStore::ForEach(const RecordFilters& f, const std::function<void(const TestRecord&)>& each,
                          QString* error) {
    if (!IsOpen()) {
        setError(error, QStringLiteral("the records database is not open"));
        return false;
    }
    const QVariant handle = Connection().driver()->handle();
    sqlite3* const h = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
                           ? *static_cast<sqlite3* const*>(handle.constData())
                           : nullptr;
    if (!h) {
        setError(error, QStringLiteral("the records database is not an SQLite file"));
        return false;
    }
    QByteArray statement = QByteArray("SELECT ") + kRecordColumns + " FROM TestRecord";
    const char* glue = " WHERE ";
    const auto where = [&](const char* condition) {
        statement += glue;
        statement += condition;
        glue = " AND ";
    };
    if (f.SerialNumber > 0) where("SerialNumber = :serial");
    if (f.DeviceType > 0) where("DeviceType = :type");
    // StartedAt begins with the local date, so whole days compare as text.
    if (f.From.isValid()) where("StartedAt >= :from");
    if (f.To.isValid()) where("StartedAt < :to");
    if (f.ByOutcome) where("Outcome = :outcome");
    // Newest first: in the order the runs began, which a clock set back does not upset, and a
    // scan of the table rather than of an index.
    statement += " ORDER BY RecordId DESC";

    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(h, statement.constData(), int(statement.size()), &q, nullptr) != SQLITE_OK) {
        setError(error, QString::fromUtf8(sqlite3_errmsg(h)));
        sqlite3_finalize(q);
        return false;
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> done(q, sqlite3_finalize);
    const auto bindInt = [&](const char* name, int v) {
        sqlite3_bind_int(q, sqlite3_bind_parameter_index(q, name), v);
    };
    const auto bindText = [&](const char* name, const QString& v) {
        const QByteArray utf8 = v.toUtf8();
        sqlite3_bind_text(q, sqlite3_bind_parameter_index(q, name), utf8.constData(), int(utf8.size()),
                          SQLITE_TRANSIENT);
    };
    if (f.SerialNumber > 0) bindInt(":serial", f.SerialNumber);
    if (f.DeviceType > 0) bindInt(":type", f.DeviceType);
    if (f.From.isValid()) bindText(":from", f.From.toString(Qt::ISODate));
    if (f.To.isValid()) bindText(":to", f.To.addDays(1).toString(Qt::ISODate));
    if (f.ByOutcome) bindText(":outcome", OutcomeName(f.Outcome));

    // The station, version, model, times' shape... repeat from row to row: a column whose bytes
    // are those of the row before keeps its string (r is reused), which spares most conversions.
    constexpr int kColumns = 23;
    std::string last[kColumns];
    bool lastNull[kColumns];
    std::fill(std::begin(lastNull), std::end(lastNull), false);
    bool first = true;
    const auto text = [&](int column, QString& field) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(q, column));
        const size_t n = p ? size_t(sqlite3_column_bytes(q, column)) : 0;
        std::string& was = last[column];
        if (!first && lastNull[column] == !p && was.size() == n &&
            (n == 0 || std::memcmp(was.data(), p, n) == 0))
            return false;
        lastNull[column] = !p;
        was.assign(p ? p : "", n);
        field = p ? QString::fromUtf8(p, qsizetype(n)) : QString();
        return true;
    };
    const auto isNull = [q](int column) { return sqlite3_column_type(q, column) == SQLITE_NULL; };
    TestRecord r;
    QString outcome;
    int rc;
    for (; (rc = sqlite3_step(q)) == SQLITE_ROW; first = false) {
        r.Id = sqlite3_column_int64(q, 0);
        text(1, r.StationId);
        text(2, r.StationName);
        text(3, r.ProgramVersion);
        r.DeviceType = sqlite3_column_int(q, 4);
        text(5, r.Model);
        r.SerialNumber = isNull(6) ? 0 : sqlite3_column_int(q, 6);
        r.CustomerCode = isNull(7) ? -1 : sqlite3_column_int(q, 7);
        text(8, r.ParamFile);
        text(9, r.ParamSha256);
        r.Seconds = sqlite3_column_int(q, 10);
        r.PumpMode = sqlite3_column_int(q, 11) != 0;
        text(12, r.StartedAt);
        text(13, r.EndedAt);
        if (text(14, outcome) && !OutcomeFromName(outcome, &r.Outcome)) r.Outcome = RecordOutcome::Error;
        text(15, r.Message);
        r.OwnerPid = sqlite3_column_int64(q, 16);
        text(17, r.OwnerHost);
        text(18, r.OwnerBoot);
        text(19, r.OwnerStart);
        r.ToSend = sqlite3_column_int(q, 20) != 0;
        r.Sent = sqlite3_column_int(q, 21) != 0;
        r.SendAttempts = sqlite3_column_int(q, 22);
        each(r);
    }
    if (rc != SQLITE_DONE) {
        setError(error, QString::fromUtf8(sqlite3_errmsg(h)));
        return false;
    }
    return true;
}

bool RecordStore::Load(qint64 id, TestRecord& r, QString* error) {
    if (!IsOpen()) {
        setError(error, QStringLiteral("the records database is not open"));
        return false;
    }
    QSqlQuery q(Connection());
    q.setForwardOnly(true);
    TestRecord found;
    if (!q.prepare(QStringLiteral("SELECT ") + QString::fromLatin1(kRecordColumns) +
                   QStringLiteral(" FROM TestRecord WHERE RecordId=:id"))) {
        setError(error, SqlErrorText(q.lastError()));
        return false;
    }
    q.bindValue(QStringLiteral(":id"), id);
    if (!q.exec()) {
        setError(error, SqlErrorText(q.lastError()));
        return false;
    }
    if (!q.next()) {
        setError(error, QStringLiteral("there is no test record %1").arg(id));
        return false;
    }
    readRecord(q, found);
    q.finish();
    if (!q.prepare(QStringLiteral("SELECT Seq, Kind, Channel, PumpFor, Ok, AtMs, OnMs FROM TestStep "
                                  "WHERE RecordId=:id ORDER BY Seq"))) {
        setError(error, SqlErrorText(q.lastError()));
        return false;
    }
    q.bindValue(QStringLiteral(":id"), id);
    if (!q.exec()) {
        setError(error, SqlErrorText(q.lastError()));
        return false;
    }
    while (q.next()) {
        TestStep t;
        t.Seq = q.value(0).toInt();
        if (!StepKindFromName(q.value(1).toString(), &t.Kind)) continue;
        t.Channel = q.value(2).toInt();
        t.PumpFor = q.value(3).toInt();
        t.Ok = q.value(4).toInt() != 0;
        t.AtMs = q.value(5).toLongLong();
        t.OnMs = q.value(6).isNull() ? -1 : q.value(6).toLongLong();
        found.Steps.push_back(t);
    }
    r = found;
    return true;
}

int RecordStore::MarkAbandoned(QString* error) {
    QSqlQuery q(Connection());
    if (!q.exec(QStringLiteral("SELECT RecordId, OwnerPid, OwnerHost, OwnerBoot, OwnerStart FROM TestRecord "
                               "WHERE Outcome = 'running'"))) {
        setError(error, SqlErrorText(q.lastError()));
        return -1;
    }
    std::vector<qint64> gone;
    while (q.next()) {
        ProcessIdentity owner;
        owner.Pid = q.value(1).toLongLong();
        owner.Host = q.value(2).toString();
        owner.Boot = q.value(3).toString();
        owner.Start = q.value(4).toString();
        if (!ProcessMayBeAlive(owner)) gone.push_back(q.value(0).toLongLong());
    }
    q.finish();
    if (gone.empty()) return 0;
    const QString now = IsoWithOffset(QDateTime::currentDateTime());
    const bool ok = transact(
        Connection(),
        [&](QSqlQuery& u, QString&) {
            for (qint64 id : gone) {
                // Only if still running: another program may have swept it meanwhile.
                if (!u.prepare(QStringLiteral("UPDATE TestRecord SET Outcome='aborted', EndedAt=:now, "
                                              "Message=:msg WHERE RecordId=:id AND Outcome='running'")))
                    return false;
                u.bindValue(QStringLiteral(":now"), now);
                u.bindValue(QStringLiteral(":msg"), QStringLiteral("the program ended during the test"));
                u.bindValue(QStringLiteral(":id"), id);
                if (!u.exec()) return false;
            }
            return true;
        },
        error);
    if (ok && OnFinished) OnFinished();
    return ok ? static_cast<int>(gone.size()) : -1;
}

namespace {
// A record waiting for the line server: finished and not sent since it last changed.
const char kUnsent[] = "FlagDaInviareServer = 1 AND Outcome <> 'running'";
} // namespace

namespace {
// A record's stored bytes and its steps' (quote() of a blob is its hex), compared by MarkSent:
// "unchanged since read" holds exactly when nothing was written meanwhile.
const char kRecordStamp[] =
    "quote(CAST(StationId AS BLOB)) || quote(CAST(StationName AS BLOB)) || "
    "quote(CAST(ProgramVersion AS BLOB)) || quote(CAST(DeviceType AS BLOB)) || quote(CAST(Model AS BLOB)) || "
    "quote(CAST(SerialNumber AS BLOB)) || quote(CAST(CustomerCode AS BLOB)) || "
    "quote(CAST(ParamFile AS BLOB)) || quote(CAST(ParamSha256 AS BLOB)) || "
    "quote(CAST(SecondsPerOutput AS BLOB)) || quote(CAST(PumpMode AS BLOB)) || "
    "quote(CAST(StartedAt AS BLOB)) || quote(CAST(EndedAt AS BLOB)) || quote(CAST(Outcome AS BLOB)) || "
    "quote(CAST(Message AS BLOB)) || ';' || coalesce((SELECT group_concat(s, ',') FROM (SELECT "
    "quote(CAST(Seq AS BLOB)) || quote(CAST(Kind AS BLOB)) || quote(CAST(Channel AS BLOB)) || "
    "quote(CAST(PumpFor AS BLOB)) || quote(CAST(Ok AS BLOB)) || quote(CAST(AtMs AS BLOB)) || "
    "quote(CAST(OnMs AS BLOB)) AS s FROM TestStep WHERE TestStep.RecordId = TestRecord.RecordId "
    "ORDER BY StepId)), '')";
} // namespace

bool RecordStore::Unsent(qint64 after, int limit, std::vector<TestRecord>& rows, std::vector<QString>* stamps,
                         QString* error) {
    rows.clear();
    if (stamps) stamps->clear();
    if (!IsOpen()) {
        setError(error, QStringLiteral("the records database is not open"));
        return false;
    }
    // One read transaction: each record, its steps and its stamp are of the same moment.
    QSqlDatabase d = Connection();
    if (!d.transaction()) {
        setError(error, SqlErrorText(d.lastError()));
        return false;
    }
    const auto done = [&](bool ok) {
        d.commit();
        if (!ok) rows.clear();
        return ok;
    };
    std::vector<qint64> ids;
    {
        QSqlQuery q(d);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT RecordId FROM TestRecord WHERE %1 AND RecordId > %2 ORDER BY "
                                   "RecordId LIMIT %3")
                        .arg(QLatin1String(kUnsent))
                        .arg(after)
                        .arg(limit))) {
            setError(error, SqlErrorText(q.lastError()));
            return done(false);
        }
        while (q.next()) ids.push_back(q.value(0).toLongLong());
    }
    for (qint64 id : ids) {
        TestRecord r;
        if (!Load(id, r, error)) return done(false);
        if (stamps) {
            QSqlQuery q(d);
            q.prepare(QStringLiteral("SELECT %1 FROM TestRecord WHERE RecordId = :id")
                          .arg(QLatin1String(kRecordStamp)));
            q.bindValue(QStringLiteral(":id"), id);
            if (!q.exec() || !q.next()) {
                setError(error, SqlErrorText(q.lastError()));
                return done(false);
            }
            stamps->push_back(q.value(0).toString());
        }
        rows.push_back(std::move(r));
    }
    return done(true);
}

bool RecordStore::MarkSent(qint64 id, const QString& stamp, bool* marked, QString* error) {
    *marked = false;
    if (!IsOpen()) {
        setError(error, QStringLiteral("the records database is not open"));
        return false;
    }
    QSqlQuery q(Connection());
    if (!q.prepare(QStringLiteral("UPDATE TestRecord SET FlagDaInviareServer = 0, FlagInviatoServer = 1 "
                                  "WHERE RecordId = :id AND FlagDaInviareServer = 1 AND (%1) = :stamp")
                       .arg(QLatin1String(kRecordStamp)))) {
        setError(error, SqlErrorText(q.lastError()));
        return false;
    }
    q.bindValue(QStringLiteral(":id"), id);
    q.bindValue(QStringLiteral(":stamp"), stamp);
    if (!q.exec()) {
        setError(error, SqlErrorText(q.lastError()));
        return false;
    }
    *marked = q.numRowsAffected() == 1;
    return true;
}

bool RecordStore::CountSendAttempt(QString* error, qint64 id) {
    QSqlQuery q(Connection());
    q.prepare(QStringLiteral("UPDATE TestRecord SET NumTentativiServer = NumTentativiServer + 1 WHERE %1%2")
                  .arg(QLatin1String(kUnsent), id > 0 ? QStringLiteral(" AND RecordId = :id") : QString()));
    if (id > 0) q.bindValue(QStringLiteral(":id"), id);
    if (q.exec()) return true;
    setError(error, SqlErrorText(q.lastError()));
    return false;
}

int RecordStore::UnsentCount(QString* error) {
    QSqlQuery q(Connection());
    if (!q.exec(QStringLiteral("SELECT count(*) FROM TestRecord WHERE %1").arg(QLatin1String(kUnsent))) ||
        !q.next()) {
        setError(error, SqlErrorText(q.lastError()));
        return -1;
    }
    return q.value(0).toInt();
}
