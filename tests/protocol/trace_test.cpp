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

// Builds an entry by hand so DescribeEntry and FormatTraceLine can be checked without the ring.
// The device type defaults to 8 and the time to zero.
TraceEntry Entry(TraceDirection d, std::string bytes, uint8_t type = 8, int64_t nanos = 0) {
    TraceEntry e;
    e.Direction = d;
    e.Bytes = std::move(bytes);
    e.DeviceType = type;
    e.Nanos = nanos;
    return e;
}

// Collects whatever the reader has not yet returned. A second call on the same reader gets only
// entries recorded since the first, as the empty result at the end of the flood test shows.
std::vector<TraceEntry> ReadAll(TraceReader& r) {
    std::vector<TraceEntry> out;
    r.Read(out);
    return out;
}

// Records bytes the way the receiver does: cut into frames, one accepted bit per frame.
class FakeReceiver {
  public:
    // Each entry of accepted is the verdict on one frame that ends with a CR inside this chunk, in
    // order. typeBefore is the device type in force when the chunk arrived; any type change inside
    // the chunk is left for the trace to work out.
    void Chunk(const std::string& bytes, const std::vector<bool>& accepted, int64_t nanos,
               uint8_t typeBefore = 8) {
        // One bit per possible frame in a chunk, MaxChunk bits in all. Frame k's verdict goes to
        // word k / 64, bit k % 64, so accepted must not hold more than MaxChunk entries.
        uint64_t bits[ProtocolTrace::MaxChunk / 64] = {};
        for (size_t k = 0; k < accepted.size(); ++k) bits[k / 64] |= uint64_t{accepted[k]} << (k % 64);
        // The partial frame is copied before Cut runs. It is what earlier chunks left unfinished,
        // and the trace needs it to show a frame split across chunks whole.
        const std::string pending(cutter_.Frame());
        uint32_t frames = 0;
        // The callback runs once for each frame this chunk completes. A trailing part with no CR
        // stays in the cutter and becomes the next call's pending text.
        cutter_.Cut(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                    [&](std::string_view) { ++frames; });
        ProtocolTrace::Chunk c;
        c.Bytes = reinterpret_cast<const uint8_t*>(bytes.data());
        c.Size = bytes.size();
        c.Nanos = nanos;
        c.TypeBefore = typeBefore;
        c.Accepted = bits;
        c.Frames = frames;
        c.Pending = pending;
        // Only the first chunk a FakeReceiver records is marked as not continuing. Every later one
        // follows directly on the one before.
        c.Continues = continues_;
        continues_ = true;
        Trace().RecordReceived(c);
    }

  private:
    FrameCutter cutter_;
    bool continues_ = false;
};

// Each case gives the direction, the device type in force and the bytes, and the meaning
// DescribeEntry must produce. Field width and letter case follow the generation, so "F7" on type 3
// and "F07" on type 8 both describe output 7.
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
    // The bytes are streamed into the failure message so a mismatch names its case.
    for (const auto& c : cases) EXPECT_EQ(DescribeEntry(Entry(c.dir, c.bytes, c.type)), c.meaning) << c.bytes;
}

