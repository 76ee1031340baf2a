// A production line end to end: four qlm-cli benches, each with its own station.cfg, db.db and
// simulated device (qlm-sim with a technician), racing for serial numbers of one model,
// commissioning the devices and sending their notes and test records to a throwaway PostgreSQL; the server
// stopped mid-run and started again; and the one clear message of a wrong password, an unreachable server and
// an older schema.
#include "core/stationsettings.h"
#include "line/lineserver.h"
#include "line/outbox.h"
#include "line/serials.h"
#include "records/recordstore.h"
#include "support/measuredrecords.h"
#include "support/pgcluster.h"
#include "support/testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <thread>

namespace {

struct Bench {
    QTemporaryDir settings;
    SimProcess sim;
    std::vector<int> serials; // confirmed by qlm-cli
    int notes = 0;            // added locally
    int records = 0;          // commissioning runs that left a record
    QStringList failures;
};

class LineCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(QFile::exists(BinPath(QStringLiteral("qlm-cli")))) << "build qlm-cli first";
        QLM_REQUIRE_POSTGRES(pg);
        QString why;
        conninfo = pg.NewDatabase(&why);
        ASSERT_FALSE(conninfo.isEmpty()) << why.toStdString();
    }
    // qlm-cli with the bench's own settings folder and the server given on the command line.
    ProcessResult Cli(Bench* b, const QStringList& args, const QString& server = {},
                      const QString& timingScale = {}) {
        QStringList all{QStringLiteral("--server"), server.isEmpty() ? conninfo : server};
        if (b) all << QStringLiteral("--port") << b->sim.LinkPath();
        QList<QPair<QString, QString>> env{
            {QStringLiteral("QLM_SERVER"), QString()},
            {QStringLiteral("QLM_SETTINGS_DIR"), b ? b->settings.path() : QString()}};
        if (!timingScale.isEmpty()) env.append({QStringLiteral("QLM_TIMING_SCALE"), timingScale});
        return RunProgram(BinPath(QStringLiteral("qlm-cli")), all + args, env);
    }
    // One device on one bench: a serial number from the server, a note, a sync. `serverUp` says
    // what the bench should see.
    void Device(Bench* b, int k, bool serverUp) {
        const ProcessResult w = Cli(b, {"serial", "write", "--server-serial", "--customer", "2", "--date",
                                        "05/03/25", "--note", QStringLiteral("DEV %1").arg(k)});
        if (serverUp) {
            const QJsonObject o = QJsonDocument::fromJson(w.out.toUtf8()).object();
            if (w.code == 0 && o.contains(QStringLiteral("serial")))
                b->serials.push_back(o.value(QStringLiteral("serial")).toInt());
            else
                b->failures << QStringLiteral("write %1: %2").arg(w.code).arg(w.err);
        } else if (w.code != 5 || w.err.count(QLatin1Char('\n')) != 1 ||
                   !w.err.contains(QLatin1String("nothing was written to the device"))) {
            b->failures << QStringLiteral("write while down %1: %2").arg(w.code).arg(w.err);
        }
        const ProcessResult n = Cli(b, {"notes", "add", "--title", QStringLiteral("device %1").arg(k)});
        if (n.code == 0)
            ++b->notes;
        else
            b->failures << QStringLiteral("note: %1").arg(n.err);
        const ProcessResult s = Cli(b, {"notes", "sync"});
        if (s.code != (serverUp ? 0 : 5)) b->failures << QStringLiteral("sync %1: %2").arg(s.code).arg(s.err);
        // Device 2 is commissioned while the server is down: its record waits, and the sync after
        // the restart (every device ends with one) takes it.
        if (k == 2) {
            const ProcessResult c = Cli(b, {"commission", "--seconds", "1"});
            if (c.code == 0)
                ++b->records;
            else
                b->failures << QStringLiteral("commission %1: %2").arg(c.code).arg(c.err);
        }
        const ProcessResult rs = Cli(b, {"records", "sync"});
        if (rs.code != (serverUp ? 0 : 5))
            b->failures << QStringLiteral("records sync %1: %2").arg(rs.code).arg(rs.err);
    }
    void RunBenches(std::vector<std::unique_ptr<Bench>>& benches, int from, int to, bool serverUp) {
        std::vector<std::thread> threads;
        for (auto& b : benches)
            threads.emplace_back([&, bench = b.get()] {
                for (int k = from; k < to; ++k) Device(bench, k, serverUp);
            });
        for (std::thread& t : threads) t.join();
        for (auto& b : benches)
            EXPECT_TRUE(b->failures.isEmpty()) << b->failures.join(QLatin1Char('\n')).toStdString();
    }
    // The schema made, and one note waiting on a bench with a model 8.
    void InitWithANote(Bench* b, const QString& title) {
        ASSERT_EQ(Cli(nullptr, {"server", "init"}).code, 0);
        ASSERT_TRUE(b->sim.Start({QStringLiteral("--model"), QStringLiteral("8")}));
        ASSERT_EQ(Cli(b, {"notes", "add", "--title", title}).code, 0);
    }
    // Statements run on the server as its owner, the way someone with psql would.
    void OnServer(const QStringList& statements) {
        LineServer s;
        QString why;
        ASSERT_TRUE(s.Open(conninfo, &why)) << why.toStdString();
        QSqlQuery q(s.Db());
        for (const QString& sql : statements) ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
    }
    QVariant Scalar(const QString& sql) {
        LineServer s;
        QString why;
        if (!s.Open(conninfo, &why)) return QStringLiteral("? ") + why;
        QSqlQuery q(s.Db());
        if (!q.exec(sql) || !q.next()) return QStringLiteral("?");
        return q.value(0);
    }

    PgCluster& pg = SharedPgCluster();
    QString conninfo;
};

