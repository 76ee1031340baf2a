// qlm-cli modem test | signal: in process against the simulated modem with short guard times,
// and once end to end, the real programs with the real ones.
#include "cli/cliapp.h"
#include "cli/modemcmd.h"
#include "core/paths.h"
#include "link/comconfig.h"
#include "link/modemsignal.h"
#include "support/modemrig.h"
#include "support/testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

// Fixture for running the modem subcommand in process. Each test gets shortened timings, its own
// settings folder and captured output and error lines, and can start a simulated modem on a
// pseudo-terminal.
class ModemCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        // Short guard times keep every modem exchange fast. TearDown calls ResetTiming, so neither
        // this setting nor a test's own timing change reaches later tests.
        SetTiming(ShortModemTiming());
        ASSERT_TRUE(settings.isValid());
        // Points the stored-settings lookup at the temporary folder, so the configcom.cfg that
        // StoreSettings writes is the one read, and no file there means no stored settings.
        // TearDown clears the setting again with an empty string.
        SetSettingsDir(settings.path());
        // Both sinks append to lists instead of printing, so tests can compare the exact lines and
        // count the errors. A test may replace Line before it runs the command.
        out.Line = [this](const QString& l) { lines << l; };
        out.Error = [this](const QString& e) { errors << e; };
    }
    void TearDown() override {
        SetSettingsDir(QString());
        ResetTiming();
    }

    // The default guard time is set before the optional callback runs, so a callback may also
    // override it. Captureless lambdas convert to the function pointer taken here.
    void StartModem(void (*change)(qlmsim::ModemOptions&) = nullptr) {
        qlmsim::ModemOptions o;
        o.guardMs = kSimGuardMs;
        if (change) change(o);
        modem = std::make_unique<qlmsim::ModemSimulator>(o);
        ASSERT_TRUE(modem->start());
    }

    // "configcom.cfg" as the setup dialog would have saved it.
    void StoreSettings(const QString& modemPort, const QStringList& inits) {
        ComConfigRecord r;
        // Starts from a fresh record with SetViaCavo(1) and a cable port of "None". Only the modem
        // port and the three init fields vary between tests.
        r.SetViaCavo(1);
        r.SetText(ComConfigRecord::CablePort, QStringLiteral("None"));
        r.SetText(ComConfigRecord::ModemPort, modemPort);
        const ComConfigRecord::Field fields[] = {ComConfigRecord::InitStr1, ComConfigRecord::InitStr2,
                                                 ComConfigRecord::InitStr3};
        // All three init fields are always written, and positions beyond the given list become
        // empty. For example, {"ATV0", "ATE0"} leaves InitStr3 empty.
        for (int i = 0; i < 3; ++i) r.SetText(fields[i], i < inits.size() ? inits[i] : QString());
        QFile f(settings.path() + QStringLiteral("/configcom.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The record is written as its raw bytes. Comparing the count with Size fails on a short
        // write, and QFile closes the file when f leaves scope.
        ASSERT_EQ(f.write(reinterpret_cast<const char*>(r.bytes.data()), ComConfigRecord::Size),
                  ComConfigRecord::Size);
    }

    // An empty port makes the command fall back to the port stored in configcom.cfg. props carries
    // the window settings, such as ViewErrorRate, into the command.
    int Run(const QStringList& args, const QString& port) {
        return RunModemCommand(args, port, std::nullopt, props, out);
    }

    // Removed with its contents when the fixture is destroyed, together with any stored settings.
    QTemporaryDir settings;
    TOrbModCom props;
    ModemCliOutput out;
    QStringList lines, errors;
    // Null until StartModem runs, so tests that never start it must not dereference it.
    std::unique_ptr<qlmsim::ModemSimulator> modem;
};

TEST_F(ModemCliTest, TestSendsTheGivenCommandsInOrderAndReportsReady) {
    StartModem();
    // Two --init options give two commands, sent in the order given. Nothing is stored, so the
    // modem sees exactly these.
    EXPECT_EQ(Run({"test", "--init", "ATV0", "--init", "ATE0"}, modem->portPath()), ExitOk)
        << errors.join(' ').toStdString();
    EXPECT_EQ(lines, QStringList{R"({"ready":true})"});
    EXPECT_EQ(modem->commands(), (QStringList{"ATV0", "ATE0"}));
}

TEST_F(ModemCliTest, TestOfAModemAnsweringInWordsIsNotReady) {
    // Called before the modem starts, so the readiness wait that this modem never satisfies ends
    // quickly.
    ShortenWaitsForAModemNeverReady();
    StartModem([](qlmsim::ModemOptions& o) { o.wordsOnly = true; });
    // With wordsOnly the modem is not counted as ready. The command still prints ready false,
    // exits with ExitDevice and gives one error that names the port.
    EXPECT_EQ(Run({"test", "--init", "ATV0"}, modem->portPath()), ExitDevice);
    EXPECT_EQ(lines, QStringList{R"({"ready":false})"});
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(modem->portPath())) << errors[0].toStdString();
}

