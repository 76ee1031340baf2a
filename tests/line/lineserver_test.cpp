// The line server's connection and schema against a throwaway PostgreSQL: connection strings
// that must be refused, init run twice or at once, and the one clear message for a wrong
// password, an unreachable server and an older schema.
#include "core/stationsettings.h"
#include "core/timing.h"
#include "line/lineserver.h"
#include "support/pgcluster.h"
#include "support/testsupport.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

TEST(ConnInfoTest, PasswordsUrisAndBrokenQuotesAreRefused) {
    struct Case {
        const char* conninfo;
        bool ok;
        const char* reasonPart;
    } cases[] = {
        {"host=db.plant dbname=line user=bench sslmode=verify-full", true, ""},
        {"service=qlmline", true, ""},
        {"host = 'a host' dbname='it''s'", false, "no value"},
        {"host=db password=secret", false, "~/.pgpass"},
        {"host=db PASSWORD = 'se cret'", false, "~/.pgpass"},
        {"postgresql://bench:secret@db/line", false, "~/.pgpass"},
        {"postgresql://bench@db/line", false, "URI"},
        {"host='db", false, "not closed"},
        {"host", false, "no value"},
        {"host=a;dbname=b", false, "semicolon"},
        {"   ", false, "empty"},
    };
    for (const Case& c : cases) {
        QMap<QString, QString> keys;
        QString why;
        EXPECT_EQ(ParseConnInfo(QString::fromUtf8(c.conninfo), &keys, &why), c.ok) << c.conninfo;
        if (!c.ok) {
            EXPECT_TRUE(why.contains(QString::fromUtf8(c.reasonPart)))
                << c.conninfo << ": " << why.toStdString();
            EXPECT_FALSE(why.contains(QLatin1String("secret"))) << why.toStdString();
        }
    }
    QMap<QString, QString> keys;
    ASSERT_TRUE(ParseConnInfo(QStringLiteral("host='a \\'quoted\\' host' sslmode=require"), &keys, nullptr));
    EXPECT_EQ(keys.value(QStringLiteral("host")), QStringLiteral("a 'quoted' host"));
    EXPECT_EQ(keys.value(QStringLiteral("sslmode")), QStringLiteral("require"));
    EXPECT_EQ(DescribeServer(QStringLiteral("host=db port=5433 dbname=line user=bench")),
              QStringLiteral("the line server (host db port 5433 dbname line)"));
    EXPECT_EQ(DescribeServer(QStringLiteral("host=db password=secret")),
              QStringLiteral("the line server (host db)"));
}

// Every form a password was seen in: each is refused, and neither the reason, the redacted string
// nor the server's description holds the password.
TEST(ConnInfoTest, APasswordInAnyFormIsRefusedAndNeverShown) {
    struct Case {
        const char* conninfo;
        const char* redacted;
    } cases[] = {
        {"host=db password=s3cr3t dbname=line", "host=db dbname=line"},
        {"host=db PassWord = 's3 cr3t' dbname=line", "host=db dbname=line"},
        {"host=db password='it\\'s s3cr3t'", "host=db "},
        {"sslpassword=s3cr3t host=db", "host=db"},
        {"dbname='host=x password=s3cr3t'", "dbname='host=x '"},
        {"dbname='host=x password=\\'s3 cr3t\\''", "dbname='host=x '"},
        {"dbname=postgresql://line:s3cr3t@host/db", "dbname=postgresql://line@host/db"},
        {"dbname='postgres://line:s3:cr@t@host:5432/db?sslmode=require'",
         "dbname='postgres://line@host:5432/db?sslmode=require'"},
        {"dbname='postgresql://line@host/db?password=s3cr3t&sslmode=require'",
         "dbname='postgresql://line@host/db?'"},
        {"PostgreSQL://line:s3cr3t@host/db", "PostgreSQL://line@host/db"},
        {"postgresql://host/db?PASSWORD=s3cr3t", "postgresql://host/db?"},
        {"application_name='x password=s3cr3t'", "application_name='x '"},
        {"host=db password=", "host=db "},
    };
    for (const Case& c : cases) {
        const QString conninfo = QString::fromUtf8(c.conninfo);
        SCOPED_TRACE(c.conninfo);
        EXPECT_EQ(RedactConnInfo(conninfo), QString::fromUtf8(c.redacted));
        QString why;
        EXPECT_FALSE(ParseConnInfo(conninfo, nullptr, &why));
        EXPECT_TRUE(why.contains(QLatin1String("~/.pgpass"))) << why.toStdString();
        for (const QString& shown : {why, RedactConnInfo(conninfo), DescribeServer(conninfo)}) {
            EXPECT_FALSE(shown.contains(QLatin1String("s3"))) << shown.toStdString();
            EXPECT_FALSE(shown.contains(QLatin1String("cr3t"))) << shown.toStdString();
        }
    }
    // A URI in any case is refused without repeating it; a word that is no key is not repeated.
    QString why;
    EXPECT_FALSE(ParseConnInfo(QStringLiteral("PostgreSQL://line@host/db"), nullptr, &why));
    EXPECT_TRUE(why.contains(QLatin1String("URI"))) << why.toStdString();
    EXPECT_FALSE(why.contains(QLatin1String("line@host"))) << why.toStdString();
    EXPECT_FALSE(ParseConnInfo(QStringLiteral("host=db s3cr3t"), nullptr, &why));
    EXPECT_FALSE(why.contains(QLatin1String("s3cr3t"))) << why.toStdString();
    // Nothing else is changed, and a nested string is described by its redacted form.
    EXPECT_EQ(RedactConnInfo(QStringLiteral("host=db passfile=/x/pgpass dbname='a b'")),
              QStringLiteral("host=db passfile=/x/pgpass dbname='a b'"));
    EXPECT_EQ(DescribeServer(QStringLiteral("dbname='host=x password=s3cr3t'")),
              QStringLiteral("the line server (dbname host=x )"));
}

