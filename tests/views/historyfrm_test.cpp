// The History window: one device's events from db.db and a serialization log in order, the
// selected one in full below, and a double-click that opens the run's record or the note; the
// windows that know a device open it for that device.
#include "notes/dm.h"
#include "records/recordstore.h"
#include "support/testsupport.h"
#include "views/archivionotefrm.h"
#include "views/historyfrm.h"
#include "widgets/navigator.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Stands in for the main window: records what it was asked to open.
class OpenRecorder : public Navigator {
  public:
    // Every view is reported as present, and hand-overs and plain opens are ignored. Only note,
    // history and record requests are logged into opened, one string each, for the tests to
    // compare.
    bool HasView(ViewId) const override { return true; }
    void HandOver(ViewId) override {}
    void Open(ViewId) override {}
    NoteEditOutcome EditNote(int id) override {
        opened << QStringLiteral("note %1").arg(id);
        return {};
    }
    void OpenHistory(int type, int serial, const QString&) override {
        opened << QStringLiteral("history %1 %2").arg(type).arg(serial);
    }
    void OpenRecord(qint64 id) override { opened << QStringLiteral("record %1").arg(id); }
    QStringList opened;
};

// Each test gets a fresh temporary directory for db.db. The recorder replaces the current
// navigator for the test's length.
class HistoryFrmTest : public ::testing::Test, protected WithGuiApp {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("db.db"));
        // The navigator already in place is kept so TearDown can put it back.
        shell = &Nav();
        SetNavigator(&nav);
    }
    // If the saved navigator was this fixture's own recorder, null is installed instead, since nav
    // is destroyed with the fixture.
    void TearDown() override { SetNavigator(shell == &nav ? nullptr : shell); }
    // One device's serialization (in a log), a parameter write, a run and a note.
    void MakeHistory() {
        logPath = dir.filePath(QStringLiteral("log.csv"));
        QFile f(logPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        SerializedDevice d;
        d.DeviceType = 8;
        d.CustomerCode = 3;
        d.SerialNumber = 1234;
        d.ProductionDay = 2;
        d.ProductionMonth = 3;
        d.ProductionYear = 26;
        // The log holds a header, device 8/1234's row (made day 2, month 3, year 26) and a
        // next-row line for serial 1235. Only 1234's row becomes an event; the test expects it
        // dated 2026-03-02.
        f.write(SerializationHeaderLine() + DataRowLine(d) + NextRowLine(8, 3, 1235));
        f.close();
        RecordStore store;
        ASSERT_TRUE(store.Open(path));
        ParamWrite w;
        w.StationName = QStringLiteral("BENCH-2");
        w.WrittenAt = QStringLiteral("2026-03-03T09:00:00+01:00");
        w.DeviceType = 8;
        w.SerialNumber = 1234;
        w.SourceKind = QStringLiteral("window");
        w.SourceName = QStringLiteral("Parameters");
        w.Confirmed = true;
        // Parameter 5 changes from 120 to 130 and parameter 6 stays at 60. The table summary names
        // only p5, while the detail pane lists p6 as well.
        w.Changes = {{false, 5, true, 120, 130, ParameterChange::State::Confirmed},
                     {false, 6, true, 60, 60, ParameterChange::State::Confirmed}};
        ASSERT_TRUE(ParamWriteLog(store).Add(w));
        record.StationId = QStringLiteral("s");
        record.StationName = QStringLiteral("BENCH-2");
        record.ProgramVersion = QStringLiteral("1");
        record.DeviceType = 8;
        record.SerialNumber = 1234;
        record.CustomerCode = 3;
        record.StartedAt = QStringLiteral("2026-03-03T10:00:00+01:00");
        record.Outcome = RecordOutcome::Pass;
        ASSERT_TRUE(store.Begin(record));
        // Begin then Finish stores a complete passing run. The test later builds the expected open
        // request from record.Id.
        ASSERT_TRUE(store.Finish(record));
        TDm dm;
        ASSERT_TRUE(dm.Open(path));
        note.DeviceType = 8;
        note.SerialNumber = 1234;
        note.Title = QStringLiteral("loose wire");
        ASSERT_TRUE(dm.SaveNote(note, true));
        QSqlQuery q(dm.Connection());
        // The note's timestamp is pinned so it sorts after the run at 10:00 on 2026-03-03. The
        // UPDATE touches every note, and MakeHistory saves just one.
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE Note SET NoteDateTime = '2026-03-04 08:00:00'")));
    }

    QTemporaryDir dir;
    QString path, logPath;
    TestRecord record;
    NoteRecord note;
    OpenRecorder nav;
    Navigator* shell = nullptr;
};

