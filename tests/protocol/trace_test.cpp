// The protocol trace: what a line says about a frame, the ring's bounds under a flood and under
// writers racing a reader, and the receiver's and the senders' entries on a real line.
#include "protocol/devicestate.h"
#include "protocol/senders.h"
#include "protocol/threadcom.h"
#include "protocol/trace.h"
#include "support/ptychannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TraceEntry Entry(TraceDirection d, std::string bytes, uint8_t type = 8, int64_t nanos = 0) {
    TraceEntry e;
    e.Direction = d;
    e.Bytes = std::move(bytes);
    e.DeviceType = type;
    e.Nanos = nanos;
    return e;
}

std::vector<TraceEntry> ReadAllSince(uint64_t from) {
    std::vector<TraceEntry> out;
    Trace().Read(from, out);
    return out;
}

TEST(TraceLine, SaysWhatEachFrameMeans) {
    using D = TraceDirection;
    const std::string serial =
        "p" + std::string("=2040000") + std::string(54, '0'); // 1234 = 0x04D2, low byte first
    const std::string serialBlock = "q" + std::string("=2040000") + std::string(54, '0');
    const struct {
        D dir;
        uint8_t type;
        std::string bytes;
        const char* meaning;
    } cases[] = {
        {D::Sent, 8, "T", "type request"},
        {D::Sent, 8, "R05", "read parameter 5"},
        {D::Sent, 8, "W05:0120", "write parameter 5 = 120"},
        {D::Sent, 8, "s03", "output 3 on"},
        {D::Sent, 3, "N3", "output 3 off"},
        {D::Sent, 3, "B4:1", "write boolean parameter 4 = 1"},
        {D::Sent, 8, "l12", "read boolean parameter 12"},
        {D::Sent, 8, serial, "write serialization, serial number 1234"},
        {D::Received, 8, "R05:0120", "parameter 5 = 120"},
        {D::Received, 8, "m08" + std::string(20, '0'), "monitor frame, type 8"},
        {D::Received, 3, "M03" + std::string(8, '0'), "monitor frame, type 3"},
        {D::Received, 255, "T08", "type 8"},
        {D::Received, 8, "W05", "parameter 5 written"},
        {D::Received, 3, "F7", "output 7 switched"},
        {D::Received, 8, "F07", "output 7 switched"},
        {D::Received, 3, "L2:1", "boolean parameter 2 = 1"},
        {D::Received, 8, "l02:0", "boolean parameter 2 = 0"},
        {D::Received, 3, "H00100020", "counters 16, 32"},
        {D::Received, 8, serialBlock, "serialization data, serial number 1234"},
        {D::Received, 8, "U", "reset done"},
        {D::Rejected, 8, "R05:012", "rejected: bad length"},
        {D::Rejected, 8, "R05x0120", "rejected: bad field"},
        {D::Rejected, 8, "Y", "rejected: unknown frame"},
        {D::Rejected, 255, "i" + std::string(12, '0'), "rejected: device type not known yet"},
        {D::Rejected, 3, "i" + std::string(12, '0'), "rejected: not a reply of this device's generation"},
        {D::Rejected, 8, "", "rejected: empty frame"},
    };
    for (const auto& c : cases) EXPECT_EQ(DescribeEntry(Entry(c.dir, c.bytes, c.type)), c.meaning) << c.bytes;
}

