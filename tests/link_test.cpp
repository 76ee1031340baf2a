// The serial channel, the receiver thread and the request senders over a real pseudo-terminal:
// the test holds the master side and plays the device.
#include "link/channel.h"
#include "link/serialchannel.h"
#include "protocol/devicestate.h"
#include "protocol/senders.h"
#include "protocol/threadcom.h"
#include "support/testsupport.h"

#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

// The far end of the line, played by the test.
class DevicePty : public PtyPair {
  public:
    // Writes everything, processing events while the line is full so the channel keeps reading.
    void Write(const std::string& s) {
        // Writes may be partial; on no progress, EAGAIN or EINTR it processes events for 2 ms and
        // tries again, and any other error gives up with the rest unsent.
        std::size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::write(master(), s.data() + done, s.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
            else
                PumpFor(2);
        }
    }

    // What the channel sent, up to and including the first CR, or all that came in the time.
    std::string ReadFrame(int ms = 1000) {
        // Reads one byte at a time so it stops right after the first CR, leaving any later frame
        // on the line for the next call.
        std::string out;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            char c;
            const ssize_t n = ::read(master(), &c, 1);
            if (n == 1) {
                out += c;
                if (c == '\r') break;
                continue;
            }
            // Waits up to 5 ms for more bytes; the result is ignored because the loop checks the
            // deadline again anyway.
            pollfd p{master(), POLLIN, 0};
            ::poll(&p, 1, 5);
        }
        return out;
    }

    // Everything the channel sent within `ms`.
    std::string Drain(int ms) {
        // Unlike ReadFrame it always runs until the deadline, so an empty result means nothing at
        // all came within `ms`.
        std::string out;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            char buf[256];
            const ssize_t n = ::read(master(), buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            pollfd p{master(), POLLIN, 0};
            ::poll(&p, 1, 5);
        }
        return out;
    }

    // Bytes waiting in the slave's input queue, not yet read by the port.
    int PendingAtSlave() const {
        // FIONREAD on the slave counts bytes queued in the driver but not yet taken by the port;
        // -1 if the ioctl fails.
        int n = 0;
        return ::ioctl(slave(), FIONREAD, &n) == 0 ? n : -1;
    }
};

// Values run 1 to 250 and never 0, so a lost, repeated or swapped byte shows; for example
// Sequence(3, 249) is 250, 1, 2.
std::string Sequence(int n, int start = 0) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>(1 + (start + i) % 250); // a run that shows order and loss
    return s;
}

// Drains the ring until RxByte returns a negative value, which means empty.
std::string TakeAll(SerialChannel& ch) {
    std::string s;
    for (int b; (b = ch.RxByte()) >= 0;) s += static_cast<char>(b);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Channel

class ChannelTest : public ::testing::Test {
  protected:
    // The application object is needed before any channel is used, and every test needs the
    // pseudo-terminal pair to have opened.
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(pty.ok());
    }
    void Open() {
        // Every test here opens the slave side as 9600 baud, 8 bits, no parity, one stop bit.
        ch.OpenPort(pty.path(), br__9600, pNone, db8bits, sbOne);
        ASSERT_TRUE(ch.IsOpen()) << ch.LastOpenErrorText().toStdString();
    }
    // Sends from the device and waits until the ring holds `n` unread bytes.
    void Receive(const std::string& bytes, int n) {
        // The count is of all unread bytes in the ring, so `n` must include anything still unread
        // from earlier.
        pty.Write(bytes);
        ASSERT_TRUE(WaitUntil([&] { return ch.Unread() == n; })) << "unread " << ch.Unread();
    }

    // Declared before the channel, so the channel is destroyed first and never outlives the line
    // it has open.
    DevicePty pty;
    SerialChannel ch;
};

TEST_F(ChannelTest, NewChannelHasNothingToRead) {
    EXPECT_EQ(ch.RxByte(), -1);
    EXPECT_EQ(ch.Unread(), 0);
}

