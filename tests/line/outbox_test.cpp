// The two outboxes, notes and test records, against a throwaway PostgreSQL. Both: a stopped
// server counts attempts and a restarted one drains the backlog; the windowed program's worker
// thread sends soon after a local change. Notes: every note once on the server, a note edited
// after it was sent replaces the server's copy, a crash between the upsert and the local mark only
// sends it again; hostile data never stalls it: texts the server cannot store go repaired, an
// entry the server refuses counts an attempt and lets the ones behind it go, and no message quotes
// a note. Records: finished records (a swept one included) reach the server once with all their
// steps and their times' offsets, a running one never; a crash between the upsert and the local
// mark only sends again; the line's listing filters as the local one.
#include "core/stationsettings.h"
#include "core/timing.h"
#include "line/linenotes.h"
#include "line/linerecords.h"
#include "line/linesender.h"
#include "line/lineserver.h"
#include "line/outbox.h"
#include "notes/dm.h"
#include "records/recordstore.h"
#include "support/pgcluster.h"
#include "support/testsupport.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

namespace {

// A bench's station and folder, and a line database of its own.
class LineBenchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        QLM_REQUIRE_POSTGRES(pg);
        QString why;
        conninfo = pg.NewLineDatabase(&why);
        ASSERT_FALSE(conninfo.isEmpty()) << why.toStdString();
        ASSERT_TRUE(admin.Open(conninfo, &why)) << why.toStdString();
        ASSERT_TRUE(dir.isValid());
        station.Id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        station.Name = QStringLiteral("bench-1");
    }
    QVariant Scalar(const QString& sql) {
        QSqlQuery q(admin.Db());
        if (!q.exec(sql) || !q.next()) return QStringLiteral("? ") + q.lastError().text();
        return q.value(0);
    }
    // The one entry waiting in `box`, upserted on the server the way a round does it, and not
    // marked locally: a sender that died right after the server's commit.
    void UpsertTheOneWaiting(Outbox& box, std::vector<QVariantList>& waiting) {
        QString why;
        ASSERT_TRUE(box.Waiting(0, 10, &waiting, &why)) << why.toStdString();
        ASSERT_EQ(waiting.size(), 1u);
        LineServer s;
        ASSERT_TRUE(s.OpenChecked(conninfo, &why) && s.RegisterStation(station, &why));
        ASSERT_TRUE(s.InTransaction(
            [&](QSqlDatabase& db, QString& m) {
                QSqlQuery q(db);
                return box.Upsert(q, station.Id, waiting[0], &m);
            },
            &why))
            << why.toStdString();
    }

    PgCluster& pg = SharedPgCluster();
    QString conninfo;
    LineServer admin;
    QTemporaryDir dir;
    StationSettings station;
};

// Each outbox's fixture also gives what the cases both share need: Add(key) makes an entry that
// waits to be sent, AddUnfinished(key) one that must not go yet (if the kind has such), Key(key)
// is how the server lists it, ItemFlags its local to-send/sent/attempts, ServerKeys the server's
// entries, ServerTable their table, OnChange the hook a local change calls.

