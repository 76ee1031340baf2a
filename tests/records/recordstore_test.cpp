// The test records in db.db: their tables beside the notes, what a record keeps, the list's
// filters, and which records left running count as abandoned.
#include "notes/dm.h"
#include "records/recordstore.h"
#include "support/testsupport.h"

#include <QDateTime>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Tests RecordStore's tables in db.db. The fixture gives each test an empty directory, and Scalar
// reads single values over a separate TDm connection. Sample builds a record owned by this process
// through ThisProcess, with customer -1 when the serial is 0, so the records it makes count as
// live. The tests cover creation beside the notes and refusal of a non-SQLite or newer file. They
// check round trips through Begin, AddStep, AddMeasurement, Finish and Load by comparing
// RecordJson output, and that List's filters and reused-row listing match Load. The rest cover
// which running records MarkAbandoned ends, the upgrade from a version-1 file, stamp-checked
// MarkSent, and JSON nulls for unserialized devices.
TestRecord Sample(int serial, int type, const QString& started, RecordOutcome outcome) {
    TestRecord r;
    r.StationId = QStringLiteral("7f1c9a52-8f0e-4c1e-9a57-2b8f3f0d2a11");
    r.StationName = QStringLiteral("BENCH-2");
    r.ProgramVersion = QStringLiteral("25.7");
    r.DeviceType = type;
    r.Model = QStringLiteral("QLM M%1").arg(type);
    r.SerialNumber = serial;
    r.CustomerCode = serial ? 2 : -1;
    r.Seconds = 3;
    r.StartedAt = started;
    r.EndedAt = started;
    r.Outcome = outcome;
    const ProcessIdentity me = ThisProcess();
    r.OwnerPid = me.Pid;
    r.OwnerHost = me.Host;
    r.OwnerBoot = me.Boot;
    r.OwnerStart = me.Start;
    return r;
}

// Each test gets its own directory, so record ids start at 1 and the id lists in the filter test
// hold.
class RecordStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("db.db"));
    }
    // Returns the first column of the first row, or a marker string when the file cannot be opened
    // or the query gives no row.
    QString Scalar(const QString& sql) {
        TDm dm;
        if (!dm.Open(path)) return QStringLiteral("<no database>");
        QSqlQuery q(dm.Connection());
        return q.exec(sql) && q.next() ? q.value(0).toString() : QStringLiteral("<no row>");
    }
    QTemporaryDir dir;
    QString path;
};

// RecordStore must add its tables to a file that already holds notes and leave them alone. It must
// set user_version, and a second open must keep existing records.
TEST_F(RecordStoreTest, TablesAreMadeBesideTheNotesWithASchemaVersion) {
    {
        TDm dm;
        ASSERT_TRUE(dm.Open(path));
        NoteRecord n;
        n.DeviceType = 8;
        n.SerialNumber = 5;
        n.Title = QStringLiteral("kept");
        ASSERT_TRUE(dm.SaveNote(n, true));
    }
    RecordStore store;
    QString why;
    ASSERT_TRUE(store.Open(path, &why)) << why.toStdString();
    EXPECT_EQ(Scalar(QStringLiteral("PRAGMA user_version")), QString::number(RecordStore::SchemaVersion));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT NoteTitolo FROM Note")), QStringLiteral("kept"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM TestRecord")), QStringLiteral("0"));
    // Opening again keeps what is there.
    TestRecord r = Sample(1234, 7, QStringLiteral("2026-03-03T09:05:07+01:00"), RecordOutcome::Pass);
    ASSERT_TRUE(store.Begin(r));
    // Closing and reopening the same object must not clear or recreate the tables it already made.
    store.Close();
    ASSERT_TRUE(store.Open(path));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM TestRecord")), QStringLiteral("1"));
}

// A file of 4096 'x' bytes is not a database and must be refused with a reason. A real database
// whose user_version is above what the store knows must be refused as newer.
TEST_F(RecordStoreTest, RefusesWhatItCannotUse) {
    RecordStore store;
    QString why;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    EXPECT_FALSE(store.Open(path, &why));
    EXPECT_FALSE(why.isEmpty());
    // Removed so that TDm makes a new, valid file for the second case.
    QFile::remove(path);
    {
        TDm dm;
        ASSERT_TRUE(dm.Open(path));
        QSqlQuery(dm.Connection()).exec(QStringLiteral("PRAGMA user_version=9"));
    }
    EXPECT_FALSE(store.Open(path, &why));
    EXPECT_TRUE(why.contains(QLatin1String("newer"))) << why.toStdString();
}

