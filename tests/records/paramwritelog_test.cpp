// Parameter writes on record: what an entry keeps, the database that gains their tables without
// losing what it held, a store that fails without losing the write, and a device's history in order.
#include "notes/dm.h"
#include "records/devicehistory.h"
#include "records/paramwritelog.h"
#include "support/testsupport.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using State = ParameterChange::State;

// Exercises ParamWriteLog and the device history built on a RecordStore opened over db.db in a
// fresh temporary directory per test. Sample makes one write whose five changes cover each case
// the summaries tell apart: changed, unchanged, not read before, unconfirmed and not sent. The
// tests check that an entry reads back by device and leaves the unsent queue once marked. They
// also check that a version-1 database gains the write tables while its records and the Note
// table's columns stay as they were, and that a failing store still hands back the write and its
// reason. Last, LocalDeviceHistory must merge a serialization CSV, notes, writes and test records
// in time order.
ParamWrite Sample(int type, int serial, const QString& at) {
    ParamWrite w;
    w.StationId = QStringLiteral("7f1c9a52-8f0e-4c1e-9a57-2b8f3f0d2a11");
    w.StationName = QStringLiteral("BENCH-2");
    w.ProgramVersion = QStringLiteral("25.7");
    w.WrittenAt = at;
    w.DeviceType = type;
    w.Model = QStringLiteral("QLM M%1").arg(type);
    w.SerialNumber = serial;
    w.CustomerCode = 2;
    w.SourceKind = QStringLiteral("file");
    w.SourceName = QStringLiteral("commissioning");
    w.FileName = QStringLiteral("a.ini");
    w.FileSha256 = QStringLiteral("ab12");
    // Changed; unchanged; not read before; unconfirmed; never sent after a failure.
    w.Changes = {{false, 5, true, 120, 130, State::Confirmed},
                 {false, 6, true, 60, 60, State::Confirmed},
                 {true, 2, false, 0, 1, State::Confirmed},
                 {false, 7, true, 70, 71, State::Unconfirmed},
                 {false, 8, true, 80, 80, State::NotSent}};
    return w;
}

// Each test gets its own empty directory, so every db.db starts absent and no test sees another's
// rows.
class ParamWriteLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("db.db"));
    }
    // Reads the first column of every row over a separate TDm connection, so it sees what
    // RecordStore committed. It returns a one-item marker list when opening or running the query
    // fails, so a failure cannot match an expected empty or real result.
    QStringList Column(const QString& sql) {
        TDm dm;
        QStringList out;
        if (!dm.Open(path)) return {QStringLiteral("<no database>")};
        QSqlQuery q(dm.Connection());
        if (!q.exec(sql)) return {QStringLiteral("<failed>")};
        while (q.next()) out << q.value(0).toString();
        return out;
    }
    QTemporaryDir dir;
    QString path;
};

// Before is compared only when BeforeRead is set: a parameter not read before the write has no
// meaningful Before, so it need not survive the round trip.
bool SameChange(const ParameterChange& a, const ParameterChange& b) {
    return a.Boolean == b.Boolean && a.Index == b.Index && a.BeforeRead == b.BeforeRead &&
           (!a.BeforeRead || a.Before == b.Before) && a.After == b.After && a.Outcome == b.Outcome;
}

