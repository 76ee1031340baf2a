// Frame cutting, one receive cycle per ReceiveOneFrame call: how bytes from the channel become
// frames for the parser.
#include "protocol/devicestate.h"
#include "protocol/framecutter.h"
#include "support/datasheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Bytes as the channel would hand them out; -1 entries are "nothing waiting right now".
class ScriptedRx {
  public:
    // Each entry is a byte value 0..255, or -1 when nothing is waiting.
    explicit ScriptedRx(std::vector<int> script) : script_(std::move(script)) {}
    static ScriptedRx Of(const std::string& bytes) {
        std::vector<int> s;
        for (unsigned char c : bytes) s.push_back(c);
        return ScriptedRx(s);
    }
    // Once the script is exhausted every read returns -1, so extra cycles simply find nothing.
    int operator()() { return pos_ < script_.size() ? script_[pos_++] : -1; }
    // Remaining counts unread entries, -1 entries included.
    size_t Remaining() const { return script_.size() - pos_; }

  private:
    std::vector<int> script_;
    size_t pos_ = 0;
};

// completed is set when a CR ended a frame in that cycle; accepted is what ReceiveOneFrame
// returned, that is whether the parser took the frame.
struct Cycle {
    bool completed, accepted;
};

std::vector<Cycle> RunCycles(FrameCutter& cutter, ScriptedRx& rx, int cycles) {
    std::vector<Cycle> out;
    for (int i = 0; i < cycles; ++i) {
        Cycle c{};
        // completed is passed as an out pointer. Calls elsewhere leave it out, so it is optional.
        c.accepted = ReceiveOneFrame(cutter, rx, &c.completed);
        out.push_back(c);
    }
    return out;
}

class FrameCuttingTest : public DeviceStateTest {
  protected:
    FrameCutter cutter;
};

TEST_F(FrameCuttingTest, AFrameSplitAcrossCyclesIsAssembled) {
    SetBaseline(255, kBaseline);
    // A -1 ends the cycle, so the first three cycles each read one byte and the frame is only
    // delivered at the CR in the fourth.
    ScriptedRx rx({'T', -1, '0', -1, '5', -1, '\r'});
    const auto early = RunCycles(cutter, rx, 3);
    for (const Cycle& c : early) EXPECT_FALSE(c.completed);
    // The unary plus prints the uint8_t as a number instead of a character.
    EXPECT_EQ(+DeviceState.DeviceType, 255) << "nothing applied before the CR";
    const auto last = RunCycles(cutter, rx, 1);
    EXPECT_TRUE(last[0].completed);
    EXPECT_TRUE(last[0].accepted);
    EXPECT_EQ(+DeviceState.DeviceType, 5);
    EXPECT_TRUE(DeviceState.TypeReceived);
}

TEST_F(FrameCuttingTest, NoiseBeforeAStartLetterIsDropped) {
    SetBaseline(255, kBaseline);
    // x and y are not start letters and are dropped; z starts a frame.
    for (unsigned char b : std::string("xyz")) cutter.Feed(b);
    EXPECT_EQ(cutter.Frame(), "z") << "z is a start letter and restarts the frame";
    auto rx = ScriptedRx::Of("T05\r");
    // The T of the next frame is a start letter too and restarts the buffer, discarding the "z".
    EXPECT_TRUE(ReceiveOneFrame(cutter, rx));
    EXPECT_EQ(+DeviceState.DeviceType, 5);

    FrameCutter fresh;
    // The same stream arrives in one cycle on a fresh cutter: the noise is dropped and the type
    // still arrives.
    auto rx2 = ScriptedRx::Of("xyzT05\r");
    SetBaseline(255, kBaseline);
    EXPECT_TRUE(ReceiveOneFrame(fresh, rx2));
    EXPECT_EQ(+DeviceState.DeviceType, 5);
}

TEST_F(FrameCuttingTest, LineFeedAfterCrSpoilsOnlyTheStaleBuffer) {
    SetBaseline(255, kBaseline);
    // Cycle 1 ends at the first CR. Cycle 2 reads the LF, then U, which restarts the buffer, then
    // the CR. Cycle 3 finds nothing waiting.
    auto rx = ScriptedRx::Of("T05\r\nU\r");
    const auto cycles = RunCycles(cutter, rx, 3);
    EXPECT_TRUE(cycles[0].accepted);
    EXPECT_TRUE(cycles[1].completed);
    EXPECT_TRUE(cycles[1].accepted) << "U restarted the frame after the line feed";
    EXPECT_TRUE(DeviceState.ResetAcknowledged);
    EXPECT_FALSE(cycles[2].completed);

    // Without a new start letter the line feed makes the next CR deliver a wrong-length frame.
    FrameCutter other;
    SetBaseline(255, kBaseline);
    auto rx2 = ScriptedRx::Of("T05\r\n\r");
    const auto c2 = RunCycles(other, rx2, 2);
    EXPECT_TRUE(c2[0].accepted);
    EXPECT_TRUE(c2[1].completed);
    EXPECT_FALSE(c2[1].accepted);
    // The buffer is not cleared at a CR, so the LF is appended to the old "T05", and the parser
    // refuses "T05\n".
    EXPECT_EQ(other.Frame(), "T05\n");
}