// A record written in two steps, Begin then Finish, must load back with every field, including a
// ParamFile with quotes, a percent sign and an apostrophe.
TEST_F(RecordStoreTest, ARecordComesBackAsItWasWritten) {
    RecordStore store;
    ASSERT_TRUE(store.Open(path));
    TestRecord r = Sample(1234, 7, QStringLiteral("2026-03-03T09:05:07+01:00"), RecordOutcome::Running);
    r.ParamFile = QStringLiteral("it's %1 \"odd\".ini");
    r.ParamSha256 = QString(64, QLatin1Char('a'));
    r.PumpMode = true;
    ASSERT_TRUE(store.Begin(r));
    ASSERT_GT(r.Id, 0);
    TestStep on{1, StepKind::OutputOn, 1, 0, true, 100, -1};
    // One step is added while running, and Finish then gets all four. Loading must give exactly
    // those four, without the first one twice.
    ASSERT_TRUE(store.AddStep(r.Id, on));
    r.Steps = {on,
               {2, StepKind::OutputOff, 1, 3, true, 1130, 1030},
               {3, StepKind::InputOn, 2, 0, false, 5000, -1},
               {4, StepKind::Reset, 0, 0, true, 5400, -1}};
    r.Outcome = RecordOutcome::Aborted;
    r.Message = QStringLiteral("stopped before the end");
    r.EndedAt = QStringLiteral("2026-03-03T09:06:00+01:00");
    ASSERT_TRUE(store.Finish(r));
    TestRecord back;
    QString why;
    ASSERT_TRUE(store.Load(r.Id, back, &why)) << why.toStdString();
    // true includes the steps; the JSON test at the end shows that false leaves them out.
    EXPECT_EQ(RecordJson(back, true), RecordJson(r, true));
    // A new record is waiting to be sent, has not been sent, and has no attempts yet.
    EXPECT_TRUE(back.ToSend);
    EXPECT_FALSE(back.Sent);
    EXPECT_EQ(back.SendAttempts, 0);
    // No record has this id, so Load must fail rather than return an empty record.
    EXPECT_FALSE(store.Load(r.Id + 1, back, &why));
}