TEST_F(ParamWriteLogTest, AnEntryKeepsEveryValueAndIsFoundUnderItsDevice) {
    RecordStore store;
    QString why;
    ASSERT_TRUE(store.Open(path, &why)) << why.toStdString();
    // Counts OnFinished calls; each successful Add must raise it once, so two adds give 2.
    int kicked = 0;
    store.OnFinished = [&] { ++kicked; };
    ParamWriteLog log(store);
    ParamWrite w = Sample(8, 1234, QStringLiteral("2026-03-03T09:05:07+01:00"));
    ParamWrite other = Sample(8, 1235, QStringLiteral("2026-03-03T09:06:00+01:00"));
    ASSERT_TRUE(log.Add(w, &why)) << why.toStdString();
    ASSERT_TRUE(log.Add(other, &why)) << why.toStdString();
    // Add takes the write by reference and fills in its new Id.
    EXPECT_GT(w.Id, 0);
    // The sender is told, as for a finished record.
    EXPECT_EQ(kicked, 2);

    std::vector<ParamWrite> rows;
    // Only serial 1234 is asked for, so the write for 1235 on the same device type must be left
    // out.
    ASSERT_TRUE(log.ForDevice(8, 1234, &rows, &why)) << why.toStdString();
    ASSERT_EQ(rows.size(), 1u);
    const ParamWrite& back = rows[0];
    EXPECT_EQ(back.Id, w.Id);
    EXPECT_EQ(back.WrittenAt, w.WrittenAt);
    EXPECT_EQ(back.CustomerCode, 2);
    EXPECT_EQ(back.FileName, QStringLiteral("a.ini"));
    EXPECT_EQ(back.FileSha256, QStringLiteral("ab12"));
    ASSERT_EQ(back.Changes.size(), w.Changes.size());
    // Compared index by index, so the stored changes must also keep their order.
    for (size_t k = 0; k < w.Changes.size(); ++k) EXPECT_TRUE(SameChange(back.Changes[k], w.Changes[k])) << k;

    // The history shows what changed, what was not known before, and what was not confirmed.
    const std::vector<ParameterChange> changed = ChangedParameters(back);
    QStringList names;
    for (const ParameterChange& c : changed) names << ParameterName(c);
    // p6 is dropped because it went 60 to 60 and was confirmed. p8 also stays 80 to 80, but it is
    // kept because it was never sent. b2 is kept because nothing was read before it.
    EXPECT_EQ(names, QStringList({"p5", "b2", "p7", "p8"}));
    EXPECT_EQ(
        HistoryEventSummary(HistoryOfWrite(back)),
        QStringLiteral("p5 120 -> 130, b2 not read -> 1, p7 70 -> 71 (unconfirmed), p8 80 -> 80 (not sent) "
                       "from file commissioning (a.ini, SHA-256 ab12), not all confirmed"));

    // Waiting for the server once; marked sent, it waits no more.
    EXPECT_EQ(log.UnsentCount(), 2);
    bool marked = false;
    ASSERT_TRUE(log.MarkSent(w.Id, &marked, &why));
    EXPECT_TRUE(marked);
    // A second mark on the same entry still succeeds but reports that nothing changed, so callers
    // can tell a repeat from a new mark.
    ASSERT_TRUE(log.MarkSent(w.Id, &marked, &why));
    EXPECT_FALSE(marked);
    // After w is marked, only the second write is still waiting.
    ASSERT_TRUE(log.Unsent(0, 10, &rows, &why));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Id, other.Id);
}

