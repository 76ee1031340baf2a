// qlm-cli commission end to end: the real executable against a simulated device in this process,
// whose outputs and request log show what the command did to the device.
#include "notes/dm.h"
#include "records/recordstore.h"
#include "simulator.h"
#include "support/testsupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include <csignal>
#include <sys/types.h>

namespace {

QStringList Lines(const QString& out) {
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The output commands in the request log, in order.
QStringList OutputCommands(const QStringList& requests) {
    QStringList out;
    for (const QString& r : requests)
        if (r.startsWith(QLatin1Char('s')) || r.startsWith(QLatin1Char('n')) ||
            r.startsWith(QLatin1Char('S')) || r.startsWith(QLatin1Char('N')))
            out << r;
    return out;
}

class CommissionCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(QFile::exists(BinPath(QStringLiteral("qlm-cli")))) << "build qlm-cli first";
        ASSERT_TRUE(dir.isValid());
    }
    void StartSim(int model, bool technician) {
        qlmsim::Options o;
        o.model = model;
        o.technician = technician;
        o.toggleMs = technician ? 20 : 0;
        sim = std::make_unique<qlmsim::Simulator>(o);
        QString why;
        ASSERT_TRUE(sim->start(&why)) << why.toStdString();
    }
    QStringList Args(const QStringList& command) const {
        // The records of these runs stay in the test's own database.
        return QStringList{QStringLiteral("--port"), sim->portPath(), QStringLiteral("commission"),
                           QStringLiteral("--db"), dir.filePath(QStringLiteral("db.db"))} +
               command;
    }
    ProcessResult Commission(const QStringList& command) {
        return RunProgram(BinPath(QStringLiteral("qlm-cli")), Args(command));
    }
    QString File(const char* name, const QByteArray& text) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(text);
        return path;
    }
    void ExpectEveryOutputOff() {
        for (int k = 1; k <= 16; ++k) EXPECT_FALSE(sim->output(k)) << "output " << k << " left on";
    }

    QTemporaryDir dir;
    std::unique_ptr<qlmsim::Simulator> sim;
};