TEST_F(ModemCliTest, StoredPortAndCommandsAreUsedWithoutOptions) {
    StartModem();
    // The stored kind is cable: the command drives the modem regardless.
    StoreSettings(modem->portPath(), {"ATV0", "ATE0"});
    // Without --init and without a port, the stored port and both stored commands are used, in
    // their stored order.
    EXPECT_EQ(Run({"test"}, QString()), ExitOk) << errors.join(' ').toStdString();
    EXPECT_EQ(modem->commands(), (QStringList{"ATV0", "ATE0"}));
}

TEST_F(ModemCliTest, GivenCommandsReplaceAllStoredOnes) {
    StartModem();
    StoreSettings(modem->portPath(), {"ATV0", "ATE0", "ATS0=0"});
    // A single --init replaces the whole stored set: the modem sees ATV0 alone, without the stored
    // ATE0 or ATS0=0.
    EXPECT_EQ(Run({"test", "--init", "ATV0"}, QString()), ExitOk) << errors.join(' ').toStdString();
    EXPECT_EQ(modem->commands(), QStringList{"ATV0"});
}

// One row of the signal table: an instance name, the ViewErrorRate value to set and the one line
// expected.
struct SignalCliCase {
    const char* name;
    bool viewErrorRate;
    QString line;
};

// gtest prints the parameter in failure messages through this overload instead of dumping the
// struct's bytes.
void PrintTo(const SignalCliCase& c, std::ostream* os) {
    *os << c.name;
}

class ModemCliSignalTest : public ModemCliTest, public ::testing::WithParamInterface<SignalCliCase> {};

TEST_P(ModemCliSignalTest, OneLinePerMeasurement) {
    // Set before Run, because props is handed to the command at that point.
    props.ViewErrorRate = GetParam().viewErrorRate;
    StartModem();
    // --seconds 0 yields exactly one measurement line and no errors.
    EXPECT_EQ(Run({"signal", "--init", "ATV0", "--seconds", "0"}, modem->portPath()), ExitOk)
        << errors.join(' ').toStdString();
    EXPECT_EQ(lines, QStringList{GetParam().line});
    EXPECT_TRUE(errors.isEmpty());
}

// The last argument names each instance after its case, for example
// ErrorRate/ModemCliSignalTest.OneLinePerMeasurement/Hidden.
INSTANTIATE_TEST_SUITE_P(
    ErrorRate, ModemCliSignalTest,
    ::testing::Values(
        // The window's setting governs the window only: every line carries the error rate.
        SignalCliCase{"Hidden", false,
                      R"({"registered":true,"operator":"OPERATOR","signal":17,"errorRate":99})"},
        SignalCliCase{"Shown", true,
                      R"({"registered":true,"operator":"OPERATOR","signal":17,"errorRate":99})"}),
    [](const ::testing::TestParamInfo<SignalCliCase>& i) { return std::string(i.param.name); });

