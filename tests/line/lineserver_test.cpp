// The line server's connection and schema against a throwaway PostgreSQL: connection strings
// that must be refused, init run twice or at once, and the one clear message for a wrong
// password, an unreachable server and an older schema.
#include "core/stationsettings.h"
#include "core/timing.h"
#include "line/lineserver.h"
#include "support/pgcluster.h"
#include "support/testsupport.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

#include <thread>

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
        {"postgresql://bench:secret@db/line", false, "URI"},
        {"host='db", false, "not closed"},
        {"host", false, "no value"},
        {"host=a;dbname=b", false, "';'"},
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
    EXPECT_EQ(DescribeServer(QStringLiteral("host=db password=secret")), QStringLiteral("the line server"));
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

    // Two benches running init at the same moment both succeed, and the schema exists once.
    bool ok[2] = {};
    QString errors[2];
    std::thread other([&] {
        LineServer t;
        ok[1] = t.Open(conninfo, &errors[1]) && t.InitSchema(&errors[1]);
    });
    ok[0] = s.InitSchema(&errors[0]);
    other.join();
    EXPECT_TRUE(ok[0]) << errors[0].toStdString();
    EXPECT_TRUE(ok[1]) << errors[1].toStdString();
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

} // namespace
