// The modem signal test's measurement against the simulated GSM modem: registration, operator,
// signal and error rate as the modem reports them, and what stopping and pausing do.
#include "link/modemsignal.h"
#include "support/modemrig.h"
#include "support/testsupport.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

// The text handed to each measurement for "no operator"; the tests expect it as the operator both
// when the modem answers "not registered" and when it never answers.
const QString kNoNetwork = QStringLiteral("No Network");

// Base for these tests: it brings the simulated modem up before each measurement starts.
class SignalTest : public ShortModemTimingTest {
  protected:
    // The modem initialised and ready, with what it received so far forgotten.
    void BringUp(ModemRig& rig) {
        // The port must be open before the modem can be configured and polled into its ready
        // state.
        ASSERT_TRUE(rig.Open());
        rig.Configure({"ATV0"});
        ASSERT_TRUE(rig.WaitForState(TOrbModem::Ready));
        // Forgets the initialisation commands, so a later check of the sim's commands sees only
        // what the measurement sent.
        rig.sim.clearReceived();
    }
};

// One row of the table: what the simulated modem is set to report, then what the measurement must
// show.
struct SignalCase {
    const char* name;
    // The registration state the sim reports; in the table 1 and 5 count as registered and 2 does
    // not.
    int registration;
    QString operatorName;
    int rssi, ber;
    bool echo, words;
    int baud; // 0: the answers arrive at once
    // Expected
    bool registered;
    // Can differ from the operator the sim reports: a 20-letter name comes back cut to its first
    // 16.
    QString shownOperator;
    // The signal the measurement must show; a reported rssi of 99 must show as 0, while the error
    // rate 99 is passed through unchanged.
    int signal, errorRate;
};
// Lets gtest print a row by its name instead of its raw bytes.
void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class ModemSignalCaseTest : public SignalTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(ModemSignalCaseTest, MeasuresWhatTheModemReports) {
    const SignalCase& c = GetParam();
    ModemRig rig;
    BringUp(rig);
    rig.sim.setRegistration(c.registration);
    rig.sim.setOperator(c.operatorName);
    rig.sim.setSignal(c.rssi, c.ber);
    rig.sim.setEcho(c.echo);
    rig.sim.setWordsOnly(c.words);
    rig.sim.setBaud(c.baud);

    // The measurement works over the rig's channel and pauses and resumes the rig's modem thread.
    ModemSignalTest test(rig.channel, *rig.thread, kNoNetwork);
    test.Start();
    // Start must come before Measure, as in every test here.
    const SignalMeasurement m = test.Measure();
    EXPECT_EQ(m.Registered, c.registered);
    EXPECT_EQ(m.Operator, c.shownOperator);
    EXPECT_EQ(m.Signal, c.signal);
    EXPECT_EQ(m.ErrorRate, c.errorRate);
    // The operator is asked for only in a network.
    const QStringList expected = c.registered ? QStringList{"AT+COPS=3,0", "AT+CREG?", "AT+COPS?", "AT+CSQ"}
                                              : QStringList{"AT+COPS=3,0", "AT+CREG?", "AT+CSQ"};
    // The exact command sequence, in order and with nothing else, since BringUp cleared what came
    // before.
    EXPECT_EQ(rig.sim.commands(), expected);
    // The modem thread's polling must be running again once a measurement ends, whatever the modem
    // answered.
    EXPECT_FALSE(rig.thread->PollPaused);
}

// The generator turns each row's name into the test's name, so each name must be a valid, unique
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Answers, ModemSignalCaseTest,
    ::testing::Values(
        SignalCase{"Home", 1, "OPERATOR", 17, 99, false, false, 0, true, "OPERATOR", 17, 99},
        SignalCase{"Roaming", 5, "OPERATOR", 23, 0, false, false, 0, true, "OPERATOR", 23, 0},
        SignalCase{"Searching", 2, "OPERATOR", 17, 99, false, false, 0, false, kNoNetwork, 17, 99},
        SignalCase{"NotDetectable", 1, "OPERATOR", 99, 99, false, false, 0, true, "OPERATOR", 0, 99},
        SignalCase{"SingleDigits", 1, "OPERATOR", 5, 3, false, false, 0, true, "OPERATOR", 5, 3},
        SignalCase{"LongOperatorName", 1, "ABCDEFGHIJKLMNOPQRST", 17, 99, false, false, 0, true,
                   "ABCDEFGHIJKLMNOP", 17, 99},
        SignalCase{"EchoedCommands", 1, "OPERATOR", 17, 99, true, false, 0, true, "OPERATOR", 17, 99},
        SignalCase{"ResultWords", 1, "OPERATOR", 17, 99, true, true, 0, true, "OPERATOR", 17, 99},
        // A byte every 4 ms: the rest of an answer is still on its way when its tag is seen.
        SignalCase{"SlowLine", 1, "OPERATOR", 17, 99, false, false, 2400, true, "OPERATOR", 17, 99}),
    [](const ::testing::TestParamInfo<SignalCase>& i) { return std::string(i.param.name); });