TEST(TraceLine, HoldsTimeDirectionEscapedBytesAndMeaning) {
    // The time is shown as seconds with three decimals, cut rather than rounded: 12'345'678'901 ns
    // gives "12.345". Then comes '>' for sent or '<' for received and rejected, the escaped bytes,
    // two spaces and the meaning.
    EXPECT_EQ(FormatTraceLine(Entry(TraceDirection::Sent, "R05", 8, 12'345'678'901)),
              "12.345 > R05  read parameter 5");
    EXPECT_EQ(FormatTraceLine(Entry(TraceDirection::Received, "R05:0120", 8, 12'362'000'000)),
              "12.362 < R05:0120  parameter 5 = 120");
    // CR and LF become \r and \n, other unprintable bytes become \x with two upper-case hex
    // digits, and a backslash is doubled. Five raw bytes after 'R' are the wrong length for a
    // parameter reply, hence "bad length".
    EXPECT_EQ(FormatTraceLine(Entry(TraceDirection::Rejected, std::string("R\n\x01\\\xff", 5), 8, 5'000'000)),
              "0.005 < R\\n\\x01\\\\\\xFF  rejected: bad length");
    // The length 6 keeps the trailing NUL in the frame, so it shows as \x00.
    EXPECT_EQ(EscapeFrame(std::string("a\rb\tc\0", 6)), "a\\rb\\tc\\x00");
}

TEST(TraceRing, KeepsTheNewestEntriesInOrderUnderAFlood) {
    // FromNow skips whatever earlier tests left in the shared trace, so only this test's entries
    // are counted.
    TraceReader reader(TraceReader::FromNow);
    // More than twice the capacity plus an odd remainder makes the ring wrap more than twice and
    // stop part-way round.
    const size_t n = ProtocolTrace::Capacity * 2 + 123;
    // Sent and received alternate, as in a parameter read.
    for (size_t i = 0; i < n; ++i) {
        const std::string frame = "R" + std::to_string(i);
        if (i % 2 == 0)
            Trace().RecordSent(frame, static_cast<int64_t>(i));
        else
            Trace().RecordReceivedFrame(frame, false, static_cast<int64_t>(i));
    }

    const std::vector<TraceEntry> got = ReadAll(reader);
    ASSERT_EQ(got.size(), ProtocolTrace::Capacity);
    for (size_t k = 0; k < got.size(); ++k) {
        // Only the newest Capacity entries survive, oldest first. With n = 2 * Capacity + 123,
        // entry k holds frame n - Capacity + k, so entry 0 is frame Capacity + 123.
        const size_t i = n - ProtocolTrace::Capacity + k;
        ASSERT_EQ(got[k].Bytes, "R" + std::to_string(i));
        ASSERT_EQ(got[k].Nanos, static_cast<int64_t>(i));
        ASSERT_EQ(got[k].Direction, i % 2 == 0 ? TraceDirection::Sent : TraceDirection::Rejected);
    }
    // A new reader gets the same newest entries; an old one goes on without repeats.
    TraceReader late;
    EXPECT_EQ(ReadAll(late).size(), ProtocolTrace::Capacity);
    EXPECT_TRUE(ReadAll(reader).empty());
}

TEST(TraceRing, ReadersCutTheReceiversChunksIntoItsFrames) {
    TraceReader reader(TraceReader::FromNow);
    FakeReceiver rx;
    // A frame split over two chunks, noise, a type change in the middle of a chunk.
    rx.Chunk("i??\rm08000000000000", {false}, 10, DeviceTypeUnknown);
    rx.Chunk("00000000\ri0000000000"
             "00\rR0",
             {true, true}, 20, DeviceTypeUnknown);
    rx.Chunk("5:0120\r", {true}, 30, 8);
    std::vector<std::string> lines;
    for (const TraceEntry& e : ReadAll(reader)) lines.push_back(FormatTraceLine(e));
    // The times of 10 to 30 ns all show as 0.000. The monitor frame accepted earlier in the second
    // chunk sets type 8, so the "i" frame after it is described as inputs even though that chunk's
    // typeBefore is unknown.
    EXPECT_EQ(lines, (std::vector<std::string>{"0.000 < i??  rejected: device type not known yet",
                                               "0.000 < m0800000000000000000000  monitor frame, type 8",
                                               "0.000 < i000000000000  inputs",
                                               "0.000 < R05:0120  parameter 5 = 120"}));
    // A reader that starts in the middle of a frame shows what it has of it.
    TraceReader late(TraceReader::FromNow);
    // "T0" completes no frame, so no verdicts are given.
    rx.Chunk("T0", {}, 40);
    TraceReader later(TraceReader::FromNow);
    rx.Chunk("8\r", {true}, 50);
    // later sees only the byte recorded after it started, while late gets the frame "T08" whole.
    std::vector<TraceEntry> got = ReadAll(later);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Bytes, "8");
    got = ReadAll(late);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Bytes, "T08");
}

TEST(TraceRing, ALongFrameKeepsItsFirstBytes) {
    TraceReader reader(TraceReader::FromNow);
    // Forty bytes past MaxFrame, so the recorded entry must stop at MaxFrame.
    const std::string longFrame(ProtocolTrace::MaxFrame + 40, 'x');
    Trace().RecordSent(longFrame, 1);
    const std::vector<TraceEntry> got = ReadAll(reader);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Bytes, longFrame.substr(0, ProtocolTrace::MaxFrame));
}

// A sender thread and the receiver thread record while a third reads: every entry read is
// whole (never half of one frame and half of another) and each writer's entries stay in order.
TEST(TraceRing, EntriesReadWhileWritersRaceAreWholeAndInOrder) {
    TraceReader reader(TraceReader::FromNow);
    // Enough writes per thread for the ring to wrap many times while the reader is still polling.
    constexpr int kPerWriter = 60000;
    // Counts the writers still running. Each one decrements it only after its last record.
    std::atomic<int> running{2};
    // Makes the frame for writer tag and index i: the tag, i in decimal, i % 90 dashes, '#', then
    // i again. For example, body('A', 93) is "A93---#93".
    const auto body = [](char tag, int i) {
        // Lengths vary so that a torn read would mix a long and a short frame. No start letter
        // but the first: a received frame never holds another.
        const std::string n = std::to_string(i);
        return std::string(1, tag) + n + std::string(static_cast<size_t>(i % 90), '-') + "#" + n;
    };
    std::thread a([&] {
        for (int i = 0; i < kPerWriter; ++i) Trace().RecordSent(body('A', i), i);
        --running;
    });
    std::thread b([&] {
        for (int i = 0; i < kPerWriter; ++i) Trace().RecordReceivedFrame(body('B', i), true, i);
        --running;
    });
    int lastSeen[2] = {-1, -1};
    size_t read = 0;
    bool whole = true, ordered = true;
    // more is sampled before Read, so after both writers have finished the loop makes one more
    // full read before it stops.
    for (bool more = true; more;) {
        more = running > 0;
        std::vector<TraceEntry> got;
        reader.Read(got);
        for (const TraceEntry& e : got) {
            ++read;
            const char tag = e.Bytes.empty() ? '?' : e.Bytes[0];
            const size_t hash = e.Bytes.find('#');
            // A whole entry starts with A or B followed by a digit and holds a '#'. Anything else
            // must mix parts of different frames.
            if ((tag != 'A' && tag != 'B') || hash == std::string::npos || e.Bytes.size() < 2 ||
                e.Bytes[1] < '0' || e.Bytes[1] > '9') {
                // Only the first torn entry is reported, which keeps the output short.
                if (whole) ADD_FAILURE() << "torn entry: " << EscapeFrame(e.Bytes);
                whole = false;
                continue;
            }
            // atoi stops at the first dash or '#', giving the index. The entry must then equal the
            // rebuilt body exactly and carry the matching time and direction.
            const int i = std::atoi(e.Bytes.c_str() + 1);
            if (e.Bytes != body(tag, i) || e.Nanos != i ||
                e.Direction != (tag == 'A' ? TraceDirection::Sent : TraceDirection::Received))
                whole = false;
            int& last = lastSeen[tag - 'A'];
            // Indices of one writer must strictly rise. Gaps are allowed, since the ring can
            // overwrite entries before they are read.
            if (i <= last) ordered = false;
            last = i;
        }
    }
    a.join();
    b.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered);
    EXPECT_GT(read, 0u);
    // Both writers had finished before the last read, so each writer's final index must have been
    // seen.
    EXPECT_EQ(lastSeen[0], kPerWriter - 1);
    EXPECT_EQ(lastSeen[1], kPerWriter - 1);
}