TEST(ConnInfoTest, CommandLineThenEnvironmentThenStationFile) {
    StationSettings s;
    s.Server = QStringLiteral("host=file");
    qunsetenv("QLM_SERVER");
    EXPECT_EQ(ResolveServerConnInfo(s, QString()), QStringLiteral("host=file"));
    qputenv("QLM_SERVER", "host=env");
    EXPECT_EQ(ResolveServerConnInfo(s, QString()), QStringLiteral("host=env"));
    EXPECT_EQ(ResolveServerConnInfo(s, QStringLiteral("host=cli")), QStringLiteral("host=cli"));
    qunsetenv("QLM_SERVER");
}

class LineServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        QLM_REQUIRE_POSTGRES(pg);
        QString why;
        conninfo = pg.NewDatabase(&why);
        ASSERT_FALSE(conninfo.isEmpty()) << why.toStdString();
    }
    // A database of its own with the whole schema, and a connection to it.
    void LineDatabase(QString* db, LineServer* s) {
        QString why;
        *db = pg.NewLineDatabase(&why);
        ASSERT_FALSE(db->isEmpty()) << why.toStdString();
        ASSERT_TRUE(s->Open(*db, &why)) << why.toStdString();
    }
    PgCluster& pg = SharedPgCluster();
    QString conninfo;
};

TEST_F(LineServerTest, InitCreatesTheSchemaOnceAndIsSafeToRepeat) {
    LineServer s;
    QString why;
    ASSERT_TRUE(s.Open(conninfo, &why)) << why.toStdString();
    EXPECT_EQ(s.SchemaVersion(), 0);
    EXPECT_FALSE(s.CheckSchema(&why));
    EXPECT_EQ(s.LastFailure(), ServerFailure::NoSchema);
    EXPECT_TRUE(why.contains(QLatin1String("server init"))) << why.toStdString();

    // Benches running init at the same moment all succeed, the schema exists once, and only the
    // first found none.
    constexpr int kBenches = 4;
    bool ok[kBenches] = {};
    int was[kBenches] = {};
    QString errors[kBenches];
    std::vector<std::thread> others;
    for (int b = 1; b < kBenches; ++b)
        others.emplace_back([&, b] {
            LineServer t;
            ok[b] = t.Open(conninfo, &errors[b]) && t.InitSchema(&errors[b], kLineSchemaVersion, &was[b]);
        });
    ok[0] = s.InitSchema(&errors[0], kLineSchemaVersion, &was[0]);
    for (std::thread& t : others) t.join();
    for (int b = 0; b < kBenches; ++b) EXPECT_TRUE(ok[b]) << errors[b].toStdString();
    EXPECT_EQ(std::count(std::begin(was), std::end(was), 0), 1);
    EXPECT_EQ(std::count(std::begin(was), std::end(was), kLineSchemaVersion), kBenches - 1);
    EXPECT_TRUE(s.InitSchema(&why)) << why.toStdString();
    EXPECT_EQ(s.SchemaVersion(), kLineSchemaVersion);
    QSqlQuery q(s.Db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM schema_version")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    for (const char* table :
         {"station", "note", "serial_counter", "serialized_device", "test_record", "test_step"}) {
        ASSERT_TRUE(
            q.exec(QStringLiteral("SELECT to_regclass('%1') IS NOT NULL").arg(QLatin1String(table))) &&
            q.next());
        EXPECT_TRUE(q.value(0).toBool()) << table;
    }
    EXPECT_TRUE(s.CheckSchema(&why)) << why.toStdString();
}

