// The receiver thread (TThreadCom) over a real pseudo-terminal: frames cut from the byte
// stream reach the parser, noise and overlong frames are dropped, and receiving can be switched
// off. The test holds the master side and plays the device.
#include "protocol/devicestate.h"
#include "protocol/senders.h"
#include "protocol/threadcom.h"
#include "support/ptychannel.h"

#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

class ReceiverTest : public CurrentChannelTest {
  protected:
    void SetUp() override {
        CurrentChannelTest::SetUp();
        thread = std::make_unique<TThreadCom>();
        thread->ReceiveEnabled = true;
        // The receiver purges once when first enabled; a frame accepted after that shows the
        // purge is behind us.
        bool synced = false;
        for (int i = 0; i < 20 && !synced; ++i) {
            pty.Write("X\r");
            synced = WaitUntil([] { return !DeviceState.LinkLost; }, 100);
        }
        ASSERT_TRUE(synced);
        ASSERT_TRUE(WaitUntil([&] { return ch.Unread() == 0; }));
        ASSERT_EQ(DeviceState.DeviceType, DeviceTypeUnknown);
    }
    void TearDown() override {
        thread.reset(); // before the channel stops being current
        CurrentChannelTest::TearDown();
    }

    // Frames are taken in order, so once a reset reply sent after `bytes` is seen, the
    // receiver has judged everything before it.
    void SendThenFence(const std::string& bytes) {
        DeviceState.ResetAcknowledged = false;
        pty.Write(bytes + "U\r");
        ASSERT_TRUE(WaitUntil([] { return bool(DeviceState.ResetAcknowledged); }));
    }

    // Sends `bytes` and returns once the receiver has taken them from the ring. They wait in the
    // driver first, where only the port takes them, and the port moves only while events are
    // processed: so they are seen there, then gone from both.
    void SendAndLetTake(const std::string& bytes) {
        pty.Write(bytes);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (pty.PendingAtSlave() < static_cast<int>(bytes.size()) &&
               std::chrono::steady_clock::now() < deadline)
            QThread::msleep(1);
        ASSERT_EQ(pty.PendingAtSlave(), static_cast<int>(bytes.size()));
        ASSERT_TRUE(WaitUntil([&] { return pty.PendingAtSlave() == 0 && ch.Unread() == 0; }));
    }

    // Returns once the receiver has begun and ended a whole look after the call: what was in
    // the ring then and is still there, it left alone. Setting a flag again wakes it.
    void LetReceiverLook() {
        const uint64_t from = thread->Turns();
        const bool on = thread->ReceiveEnabled;
        ASSERT_TRUE(WaitUntil([&] {
            thread->ReceiveEnabled = on;
            return thread->Turns() >= from + 2;
        }));
    }

    std::unique_ptr<TThreadCom> thread;
};

TEST_F(ReceiverTest, FrameArrivingInPiecesIsAssembled) {
    SendAndLetTake("T0");
    SendAndLetTake("5");
    EXPECT_EQ(DeviceState.DeviceType, DeviceTypeUnknown);
    pty.Write("\r");
    ASSERT_TRUE(WaitUntil([] { return DeviceState.DeviceType == 5; }));
    EXPECT_TRUE(DeviceState.TypeReceived);
}

TEST_F(ReceiverTest, NoiseBeforeAStartLetterIsDiscarded) {
    pty.Write("xyzT05\r");
    ASSERT_TRUE(WaitUntil([] { return bool(DeviceState.TypeReceived); }));
    EXPECT_EQ(DeviceState.DeviceType, 5);
}

TEST_F(ReceiverTest, LineFeedAfterCrDoesNotHideTheNextFrame) {
    pty.Write("T05\r\nU\r");
    ASSERT_TRUE(WaitUntil([] { return DeviceState.TypeReceived && DeviceState.ResetAcknowledged; }));
    EXPECT_EQ(DeviceState.DeviceType, 5);
}

TEST_F(ReceiverTest, LineFeedAfterCrSpoilsARepeatedCr) {
    pty.Write("T05\r");
    ASSERT_TRUE(WaitUntil([] { return bool(DeviceState.TypeReceived); }));
    DeviceState.TypeReceived = false;
    SendThenFence("\n\r"); // the stale buffer becomes "T05\n", four characters
    EXPECT_FALSE(DeviceState.TypeReceived);
}