TEST_F(LineCliTest, FourBenchesShareOneModelAndSurviveTheServerStopping) {
    const ProcessResult init = Cli(nullptr, {"server", "init"});
    ASSERT_EQ(init.code, 0) << init.err.toStdString();
    EXPECT_EQ(init.out, QStringLiteral("{\"schema\":%1,\"was\":0}\n").arg(kLineSchemaVersion));

    std::vector<std::unique_ptr<Bench>> benches;
    for (int b = 0; b < 4; ++b) {
        benches.push_back(std::make_unique<Bench>());
        // Model 7 (two outputs, one input) keeps each commissioning short.
        ASSERT_TRUE(benches.back()->sim.Start({QStringLiteral("--model"), QStringLiteral("7"),
                                               QStringLiteral("--technician"), QStringLiteral("--toggle-ms"),
                                               QStringLiteral("30")}));
    }
    RunBenches(benches, 0, 2, true);
    // A bench killed between its reservation and the device's answer: the number stays reserved,
    // the only gap allowed.
    {
        LineServer s;
        QString why;
        ASSERT_TRUE(s.OpenChecked(conninfo, &why)) << why.toStdString();
        StationSettings crashed;
        crashed.Id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        crashed.Name = QStringLiteral("crashed");
        int32_t serial = 0;
        ASSERT_TRUE(ReserveSerial(s, crashed, 7, 2, &serial, &why)) << why.toStdString();
    }
    ASSERT_TRUE(pg.Stop());
    RunBenches(benches, 2, 3, false);
    // The backlog is kept and its attempts counted.
    const ProcessResult check = Cli(benches[1].get(), {"server", "check"});
    EXPECT_EQ(check.code, 5);
    EXPECT_TRUE(check.out.contains(QLatin1String("\"reachable\":false"))) << check.out.toStdString();
    EXPECT_TRUE(
        check.out.contains(QLatin1String("\"backlog\":{\"notes\":1,\"records\":1,\"param_writes\":0}")))
        << check.out.toStdString();
    {
        const QString name = QStringLiteral("bench_db");
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(benches[1]->settings.filePath(QStringLiteral("db.db")));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral(
                        "SELECT NoteNumTentativiServer FROM Note WHERE NoteFlagDaInviareServer = 1")) &&
                    q.next());
        EXPECT_EQ(q.value(0).toInt(), 1);
        ASSERT_TRUE(q.exec(QStringLiteral(
                        "SELECT NumTentativiServer FROM TestRecord WHERE FlagDaInviareServer = 1")) &&
                    q.next());
        EXPECT_EQ(q.value(0).toInt(), 1);
        q.finish();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    ASSERT_TRUE(pg.Restart());
    RunBenches(benches, 3, 5, true);
    // A run killed mid-test: the next program on that bench marks its record aborted, and that
    // record is finished and goes too.
    {
        QProcess killed;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QLM_SETTINGS_DIR"), benches[0]->settings.path());
        killed.setProcessEnvironment(env);
        killed.start(BinPath(QStringLiteral("qlm-cli")),
                     {QStringLiteral("--port"), benches[0]->sim.LinkPath(), QStringLiteral("commission"),
                      QStringLiteral("--seconds"), QStringLiteral("30")});
        ASSERT_TRUE(killed.waitForStarted());
        // Killed once the first output is on (its record is then in db.db, running).
        QByteArray said;
        while (!said.contains("\"phase\":\"output\"") && killed.waitForReadyRead(20000))
            said += killed.readAllStandardOutput();
        ASSERT_TRUE(said.contains("\"phase\":\"output\"")) << said.toStdString();
        const qint64 pid = killed.processId();
        killed.kill();
        killed.waitForFinished();
        // The next program on that port would take its lock over; nothing will, so it goes here.
        RemovePortLockFiles(benches[0]->sim.LinkPath(), pid);
        ++benches[0]->records;
        const ProcessResult rs = Cli(benches[0].get(), {"records", "sync"});
        EXPECT_EQ(rs.code, 0) << rs.err.toStdString();
        EXPECT_TRUE(rs.out.startsWith(QLatin1String("{\"sent\":1,"))) << rs.out.toStdString();
    }

    std::set<int> all;
    int written = 0, notes = 0, records = 0;
    for (auto& b : benches) {
        EXPECT_EQ(b->serials.size(), 4u);
        written += int(b->serials.size());
        notes += b->notes;
        records += b->records;
        all.insert(b->serials.begin(), b->serials.end());
        const ProcessResult c = Cli(b.get(), {"server", "check"});
        EXPECT_EQ(c.code, 0) << c.err.toStdString();
        EXPECT_TRUE(
            c.out.contains(QLatin1String("\"backlog\":{\"notes\":0,\"records\":0,\"param_writes\":0}")))
            << c.out.toStdString();
    }
    EXPECT_EQ(int(all.size()), written);
    // 16 written and one reserved: 1..17 without a hole.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM serialized_device")).toInt(), written + 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT max(serial_number) FROM serialized_device")).toInt(),
              written + 1);
    EXPECT_EQ(
        Scalar(QStringLiteral("SELECT count(*) FROM serialized_device WHERE state = 'reserved'")).toInt(), 1);
    // Every note once.
    EXPECT_EQ(notes, 20);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM note")).toInt(), notes);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(DISTINCT (station_id, local_id)) FROM note")).toInt(),
              notes);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM station")).toInt(), 4);
    // Every record once, with every step it has locally, and the killed run aborted.
    EXPECT_EQ(records, 5);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM test_record")).toInt(), records);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM test_record WHERE outcome = 'pass'")).toInt(), 4);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM test_record WHERE outcome = 'aborted'")).toInt(),
              1);
    int localSteps = 0;
    for (auto& b : benches) {
        const ProcessResult list = Cli(b.get(), {"records", "list"});
        for (const QString& line : list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const int id =
                QJsonDocument::fromJson(line.toUtf8()).object().value(QStringLiteral("id")).toInt();
            const ProcessResult show = Cli(b.get(), {"records", "show", QString::number(id)});
            localSteps += QJsonDocument::fromJson(show.out.toUtf8())
                              .object()
                              .value(QStringLiteral("steps"))
                              .toArray()
                              .size();
        }
    }
    // At least four whole runs of seven steps (two outputs on and off, the input off and on,
    // the reset); the killed run adds what it had reached.
    EXPECT_GE(localSteps, 4 * 7);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM test_step")).toInt(), localSteps);
    // The line's records of one serial number, each with its station's name.
    // Device 2, commissioned while nothing could be written to it, still carried device 1's number.
    ASSERT_GE(benches[2]->serials.size(), 2u);
    const ProcessResult lineRecords =
        Cli(nullptr, {"records", "list", "--server", "--serial", QString::number(benches[2]->serials[1])});
    EXPECT_EQ(lineRecords.code, 0) << lineRecords.err.toStdString();
    EXPECT_EQ(lineRecords.out.count(QLatin1Char('\n')), 1) << lineRecords.out.toStdString();
    EXPECT_EQ(Cli(nullptr, {"records", "list", "--server", "--outcome", "pass"}).out.count(QLatin1Char('\n')),
              4);

    // The line's notes of one bench's device 4, with the station's name, and the exported log.
    const ProcessResult list = Cli(nullptr, {"notes", "list", "--server", "--order", "serial"});
    EXPECT_EQ(list.code, 0) << list.err.toStdString();
    EXPECT_EQ(list.out.count(QLatin1Char('\n')), notes);
    EXPECT_TRUE(list.out.contains(QLatin1String("\"station\":"))) << list.out.toStdString();
    QTemporaryDir out;
    const QString csv = out.filePath(QStringLiteral("line.csv"));
    const ProcessResult exp = Cli(nullptr, {"serial", "export", "--model", "7", csv});
    EXPECT_EQ(exp.code, 0) << exp.err.toStdString();
    EXPECT_EQ(exp.out, QStringLiteral("{\"model\":7,\"written\":%1,\"reserved\":1,\"next\":%2}\n")
                           .arg(written)
                           .arg(written + 2));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray log = f.readAll();
    EXPECT_EQ(log.count("\r\n"), written + 2);
    EXPECT_TRUE(log.endsWith(QStringLiteral("QLM M7,2,%1,,NEXT\r\n").arg(written + 2).toUtf8()))
        << log.toStdString();
}

