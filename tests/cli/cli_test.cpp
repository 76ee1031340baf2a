// qlm-cli end to end: the real executable against the real qlm-sim on a pseudo-terminal,
// both found beside this test program.
#include "core/comconfigrecord.h"
#include "support/childprocess.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

// SkipEmptyParts drops the empty piece after the final newline, so the count equals the number of
// printed lines.
QStringList Lines(const QString& out) {
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        // The executables are looked for beside the test program, and a missing one names what has
        // to be built.
        ASSERT_TRUE(QFile::exists(BinPath(QStringLiteral("qlm-cli")))) << "build qlm-cli first";
        ASSERT_TRUE(QFile::exists(BinPath(QStringLiteral("qlm-sim")))) << "build qlm-sim first";
    }
    void StartSim(const QStringList& extra = {}) { ASSERT_TRUE(sim.Start(extra)); }
    // The extra environment pairs are passed to RunProgram as they are. Only the silent-device
    // test uses them, through this helper.
    ProcessResult Cli(const QStringList& command, const QList<QPair<QString, QString>>& environment = {}) {
        return RunProgram(BinPath(QStringLiteral("qlm-cli")),
                          QStringList{QStringLiteral("--port"), sim.LinkPath()} + command, environment);
    }

    SimProcess sim;
};

// Matches a JSON array of exactly sixteen entries, each 0 or 1. It is substituted for each %1 in
// the watch pattern.
const char* const kBits16 = R"(\[(?:[01],){15}[01]\])";