TEST_F(ModemCliTest, SignalMeasuresUntilTheTimeIsUp) {
    // Copies the current timing, which is the short modem timing from SetUp, and shortens only the
    // measurement cycle.
    TimingRecord t = Timing();
    t.SignalCycle = milliseconds(30);
    SetTiming(t);
    StartModem([](qlmsim::ModemOptions& o) { o.registration = 2; });
    // 0.12 seconds with a 30 ms cycle allows about four measurements. The exact count depends on
    // scheduling, so the test only asks for at least one line, with every line equal.
    EXPECT_EQ(Run({"signal", "--init", "ATV0", "--seconds", "0.12"}, modem->portPath()), ExitOk);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& l : lines)
        EXPECT_EQ(
            l, QStringLiteral(R"({"registered":false,"operator":"No Network","signal":17,"errorRate":99})"));
}

// A port that goes away ends the measurements with exit 3, not with "No Network" until the time is up.
TEST_F(ModemCliTest, SignalEndsWhenItsPortIsLost) {
    TimingRecord t = Timing();
    t.SignalCycle = milliseconds(40);
    SetTiming(t);
    StartModem();
    // Replaces the default sink. After the first line is recorded the simulator stops, so the port
    // vanishes mid-run.
    out.Line = [this](const QString& l) {
        lines << l;
        if (lines.size() == 1) modem->stop(); // the pty closes: the line hangs up
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run({"signal", "--init", "ATV0", "--seconds", "60"}, modem->portPath()), ExitDevice);
    // Far below the sixty seconds asked for. This shows the loop ended on the loss and did not run
    // out its time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("was lost"))) << errors[0].toStdString();
}

TEST_F(ModemCliTest, SignalWithoutAReadyModemMeasuresNothing) {
    ShortenWaitsForAModemNeverReady();
    StartModem([](qlmsim::ModemOptions& o) { o.wordsOnly = true; });
    // signal checks readiness first: with a modem that is not ready it prints nothing and gives
    // one error.
    EXPECT_EQ(Run({"signal", "--init", "ATV0"}, modem->portPath()), ExitDevice);
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_EQ(errors.size(), 1);
    // received() holds everything the modem got. No AT+C prefix in it means no network query was
    // sent.
    EXPECT_TRUE(modem->received().indexOf("AT+C") < 0);
}

// One refused invocation: its arguments, the port passed in, the port stored in configcom.cfg and
// the exit code expected.
struct RefusedCase {
    const char* name;
    QStringList args;
    const char* port;       // nullptr: none given
    const char* storedPort; // nullptr: no settings file
    int exitCode;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class ModemCliRefusedTest : public ModemCliTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ModemCliRefusedTest, ExplainsAndTouchesNoModem) {
    const RefusedCase& c = GetParam();
    // The modem is started even for cases that never reach its port, so the received() check means
    // something in every case.
    StartModem();
    if (c.storedPort) StoreSettings(QString::fromLatin1(c.storedPort), {"ATV0"});
    // The string "SIM" selects the running simulator's path, any other string is passed unchanged,
    // and null means no port.
    const QString port = c.port == nullptr             ? QString()
                         : QByteArray(c.port) == "SIM" ? modem->portPath()
                                                       : QString::fromLatin1(c.port);
    EXPECT_EQ(Run(c.args, port), c.exitCode);
    EXPECT_TRUE(lines.isEmpty());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_FALSE(errors[0].isEmpty());
    EXPECT_TRUE(modem->received().isEmpty());
}