TEST_F(LineCliTest, WrongPasswordUnreachableAndOlderSchemaEachSayOneThing) {
    Bench bench;
    const QString dbname = conninfo.section(QLatin1String("dbname="), 1).section(QLatin1Char(' '), 0, 0);
    ASSERT_TRUE(bench.sim.Start({QStringLiteral("--model"), QStringLiteral("8")}));
    // A note saved before stays waiting, whatever the server says.
    const ProcessResult add = Cli(&bench, {"notes", "add", "--title", "kept"});
    ASSERT_EQ(add.code, 0) << add.err.toStdString();
    ASSERT_EQ(Cli(nullptr, {"server", "init"}).code, 0);

    QTemporaryDir dir;
    const QString pgpass = dir.filePath(QStringLiteral("pgpass"));
    QFile f(pgpass);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("*:*:*:qlm_pw:not-the-password\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    qputenv("PGPASSFILE", QFile::encodeName(pgpass));
    const ProcessResult login =
        Cli(&bench, {"notes", "sync"}, pg.TcpConnInfo(dbname, QStringLiteral("qlm_pw")));
    qunsetenv("PGPASSFILE");
    EXPECT_EQ(login.code, 5);
    EXPECT_EQ(login.err.count(QLatin1Char('\n')), 1) << login.err.toStdString();
    EXPECT_TRUE(login.err.contains(QLatin1String("refused the login"))) << login.err.toStdString();
    EXPECT_FALSE(login.err.contains(QLatin1String("not-the-password")));
    EXPECT_TRUE(
        login.out.contains(QLatin1String("\"backlog\":{\"notes\":1,\"records\":0,\"param_writes\":0}")))
        << login.out.toStdString();

    const ProcessResult password =
        Cli(&bench, {"server", "check"}, conninfo + QStringLiteral(" password=abc"));
    EXPECT_EQ(password.code, 1);
    EXPECT_TRUE(password.err.contains(QLatin1String("~/.pgpass"))) << password.err.toStdString();
    EXPECT_FALSE(password.err.contains(QLatin1String("abc")));

    const ProcessResult gone = Cli(&bench, {"server", "check"},
                                   QStringLiteral("host=127.0.0.1 port=1 dbname=x user=y connect_timeout=2"));
    EXPECT_EQ(gone.code, 5);
    EXPECT_EQ(gone.err.count(QLatin1Char('\n')), 1) << gone.err.toStdString();
    EXPECT_TRUE(gone.err.contains(QLatin1String("cannot be reached"))) << gone.err.toStdString();
    EXPECT_TRUE(gone.out.contains(QLatin1String("\"reachable\":false,\"login\":null")))
        << gone.out.toStdString();
    // A server that answered and refused the login was reached.
    qputenv("PGPASSFILE", QFile::encodeName(pgpass));
    const ProcessResult refused =
        Cli(&bench, {"server", "check"}, pg.TcpConnInfo(dbname, QStringLiteral("qlm_pw")));
    qunsetenv("PGPASSFILE");
    EXPECT_EQ(refused.code, 5);
    EXPECT_TRUE(refused.out.contains(QLatin1String("\"reachable\":true,\"login\":false")))
        << refused.out.toStdString();
    EXPECT_TRUE(refused.err.contains(QLatin1String("refused the login"))) << refused.err.toStdString();

    {
        LineServer s;
        QString why;
        ASSERT_TRUE(s.Open(conninfo, &why));
        QSqlQuery q(s.Db());
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE schema_version SET version = 1")));
    }
    const ProcessResult old = Cli(&bench, {"notes", "sync"});
    EXPECT_EQ(old.code, 5);
    EXPECT_EQ(old.err.count(QLatin1Char('\n')), 1) << old.err.toStdString();
    EXPECT_TRUE(old.err.contains(QLatin1String("older schema version 1"))) << old.err.toStdString();
    const ProcessResult local = Cli(&bench, {"notes", "list"});
    EXPECT_EQ(local.code, 0);
    EXPECT_EQ(local.out.count(QLatin1Char('\n')), 1) << local.out.toStdString();
}

} // namespace