TEST_F(CommissionCliTest, PassesWithTheTechnicianAndReportsEveryStep) {
    StartSim(7, true); // outputs 1 and 4, input 2
    const ProcessResult r = Commission({QStringLiteral("--seconds"), QStringLiteral("1")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(Lines(r.out), (QStringList{
                                R"({"phase":"contact","type":7,"name":"QLM M7"})",
                                R"({"phase":"output","output":1,"state":"on"})",
                                R"({"phase":"output","output":1,"state":"off"})",
                                R"({"phase":"output","output":4,"state":"on"})",
                                R"({"phase":"output","output":4,"state":"off"})",
                                R"({"phase":"input","input":2,"seen":"off"})",
                                R"({"phase":"input","input":2,"seen":"on"})",
                                R"({"phase":"reset","ok":true})",
                                R"({"result":"OK"})",
                            }));
    EXPECT_EQ(OutputCommands(sim->requests()), (QStringList{"s01", "n01", "s04", "n04"}));
    EXPECT_EQ(sim->requests().last(), QStringLiteral("U"));
    ExpectEveryOutputOff();
}

TEST_F(CommissionCliTest, AStopSignalSwitchesTheOutputOffResetsAndEndsKo) {
    StartSim(8, false);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        sim->clearRequests();
        QProcess cli;
        cli.start(BinPath(QStringLiteral("qlm-cli")),
                  Args({QStringLiteral("--seconds"), QStringLiteral("99")}));
        ASSERT_TRUE(cli.waitForStarted());
        // Output 1 stays on for 99 s unless the test is stopped.
        const QString outputOn = QStringLiteral(R"({"phase":"output","output":1,"state":"on"})");
        QString out;
        ASSERT_TRUE(WaitUntil(
            [&] {
                out += QString::fromUtf8(cli.readAllStandardOutput());
                return out.contains(outputOn);
            },
            30000))
            << out.toStdString();
        EXPECT_TRUE(sim->output(1));
        ::kill(static_cast<pid_t>(cli.processId()), signal);
        ASSERT_TRUE(cli.waitForFinished(30000));
        out += QString::fromUtf8(cli.readAllStandardOutput());
        EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(cli.exitCode(), 3);
        EXPECT_EQ(Lines(out).last(), QStringLiteral(R"({"result":"KO","reason":"stopped before the end"})"));
        ExpectEveryOutputOff();
        EXPECT_EQ(OutputCommands(sim->requests()), (QStringList{"s01", "n01"}));
        EXPECT_EQ(sim->requests().last(), QStringLiteral("U"));
    }
}

// Nobody toggles the inputs, so only the line can end the input phase: a device that falls
// silent or a port that goes away ends it KO, with the reason, within the transactions' time.
TEST_F(CommissionCliTest, ALostLineInTheInputPhaseEndsKo) {
    const std::pair<const char*, std::function<void(qlmsim::Simulator&)>> cases[] = {
        {"silent", [](qlmsim::Simulator& s) { s.stopAnswering(true); }},
        {"port gone", [](qlmsim::Simulator& s) { s.stop(); }},
    };
    constexpr int kCases = 2;
    // Each run is lost before the next starts, which then takes its contact and outputs while the
    // one before waits on its lost line. Each has its own device and records.
    std::unique_ptr<qlmsim::Simulator> sims[kCases];
    QProcess clis[kCases];
    QString outs[kCases];
    for (int i = 0; i < kCases; ++i) {
        SCOPED_TRACE(cases[i].first);
        StartSim(7, false); // input 2 is never switched
        sims[i] = std::move(sim);
        clis[i].start(BinPath(QStringLiteral("qlm-cli")),
                      {QStringLiteral("--port"), sims[i]->portPath(), QStringLiteral("commission"),
                       QStringLiteral("--db"), dir.filePath(QStringLiteral("db%1.db").arg(i)),
                       QStringLiteral("--seconds"), QStringLiteral("1")});
        ASSERT_TRUE(clis[i].waitForStarted());
        QString& out = outs[i];
        ASSERT_TRUE(WaitUntil(
            [&] {
                out += QString::fromUtf8(clis[i].readAllStandardOutput());
                return out.contains(QStringLiteral(R"({"phase":"input","input":2,"seen":"off"})"));
            },
            30000))
            << out.toStdString();
        cases[i].second(*sims[i]);
    }
    for (int i = 0; i < kCases; ++i) {
        SCOPED_TRACE(cases[i].first);
        QProcess& cli = clis[i];
        ASSERT_TRUE(WaitUntil([&] { return cli.state() == QProcess::NotRunning; }, 30000));
        const QString out = outs[i] + QString::fromUtf8(cli.readAllStandardOutput());
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(cli.exitCode(), 3) << err.toStdString();
        EXPECT_EQ(
            Lines(out).last(),
            QStringLiteral(
                R"({"result":"KO","reason":"the device stopped answering during the test of input 2"})"));
        EXPECT_TRUE(err.contains(QStringLiteral("stopped answering"))) << err.toStdString();
    }
}

TEST_F(CommissionCliTest, RefusedCommandsSendNothing) {
    struct Case {
        const char* what;
        QByteArray file; // empty: no file at all
        QStringList extra;
        int code;
    };
    const Case cases[] = {
        {"missing parameter file", {}, {}, 2},
        {"no Parametri section", "[ParametriBool]\nPARAM_B_2=1\n", {}, 2},
        {"a value that is not a number", "[Parametri]\nPARAM_01=12x\n", {}, 2},
        {"on-time out of range",
         "[Parametri]\nPARAM_01=5\n",
         {QStringLiteral("--seconds"), QStringLiteral("0")},
         1},
        {"unknown option", "[Parametri]\nPARAM_01=5\n", {QStringLiteral("--fast")}, 1},
    };
    StartSim(8, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim->clearRequests();
        const QString path =
            c.file.isEmpty() ? dir.filePath(QStringLiteral("none.ini")) : File("p.ini", c.file);
        const ProcessResult r = Commission(QStringList{QStringLiteral("--params"), path} + c.extra);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_FALSE(r.err.isEmpty());
        // The program has ended: what it sent is on the line, and read once the device went through a sync.
        ASSERT_TRUE(sim->sync());
        EXPECT_EQ(sim->requests(), QStringList());
    }
}

TEST_F(CommissionCliTest, ParametersGoInBeforeTheTest) {
    StartSim(7, true);
    // Model 7 has numeric parameters 1..6 and 13..15, boolean 2 and 11.
    const QString path = File("m7.ini", "[Parametri]\nPARAM_01=111\nPARAM_02=0\nPARAM_13=1313\nPARAM_16=77\n"
                                        "[ParametriBool]\nPARAM_B_2=0\nPARAM_B_11=1\n");
    const ProcessResult r =
        Commission({QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("--params"), path});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = Lines(r.out);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().startsWith(QLatin1String(R"({"phase":"params",)")))
        << lines.first().toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral(R"({"result":"OK"})"));
    EXPECT_EQ(sim->parameter(1), 111);
    EXPECT_EQ(sim->parameter(2), 0);
    EXPECT_EQ(sim->parameter(13), 1313);
    EXPECT_EQ(sim->parameter(3), 0); // missing key
    EXPECT_FALSE(sim->boolParameter(2));
    EXPECT_TRUE(sim->boolParameter(11));
    // The model lacks parameter 16: it is not sent.
    EXPECT_FALSE(sim->requests().contains(QStringLiteral("W16:0077")));
    // The writing ends with its reset, before the test touches an output.
    const QStringList req = sim->requests();
    EXPECT_LT(req.indexOf(QStringLiteral("U")), req.indexOf(QStringLiteral("s01")));
}