TEST_F(ChannelTest, BytesOfOneNotificationComeOutInOrderThenEmpty) {
    Open();
    Receive("AB\r", 3);
    EXPECT_EQ(ch.RxByte(), 65);
    EXPECT_EQ(ch.RxByte(), 66);
    EXPECT_EQ(ch.RxByte(), 13);
    EXPECT_EQ(ch.RxByte(), -1);
}

TEST_F(ChannelTest, HighBytesAreReturnedUnsigned) {
    Open();
    Receive("\xA5\xFF", 2);
    EXPECT_EQ(ch.RxByte(), 0xA5);
    EXPECT_EQ(ch.RxByte(), 0xFF);
}

TEST_F(ChannelTest, OrderIsKeptAcrossTheEndOfTheRing) {
    Open();
    // 999 in and out leaves both indices at the last slot; the next bytes wrap to slot 0.
    const std::string first = Sequence(999);
    // With first[i] = 1 + i, the 999 bytes are 1 to 250 repeated, and TakeAll must return them
    // exactly.
    Receive(first, 999);
    EXPECT_EQ(TakeAll(ch), first);
    const std::string across = Sequence(600, 7);
    Receive(across, 600);
    EXPECT_EQ(TakeAll(ch), across);
    EXPECT_EQ(ch.RxByte(), -1);
}

TEST_F(ChannelTest, FloodKeepsTheOldestBytesAndDropsTheRest) {
    Open();
    const std::string flood = Sequence(5000);
    // 5000 bytes is more than the ring holds, so part of them must be dropped.
    pty.Write(flood);
    // Every byte sent is either in the ring or counted as dropped, so the sum reaching 5000 means
    // the channel has read the whole flood.
    ASSERT_TRUE(WaitUntil([&] { return ch.Unread() + ch.DroppedBytes() == 5000; }, 5000))
        << "unread " << ch.Unread() << " dropped " << ch.DroppedBytes();
    // A full ring holds RingSize - 1 bytes, and those are the first bytes of the flood, not the
    // last.
    EXPECT_EQ(ch.Unread(), SerialChannel::RingSize - 1);
    EXPECT_EQ(TakeAll(ch), flood.substr(0, SerialChannel::RingSize - 1));
    // Once drained the ring takes bytes again.
    Receive("T05\r", 4);
    EXPECT_EQ(TakeAll(ch), "T05\r");
}

TEST_F(ChannelTest, PurgeOnClosedPortEmptiesTheRing) {
    Open();
    Receive("R07:0042\r", 9);
    ch.Close();
    ASSERT_FALSE(ch.IsOpen());
    EXPECT_EQ(ch.Unread(), 9); // closing keeps what was received
    ch.PurgeCom();
    EXPECT_EQ(ch.RxByte(), -1);
}

TEST_F(ChannelTest, TxCharOnClosedPortSendsNothingAndReturnsTheByte) {
    Open();
    ch.Close();
    EXPECT_EQ(ch.TxChar('Z'), 'Z');
    // The byte is returned even though nothing was sent.
    EXPECT_EQ(ch.TxChar(0xA5), 0xA5);
    EXPECT_EQ(pty.Drain(100), "");

    SerialChannel never; // a channel that was never opened behaves the same
    EXPECT_EQ(never.TxChar('Q'), 'Q');
}

TEST_F(ChannelTest, TxCharOnOpenPortSendsExactlyTheByte) {
    Open();
    EXPECT_EQ(ch.TxChar('Q'), 'Q');
    EXPECT_EQ(ch.TxChar('\r'), '\r');
    EXPECT_EQ(pty.Drain(100), "Q\r");
}