namespace {

// Test records written by a newer release cannot be read: `records sync` says so and sends
// nothing, while the notes still go and show the records' backlog as unknown.
TEST_F(LineCliTest, UnreadableRecordsStopOnlyTheRecords) {
    Bench bench;
    InitWithANote(&bench, QStringLiteral("kept"));
    if (HasFatalFailure()) return;
    {
        const QString name = QStringLiteral("newer_records");
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(bench.settings.filePath(QStringLiteral("db.db")));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA user_version=99")));
        q.finish();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    const ProcessResult records = Cli(&bench, {"records", "sync"});
    EXPECT_EQ(records.code, 2);
    EXPECT_TRUE(records.err.contains(QLatin1String("newer release"))) << records.err.toStdString();
    const ProcessResult notes = Cli(&bench, {"notes", "sync"});
    EXPECT_EQ(notes.code, 0) << notes.err.toStdString();
    EXPECT_EQ(
        notes.out,
        QStringLiteral("{\"sent\":1,\"backlog\":{\"notes\":0,\"records\":null,\"param_writes\":null}}\n"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM note")).toInt(), 1);
}

// A password given in any form (a mixed-case URI, a quoted value, a connection string or URI
// inside dbname, sslpassword) is refused, and no line a program prints holds it, whether it came
// from --server or from QLM_SERVER.
TEST_F(LineCliTest, NoOutputHoldsAPasswordInAnyForm) {
    ASSERT_EQ(Cli(nullptr, {"server", "init"}).code, 0);
    Bench bench;
    const QString forms[] = {
        QStringLiteral("PostgreSQL://line:s3cr3t@localhost/db"),
        QStringLiteral("host=localhost dbname='host=x password=s3cr3t'"),
        QStringLiteral("dbname=postgresql://line:s3cr3t@localhost/db"),
        QStringLiteral("host=localhost PASSWORD = 's3 cr3t'"),
        QStringLiteral("host=localhost dbname=line sslpassword=s3cr3t"),
        conninfo + QStringLiteral(" application_name='a password=s3cr3t'"),
    };
    for (const QString& form : forms) {
        SCOPED_TRACE(form.toStdString());
        for (const char* command : {"server check", "notes sync", "records sync", "notes list --server"}) {
            for (bool fromEnvironment : {false, true}) {
                QList<QPair<QString, QString>> env{
                    {QStringLiteral("QLM_SETTINGS_DIR"), bench.settings.path()},
                    {QStringLiteral("QLM_SERVER"), form}};
                QStringList args = QString::fromLatin1(command).split(QLatin1Char(' '));
                if (!fromEnvironment) args = QStringList{QStringLiteral("--server"), form} + args;
                const ProcessResult r = RunProgram(BinPath(QStringLiteral("qlm-cli")), args, env);
                EXPECT_EQ(r.code, 1) << command << ": " << r.err.toStdString();
                EXPECT_TRUE(r.err.contains(QLatin1String("~/.pgpass")) ||
                            r.err.contains(QLatin1String("URI")))
                    << r.err.toStdString();
                for (const char* part : {"s3", "cr3t"})
                    EXPECT_FALSE((r.out + r.err).contains(QLatin1String(part)))
                        << command << ": " << (r.out + r.err).toStdString();
            }
        }
    }
}

// A bench made by copying another's settings folder presents the same station id: the server
// refuses it without touching the first bench's notes, says how to give the copy an id of its
// own, and after "server new-id" the copy's notes go under that id.
TEST_F(LineCliTest, ACopiedBenchIsRefusedUntilItTakesANewId) {
    ASSERT_EQ(Cli(nullptr, {"server", "init"}).code, 0);
    Bench first, copy;
    for (Bench* b : {&first, &copy})
        ASSERT_TRUE(b->sim.Start({QStringLiteral("--model"), QStringLiteral("8")}));
    StationSettings settings;
    settings.Id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    settings.Name = QStringLiteral("bench-1");
    for (Bench* b : {&first, &copy}) {
        QFile f(b->settings.filePath(QStringLiteral("station.cfg")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(FormatStationSettings(settings));
    }
    for (Bench* b : {&first, &copy})
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(Cli(b, {"notes", "add", "--title",
                              QStringLiteral("%1 %2").arg(b == &first ? "first" : "copy").arg(k)})
                          .code,
                      0);
    const ProcessResult one = Cli(&first, {"notes", "sync"});
    EXPECT_EQ(one.code, 0) << one.err.toStdString();
    for (const char* command : {"notes sync", "server check"}) {
        const ProcessResult refused = Cli(&copy, QString::fromLatin1(command).split(QLatin1Char(' ')));
        EXPECT_EQ(refused.code, 5) << command;
        EXPECT_EQ(refused.err.count(QLatin1Char('\n')), 1) << refused.err.toStdString();
        for (const char* part : {"another bench", "\"bench-1\"", "qlm-cli server new-id", "options window"})
            EXPECT_TRUE(refused.err.contains(QLatin1String(part)))
                << part << ": " << refused.err.toStdString();
    }
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM note")).toInt(), 3);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM note WHERE title LIKE 'first%'")).toInt(), 3);

    const ProcessResult renewed = Cli(&copy, {"server", "new-id"});
    ASSERT_EQ(renewed.code, 0) << renewed.err.toStdString();
    const QJsonObject ids = QJsonDocument::fromJson(renewed.out.toUtf8()).object();
    EXPECT_EQ(ids.value(QStringLiteral("was")).toString(), settings.Id);
    const QString newId = ids.value(QStringLiteral("station_id")).toString();
    EXPECT_NE(newId, settings.Id);
    const ProcessResult sent = Cli(&copy, {"notes", "sync"});
    EXPECT_EQ(sent.code, 0) << sent.err.toStdString();
    EXPECT_EQ(
        Scalar(QStringLiteral(
                   "SELECT count(*) FROM note WHERE title LIKE 'copy%' AND station_id = CAST('%1' AS uuid)")
                   .arg(newId))
            .toInt(),
        3);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM note")).toInt(), 6);
    EXPECT_EQ(Cli(&first, {"notes", "sync"}).code, 0);
    QFile kept(copy.settings.filePath(QStringLiteral("station.cfg")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll().contains("name=bench-1\n"));
}

// A table dropped by hand: the sync names the server and the missing table, check lists it, and
// init makes it again.
TEST_F(LineCliTest, ADamagedSchemaIsNamedByCheckAndRepairedByInit) {
    Bench bench;
    InitWithANote(&bench, QStringLiteral("kept"));
    if (HasFatalFailure()) return;
    OnServer(
        {QStringLiteral("DROP TABLE note"), QStringLiteral("ALTER TABLE station DROP COLUMN last_seen")});
    const ProcessResult sync = Cli(&bench, {"notes", "sync"});
    EXPECT_EQ(sync.code, 5);
    EXPECT_TRUE(sync.err.contains(DescribeServer(conninfo))) << sync.err.toStdString();
    EXPECT_TRUE(sync.err.contains(QLatin1String("the table note"))) << sync.err.toStdString();
    EXPECT_FALSE(sync.err.contains(QLatin1String("kept"))) << sync.err.toStdString();
    const ProcessResult check = Cli(&bench, {"server", "check"});
    EXPECT_EQ(check.code, 5);
    EXPECT_TRUE(check.out.contains(QLatin1String("\"missing\":[\"station.last_seen\",\"note\"]")))
        << check.out.toStdString();
    const ProcessResult init = Cli(nullptr, {"server", "init"});
    EXPECT_EQ(init.code, 0) << init.err.toStdString();
    EXPECT_EQ(init.out, QStringLiteral("{\"schema\":%1,\"was\":%1}\n").arg(kLineSchemaVersion));
    EXPECT_EQ(Cli(&bench, {"server", "check"}).code, 0);
    EXPECT_EQ(Cli(&bench, {"notes", "sync"}).code, 0);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT title FROM note")).toString(), QStringLiteral("kept"));
}

// The server ends the connection in the middle of a round (as a server stopping does): one line
// on standard error names the server and says it is gone, and the note waits for the next round.
TEST_F(LineCliTest, AServerGoneMidSyncIsNamedOnOneLine) {
    Bench bench;
    InitWithANote(&bench, QStringLiteral("waits"));
    if (HasFatalFailure()) return;
    OnServer(
        {QStringLiteral("CREATE FUNCTION gone() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM "
                        "pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$"),
         QStringLiteral("CREATE TRIGGER gone BEFORE INSERT ON note FOR EACH ROW EXECUTE FUNCTION gone()")});
    const ProcessResult sync = Cli(&bench, {"notes", "sync"});
    EXPECT_EQ(sync.code, 5);
    EXPECT_EQ(sync.err.count(QLatin1Char('\n')), 1) << sync.err.toStdString();
    EXPECT_TRUE(sync.err.contains(DescribeServer(conninfo) + QStringLiteral(" cannot be reached")))
        << sync.err.toStdString();
    EXPECT_TRUE(sync.out.contains(QLatin1String("\"backlog\":{\"notes\":1,"))) << sync.out.toStdString();
    EXPECT_FALSE(sync.err.contains(QLatin1String("waits"))) << sync.err.toStdString();
}

// records stats --server takes every station's measurements: two benches' seeded values, the
// figures worked out by hand for the whole line and for one bench alone.
TEST_F(LineCliTest, StatsOverTheLineTakeEveryStation) {
    ASSERT_EQ(Cli(nullptr, {"server", "init"}).code, 0);
    QTemporaryDir dir;
    const std::vector<SeededValue> benches[] = {
        {{"AI2 mean", 4.0, 3.0, 5.0, 1}, {"AI2 mean", 4.2, 3.0, 5.0, 2}, {"AI2 mean", 4.4, 3.0, 5.0, 3}},
        {{"AI2 mean", 4.6, 3.0, 5.0, 1}, {"AI2 mean", 5.2, 3.0, 5.0, 2}, {"other", 1, 0.0, 2.0, 2}},
    };
    QString dbs[2];
    for (int k = 0; k < 2; ++k) {
        StationSettings station;
        station.Id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        station.Name = QStringLiteral("bench-%1").arg(k);
        dbs[k] = dir.filePath(QStringLiteral("db%1.db").arg(k));
        QString why;
        ASSERT_TRUE(SeedMeasuredRecords(dbs[k], station.Id, station.Name, benches[k], &why))
            << why.toStdString();
        RecordStore store;
        ASSERT_TRUE(store.Open(dbs[k], &why)) << why.toStdString();
        RecordsOutbox box(store);
        const SyncResult sent = SyncOutboxes({&box}, conninfo, station);
        ASSERT_TRUE(sent.Ok) << sent.Error.toStdString();
    }
    struct Case {
        const char* what;
        QStringList where;
        int count;
        double mean, stddev, outsideShare, cpk;
    };
    // The line: 4.0 4.2 4.4 4.6 5.2, mean 4.48; squared deviations 0.2304 0.0784 0.0064 0.0144
    // 0.5184, s = sqrt(0.848 / 4); Cpk = min(5 - 4.48, 4.48 - 3) / 3s; one value of five above 5.
    const double s = std::sqrt(0.848 / 4);
    const Case cases[] = {
        {"the line", {"--server"}, 5, 4.48, s, 0.2, 0.52 / (3 * s)},
        // The second bench alone: 4.6 and 5.2, mean 4.9, s = sqrt(0.18); (5 - 4.9) / 3s.
        {"one bench", {"--db", dbs[1]}, 2, 4.9, std::sqrt(0.18), 0.5, 0.1 / (3 * std::sqrt(0.18))},
        {"the line, one serial",
         {"--server", "--serial", "2"},
         2,
         4.7,
         std::sqrt(0.5),
         0.5,
         0.3 / (3 * std::sqrt(0.5))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r =
            Cli(nullptr, QStringList{"records", "stats", "--measurement", "AI2 mean"} + c.where);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        EXPECT_EQ(o[QStringLiteral("count")].toInt(), c.count) << r.out.toStdString();
        EXPECT_NEAR(o[QStringLiteral("mean")].toDouble(), c.mean, 1e-9);
        EXPECT_NEAR(o[QStringLiteral("stddev")].toDouble(), c.stddev, 1e-9);
        EXPECT_NEAR(o[QStringLiteral("outside_share")].toDouble(), c.outsideShare, 1e-9);
        EXPECT_NEAR(o[QStringLiteral("cpk")].toDouble(), c.cpk, 1e-9);
    }
}

} // namespace
