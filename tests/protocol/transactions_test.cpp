// Blocking transactions against the simulated controller on a pseudo-terminal, through the real
// channel and receiver thread. Attempts are short here; one case keeps the real second.
#include "core/timing.h"
#include "link/serialchannel.h"
#include "protocol/devicestate.h"
#include "protocol/senders.h"
#include "protocol/threadcom.h"
#include "protocol/transactions.h"
#include "simulator.h"
#include "support/simulatedline.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives n copies of one frame, the request log a transaction that retries is expected to leave.
QStringList Times(int n, const QString& frame) {
    QStringList l;
    for (int i = 0; i < n; ++i) l << frame;
    return l;
}

// A device of `model` on the line, identified, with the request log cleared.
class TransactionTest : public ::testing::Test {
  protected:
    // Each test runs with 200 ms attempts and a model 8 device already identified on the simulated
    // line.
    void SetUp() override {
        TimingRecord t;
        t.Attempt = std::chrono::milliseconds(200);
        SetTiming(t);
        Connect(8);
    }
    void TearDown() override {
        // The line is disconnected before the timing goes back to its defaults for the next test.
        line.Disconnect();
        ResetTiming();
    }

    // Runs a real identify exchange and then clears the simulator's request log, so a test's
    // expected requests start with its own first one. An ASSERT failing here returns from Connect
    // only.
    void Connect(int model) {
        qlmsim::Options o;
        o.model = model;
        ASSERT_NO_FATAL_FAILURE(line.Connect(o));
        sim = line.sim.get();
        ASSERT_TRUE(IdentifyDevice());
        ASSERT_EQ(DeviceState.DeviceType, model);
        UpdateCapabilities();
        sim->clearRequests();
    }

    // For a transaction that nothing can confirm: its attempts may be short.
    static void ShortAttempts() {
        // Starts from the current timing, so only the attempt length changes.
        TimingRecord t = Timing();
        t.Attempt = std::chrono::milliseconds(10);
        SetTiming(t);
    }
    // What the device has been sent, once the last request has had time to arrive.
    QStringList Sent(int expected) {
        // WaitUntil's result is ignored. After 2000 ms the log is returned as it stands, and the
        // caller's comparison reports what is missing.
        WaitUntil([&] { return sim->requests().size() >= expected; }, 2000);
        return sim->requests();
    }

    SimulatedLine line;
    qlmsim::Simulator* sim = nullptr;
};

TEST_F(TransactionTest, IdentifyConsumesTheTypeAnswer) {
    // Connect has already identified once and cleared the log, so this exchange adds exactly one
    // "T". TypeReceived being false afterwards shows the transaction consumed the flag.
    ASSERT_TRUE(IdentifyDevice());
    EXPECT_EQ(DeviceState.DeviceType, 8);
    EXPECT_FALSE(DeviceState.TypeReceived);
    EXPECT_FALSE(DeviceState.LinkLost);
    EXPECT_EQ(sim->requests(), QStringList{QStringLiteral("T")});
}

TEST_F(TransactionTest, SetOutputSwitchesTheDeviceOutput) {
    ASSERT_TRUE(SetOutput(true, 3));
    EXPECT_TRUE(sim->output(3));
    EXPECT_EQ(DeviceState.OutputAcknowledged, 0) << "the acknowledgement is consumed";
    ASSERT_TRUE(SetOutput(true, 9));
    EXPECT_TRUE(sim->output(9));
    ASSERT_TRUE(SetOutput(false, 3));
    EXPECT_FALSE(sim->output(3));
    EXPECT_TRUE(sim->output(9));
    ASSERT_TRUE(SetOutput(true, 16)) << "outputs the model lacks are still acknowledged";
    // Model 8 requests are lower case with a two-digit output number: s to switch on, n to switch
    // off.
    EXPECT_EQ(sim->requests(), (QStringList{"s03", "s09", "n03", "s16"}));
}

TEST_F(TransactionTest, ResetDeviceIsAcknowledged) {
    ASSERT_TRUE(SetOutput(true, 2));
    ASSERT_TRUE(ResetDevice());
    EXPECT_FALSE(sim->output(2)) << "the simulated reset switches the outputs off";
    EXPECT_FALSE(DeviceState.ResetAcknowledged);
    EXPECT_EQ(sim->requests(), (QStringList{"s02", "U"}));
}

