#include "records/recordstore.h"

#include "core/timing.h"
#include "records/paramwritelog.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QSysInfo>
#include <QVariant>
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <type_traits>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

namespace {

void setError(QString* error, const QString& m) {
    if (error) *error = m;
}

// One stored value as read: from Qt's query, or from SQLite's own statement for the long listing.
class Row {
  public:
    virtual ~Row() = default;
    virtual bool Null(int column) = 0;
    virtual qint64 Int(int column) = 0;
    virtual double Real(int column) = 0;
    // Sets `field` to the column's text (a NULL as a null string). A reader may keep the row
    // before's object: false then leaves `field` as it is, when the bytes are the row before's.
    virtual bool Text(int column, QString& field) = 0;
};

class QueryRow : public Row {
  public:
    explicit QueryRow(const QSqlQuery& q) : q_(q) {}
    bool Null(int c) override { return q_.value(c).isNull(); }
    qint64 Int(int c) override { return q_.value(c).toLongLong(); }
    double Real(int c) override {
        const QVariant v = q_.value(c);
        return v.isNull() ? std::numeric_limits<double>::quiet_NaN() : v.toDouble();
    }
    bool Text(int c, QString& field) override {
        field = q_.value(c).toString();
        return true;
    }

  private:
    const QSqlQuery& q_;
};

// One column of a stored table: its name and type, the schema version that brought it, the
// value a statement binds and how a read fills the object back.
template <class T> struct Column {
    const char* name;
    const char* type; // as CREATE TABLE and ADD COLUMN take it
    int since;
    QVariant (*value)(const T&); // null: the key, which the database gives
    bool (*read)(Row&, int, T&); // false: the row is not one this program knows
    bool stamped;                // part of what "unchanged since read" compares
};

template <class T> struct Table {
    const char* name;
    int since;
    // A table of a record's parts: the key and the owning record's id come before the columns.
    bool ofRecord;
    std::vector<Column<T>> columns;
};

QVariant orNull(const QString& s) {
    return s.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(s);
}
QVariant nullOf(QMetaType::Type t) {
    return QVariant(QMetaType(t));
}
QVariant orNull(const std::optional<double>& v) {
    return v ? QVariant(*v) : nullOf(QMetaType::Double);
}

template <class T>
Column<T> column(const char* name, const char* type, QVariant (*value)(const T&), bool (*read)(Row&, int, T&),
                 int since = 1, bool stamped = true) {
    return {name, type, since, value, read, stamped};
}

// The usual fields, by member.
template <class T, QString T::*M>
Column<T> text(const char* name, const char* type, int since = 1, bool stamped = true) {
    return column<T>(
        name, type, [](const T& r) { return QVariant(r.*M); },
        [](Row& w, int c, T& r) { return w.Text(c, r.*M), true; }, since, stamped);
}
// Empty is stored as NULL.
template <class T, QString T::*M> Column<T> optionalText(const char* name, int since = 1) {
    return column<T>(
        name, "TEXT", [](const T& r) { return orNull(r.*M); },
        [](Row& w, int c, T& r) { return w.Text(c, r.*M), true; }, since);
}
template <class T, class I, I T::*M>
Column<T> integer(const char* name, const char* type, int since = 1, bool stamped = true) {
    return column<T>(
        name, type, [](const T& r) { return QVariant(qint64(r.*M)); },
        [](Row& w, int c, T& r) { return r.*M = static_cast<I>(w.Int(c)), true; }, since, stamped);
}
template <class T, bool T::*M> Column<T> flag(const char* name, const char* type, bool stamped = true) {
    return column<T>(
        name, type, [](const T& r) { return QVariant(r.*M ? 1 : 0); },
        [](Row& w, int c, T& r) { return r.*M = w.Int(c) != 0, true; }, 1, stamped);
}
template <class T, std::optional<double> T::*M> Column<T> limit(const char* name) {
    return column<T>(
        name, "REAL", [](const T& r) { return orNull(r.*M); },
        [](Row& w, int c, T& r) {
            r.*M = w.Null(c) ? std::nullopt : std::optional<double>(w.Real(c));
            return true;
        },
        2);
}

using R = TestRecord;
using S = TestStep;
using M = Measurement;

const Table<TestRecord> kRecordTable = {
    "TestRecord",
    1,
    false,
    {
        column<R>(
            "RecordId", "INTEGER PRIMARY KEY AUTOINCREMENT", nullptr,
            [](Row& w, int c, R& r) { return r.Id = w.Int(c), true; }, 1, false),
        text<R, &R::StationId>("StationId", "TEXT NOT NULL"),
        text<R, &R::StationName>("StationName", "TEXT NOT NULL"),
        text<R, &R::ProgramVersion>("ProgramVersion", "TEXT NOT NULL"),
        integer<R, int, &R::DeviceType>("DeviceType", "INTEGER NOT NULL"),
        optionalText<R, &R::Model>("Model"),
        // No serial number, no customer.
        column<R>(
            "SerialNumber", "INTEGER",
            [](const R& r) {
                return r.SerialNumber != 0 ? QVariant(r.SerialNumber) : nullOf(QMetaType::Int);
            },
            [](Row& w, int c, R& r) { return r.SerialNumber = w.Null(c) ? 0 : int(w.Int(c)), true; }),
        column<R>(
            "CustomerCode", "INTEGER",
            [](const R& r) {
                return r.SerialNumber != 0 && r.CustomerCode >= 0 ? QVariant(r.CustomerCode)
                                                                  : nullOf(QMetaType::Int);
            },
            [](Row& w, int c, R& r) { return r.CustomerCode = w.Null(c) ? -1 : int(w.Int(c)), true; }),
        optionalText<R, &R::ParamFile>("ParamFile"),
        optionalText<R, &R::ParamSha256>("ParamSha256"),
        integer<R, int, &R::Seconds>("SecondsPerOutput", "INTEGER NOT NULL"),
        flag<R, &R::PumpMode>("PumpMode", "INTEGER NOT NULL"),
        text<R, &R::StartedAt>("StartedAt", "TEXT NOT NULL"),
        optionalText<R, &R::EndedAt>("EndedAt"),
        column<R>(
            "Outcome", "TEXT NOT NULL", [](const R& r) { return QVariant(OutcomeName(r.Outcome)); },
            [](Row& w, int c, R& r) {
                QString name;
                if (w.Text(c, name) && !OutcomeFromName(name, &r.Outcome)) r.Outcome = RecordOutcome::Error;
                return true;
            }),
        column<R>(
            "Message", "TEXT NOT NULL",
            [](const R& r) { return QVariant(r.Message.isNull() ? QStringLiteral("") : r.Message); },
            [](Row& w, int c, R& r) { return w.Text(c, r.Message), true; }),
        // The process that writes the record while it runs.
        integer<R, qint64, &R::OwnerPid>("OwnerPid", "INTEGER", 1, false),
        text<R, &R::OwnerHost>("OwnerHost", "TEXT", 1, false),
        text<R, &R::OwnerBoot>("OwnerBoot", "TEXT", 1, false),
        text<R, &R::OwnerStart>("OwnerStart", "TEXT", 1, false),
        // The line server's: to send, sent, attempts.
        flag<R, &R::ToSend>("FlagDaInviareServer", "INTEGER NOT NULL DEFAULT 1", false),
        flag<R, &R::Sent>("FlagInviatoServer", "INTEGER NOT NULL DEFAULT 0", false),
        integer<R, int, &R::SendAttempts>("NumTentativiServer", "INTEGER NOT NULL DEFAULT 0", 1, false),
        optionalText<R, &R::Operator>("Operator", 2),
        optionalText<R, &R::PlanName>("PlanName", 2),
        optionalText<R, &R::PlanSha256>("PlanSha256", 2),
    }};

const Table<TestStep> kStepTable = {
    "TestStep",
    1,
    true,
    {
        integer<S, int, &S::Seq>("Seq", "INTEGER NOT NULL"),
        column<S>(
            "Kind", "TEXT NOT NULL", [](const S& t) { return QVariant(StepKindName(t.Kind)); },
            [](Row& w, int c, S& t) {
                QString name;
                w.Text(c, name);
                return StepKindFromName(name, &t.Kind);
            }),
        integer<S, int, &S::Channel>("Channel", "INTEGER NOT NULL"),
        integer<S, int, &S::PumpFor>("PumpFor", "INTEGER NOT NULL"),
        flag<S, &S::Ok>("Ok", "INTEGER NOT NULL"),
        integer<S, qint64, &S::AtMs>("AtMs", "INTEGER NOT NULL"),
        column<S>(
            "OnMs", "INTEGER",
            [](const S& t) { return t.OnMs >= 0 ? QVariant(t.OnMs) : nullOf(QMetaType::LongLong); },
            [](Row& w, int c, S& t) { return t.OnMs = w.Null(c) ? -1 : w.Int(c), true; }),
    }};

const Table<Measurement> kMeasurementTable = {
    "TestMeasurement",
    2,
    true,
    {
        integer<M, int, &M::Seq>("Seq", "INTEGER NOT NULL", 2),
        text<M, &M::Step>("Step", "TEXT NOT NULL", 2),
        text<M, &M::Name>("Name", "TEXT NOT NULL", 2),
        // A value that is no number (NaN) is stored as NULL and read back as NaN.
        column<M>(
            "Value", "REAL",
            [](const M& m) { return m.Value == m.Value ? QVariant(m.Value) : nullOf(QMetaType::Double); },
            [](Row& w, int c, M& m) { return m.Value = w.Real(c), true; }, 2),
        optionalText<M, &M::Unit>("Unit", 2),
        limit<M, &M::Low>("Low"),
        limit<M, &M::High>("High"),
        limit<M, &M::MarginLow>("MarginLow"),
        limit<M, &M::MarginHigh>("MarginHigh"),
        column<M>(
            "Outcome", "TEXT NOT NULL",
            [](const M& m) { return QVariant(MeasurementOutcomeName(m.Outcome)); },
            [](Row& w, int c, M& m) {
                QString name;
                w.Text(c, name);
                return MeasurementOutcomeFromName(name, &m.Outcome);
            },
            2),
        optionalText<M, &M::Detail>("Detail", 2),
    }};

// The statements, made once from the tables.
template <class T> QString columnList(const Table<T>& t, bool stored, const char* prefix = "") {
    QStringList names;
    for (const Column<T>& c : t.columns)
        if (!stored || c.value) names << QLatin1String(prefix) + QLatin1String(c.name);
    return names.join(QStringLiteral(", "));
}

template <class T> QString insertStatement(const Table<T>& t) {
    QStringList names, marks;
    if (t.ofRecord) names << QStringLiteral("RecordId"), marks << QStringLiteral("?");
    for (const Column<T>& c : t.columns)
        if (c.value) names << QLatin1String(c.name), marks << QStringLiteral("?");
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(QLatin1String(t.name), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

template <class T> QString selectStatement(const Table<T>& t, const QString& tail) {
    return QStringLiteral("SELECT %1 FROM %2 %3").arg(columnList(t, false), QLatin1String(t.name), tail);
}

// The value of every stored column in the order insertStatement lists them.
template <class T> void bindAll(QSqlQuery& q, const Table<T>& t, const T& row, int first = 0) {
    int at = first;
    for (const Column<T>& c : t.columns)
        if (c.value) q.bindValue(at++, c.value(row));
}

// False when the row is not one this program knows (a kind a newer release wrote).
template <class T> bool readAll(Row& w, const Table<T>& t, T& row) {
    bool known = true;
    for (size_t i = 0; i < t.columns.size(); ++i) known = t.columns[i].read(w, int(i), row) && known;
    return known;
}

// "quote(CAST(A AS BLOB)) || ..." of the stamped columns: the stored bytes, NULL told from empty.
template <class T> QString stampOf(const Table<T>& t) {
    QStringList parts;
    for (const Column<T>& c : t.columns)
        if (c.stamped) parts << QStringLiteral("quote(CAST(%1 AS BLOB))").arg(QLatin1String(c.name));
    return parts.join(QStringLiteral(" || "));
}
template <class T> QString partsStamp(const Table<T>& t) {
    return QStringLiteral("coalesce((SELECT group_concat(s, ',') FROM (SELECT %1 AS s FROM %2 WHERE "
                          "%2.RecordId = TestRecord.RecordId ORDER BY rowid)), '')")
        .arg(stampOf(t), QLatin1String(t.name));
}

// Makes what version `v` brought to `t`, leaving what is there: the table (with the columns it
// had then), or the columns added to an older table.
template <class T> bool makeTable(QSqlQuery& q, const Table<T>& t, int v) {
    if (t.since > v) return true;
    if (t.since == v) {
        QStringList parts;
        if (t.ofRecord)
            parts
                << QStringLiteral("%1Id INTEGER PRIMARY KEY AUTOINCREMENT").arg(QLatin1String(t.name).mid(4))
                << QStringLiteral(
                       "RecordId INTEGER NOT NULL REFERENCES TestRecord(RecordId) ON DELETE CASCADE");
        for (const Column<T>& c : t.columns)
            if (c.since <= v)
                parts << QStringLiteral("%1 %2").arg(QLatin1String(c.name), QLatin1String(c.type));
        return q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                          .arg(QLatin1String(t.name), parts.join(QStringLiteral(", "))));
    }
    QStringList present;
    if (!q.exec(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(QLatin1String(t.name))))
        return false;
    while (q.next()) present << q.value(0).toString();
    for (const Column<T>& c : t.columns)
        if (c.since == v && !present.contains(QLatin1String(c.name), Qt::CaseInsensitive) &&
            !q.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                        .arg(QLatin1String(t.name), QLatin1String(c.name), QLatin1String(c.type))))
            return false;
    return true;
}

bool makeTables(QSqlQuery& q, int v, const std::vector<const char*>& indexes) {
    if (!makeTable(q, kRecordTable, v) || !makeTable(q, kStepTable, v) || !makeTable(q, kMeasurementTable, v))
        return false;
    for (const char* index : indexes)
        if (!q.exec(QString::fromLatin1(index))) return false;
    return true;
}

// The schema by version, each step making what its version brought and leaving what is there, so
// that a version-1 file is brought up in place and a damaged one is repaired by the same steps.
struct SchemaStep {
    int version;
    bool (*apply)(QSqlQuery&);
};
const SchemaStep kSchemaSteps[] = {
    {1,
     [](QSqlQuery& q) {
         return makeTables(
             q, 1,
             {"CREATE INDEX IF NOT EXISTS TestRecordSerial ON TestRecord (SerialNumber, StartedAt)",
              "CREATE INDEX IF NOT EXISTS TestRecordStarted ON TestRecord (StartedAt)",
              "CREATE INDEX IF NOT EXISTS TestRecordOutcome ON TestRecord (Outcome)",
              "CREATE INDEX IF NOT EXISTS TestStepRecord ON TestStep (RecordId, Seq)"});
     }},
    // A test plan's measurements; the record's operator and plan.
    {2,
     [](QSqlQuery& q) {
         return makeTables(
             q, 2,
             {"CREATE INDEX IF NOT EXISTS TestMeasurementRecord ON TestMeasurement (RecordId, Seq)",
              "CREATE INDEX IF NOT EXISTS TestMeasurementName ON TestMeasurement (Name)"});
     }},
};

const QString& recordInsert() {
    static const QString s = insertStatement(kRecordTable);
    return s;
}
const QString& recordUpdate() {
    static const QString s = [] {
        QStringList sets;
        for (const Column<TestRecord>& c : kRecordTable.columns)
            if (c.value) sets << QLatin1String(c.name) + QStringLiteral("=?");
        return QStringLiteral("UPDATE TestRecord SET %1 WHERE RecordId=?")
            .arg(sets.join(QStringLiteral(", ")));
    }();
    return s;
}

bool insertStep(QSqlQuery& q, qint64 recordId, const TestStep& t) {
    static const QString statement = insertStatement(kStepTable);
    if (!q.prepare(statement)) return false;
    q.bindValue(0, recordId);
    bindAll(q, kStepTable, t, 1);
    return q.exec();
}

bool insertMeasurement(QSqlQuery& q, qint64 recordId, const Measurement& m) {
    static const QString statement = insertStatement(kMeasurementTable);
    if (!q.prepare(statement)) return false;
    q.bindValue(0, recordId);
    bindAll(q, kMeasurementTable, m, 1);
    return q.exec();
}

// The list's filters as conditions on TestRecord (`prefix` its alias and a dot), each with the
// value of its one parameter.
struct Condition {
    QByteArray sql;
    QVariant value;
};
std::vector<Condition> conditions(const RecordFilters& f, const char* prefix) {
    std::vector<Condition> c;
    const auto add = [&](const char* column, const char* op, const QVariant& v) {
        c.push_back({QByteArray(prefix) + column + op + "?", v});
    };
    if (f.SerialNumber > 0) add("SerialNumber", " = ", f.SerialNumber);
    if (f.DeviceType > 0) add("DeviceType", " = ", f.DeviceType);
    // StartedAt begins with the local date, so whole days compare as text.
    if (f.From.isValid()) add("StartedAt", " >= ", f.From.toString(Qt::ISODate));
    if (f.To.isValid()) add("StartedAt", " < ", f.To.addDays(1).toString(Qt::ISODate));
    if (f.ByOutcome) add("Outcome", " = ", OutcomeName(f.Outcome));
    return c;
}

// The record's row from `r`; `message` says so when there is no such record.
bool updateRecord(QSqlQuery& q, const TestRecord& r, QString& message) {
    if (!q.prepare(recordUpdate())) return false;
    bindAll(q, kRecordTable, r);
    q.bindValue(int(std::count_if(kRecordTable.columns.begin(), kRecordTable.columns.end(),
                                  [](const Column<TestRecord>& c) { return c.value != nullptr; })),
                r.Id);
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
                                   "'TestStep', 'TestMeasurement', 'ParamWrite', 'ParamWriteValue'))")) ||
            !q.next()) {
            setError(error, SqlErrorText(q.lastError()));
            return false;
        }
        if (q.value(0).toInt() == SchemaVersion && q.value(1).toInt() == 5) return true;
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
            // Every step, also those of the version found: each leaves what is there, so a table
            // dropped by hand is made again.
            for (const SchemaStep& step : kSchemaSteps)
                if (!step.apply(q)) return false;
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
            if (!q.prepare(recordInsert())) return false;
            bindAll(q, kRecordTable, r);
            if (!q.exec()) return false;
            id = q.lastInsertId().toLongLong();
            if (id <= 0) {
                message = QStringLiteral("the database gave the record no id");
                return false;
            }
            for (const TestStep& t : r.Steps)
                if (!insertStep(q, id, t)) return false;
            for (const Measurement& m : r.Measurements)
                if (!insertMeasurement(q, id, m)) return false;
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