class OutboxTest : public LineBenchTest {
  protected:
    void SetUp() override {
        LineBenchTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        QString why;
        ASSERT_TRUE(dm.Open(dir.filePath(QStringLiteral("db.db")), &why)) << why.toStdString();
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

    qint64 Add(int key) { return Save(Key(key)).NoteId; }
    std::optional<qint64> AddUnfinished(int) { return std::nullopt; } // a saved note always goes
    static QString Key(int key) { return QStringLiteral("note %1").arg(key); }
    QString ItemFlags(qint64 id) { return Flags(int(id)); }
    QStringList ServerKeys() { return ServerTitles(); }
    static QString ServerTable() { return QStringLiteral("note"); }
    QString DatabasePath() const { return dm.DatabasePath(); }
    void OnChange(std::function<void()> f) { dm.OnSaved = std::move(f); }

    TDm dm;
};

class RecordsOutboxTest : public LineBenchTest {
  protected:
    void SetUp() override {
        LineBenchTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        QString why;
        ASSERT_TRUE(store.Open(dir.filePath(QStringLiteral("db.db")), &why)) << why.toStdString();
    }
    // A run of `serial` begun at `started`; finished with `outcome` unless that is Running.
    TestRecord Run(int serial, RecordOutcome outcome,
                   const QString& started = QStringLiteral("2026-12-16T19:20:31+01:00")) {
        TestRecord r;
        r.StationId = station.Id;
        r.StationName = station.Name;
        r.ProgramVersion = QStringLiteral("1.0");
        r.DeviceType = 8;
        r.Model = QStringLiteral("QLM M8");
        r.SerialNumber = serial;
        r.CustomerCode = 2;
        r.StartedAt = started;
        const ProcessIdentity me = ThisProcess();
        r.OwnerPid = me.Pid;
        r.OwnerHost = me.Host;
        r.OwnerBoot = me.Boot;
        r.OwnerStart = me.Start;
        QString why;
        EXPECT_TRUE(store.Begin(r, &why)) << why.toStdString();
        if (outcome == RecordOutcome::Running) return r;
        r.Steps = {{1, StepKind::OutputOn, 1, 0, true, 100, -1},
                   {2, StepKind::OutputOff, 1, 2, true, 3100, 2990},
                   {3, StepKind::Reset, 0, 0, false, 3200, -1}};
        r.Outcome = outcome;
        r.EndedAt = QStringLiteral("2026-12-16T19:20:45+01:00");
        r.Message = outcome == RecordOutcome::Pass ? QString() : QStringLiteral("output 1 did not answer");
        EXPECT_TRUE(store.Finish(r, &why)) << why.toStdString();
        return r;
    }
    // FlagDaInviareServer / FlagInviatoServer / NumTentativiServer of a local record.
    QString Flags(qint64 id) {
        TestRecord r;
        if (!store.Load(id, r)) return QStringLiteral("?");
        return QStringLiteral("%1/%2/%3").arg(int(r.ToSend)).arg(int(r.Sent)).arg(r.SendAttempts);
    }
    SyncResult Sync() {
        RecordsOutbox box(store);
        return SyncOutboxes({&box}, conninfo, station);
    }

    qint64 Add(int key) { return Run(key, RecordOutcome::Pass).Id; }
    std::optional<qint64> AddUnfinished(int key) { return Run(key, RecordOutcome::Running).Id; }
    static QString Key(int key) { return QString::number(key); }
    QString ItemFlags(qint64 id) { return Flags(id); }
    QStringList ServerKeys() {
        QSqlQuery q(admin.Db());
        QStringList keys;
        if (!q.exec(QStringLiteral("SELECT serial_number FROM test_record ORDER BY local_id"))) return {"?"};
        while (q.next()) keys << q.value(0).toString();
        return keys;
    }
    static QString ServerTable() { return QStringLiteral("test_record"); }
    QString DatabasePath() const { return store.DatabasePath(); }
    void OnChange(std::function<void()> f) { store.OnFinished = std::move(f); }