// Each transaction leaves its read or written index at 0 when it returns, so the next transaction
// starts with nothing pending.
TEST_F(TransactionTest, ParameterReadAndWrite) {
    sim->setParameter(7, 1234);
    ASSERT_TRUE(ReadParameter(7));
    EXPECT_EQ(DeviceState.Parameters[7], 1234);
    EXPECT_EQ(DeviceState.ParameterReadIndex, 0);

    DeviceState.Parameters[5] = 9876;
    // The request carries the value held in DeviceState, here "W05:9876".
    ASSERT_TRUE(WriteParameter(5));
    EXPECT_EQ(sim->parameter(5), 9876);
    EXPECT_EQ(DeviceState.ParameterWrittenIndex, 0);

    // The device's current value is flipped, so the write shows whichever way it stood. The local
    // copy is then put back, so only a real read can bring the flipped value home.
    const bool was = sim->boolParameter(3);
    DeviceState.BoolParameters[3] = !was;
    ASSERT_TRUE(WriteBoolParameter(3));
    EXPECT_EQ(sim->boolParameter(3), !was);
    DeviceState.BoolParameters[3] = was;
    ASSERT_TRUE(ReadBoolParameter(3));
    EXPECT_EQ(DeviceState.BoolParameters[3], !was);
    // A boolean write is b, the two-digit index, a colon and 0 or 1. A boolean read is l and the
    // index.
    EXPECT_EQ(sim->requests(), (QStringList{"R07", "W05:9876", was ? "b03:0" : "b03:1", "l03"}));
}

TEST_F(TransactionTest, ReadAllParametersReadsEveryPresentOneInOrder) {
    QStringList expected;
    // Expected requests come from the model's own capability table: numeric parameters 1 to 17
    // first, then booleans 1 to 12, in index order. Parameters the model lacks are never
    // requested.
    for (int k = 1; k <= 17; ++k) {
        sim->setParameter(k, 100 + k);
        // Local values start at 0, and booleans start opposite to the device's, so any read that
        // did not happen shows up below.
        DeviceState.Parameters[k] = 0;
        if (DeviceState.Capabilities.ParameterPresent[k])
            expected << QStringLiteral("R%1").arg(k, 2, 10, QLatin1Char('0'));
    }
    for (int k = 1; k <= 12; ++k) {
        sim->setBoolParameter(k, k % 3 == 0);
        DeviceState.BoolParameters[k] = k % 3 != 0;
        if (DeviceState.Capabilities.BoolParameterPresent[k])
            expected << QStringLiteral("l%1").arg(k, 2, 10, QLatin1Char('0'));
    }
    ASSERT_TRUE(ReadAllParameters());
    EXPECT_EQ(sim->requests(), expected);
    for (int k = 1; k <= 17; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(DeviceState.Parameters[k], DeviceState.Capabilities.ParameterPresent[k] ? 100 + k : 0);
    }
    EXPECT_EQ(DeviceState.Parameters[12], 0) << "model 8 has no parameter 12";
    for (int k = 1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        if (DeviceState.Capabilities.BoolParameterPresent[k]) {
            EXPECT_EQ(DeviceState.BoolParameters[k], k % 3 == 0);
        }
    }
}

TEST_F(TransactionTest, CountersInputsSerializationRoundTrip) {
    sim->setCounter(2, 55);
    sim->setCounter(3, 66);
    ASSERT_TRUE(ResetPartialCounters());
    // Resetting the partial counters clears counter 2 on the simulated device and leaves counter 3
    // alone.
    EXPECT_EQ(sim->counter(2), 0);
    EXPECT_EQ(sim->counter(3), 66);
    ASSERT_TRUE(ReadCounters());
    EXPECT_EQ(DeviceState.Counters[2], 0);
    EXPECT_EQ(DeviceState.Counters[3], 66);

    sim->setInput(2, true);
    sim->setAnalog(1, 77);
    ASSERT_TRUE(ReadInputs());
    EXPECT_TRUE(DeviceState.Inputs[2]);
    EXPECT_FALSE(DeviceState.Inputs[1]);
    EXPECT_EQ(DeviceState.AnalogInputs[1], 77);

    DeviceState.SerialNumber = 123456;
    DeviceState.CustomerCode = 258;
    DeviceState.ProductionDay = 5;
    DeviceState.ProductionMonth = 6;
    DeviceState.ProductionYear = 24;
    // The serial note is filled at indices 1 to 22 of DeviceState.SerialNote.
    for (int i = 1; i <= 22; ++i) DeviceState.SerialNote[i] = static_cast<uint8_t>('a' + i);
    ASSERT_TRUE(WriteSerialization());
    EXPECT_EQ(sim->serialization().SerialNumber, 123456);
    EXPECT_EQ(sim->serialization().CustomerCode, 258);
    // Two fields are cleared before the read, so their values must come back from the device.
    DeviceState.SerialNumber = 0;
    DeviceState.SerialNote[22] = 0;
    ASSERT_TRUE(ReadSerialization());
    EXPECT_EQ(DeviceState.SerialNumber, 123456);
    EXPECT_EQ(DeviceState.SerialNote[22], 'a' + 22);
}

