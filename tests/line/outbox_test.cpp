// The notes outbox against a throwaway PostgreSQL: every note once on the server, a note edited
// after it was sent replaces the server's copy, a crash between the upsert and the local mark
// only sends it again, a stopped server counts attempts and a restarted one drains the backlog,
// and the windowed program's worker thread sends a note soon after it is saved. Hostile data never
// stalls it: texts the server cannot store go repaired, an entry the server refuses counts an
// attempt and lets the ones behind it go, and no message quotes a note.
#include "core/stationsettings.h"
#include "core/timing.h"
#include "line/linenotes.h"
#include "line/linesender.h"
#include "line/lineserver.h"
#include "line/outbox.h"
#include "notes/dm.h"
#include "support/pgcluster.h"
#include "support/testsupport.h"

#include <QSqlError>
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
    // Runs statements on the local db.db, as a script or another program would.
    void LocalExec(const QString& sql) {
        QSqlQuery q(dm.Connection());
        ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString() << " in " << sql.toStdString();
    }
    // The stored bytes of a local note's title and text, in hex.
    QString LocalBytes(int id) {
        QSqlQuery q(dm.Connection());
        if (!q.exec(
                QStringLiteral("SELECT hex(NoteTitolo) || '/' || hex(NoteNote) FROM Note WHERE NoteId = %1")
                    .arg(id)) ||
            !q.next())
            return QStringLiteral("?");
        return q.value(0).toString();
    }
    QVariant ServerScalar(const QString& sql) {
        QSqlQuery q(admin.Db());
        if (!q.exec(sql) || !q.next()) return QStringLiteral("? ") + q.lastError().text();
        return q.value(0);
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
    ASSERT_TRUE(box.Waiting(0, 10, &waiting, &why));
    ASSERT_EQ(waiting.size(), 1u);
    LineServer s;
    ASSERT_TRUE(s.OpenChecked(conninfo, &why) && s.RegisterStation(station, &why));
    ASSERT_TRUE(s.InTransaction(
        [&](QSqlDatabase& db, QString& m) {
            QSqlQuery q(db);
            return box.Upsert(q, station.Id, waiting[0], &m);
        },
        &why));
    // The note changes before the sender marks it: the mark must not hide the new text.
    Save(QStringLiteral("after"), a.NoteId);
    bool marked = true;
    ASSERT_TRUE(box.MarkSent(waiting[0], &marked, &why));
    EXPECT_FALSE(marked);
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

// Texts PostgreSQL cannot hold as they are (bytes that are no UTF-8, written by another tool, and
// U+0000) go repaired and flagged, in one round, with the local rows left byte for byte; 200
// such notes and a good one behind them all go once.
TEST_F(OutboxTest, TextsTheServerCannotHoldGoRepairedInOneRound) {
    struct Case {
        const char* name;
        const char* title; // SQL expressions of the stored values
        const char* text;
        QString wantTitle, wantText;
        bool repaired;
    };
    const Case cases[] = {
        {"a Latin-1 byte", "'t'", "CAST(X'636166666520E8' AS TEXT)", QStringLiteral("t"),
         QStringLiteral("caffe \u00e8"), true},
        {"U+0000", "'t'", "'a' || char(0) || 'b'", QStringLiteral("t"), QStringLiteral("a\ufffdb"), true},
        {"valid UTF-8 beside a bad byte", "CAST(X'E282AC20E8' AS TEXT)", "'x'",
         QStringLiteral("\u20ac \u00e8"), QStringLiteral("x"), true},
        {"an overlong form and a cut sequence", "'t'", "CAST(X'C0AF41E282' AS TEXT)", QStringLiteral("t"),
         QStringLiteral("\u00c0\u00afA\u00e2\u0082"), true},
        {"valid UTF-8 alone", "'perch\u00e9'", "'\u20ac 5'", QStringLiteral("perch\u00e9"),
         QStringLiteral("\u20ac 5"), false},
    };
    // The station's name from station.cfg may hold a U+0000 too.
    station.Name = QStringLiteral("bench") + QChar(0) + QStringLiteral("1");
    std::vector<int> ids;
    std::vector<QString> before;
    for (const Case& c : cases) {
        ids.push_back(Save(QStringLiteral("x")).NoteId);
        LocalExec(QStringLiteral("UPDATE Note SET NoteTitolo = %1, NoteNote = %2 WHERE NoteId = %3")
                      .arg(QString::fromUtf8(c.title), QString::fromUtf8(c.text))
                      .arg(ids.back()));
        before.push_back(LocalBytes(ids.back()));
    }
    // A long backlog of bad bytes: more than one batch.
    for (int k = 0; k < 200; ++k) Save(QStringLiteral("latin"));
    LocalExec(QStringLiteral("UPDATE Note SET NoteNote = CAST(X'E8E0' AS TEXT) WHERE NoteTitolo = 'latin'"));
    const NoteRecord last = Save(QStringLiteral("behind them all"));

    const SyncResult r = Sync();
    EXPECT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Outboxes[0].Sent, int(std::size(cases)) + 201);
    EXPECT_EQ(r.Outboxes[0].Backlog, 0);
    EXPECT_EQ(ServerScalar(QStringLiteral("SELECT count(*) FROM note")).toInt(), int(std::size(cases)) + 201);
    EXPECT_EQ(
        ServerScalar(QStringLiteral("SELECT count(*) FROM note WHERE body = '\u00e8\u00e0' AND repaired"))
            .toInt(),
        200);
    EXPECT_EQ(Flags(last.NoteId), QStringLiteral("0/1/0"));
    EXPECT_EQ(ServerScalar(QStringLiteral("SELECT name FROM station")).toString(),
              QStringLiteral("bench\ufffd1"));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        QSqlQuery q(admin.Db());
        ASSERT_TRUE(
            q.exec(QStringLiteral("SELECT title, body, repaired FROM note WHERE local_id = %1").arg(ids[k])));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), c.wantTitle);
        EXPECT_EQ(q.value(1).toString(), c.wantText);
        EXPECT_EQ(q.value(2).toBool(), c.repaired);
        EXPECT_EQ(Flags(ids[k]), QStringLiteral("0/1/0"));
        EXPECT_EQ(LocalBytes(ids[k]), before[k]) << "the local row changed";
    }
}

