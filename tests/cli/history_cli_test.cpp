// A device's history end to end: the real qlm-cli against qlm-sim (with a technician) takes one
// device through its serialization, parameter writes, a commissioning and a note, then lists its
// history from this bench and, after the bench's sync, from a throwaway PostgreSQL.
#include "files/serialfile.h"
#include "line/lineserver.h"
#include "support/pgcluster.h"
#include "support/testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened reads as empty, so a missing log fails the comparison against the
// expected bytes instead of stopping the test.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets its own settings folder and simulator process. conninfo stays empty unless the
// server test fills it; from then on every Cli call passes it with --server.
class HistoryCliTest : public ::testing::Test {
  protected:
    // The technician flag makes the simulator switch the input, every 30 ms here, so the
    // commissioning's input phase sees it change and can pass.
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(QFile::exists(BinPath(QStringLiteral("qlm-cli")))) << "build qlm-cli first";
        ASSERT_TRUE(settings.isValid());
        // Model 7 (two outputs, one input) keeps the commissioning short.
        ASSERT_TRUE(sim.Start({QStringLiteral("--model"), QStringLiteral("7"), QStringLiteral("--technician"),
                               QStringLiteral("--toggle-ms"), QStringLiteral("30")}));
    }
    // qlm-cli with this bench's settings folder (station.cfg, db.db); `device` adds the port.
    ProcessResult Cli(const QStringList& args, bool device = true, const QString& timingScale = {}) {
        // Arguments go in a fixed order: --server with its value, then --port, then the command.
        // QLM_SETTINGS_DIR points every run of one test at the same temporary folder, so all the
        // commands share one station.cfg and one db.db.
        QStringList all;
        if (!conninfo.isEmpty()) all << QStringLiteral("--server") << conninfo;
        if (device) all << QStringLiteral("--port") << sim.LinkPath();
        QList<QPair<QString, QString>> env{{QStringLiteral("QLM_SERVER"), QString()},
                                           {QStringLiteral("QLM_SETTINGS_DIR"), settings.path()}};
        // The timing scale is passed only when given; the other calls run with the program's own
        // waits.
        if (!timingScale.isEmpty()) env.append({QStringLiteral("QLM_TIMING_SCALE"), timingScale});
        return RunProgram(BinPath(QStringLiteral("qlm-cli")), all + args, env);
    }
    QString File(const QString& name) const { return settings.filePath(name); }
    // The device's own parameters as a file, with parameter 1 set to `value`.
    QString ParamFile(const QString& name, int value) {
        // Reads the device's current parameters into the file, then rewrites only the PARAM_01
        // entry. For example, "PARAM_01=10\r" becomes "PARAM_01=123\r". The span replaced runs up
        // to the next '\r', so the file's lines must end with a carriage return.
        const QString path = File(name);
        const ProcessResult r = Cli({"params", "read", "--out", path});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        QByteArray text = ReadAll(path);
        const qsizetype at = text.indexOf("PARAM_01=");
        EXPECT_GE(at, 0);
        const qsizetype end = text.indexOf('\r', at);
        text.replace(at, end - at, "PARAM_01=" + QByteArray::number(value));
        QFile f(path);
        // Truncate matters when the new text is shorter than the old one, as when 123 becomes 77;
        // without it, old bytes would stay at the end of the file.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return path;
    }
    // After the serialization: a parameter write from the command line, a commissioning that
    // first writes a parameter file, a note. Parameter 1 goes 10 -> 123 -> 77.
    void WriteCommissionAndNote() {
        // The order fixes the history the tests expect: this write produces the first parameters
        // event (10->123), and the commissioning's file produces the second (123->77).
        const ProcessResult w = Cli({"params", "write", ParamFile(QStringLiteral("a.ini"), 123)});
        ASSERT_EQ(w.code, 0) << w.err.toStdString();
        // Its waits three times the others': the input phase's silence limit on a busy machine.
        const ProcessResult c =
            Cli({"commission", "--seconds", "1", "--params", ParamFile(QStringLiteral("b.ini"), 77)}, true,
                QStringLiteral("0.3"));
        // The output is printed as well, so a failed commissioning shows the phase where it
        // stopped.
        ASSERT_EQ(c.code, 0) << c.err.toStdString() << c.out.toStdString();
        const ProcessResult n = Cli({"notes", "add", "--title", "came back from the field"});
        ASSERT_EQ(n.code, 0) << n.err.toStdString();
    }
    // The history's JSON lines.
    std::vector<QJsonObject> History(const QStringList& args) {
        // History needs no device, so no port is passed. A line that is not JSON parses to an
        // empty object, which Kinds reports as an empty kind.
        const ProcessResult h = Cli(QStringList{"device", "history", "--json"} + args, false);
        EXPECT_EQ(h.code, 0) << h.err.toStdString();
        std::vector<QJsonObject> out;
        for (const QString& line : h.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
        return out;
    }
    // An event without an "event" key contributes an empty string, so the list keeps one entry per
    // line.
    static QStringList Kinds(const std::vector<QJsonObject>& events) {
        QStringList kinds;
        for (const QJsonObject& e : events) kinds << e.value(QStringLiteral("event")).toString();
        return kinds;
    }
    // The changes of a parameters event: "p1 10->123".
    static QStringList Changes(const QJsonObject& e) {
        // Missing "before" or "after" values read as 0, which makes a malformed change visible in
        // the comparison.
        QStringList out;
        for (const QJsonValue& v : e.value(QStringLiteral("changed")).toArray()) {
            const QJsonObject c = v.toObject();
            out << QStringLiteral("%1 %2->%3")
                       .arg(c.value(QStringLiteral("parameter")).toString())
                       .arg(c.value(QStringLiteral("before")).toInt())
                       .arg(c.value(QStringLiteral("after")).toInt());
        }
        return out;
    }

    QTemporaryDir settings;
    SimProcess sim;
    QString conninfo;
};