TEST_F(ChannelTest, OpenNoneWhileOpenClosesAndEmpties) {
    Open();
    Receive("T05\r", 4);
    // Choosing "None" closes the open port and also empties the ring, unlike Close, which keeps
    // what was received.
    ch.OpenPort(QStringLiteral("None"), br__9600, pNone, db8bits, sbOne);
    EXPECT_FALSE(ch.IsOpen());
    EXPECT_EQ(ch.RxByte(), -1);
    pty.Write("U\r");
    // Gives a port that was still reading time to take the bytes; the ring must stay empty.
    PumpFor(100);
    EXPECT_EQ(ch.RxByte(), -1) << "a closed port must not feed the ring";
}

TEST_F(ChannelTest, OpenMissingDeviceLeavesPortClosedWithReason) {
    Open();
    ch.OpenPort(QStringLiteral("/dev/qlm-no-such-port"), br__9600, pNone, db8bits, sbOne);
    EXPECT_FALSE(ch.IsOpen());
    // A failed open keeps a reason, as an error code and a text, while the earlier open port is
    // left closed.
    EXPECT_NE(ch.LastOpenError(), QSerialPort::NoError);
    EXPECT_FALSE(ch.LastOpenErrorText().isEmpty());
    EXPECT_EQ(ch.RxByte(), -1);
    EXPECT_EQ(ch.TxChar('T'), 'T');
}

TEST_F(ChannelTest, SuccessfulOpenClearsTheLastOpenError) {
    ch.OpenPort(QStringLiteral("/dev/qlm-no-such-port"), br__9600, pNone, db8bits, sbOne);
    ASSERT_NE(ch.LastOpenError(), QSerialPort::NoError);
    // The fixture's open succeeds, and it must clear the reason left by the failed open.
    Open();
    EXPECT_EQ(ch.LastOpenError(), QSerialPort::NoError);
}

TEST_F(ChannelTest, FarEndHangUpClosesThePortOnceAndLaterCallsAreHarmless) {
    Open();
    int lost = 0;
    // Counts the portLost signals to check the hang-up is reported exactly once.
    QObject::connect(&ch, &SerialChannel::portLost, [&] { ++lost; });
    Receive("X\r", 2);
    pty.CloseSlave();
    pty.CloseMaster();
    // The hung-up line must be noticed and closed, not polled forever.
    EXPECT_TRUE(WaitUntil([&] { return !ch.IsOpen(); }, 2000));
    // Leaves time for a second, queued report to arrive, if there were one.
    PumpFor(100);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(ch.TxChar('T'), 'T');
    EXPECT_EQ(TakeAll(ch), "X\r"); // what arrived before the hang-up is still there
    ch.PurgeCom();
    EXPECT_EQ(ch.RxByte(), -1);
    // Opening "None" on a port already lost must also be harmless.
    ch.OpenPort(QStringLiteral("None"), br__9600, pNone, db8bits, sbOne);
    EXPECT_FALSE(ch.IsOpen());
}

TEST_F(ChannelTest, CurrentChannelShorthands) {
    // With no current channel the shorthand reads report empty, and sending or purging does
    // nothing.
    SetCurrentChannel(nullptr);
    EXPECT_EQ(RxByte(), -1);
    TxChar('T'); // no channel: nothing happens
    PurgeCom();
    Open();
    SetCurrentChannel(&ch);
    Receive("U\r", 2);
    EXPECT_EQ(RxByte(), 'U');
    PurgeCom();
    EXPECT_EQ(RxByte(), -1);
    TxChar('T');
    EXPECT_EQ(pty.Drain(100), "T");
    SetCurrentChannel(nullptr);
}

TEST_F(ChannelTest, DestroyedChannelIsNoLongerCurrent) {
    auto other = std::make_unique<SerialChannel>();
    SetCurrentChannel(other.get());
    other.reset();
    // Destroying the current channel must clear the current pointer, so the shorthands never use a
    // dead channel.
    EXPECT_EQ(CurrentChannel(), nullptr);
    EXPECT_EQ(RxByte(), -1);
}

// ---------------------------------------------------------------------------------------------
// Receiver thread

