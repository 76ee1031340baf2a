// The request senders over a real pseudo-terminal: the exact frame of every request for both
// generations, the answer field each one clears, and the stale bytes it discards.
#include "protocol/devicestate.h"
#include "protocol/senders.h"
#include "support/ptychannel.h"

#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One row of the frame table: the device type stored in DeviceState before the call, the call
// itself, and the exact bytes expected on the master side, closing CR included.
struct SenderCase {
    const char* name;
    uint8_t deviceType;
    std::function<void()> send;
    std::string wire;
};

// Concatenates n copies of piece, so a count of zero or less gives an empty string; Repeat("20",
// 22) gives 44 characters.
std::string Repeat(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// Serial 1, customer 258, 5/6/24, a note of 22 spaces.
std::string SerialBlockCase() {
    // Fields in order: the letter p, serial 1 as "01000000" with the low byte first, customer 258
    // = 0x0102 as "0201", day 05, month 06, year 24 = 0x18 as "18", then 22 spaces as "20" each:
    // 1+8+4+2+2+2+44 = 63 characters before the CR.
    return std::string("p") + "01000000" + "0201" + "05" + "06" + "18" + Repeat("20", 22) + "\r";
}

// Sets the DeviceState fields that SerialBlockCase encodes; the note is filled at indices 1 to 22,
// and index 0 is left as it was.
void PrepareSerialization() {
    DeviceState.SerialNumber = 1;
    DeviceState.CustomerCode = 258;
    DeviceState.ProductionDay = 5;
    DeviceState.ProductionMonth = 6;
    DeviceState.ProductionYear = 24;
    for (int i = 1; i <= 22; ++i) DeviceState.SerialNote[i] = ' ';
}

class SenderTest : public CurrentChannelTest {};

// The first-generation forms carry a one-character index, '0' plus the number: 10 gives ':', 12
// gives '<' and 16 gives '@'. The second-generation forms use two decimal digits. Types 0 to 5 and
// 255 take the first form here, and 6 to 9 the second.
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
    // Each case reads exactly one frame, so any extra byte a sender wrote would surface in the
    // next case's frame or in the check after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceState.DeviceType = c.deviceType;
        c.send();
        EXPECT_EQ(pty.ReadFrame(), c.wire);
    }
    // An empty result means that no sender wrote anything past the CR of its last frame.
    EXPECT_EQ(pty.Fenced(), "") << "nothing beyond the frames";
}

// The 63 characters traced in SerialBlockCase, plus the CR, make the 64 bytes read here.
TEST_F(SenderTest, SerializationFrameIsSixtyThreeCharacters) {
    DeviceState.DeviceType = 8;
    PrepareSerialization();
    RequestWriteSerialization();
    const std::string f = pty.ReadFrame();
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.size(), 64u);
    EXPECT_EQ(f.back(), '\r');
}

// Each sender clears the answer field of its own reply before sending.
TEST_F(SenderTest, EachSenderResetsItsAnswerField) {
    // dirty puts the answer field into a non-cleared state, send runs the request, and cleared
    // checks that the field is back at its reset value.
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
    // Type 8 makes every request below take its second-generation form.
    DeviceState.DeviceType = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.dirty();
        c.send();
        EXPECT_TRUE(c.cleared());
        // Reading the frame also empties the master side, so each case starts with nothing left
        // over from the one before.
        EXPECT_FALSE(pty.ReadFrame().empty());
    }
}

// Once the port is closed, neither a plain request nor an indexed one puts any bytes on the line.
TEST_F(SenderTest, SenderOnClosedPortSendsNothing) {
    ch.Close();
    RequestType();
    RequestParameter(7);
    EXPECT_EQ(pty.Fenced(), "");
}

// The test waits until the port has moved all four reply bytes into the ring. The request must
// then discard them, so the ring is empty when read.
TEST_F(SenderTest, BytesAlreadyInTheRingAreDiscarded) {
    pty.Write("T05\r");
    ASSERT_TRUE(WaitUntil([&] { return ch.Unread() == 4; }));
    RequestParameter(7);
    EXPECT_EQ(ch.RxByte(), -1);
    EXPECT_EQ(pty.ReadFrame(), "R07\r");
}

// The loop waits, for up to two seconds, until the four bytes sit in the slave's input queue and
// the port has not yet read them.
TEST_F(SenderTest, BytesStillInTheDriverAreDiscarded) {
    pty.Write("T05\r");
    // Not yet read by the port: they wait in the line's input queue.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (pty.PendingAtSlave() < 4 && Clock::now() < deadline) QThread::msleep(1);
    ASSERT_EQ(pty.PendingAtSlave(), 4);
    RequestParameter(7);
    // Left in the driver, they would reach the ring at the port's next read, within a few turns
    // of the event loop.
    PumpFor(20);
    // An empty driver queue together with an empty ring shows that the request flushed the queue,
    // not that the port moved the bytes into the ring.
    EXPECT_EQ(pty.PendingAtSlave(), 0);
    EXPECT_EQ(ch.RxByte(), -1);
    EXPECT_EQ(pty.ReadFrame(), "R07\r");
}

} // namespace