TEST_F(ReceiverTest, SecondCrDeliversTheSameFrameAgain) {
    pty.Write("T05\r");
    ASSERT_TRUE(WaitUntil([] { return bool(DeviceState.TypeReceived); }));
    DeviceState.TypeReceived = false;
    DeviceState.DeviceType = DeviceTypeUnknown;
    pty.Write("\r");
    ASSERT_TRUE(WaitUntil([] { return bool(DeviceState.TypeReceived); }));
    EXPECT_EQ(DeviceState.DeviceType, 5);
}

TEST_F(ReceiverTest, OverlongFrameIsDroppedAndReceivingGoesOn) {
    SendThenFence("T05" + std::string(200, '0') + "\r");
    EXPECT_FALSE(DeviceState.TypeReceived);
    EXPECT_EQ(DeviceState.DeviceType, DeviceTypeUnknown);
    pty.Write("T05\r");
    EXPECT_TRUE(WaitUntil([] { return DeviceState.DeviceType == 5; }));
}

TEST_F(ReceiverTest, BytesWaitWhileReceivingIsOffAndAreTakenAfter) {
    thread->ReceiveEnabled = false;
    LetReceiverLook(); // a look that had already started, and might take bytes, is over
    pty.Write("T05\r");
    ASSERT_TRUE(WaitUntil([&] { return ch.Unread() == 4; }));
    LetReceiverLook();
    EXPECT_EQ(ch.Unread(), 4);
    EXPECT_EQ(DeviceState.DeviceType, DeviceTypeUnknown);
    thread->ReceiveEnabled = true;
    ASSERT_TRUE(WaitUntil([] { return DeviceState.DeviceType == 5; }));
    EXPECT_EQ(ch.Unread(), 0);
}

TEST_F(ReceiverTest, MonitorFrameIdentifiesAnUnknownDevice) {
    // type 8, inputs 1 and 2, analog 1 = 0x80, nothing else
    const std::string m = std::string("m08") + "0003" + "80000000" + "0000" + "0000";
    ASSERT_EQ(m.size(), 23u);
    pty.Write(m + "\r");
    ASSERT_TRUE(WaitUntil([] { return bool(DeviceState.MonitorFrameReceived); }));
    EXPECT_EQ(DeviceState.DeviceType, 8);
    EXPECT_TRUE(DeviceState.Inputs[1]);
    EXPECT_TRUE(DeviceState.Inputs[2]);
    EXPECT_FALSE(DeviceState.Inputs[3]);
    EXPECT_EQ(DeviceState.AnalogInputs[1], 0x80);
}

TEST_F(ReceiverTest, InputsReplyIsIgnoredWhileTheTypeIsUnknown) {
    SendThenFence(std::string("i0003") + "80000000" + "\r");
    EXPECT_FALSE(DeviceState.InputsReceived);
    EXPECT_FALSE(DeviceState.Inputs[1]);
}

TEST_F(ReceiverTest, LinkLostIsClearedByAnyAcceptedFrameOnly) {
    DeviceState.LinkLost = true;
    SendThenFence("T5\r"); // wrong length: rejected, then the fence is accepted
    EXPECT_FALSE(DeviceState.LinkLost);
    DeviceState.LinkLost = true;
    SendAndLetTake("T5\r");
    LetReceiverLook(); // the look that took the frame has judged it
    EXPECT_TRUE(DeviceState.LinkLost);
}

// With the receiver running, a reply that was waiting when the sender ran never reaches the
// parser.
TEST_F(ReceiverTest, WaitingReplyIsLostToTheNextRequest) {
    thread->ReceiveEnabled = false;
    LetReceiverLook();
    pty.Write("T05\r");
    ASSERT_TRUE(WaitUntil([&] { return ch.Unread() == 4; }));
    RequestParameter(7);
    thread->ReceiveEnabled = true;
    SendThenFence("");
    EXPECT_FALSE(DeviceState.TypeReceived);
    EXPECT_EQ(DeviceState.DeviceType, DeviceTypeUnknown);
    EXPECT_EQ(pty.ReadFrame(), "R07\r");
}

} // namespace
