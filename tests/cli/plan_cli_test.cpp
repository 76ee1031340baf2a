// Test plans end to end: qlm-cli plans check on every shipped plan, and qlm-cli commission --plan
// running the shipped example against qlm-sim, set up by its options and its standard-input
// commands to pass, be marginal or fail.
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Drops empty pieces, so the trailing newline adds no entry.
QStringList Lines(const QString& out) {
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Returns the last output line as a JSON object. With no output, value() gives an empty string,
// fromJson gives a null document and object() an empty one. A missing key then reads as an empty
// string in comparisons instead of crashing.
QJsonObject Last(const ProcessResult& r) {
    return QJsonDocument::fromJson(Lines(r.out).value(-1 + Lines(r.out).size()).toUtf8()).object();
}

QString PlansDir() {
    // Plans ship in def/plans beside the built qlm-cli. The trailing slash lets callers append a
    // file name.
    return QFileInfo(BinPath(QStringLiteral("qlm-cli"))).absolutePath() + QStringLiteral("/def/plans/");
}

QString Example() {
    // The example plan for model 8, used by the commission tests.
    return PlansDir() + QStringLiteral("M8-example.json");
}

class PlanCliTest : public ::testing::Test {
  protected:
    // Both the program and the shipped data must be built. Otherwise every test here would fail
    // for that reason alone.
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(QFile::exists(BinPath(QStringLiteral("qlm-cli")))) << "build qlm-cli first";
        ASSERT_TRUE(QFile::exists(Example())) << "build qlm_data first";
        ASSERT_TRUE(dir.isValid());
    }
    ProcessResult Cli(const QStringList& args) {
        // Settings (station.cfg) and records of these runs stay in the test's own folder.
        return RunProgram(BinPath(QStringLiteral("qlm-cli")), args,
                          {{QStringLiteral("QLM_SETTINGS_DIR"), dir.path()}});
    }
    ProcessResult Plan(const QStringList& extra) {
        // Runs commission with the example plan on the fixture's simulator, with a named operator,
        // and writes both the database and record.json into the test folder. sim must already be
        // started, because its link path is read here. extra carries answers such as --answer
        // leds=yes.
        return Cli(QStringList{QStringLiteral("--port"), sim.LinkPath(), QStringLiteral("--operator"),
                               QStringLiteral("Anna Rossi"), QStringLiteral("commission"),
                               QStringLiteral("--plan"), Example(), QStringLiteral("--db"),
                               dir.filePath(QStringLiteral("db.db")), QStringLiteral("--record-json"),
                               dir.filePath(QStringLiteral("record.json"))} +
                   extra);
    }
    QTemporaryDir dir;
    // SetUp does not start it. Tests that use it start it with the options they need, and others
    // start their own.
    SimProcess sim;
};

TEST_F(PlanCliTest, EveryShippedPlanPassesTheCheck) {
    // Only .json files directly in that folder are counted.
    const QStringList plans = QDir(PlansDir()).entryList({QStringLiteral("*.json")}, QDir::Files);
    // One default plan per model and the example.
    ASSERT_EQ(plans.size(), 10) << plans.join(QLatin1Char(' ')).toStdString();
    for (const QString& name : plans) {
        SCOPED_TRACE(name.toStdString());
        const ProcessResult r = Cli({QStringLiteral("plans"), QStringLiteral("check"), PlansDir() + name});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        const QStringList lines = Lines(r.out);
        ASSERT_FALSE(lines.isEmpty());
        // The first line is a header object. It holds a sha256 value of 64 hex characters, a
        // SHA-256 digest, and a step count.
        const QJsonObject head = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        EXPECT_EQ(head.value(QStringLiteral("sha256")).toString().size(), 64);
        // One line per step follows the header, so 1 + steps lines in all. The last step of every
        // shipped plan resets the device.
        EXPECT_EQ(lines.size(), 1 + head.value(QStringLiteral("steps")).toInt());
        EXPECT_TRUE(lines.last().contains(QStringLiteral("reset the device")));
    }
}

TEST_F(PlanCliTest, AMalformedPlanIsRefusedWithItsLineAndColumn) {
    const QString path = dir.filePath(QStringLiteral("bad.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The comma after "models": [8] is missing, so the parser fails where "steps" begins, on the
    // fourth line of this text.
    f.write("{\n  \"name\": \"x\",\n  \"models\": [8]\n  \"steps\": []\n}\n");
    f.close();
    const ProcessResult check = Cli({QStringLiteral("plans"), QStringLiteral("check"), path});
    EXPECT_EQ(check.code, 2);
    EXPECT_TRUE(check.err.contains(QStringLiteral("line 4, column"))) << check.err.toStdString();
    // The same plan given to commission: refused before any port is opened (there is none).
    const ProcessResult run = Cli({QStringLiteral("--port"), QStringLiteral("/nonexistent"),
                                   QStringLiteral("commission"), QStringLiteral("--plan"), path});
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("line 4, column"))) << run.err.toStdString();
    // The refused commission prints nothing to standard output.
    EXPECT_TRUE(run.out.isEmpty());
}