bool RecordStore::AddMeasurement(qint64 recordId, const Measurement& m, QString* error) {
    return transact(
        Connection(), [&](QSqlQuery& q, QString&) { return insertMeasurement(q, recordId, m); }, error);
}

bool RecordStore::Finish(const TestRecord& r, QString* error) {
    const bool ok = transact(
        Connection(),
        [&](QSqlQuery& q, QString& message) {
            if (!updateRecord(q, r, message)) return false;
            for (const char* table : {"TestStep", "TestMeasurement"}) {
                if (!q.prepare(QStringLiteral("DELETE FROM %1 WHERE RecordId=?").arg(QLatin1String(table))))
                    return false;
                q.bindValue(0, r.Id);
                if (!q.exec()) return false;
            }
            for (const TestStep& t : r.Steps)
                if (!insertStep(q, r.Id, t)) return false;
            for (const Measurement& m : r.Measurements)
                if (!insertMeasurement(q, r.Id, m)) return false;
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
    static const QByteArray columns = columnList(kRecordTable, false).toLatin1();
    QByteArray statement = "SELECT " + columns + " FROM TestRecord";
    const std::vector<Condition> where = conditions(f, "");
    for (size_t i = 0; i < where.size(); ++i) {
        statement += i ? " AND " : " WHERE ";
        statement += where[i].sql;
    }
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
    for (size_t i = 0; i < where.size(); ++i) {
        const QVariant& v = where[i].value;
        if (v.typeId() == QMetaType::Int) {
            sqlite3_bind_int(q, int(i) + 1, v.toInt());
        } else {
            const QByteArray utf8 = v.toString().toUtf8();
            sqlite3_bind_text(q, int(i) + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
    }

    // The station, version, model, times' shape... repeat from row to row: a column whose bytes
    // are those of the row before keeps its string (r is reused), which spares most conversions.
    class StatementRow : public Row {
      public:
        StatementRow(sqlite3_stmt* q, size_t columns) : q_(q), last_(columns), lastNull_(columns, false) {}
        bool Null(int c) override { return sqlite3_column_type(q_, c) == SQLITE_NULL; }
        qint64 Int(int c) override { return sqlite3_column_int64(q_, c); }
        double Real(int c) override {
            return Null(c) ? std::numeric_limits<double>::quiet_NaN() : sqlite3_column_double(q_, c);
        }
        bool Text(int c, QString& field) override {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(q_, c));
            const size_t n = p ? size_t(sqlite3_column_bytes(q_, c)) : 0;
            std::string& was = last_[size_t(c)];
            if (!first_ && bool(lastNull_[size_t(c)]) == !p && was.size() == n &&
                (n == 0 || std::memcmp(was.data(), p, n) == 0))
                return false;
            lastNull_[size_t(c)] = !p;
            was.assign(p ? p : "", n);
            field = p ? QString::fromUtf8(p, qsizetype(n)) : QString();
            return true;
        }
        void Next() { first_ = false; }

      private:
        sqlite3_stmt* q_;
        std::vector<std::string> last_;
        std::vector<char> lastNull_;
        bool first_ = true;
    } row(q, kRecordTable.columns.size());
    TestRecord r;
    int rc;
    for (; (rc = sqlite3_step(q)) == SQLITE_ROW; row.Next()) {
        readAll(row, kRecordTable, r);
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
    const auto failed = [&] {
        setError(error, SqlErrorText(q.lastError()));
        return false;
    };
    static const QString record = selectStatement(kRecordTable, QStringLiteral("WHERE RecordId=?"));
    if (!q.prepare(record)) return failed();
    q.bindValue(0, id);
    if (!q.exec()) return failed();
    if (!q.next()) {
        setError(error, QStringLiteral("there is no test record %1").arg(id));
        return false;
    }
    {
        QueryRow row(q);
        readAll(row, kRecordTable, found);
    }
    q.finish();
    // A part of a kind this program does not know (written by a newer release) is left out.
    const auto parts = [&](const auto& table, auto& into) {
        static const QString statement =
            selectStatement(table, QStringLiteral("WHERE RecordId=? ORDER BY Seq"));
        if (!q.prepare(statement)) return false;
        q.bindValue(0, id);
        if (!q.exec()) return false;
        QueryRow row(q);
        while (q.next()) {
            typename std::decay_t<decltype(into)>::value_type part;
            if (readAll(row, table, part)) into.push_back(part);
        }
        q.finish();
        return true;
    };
    if (!parts(kStepTable, found.Steps) || !parts(kMeasurementTable, found.Measurements)) return failed();
    r = found;
    return true;
}

namespace {

// The filters' conditions on TestRecord r after `head`, bound in order.
bool execFiltered(QSqlQuery& q, const RecordFilters& f, const QString& head, const QString& tail,
                  const QVariant& first) {
    QString sql = head;
    const std::vector<Condition> where = conditions(f, "r.");
    for (const Condition& c : where) sql += QStringLiteral(" AND ") + QString::fromLatin1(c.sql);
    if (!q.prepare(sql + QLatin1Char(' ') + tail)) return false;
    q.bindValue(0, first);
    for (size_t i = 0; i < where.size(); ++i) q.bindValue(int(i) + 1, where[i].value);
    return q.exec();
}

} // namespace

bool RecordStore::Measured(const RecordFilters& f, const QString& name, std::vector<MeasuredValue>& rows,
                           QString* error) {
    rows.clear();
    if (!IsOpen()) {
        setError(error, QStringLiteral("the records database is not open"));
        return false;
    }
    QSqlQuery q(Connection());
    q.setForwardOnly(true);
    static const QString head =
        QStringLiteral(
            "SELECT %1, r.RecordId, r.StationName, r.StartedAt, r.SerialNumber FROM TestMeasurement m "
            "JOIN TestRecord r ON r.RecordId = m.RecordId WHERE m.Name = ?")
            .arg(columnList(kMeasurementTable, false, "m."));
    if (!execFiltered(q, f, head, QStringLiteral("ORDER BY r.RecordId, m.Seq"), name)) {
        setError(error, SqlErrorText(q.lastError()));
        return false;
    }
    const int n = int(kMeasurementTable.columns.size());
    QueryRow row(q);
    while (q.next()) {
        MeasuredValue v;
        if (!readAll(row, kMeasurementTable, v.Value)) continue;
        v.RecordId = q.value(n).toLongLong();
        v.StationName = q.value(n + 1).toString();
        v.StartedAt = q.value(n + 2).toString();
        v.SerialNumber = q.value(n + 3).toInt();
        rows.push_back(std::move(v));
    }
    return true;
}

bool RecordStore::MeasurementNames(const RecordFilters& f, QStringList& names, QString* error) {
    names.clear();
    if (!IsOpen()) {
        setError(error, QStringLiteral("the records database is not open"));
        return false;
    }
    QSqlQuery q(Connection());
    q.setForwardOnly(true);
    if (!execFiltered(q, f,
                      QStringLiteral("SELECT DISTINCT m.Name FROM TestMeasurement m JOIN TestRecord r ON "
                                     "r.RecordId = m.RecordId WHERE m.RecordId > ?"),
                      QStringLiteral("ORDER BY m.Name"), 0)) {
        setError(error, SqlErrorText(q.lastError()));
        return false;
    }
    while (q.next()) names << q.value(0).toString();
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
const QString& recordStamp() {
    static const QString s = stampOf(kRecordTable) + QStringLiteral(" || ';' || ") + partsStamp(kStepTable) +
                             QStringLiteral(" || ';' || ") + partsStamp(kMeasurementTable);
    return s;
}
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
            q.prepare(QStringLiteral("SELECT %1 FROM TestRecord WHERE RecordId = :id").arg(recordStamp()));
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
                       .arg(recordStamp()))) {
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