    RecordStore store;
};

// ---- Notes ----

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
    ASSERT_NO_FATAL_FAILURE(UpsertTheOneWaiting(box, waiting));
    QString why;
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
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM note")).toInt(), int(std::size(cases)) + 201);
    EXPECT_EQ(
        Scalar(QStringLiteral("SELECT count(*) FROM note WHERE body = '\u00e8\u00e0' AND repaired")).toInt(),
        200);
    EXPECT_EQ(Flags(last.NoteId), QStringLiteral("0/1/0"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT name FROM station")).toString(), QStringLiteral("bench\ufffd1"));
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

// ---- Test records ----

TEST_F(RecordsOutboxTest, FinishedRecordsGoOnceWithTheirStepsARunningOneWaits) {
    const TestRecord pass = Run(1001, RecordOutcome::Pass);
    const TestRecord running = Run(1002, RecordOutcome::Running);
    // A run whose program is gone: the sweep of the next opening makes it aborted, and finished.
    TestRecord killed = Run(1003, RecordOutcome::Running);
    killed.OwnerBoot = QStringLiteral("another-boot");
    QString why;
    ASSERT_TRUE(store.Update(killed, &why)) << why.toStdString();
    ASSERT_EQ(store.MarkAbandoned(&why), 1) << why.toStdString();

    SyncResult r = Sync();
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    ASSERT_EQ(r.Outboxes.size(), 1u);
    EXPECT_EQ(r.Outboxes[0].Kind, QStringLiteral("records"));
    EXPECT_EQ(r.Outboxes[0].Sent, 2);
    EXPECT_EQ(r.Outboxes[0].Backlog, 0);
    EXPECT_EQ(Flags(pass.Id), QStringLiteral("0/1/0"));
    EXPECT_EQ(Flags(running.Id), QStringLiteral("1/0/0"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT string_agg(outcome, ',' ORDER BY local_id) FROM test_record"))
                  .toString(),
              QStringLiteral("pass,aborted"));
    // The fields one to one, the bench's local times with their offset.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT concat_ws('|', serial_number, device_type, model, customer_code, "
                                    "station_name, seconds_per_output, pump_mode, started_utc_offset, "
                                    "to_char(started_at AT TIME ZONE 'UTC', 'HH24:MI:SS'), ended_utc_offset, "
                                    "coalesce(message, 'null')) FROM test_record WHERE local_id = %1")
                         .arg(pass.Id))
                  .toString(),
              QStringLiteral("1001|8|QLM M8|2|bench-1|3|f|3600|18:20:31|3600|"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT string_agg(concat_ws(':', step_no, kind, coalesce(channel, -1), "
                                    "pump_for, confirmed, coalesce(measured_ms, -1), since_start_ms), ' ' "
                                    "ORDER BY step_no) FROM test_step WHERE record_id = %1")
                         .arg(pass.Id))
                  .toString(),
              QStringLiteral("1:output_on:1:0:t:-1:100 2:output_off:1:2:t:2990:3100 "
                             "3:reset:-1:0:f:-1:3200"));

    // Nothing waits now; the running one goes once it has ended.
    r = Sync();
    EXPECT_EQ(r.Outboxes[0].Sent, 0);
    TestRecord ended = running;
    ended.Outcome = RecordOutcome::Fail;
    ended.EndedAt = QStringLiteral("2026-12-16T19:21:00+01:00");
    ended.Message = QStringLiteral("input 3 not seen");
    ASSERT_TRUE(store.Finish(ended, &why)) << why.toStdString();
    r = Sync();
    EXPECT_EQ(r.Outboxes[0].Sent, 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM test_record")).toInt(), 3);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM test_step")).toInt(), 3);
}

