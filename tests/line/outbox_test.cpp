// The notes outbox against a throwaway PostgreSQL: every note once on the server, a note edited
// after it was sent replaces the server's copy, a crash between the upsert and the local mark
// only sends it again, a stopped server counts attempts and a restarted one drains the backlog,
// and the windowed program's worker thread sends a note soon after it is saved.
#include "core/stationsettings.h"
#include "core/timing.h"
#include "line/linenotes.h"
#include "line/linesender.h"
#include "line/lineserver.h"
#include "line/outbox.h"
#include "notes/dm.h"
#include "support/pgcluster.h"
#include "support/testsupport.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>
#include <gtest/gtest.h>

namespace {

class OutboxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        QLM_REQUIRE_POSTGRES(pg);
        QString why;
        conninfo = pg.NewLineDatabase(&why);
        ASSERT_FALSE(conninfo.isEmpty()) << why.toStdString();
        ASSERT_TRUE(admin.Open(conninfo, &why)) << why.toStdString();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(dm.Open(dir.filePath(QStringLiteral("db.db")), &why)) << why.toStdString();
        station.Id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        station.Name = QStringLiteral("bench-1");
    }
    NoteRecord Save(const QString& title, int id = 0) {
        NoteRecord n;
        n.NoteId = id;
        n.DeviceType = 8;
        n.CustomerCode = 2;
        n.SerialNumber = 1234;
        n.Counters[3] = 77;
        n.Title = title;
        n.Text = QStringLiteral("line one\nline 'two'");
        QString why;
        EXPECT_TRUE(dm.SaveNote(n, id == 0, &why)) << why.toStdString();
        return n;
    }
    // NoteFlagDaInviareServer, NoteFlagInviatoServer, NoteNumTentativiServer of a local note.
    QString Flags(int id) {
        QSqlQuery q(dm.Connection());
        if (!q.exec(QStringLiteral(
                        "SELECT NoteFlagDaInviareServer, NoteFlagInviatoServer, NoteNumTentativiServer "
                        "FROM Note WHERE NoteId = %1")
                        .arg(id)) ||
            !q.next())
            return QStringLiteral("?");
        return QStringLiteral("%1/%2/%3")
            .arg(q.value(0).toInt())
            .arg(q.value(1).toInt())
            .arg(q.value(2).toInt());
    }
    QStringList ServerTitles() {
        QSqlQuery q(admin.Db());
        QStringList titles;
        if (!q.exec(QStringLiteral("SELECT title FROM note ORDER BY local_id"))) return {QStringLiteral("?")};
        while (q.next()) titles << q.value(0).toString();
        return titles;
    }
    SyncResult Sync() {
        NotesOutbox box(dm);
        return SyncOutboxes({&box}, conninfo, station);
    }

    PgCluster& pg = SharedPgCluster();
    QString conninfo;
    LineServer admin;
    QTemporaryDir dir;
    TDm dm;
    StationSettings station;
};

TEST_F(OutboxTest, EveryNoteReachesTheServerOnceAndAnEditReplacesIt) {
    const NoteRecord a = Save(QStringLiteral("first"));
    const NoteRecord b = Save(QStringLiteral("second"));
    SyncResult r = Sync();
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    ASSERT_EQ(r.Outboxes.size(), 1u);
    EXPECT_EQ(r.Outboxes[0].Sent, 2);
    EXPECT_EQ(r.Outboxes[0].Backlog, 0);
    EXPECT_EQ(Flags(a.NoteId), QStringLiteral("0/1/0"));
    EXPECT_EQ(ServerTitles(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

    // Nothing waits: a second round sends nothing.
    r = Sync();
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Outboxes[0].Sent, 0);

    Save(QStringLiteral("first, corrected"), a.NoteId);
    EXPECT_EQ(Flags(a.NoteId), QStringLiteral("1/0/0"));
    r = Sync();
    EXPECT_EQ(r.Outboxes[0].Sent, 1);
    EXPECT_EQ(ServerTitles(), (QStringList{QStringLiteral("first, corrected"), QStringLiteral("second")}));

    // The whole line's listing names the station and keeps the note's fields.
    std::vector<LineNote> rows;
    QString why;
    ASSERT_TRUE(ListLineNotes(admin, ArchiveFilters{}, &rows, &why)) << why.toStdString();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].StationName, QStringLiteral("bench-1"));
    EXPECT_EQ(rows[0].Note.Counters[3], 77);
    EXPECT_EQ(rows[0].Note.Counters[1], -1);
    EXPECT_EQ(rows[0].Note.Text, QStringLiteral("line one\nline 'two'"));
}