// The four rows get ids 1 to 4 in Begin order. The second starts at 23:59:30 on the filtered day
// and the third at midnight after it, so the one-day filter must keep 2 and drop 3.
TEST_F(RecordStoreTest, TheListNarrowsByEveryFilter) {
    RecordStore store;
    ASSERT_TRUE(store.Open(path));
    TestRecord rows[] = {
        Sample(1, 7, QStringLiteral("2026-03-01T08:00:00+01:00"), RecordOutcome::Pass),
        Sample(2, 8, QStringLiteral("2026-03-02T23:59:30+01:00"), RecordOutcome::Fail),
        Sample(2, 8, QStringLiteral("2026-03-03T00:00:00+01:00"), RecordOutcome::Pass),
        Sample(0, 1, QStringLiteral("2026-03-04T12:00:00+01:00"), RecordOutcome::Error),
    };
    for (TestRecord& r : rows) ASSERT_TRUE(store.Begin(r));
    struct Case {
        const char* what;
        RecordFilters f;
        QList<int> ids; // newest first
    };
    RecordFilters bySerial, byType, period, byOutcome;
    bySerial.SerialNumber = 2;
    byType.DeviceType = 7;
    period.From = QDate(2026, 3, 2);
    period.To = QDate(2026, 3, 2); // the whole day, its last minute too
    byOutcome.ByOutcome = true;
    byOutcome.Outcome = RecordOutcome::Pass;
    // With no filter all four come back newest first, 4 to 1; only rows 1 and 3 passed.
    const Case cases[] = {{"none", {}, {4, 3, 2, 1}},
                          {"serial", bySerial, {3, 2}},
                          {"type", byType, {1}},
                          {"one day", period, {2}},
                          {"outcome", byOutcome, {3, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TestRecord> got;
        ASSERT_TRUE(store.List(c.f, got));
        QList<int> ids;
        for (const TestRecord& r : got) ids << int(r.Id);
        EXPECT_EQ(ids, c.ids);
    }
}

// The listing reuses one record and converts only the columns that changed from the row
// before: each listed record must still be the one Load reads, whatever its neighbours hold.
TEST_F(RecordStoreTest, EveryListedRecordIsTheOneLoaded) {
    RecordStore store;
    ASSERT_TRUE(store.Open(path));
    std::vector<TestRecord> written;
    for (int i = 0; i < 6; ++i) {
        // i = 0 and 3 are unserialized, with serial 0, and the device type alternates 1, 2. Equal
        // and unequal neighbours thus alternate in several columns.
        TestRecord r =
            Sample(i % 3 ? 1000 + i : 0, 1 + i % 2, QStringLiteral("2026-03-0%1T08:00:00+01:00").arg(i + 1),
                   i % 2 ? RecordOutcome::Fail : RecordOutcome::Pass);
        r.Model = i == 2 ? QString() : r.Model; // stored as NULL between two models
        // Null for i 0 to 2, then one name for i = 3 and a second for i = 4 and 5, so two
        // neighbours carry the same text.
        r.ParamFile = i >= 3 ? QStringLiteral("Città \"%1\".d_i").arg(i / 4) : QString();
        r.Message = i % 2 ? QStringLiteral("output %1 \u00e8 off\n").arg(i) : QString();
        // Hosts come in pairs, host-0, host-0, host-1 and so on, so half the rows repeat the one
        // before.
        r.OwnerHost = QStringLiteral("host-%1").arg(i / 2);
        r.SendAttempts = i;
        ASSERT_TRUE(store.Begin(r));
        written.push_back(r);
    }
    {
        TDm dm;
        ASSERT_TRUE(dm.Open(path));
        QSqlQuery q(dm.Connection());
        // An empty text beside a NULL one, which the Qt layer never writes.
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE TestRecord SET Model='' WHERE RecordId=4")));
    }
    std::vector<TestRecord> listed;
    QString why;
    ASSERT_TRUE(store.List(RecordFilters(), listed, &why)) << why.toStdString();
    ASSERT_EQ(listed.size(), written.size());
    for (const TestRecord& got : listed) {
        SCOPED_TRACE(got.Id);
        TestRecord loaded;
        ASSERT_TRUE(store.Load(got.Id, loaded));
        EXPECT_EQ(RecordJson(got, false), RecordJson(loaded, false));
        EXPECT_EQ(got.Model, loaded.Model);
        EXPECT_EQ(got.OwnerHost, loaded.OwnerHost);
        EXPECT_EQ(got.OwnerStart, loaded.OwnerStart);
        EXPECT_EQ(got.SendAttempts, loaded.SendAttempts);
        // AppendRecordJson must produce the same bytes as RecordJson for the same record.
        QByteArray line;
        AppendRecordJson(line, got, false);
        EXPECT_EQ(line, RecordJson(loaded, false).toUtf8());
    }
}

// Five running records differ only in owner identity. Only those whose owner is known to be gone
// on this host are ended: a pid that no longer exists, a live pid whose start does not match, and
// a different boot.
TEST_F(RecordStoreTest, OnlyRecordsOfAGoneProcessAreMarkedAborted) {
    RecordStore store;
    ASSERT_TRUE(store.Open(path));
    const pid_t child = fork();
    // The child exits at once, and waitpid reaps it, so its pid no longer names a process.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);

    TestRecord mine = Sample(1, 7, QStringLiteral("2026-03-01T08:00:00+01:00"), RecordOutcome::Running);
    TestRecord dead = mine, elsewhere = mine, reused = mine, rebooted = mine;
    dead.OwnerPid = child;
    dead.OwnerStart.clear();
    // Same gone pid but another host: this machine cannot check it, so it must stay running.
    elsewhere.OwnerPid = child;
    elsewhere.OwnerHost = QStringLiteral("another-bench");
    // A live pid that now names another process than the one that began the record.
    reused.OwnerStart = QStringLiteral("1");
    rebooted.OwnerBoot = QStringLiteral("00000000-0000-0000-0000-000000000000");
    for (TestRecord* r : {&mine, &dead, &elsewhere, &reused, &rebooted}) ASSERT_TRUE(store.Begin(*r));
    // dead, reused and rebooted: three.
    EXPECT_EQ(store.MarkAbandoned(), 3);
    auto outcome = [&](qint64 id) {
        TestRecord r;
        store.Load(id, r);
        return OutcomeName(r.Outcome);
    };
    EXPECT_EQ(outcome(mine.Id), QStringLiteral("running"));
    EXPECT_EQ(outcome(elsewhere.Id), QStringLiteral("running"));
    EXPECT_EQ(outcome(dead.Id), QStringLiteral("aborted"));
    EXPECT_EQ(outcome(reused.Id), QStringLiteral("aborted"));
    EXPECT_EQ(outcome(rebooted.Id), QStringLiteral("aborted"));
    TestRecord r;
    store.Load(dead.Id, r);
    // An abandoned record gets an end time and a message saying why.
    EXPECT_FALSE(r.EndedAt.isEmpty());
    EXPECT_FALSE(r.Message.isEmpty());
}

// Three measurements in field order seq, step, name, value, unit, low, high, margin low, margin
// high, outcome and detail. They are one in range with every limit, one with no limits but a
// detail, and one whose value is NaN with only the high limits.
std::vector<Measurement> PlanMeasurements() {
    Measurement ai{1,
                   QStringLiteral("analog 2"),
                   QStringLiteral("AI2 mean"),
                   4.125,
                   QStringLiteral("V"),
                   0.5,
                   9.5,
                   1.0,
                   9.0,
                   MeasurementOutcome::Pass,
                   QString()};
    Measurement p5{2,
                   QStringLiteral("parameters"),
                   QStringLiteral("parameter 5"),
                   13,
                   QString(),
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   MeasurementOutcome::Fail,
                   QStringLiteral("written 12, read 13")};
    // No number at all (a sensor that gave nothing): kept as such, not as 0.
    Measurement none{3,
                     QStringLiteral("analog 3"),
                     QStringLiteral("AI3 min"),
                     std::numeric_limits<double>::quiet_NaN(),
                     QStringLiteral("°C"),
                     std::nullopt,
                     80.0,
                     std::nullopt,
                     75.0,
                     MeasurementOutcome::Fail,
                     QString()};
    return {ai, p5, none};
}

TEST_F(RecordStoreTest, APlanRunKeepsItsOperatorPlanAndMeasurements) {
    RecordStore store;
    ASSERT_TRUE(store.Open(path));
    TestRecord r = Sample(77, 7, QStringLiteral("2026-03-03T09:05:07+01:00"), RecordOutcome::Running);
    r.Operator = QStringLiteral("Anna Rossi");
    r.PlanName = QStringLiteral("M7 customer \"B\"");
    r.PlanSha256 = QString(64, QLatin1Char('c'));
    ASSERT_TRUE(store.Begin(r));
    const std::vector<Measurement> m = PlanMeasurements();
    // Only the first is added while running; Finish with all three must leave three, not four.
    ASSERT_TRUE(store.AddMeasurement(r.Id, m[0]));
    r.Measurements = m;
    r.Outcome = RecordOutcome::Marginal;
    r.EndedAt = r.StartedAt;
    ASSERT_TRUE(store.Finish(r));
    TestRecord back;
    ASSERT_TRUE(store.Load(r.Id, back));
    EXPECT_EQ(RecordJson(back, true), RecordJson(r, true));
    ASSERT_EQ(back.Measurements.size(), 3u);
    // NaN goes through storage and loads back as NaN, not 0.
    EXPECT_TRUE(std::isnan(back.Measurements[2].Value));
    EXPECT_FALSE(back.Measurements[1].Low.has_value());
    EXPECT_EQ(back.Measurements[2].High, 80.0);
    const QString json = RecordJson(back, true);
    // The JSON prints 1.0 as 1, a missing detail or limit as null, and NaN as a null value.
    for (const char* part :
         {"\"operator\":\"Anna Rossi\"", "\"outcome\":\"marginal\"",
          "{\"seq\":1,\"step\":\"analog 2\",\"name\":\"AI2 mean\",\"value\":4.125,\"unit\":\"V\","
          "\"low\":0.5,\"high\":9.5,\"margin_low\":1,\"margin_high\":9,\"outcome\":\"pass\","
          "\"detail\":null}",
          "\"value\":null,\"unit\":\"°C\",\"low\":null,\"high\":80"})
        EXPECT_TRUE(json.contains(QString::fromUtf8(part))) << part << "\n" << json.toStdString();
    // The listing and the statistics read the same.
    std::vector<TestRecord> listed;
    ASSERT_TRUE(store.List(RecordFilters(), listed));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Operator, r.Operator);
    EXPECT_EQ(listed[0].PlanSha256, r.PlanSha256);
    std::vector<MeasuredValue> values;
    // Measured picks values by measurement name across the filtered records, and it carries the
    // record's serial with each.
    ASSERT_TRUE(store.Measured(RecordFilters(), QStringLiteral("parameter 5"), values));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].Value.Detail, QStringLiteral("written 12, read 13"));
    EXPECT_EQ(values[0].SerialNumber, 77);
    QStringList names;
    ASSERT_TRUE(store.MeasurementNames(RecordFilters(), names));
    EXPECT_EQ(names, (QStringList{QStringLiteral("AI2 mean"), QStringLiteral("AI3 min"),
                                  QStringLiteral("parameter 5")}));
    // A second Finish replaces the measurements, never adds to them.
    r.Measurements.resize(1);
    ASSERT_TRUE(store.Finish(r));
    ASSERT_TRUE(store.Load(r.Id, back));
    EXPECT_EQ(back.Measurements.size(), 1u);
}