// new-log creates a row for serial 700 and customer 3. serial write then uses that row and gives
// it the date 05/03/25, which the later check reads as day 5, month 3, year 25.
TEST_F(HistoryCliTest, ADeviceFromItsSerializationToItsNoteOnThisBench) {
    const QString log = File(QStringLiteral("m7.csv"));
    ASSERT_EQ(Cli({"serial", "new-log", log, "--serial", "700", "--customer", "3"}).code, 0);
    const ProcessResult s = Cli({"serial", "write", "--file", log, "--date", "05/03/25", "--note", "LOT 1"});
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    ASSERT_NO_FATAL_FAILURE(WriteCommissionAndNote());

    // The expected order is serialization, the two parameter writes, the commissioning and the
    // note, which is the order WriteCommissionAndNote runs them.
    const std::vector<QJsonObject> events = History({"--model", "7", "--serial", "700", "--log", log});
    ASSERT_EQ(Kinds(events),
              (QStringList{"serialized", "parameters", "parameters", "commissioning", "note"}));
    EXPECT_EQ(events[0].value(QStringLiteral("customer")).toInt(), 3);
    EXPECT_EQ(Changes(events[1]), QStringList{"p1 10->123"});
    EXPECT_TRUE(events[1]
                    .value(QStringLiteral("source"))
                    .toString()
                    .contains(QLatin1String("qlm-cli params write (a.ini")));
    EXPECT_EQ(Changes(events[2]), QStringList{"p1 123->77"});
    EXPECT_TRUE(events[2]
                    .value(QStringLiteral("source"))
                    .toString()
                    .contains(QLatin1String("qlm-cli commission (b.ini")));
    EXPECT_EQ(events[3].value(QStringLiteral("outcome")).toString(), QStringLiteral("pass"));
    EXPECT_EQ(events[4].value(QStringLiteral("title")).toString(),
              QStringLiteral("came back from the field"));
    // The text form: one line per event, by the model's name as well.
    const ProcessResult text =
        Cli({"device", "history", "--model", "qlm m7", "--serial", "700", "--log", log}, false);
    EXPECT_EQ(text.code, 0) << text.err.toStdString();
    // Five events give five lines, each ending in a newline.
    EXPECT_EQ(text.out.count(QLatin1Char('\n')), 5) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QLatin1String("parameters  p1 10 -> 123 from command line")))
        << text.out.toStdString();

    // The log kept its shape: header, the device's row, the NEXT row.
    SerializedDevice d;
    d.DeviceType = 7;
    d.CustomerCode = 3;
    d.SerialNumber = 700;
    d.ProductionDay = 5;
    d.ProductionMonth = 3;
    d.ProductionYear = 25;
    d.Note = QStringLiteral("LOT 1");
    EXPECT_EQ(ReadAll(log), SerializationHeaderLine() + DataRowLine(d) + NextRowLine(7, 3, 701));

    // Another device has no history here; wrong words are refused before anything is read.
    EXPECT_TRUE(History({"--model", "7", "--serial", "701", "--log", log}).empty());
    // Wrong arguments end with code 1. Files that exist in the arguments but not on disk end with
    // code 2. In every case nothing is printed on standard output.
    const struct {
        const char* what;
        QStringList args;
        int code;
    } refused[] = {
        {"no serial", {"--model", "7"}, 1},
        {"no model", {"--serial", "700"}, 1},
        {"model 10", {"--model", "10", "--serial", "700"}, 1},
        {"log and server", {"--model", "7", "--serial", "700", "--log", log, "--server"}, 1},
        {"missing log", {"--model", "7", "--serial", "700", "--log", File(QStringLiteral("none.csv"))}, 2},
        {"missing database", {"--model", "7", "--serial", "700", "--db", File(QStringLiteral("none.db"))}, 2},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = Cli(QStringList{"device", "history"} + c.args, false);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // Refusing a missing database does not create the file as a side effect.
    EXPECT_FALSE(QFile::exists(File(QStringLiteral("none.db"))));
}

