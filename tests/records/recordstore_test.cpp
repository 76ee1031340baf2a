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
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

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

class RecordStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("db.db"));
    }
    QString Scalar(const QString& sql) {
        TDm dm;
        if (!dm.Open(path)) return QStringLiteral("<no database>");
        QSqlQuery q(dm.Connection());
        return q.exec(sql) && q.next() ? q.value(0).toString() : QStringLiteral("<no row>");
    }
    QTemporaryDir dir;
    QString path;
};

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
    store.Close();
    ASSERT_TRUE(store.Open(path));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM TestRecord")), QStringLiteral("1"));
}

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
    QFile::remove(path);
    {
        TDm dm;
        ASSERT_TRUE(dm.Open(path));
        QSqlQuery(dm.Connection()).exec(QStringLiteral("PRAGMA user_version=9"));
    }
    EXPECT_FALSE(store.Open(path, &why));
    EXPECT_TRUE(why.contains(QLatin1String("newer"))) << why.toStdString();
}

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
    EXPECT_EQ(RecordJson(back, true), RecordJson(r, true));
    EXPECT_TRUE(back.ToSend);
    EXPECT_FALSE(back.Sent);
    EXPECT_EQ(back.SendAttempts, 0);
    EXPECT_FALSE(store.Load(r.Id + 1, back, &why));
}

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
        TestRecord r =
            Sample(i % 3 ? 1000 + i : 0, 1 + i % 2, QStringLiteral("2026-03-0%1T08:00:00+01:00").arg(i + 1),
                   i % 2 ? RecordOutcome::Fail : RecordOutcome::Pass);
        r.Model = i == 2 ? QString() : r.Model; // stored as NULL between two models
        r.ParamFile = i >= 3 ? QStringLiteral("Città \"%1\".d_i").arg(i / 4) : QString();
        r.Message = i % 2 ? QStringLiteral("output %1 \u00e8 off\n").arg(i) : QString();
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
        QByteArray line;
        AppendRecordJson(line, got, false);
        EXPECT_EQ(line, RecordJson(loaded, false).toUtf8());
    }
}

TEST_F(RecordStoreTest, OnlyRecordsOfAGoneProcessAreMarkedAborted) {
    RecordStore store;
    ASSERT_TRUE(store.Open(path));
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);

    TestRecord mine = Sample(1, 7, QStringLiteral("2026-03-01T08:00:00+01:00"), RecordOutcome::Running);
    TestRecord dead = mine, elsewhere = mine, reused = mine, rebooted = mine;
    dead.OwnerPid = child;
    dead.OwnerStart.clear();
    elsewhere.OwnerPid = child;
    elsewhere.OwnerHost = QStringLiteral("another-bench");
    // A live pid that now names another process than the one that began the record.
    reused.OwnerStart = QStringLiteral("1");
    rebooted.OwnerBoot = QStringLiteral("00000000-0000-0000-0000-000000000000");
    for (TestRecord* r : {&mine, &dead, &elsewhere, &reused, &rebooted}) ASSERT_TRUE(store.Begin(*r));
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
    EXPECT_FALSE(r.EndedAt.isEmpty());
    EXPECT_FALSE(r.Message.isEmpty());
}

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
