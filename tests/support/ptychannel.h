#pragma once
// A serial channel opened on a pseudo-terminal whose far end the test plays as the device: the
// fixtures of the channel, receiver and sender tests.
#include "link/channel.h"
#include "link/serialchannel.h"
#include "protocol/devicestate.h"
#include "support/scopedtiming.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <string>

// Short port pauses, and a short pause before a close as well: these tests never check bytes
// leaving at a close (the channel's purge drains what it wrote first); settle_test keeps the
// real pauses.
inline TimingRecord ShortChannelPauses() {
    TimingRecord t;
    t.PortCloseDrain = std::chrono::milliseconds(1);
    return ShortPortPauses(t);
}

// The far end of the line, played by the test.
class DevicePty : public PtyPair {
  public:
    // Writes everything, processing events while the line is full so the channel keeps reading.
    void Write(const std::string& s);
    // What the channel sent, up to and including the first CR, or all that came in the time.
    std::string ReadFrame(int ms = 1000);
    // Everything the channel sent within `ms`.
    std::string Drain(int ms);
    // Everything the channel has written so far, without a window: a marker byte written on the
    // channel's side of the line queues up behind it, and the read stops there. Needs the slave
    // open; `ms` only bounds a read that never meets the marker.
    std::string Fenced(int ms = 2000);
    // Bytes waiting in the slave's input queue, not yet read by the port.
    int PendingAtSlave() const;
};

// A channel on the pty, opened by Open().
class ChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(pty.ok());
    }
    void Open() {
        ch.OpenPort(pty.path(), br__9600, pNone, db8bits, sbOne);
        ASSERT_TRUE(ch.IsOpen()) << ch.LastOpenErrorText().toStdString();
    }
    // Sends from the device and waits until the ring holds `n` unread bytes.
    void Receive(const std::string& bytes, int n) {
        pty.Write(bytes);
        ASSERT_TRUE(WaitUntil([&] { return ch.Unread() == n; })) << "unread " << ch.Unread();
    }

    const ScopedTiming pauses{ShortChannelPauses()};
    DevicePty pty;
    SerialChannel ch;
};

// An open channel that the protocol uses, over a cleared device state.
class CurrentChannelTest : public ChannelTest {
  protected:
    void SetUp() override {
        ChannelTest::SetUp();
        Open();
        SetCurrentChannel(&ch);
        ClearDeviceState();
    }
    void TearDown() override { SetCurrentChannel(nullptr); }
};