// Builds a file that looks like the first release's. Notes come first, then RecordStore makes its
// current tables. The write tables are dropped again, one old-style record is added and
// user_version is set back to 1. Opening must then bring the file up to the current version
// without touching anything else.
TEST_F(ParamWriteLogTest, AnOlderDatabaseGainsTheTablesAndKeepsItsRowsAndNotesShape) {
    {
        TDm dm;
        ASSERT_TRUE(dm.Open(path));
        NoteRecord n;
        n.DeviceType = 8;
        n.SerialNumber = 5;
        n.Title = QStringLiteral("kept");
        ASSERT_TRUE(dm.SaveNote(n, true));
    }
    // Taken before RecordStore ever opens the file, so the check at the end catches any column
    // added to Note by the upgrade.
    const QStringList noteColumns = Column(QStringLiteral("SELECT name FROM pragma_table_info('Note')"));
    {
        // The first release's records: its tables, one record, version 1.
        RecordStore store;
        ASSERT_TRUE(store.Open(path));
    }
    {
        TDm dm;
        ASSERT_TRUE(dm.Open(path));
        QSqlQuery q(dm.Connection());
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE ParamWriteValue")));
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE ParamWrite")));
        ASSERT_TRUE(q.exec(QStringLiteral(
            "INSERT INTO TestRecord (StationId, StationName, ProgramVersion, DeviceType, SecondsPerOutput, "
            "PumpMode, StartedAt, Outcome, Message) VALUES ('s', 'B', '1', 8, 3, 0, "
            "'2026-01-01T10:00:00+01:00', "
            "'pass', '')")));
        // Without this the next open would see the current version and have no reason to recreate
        // the dropped tables.
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA user_version=1")));
    }
    RecordStore store;
    QString why;
    ASSERT_TRUE(store.Open(path, &why)) << why.toStdString();
    EXPECT_EQ(Column(QStringLiteral("PRAGMA user_version")),
              QStringList{QString::number(RecordStore::SchemaVersion)});
    EXPECT_EQ(Column(QStringLiteral("SELECT count(*) FROM TestRecord")), QStringList{"1"});
    EXPECT_EQ(Column(QStringLiteral("SELECT NoteTitolo FROM Note")), QStringList{"kept"});
    EXPECT_EQ(Column(QStringLiteral("SELECT name FROM pragma_table_info('Note')")), noteColumns);
    ParamWrite w = Sample(8, 5, QStringLiteral("2026-03-03T09:05:07+01:00"));
    // Succeeds only if the upgrade really made both write tables again.
    EXPECT_TRUE(ParamWriteLog(store).Add(w, &why)) << why.toStdString();
}