TEST_F(LineServerTest, AnOlderSchemaIsNamedAndInitBringsItUpToDate) {
    LineServer s;
    QString why;
    ASSERT_TRUE(s.Open(conninfo, &why));
    ASSERT_TRUE(s.InitSchema(&why, 1)) << why.toStdString();
    LineServer bench;
    EXPECT_FALSE(bench.OpenChecked(conninfo, &why));
    EXPECT_EQ(bench.LastFailure(), ServerFailure::OldSchema);
    EXPECT_EQ(why, QStringLiteral("%1 has the older schema version 1, this program needs version %2; run "
                                  "\"qlm-cli server init\" to bring it up to date")
                       .arg(DescribeServer(conninfo))
                       .arg(kLineSchemaVersion));
    ASSERT_TRUE(s.InitSchema(&why)) << why.toStdString();
    EXPECT_TRUE(bench.OpenChecked(conninfo, &why)) << why.toStdString();

    // A newer server than the program: it says to update the bench, and init does not touch it.
    QSqlQuery q(s.Db());
    ASSERT_TRUE(q.exec(QStringLiteral("UPDATE schema_version SET version = 99")));
    EXPECT_FALSE(bench.OpenChecked(conninfo, &why));
    EXPECT_EQ(bench.LastFailure(), ServerFailure::NewSchema);
    EXPECT_FALSE(s.InitSchema(&why));
    EXPECT_TRUE(why.contains(QLatin1String("update this bench"))) << why.toStdString();
}