// A plan's run: its operator, plan and measurements go with the record, once; sent again they
// replace what the server had; the line's statistics read them back as the bench wrote them.
TEST_F(RecordsOutboxTest, APlanRunGoesWithItsMeasurementsOnceAndReadsBackAsWritten) {
    TestRecord r = Run(4001, RecordOutcome::Running);
    r.Operator = QStringLiteral("Anna \"AR\" Rossi");
    r.PlanName = QStringLiteral("M8 {rich}");
    r.PlanSha256 = QString(64, QLatin1Char('e'));
    r.Outcome = RecordOutcome::Marginal;
    r.EndedAt = QStringLiteral("2026-12-16T19:20:45+01:00");
    // Texts an array literal must quote; a value that is no number; open limits.
    r.Measurements = {
        {1, QStringLiteral("analog 2"), QStringLiteral("AI2 mean"), 9.25, QStringLiteral("V"), 0.5, 9.5, 1.0,
         9.0, MeasurementOutcome::Marginal, QStringLiteral("{\"a\",\\b} NULL, c")},
        {2, QStringLiteral("counters"), QStringLiteral("counter 1"), 12, QString(), 10.0, std::nullopt,
         std::nullopt, std::nullopt, MeasurementOutcome::Pass, QString()},
        {3, QStringLiteral("analog 3"), QStringLiteral("AI3 min"), std::numeric_limits<double>::quiet_NaN(),
         QStringLiteral("NULL"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         MeasurementOutcome::Fail, QStringLiteral("NULL")},
    };
    QString why;
    ASSERT_TRUE(store.Finish(r, &why)) << why.toStdString();
    SyncResult sent = Sync();
    ASSERT_TRUE(sent.Ok) << sent.Error.toStdString();
    EXPECT_EQ(sent.Outboxes[0].Sent, 1);
    EXPECT_EQ(
        Scalar(QStringLiteral("SELECT concat_ws('|', outcome, operator_name, plan_name, plan_sha256) FROM "
                              "test_record"))
            .toString(),
        QStringLiteral("marginal|Anna \"AR\" Rossi|M8 {rich}|") + r.PlanSha256);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM test_measurement")).toInt(), 3);

    LineServer s;
    ASSERT_TRUE(s.OpenChecked(conninfo, &why)) << why.toStdString();
    std::vector<TestRecord> listed;
    ASSERT_TRUE(ListLineRecords(s, RecordFilters(), &listed, &why)) << why.toStdString();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Operator, r.Operator);
    EXPECT_EQ(listed[0].PlanName, r.PlanName);
    for (const Measurement& m : r.Measurements) {
        SCOPED_TRACE(m.Name.toStdString());
        std::vector<MeasuredValue> line, local;
        ASSERT_TRUE(ListLineMeasured(s, RecordFilters(), m.Name, &line, &why)) << why.toStdString();
        ASSERT_TRUE(store.Measured(RecordFilters(), m.Name, local, &why)) << why.toStdString();
        ASSERT_EQ(line.size(), 1u);
        ASSERT_EQ(local.size(), 1u);
        TestRecord a, b;
        a.Measurements = {line[0].Value};
        b.Measurements = {local[0].Value};
        EXPECT_EQ(RecordJson(a, true), RecordJson(b, true));
        EXPECT_EQ(line[0].RecordId, r.Id);
        EXPECT_EQ(line[0].StartedAt, r.StartedAt);
        EXPECT_EQ(line[0].SerialNumber, 4001);
    }
    QStringList names;
    ASSERT_TRUE(LineMeasurementNames(s, RecordFilters(), &names, &why)) << why.toStdString();
    EXPECT_EQ(names.size(), 3);

    // Nothing waits now; changed, the record goes again and its measurements are replaced.
    EXPECT_EQ(Sync().Outboxes[0].Sent, 0);
    r.Measurements.resize(1);
    ASSERT_TRUE(store.Finish(r, &why)) << why.toStdString();
    EXPECT_EQ(Sync().Outboxes[0].Sent, 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM test_measurement")).toInt(), 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM test_record")).toInt(), 1);
}

// A server of the release before plans: init brings it up in place, its records kept, and it
// then takes a marginal run with its measurements.
TEST_F(RecordsOutboxTest, AVersionFourServerIsBroughtUpAndTakesAPlanRun) {
    QString why;
    const QString old = pg.NewDatabase(&why);
    ASSERT_FALSE(old.isEmpty()) << why.toStdString();
    {
        LineServer s;
        ASSERT_TRUE(s.Open(old, &why)) << why.toStdString();
        ASSERT_TRUE(s.InitSchema(&why, 4)) << why.toStdString();
    }
    conninfo = old;
    LineServer s;
    ASSERT_TRUE(s.Open(old, &why)) << why.toStdString();
    // The outcomes as the release before checked them, what an older bench sent, and an outcome
    // that server does not know yet.
    QSqlQuery q(s.Db());
    ASSERT_TRUE(q.exec(QStringLiteral("ALTER TABLE test_record DROP CONSTRAINT test_record_outcome_check")));
    ASSERT_TRUE(
        q.exec(QStringLiteral("ALTER TABLE test_record ADD CONSTRAINT test_record_outcome_check CHECK "
                              "(outcome IN ('pass', 'fail', 'aborted', 'error'))")));
    const QString insert = QStringLiteral("INSERT INTO test_record (station_id, local_id, station_name, "
                                          "started_at, started_utc_offset, outcome) "
                                          "VALUES ('%1', %2, 'old bench', now(), 3600, '%3')");
    ASSERT_TRUE(q.exec(insert.arg(station.Id).arg(900).arg(QLatin1String("pass"))))
        << q.lastError().text().toStdString();
    EXPECT_FALSE(q.exec(insert.arg(station.Id).arg(901).arg(QLatin1String("marginal"))));
    EXPECT_FALSE(Sync().Ok);
    EXPECT_FALSE(s.CheckSchema(&why));
    EXPECT_EQ(s.LastFailure(), ServerFailure::OldSchema);
    ASSERT_TRUE(s.InitSchema(&why)) << why.toStdString();
    EXPECT_TRUE(s.CheckSchema(&why)) << why.toStdString();
    TestRecord plan = Run(5002, RecordOutcome::Running);
    plan.Outcome = RecordOutcome::Marginal;
    plan.EndedAt = plan.StartedAt;
    plan.Measurements = {{1, QStringLiteral("analog 1"), QStringLiteral("AI1 mean"), 3, QStringLiteral("V"),
                          0.0, 10.0, 4.0, 9.0, MeasurementOutcome::Marginal, QString()}};
    ASSERT_TRUE(store.Finish(plan, &why)) << why.toStdString();
    const SyncResult r = Sync();
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Outboxes[0].Sent, 1);
    ASSERT_TRUE(
        q.exec(QStringLiteral("SELECT string_agg(concat_ws(':', local_id, outcome), ' ' ORDER BY "
                              "local_id), (SELECT count(*) FROM test_measurement) FROM test_record")) &&
        q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("%1:marginal 900:pass").arg(plan.Id));
    EXPECT_EQ(q.value(1).toInt(), 1);
}