// An open channel that the protocol uses, over a cleared device state.
class CurrentChannelTest : public ChannelTest {
  protected:
    // Order matters: the port is open and current before the device state is cleared, so each test
    // starts with no device known.
    void SetUp() override {
        ChannelTest::SetUp();
        Open();
        SetCurrentChannel(&ch);
        ClearDeviceState();
    }
    // No channel may stay current after this fixture's channel is destroyed.
    void TearDown() override { SetCurrentChannel(nullptr); }
};

class ReceiverTest : public CurrentChannelTest {
  protected:
    void SetUp() override {
        CurrentChannelTest::SetUp();
        // The receiver is created only after the channel is current and the device state cleared.
        thread = std::make_unique<TThreadCom>();
        thread->ReceiveEnabled = true;
        // The receiver purges once when first enabled; a frame accepted after that shows the
        // purge is behind us.
        bool synced = false;
        // Up to 20 tries of 100 ms each: "X\r" is sent again until it is accepted, which shows the
        // receiver's first purge is over.
        for (int i = 0; i < 20 && !synced; ++i) {
            pty.Write("X\r");
            synced = WaitUntil([] { return !DeviceState.LinkLost; }, 100);
        }
        ASSERT_TRUE(synced);
        // The ring must be empty and the type still unknown, so no leftover byte or frame from
        // syncing leaks into a test.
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
        // Cleared first, so only the "U" reply sent now can set the flag again.
        DeviceState.ResetAcknowledged = false;
        // The fence "U\r" follows the bytes under test.
        pty.Write(bytes + "U\r");
        ASSERT_TRUE(WaitUntil([] { return bool(DeviceState.ResetAcknowledged); }));
    }

    std::unique_ptr<TThreadCom> thread;
};

TEST_F(ReceiverTest, FrameArrivingInPiecesIsAssembled) {
    pty.Write("T0");
    // After "T0" and "5" without a CR, the frame is still incomplete and the type must stay
    // unknown.
    PumpFor(30);
    pty.Write("5");
    PumpFor(30);
    EXPECT_EQ(DeviceState.DeviceType, DeviceTypeUnknown);
    pty.Write("\r");
    ASSERT_TRUE(WaitUntil([] { return DeviceState.DeviceType == 5; }));
    EXPECT_TRUE(DeviceState.TypeReceived);
}

TEST_F(ReceiverTest, NoiseBeforeAStartLetterIsDiscarded) {
    // The bytes before the start letter must be thrown away, while the frame after them is still
    // parsed.
    pty.Write("xyzT05\r");
    ASSERT_TRUE(WaitUntil([] { return bool(DeviceState.TypeReceived); }));
    EXPECT_EQ(DeviceState.DeviceType, 5);
}

TEST_F(ReceiverTest, LineFeedAfterCrDoesNotHideTheNextFrame) {
    pty.Write("T05\r\nU\r");
    // The LF after the first CR must not stop the "U" frame behind it from being parsed.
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

// Both fields are reset, so only a second delivery of the buffered frame can set them again.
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
    // 203 characters before the CR is too long: the frame is dropped without effect and the next
    // frame is parsed as usual.
    SendThenFence("T05" + std::string(200, '0') + "\r");
    EXPECT_FALSE(DeviceState.TypeReceived);
    EXPECT_EQ(DeviceState.DeviceType, DeviceTypeUnknown);
    pty.Write("T05\r");
    EXPECT_TRUE(WaitUntil([] { return DeviceState.DeviceType == 5; }));
}

TEST_F(ReceiverTest, BytesWaitWhileReceivingIsOffAndAreTakenAfter) {
    // With receiving off the channel still fills the ring, but nothing is parsed until receiving
    // is turned back on.
    thread->ReceiveEnabled = false;
    PumpFor(20); // let a cycle that had already started finish
    pty.Write("T05\r");
    ASSERT_TRUE(WaitUntil([&] { return ch.Unread() == 4; }));
    PumpFor(50);
    // After 50 ms more the four bytes are still unread, so the receiver really took nothing.
    EXPECT_EQ(ch.Unread(), 4);
    EXPECT_EQ(DeviceState.DeviceType, DeviceTypeUnknown);
    thread->ReceiveEnabled = true;
    ASSERT_TRUE(WaitUntil([] { return DeviceState.DeviceType == 5; }));
    EXPECT_EQ(ch.Unread(), 0);
}