// Two benches commissioning at once on a database that has no records tables yet (a new file, or
// one the notes alone made): each program waits for the other's schema and keeps its record.
TEST_F(CommissionCliTest, TwoRunsOnANewDatabaseBothKeepTheirRecord) {
    struct Case {
        const char* name;
        bool notesOnly;
    };
    const Case cases[] = {{"a new file", false}, {"a file of notes only", true}};
    qlmsim::Options o;
    o.model = 7;
    o.technician = true;
    o.toggleMs = 20;
    qlmsim::Simulator a(o), b(o);
    QString why;
    ASSERT_TRUE(a.start(&why)) << why.toStdString();
    ASSERT_TRUE(b.start(&why)) << why.toStdString();
    for (int round = 0; round < 6; ++round) {
        const Case& c = cases[round % 2];
        SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
        const QString db = dir.filePath(QStringLiteral("new%1.db").arg(round));
        if (c.notesOnly) {
            TDm notes;
            ASSERT_TRUE(notes.Open(db));
        }
        QProcess runs[2];
        qlmsim::Simulator* sims[2] = {&a, &b};
        for (int k = 0; k < 2; ++k)
            runs[k].start(BinPath(QStringLiteral("qlm-cli")),
                          {QStringLiteral("--port"), sims[k]->portPath(), QStringLiteral("commission"),
                           QStringLiteral("--db"), db, QStringLiteral("--seconds"), QStringLiteral("1")});
        for (QProcess& p : runs) {
            ASSERT_TRUE(p.waitForFinished(60000));
            EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        }
        RecordStore store;
        std::vector<TestRecord> rows;
        ASSERT_TRUE(store.Open(db, &why)) << why.toStdString();
        ASSERT_TRUE(store.List(RecordFilters(), rows, &why)) << why.toStdString();
        EXPECT_EQ(rows.size(), 2u);
        for (const TestRecord& r : rows) EXPECT_EQ(r.Outcome, RecordOutcome::Pass);
    }
}

// A run whose record could not be kept does not start: the device is not touched.
TEST_F(CommissionCliTest, ADatabaseThatCannotBeOpenedLeavesTheDeviceAlone) {
    StartSim(7, true);
    const ProcessResult r =
        RunProgram(BinPath(QStringLiteral("qlm-cli")),
                   {QStringLiteral("--port"), sim->portPath(), QStringLiteral("commission"),
                    QStringLiteral("--db"), dir.filePath(QStringLiteral("missing/folder/db.db")),
                    QStringLiteral("--seconds"), QStringLiteral("1")});
    EXPECT_EQ(r.code, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("cannot open the test records"))) << r.err.toStdString();
    EXPECT_EQ(r.out, QString());
    EXPECT_EQ(sim->requests(), QStringList());
}

} // namespace