// A db.db as the first release made it: its statements, copied here as they were.
const char* const kVersion1[] = {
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
    "INSERT INTO TestRecord (StationId, StationName, ProgramVersion, DeviceType, Model, SerialNumber, "
    "CustomerCode, ParamFile, ParamSha256, SecondsPerOutput, PumpMode, StartedAt, EndedAt, Outcome, Message, "
    "OwnerPid, OwnerHost, OwnerBoot, OwnerStart, FlagDaInviareServer, FlagInviatoServer, NumTentativiServer) "
    "VALUES ('7f1c9a52-8f0e-4c1e-9a57-2b8f3f0d2a11', 'BENCH-1', '25.6', 8, 'QLM M8', 1234, 2, NULL, NULL, 3, "
    "0, '2026-01-02T10:00:00+01:00', '2026-01-02T10:01:00+01:00', 'pass', '', 1, 'h', 'b', 's', 1, 0, 0)",
    "INSERT INTO TestStep (RecordId, Seq, Kind, Channel, PumpFor, Ok, AtMs, OnMs) VALUES "
    "(1, 1, 'reset', 0, 0, 1, 900, NULL)",
    "PRAGMA user_version=1",
};

// Every table's columns in their order, as SQLite reports them.
QStringList Columns(const QString& path) {
    // Lists table.column, type and not-null flag for every table whose name starts with Test, in
    // column order. Two files can then be compared for identical shape.
    QStringList out;
    TDm dm;
    if (!dm.Open(path)) return {QStringLiteral("<no database>")};
    QSqlQuery q(dm.Connection());
    // The query result goes unchecked; a failed query gives an empty list, which would not match a
    // real table list.
    q.exec(QStringLiteral("SELECT m.name || '.' || p.name || ' ' || p.type || ' ' || p.\"notnull\" FROM "
                          "sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table' AND m.name "
                          "LIKE 'Test%' ORDER BY m.name, p.cid"));
    while (q.next()) out << q.value(0).toString();
    return out;
}