TEST_F(RecordsOutboxTest, ACrashAfterTheUpsertOnlySendsAgainWithoutADuplicate) {
    const TestRecord a = Run(2001, RecordOutcome::Pass);
    RecordsOutbox box(store);
    std::vector<QVariantList> waiting;
    ASSERT_NO_FATAL_FAILURE(UpsertTheOneWaiting(box, waiting));
    QString why;
    // The process "crashed" before its mark: the record still waits, and goes again.
    EXPECT_EQ(Flags(a.Id), QStringLiteral("1/0/0"));
    const SyncResult r = Sync();
    EXPECT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Outboxes[0].Sent, 1);
    EXPECT_EQ(Flags(a.Id), QStringLiteral("0/1/0"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM test_record")).toInt(), 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM test_step")).toInt(), 3);

    // A record changed between the read and the mark is not marked with the old content.
    TestRecord b = Run(2002, RecordOutcome::Fail);
    ASSERT_TRUE(box.Waiting(0, 10, &waiting, &why));
    ASSERT_EQ(waiting.size(), 1u);
    b.Message = QStringLiteral("changed meanwhile");
    ASSERT_TRUE(store.Finish(b, &why));
    bool marked = true;
    ASSERT_TRUE(box.MarkSent(waiting[0], &marked, &why));
    EXPECT_FALSE(marked);
    EXPECT_EQ(Flags(b.Id), QStringLiteral("1/0/0"));
}