// On a real line: the request the sender wrote, the reply the receiver accepted, and noise it
// rejected, in the order they happened.
class TraceOnTheLine : public CurrentChannelTest {
  protected:
    void SetUp() override {
        CurrentChannelTest::SetUp();
        // Tracing is on only for the length of each test here. TearDown switches it off again
        // before the channel goes away.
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
    // The receiver thread has to be listening before the request goes out, or the reply could
    // arrive with nobody reading.
    ASSERT_TRUE(receiver.WaitUntilListening(2000));
    // Type 8 is set by hand and the capabilities are refreshed, so replies are parsed against a
    // known model without an identify exchange.
    DeviceState.DeviceType = 8;
    UpdateCapabilities();
    TraceReader reader(TraceReader::FromNow);

    RequestParameter(5);
    ASSERT_EQ(pty.ReadFrame(), "R05\r");
    // Three replies in one write: a valid parameter reply, one whose fields are too short, and a
    // monitor frame.
    pty.Write("R05:0120\rR5:1\rm08" + std::string(20, '0') + "\r");
    std::vector<TraceEntry> got;
    ASSERT_TRUE(WaitUntil([&] {
        reader.Read(got);
        return got.size() >= 4;
    }));

    ASSERT_EQ(got.size(), 4u);
    const char* const want[] = {"> R05  read parameter 5", "< R05:0120  parameter 5 = 120",
                                "< R5:1  rejected: bad length",
                                "< m0800000000000000000000  monitor frame, type 8"};
    int64_t previous = 0;
    for (size_t k = 0; k < got.size(); ++k) {
        const std::string line = FormatTraceLine(got[k]);
        // The time prefix varies from run to run, so only the text after the first space is
        // compared.
        EXPECT_EQ(line.substr(line.find(' ') + 1), want[k]);
        EXPECT_GE(got[k].Nanos, previous) << "time never goes back";
        previous = got[k].Nanos;
    }
    EXPECT_EQ(got[2].Direction, TraceDirection::Rejected);
}

TEST_F(TraceOnTheLine, RecordsNothingWhileSwitchedOff) {
    // SetUp has just switched tracing on. It goes off again here, before the receiver starts.
    Trace().SetEnabled(false);
    TThreadCom receiver;
    receiver.ReceiveEnabled = true;
    ASSERT_TRUE(receiver.WaitUntilListening(2000));
    TraceReader reader(TraceReader::FromNow);
    RequestType();
    ASSERT_EQ(pty.ReadFrame(), "T\r");
    pty.Write("T08\r");
    // Once TypeReceived is set the reply has been handled, so an empty reader means nothing was
    // recorded rather than nothing yet.
    ASSERT_TRUE(WaitUntil([] { return static_cast<bool>(DeviceState.TypeReceived); }));
    EXPECT_TRUE(ReadAll(reader).empty());
}

} // namespace