TEST_F(OutboxTest, ACrashAfterTheUpsertOrAnEditDuringTheRoundOnlySendsAgain) {
    const NoteRecord a = Save(QStringLiteral("before"));
    NotesOutbox box(dm);
    std::vector<QVariantList> waiting;
    QString why;
    ASSERT_TRUE(box.Waiting(10, &waiting, &why));
    ASSERT_EQ(waiting.size(), 1u);
    LineServer s;
    ASSERT_TRUE(s.OpenChecked(conninfo, &why) && s.RegisterStation(station, &why));
    ASSERT_TRUE(s.InTransaction(
        [&](QSqlDatabase& db, QString& m) { return box.Upsert(db, station.Id, waiting[0], &m); }, &why));
    // The note changes before the sender marks it: the mark must not hide the new text.
    Save(QStringLiteral("after"), a.NoteId);
    ASSERT_TRUE(box.MarkSent(waiting[0], &why));
    EXPECT_EQ(Flags(a.NoteId), QStringLiteral("1/0/0"));
    // The process "crashed" here; the next round sends the new text, still one row.
    const SyncResult r = Sync();
    EXPECT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(ServerTitles(), QStringList{QStringLiteral("after")});
    EXPECT_EQ(Flags(a.NoteId), QStringLiteral("0/1/0"));
}

TEST_F(OutboxTest, AStoppedServerCountsAttemptsAndARestartDrainsTheBacklog) {
    const NoteRecord a = Save(QStringLiteral("one"));
    ASSERT_TRUE(pg.Stop());
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const SyncResult r = Sync();
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(r.Error.contains(QLatin1String("cannot be reached"))) << r.Error.toStdString();
        EXPECT_EQ(r.Outboxes[0].Backlog, 1);
        EXPECT_EQ(Flags(a.NoteId), QStringLiteral("1/0/%1").arg(attempt));
    }
    // Local work goes on meanwhile.
    const NoteRecord b = Save(QStringLiteral("two"));
    ASSERT_TRUE(pg.Restart());
    const SyncResult r = Sync();
    EXPECT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Outboxes[0].Sent, 2);
    // Sent, and the failed attempts are kept.
    EXPECT_EQ(Flags(a.NoteId), QStringLiteral("0/1/2"));
    EXPECT_EQ(Flags(b.NoteId), QStringLiteral("0/1/0"));
    QString why;
    LineServer fresh;
    ASSERT_TRUE(fresh.OpenChecked(conninfo, &why)) << why.toStdString();
    QSqlQuery q(fresh.Db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM note")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 2);
}

TEST_F(OutboxTest, TheWorkerThreadSendsANoteSoonAfterItIsSaved) {
    TimingRecord t;
    t.ServerSync = std::chrono::milliseconds(60000); // only the save's kick can make it quick
    SetTiming(t);
    LineSender sender(conninfo, station, dm.DatabasePath());
    dm.OnSaved = [&sender] { sender.Kick(); };
    // The round at start finds nothing.
    ASSERT_TRUE(WaitUntil([&] { return sender.Rounds() >= 1; }, 20000));
    const NoteRecord a = Save(QStringLiteral("from the window"));
    EXPECT_TRUE(WaitUntil([&] { return Flags(a.NoteId) == QStringLiteral("0/1/0"); }, 20000))
        << Flags(a.NoteId).toStdString();
    EXPECT_EQ(ServerTitles(), QStringList{QStringLiteral("from the window")});
    dm.OnSaved = nullptr;
    ResetTiming();
}

} // namespace
