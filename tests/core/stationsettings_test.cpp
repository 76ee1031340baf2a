// "station.cfg": the bench's id is made once and then kept, and a damaged file neither crashes nor
// loses the name and server it still holds.
#include "core/paths.h"
#include "core/stationsettings.h"
#include "support/testsupport.h"

#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

// Points the settings folder at a temporary folder, so StationSettingsPath() lies inside it for
// each test.
class StationSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(dir_.isValid());
        // The trailing slash matters, since the folder is used as a prefix of file names.
        SetSettingsDir(dir_.path() + QStringLiteral("/"));
    }
    void TearDown() override { SetSettingsDir(QString()); }
    // Writes text straight to the file, skipping SaveStationSettings, so damaged contents can be
    // set up.
    void WriteRaw(const QByteArray& text) {
        QFile f(StationSettingsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QTemporaryDir dir_;
};

TEST_F(StationSettingsTest, FirstLoadMakesAnIdThatLaterLoadsKeep) {
    QString error;
    const StationSettings first = LoadStationSettings(&error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_FALSE(QUuid::fromString(first.Id).isNull());
    EXPECT_EQ(first.Name, QSysInfo::machineHostName());
    EXPECT_TRUE(first.Server.isEmpty());
    EXPECT_TRUE(QFile::exists(StationSettingsPath()));
    // A second load gives the same id, which shows the first load wrote the id to the file.
    EXPECT_EQ(LoadStationSettings().Id, first.Id);
}

// Non-ASCII name and operator, and a server value holding spaces and '=', must come back
// unchanged.
TEST_F(StationSettingsTest, SavedValuesComeBack) {
    StationSettings s = LoadStationSettings();
    s.Name = QStringLiteral("Banco 3 — linea A");
    s.Server = QStringLiteral("host=db.plant dbname=qlm user=bench3 sslmode=require");
    s.Operator = QStringLiteral("Zoë Müller");
    ASSERT_TRUE(SaveStationSettings(s));
    const StationSettings back = LoadStationSettings();
    EXPECT_EQ(back.Id, s.Id);
    EXPECT_EQ(back.Name, s.Name);
    EXPECT_EQ(back.Server, s.Server);
    EXPECT_EQ(back.Operator, s.Operator);
}

TEST_F(StationSettingsTest, LineBreaksAndBadIdsAreRefusedAndTheFileKept) {
    const StationSettings good = LoadStationSettings();
    // The file as the first load wrote it; each refused save must leave these bytes.
    const QByteArray before = [] {
        QFile f(StationSettingsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // A line break in a value would start a new line of its own: "a\nserver=evil" would read back
    // as a server key. Ids must parse as UUIDs.
    const struct {
        const char* what;
        StationSettings s;
    } cases[] = {
        {"name with a line break",
         {good.Id, QStringLiteral("a\nserver=evil"), QString(), QString(), QString()}},
        {"server with a carriage return",
         {good.Id, good.Name, QStringLiteral("host=x\rid=y"), QString(), QString()}},
        {"no id", {QString(), good.Name, QString(), QString(), QString()}},
        {"junk id", {QStringLiteral("not-a-uuid"), good.Name, QString(), QString(), QString()}},
        {"operator with a line break",
         {good.Id, good.Name, QString(), QString(), QStringLiteral("Anna\nid=x")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        EXPECT_FALSE(SaveStationSettings(c.s, &error));
        EXPECT_FALSE(error.isEmpty());
        QFile f(StationSettingsPath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
    }
}

TEST_F(StationSettingsTest, DamagedFileGetsANewIdAndKeepsWhatItCanRead) {
    const struct {
        const char* what;
        QByteArray text;
        QString name;
        QString server;
    } cases[] = {
        {"empty", QByteArray(), QSysInfo::machineHostName(), QString()},
        {"binary junk", QByteArray("\x00\xff\x01=\x02", 5), QSysInfo::machineHostName(), QString()},
        {"bad id, CRLF lines", "id=123\r\nname=B2\r\nserver=service=line\r\n", QStringLiteral("B2"),
         QStringLiteral("service=line")},
        {"no id, unknown keys", "colour=red\nname= B7 \n", QStringLiteral("B7"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteRaw(c.text);
        const StationSettings s = LoadStationSettings();
        EXPECT_FALSE(QUuid::fromString(s.Id).isNull());
        EXPECT_EQ(s.Name, c.name);
        EXPECT_EQ(s.Server, c.server);
        // The new id must have been written, or each load would make another.
        EXPECT_EQ(LoadStationSettings().Id, s.Id) << "the new id was not kept";
    }
}

// A folder that is not there is not another program's lock: the message says what is wrong.
TEST_F(StationSettingsTest, AMissingFolderIsReportedAsSuchNotAsALock) {
    // The folder is never made, so the file and its lock cannot be made either; the load still
    // gives an id, and the error names station.cfg.lock.
    SetSettingsDir(dir_.filePath(QStringLiteral("not-made/")));
    QString error;
    const StationSettings s = LoadStationSettings(&error);
    EXPECT_FALSE(QUuid::fromString(s.Id).isNull()) << "a run still gets an id";
    EXPECT_FALSE(error.contains(QLatin1String("locked by another program"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("station.cfg.lock"))) << error.toStdString();
}

} // namespace