// The version-1 statements must upgrade in place. The old record and its step load back, its new
// fields are empty, and it is still unsent. The resulting tables must match a new file column for
// column, even after one is dropped and the file is reopened.
TEST_F(RecordStoreTest, AVersionOneFileIsBroughtUpInPlaceAndKeepsItsRecords) {
    {
        TDm dm;
        ASSERT_TRUE(dm.Open(path));
        QSqlQuery q(dm.Connection());
        for (const char* statement : kVersion1)
            ASSERT_TRUE(q.exec(QString::fromLatin1(statement))) << statement;
    }
    RecordStore store;
    QString why;
    ASSERT_TRUE(store.Open(path, &why)) << why.toStdString();
    EXPECT_EQ(Scalar(QStringLiteral("PRAGMA user_version")), QString::number(RecordStore::SchemaVersion));
    TestRecord old;
    // Id 1 is the single row the version-1 script inserted.
    ASSERT_TRUE(store.Load(1, old, &why)) << why.toStdString();
    EXPECT_EQ(old.StationName, QStringLiteral("BENCH-1"));
    EXPECT_EQ(old.SerialNumber, 1234);
    ASSERT_EQ(old.Steps.size(), 1u);
    EXPECT_TRUE(old.Operator.isEmpty());
    EXPECT_TRUE(old.Measurements.empty());
    // The old record is still waiting for the line server, and a new one takes measurements.
    EXPECT_EQ(store.UnsentCount(), 1);
    TestRecord r = Sample(5, 8, QStringLiteral("2026-03-03T09:05:07+01:00"), RecordOutcome::Pass);
    r.Measurements = PlanMeasurements();
    ASSERT_TRUE(store.Begin(r, &why)) << why.toStdString();
    TestRecord back;
    ASSERT_TRUE(store.Load(r.Id, back));
    EXPECT_EQ(RecordJson(back, true), RecordJson(r, true));
    store.Close();
    // The same tables as a file made new, column for column.
    RecordStore fresh;
    const QString other = dir.filePath(QStringLiteral("new.db"));
    ASSERT_TRUE(fresh.Open(other));
    EXPECT_EQ(Columns(path), Columns(other));
    // A table dropped by hand is made again on the next open.
    {
        TDm dm;
        ASSERT_TRUE(dm.Open(path));
        // Dropped after upgrading, with the version already current, so recreating it must not
        // depend on the version number.
        ASSERT_TRUE(QSqlQuery(dm.Connection()).exec(QStringLiteral("DROP TABLE TestMeasurement")));
    }
    ASSERT_TRUE(store.Open(path, &why)) << why.toStdString();
    EXPECT_EQ(Columns(path), Columns(other));
}

