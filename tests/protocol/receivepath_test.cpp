// The receive path as the receiver thread runs it: bytes taken from the ring in chunks, cut into
// the same frames as one byte at a time, and waits that end when something happens rather than
// on a tick: new bytes, a stop, the receiver switched on, an answer.
#include "core/timing.h"
#include "protocol/devicestate.h"
#include "protocol/framecutter.h"
#include "protocol/senders.h"
#include "protocol/threadcom.h"
#include "protocol/transactions.h"
#include "support/ptychannel.h"

#include <QDeadlineTimer>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a cutter delivers: every completed frame in order, then the frame left half-built.
struct Cut {
    std::vector<std::string> frames;
    std::string rest;
};

Cut OneByteAtATime(const std::string& bytes) {
    FrameCutter c;
    Cut out;
    for (unsigned char b : bytes)
        if (c.Feed(b)) out.frames.emplace_back(c.Frame());
    out.rest = std::string(c.Frame());
    return out;
}

Cut InChunksOf(const std::string& bytes, size_t chunk) {
    FrameCutter c;
    Cut out;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t pos = 0; pos < bytes.size(); pos += chunk)
        c.Cut(p + pos, std::min(chunk, bytes.size() - pos),
              [&](std::string_view f) { out.frames.emplace_back(f); });
    out.rest = std::string(c.Frame());
    return out;
}

TEST(ChunkedCutting, GivesTheFramesOfOneByteAtATimeForEverySplit) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"plain frames", "T05\rU\rR03:0042\r"},
        {"noise before a start letter", "xyzT05\r"},
        {"line feed after CR spoils the stale buffer", "T05\r\n\r"},
        {"line feed then a new start letter", "T05\r\nU\r"},
        {"second CR repeats the frame", "T05\r\r"},
        {"overlong frame is capped", "R" + std::string(200, '5') + "\rW07\r"},
        {"overlong run without a start letter", std::string(300, '0') + "\r"},
        {"CR with nothing collected", std::string("\r\x00\x01\xff\r", 5)},
        {"start letters inside a frame restart it", "m07:55:0110?:::80010?0?\rMmM\r"},
        {"unfinished frame at the end", "T05\rR1"},
    };
    for (const auto& c : cases) {
        const Cut expected = OneByteAtATime(c.bytes);
        for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(7), c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", chunks of " + std::to_string(chunk));
            const Cut got = InChunksOf(c.bytes, chunk);
            EXPECT_EQ(got.frames, expected.frames);
            EXPECT_EQ(got.rest, expected.rest);
        }
    }
}

TEST(ChunkedCutting, AFrameIsOfferedBeforeTheBytesAfterItsCr) {
    // The parser is chosen from the type of that moment: the monitor frame must be applied
    // before the inputs reply behind it in the same chunk is looked at.
    ClearDeviceState();
    DeviceState.DeviceType = DeviceTypeUnknown;
    const std::string bytes = "m07:55:0110?:::80010?0?\ri:55:0110?:::\r";
    FrameCutter c;
    int accepted = 0;
    c.Cut(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
          [&](std::string_view f) { accepted += OfferFrame(f) ? 1 : 0; });
    EXPECT_EQ(accepted, 2);
    EXPECT_TRUE(DeviceState.InputsReceived);
    ClearDeviceState();
}

class RingChunkTest : public ChannelTest {};

TEST_F(RingChunkTest, ChunksKeepOrderAcrossTheEndOfTheRingAndNeverRepeat) {
    std::string in;
    for (int i = 0; i < 999; ++i) in += static_cast<char>(1 + i % 250);
    ch.PushReceived(in.data(), static_cast<qsizetype>(in.size()));
    uint8_t buf[1024];
    ASSERT_EQ(ch.RxBytes(buf, 400), 400);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 400), in.substr(0, 400));
    ASSERT_EQ(ch.RxBytes(buf, 1024), 599) << "no more than is waiting";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 599), in.substr(400));
    EXPECT_EQ(ch.RxBytes(buf, 1024), 0);
    EXPECT_EQ(ch.RxByte(), -1);

    // Both indices now sit at the last slot: the next bytes wrap, and single-byte reads and
    // chunks share one read position.
    const std::string across = "ABCDEFGHIJ";
    ch.PushReceived(across.data(), static_cast<qsizetype>(across.size()));
    EXPECT_EQ(ch.RxByte(), 'A');
    ASSERT_EQ(ch.RxBytes(buf, 1024), 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 9), across.substr(1));
    EXPECT_EQ(ch.Unread(), 0);
}

// The receiver over a pty, with waits the timing record makes long enough that a test which
// waited them out would not finish in the time it is given.
class ReceiverWakeTest : public CurrentChannelTest {
  protected:
    void SetUp() override {
        CurrentChannelTest::SetUp();
        TimingRecord t;
        t.ReceiverIdle = std::chrono::minutes(1);
        t.Attempt = std::chrono::minutes(1);
        SetTiming(t);
        thread = std::make_unique<TThreadCom>();
    }
    void TearDown() override {
        thread.reset();
        ResetTiming();
        CurrentChannelTest::TearDown();
    }