TEST_F(HistoryCliTest, ADevicesHistoryFromTheLineServerAfterTheSync) {
    PgCluster& pg = SharedPgCluster();
    QLM_REQUIRE_POSTGRES(pg);
    QString why;
    // Setting conninfo here makes every later Cli call in this test talk to this database.
    conninfo = pg.NewDatabase(&why);
    ASSERT_FALSE(conninfo.isEmpty()) << why.toStdString();
    ASSERT_EQ(Cli({"server", "init"}, false).code, 0);
    const ProcessResult s =
        Cli({"serial", "write", "--server-serial", "--customer", "3", "--date", "05/03/25"});
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    // The server assigns the serial, so the test reads it from the command's JSON output.
    const QString serial =
        QString::number(QJsonDocument::fromJson(s.out.toUtf8()).object().value("serial").toInt());
    ASSERT_NO_FATAL_FAILURE(WriteCommissionAndNote());
    // Notes are synced by their own command first. The three entries that records sync reports
    // then match the two parameter writes and the one commissioning.
    ASSERT_EQ(Cli({"notes", "sync"}, false).code, 0);
    const ProcessResult sync = Cli({"records", "sync"}, false);
    ASSERT_EQ(sync.code, 0) << sync.err.toStdString();
    EXPECT_EQ(sync.out,
              QStringLiteral("{\"sent\":3,\"backlog\":{\"notes\":0,\"records\":0,\"param_writes\":0}}\n"));
    // Sent once: a second round has nothing to send and the server holds each entry once.
    const ProcessResult again = Cli({"records", "sync"}, false);
    EXPECT_TRUE(again.out.startsWith(QLatin1String("{\"sent\":0,"))) << again.out.toStdString();
    {
        LineServer server;
        ASSERT_TRUE(server.Open(conninfo, &why)) << why.toStdString();
        QSqlQuery q(server.Db());
        // Each write is one param_write row. More than two values with a before value means the
        // writes record more than parameter 1 alone.
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*), (SELECT count(*) FROM param_write_value WHERE "
                                          "value_before IS NOT NULL) FROM param_write")) &&
                    q.next());
        EXPECT_EQ(q.value(0).toInt(), 2);
        EXPECT_GT(q.value(1).toInt(), 2);
    }

    const std::vector<QJsonObject> events = History({"--model", "7", "--serial", serial, "--server"});
    ASSERT_EQ(Kinds(events),
              (QStringList{"serialized", "parameters", "parameters", "commissioning", "note"}));
    EXPECT_EQ(events[0].value(QStringLiteral("customer")).toInt(), 3);
    EXPECT_EQ(Changes(events[1]), QStringList{"p1 10->123"});
    EXPECT_EQ(Changes(events[2]), QStringList{"p1 123->77"});
    EXPECT_EQ(events[3].value(QStringLiteral("outcome")).toString(), QStringLiteral("pass"));
    EXPECT_EQ(events[4].value(QStringLiteral("title")).toString(),
              QStringLiteral("came back from the field"));
    // Each event read from the server names the station it came from.
    for (const QJsonObject& e : events) EXPECT_FALSE(e.value(QStringLiteral("station")).toString().isEmpty());
}

} // namespace