// A note the server refuses while it answers counts one attempt, stays waiting and lets the notes
// behind it go; the refusal names the note, never its content. A commit the server refuses
// leaves the note waiting too: its local mark comes only after the server's commit.
TEST_F(OutboxTest, ANoteTheServerRefusesCountsAnAttemptAndLetsTheOthersGo) {
    struct Case {
        const char* name;
        const char* local; // makes note %1 one the server refuses
        const char* code;
    };
    const Case cases[] = {
        {"a value out of the server's range", "UPDATE Note SET NoteTipoQlm = 70000 WHERE NoteId = %1",
         "22003"},
        {"a commit the server refuses", "UPDATE Note SET NoteTitolo = 'refused at commit' WHERE NoteId = %1",
         "P0001"},
    };
    QSqlQuery q(admin.Db());
    ASSERT_TRUE(q.exec(QStringLiteral(
        "CREATE FUNCTION refuse_at_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.title = "
        "'refused at commit' THEN RAISE EXCEPTION 'refused: %', NEW.body; END IF; RETURN NULL; END $$")))
        << q.lastError().text().toStdString();
    ASSERT_TRUE(
        q.exec(QStringLiteral("CREATE CONSTRAINT TRIGGER refuse AFTER INSERT OR UPDATE ON note DEFERRABLE "
                              "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_at_commit()")))
        << q.lastError().text().toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(q.exec(QStringLiteral("DELETE FROM note")));
        LocalExec(QStringLiteral("DELETE FROM Note"));
        NoteRecord bad = Save(QStringLiteral("refused"));
        bad.Text = QStringLiteral("secret content 1234");
        Save(QStringLiteral("refused"), bad.NoteId);
        LocalExec(QString::fromLatin1(c.local).arg(bad.NoteId));
        const NoteRecord behind = Save(QStringLiteral("behind"));
        for (int round = 1; round <= 2; ++round) {
            const SyncResult r = Sync();
            EXPECT_FALSE(r.Ok);
            EXPECT_FALSE(r.Stopped);
            EXPECT_TRUE(r.Error.contains(QStringLiteral("note %1 ").arg(bad.NoteId)))
                << r.Error.toStdString();
            EXPECT_TRUE(r.Error.contains(QLatin1String(c.code))) << r.Error.toStdString();
            EXPECT_FALSE(r.Error.contains(QLatin1String("secret"))) << r.Error.toStdString();
            EXPECT_EQ(r.Outboxes[0].Sent, round == 1 ? 1 : 0);
            EXPECT_EQ(r.Outboxes[0].Backlog, 1);
            EXPECT_EQ(Flags(bad.NoteId), QStringLiteral("1/0/%1").arg(round));
            EXPECT_EQ(Flags(behind.NoteId), QStringLiteral("0/1/0"));
            EXPECT_EQ(ServerTitles(), QStringList{QStringLiteral("behind")});
        }
    }
}

// A server of the older schema is brought up to date in place by init: its notes stay, flagged as
// not repaired, and the bench sends to it again.
TEST_F(OutboxTest, InitUpgradesAnOlderServerInPlace) {
    QString why;
    const QString old = pg.NewDatabase(&why);
    ASSERT_FALSE(old.isEmpty()) << why.toStdString();
    LineServer s;
    ASSERT_TRUE(s.Open(old, &why) && s.InitSchema(&why, 3)) << why.toStdString();
    QSqlQuery q(s.Db());
    ASSERT_TRUE(q.exec(QStringLiteral(
        "INSERT INTO note (station_id, local_id, device_type, serial_number, counters, title, body) VALUES "
        "('6f1c2a4e-0000-4000-8000-000000000001', 1, 8, 1, '{1,2,3,4,5,6,7,8}', 'kept', 'old body')")));
    EXPECT_FALSE(SyncOutboxes({}, old, station).Ok);
    ASSERT_TRUE(s.InitSchema(&why)) << why.toStdString();
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT title || '/' || repaired FROM note")) && q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("kept/false"));
    Save(QStringLiteral("new"));
    NotesOutbox box(dm);
    const SyncResult r = SyncOutboxes({&box}, old, station);
    EXPECT_TRUE(r.Ok) << r.Error.toStdString();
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