TEST_F(HistoryFrmTest, ShowsTheEventsInOrderWithDetailsAndOpensRecordsAndNotes) {
    ASSERT_NO_FATAL_FAILURE(MakeHistory());
    THistoryFrm w(path);
    w.ShowDevice(8, 1234, logPath);
    // There are four events: the log's serialization, the parameter write, the run and the note.
    ASSERT_EQ(w.Table->rowCount(), 4);
    QStringList when;
    for (int r = 0; r < 4; ++r) when << w.Table->item(r, 0)->text();
    // Column 0 keeps each source's own timestamp text, so the formats differ: a bare date, ISO
    // with offset, and a space-separated note time.
    EXPECT_EQ(when, (QStringList{"2026-03-02", "2026-03-03T09:00:00+01:00", "2026-03-03T10:00:00+01:00",
                                 "2026-03-04 08:00:00"}));
    EXPECT_EQ(w.Table->item(1, 3)->text(), QStringLiteral("p5 120 -> 130 from window Parameters"));
    // The detail pane shows the whole write, unchanged values too.
    w.Table->setCurrentCell(1, 0);
    EXPECT_TRUE(w.Detail->toPlainText().contains(QLatin1String("p6: 60 -> 60 (confirmed)")))
        << w.Detail->toPlainText().toStdString();
    EXPECT_TRUE(w.Detail->toPlainText().contains(QLatin1String("BENCH-2")));

    // Only the run and note rows open anything on double-click. The serialization and
    // parameter-write rows must leave opened empty.
    const struct {
        int row;
        QString opens; // empty: nothing to open
    } clicks[] = {
        {0, {}},
        {1, {}},
        {2, QStringLiteral("record %1").arg(record.Id)},
        {3, QStringLiteral("note %1").arg(note.NoteId)},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.row);
        // Clearing first makes each row's check see only the request its own double-click made.
        nav.opened.clear();
        emit w.Table->cellDoubleClicked(c.row, 0);
        EXPECT_EQ(nav.opened, c.opens.isEmpty() ? QStringList() : QStringList{c.opens});
    }
    // Another device has none; a device without a number shows none either.
    w.ShowDevice(8, 99);
    EXPECT_EQ(w.Table->rowCount(), 0);
    w.ShowDevice(8, 0);
    EXPECT_EQ(w.Table->rowCount(), 0);
    w.close();
}

TEST_F(HistoryFrmTest, TheNotesArchiveOpensTheHistoryOfANotesDevice) {
    ASSERT_NO_FATAL_FAILURE(MakeHistory());
    TDm dm;
    ASSERT_TRUE(dm.Open(path));
    TArchivioNoteFrm archive(dm);
    // Default filters make the query return the single note saved by MakeHistory.
    archive.Filters = ArchiveFilters();
    archive.RunArchiveQuery();
    ASSERT_EQ(archive.RowCount(), 1);
    // The history request reaches the navigator. The recorder logs only type and serial, not the
    // string argument.
    archive.HistoryOfRow(0);
    EXPECT_EQ(nav.opened, QStringList{"history 8 1234"});
}

} // namespace