// What the line server's outbox sends is marked sent only when nothing of it changed since it
// was read: a measurement rewritten meanwhile keeps the record waiting.
TEST_F(RecordStoreTest, AChangedMeasurementKeepsTheRecordWaiting) {
    // Each case reads the unsent record with its stamp, changes one thing in the database, then
    // tries MarkSent with that stamp. Any change to the record or its measurements must keep it
    // waiting.
    RecordStore store;
    ASSERT_TRUE(store.Open(path));
    TestRecord r = Sample(5, 8, QStringLiteral("2026-03-03T09:05:07+01:00"), RecordOutcome::Pass);
    r.Measurements = PlanMeasurements();
    ASSERT_TRUE(store.Begin(r));
    struct Case {
        const char* what;
        const char* change; // run between reading and marking; null: none
        bool marked;
    };
    // nothing has to be last: once it marks the record sent, Unsent would return no rows and the
    // size assertion would fail.
    const Case cases[] = {
        {"a value", "UPDATE TestMeasurement SET Value = 4.5 WHERE Seq = 1", false},
        {"a limit", "UPDATE TestMeasurement SET High = NULL WHERE Seq = 1", false},
        {"one more",
         "INSERT INTO TestMeasurement (RecordId, Seq, Step, Name, Value, Outcome) SELECT RecordId, 9, "
         "'x', 'y', 1, 'pass' FROM TestRecord",
         false},
        {"the operator", "UPDATE TestRecord SET Operator = 'someone else'", false},
        {"nothing", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TestRecord> rows;
        std::vector<QString> stamps;
        ASSERT_TRUE(store.Unsent(0, 10, rows, &stamps));
        ASSERT_EQ(rows.size(), 1u);
        if (c.change) {
            TDm dm;
            ASSERT_TRUE(dm.Open(path));
            ASSERT_TRUE(QSqlQuery(dm.Connection()).exec(QString::fromLatin1(c.change)));
        }
        bool marked = false;
        // The stamp read with the row lets MarkSent see whether anything changed since.
        ASSERT_TRUE(store.MarkSent(rows[0].Id, stamps[0], &marked));
        EXPECT_EQ(marked, c.marked);
    }
}

// IsoWithOffset writes the zone offset, here 3600 seconds as +01:00. A default record's serial,
// customer and label come out as JSON null, and without steps requested there is no steps key.
TEST(RecordJsonTest, ADeviceWithoutSerialisationHasNullsNotZeros) {
    TestRecord r;
    r.StartedAt = IsoWithOffset(QDateTime(QDate(2026, 3, 3), QTime(9, 5, 7), QTimeZone(3600)));
    EXPECT_EQ(r.StartedAt, QStringLiteral("2026-03-03T09:05:07+01:00"));
    const QString json = RecordJson(r, false);
    EXPECT_TRUE(json.contains(QLatin1String("\"serial\":null,\"customer\":null,\"label\":null")))
        << json.toStdString();
    EXPECT_FALSE(json.contains(QLatin1String("steps")));
}

} // namespace