TEST_F(ReceiverTest, MonitorFrameIdentifiesAnUnknownDevice) {
    // type 8, inputs 1 and 2, analog 1 = 0x80, nothing else
    const std::string m = std::string("m08") + "0003" + "80000000" + "0000" + "0000";
    // A monitor frame has 23 characters before its CR; a wrong length here would test rejection
    // instead.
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
    // The same "i" reply is only acted on once the device type is known.
    SendThenFence(std::string("i0003") + "80000000" + "\r");
    EXPECT_FALSE(DeviceState.InputsReceived);
    EXPECT_FALSE(DeviceState.Inputs[1]);
}

TEST_F(ReceiverTest, LinkLostIsClearedByAnyAcceptedFrameOnly) {
    DeviceState.LinkLost = true;
    // The fence is accepted, so it clears the flag.
    SendThenFence("T5\r"); // wrong length: rejected, then the fence is accepted
    EXPECT_FALSE(DeviceState.LinkLost);
    DeviceState.LinkLost = true;
    // Without a fence, the flag staying set shows that a rejected frame does not clear it.
    pty.Write("T5\r");
    PumpFor(50);
    EXPECT_TRUE(DeviceState.LinkLost);
}

// ---------------------------------------------------------------------------------------------
// Request senders: what goes on the wire

struct SenderCase {
    const char* name;
    // Set before each send; it chooses the frame's form. In the table, types 0 to 5 and 255 get
    // the first-generation form and 6 to 9 the second.
    uint8_t deviceType;
    std::function<void()> send;
    // First-generation frames carry an index as one character, '0' plus the index, so 10 becomes
    // ':', 12 '<' and 16 '@'; second-generation frames use two digits.
    std::string wire;
};