TEST(TraceLine, HoldsTimeDirectionEscapedBytesAndMeaning) {
    EXPECT_EQ(FormatTraceLine(Entry(TraceDirection::Sent, "R05", 8, 12'345'678'901)),
              "12.345 > R05  read parameter 5");
    EXPECT_EQ(FormatTraceLine(Entry(TraceDirection::Received, "R05:0120", 8, 12'362'000'000)),
              "12.362 < R05:0120  parameter 5 = 120");
    EXPECT_EQ(FormatTraceLine(Entry(TraceDirection::Rejected, std::string("R\n\x01\\\xff", 5), 8, 5'000'000)),
              "0.005 < R\\n\\x01\\\\\\xFF  rejected: bad length");
    EXPECT_EQ(EscapeFrame(std::string("a\rb\tc\0", 6)), "a\\rb\\tc\\x00");
}

TEST(TraceRing, KeepsTheNewestEntriesInOrderUnderAFlood) {
    const uint64_t start = Trace().End();
    const size_t n = ProtocolTrace::Capacity * 2 + 123;
    for (size_t i = 0; i < n; ++i)
        Trace().Record(TraceDirection::Received, "R" + std::to_string(i), static_cast<int64_t>(i));

    const std::vector<TraceEntry> got = ReadAllSince(start);
    ASSERT_EQ(got.size(), ProtocolTrace::Capacity);
    for (size_t k = 0; k < got.size(); ++k) {
        const size_t i = n - ProtocolTrace::Capacity + k;
        ASSERT_EQ(got[k].Seq, start + i);
        ASSERT_EQ(got[k].Bytes, "R" + std::to_string(i));
        ASSERT_EQ(got[k].Nanos, static_cast<int64_t>(i));
    }
    // A reader that fell behind goes on from where it stopped, without repeats.
    std::vector<TraceEntry> more;
    const uint64_t next = Trace().Read(Trace().End(), more);
    EXPECT_TRUE(more.empty());
    EXPECT_EQ(next, Trace().End());
}

TEST(TraceRing, ALongFrameKeepsItsFirstBytes) {
    const uint64_t start = Trace().End();
    const std::string longFrame(ProtocolTrace::MaxFrame + 40, 'x');
    Trace().Record(TraceDirection::Rejected, longFrame, 1);
    const std::vector<TraceEntry> got = ReadAllSince(start);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Bytes, longFrame.substr(0, ProtocolTrace::MaxFrame));
}

// Two threads record as the receiver and a sender do while a third reads: every entry read is
// whole (never half of one frame and half of another) and each writer's entries stay in order.
TEST(TraceRing, EntriesReadWhileWritersRaceAreWholeAndInOrder) {
    const uint64_t start = Trace().End();
    constexpr int kPerWriter = 60000;
    std::atomic<int> running{2};
    auto writer = [&](char tag) {
        for (int i = 0; i < kPerWriter; ++i) {
            // Lengths vary so that a torn read would mix a long and a short frame.
            const std::string n = std::to_string(i);
            const std::string body =
                std::string(1, tag) + n + std::string(static_cast<size_t>(i % 90), tag) + "#" + n;
            Trace().Record(tag == 'A' ? TraceDirection::Sent : TraceDirection::Received, body, i);
        }
        --running;
    };
    std::thread a(writer, 'A'), b(writer, 'B');
    uint64_t next = start;
    int lastSeen[2] = {-1, -1};
    size_t read = 0;
    bool whole = true, ordered = true;
    while (running > 0 || next < Trace().End()) {
        std::vector<TraceEntry> got;
        next = Trace().Read(next, got, 500);
        for (const TraceEntry& e : got) {
            ++read;
            const char tag = e.Bytes.empty() ? '?' : e.Bytes[0];
            const size_t hash = e.Bytes.find('#');
            if ((tag != 'A' && tag != 'B') || hash == std::string::npos) {
                whole = false;
                continue;
            }
            const int i = std::stoi(e.Bytes.substr(1));
            const std::string n = std::to_string(i);
            const std::string expect =
                std::string(1, tag) + n + std::string(static_cast<size_t>(i % 90), tag) + "#" + n;
            if (e.Bytes != expect || e.Nanos != i ||
                e.Direction != (tag == 'A' ? TraceDirection::Sent : TraceDirection::Received))
                whole = false;
            int& last = lastSeen[tag - 'A'];
            if (i <= last) ordered = false;
            last = i;
        }
    }
    a.join();
    b.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered);
    EXPECT_GT(read, 0u);
    EXPECT_EQ(lastSeen[0], kPerWriter - 1);
    EXPECT_EQ(lastSeen[1], kPerWriter - 1);
}

// On a real line: the request the sender wrote, the reply the receiver accepted, and noise it
// rejected, in the order they happened.
class TraceOnTheLine : public CurrentChannelTest {
  protected:
    void SetUp() override {
        CurrentChannelTest::SetUp();
        Trace().SetEnabled(true);
    }
    void TearDown() override {
        Trace().SetEnabled(false);
        CurrentChannelTest::TearDown();
    }
};

TEST_F(TraceOnTheLine, RecordsRequestsRepliesAndRejectedFramesInOrder) {
    TThreadCom receiver;
    receiver.ReceiveEnabled = true;
    ASSERT_TRUE(receiver.WaitUntilListening(2000));
    DeviceState.DeviceType = 8;
    UpdateCapabilities();
    const uint64_t start = Trace().End();

    RequestParameter(5);
    ASSERT_EQ(pty.ReadFrame(), "R05\r");
    pty.Write("R05:0120\rR5:1\rm08" + std::string(20, '0') + "\r");
    ASSERT_TRUE(WaitUntil([&] { return Trace().End() >= start + 4; }));

    const std::vector<TraceEntry> got = ReadAllSince(start);
    ASSERT_EQ(got.size(), 4u);
    const char* const want[] = {"> R05  read parameter 5", "< R05:0120  parameter 5 = 120",
                                "< R5:1  rejected: bad length",
                                "< m0800000000000000000000  monitor frame, type 8"};
    int64_t previous = 0;
    for (size_t k = 0; k < got.size(); ++k) {
        const std::string line = FormatTraceLine(got[k]);
        EXPECT_EQ(line.substr(line.find(' ') + 1), want[k]);
        EXPECT_GE(got[k].Nanos, previous) << "time never goes back";
        previous = got[k].Nanos;
    }
    EXPECT_EQ(got[2].Direction, TraceDirection::Rejected);
}

TEST_F(TraceOnTheLine, RecordsNothingWhileSwitchedOff) {
    Trace().SetEnabled(false);
    TThreadCom receiver;
    receiver.ReceiveEnabled = true;
    ASSERT_TRUE(receiver.WaitUntilListening(2000));
    const uint64_t start = Trace().End();
    RequestType();
    ASSERT_EQ(pty.ReadFrame(), "T\r");
    pty.Write("T08\r");
    ASSERT_TRUE(WaitUntil([] { return static_cast<bool>(DeviceState.TypeReceived); }));
    EXPECT_EQ(Trace().End(), start);
}

} // namespace