// Runs RecordedParameterWrite against a store that was never opened and against one whose value
// table is gone. In every case the write itself must run, its result must be the callback's, and
// the entry must stay filled for the caller's message.
TEST_F(ParamWriteLogTest, AFailingStoreNeitherLosesNorHidesTheWrite) {
    RecordStore open;
    ASSERT_TRUE(open.Open(path));
    {
        TDm dm;
        ASSERT_TRUE(dm.Open(path));
        QSqlQuery q(dm.Connection());
        // Another program broke the table under this one: the insert is refused.
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE ParamWriteValue")));
    }
    // Never opened, for the not-open cases.
    RecordStore closed;
    const struct {
        const char* what;
        RecordStore* store;
        bool writeOk;
        const char* says; // in the reason
    } cases[] = {
        {"closed, write confirmed", &closed, true, "not open"},
        {"closed, write failed", &closed, false, "not open"},
        {"refused insert", &open, true, "ParamWriteValue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString why;
        ParamWrite entry;
        bool ran = false;
        // The device write runs even when the store cannot record it. The store's failure goes
        // only into why, never into the returned result.
        const bool result = RunRecordedParameterWrite(
            c.store, ParamWriteSource::Window(QStringLiteral("Parameters")), QStringLiteral("B"),
            [&](ParameterWriteRun* run) {
                ran = true;
                run->DeviceType = 8;
                run->Changes = {{false, 5, true, 1, 2, c.writeOk ? State::Confirmed : State::Unconfirmed}};
                return c.writeOk;
            },
            &why, &entry);
        EXPECT_TRUE(ran);
        EXPECT_EQ(result, c.writeOk);
        EXPECT_TRUE(why.contains(QLatin1String(c.says))) << why.toStdString();
        // What was written is still at hand for the message.
        EXPECT_EQ(entry.Id, 0);
        ASSERT_EQ(entry.Changes.size(), 1u);
        EXPECT_EQ(entry.Confirmed, c.writeOk);
    }
    // The refused insert left no half entry behind.
    EXPECT_EQ(Column(QStringLiteral("SELECT count(*) FROM ParamWrite")), QStringList{"0"});
}

// Builds each source of a device's history: a serialization CSV, one parameter write, one finished
// test record and notes. LocalDeviceHistory must list them for type 8, serial 1234 only, oldest
// first.
TEST_F(ParamWriteLogTest, TheLocalHistoryListsEveryKindOldestFirst) {
    const QString logPath = dir.filePath(QStringLiteral("log.csv"));
    {
        QFile f(logPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        SerializedDevice d;
        d.DeviceType = 8;
        d.CustomerCode = 3;
        d.SerialNumber = 1234;
        d.ProductionDay = 2;
        d.ProductionMonth = 3;
        d.ProductionYear = 26;
        // A note with a comma checks that the CSV field is quoted and read back whole.
        d.Note = QStringLiteral("LOT, 7");
        // Another serial, which must not appear in 1234's history.
        SerializedDevice other = d;
        other.SerialNumber = 1235;
        // A second row for serial 1234 marked UNCONFIRMED; only one serialized event is expected
        // although two rows carry that serial.
        SerializedDevice spent = d;
        spent.SerialNumber = 1234;
        spent.Note = QStringLiteral("UNCONFIRMED");
        f.write(SerializationHeaderLine() + DataRowLine(other) + DataRowLine(spent) + DataRowLine(d) +
                NextRowLine(8, 3, 1236));
    }
    RecordStore store;
    ASSERT_TRUE(store.Open(path));
    ParamWrite w = Sample(8, 1234, QStringLiteral("2026-03-03T09:05:07+01:00"));
    ASSERT_TRUE(ParamWriteLog(store).Add(w));
    TestRecord r;
    r.StationId = QStringLiteral("s");
    r.StationName = QStringLiteral("BENCH-2");
    r.ProgramVersion = QStringLiteral("1");
    r.DeviceType = 8;
    r.SerialNumber = 1234;
    r.CustomerCode = 3;
    // Begun in another time zone, an hour after the write.
    r.StartedAt = QStringLiteral("2026-03-03T09:05:07+00:00");
    r.Outcome = RecordOutcome::Pass;
    r.PlanName = QStringLiteral("M8 full");
    ASSERT_TRUE(store.Begin(r));
    ASSERT_TRUE(store.Finish(r));
    {
        TDm dm;
        ASSERT_TRUE(dm.Open(path));
        // The note came first, then one on another device.
        for (int serial : {1234, 99}) {
            NoteRecord n;
            n.DeviceType = 8;
            n.SerialNumber = serial;
            n.CustomerCode = 3;
            n.Title = QStringLiteral("loose wire");
            ASSERT_TRUE(dm.SaveNote(n, true));
            QSqlQuery q(dm.Connection());
            ASSERT_TRUE(q.exec(QStringLiteral("UPDATE Note SET NoteDateTime = '2026-03-02 08:00:00'")));
        }
    }
    std::vector<HistoryEvent> events;
    QString why;
    ASSERT_TRUE(LocalDeviceHistory(path, 8, 1234, logPath, &events, &why)) << why.toStdString();
    QStringList kinds;
    for (const HistoryEvent& e : events) kinds << HistoryKindName(e.What);
    // Serialized comes first because its date is the production day set above, the earliest of the
    // four.
    EXPECT_EQ(kinds, QStringList({"serialized", "note", "parameters", "commissioning"}));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].At, QStringLiteral("2026-03-02"));
    EXPECT_EQ(events[0].CustomerCode, 3);
    // r.Id is set by Begin, so the summary names the record that was actually stored.
    EXPECT_EQ(HistoryEventSummary(events[3]), QStringLiteral("pass, plan M8 full, record %1").arg(r.Id));
    EXPECT_EQ(events[1].Title, QStringLiteral("loose wire"));
    // The log is read, never written; a missing one is an error, not an empty history.
    EXPECT_FALSE(LocalDeviceHistory(path, 8, 1234, dir.filePath(QStringLiteral("none.csv")), &events, &why));
    EXPECT_TRUE(why.contains(QLatin1String("none.csv"))) << why.toStdString();
}

} // namespace