TEST_F(TransactionTest, FirstGenerationDeviceUsesUpperCaseRequests) {
    // Switches to the first-generation model 4 during the test. The fixture's TearDown runs again
    // at the end and disconnects this second device.
    TearDown();
    Connect(4);
    ASSERT_TRUE(SetOutput(true, 3));
    EXPECT_TRUE(sim->output(3));
    sim->setParameter(10, 42);
    ASSERT_TRUE(ReadParameter(10));
    EXPECT_EQ(DeviceState.Parameters[10], 42);
    ASSERT_TRUE(ReadBoolParameter(2));
    ASSERT_TRUE(ReadAllParameters());
    ASSERT_TRUE(ResetDevice());
    EXPECT_FALSE(sim->output(3));
    const QStringList r = sim->requests();
    ASSERT_GE(r.size(), 3);
    // First generation uses upper case and a single-character output number. Only the first three
    // requests and the last are checked, because ReadAllParameters' requests lie in between.
    EXPECT_EQ(r.mid(0, 3), (QStringList{"S3", "R10", "L2"}));
    EXPECT_EQ(r.last(), "U");
}

// On the real one-second attempt: the defaults themselves must let a retry get its answer.
TEST_F(TransactionTest, RealTimingDroppedFirstAttemptIsAnsweredOnTheSecond) {
    // Puts the default attempt length back, the one-second attempt the comment above refers to.
    ResetTiming();
    qlmsim::Faults f;
    // The simulator ignores the first request, so the reset is sent twice and answered the second
    // time.
    f.dropFirst = true;
    sim->setFaults(f);
    ASSERT_TRUE(ResetDevice());
    EXPECT_EQ(sim->requests(), Times(2, QStringLiteral("U")));
}

TEST_F(TransactionTest, SilentDeviceResetFailsAfterSixAttempts) {
    // With 10 ms attempts the six unanswered resets finish quickly.
    ShortAttempts();
    sim->stopAnswering(true);
    EXPECT_FALSE(ResetDevice());
    // The last request may still be in transit when the transaction gives up, so Sent waits for
    // all six.
    EXPECT_EQ(Sent(6), Times(6, QStringLiteral("U")));
}

TEST_F(TransactionTest, SilentDeviceOutputFailsAfterFourAttempts) {
    ShortAttempts();
    sim->stopAnswering(true);
    EXPECT_FALSE(SetOutput(true, 5));
    EXPECT_EQ(Sent(4), Times(4, QStringLiteral("s05")));
}

TEST_F(TransactionTest, AcknowledgementOfAnotherOutputDoesNotCount) {
    ShortAttempts();
    qlmsim::Faults f;
    // With this fault the simulator acknowledges output 4 instead of 3. The transaction never sees
    // its own index and gives up after four attempts, and the stray acknowledgement stays in
    // DeviceState.
    f.wrongIndex = true;
    sim->setFaults(f);
    EXPECT_FALSE(SetOutput(true, 3));
    EXPECT_EQ(Sent(4), Times(4, QStringLiteral("s03")));
    WaitUntil([] { return DeviceState.OutputAcknowledged == 4; }, 2000);
    EXPECT_EQ(DeviceState.OutputAcknowledged, 4) << "the answer came and was left alone";
}

TEST_F(TransactionTest, AnswerAlreadyPresentIsSeenWithoutWaiting) {
    RequestReset();
    // The acknowledgement is already present before AwaitAnswer starts.
    ASSERT_TRUE(WaitUntil([] { return bool(DeviceState.ResetAcknowledged); }));
    // A queued call would run if the wait processed events even once.
    bool eventsProcessed = false;
    // The queued call can run only when the application's event loop processes events.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { eventsProcessed = true; }, Qt::QueuedConnection);
    // The condition already holds, so AwaitAnswer returns true without processing a single event.
    EXPECT_TRUE(AwaitAnswer([] { return bool(DeviceState.ResetAcknowledged); }));
    EXPECT_FALSE(eventsProcessed);
    QCoreApplication::processEvents();
    EXPECT_TRUE(eventsProcessed);
}

TEST_F(TransactionTest, LateAnswerFromAnEarlierRequestIsLostToTheNextSender) {
    // Senders purge before sending: a reply still waiting when the next request goes out is gone.
    sim->setParameter(7, 700);
    // With receiving off, the reply to R07 stays in the channel's input buffer.
    line.thread->ReceiveEnabled = false;
    RequestParameter(7);
    // Nine unread bytes are the whole reply "R07:0700" plus its CR.
    ASSERT_TRUE(WaitUntil([&] { return line.channel->Unread() >= 9; }));
    RequestParameter(8);
    line.thread->ReceiveEnabled = true;
    ASSERT_TRUE(AwaitAnswer([] { return DeviceState.ParameterReadIndex == 8; }));
    // Parameter 7 stays 0 because its reply was discarded when the second request went out.
    EXPECT_EQ(DeviceState.Parameters[7], 0);
    EXPECT_EQ(DeviceState.Parameters[8], 80);
}

} // namespace