TEST_F(FrameCuttingTest, ASecondCrDeliversTheSameFrameAgain) {
    SetBaseline(255, kBaseline);
    // After the first CR the buffer still holds "T05", so the bare second CR hands it to the
    // parser again. The fields are reset in between to show it is applied a second time.
    auto rx = ScriptedRx::Of("T05\r\r");
    EXPECT_TRUE(ReceiveOneFrame(cutter, rx));
    DeviceState.TypeReceived = false;
    DeviceState.DeviceType = 255;
    EXPECT_TRUE(ReceiveOneFrame(cutter, rx));
    EXPECT_TRUE(DeviceState.TypeReceived);
    EXPECT_EQ(+DeviceState.DeviceType, 5);
}

TEST_F(FrameCuttingTest, AnOverlongFrameIsCappedAndDropped) {
    SetBaseline(3, kBaseline);
    const StateSnapshot before = TakeSnapshot();
    // 201 characters arrive before the CR; the buffer stops at Capacity, which the next assertions
    // show is 125 characters.
    auto rx = ScriptedRx::Of("R" + std::string(200, '5') + "\r");
    bool completed = false;
    EXPECT_FALSE(ReceiveOneFrame(cutter, rx, &completed));
    EXPECT_TRUE(completed);
    EXPECT_EQ(cutter.FrameLength, FrameCutter::Capacity);
    EXPECT_EQ(cutter.Frame(), "R" + std::string(124, '5'));
    // The capped frame is delivered but rejected, and the device state is unchanged.
    EXPECT_EQ(Differences(before, TakeSnapshot()), "");

    auto next = ScriptedRx::Of("W07\r");
    // The W start letter empties the capped buffer, so the next frame parses normally.
    EXPECT_TRUE(ReceiveOneFrame(cutter, next)) << "the next start letter recovers";
    EXPECT_EQ(+DeviceState.ParameterWrittenIndex, 7);
}

TEST_F(FrameCuttingTest, AtMostOneFramePerCycleTheRestStaysQueued) {
    SetBaseline(3, kBaseline);
    auto rx = ScriptedRx::Of("T05\rU\rX\r");
    EXPECT_TRUE(ReceiveOneFrame(cutter, rx));
    // The first call stops at the first CR, having read 4 of the 12 bytes; the other 8 wait for
    // later calls.
    EXPECT_EQ(rx.Remaining(), 4u);
    EXPECT_FALSE(DeviceState.ResetAcknowledged);
    EXPECT_TRUE(ReceiveOneFrame(cutter, rx));
    EXPECT_TRUE(DeviceState.ResetAcknowledged);
    EXPECT_EQ(rx.Remaining(), 2u);
    EXPECT_TRUE(ReceiveOneFrame(cutter, rx));
    EXPECT_EQ(rx.Remaining(), 0u);
    bool completed = true;
    // With nothing left, the call reports neither a completed nor an accepted frame.
    EXPECT_FALSE(ReceiveOneFrame(cutter, rx, &completed));
    EXPECT_FALSE(completed);
}

TEST_F(FrameCuttingTest, MonitorFrameIdentifiesTheDeviceWhileInputsReplyWaits) {
    SetBaseline(255, kBaseline);
    const StateSnapshot before = TakeSnapshot();
    auto inputs = ScriptedRx::Of("i:55:0110?:::\r");
    bool completed = false;
    // On type 255 the second-generation inputs reply is completed but rejected, with no state
    // change.
    EXPECT_FALSE(ReceiveOneFrame(cutter, inputs, &completed));
    EXPECT_TRUE(completed);
    EXPECT_EQ(Differences(before, TakeSnapshot()), "");

    auto monitor = ScriptedRx::Of("m07:55:0110?:::80010?0?\r");
    // The monitor frame is accepted on any type and sets the type to 7. From then on the same
    // inputs reply is accepted.
    EXPECT_TRUE(ReceiveOneFrame(cutter, monitor));
    EXPECT_EQ(+DeviceState.DeviceType, 7);
    EXPECT_TRUE(DeviceState.MonitorFrameReceived);

    auto again = ScriptedRx::Of("i:55:0110?:::\r");
    EXPECT_TRUE(ReceiveOneFrame(cutter, again)) << "now the type is second generation";
    EXPECT_TRUE(DeviceState.InputsReceived);
}

TEST_F(FrameCuttingTest, CrWithNothingCollectedIsAnEmptyRejectedFrame) {
    SetBaseline(255, kBaseline);
    const StateSnapshot before = TakeSnapshot();
    // The length argument is needed because of the embedded NUL. The bytes 0x00, 0x01 and 0xFF are
    // not start letters and are dropped, so both CRs deliver an empty frame, which is rejected.
    auto rx = ScriptedRx::Of(std::string("\r\x00\x01\xff\r", 5));
    const auto cycles = RunCycles(cutter, rx, 2);
    EXPECT_TRUE(cycles[0].completed);
    EXPECT_FALSE(cycles[0].accepted);
    EXPECT_TRUE(cycles[1].completed);
    EXPECT_FALSE(cycles[1].accepted);
    EXPECT_EQ(Differences(before, TakeSnapshot()), "");
}

TEST(FrameCutter, StartLettersAreExactlyTheProtocolLetters) {
    // These 23 letters, and only these, are start letters for any of the 256 byte values.
    const std::string letters = "TUFMmIiHhzSsNnRWLlBbqpX";
    for (int b = 0; b <= 255; ++b)
        EXPECT_EQ(FrameCutter::IsStartLetter(static_cast<unsigned char>(b)),
                  b != 0 && letters.find(static_cast<char>(b)) != std::string::npos)
            << b;
}

} // namespace