// Option errors exit with ExitUsage: 4 × 4 + 1 = 17 characters in one command, four --init
// options, --seconds given to test, and negative, non-numeric or exponent seconds. No port and no
// settings gives ExitFile. A stored "None" or a missing path gives ExitPort.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModemCliRefusedTest,
    ::testing::Values(
        RefusedCase{"NoSubcommand", {}, "SIM", nullptr, ExitUsage},
        RefusedCase{"UnknownSubcommand", {"dial"}, "SIM", nullptr, ExitUsage},
        RefusedCase{"InitWithoutValue", {"test", "--init"}, "SIM", nullptr, ExitUsage},
        RefusedCase{"FourCommands",
                    {"test", "--init", "A", "--init", "B", "--init", "C", "--init", "D"},
                    "SIM",
                    nullptr,
                    ExitUsage},
        RefusedCase{
            "CommandOf17Characters", {"test", "--init", "ATV0ATV0ATV0ATV0X"}, "SIM", nullptr, ExitUsage},
        RefusedCase{"SecondsForTest", {"test", "--seconds", "1"}, "SIM", nullptr, ExitUsage},
        RefusedCase{"NegativeSeconds", {"signal", "--seconds", "-1"}, "SIM", nullptr, ExitUsage},
        RefusedCase{"SecondsNotANumber", {"signal", "--seconds", "five"}, "SIM", nullptr, ExitUsage},
        RefusedCase{"SecondsWithAnExponent", {"signal", "--seconds", "1e2"}, "SIM", nullptr, ExitUsage},
        RefusedCase{"NoPortAndNoSettings", {"test", "--init", "ATV0"}, nullptr, nullptr, ExitFile},
        RefusedCase{"StoredPortNone", {"test"}, nullptr, "None", ExitPort},
        RefusedCase{
            "PortThatDoesNotExist", {"test", "--init", "ATV0"}, "/dev/qlm-no-such-port", nullptr, ExitPort}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// End to end: qlm-cli and qlm-sim --modem as built, their guard times scaled alike.
TEST(ModemCliProgramTest, SignalAgainstTheSimulatedModem) {
    CoreApp();
    ASSERT_TRUE(QFile::exists(BinPath(QStringLiteral("qlm-cli")))) << "build qlm-cli first";
    SimProcess sim;
    ASSERT_TRUE(sim.Start({QStringLiteral("--modem")}));
    // --port is a global option and goes before the modem subcommand. --seconds 0 asks for one
    // measurement.
    const ProcessResult r =
        RunProgram(BinPath(QStringLiteral("qlm-cli")),
                   {"--port", sim.LinkPath(), "modem", "signal", "--init", "ATV0", "--seconds", "0"});
    EXPECT_EQ(r.code, ExitOk) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral(
                         "{\"registered\":true,\"operator\":\"OPERATOR\",\"signal\":17,\"errorRate\":99}\n"));
}

TEST(ModemCliProgramTest, WrongUsageIsRefusedBeforeAnyPortIsOpened) {
    CoreApp();
    // The port does not exist and --seconds has no value. A usage exit instead of a port error
    // shows that the arguments are parsed before any port is opened.
    const ProcessResult r = RunProgram(BinPath(QStringLiteral("qlm-cli")),
                                       {"--port", "/dev/qlm-no-such-port", "modem", "signal", "--seconds"});
    EXPECT_EQ(r.code, ExitUsage);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("qlm-cli: "))) << r.err.toStdString();
}

// A SignalMeasurement and the exact JSON it must produce. The initialisers follow the order of the
// keys in the expected text.
struct JsonCase {
    const char* name;
    SignalMeasurement m;
    QString json;
};
void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.name;
}

class SignalJsonTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(SignalJsonTest, OneCompactObject) {
    // The whole string is compared, so key order and the lack of spaces are checked too.
    EXPECT_EQ(SignalMeasurementJson(GetParam().m), GetParam().json);
}

// A quote and a backslash gain a backslash, "%1" stays literal, and a newline becomes \n.
// Unregistered values pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignalJsonTest,
    ::testing::Values(JsonCase{"ErrorRate",
                               {true, "OPERATOR", 17, 99},
                               R"({"registered":true,"operator":"OPERATOR","signal":17,"errorRate":99})"},
                      JsonCase{"NameNeedingEscapes",
                               {true, "A\"B\\C%1", 5, 3},
                               R"({"registered":true,"operator":"A\"B\\C%1","signal":5,"errorRate":3})"},
                      JsonCase{"ControlCharacterInTheName",
                               {true, "A\nB", 5, 3},
                               R"({"registered":true,"operator":"A\nB","signal":5,"errorRate":3})"},
                      JsonCase{"NoNetwork",
                               {false, "No Network", 0, 0},
                               R"({"registered":false,"operator":"No Network","signal":0,"errorRate":0})"}),
    [](const ::testing::TestParamInfo<JsonCase>& i) { return std::string(i.param.name); });

} // namespace
