// The modem state machine and its thread against the simulated modem on a pseudo-terminal:
// initialisation, answering a call, time-outs and when the machine is not polled at all.
#include "support/modemrig.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

namespace {

using std::chrono::milliseconds;

using ModemTest = ShortModemTimingTest;

// ---- Initialisation ----

struct InitCase {
    const char* name;
    QStringList inits;
    QStringList sent; // the commands the modem receives, in order
};
void PrintTo(const InitCase& c, std::ostream* os) {
    *os << c.name;
}

class ModemInitTest : public ModemTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(ModemInitTest, SendsTheCommandsUpToTheFirstBlankOneThenIsReady) {
    ModemRig rig;
    ASSERT_TRUE(rig.Open());
    rig.Configure(GetParam().inits);
    ASSERT_TRUE(rig.WaitForState(TOrbModem::Ready)) << "state " << rig.Modem().State();
    EXPECT_EQ(rig.sim.commands(), GetParam().sent);
    // The escape sequence comes first; then each command alone, a CR and nothing else.
    EXPECT_EQ(rig.sim.received(), "+++" + GetParam().sent.join(QLatin1Char('\r')).toLatin1() + "\r");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ModemInitTest,
    ::testing::Values(InitCase{"OnlyTheFirst", {"ATV0", "", ""}, {"ATV0"}},
                      InitCase{"AllThreeInOrder", {"ATV0", "ATE0", "ATS0=0"}, {"ATV0", "ATE0", "ATS0=0"}},
                      InitCase{"BlankSecondEndsTheList", {"ATV0", " \t", "ATE0"}, {"ATV0"}},
                      InitCase{"EmptySecondEndsTheList", {"ATV0", "", "ATE0"}, {"ATV0"}}),
    [](const ::testing::TestParamInfo<InitCase>& i) { return std::string(i.param.name); });

TEST_F(ModemTest, AnEmptyFirstCommandIsStillSentAsACarriageReturn) {
    Shorten([](TimingRecord& t) { t.ModemCommand = milliseconds(20); }); // never answered
    ModemRig rig;
    ASSERT_TRUE(rig.Open());
    rig.Configure({"", "", ""});
    // No modem answers an empty line, so the machine starts over and sends it again.
    ASSERT_TRUE(WaitUntil([&] { return rig.sim.received().startsWith("+++\r+++\r"); }, 10000))
        << rig.sim.received().toStdString();
    EXPECT_FALSE(rig.Modem().IsReady());
}

TEST_F(ModemTest, AModemAnsweringInWordsIsNeverReadyAndStartsOverAgainAndAgain) {
    Shorten([](TimingRecord& t) { t.ModemCommand = milliseconds(20); }); // never answered in digits
    ModemRig rig({}, [] {
        qlmsim::ModemOptions o;
        o.wordsOnly = true;
        return o;
    }());
    ASSERT_TRUE(rig.Open());
    rig.Configure({"ATV0"});
    ASSERT_TRUE(WaitUntil([&] { return rig.sim.commands().size() >= 3; }, 10000));
    EXPECT_FALSE(rig.Modem().IsReady());
    // Each round is a full restart: the escape sequence before every command.
    EXPECT_TRUE(rig.sim.received().startsWith("+++ATV0\r+++ATV0\r+++ATV0\r"))
        << rig.sim.received().toStdString();
}

TEST_F(ModemTest, AnEchoedCommandDoesNotHideTheResultCode) {
    ModemRig rig({}, [] {
        qlmsim::ModemOptions o;
        o.echo = true;
        return o;
    }());
    ASSERT_TRUE(rig.Open());
    rig.Configure({"ATV0", "ATE0"});
    ASSERT_TRUE(rig.WaitForState(TOrbModem::Ready));
    EXPECT_EQ(rig.sim.commands(), (QStringList{"ATV0", "ATE0"}));
}

TEST_F(ModemTest, ResetStartsOverFromTheEscapeSequence) {
    ModemRig rig;
    ASSERT_TRUE(rig.Open());
    rig.Configure({"ATV0"});
    ASSERT_TRUE(rig.WaitForState(TOrbModem::Ready));
    rig.sim.clearReceived();
    rig.Modem().Reset();
    EXPECT_FALSE(rig.Modem().IsReady());
    ASSERT_TRUE(rig.WaitForState(TOrbModem::Ready));
    EXPECT_EQ(rig.sim.received(), QByteArray("+++ATV0\r"));
}

TEST_F(ModemTest, StoppingTheThreadCutsAGuardTimeShort) {
    // A DTR drop of an hour: the thread's destruction must not sit it out.
    Shorten([](TimingRecord& t) { t.ModemDtrDrop = std::chrono::hours(1); });
    ModemRig rig;
    ASSERT_TRUE(rig.Open());
    rig.Configure({"ATV0"});
    ASSERT_TRUE(WaitUntil([&] { return rig.sim.received() == "+++"; }, 10000));
    PumpFor(3 * kSimGuardMs + 20); // well into the DTR drop
    rig.thread.reset();
    EXPECT_EQ(rig.sim.received(), QByteArray("+++"));
}

// ---- When the machine is not polled ----

struct IdleCase {
    const char* name;
    bool modemKind;
    bool paused;
    bool portOpen;
};
void PrintTo(const IdleCase& c, std::ostream* os) {
    *os << c.name;
}

class ModemIdleTest : public ModemTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(ModemIdleTest, StaysAtStartAndSendsNothing) {
    ModemRig rig;
    ASSERT_TRUE(rig.Open());
    rig.thread->PollPaused = GetParam().paused;
    if (!GetParam().portOpen) rig.channel.Close();
    rig.Configure({"ATV0"}, GetParam().modemKind);
    // A polled machine with an open port leaves Start at its first step.
    ASSERT_TRUE(rig.WaitForWholeStep());
    EXPECT_EQ(rig.Modem().State(), TOrbModem::Start);
    EXPECT_TRUE(rig.sim.received().isEmpty()) << rig.sim.received().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, ModemIdleTest,
                         ::testing::Values(IdleCase{"CableKind", false, false, true},
                                           IdleCase{"PausedBySignalTest", true, true, true},
                                           IdleCase{"PortClosed", true, false, false}),
                         [](const ::testing::TestParamInfo<IdleCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(ModemTest, LeavingThePauseResumesPolling) {
    ModemRig rig;
    ASSERT_TRUE(rig.Open());
    rig.thread->PollPaused = true;
    rig.Configure({"ATV0"});
    ASSERT_TRUE(rig.WaitForWholeStep());
    EXPECT_EQ(rig.Modem().State(), TOrbModem::Start);
    rig.thread->PollPaused = false;
    EXPECT_TRUE(rig.WaitForState(TOrbModem::Ready));
}

// ---- Answering a call ----

class ModemAnswerTest : public ModemTest {
  protected:
    static TOrbModCom Answering(int linkOnSec) {
        TOrbModCom p;
        p.ModemSerialePresente = true;
        p.AbilitaConnectRemoto = true;
        p.ModemTimeoutLinkOnSec = linkOnSec;
        return p;
    }
    // Ready, with what the modem received so far forgotten.
    void BringUp(ModemRig& rig) {
        ASSERT_TRUE(rig.Open());
        rig.Configure({"ATV0"});
        ASSERT_TRUE(rig.WaitForState(TOrbModem::Ready));
        rig.sim.clearReceived();
    }
};

TEST_F(ModemAnswerTest, RingAnswerHandshakeThenLinked) {
    Shorten([](TimingRecord& t) { t.ModemLinkSecond = std::chrono::hours(1); });
    ModemRig rig(Answering(1));
    BringUp(rig);
    rig.sim.ring();
    ASSERT_TRUE(rig.WaitForState(TOrbModem::Linked));
    // "ATA", one "U" after CONNECT, five "*" after the caller's "U".
    EXPECT_TRUE(WaitUntil([&] { return rig.sim.received() == "ATA\rU*****"; }))
        << rig.sim.received().toStdString();
    EXPECT_TRUE(rig.sim.online());
}

TEST_F(ModemAnswerTest, LinkTimeZeroStartsOverAtTheNextStep) {
    ModemRig rig(Answering(0));
    BringUp(rig);
    rig.sim.ring();
    // Out of the call with the escape sequence, initialised again.
    ASSERT_TRUE(WaitUntil([&] { return rig.sim.received() == "ATA\rU*****+++ATV0\r"; }, 10000))
        << rig.sim.received().toStdString();
    EXPECT_TRUE(rig.WaitForState(TOrbModem::Ready));
    EXPECT_FALSE(rig.sim.online());
}

TEST_F(ModemAnswerTest, WithAnsweringOffARingIsLeftAlone) {
    TOrbModCom props = Answering(0);
    props.AbilitaConnectRemoto = false;
    ModemRig rig(props);
    BringUp(rig);
    rig.sim.ring();
    // The RING in the channel: a machine that took it would have done so at its next step.
    EXPECT_TRUE(WaitUntil([&] { return rig.channel.Unread() == 2; }));
    ASSERT_TRUE(rig.WaitForWholeStep());
    EXPECT_EQ(rig.Modem().State(), TOrbModem::Ready);
    EXPECT_TRUE(rig.sim.received().isEmpty());
    // Not a byte was taken from the line.
    EXPECT_EQ(rig.channel.Unread(), 2);
}

struct AnswerFailure {
    const char* name;
    bool connects;
    bool callerAnswers;
    QByteArray sentBeforeRestart;
};
void PrintTo(const AnswerFailure& c, std::ostream* os) {
    *os << c.name;
}

class ModemAnswerFailureTest : public ModemAnswerTest, public ::testing::WithParamInterface<AnswerFailure> {};

TEST_P(ModemAnswerFailureTest, StartsOverAfterTheWait) {
    // Short only for the answer that never comes; the one that comes has the usual time.
    if (GetParam().connects)
        Shorten([](TimingRecord& t) { t.ModemHandshake = milliseconds(30); });
    else
        Shorten([](TimingRecord& t) { t.ModemAnswer = milliseconds(30); });
    ModemRig rig(Answering(0));
    BringUp(rig);
    rig.sim.setAnswerConnects(GetParam().connects);
    rig.sim.setCallerHandshake(GetParam().callerAnswers);
    rig.sim.ring();
    const QByteArray expected = GetParam().sentBeforeRestart + "+++ATV0\r";
    ASSERT_TRUE(WaitUntil([&] { return rig.sim.received() == expected; }, 10000))
        << rig.sim.received().toStdString();
    EXPECT_TRUE(rig.WaitForState(TOrbModem::Ready));
}

INSTANTIATE_TEST_SUITE_P(Cases, ModemAnswerFailureTest,
                         ::testing::Values(AnswerFailure{"NoConnect", false, true, "ATA\r"},
                                           AnswerFailure{"NoHandshakeByte", true, false, "ATA\rU"}),
                         [](const ::testing::TestParamInfo<AnswerFailure>& i) {
                             return std::string(i.param.name);
                         });

// ---- Result codes read in pieces ----

// A modem port that hands the machine scripted reads. In a script '|' is a read that finds the
// ring empty, as when the rest of a line is still on the wire; every other character is a byte.
class ScriptedPort : public ModemPort {
  public:
    // Once the machine has sent text ending in `sent`, the reads go on with `script`.
    void AnswerTo(const QByteArray& sent, const char* script) { answers_.emplace_back(sent, script); }
    void Deliver(const QByteArray& script) {
        for (const char c : script) reads_.push_back(c == '|' ? -1 : static_cast<uint8_t>(c));
    }
    bool Drained() const { return reads_.empty(); }

    int RxByte() override {
        if (reads_.empty()) return -1;
        const int b = reads_.front();
        reads_.pop_front();
        return b;
    }
    void TxChar(uint8_t c) override {
        sent += static_cast<char>(c);
        for (const auto& [after, script] : answers_)
            if (sent.endsWith(after)) Deliver(script);
    }
    void PurgeCom() override { reads_.clear(); }
    bool IsOpen() override { return true; }
    void SetDtr(bool) override {}

    QByteArray sent;

  private:
    std::deque<int> reads_;
    std::vector<std::pair<QByteArray, QByteArray>> answers_;
};

// The machine stepped by hand: no guard times, and waits for answers that never run out, so
// what a step does depends on the bytes alone.
class ModemLineTest : public ModemTest {
  protected:
    void SetUp() override {
        ModemTest::SetUp();
        Shorten([](TimingRecord& t) {
            t.ModemGuard = t.ModemEscapePause = t.ModemDtrDrop = t.ModemDtrSettle = milliseconds(0);
            t.ModemCommand = t.ModemAnswer = t.ModemHandshake = t.ModemLinkSecond = std::chrono::hours(1);
        });
    }
    static TOrbModCom Props(bool answerCalls) {
        TOrbModCom p;
        p.AbilitaConnectRemoto = answerCalls;
        p.ModemTimeoutLinkOnSec = 1;
        return p;
    }
    static void Configure(TOrbModem& modem) {
        ComConfigRecord config;
        config.SetViaCavo(0);
        config.SetText(ComConfigRecord::InitStr1, QStringLiteral("ATV0"));
        modem.SetComConfig(config);
    }
    // A step takes at most one byte, so these steps take far more than any script here holds.
    static void StepThrough(TOrbModem& modem, const ScriptedPort& port) {
        for (int i = 0; i < 100; ++i) modem.Poll();
        EXPECT_TRUE(port.Drained());
    }
};

struct CommandAnswerCase {
    const char* name;
    const char* answer; // what the modem gives back for "ATV0"
    bool ok;
};
void PrintTo(const CommandAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class ModemCommandAnswerTest : public ModemLineTest,
                               public ::testing::WithParamInterface<CommandAnswerCase> {};

TEST_P(ModemCommandAnswerTest, TheCodeIsOneDigitThenACarriageReturnWhateverTheReadsInBetween) {
    ScriptedPort port;
    port.AnswerTo("ATV0\r", GetParam().answer);
    TOrbModem modem(port, Props(false));
    Configure(modem);
    StepThrough(modem, port);
    EXPECT_EQ(port.sent, "+++ATV0\r");
    // A wrong answer leaves the command waiting for its code.
    EXPECT_EQ(modem.State(), GetParam().ok ? TOrbModem::Ready : TOrbModem::Init);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModemCommandAnswerTest,
    ::testing::Values(CommandAnswerCase{"InOneRead", "0\r", true},
                      CommandAnswerCase{"EmptyReadBeforeTheCarriageReturn", "0|\r", true},
                      CommandAnswerCase{"EmptyReadsAllAlongAnEchoAndTheCode", "A|T|V|0||\r|0|||\r", true},
                      CommandAnswerCase{"InformationLineEndedByALineFeed", "000\r\n|0|\r", true},
                      CommandAnswerCase{"LineFeedAloneBeforeTheCode", "\r\n0\r", true},
                      CommandAnswerCase{"DigitNotYetEnded", "0|||", false},
                      CommandAnswerCase{"TwoDigitsAcrossAnEmptyRead", "0|0\r", false},
                      CommandAnswerCase{"LineStartingWithTheDigit", "0A\r", false},
                      CommandAnswerCase{"AnotherCode", "4|\r", false},
                      CommandAnswerCase{"Words", "\r\nOK\r\n", false}),
    [](const ::testing::TestParamInfo<CommandAnswerCase>& i) { return std::string(i.param.name); });

struct CallCase {
    const char* name;
    const char* ring;
    const char* connect; // the answer to "ATA"
};
void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.name;
}

class ModemCallTest : public ModemLineTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(ModemCallTest, RingAndConnectSplitByEmptyReadsStillLink) {
    ScriptedPort port;
    port.AnswerTo("ATV0\r", "0\r");
    port.AnswerTo("ATA\r", GetParam().connect);
    port.AnswerTo("ATA\rU", "U");
    TOrbModem modem(port, Props(true));
    Configure(modem);
    StepThrough(modem, port);
    ASSERT_EQ(modem.State(), TOrbModem::Ready);
    port.Deliver(GetParam().ring);
    StepThrough(modem, port);
    EXPECT_EQ(modem.State(), TOrbModem::Linked);
    EXPECT_EQ(port.sent, "+++ATV0\rATA\rU*****");
}

INSTANTIATE_TEST_SUITE_P(Cases, ModemCallTest,
                         ::testing::Values(CallCase{"EmptyReadBeforeEachCarriageReturn", "2|\r", "1|\r"},
                                           CallCase{"PausesAroundTheDigits", "||2|||\r", "|1||\r"},
                                           CallCase{"AfterALineFeedLeftOnTheLine", "\n||2|\r", "1\r"}),
                         [](const ::testing::TestParamInfo<CallCase>& i) {
                             return std::string(i.param.name);
                         });

// ---- The setup dialog's modem test and reconnections ----

// The dialog's controls with the simulated modem as both ports and "ATV0" as first command.
void ChooseSimulatedModem(ComControlsModel& controls, const QString& port, int connectionIndex) {
    controls.connectionIndex = connectionIndex;
    const QStringList ports{QStringLiteral("None"), port};
    controls.SetPortItems(ComControls::CableList, ports);
    controls.SetPortItems(ComControls::ModemList, ports);
    controls.SetPortIndex(ComControls::CableList, 1);
    controls.SetPortIndex(ComControls::ModemList, 1);
    controls.SetCommandText(0, QStringLiteral("ATV0"));
}

struct ModemTestCase {
    const char* name;
    int connectionIndex; // 0 cable, 1 modem
    bool expectReady;
};
void PrintTo(const ModemTestCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupModemTest : public ModemTest, public ::testing::WithParamInterface<ModemTestCase> {};

TEST_P(SetupModemTest, ReadyOnlyWithTheModemChosen) {
    // A machine polled with the cable chosen would be ready in a few of its steps, well within.
    if (!GetParam().expectReady) Shorten([](TimingRecord& t) { t.ModemTestWait = milliseconds(120); });
    ModemRig rig;
    rig.props.ModemSerialePresente = true;
    ASSERT_TRUE(rig.sim.start());
    rig.thread = std::make_unique<TOrbThreadCom>(rig.channel, rig.props);
    ComControlsModel controls;
    ComLink link(rig.props, rig.channel, controls);
    ChooseSimulatedModem(controls, rig.sim.portPath(), GetParam().connectionIndex);

    EXPECT_EQ(TestModem(link, *rig.thread), GetParam().expectReady);
    EXPECT_EQ(link.ComConfig.ViaCavo(), GetParam().connectionIndex == 0 ? 1 : 0);
    EXPECT_EQ(rig.sim.commands().isEmpty(), !GetParam().expectReady);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupModemTest,
                         ::testing::Values(ModemTestCase{"ModemChosen", 1, true},
                                           ModemTestCase{"CableChosen", 0, false}),
                         [](const ::testing::TestParamInfo<ModemTestCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(ModemTest, EveryReconnectionRestartsTheMachine) {
    ModemRig rig;
    rig.props.ModemSerialePresente = true;
    ASSERT_TRUE(rig.sim.start());
    rig.thread = std::make_unique<TOrbThreadCom>(rig.channel, rig.props);
    ComControlsModel controls;
    ComLink link(rig.props, rig.channel, controls);
    link.Reconnected = [&] {
        rig.thread->SetComConfig(link.ComConfig);
        rig.Modem().Reset();
    };
    ChooseSimulatedModem(controls, rig.sim.portPath(), 1);
    link.ControlsToConfig();
    link.ConnectSelected();
    ASSERT_TRUE(rig.WaitForState(TOrbModem::Ready));
    rig.sim.clearReceived();

    link.ConnectSelected(); // as when the setup dialog closes
    EXPECT_FALSE(rig.Modem().IsReady());
    ASSERT_TRUE(rig.WaitForState(TOrbModem::Ready));
    EXPECT_EQ(rig.sim.received(), QByteArray("+++ATV0\r"));
}

} // namespace