TEST_F(CliTest, Identify) {
    StartSim();
    const ProcessResult r = Cli({QStringLiteral("identify")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // The whole of stdout is compared, trailing newline included. With no options the simulator
    // answers as type 8.
    EXPECT_EQ(r.out, QStringLiteral("{\"type\":8,\"name\":\"QLM M8\"}\n"));
}

// Every option's value after "=" as well as in the next word, the global ones and the command's.
TEST_F(CliTest, OptionValuesAfterAnEqualSign) {
    // qlm-sim's options as well.
    StartSim({QStringLiteral("--model=3"), QStringLiteral("--monitor-ms=10")});
    const QString cli = BinPath(QStringLiteral("qlm-cli"));
    // The global options are given in the "=" form. Baud 9600 is accepted here, while 12345 is a
    // usage error in the case list below.
    ProcessResult r = RunProgram(cli, {QStringLiteral("--port=") + sim.LinkPath(),
                                       QStringLiteral("--baud=9600"), QStringLiteral("identify")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"type\":3,\"name\":\"QLM M3\"}\n"));
    // The command's own option in the "=" form.
    r = RunProgram(cli, {QStringLiteral("--port=") + sim.LinkPath(), QStringLiteral("watch"),
                         QStringLiteral("--seconds=0.1")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(Lines(r.out).isEmpty());
}

TEST_F(CliTest, IdentifyFirstGenerationModel) {
    StartSim({QStringLiteral("--model"), QStringLiteral("3")});
    const ProcessResult r = Cli({QStringLiteral("identify")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"type\":3,\"name\":\"QLM M3\"}\n"));
}

TEST_F(CliTest, Inputs) {
    StartSim();
    // Input 2 shows as the second entry of "inputs" and analog 1 as the first entry of "analog".
    sim.Command("input 2 1");
    sim.Command("analog 1 77");
    const ProcessResult r = Cli({QStringLiteral("inputs")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out,
              QStringLiteral("{\"inputs\":[0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0],\"analog\":[77,0,0,0]}\n"));
}

TEST_F(CliTest, Counters) {
    StartSim();
    // Model 8 has counters 1..7; the simulator starts them at 1000 * k.
    const ProcessResult r = Cli({QStringLiteral("counters")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // The eighth entry is 0 here, whereas model 1 below prints -1 for the slots it lacks.
    EXPECT_EQ(r.out, QStringLiteral("{\"counters\":[1000,2000,3000,4000,5000,6000,7000,0]}\n"));
}

TEST_F(CliTest, CountersOfFirstGenerationAreTwo) {
    StartSim({QStringLiteral("--model"), QStringLiteral("1")});
    const ProcessResult r = Cli({QStringLiteral("counters")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // Slots 3 to 8 print -1.
    EXPECT_EQ(r.out, QStringLiteral("{\"counters\":[1000,2000,-1,-1,-1,-1,-1,-1]}\n"));
}

TEST_F(CliTest, WatchPrintsMonitorFrames) {
    // A frame every 10 ms: a tenth of a second brings about ten of them.
    StartSim({QStringLiteral("--monitor-ms"), QStringLiteral("10")});
    sim.Command("alarm 3 1");
    const ProcessResult r =
        Cli({QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("0.1")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // The pattern is anchored at both ends, so each line must be exactly one frame object with the
    // keys in this order.
    const QRegularExpression line(QStringLiteral(R"(^\{"type":8,"inputs":%1,"outputs":%1,"alarms":%1,)"
                                                 R"("analog":\[\d+,\d+,\d+,\d+\]\}$)")
                                      .arg(QLatin1String(kBits16)));
    const QStringList lines = Lines(r.out);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& l : lines) EXPECT_TRUE(line.match(l).hasMatch()) << l.toStdString();
    // Alarm 3 was set before the run, so by the last frame the third alarm entry reads 1.
    EXPECT_TRUE(lines.last().contains(QLatin1String("\"alarms\":[0,0,1,0,")));
}

TEST_F(CliTest, OutputOnIsConfirmedAndShowsInTheMonitor) {
    StartSim({QStringLiteral("--monitor-ms"), QStringLiteral("10")});
    const ProcessResult r = Cli({QStringLiteral("output"), QStringLiteral("3"), QStringLiteral("on")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"ok\":true}\n"));
    const ProcessResult w =
        Cli({QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("0.1")});
    ASSERT_EQ(w.code, 0) << w.err.toStdString();
    ASSERT_FALSE(Lines(w.out).isEmpty());
    // Output 3 is the third entry of "outputs".
    EXPECT_TRUE(Lines(w.out).last().contains(QLatin1String("\"outputs\":[0,0,1,0,"))) << w.out.toStdString();
}

TEST_F(CliTest, Reset) {
    StartSim();
    const ProcessResult r = Cli({QStringLiteral("reset")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"ok\":true}\n"));
}

TEST_F(CliTest, ResetPartial) {
    StartSim();
    const ProcessResult r = Cli({QStringLiteral("reset-partial")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"ok\":true}\n"));
    const ProcessResult c = Cli({QStringLiteral("counters")});
    // Traced: after a partial reset, counters 2, 4 and 6 read 0, while 1, 3, 5 and 7 keep their
    // starting values.
    EXPECT_EQ(c.out, QStringLiteral("{\"counters\":[1000,0,3000,0,5000,0,7000,0]}\n"));
}

TEST_F(CliTest, WrongUsageExitsWithOneBeforeTouchingThePort) {
    const std::vector<QStringList> cases = {
        {},
        {QStringLiteral("frobnicate")},
        {QStringLiteral("output"), QStringLiteral("17"), QStringLiteral("on")},
        {QStringLiteral("output"), QStringLiteral("0"), QStringLiteral("on")},
        {QStringLiteral("output"), QStringLiteral("3"), QStringLiteral("maybe")},
        {QStringLiteral("watch")},
        {QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("x")},
        // A duration: digits with decimals after a point, up to a year.
        {QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("-1")},
        {QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("1e3")},
        {QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("0,5")},
        {QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("inf")},
        {QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("40000000")},
        {QStringLiteral("identify"), QStringLiteral("extra")},
        {QStringLiteral("--baud"), QStringLiteral("12345"), QStringLiteral("identify")},
        {QStringLiteral("--colour"), QStringLiteral("red"), QStringLiteral("identify")},
        {QStringLiteral("--port")},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        // The port does not exist: a usage error must be found first.
        const ProcessResult r =
            RunProgram(BinPath(QStringLiteral("qlm-cli")),
                       args.value(0) == QLatin1String("--port")
                           ? args
                           : QStringList{QStringLiteral("--port"), QStringLiteral("/dev/qlm-none")} + args);
        // Exit code 1, with nothing on stdout and a message on stderr.
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(r.err.isEmpty());
    }
}

// Without --port the program reads configcom.cfg beside itself, so it runs from a copy in a
// directory of its own.
class CliCopyTest : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        copy = dir.path() + QStringLiteral("/qlm-cli");
        // Runs from a copy, so the configcom.cfg beside it is the test's own file.
        ASSERT_TRUE(QFile::copy(BinPath(QStringLiteral("qlm-cli")), copy));
        QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);
    }
    void WriteConfig(const QByteArray& cablePort) {
        // A hand-built 111-byte record. Byte 0 is 1, byte 1 is the name's length, and the name
        // starts at offset 2. The next field starts at offset 22 (a 4 and then "None"), which
        // leaves 20 bytes for the name.
        QByteArray rec(111, '\0');
        rec[0] = 1;
        rec[1] = static_cast<char>(cablePort.size());
        rec.replace(2, cablePort.size(), cablePort);
        rec[22] = 4;
        rec.replace(23, 4, "None");
        QFile f(dir.path() + QStringLiteral("/configcom.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(rec);
    }

    QTemporaryDir dir;
    QString copy;
};

TEST_F(CliCopyTest, MissingSettingsFileExitsWithTwo) {
    const ProcessResult r = RunProgram(copy, {QStringLiteral("identify")});
    // A missing settings file exits with 2 and names the file.
    EXPECT_EQ(r.code, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("configcom.cfg"))) << r.err.toStdString();
}

TEST_F(CliCopyTest, StoredCablePortIsUsedWithoutPortOption) {
    StartSim();
    // The pseudo-terminal path has to fit the 20 bytes the hand-built record leaves for the name.
    ASSERT_LE(sim.PtyPath().size(), 20);
    WriteConfig(sim.PtyPath().toLatin1());
    const ProcessResult r = RunProgram(copy, {QStringLiteral("identify")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"type\":8,\"name\":\"QLM M8\"}\n"));
}

// A stored port name longer than the record's field (a /dev/serial/by-id link) is used whole.
TEST_F(CliCopyTest, StoredLongPortNameIsUsedWhole) {
    StartSim();
    ASSERT_GT(sim.LinkPath().size(), 20);
    // Built with ComConfigRecord because the link path is longer than the 20 bytes the hand-built
    // record allows.
    ComConfigRecord rec;
    rec.SetViaCavo(1);
    rec.SetPortName(ComConfigRecord::CablePort, sim.LinkPath());
    rec.SetText(ComConfigRecord::ModemPort, QStringLiteral("None"));
    ASSERT_TRUE(WriteComConfigFile(dir.path() + QStringLiteral("/configcom.cfg"), rec));
    const ProcessResult r = RunProgram(copy, {QStringLiteral("identify")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"type\":8,\"name\":\"QLM M8\"}\n"));
}

TEST_F(CliCopyTest, NoStoredCablePortExitsWithFour) {
    // "None" as the cable port exits with 4, the same code as a port that cannot be opened.
    WriteConfig("None");
    const ProcessResult r = RunProgram(copy, {QStringLiteral("identify")});
    EXPECT_EQ(r.code, 4) << r.err.toStdString();
}

TEST_F(CliTest, SilentDeviceExitsWithThree) {
    StartSim({QStringLiteral("--silent")});
    // Nothing can answer: the program's attempts last 20 ms.
    const ProcessResult r =
        Cli({QStringLiteral("identify")}, {{QStringLiteral("QLM_TIMING_SCALE"), QStringLiteral("0.02")}});
    // Code 3 means no answer, as distinct from 4 for a port that cannot be opened, and the message
    // names the port.
    EXPECT_EQ(r.code, 3) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains(sim.LinkPath())) << r.err.toStdString();
}

TEST_F(CliTest, MissingPortExitsWithFour) {
    const ProcessResult r = RunProgram(
        BinPath(QStringLiteral("qlm-cli")),
        {QStringLiteral("--port"), QStringLiteral("/dev/qlm-no-such-port"), QStringLiteral("identify")});
    EXPECT_EQ(r.code, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("/dev/qlm-no-such-port"))) << r.err.toStdString();
}

TEST_F(CliTest, PortWithoutPermissionExitsWithFour) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/locked");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // All permission bits are removed, so opening the file fails for anyone but root.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    QString program = BinPath(QStringLiteral("qlm-cli"));
    QStringList args{QStringLiteral("--port"), path, QStringLiteral("identify")};
    // Root opens anything: the program runs as an unprivileged user, who owns the folder.
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("nobody");
        ASSERT_NE(pw, nullptr);
        ASSERT_TRUE(ChownTree(dir.path(), pw->pw_uid, pw->pw_gid));
        args =
            QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), program} + args;
        program = QStringLiteral("/usr/sbin/runuser");
    }
    const ProcessResult r = RunProgram(program, args, {{QStringLiteral("QLM_SETTINGS_DIR"), dir.path()}});
    EXPECT_EQ(r.code, 4) << r.err.toStdString();
    // The message must name the cause, not only exit with 4.
    EXPECT_TRUE(r.err.contains(QLatin1String("permission"))) << r.err.toStdString();
}

// QLM_SETTINGS_DIR naming a bench for the first time: its folder is made and keeps the station's
// id, instead of the run failing on a lock file it could not create.
TEST_F(CliTest, ANewBenchFolderIsMadeOnItsFirstRun) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Neither "benches" nor "b3" exists yet, so two levels have to be created.
    const QString bench = dir.filePath(QStringLiteral("benches/b3"));
    const ProcessResult r =
        RunProgram(BinPath(QStringLiteral("qlm-cli")), {QStringLiteral("server"), QStringLiteral("check")},
                   {{QStringLiteral("QLM_SETTINGS_DIR"), bench}, {QStringLiteral("QLM_SERVER"), QString()}});
    EXPECT_TRUE(r.err.contains(QLatin1String("no line server is configured"))) << r.err.toStdString();
    // The station file exists in the new folder.
    EXPECT_TRUE(QFile::exists(bench + QStringLiteral("/station.cfg")));
}

} // namespace