std::string Repeat(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// Serial 1, customer 258, 5/6/24, a note of 22 spaces.
std::string SerialBlockCase() {
    // Multi-byte values are hex, low byte first: serial 1 is "01000000" and customer 258 = 0x0102
    // is "0201". The year 24 is "18", and each space of the note is "20". That makes 63
    // characters, plus the CR.
    return std::string("p") + "01000000" + "0201" + "05" + "06" + "18" + Repeat("20", 22) + "\r";
}

void PrepareSerialization() {
    // These values must match SerialBlockCase exactly; the note is filled at indices 1 to 22.
    DeviceState.SerialNumber = 1;
    DeviceState.CustomerCode = 258;
    DeviceState.ProductionDay = 5;
    DeviceState.ProductionMonth = 6;
    DeviceState.ProductionYear = 24;
    for (int i = 1; i <= 22; ++i) DeviceState.SerialNote[i] = ' ';
}

class SenderTest : public CurrentChannelTest {};

TEST_F(SenderTest, EachSenderWritesItsFrame) {
    const std::vector<SenderCase> cases = {
        {"type", 255, RequestType, "T\r"},
        {"reset", 8, RequestReset, "U\r"},
        {"parameter 7", 1, [] { RequestParameter(7); }, "R07\r"},
        {"parameter 17", 8, [] { RequestParameter(17); }, "R17\r"},
        {"write 5 into 12", 1, [] { RequestWriteParameter(5, 12); }, "W12:0005\r"},
        {"write 9999 into 1", 8, [] { RequestWriteParameter(9999, 1); }, "W01:9999\r"},
        {"inputs first gen", 1, RequestInputs, "I\r"},
        {"inputs unknown type", 255, RequestInputs, "I\r"},
        {"inputs second gen", 6, RequestInputs, "i\r"},
        {"output 10 on, type 1", 1, [] { RequestOutputOn(10); }, "S:\r"},
        {"output 10 on, type 5", 5, [] { RequestOutputOn(10); }, "S:\r"},
        {"output 10 on, type 255", 255, [] { RequestOutputOn(10); }, "S:\r"},
        {"output 10 on, type 0", 0, [] { RequestOutputOn(10); }, "S:\r"},
        {"output 10 on, type 6", 6, [] { RequestOutputOn(10); }, "s10\r"},
        {"output 10 on, type 9", 9, [] { RequestOutputOn(10); }, "s10\r"},
        {"output 16 on, first gen", 3, [] { RequestOutputOn(16); }, "S@\r"},
        {"output 3 off, first gen", 3, [] { RequestOutputOff(3); }, "N3\r"},
        {"output 3 off, second gen", 7, [] { RequestOutputOff(3); }, "n03\r"},
        {"bool parameter 12, first gen", 1, [] { RequestBoolParameter(12); }, "L<\r"},
        {"bool parameter 12, second gen", 9, [] { RequestBoolParameter(12); }, "l12\r"},
        {"write bool false 12, first gen", 4, [] { RequestWriteBoolParameter(false, 12); }, "B<:0\r"},
        {"write bool false 12, second gen", 8, [] { RequestWriteBoolParameter(false, 12); }, "b12:0\r"},
        {"write bool true 2, second gen", 8, [] { RequestWriteBoolParameter(true, 2); }, "b02:1\r"},
        {"counters first gen", 2, RequestCounters, "H\r"},
        {"counters second gen", 8, RequestCounters, "h\r"},
        {"partial reset, any type", 1, RequestResetPartialCounters, "z\r"},
        {"serialization read, any type", 255, RequestSerialization, "q\r"},
        {"serialization write", 8,
         [] {
             PrepareSerialization();
             RequestWriteSerialization();
         },
         SerialBlockCase()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The type is set before each send, so each row chooses its own frame form.
        DeviceState.DeviceType = c.deviceType;
        c.send();
        // ReadFrame stops at the CR, so each frame is compared on its own and a stray byte shows
        // up in the next case.
        EXPECT_EQ(pty.ReadFrame(), c.wire);
    }
    // Once every frame has been read, nothing more may be on the line.
    EXPECT_EQ(pty.Drain(50), "") << "nothing beyond the frames";
}

TEST_F(SenderTest, SerializationFrameIsSixtyThreeCharacters) {
    DeviceState.DeviceType = 8;
    PrepareSerialization();
    RequestWriteSerialization();
    const std::string f = pty.ReadFrame();
    ASSERT_FALSE(f.empty());
    // 63 characters plus the CR.
    EXPECT_EQ(f.size(), 64u);
    EXPECT_EQ(f.back(), '\r');
}

// Each sender clears the answer field of its own reply before sending.
TEST_F(SenderTest, EachSenderResetsItsAnswerField) {
    struct Case {
        const char* name;
        std::function<void()> dirty;
        std::function<void()> send;
        std::function<bool()> cleared;
    };
    auto& d = DeviceState;
    const std::vector<Case> cases = {
        {"type", [&] { d.TypeReceived = true; }, RequestType, [&] { return !d.TypeReceived; }},
        {"reset", [&] { d.ResetAcknowledged = true; }, RequestReset, [&] { return !d.ResetAcknowledged; }},
        {"parameter", [&] { d.ParameterReadIndex = 7; }, [] { RequestParameter(7); },
         [&] { return d.ParameterReadIndex == 0; }},
        {"write parameter", [&] { d.ParameterWrittenIndex = 7; }, [] { RequestWriteParameter(1, 7); },
         [&] { return d.ParameterWrittenIndex == 0; }},
        {"inputs", [&] { d.InputsReceived = true; }, RequestInputs, [&] { return !d.InputsReceived; }},
        {"output on", [&] { d.OutputAcknowledged = 3; }, [] { RequestOutputOn(3); },
         [&] { return d.OutputAcknowledged == 0; }},
        {"output off", [&] { d.OutputAcknowledged = 3; }, [] { RequestOutputOff(3); },
         [&] { return d.OutputAcknowledged == 0; }},
        {"bool parameter", [&] { d.BoolParameterReadIndex = 2; }, [] { RequestBoolParameter(2); },
         [&] { return d.BoolParameterReadIndex == 0; }},
        {"write bool parameter", [&] { d.BoolParameterWrittenIndex = 2; },
         [] { RequestWriteBoolParameter(true, 2); }, [&] { return d.BoolParameterWrittenIndex == 0; }},
        {"counters", [&] { d.CountersReceived = true; }, RequestCounters,
         [&] { return !d.CountersReceived; }},
        {"partial reset", [&] { d.PartialCountersReset = true; }, RequestResetPartialCounters,
         [&] { return !d.PartialCountersReset; }},
        {"serialization", [&] { d.SerializationReceived = true; }, RequestSerialization,
         [&] { return !d.SerializationReceived; }},
        {"write serialization", [&] { d.SerializationWritten = true; }, RequestWriteSerialization,
         [&] { return !d.SerializationWritten; }},
    };
    // Type 8 is second generation for every case here.
    DeviceState.DeviceType = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The field is set first, so its clearing can only come from the sender.
        c.dirty();
        c.send();
        EXPECT_TRUE(c.cleared());
        // The frame must still be sent, and reading it keeps the line empty for the next case.
        EXPECT_FALSE(pty.ReadFrame().empty());
    }
}

TEST_F(SenderTest, SenderOnClosedPortSendsNothing) {
    ch.Close();
    RequestType();
    RequestParameter(7);
    // A closed port puts nothing on the line, even for several requests in a row.
    EXPECT_EQ(pty.Drain(100), "");
}

TEST_F(SenderTest, BytesAlreadyInTheRingAreDiscarded) {
    pty.Write("T05\r");
    ASSERT_TRUE(WaitUntil([&] { return ch.Unread() == 4; }));
    // A request purges before sending, so the four bytes waiting in the ring are gone afterwards.
    RequestParameter(7);
    EXPECT_EQ(ch.RxByte(), -1);
    EXPECT_EQ(pty.ReadFrame(), "R07\r");
}

TEST_F(SenderTest, BytesStillInTheDriverAreDiscarded) {
    pty.Write("T05\r");
    // Not yet read by the port: they wait in the line's input queue.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (pty.PendingAtSlave() < 4 && Clock::now() < deadline) QThread::msleep(1);
    ASSERT_EQ(pty.PendingAtSlave(), 4);
    RequestParameter(7);
    // Gives the port time to read the bytes had the purge missed them; the ring must stay empty.
    PumpFor(100);
    EXPECT_EQ(ch.RxByte(), -1);
    EXPECT_EQ(pty.ReadFrame(), "R07\r");
}

// With the receiver running, a reply that was waiting when the sender ran never reaches the
// parser.
TEST_F(ReceiverTest, WaitingReplyIsLostToTheNextRequest) {
    // Receiving is turned off so the reply sits unparsed in the ring when the request purges it.
    thread->ReceiveEnabled = false;
    PumpFor(20);
    pty.Write("T05\r");
    ASSERT_TRUE(WaitUntil([&] { return ch.Unread() == 4; }));
    RequestParameter(7);
    thread->ReceiveEnabled = true;
    // The fence shows the receiver has judged everything; the purged "T05" reply must never have
    // been parsed.
    SendThenFence("");
    EXPECT_FALSE(DeviceState.TypeReceived);
    EXPECT_EQ(DeviceState.DeviceType, DeviceTypeUnknown);
    EXPECT_EQ(pty.ReadFrame(), "R07\r");
}

} // namespace