// A modem that never became ready gets no command at all, and the operator stays an empty string
// rather than the no-network text.
TEST_F(SignalTest, ModemNotReadySendsNothingAndShowsEmptyValues) {
    ModemRig rig;
    ASSERT_TRUE(rig.Open());
    rig.Configure({"ATV0"}, /*modemKind=*/false); // never polled, so never ready
    ModemSignalTest test(rig.channel, *rig.thread, kNoNetwork);
    test.Start();
    const SignalMeasurement m = test.Measure();
    EXPECT_FALSE(m.Registered);
    EXPECT_EQ(m.Operator, QString());
    EXPECT_EQ(m.Signal, 0);
    EXPECT_EQ(m.ErrorRate, 0);
    EXPECT_TRUE(rig.sim.received().isEmpty());
    EXPECT_FALSE(rig.thread->PollPaused);
}

TEST_F(SignalTest, ASilentModemLeavesTheDefaults) {
    // Each wait for an answer is cut to 40 ms, so a modem that never answers ends the test
    // quickly.
    Shorten([](TimingRecord& t) { t.SignalAnswer = milliseconds(40); }); // never answered
    ModemRig rig;
    BringUp(rig);
    rig.sim.setSilent(true);
    ModemSignalTest test(rig.channel, *rig.thread, kNoNetwork);
    test.Start();
    const SignalMeasurement m = test.Measure();
    // A modem that is ready but silent leaves the measurement at its defaults: not registered, the
    // no-network text, signal 0.
    EXPECT_FALSE(m.Registered);
    EXPECT_EQ(m.Operator, kNoNetwork);
    EXPECT_EQ(m.Signal, 0);
}

TEST_F(SignalTest, StoppingEndsARunningWaitAtOnce) {
    // Answers that would take an hour: only the stop ends the measurement.
    Shorten([](TimingRecord& t) { t.SignalAnswer = std::chrono::hours(1); });
    ModemRig rig;
    BringUp(rig);
    rig.sim.setSilent(true);
    ModemSignalTest test(rig.channel, *rig.thread, kNoNetwork);
    test.Start();
    // The timer can only fire while Measure processes events as it waits, so this checks that a
    // stop reaches a wait already running.
    QTimer::singleShot(10, [&] { test.Stop(); });
    const SignalMeasurement m = test.Measure();
    // A stop marks the test as closing, and the resumed polling shows the stop still undoes the
    // pause.
    EXPECT_TRUE(test.Closing());
    EXPECT_EQ(m.Operator, kNoNetwork);
    EXPECT_FALSE(rig.thread->PollPaused);
}

// Start alone pauses the modem thread; Stop must undo that even if Measure never ran.
TEST_F(SignalTest, ClosingBeforeTheFirstMeasurementResumesTheModemThread) {
    ModemRig rig;
    BringUp(rig);
    ModemSignalTest test(rig.channel, *rig.thread, kNoNetwork);
    test.Start();
    EXPECT_TRUE(rig.thread->PollPaused);
    test.Stop();
    EXPECT_FALSE(rig.thread->PollPaused);
}

TEST_F(SignalTest, TheModemThreadIsPausedWhileTheTestTalks) {
    ModemRig rig;
    BringUp(rig);
    bool pausedDuring = false;
    ModemSignalTest test(rig.channel, *rig.thread, kNoNetwork);
    test.Start();
    // Cleared by hand, so a pause seen during Measure must come from Measure itself and not be
    // left over from Start.
    rig.thread->PollPaused = false; // each measurement pauses on its own
    // A zero-delay timer runs at the first event processing inside Measure, while the commands are
    // being exchanged.
    QTimer::singleShot(0, [&] { pausedDuring = rig.thread->PollPaused; });
    test.Measure();
    EXPECT_TRUE(pausedDuring);
    EXPECT_FALSE(rig.thread->PollPaused);
}

// With no text set in the properties the default "No Network" is used; a text that is set replaces
// it.
TEST(NoNetworkTextTest, TheInstallationsTextOrNoNetwork) {
    TOrbModCom props;
    EXPECT_EQ(NoNetworkText(props), QStringLiteral("No Network"));
    props.StrNoNetwork = QStringLiteral("Nessuna rete");
    EXPECT_EQ(NoNetworkText(props), QStringLiteral("Nessuna rete"));
}

} // namespace