TEST_F(LineServerTest, WrongPasswordAndUnreachableServerGiveOneClearMessage) {
    QTemporaryDir dir;
    const QString pgpass = dir.filePath(QStringLiteral("pgpass"));
    const QString dbname = conninfo.section(QLatin1String("dbname="), 1).section(QLatin1Char(' '), 0, 0);
    auto writePass = [&](const QByteArray& password) {
        QFile f(pgpass);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("127.0.0.1:" + QByteArray::number(pg.Port()) + ":*:qlm_pw:" + password + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    };
    qputenv("PGPASSFILE", QFile::encodeName(pgpass));
    const QString tcp = pg.TcpConnInfo(dbname, QStringLiteral("qlm_pw"));
    QString why;
    writePass("wrong-password");
    LineServer s;
    EXPECT_FALSE(s.Open(tcp, &why));
    EXPECT_EQ(s.LastFailure(), ServerFailure::Login);
    EXPECT_TRUE(why.contains(QLatin1String("refused the login"))) << why.toStdString();
    EXPECT_FALSE(why.contains(QLatin1String("wrong-password"))) << why.toStdString();
    writePass("right-password");
    EXPECT_TRUE(s.Open(tcp, &why)) << why.toStdString();
    qunsetenv("PGPASSFILE");

    // Nothing listens on the port any more.
    ASSERT_TRUE(pg.Stop());
    LineServer gone;
    EXPECT_FALSE(gone.Open(conninfo, &why));
    EXPECT_EQ(gone.LastFailure(), ServerFailure::Unreachable);
    EXPECT_TRUE(why.startsWith(DescribeServer(conninfo) + QStringLiteral(" cannot be reached")))
        << why.toStdString();
}

// Parts of the schema dropped by hand: check names each, init makes it again (twice is the same as
// once) and keeps what the other tables hold.
TEST_F(LineServerTest, ADamagedSchemaIsNamedAndInitRepairsIt) {
    struct Case {
        const char* damage;
        const char* named; // in the check's message and Missing()
    } cases[] = {
        {"DROP TABLE note", "the table note"},
        {"ALTER TABLE station DROP COLUMN fingerprint", "the column station.fingerprint"},
        {"ALTER TABLE test_step DROP COLUMN pump_for", "the column test_step.pump_for"},
        {"DROP TABLE test_record CASCADE", "the table test_record"},
        {"DROP TABLE schema_version", "the table schema_version"},
        {"ALTER TABLE note DROP COLUMN body; DROP INDEX note_datetime_idx", "the column note.body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        QString db, why;
        LineServer s;
        LineDatabase(&db, &s);
        if (HasFatalFailure()) return;
        QSqlQuery q(s.Db());
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO serial_counter VALUES (8, 77)")));
        ASSERT_TRUE(q.exec(QStringLiteral("SET client_min_messages = warning")));
        for (const QString& sql : QString::fromLatin1(c.damage).split(QLatin1Char(';')))
            ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
        LineServer bench;
        EXPECT_FALSE(bench.OpenChecked(db, &why));
        EXPECT_EQ(bench.LastFailure(), ServerFailure::Damaged);
        EXPECT_TRUE(why.startsWith(DescribeServer(db))) << why.toStdString();
        EXPECT_TRUE(why.contains(QLatin1String(c.named))) << why.toStdString();
        EXPECT_TRUE(why.contains(QLatin1String("server init"))) << why.toStdString();
        EXPECT_TRUE(bench.Missing().contains(QLatin1String(c.named)));
        for (int round = 0; round < 2; ++round) {
            int was = -1;
            EXPECT_TRUE(s.InitSchema(&why, kLineSchemaVersion, &was)) << why.toStdString();
            EXPECT_TRUE(bench.OpenChecked(db, &why)) << why.toStdString();
        }
        EXPECT_EQ(s.SchemaVersion(), kLineSchemaVersion);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT next_serial FROM serial_counter")) && q.next());
        EXPECT_EQ(q.value(0).toInt(), 77);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT to_regclass('note_datetime_idx') IS NOT NULL")) &&
                    q.next());
        EXPECT_TRUE(q.value(0).toBool());
    }
}

// A column every row must fill cannot be made up for rows already there: init says so and changes
// nothing, not even the parts it could have made.
TEST_F(LineServerTest, InitRefusesWhatItCannotRepairAndChangesNothing) {
    QString db, why;
    LineServer s;
    LineDatabase(&db, &s);
    if (HasFatalFailure()) return;
    QSqlQuery q(s.Db());
    ASSERT_TRUE(
        q.exec(QStringLiteral("INSERT INTO note (station_id, local_id, device_type, serial_number, "
                              "counters, title, body) VALUES (gen_random_uuid(), 1, 8, 5, '{}', 't', 'b')")));
    ASSERT_TRUE(q.exec(QStringLiteral("ALTER TABLE note DROP COLUMN title")));
    ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE test_step")));
    EXPECT_FALSE(s.InitSchema(&why));
    EXPECT_TRUE(why.startsWith(DescribeServer(db) + QStringLiteral(" cannot repair its schema")))
        << why.toStdString();
    EXPECT_TRUE(why.contains(QLatin1String("note"))) << why.toStdString();
    EXPECT_TRUE(why.contains(QLatin1String("title"))) << why.toStdString();
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT to_regclass('test_step') IS NULL")) && q.next());
    EXPECT_TRUE(q.value(0).toBool());
}

// A second bench with the same station id (a copied settings folder) is refused and changes
// nothing; the bench itself, and one whose row predates fingerprints, go on.
TEST_F(LineServerTest, ASecondBenchWithOneStationIdIsRefused) {
    QString db, why;
    LineServer s;
    LineDatabase(&db, &s);
    if (HasFatalFailure()) return;
    StationSettings first;
    first.Id = QStringLiteral("6f1c1d4e-2a57-4a43-9d0e-0b7c7f3a9e01");
    first.Name = QStringLiteral("bench-1");
    first.Fingerprint = QStringLiteral("aaaa");
    StationSettings copy = first;
    copy.Name = QStringLiteral("bench-1 copy");
    copy.Fingerprint = QStringLiteral("bbbb");
    ASSERT_TRUE(s.RegisterStation(first, &why)) << why.toStdString();
    EXPECT_FALSE(s.RegisterStation(copy, &why));
    EXPECT_EQ(s.LastFailure(), ServerFailure::Clone);
    for (const char* part : {"6f1c1d4e-2a57-4a43-9d0e-0b7c7f3a9e01", "\"bench-1\"", "qlm-cli server new-id",
                             "options window", "nothing"})
        EXPECT_TRUE(why.contains(QLatin1String(part))) << part << ": " << why.toStdString();
    QSqlQuery q(s.Db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT name, fingerprint FROM station")) && q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("bench-1"));
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("aaaa"));
    EXPECT_TRUE(s.RegisterStation(first, &why)) << why.toStdString();
    // A row made before benches had a fingerprint is taken by the first bench that comes.
    ASSERT_TRUE(q.exec(QStringLiteral("UPDATE station SET fingerprint = NULL")));
    EXPECT_TRUE(s.RegisterStation(copy, &why)) << why.toStdString();
    EXPECT_FALSE(s.RegisterStation(first, &why));
}

} // namespace