TEST_F(PlanCliTest, TheCommandLineIsCheckedBeforeThePortIsOpened) {
    struct Case {
        const char* name;
        QStringList args;
        const char* says;
    };
    // Every case uses a port that does not exist and must exit 1 with its own message, so each
    // check happens before the port is opened.
    const QString port = QStringLiteral("/nonexistent");
    const QStringList plan{QStringLiteral("commission"), QStringLiteral("--plan"), Example()};
    // The cases: no --operator, no answer for the leds check, an answer for a check the plan
    // lacks, an answer that is neither yes nor no, and --seconds, which belongs to the plain test.
    const Case cases[] = {
        {"the example needs an operator",
         QStringList{QStringLiteral("--port"), port} + plan +
             QStringList{QStringLiteral("--answer"), QStringLiteral("leds=yes")},
         "needs the operator's name"},
        {"every operator check needs its answer",
         QStringList{QStringLiteral("--port"), port, QStringLiteral("--operator"), QStringLiteral("A")} +
             plan,
         "--answer leds=yes"},
        {"an answer for a check the plan lacks",
         QStringList{QStringLiteral("--port"), port, QStringLiteral("--operator"), QStringLiteral("A")} +
             plan +
             QStringList{QStringLiteral("--answer"), QStringLiteral("leds=yes"), QStringLiteral("--answer"),
                         QStringLiteral("fans=no")},
         "no operator check named \"fans\""},
        {"an answer that is neither yes nor no",
         QStringList{QStringLiteral("--port"), port, QStringLiteral("--operator"), QStringLiteral("A")} +
             plan + QStringList{QStringLiteral("--answer"), QStringLiteral("leds=maybe")},
         "NAME=yes or NAME=no"},
        {"a plan with the plain test's settings",
         QStringList{QStringLiteral("--port"), port, QStringLiteral("--operator"), QStringLiteral("A")} +
             plan +
             QStringList{QStringLiteral("--answer"), QStringLiteral("leds=yes"), QStringLiteral("--seconds"),
                         QStringLiteral("2")},
         "go without it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = Cli(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    }
}

TEST_F(PlanCliTest, TheExamplePassesAndTheRecordNamesThePlanAndTheOperator) {
    // The example plan is for model 8, so the simulator runs as that model.
    ASSERT_TRUE(sim.Start({QStringLiteral("--model"), QStringLiteral("8")}));
    const ProcessResult r = Plan({QStringLiteral("--answer"), QStringLiteral("leds=yes")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_EQ(Last(r).value(QStringLiteral("outcome")).toString(), QStringLiteral("pass"));
    // The measurement line gives value, unit and limits. 5.12 bar lies within 3 to 7, so it
    // passes.
    EXPECT_TRUE(r.out.contains(QStringLiteral(
        R"("name":"supply pressure mean","value":5.12,"unit":"bar","low":3,"high":7,"outcome":"pass")")))
        << r.out.toStdString();
    // The yes answer is recorded as value 1.
    EXPECT_TRUE(r.out.contains(QStringLiteral(R"("name":"leds","value":1,)")));
    QFile json(dir.filePath(QStringLiteral("record.json")));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QByteArray record = json.readAll();
    EXPECT_TRUE(record.contains("\"outcome\":\"pass\"")) << record.toStdString();
    // The plan's parameter file is on record as every parameter write is, confirmed.
    {
        // A named connection keeps this check apart from any default connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plan_writes"));
        db.setDatabaseName(dir.filePath(QStringLiteral("db.db")));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.exec(QStringLiteral("SELECT SourceKind || ' ' || SourceName, FileName FROM ParamWrite")));
        ASSERT_TRUE(q.next());
        EXPECT_TRUE(q.value(0).toString().startsWith(QLatin1String("file test plan ")))
            << q.value(0).toString().toStdString();
        EXPECT_FALSE(q.value(1).toString().isEmpty());
        EXPECT_FALSE(q.next());
    }
    // Called after the block, so db and q are already destroyed. Qt warns when a connection still
    // in use is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("plan_writes"));
}

TEST_F(PlanCliTest, OptionsOfTheSimulatorMakeTheExampleFailOrMarginal) {
    struct Case {
        const char* name;
        QStringList simArgs;
        int code;
        const char* outcome;
        const char* reason;
    };
    // A failure exits 3 and a marginal result exits 0. A plan for another model ends with outcome
    // "error" and also exits 3.
    const Case cases[] = {
        {"an analog input outside its limits",
         {QStringLiteral("--analog"), QStringLiteral("1=200")},
         3,
         "fail",
         "supply pressure mean is 8 bar, above its high limit 7 bar"},
        {"an analog input inside the marginal band, with noise",
         {QStringLiteral("--analog"), QStringLiteral("1=84~1")},
         0,
         "marginal",
         "is marginal"},
        {"a device that does not take parameter 5",
         {QStringLiteral("--refuse-param"), QStringLiteral("5")},
         3,
         "fail",
         "parameter 5 is 50, expected 24 (written 24, read 50)"},
        {"a plan for another model",
         {QStringLiteral("--model"), QStringLiteral("7")},
         3,
         "error",
         "is not for QLM M7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own simulator with that case's options; the fixture's sim is unused
        // here. All cases share the test folder's database.
        SimProcess one;
        ASSERT_TRUE(one.Start(c.simArgs));
        const ProcessResult r = Cli(
            {QStringLiteral("--port"), one.LinkPath(), QStringLiteral("--operator"), QStringLiteral("A"),
             QStringLiteral("commission"), QStringLiteral("--plan"), Example(), QStringLiteral("--db"),
             dir.filePath(QStringLiteral("db.db")), QStringLiteral("--answer"), QStringLiteral("leds=yes")});
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_EQ(Last(r).value(QStringLiteral("outcome")).toString(), QString::fromLatin1(c.outcome))
            << r.out.toStdString();
        // contains, not equality, so the reason may carry more text around the fragment.
        EXPECT_TRUE(Last(r).value(QStringLiteral("reason")).toString().contains(QString::fromUtf8(c.reason)))
            << r.out.toStdString();
    }
}

TEST_F(PlanCliTest, CommandsOnTheSimulatorsInputChangeWhatAPlanThatGoesOnMeasures) {
    // A plan written for this test. continue_on_failure lets later steps run after a step fails,
    // so every failure gets listed.
    const QString path = dir.filePath(QStringLiteral("goes-on.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral(R"({"name": "goes on", "models": [8], "continue_on_failure": true, "steps": [
        {"step": "identify"},
        {"step": "parameters", "file": "%1"},
        {"step": "analog", "input": 1, "samples": 3, "seconds": 0.5, "low": 0, "high": 150},
        {"step": "counters", "checks": [{"counter": 1, "at_least": 1000}]},
        {"step": "reset"}]})")
                .arg(QFileInfo(PlansDir() + QStringLiteral("../DEF_08.d_i")).absoluteFilePath())
                .toUtf8());
    f.close();
    ASSERT_TRUE(sim.Start({QStringLiteral("--model"), QStringLiteral("8")}));
    // Written to the simulator's standard input and taken in order: input 1 at 200 with noise,
    // parameter 13 refused, then counter 1 at 999.
    sim.Command("analog 1 200 3");
    sim.Command("refuse-param 13 on");
    // The commands are taken in order: once the counter shows, the others are in force.
    sim.Command("counter 1 999");
    ProcessResult counters;
    // The commands take effect some time after they are sent. The counters command is run again
    // and again, for at most ten seconds, until counter 1 reads 999.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until;) {
        counters = Cli({QStringLiteral("--port"), sim.LinkPath(), QStringLiteral("counters")});
        if (counters.out.contains(QStringLiteral("[999,"))) break;
    }
    // If 999 never showed, the plan would run against a simulator that was not yet set up.
    ASSERT_TRUE(counters.out.contains(QStringLiteral("[999,"))) << counters.out.toStdString();
    const ProcessResult r =
        Cli({QStringLiteral("--port"), sim.LinkPath(), QStringLiteral("commission"), QStringLiteral("--plan"),
             path, QStringLiteral("--db"), dir.filePath(QStringLiteral("db.db"))});
    // Exit 3 for a failure. The final reason names the parameter, the first step that failed.
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(Last(r).value(QStringLiteral("reason")).toString(),
              QStringLiteral("parameter 13 is 130, expected 187 (written 187, read 130)"));
    QStringList failed;
    // Collects, in output order, the names from measurement lines whose outcome is fail.
    for (const QString& line : Lines(r.out)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value(QStringLiteral("phase")) == QStringLiteral("measurement") &&
            o.value(QStringLiteral("outcome")) == QStringLiteral("fail"))
            failed << o.value(QStringLiteral("name")).toString();
    }
    // The noise keeps every sample within 197..203: each of mean, minimum and maximum is out.
    EXPECT_EQ(failed, (QStringList{QStringLiteral("parameter 13"), QStringLiteral("AI1 mean"),
                                   QStringLiteral("AI1 min"), QStringLiteral("AI1 max"),
                                   QStringLiteral("counter 1")}));
    // The reset step still runs after the failures, and it succeeds.
    EXPECT_TRUE(r.out.contains(QStringLiteral(R"({"phase":"reset","ok":true})")));
}

// What a plan measured reaches the records: records show lists each measurement with its
// outcome, and the certificate names the operator, the plan and the measurements.
TEST_F(PlanCliTest, TheMeasurementsShowInRecordsShowAndOnTheCertificate) {
    // Skips through QLM_MISSING when pdftotext is not installed, because the certificate is
    // checked as extracted text.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QLM_MISSING("no pdftotext (poppler-utils)");
    // outcome is the record's overall outcome, measurement is the name to look up, and measured is
    // that measurement's own outcome.
    struct Case {
        const char* name;
        QStringList simArgs;
        const char* outcome;
        const char* measurement; // the one to find, with its outcome
        const char* measured;
    };
    const Case cases[] = {
        {"a pass", {}, "pass", "supply pressure mean", "pass"},
        {"marginal",
         {QStringLiteral("--analog"), QStringLiteral("1=84")},
         "marginal",
         "supply pressure mean",
         "marginal"},
        {"outside its limits",
         {QStringLiteral("--analog"), QStringLiteral("1=200")},
         "fail",
         "supply pressure mean",
         "fail"},
        {"a parameter not taken",
         {QStringLiteral("--refuse-param"), QStringLiteral("5")},
         "fail",
         "parameter 5",
         "fail"},
    };
    // All cases share one database. Each run adds its own record, which is read back by id.
    const QString db = dir.filePath(QStringLiteral("db.db"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess one;
        ASSERT_TRUE(one.Start(c.simArgs));
        const ProcessResult r =
            Cli({QStringLiteral("--port"), one.LinkPath(), QStringLiteral("--operator"),
                 QStringLiteral("Anna Rossi"), QStringLiteral("commission"), QStringLiteral("--plan"),
                 Example(), QStringLiteral("--db"), db, QStringLiteral("--record-json"),
                 dir.filePath(QStringLiteral("record.json")), QStringLiteral("--answer"),
                 QStringLiteral("leds=yes")});
        QFile json(dir.filePath(QStringLiteral("record.json")));
        // Every run rewrites record.json, and its id selects this run's record. The run's exit
        // code is not checked, because failing runs are recorded too.
        ASSERT_TRUE(json.open(QIODevice::ReadOnly)) << r.err.toStdString();
        const qint64 id =
            QJsonDocument::fromJson(json.readAll()).object().value(QStringLiteral("id")).toInteger();
        ASSERT_GT(id, 0);

        const ProcessResult show = Cli({QStringLiteral("records"), QStringLiteral("show"),
                                        QString::number(id), QStringLiteral("--db"), db});
        ASSERT_EQ(show.code, 0) << show.err.toStdString();
        const QJsonObject record = QJsonDocument::fromJson(show.out.toUtf8()).object();
        EXPECT_EQ(record.value(QStringLiteral("outcome")).toString(), QLatin1String(c.outcome));
        EXPECT_EQ(record.value(QStringLiteral("operator")).toString(), QStringLiteral("Anna Rossi"));
        EXPECT_EQ(record.value(QStringLiteral("plan")).toString(), QStringLiteral("QLM M8 end of line"));
        // found stays empty when the measurement is missing, so the comparison fails and prints
        // the whole record.
        QString found;
        for (const QJsonValue& m : record.value(QStringLiteral("measurements")).toArray())
            if (m.toObject().value(QStringLiteral("name")).toString() == QLatin1String(c.measurement))
                found = m.toObject().value(QStringLiteral("outcome")).toString();
        EXPECT_EQ(found, QLatin1String(c.measured)) << show.out.toStdString();

        // The same file name in every case, overwritten each time.
        const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
        const ProcessResult exp =
            Cli({QStringLiteral("records"), QStringLiteral("export"), QString::number(id),
                 QStringLiteral("--pdf"), pdf, QStringLiteral("--db"), db});
        ASSERT_EQ(exp.code, 0) << exp.err.toStdString();
        // With "-" as output, pdftotext writes the text to standard output.
        const ProcessResult text = RunProgram(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        ASSERT_EQ(text.code, 0) << text.err.toStdString();
        EXPECT_TRUE(text.out.contains(QLatin1String("Anna Rossi"))) << text.out.toStdString();
        EXPECT_TRUE(text.out.contains(QLatin1String("QLM M8 end of line"))) << text.out.toStdString();
        // The certificate text must contain the operator, the plan name and the measurement looked
        // up.
        EXPECT_TRUE(text.out.contains(QLatin1String(c.measurement))) << text.out.toStdString();
    }
}

} // namespace