TEST_F(RecordsOutboxTest, TheLinesListingFiltersAsTheLocalOne) {
    Run(4001, RecordOutcome::Pass, QStringLiteral("2026-12-14T23:30:00+01:00"));
    Run(4002, RecordOutcome::Fail, QStringLiteral("2026-12-15T00:30:00+01:00"));
    Run(4001, RecordOutcome::Fail, QStringLiteral("2026-12-16T08:00:00-05:00"));
    ASSERT_TRUE(Sync().Ok);
    // Another station's record, sent by that station.
    StationSettings other{};
    other.Id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    other.Name = QStringLiteral("bench-2");
    RecordStore otherStore;
    QTemporaryDir otherDir;
    QString why;
    ASSERT_TRUE(otherStore.Open(otherDir.filePath(QStringLiteral("db.db")), &why));
    {
        TestRecord r;
        r.StationId = other.Id;
        r.StationName = other.Name;
        r.ProgramVersion = QStringLiteral("1.0");
        r.DeviceType = 7;
        r.SerialNumber = 4001;
        r.StartedAt = QStringLiteral("2026-12-15T10:00:00+00:00");
        ASSERT_TRUE(otherStore.Begin(r, &why)) << why.toStdString();
        r.Outcome = RecordOutcome::Pass;
        r.EndedAt = r.StartedAt;
        ASSERT_TRUE(otherStore.Finish(r, &why));
        RecordsOutbox box(otherStore);
        ASSERT_TRUE(SyncOutboxes({&box}, conninfo, other).Ok);
    }
    struct Case {
        const char* name;
        RecordFilters filters;
        QStringList expected; // "station serial outcome started", newest first
    };
    RecordFilters bySerial, byOutcome, byDay, byType;
    bySerial.SerialNumber = 4001;
    byOutcome.ByOutcome = true;
    byOutcome.Outcome = RecordOutcome::Fail;
    // The bench's own day: 00:30 local on the 15th is inside, 23:30 on the 14th is not.
    byDay.From = byDay.To = QDate(2026, 12, 15);
    byType.DeviceType = 7;
    const Case cases[] = {
        {"serial",
         bySerial,
         {"bench-1 4001 fail 2026-12-16T08:00:00-05:00", "bench-2 4001 pass 2026-12-15T10:00:00+00:00",
          "bench-1 4001 pass 2026-12-14T23:30:00+01:00"}},
        {"outcome",
         byOutcome,
         {"bench-1 4001 fail 2026-12-16T08:00:00-05:00", "bench-1 4002 fail 2026-12-15T00:30:00+01:00"}},
        {"day",
         byDay,
         {"bench-2 4001 pass 2026-12-15T10:00:00+00:00", "bench-1 4002 fail 2026-12-15T00:30:00+01:00"}},
        {"type", byType, {"bench-2 4001 pass 2026-12-15T10:00:00+00:00"}},
    };
    for (const Case& c : cases) {
        std::vector<TestRecord> rows;
        ASSERT_TRUE(ListLineRecords(admin, c.filters, &rows, &why)) << c.name << ": " << why.toStdString();
        QStringList got;
        for (const TestRecord& r : rows)
            got << QStringLiteral("%1 %2 %3 %4")
                       .arg(r.StationName)
                       .arg(r.SerialNumber)
                       .arg(OutcomeName(r.Outcome), r.StartedAt);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // A station renamed later: its records keep the name they were made under, as locally.
    station.Name = QStringLiteral("bench-1 renamed");
    ASSERT_TRUE(Sync().Ok);
    std::vector<TestRecord> rows;
    ASSERT_TRUE(ListLineRecords(admin, byOutcome, &rows, &why)) << why.toStdString();
    ASSERT_EQ(rows.size(), 2u);
    for (const TestRecord& r : rows) EXPECT_EQ(r.StationName, QStringLiteral("bench-1"));
    EXPECT_EQ(
        Scalar(
            QStringLiteral("SELECT name FROM station WHERE station_id = CAST('%1' AS uuid)").arg(station.Id))
            .toString(),
        station.Name);
}

// Every column of a record and of its steps on the server is the local one's, a field for a field;
// a text the server cannot hold (a U+0000 from station.cfg's name) goes repaired and flagged,
// the local record left as it is.
TEST_F(RecordsOutboxTest, EveryColumnOfARecordAndItsStepsIsTheLocalOne) {
    struct Case {
        const char* name;
        std::function<void(TestRecord&)> shape;
        bool repaired;
    };
    const Case cases[] = {
        {"every field set",
         [](TestRecord& r) {
             r.ParamFile = QStringLiteral("/params/m8 line.ini");
             r.ParamSha256 =
                 QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
             r.PumpMode = true;
             r.Seconds = 7;
             r.ProgramVersion = QStringLiteral("2.4.1");
             r.Model = QStringLiteral("QLM M8 plus");
             r.CustomerCode = 31;
             r.SerialNumber = 6001;
             r.StartedAt = QStringLiteral("2026-12-16T19:20:31-03:30");
             r.EndedAt = QStringLiteral("2026-12-16T19:21:02+05:45");
             r.Outcome = RecordOutcome::Fail;
             r.Message = QStringLiteral("input 2 'not' seen");
         },
         false},
        {"no serial number, no parameter file",
         [](TestRecord& r) {
             r.SerialNumber = 0;
             r.Outcome = RecordOutcome::Aborted;
             r.Message = QStringLiteral("stopped");
         },
         false},
        {"a U+0000 in the station's name and the message",
         [](TestRecord& r) {
             r.StationName = QStringLiteral("bench") + QChar(0) + QStringLiteral("2");
             r.Message = QStringLiteral("a") + QChar(0);
         },
         true},
    };
    // The server's columns as text, "null" for NULL; times as the instant and its offset.
    const QString columns = QStringLiteral(
        "coalesce(serial_number::text, 'null'), device_type::text, coalesce(model, 'null'), "
        "coalesce(customer_code::text, 'null'), station_name, coalesce(program_version, 'null'), "
        "coalesce(param_file_name, 'null'), coalesce(param_file_sha256, 'null'), seconds_per_output::text, "
        "pump_mode::text, extract(epoch FROM started_at)::bigint::text, started_utc_offset::text, "
        "coalesce(extract(epoch FROM ended_at)::bigint::text, 'null'), coalesce(ended_utc_offset::text, "
        "'null'), outcome, coalesce(message, 'null'), repaired::text");
    const auto expected = [](const TestRecord& r, bool repaired) {
        const auto orNull = [](const QString& t) { return t.isEmpty() ? QStringLiteral("null") : t; };
        const auto fixed = [](QString t) { return t.replace(QChar(0), QChar::ReplacementCharacter); };
        const QDateTime started = QDateTime::fromString(r.StartedAt, Qt::ISODate);
        const QDateTime ended = QDateTime::fromString(r.EndedAt, Qt::ISODate);
        const bool serialized = r.SerialNumber != 0;
        return QStringList{serialized ? QString::number(r.SerialNumber) : QStringLiteral("null"),
                           QString::number(r.DeviceType),
                           orNull(r.Model),
                           serialized ? QString::number(r.CustomerCode) : QStringLiteral("null"),
                           fixed(r.StationName),
                           r.ProgramVersion,
                           orNull(r.ParamFile),
                           orNull(r.ParamSha256),
                           QString::number(r.Seconds),
                           r.PumpMode ? QStringLiteral("true") : QStringLiteral("false"),
                           QString::number(started.toSecsSinceEpoch()),
                           QString::number(started.offsetFromUtc()),
                           QString::number(ended.toSecsSinceEpoch()),
                           QString::number(ended.offsetFromUtc()),
                           OutcomeName(r.Outcome),
                           fixed(r.Message),
                           repaired ? QStringLiteral("true") : QStringLiteral("false")};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRecord r = Run(0, RecordOutcome::Pass);
        c.shape(r);
        QString why;
        ASSERT_TRUE(store.Finish(r, &why)) << why.toStdString();
        TestRecord local;
        ASSERT_TRUE(store.Load(r.Id, local, &why)) << why.toStdString();
        const SyncResult result = Sync();
        ASSERT_TRUE(result.Ok) << result.Error.toStdString();
        EXPECT_EQ(Flags(r.Id), QStringLiteral("0/1/0"));

        QSqlQuery q(admin.Db());
        ASSERT_TRUE(
            q.exec(QStringLiteral("SELECT %1 FROM test_record WHERE local_id = %2").arg(columns).arg(r.Id)))
            << q.lastError().text().toStdString();
        ASSERT_TRUE(q.next());
        QStringList server;
        for (int k = 0; k < q.record().count(); ++k) server << q.value(k).toString();
        EXPECT_EQ(server, expected(local, c.repaired));

        ASSERT_TRUE(
            q.exec(QStringLiteral("SELECT concat_ws(':', step_no, kind, coalesce(channel::text, 'null'), "
                                  "pump_for, confirmed, coalesce(measured_ms::text, 'null'), "
                                  "since_start_ms) FROM test_step WHERE record_id = %1 ORDER BY step_no")
                       .arg(r.Id)));
        QStringList steps, want;
        while (q.next()) steps << q.value(0).toString();
        for (const TestStep& t : local.Steps)
            want << QStringLiteral("%1:%2:%3:%4:%5:%6:%7")
                        .arg(t.Seq)
                        .arg(StepKindName(t.Kind),
                             t.Kind == StepKind::Reset ? QStringLiteral("null") : QString::number(t.Channel))
                        .arg(t.PumpFor)
                        .arg(t.Ok ? QStringLiteral("t") : QStringLiteral("f"),
                             t.OnMs >= 0 ? QString::number(t.OnMs) : QStringLiteral("null"))
                        .arg(t.AtMs);
        EXPECT_EQ(steps, want);
        // The local record is as it was.
        TestRecord after;
        ASSERT_TRUE(store.Load(r.Id, after, &why));
        EXPECT_EQ(after.StationName, local.StationName);
        EXPECT_EQ(after.Message, local.Message);
    }
}

// A record the server refuses while it answers counts one attempt and lets the ones behind it go.
TEST_F(RecordsOutboxTest, ARecordTheServerRefusesCountsAnAttemptAndLetsTheOthersGo) {
    QSqlQuery q(admin.Db());
    ASSERT_TRUE(q.exec(QStringLiteral("ALTER TABLE test_record ADD CHECK (serial_number <> 7001)")));
    const TestRecord bad = Run(7001, RecordOutcome::Pass);
    const TestRecord behind = Run(7002, RecordOutcome::Pass);
    for (int round = 1; round <= 2; ++round) {
        const SyncResult r = Sync();
        EXPECT_FALSE(r.Ok);
        EXPECT_FALSE(r.Stopped);
        EXPECT_TRUE(r.Error.contains(QStringLiteral("test record %1 ").arg(bad.Id))) << r.Error.toStdString();
        EXPECT_EQ(Flags(bad.Id), QStringLiteral("1/0/%1").arg(round));
        EXPECT_EQ(Flags(behind.Id), QStringLiteral("0/1/0"));
    }
    EXPECT_EQ(
        Scalar(QStringLiteral("SELECT string_agg(serial_number::text, ',') FROM test_record")).toString(),
        QStringLiteral("7002"));
}

// ---- What both outboxes do ----

template <class Kind> class OutboxKindTest : public Kind {};
using OutboxKinds = ::testing::Types<OutboxTest, RecordsOutboxTest>;
struct KindName {
    template <class Kind> static std::string GetName(int) {
        return std::is_same_v<Kind, OutboxTest> ? "Notes" : "Records";
    }
};
TYPED_TEST_SUITE(OutboxKindTest, OutboxKinds, KindName);

TYPED_TEST(OutboxKindTest, AStoppedServerCountsAttemptsAndARestartDrainsTheBacklog) {
    const qint64 a = this->Add(3001);
    const std::optional<qint64> running = this->AddUnfinished(3002);
    ASSERT_TRUE(this->pg.Stop());
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const SyncResult r = this->Sync();
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(r.Error.contains(QLatin1String("cannot be reached"))) << r.Error.toStdString();
        EXPECT_EQ(r.Outboxes[0].Backlog, 1);
        EXPECT_EQ(this->ItemFlags(a), QStringLiteral("1/0/%1").arg(attempt));
    }
    // What may not go yet counts no attempt.
    if (running) {
        EXPECT_EQ(this->ItemFlags(*running), QStringLiteral("1/0/0"));
    }
    // Local work goes on meanwhile.
    const qint64 b = this->Add(3003);
    ASSERT_TRUE(this->pg.Restart());
    const SyncResult r = this->Sync();
    EXPECT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Outboxes[0].Sent, 2);
    // Sent, and the failed attempts are kept.
    EXPECT_EQ(this->ItemFlags(a), QStringLiteral("0/1/2"));
    EXPECT_EQ(this->ItemFlags(b), QStringLiteral("0/1/0"));
    QString why;
    LineServer fresh;
    ASSERT_TRUE(fresh.OpenChecked(this->conninfo, &why)) << why.toStdString();
    QSqlQuery q(fresh.Db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM %1").arg(this->ServerTable())) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 2);
}

TYPED_TEST(OutboxKindTest, TheWorkerThreadSendsSoonAfterALocalChange) {
    TimingRecord t;
    t.ServerSync = std::chrono::milliseconds(60000); // only the change's kick can make it quick
    SetTiming(t);
    LineSender sender(this->conninfo, this->station, this->DatabasePath());
    this->OnChange([&sender] { sender.Kick(); });
    // The round at start finds nothing.
    ASSERT_TRUE(WaitUntil([&] { return sender.Rounds() >= 1; }, 20000));
    const qint64 a = this->Add(5001);
    EXPECT_TRUE(WaitUntil([&] { return this->ItemFlags(a) == QStringLiteral("0/1/0"); }, 20000))
        << this->ItemFlags(a).toStdString();
    EXPECT_EQ(this->ServerKeys(), QStringList{this->Key(5001)});
    this->OnChange(nullptr);
    ResetTiming();
}

} // namespace