    std::unique_ptr<TThreadCom> thread;
};

TEST_F(ReceiverWakeTest, StoppingEndsTheReceiverWithoutWaitingOutItsIdlePeriod) {
    thread->ReceiveEnabled = true;
    ASSERT_TRUE(thread->WaitUntilListening(10000));
    const auto t0 = Clock::now();
    thread->StopRequested = true;
    EXPECT_TRUE(thread->wait(QDeadlineTimer(30000)));
    EXPECT_LT(Clock::now() - t0, std::chrono::minutes(1)) << "the idle period was waited out";
    EXPECT_TRUE(thread->isFinished());
}

TEST_F(ReceiverWakeTest, StoppingAReceiverThatWasNeverSwitchedOnEndsIt) {
    PumpFor(20); // let it reach its idle wait
    thread->StopRequested = true;
    EXPECT_TRUE(thread->wait(QDeadlineTimer(30000)));
}

TEST_F(ReceiverWakeTest, SwitchingOnStartsListeningWithoutWaitingOutTheIdlePeriod) {
    PumpFor(20);
    EXPECT_FALSE(thread->WaitUntilListening(0)) << "not listening while switched off";
    thread->ReceiveEnabled = true;
    EXPECT_TRUE(thread->WaitUntilListening(30000));
}

TEST_F(ReceiverWakeTest, ArrivingBytesAreParsedWithoutWaitingOutTheIdlePeriod) {
    thread->ReceiveEnabled = true;
    ASSERT_TRUE(thread->WaitUntilListening(10000));
    pty.Write("T05\r");
    EXPECT_TRUE(WaitUntil([] { return DeviceState.DeviceType == 5; }, 30000));
}

TEST_F(ReceiverWakeTest, EveryFrameOfABurstIsParsedAndCounted) {
    thread->ReceiveEnabled = true;
    ASSERT_TRUE(thread->WaitUntilListening(10000));
    ASSERT_TRUE(OfferFrame("T03")); // first generation from here on
    std::string burst;
    for (int k = 1; k <= 17; ++k)
        burst +=
            "R" + ZeroPadDecimal(k, 2).toStdString() + ":" + ZeroPadDecimal(100 + k, 4).toStdString() + "\r";
    burst += "L3:1\rU\r";
    pty.Write(burst);
    ASSERT_TRUE(WaitUntil([] { return bool(DeviceState.ResetAcknowledged); }, 30000));
    for (int k = 1; k <= 17; ++k) EXPECT_EQ(DeviceState.Parameters[k], 100 + k) << k;
    EXPECT_TRUE(DeviceState.BoolParameters[3]);
    EXPECT_EQ(thread->FramesAccepted(), 19u);
    EXPECT_FALSE(DeviceState.LinkLost);
}

TEST_F(ReceiverWakeTest, AwaitAnswerReturnsWhenTheAnswerArrivesNotAtItsDeadline) {
    thread->ReceiveEnabled = true;
    ASSERT_TRUE(thread->WaitUntilListening(10000));
    RequestReset();
    ASSERT_EQ(pty.ReadFrame(), "U\r");
    // The device answers while the wait is already sleeping.
    std::thread device([this] {
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_EQ(::write(pty.master(), "U\r", 2), 2);
    });
    const auto t0 = Clock::now();
    const bool answered = AwaitAnswer([] { return bool(DeviceState.ResetAcknowledged); });
    const auto waited = Clock::now() - t0;
    device.join();
    EXPECT_TRUE(answered);
    EXPECT_LT(waited, std::chrono::minutes(1)) << "the attempt's deadline was waited out";
}

TEST_F(ReceiverWakeTest, AwaitAnswerOffTheGuiThreadIsWokenByTheReceiver) {
    thread->ReceiveEnabled = true;
    ASSERT_TRUE(thread->WaitUntilListening(10000));
    DeviceState.ResetAcknowledged = false;
    bool answered = false;
    Clock::duration waited{};
    std::thread worker([&] {
        const auto t0 = Clock::now();
        answered = AwaitAnswer([] { return bool(DeviceState.ResetAcknowledged); });
        waited = Clock::now() - t0;
    });
    std::this_thread::sleep_for(milliseconds(20));
    ch.PushReceived("U\r", 2); // as the port's handler would
    worker.join();
    EXPECT_TRUE(answered);
    EXPECT_LT(waited, std::chrono::minutes(1));
}

TEST(AwaitAnswerDeadline, ANeverAnsweredWaitLastsTheAttemptAndFails) {
    CoreApp();
    TimingRecord t;
    t.Attempt = milliseconds(20);
    SetTiming(t);
    const auto t0 = Clock::now();
    EXPECT_FALSE(AwaitAnswer([] { return false; }));
    EXPECT_GE(Clock::now() - t0, milliseconds(20)) << "gave up before the attempt's time";
    ResetTiming();
}

} // namespace
