#pragma once
// The protocol trace: the last 10 000 frames sent and received, with when and what they meant.
// Senders and the receiver record into fixed rings without locks or allocations; readers (the
// Trace window, a trace file) copy entries out and turn them into text.
#include "framecutter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class TraceDirection : uint8_t { Sent, Received, Rejected };

struct TraceEntry {
    int64_t Nanos = 0; // steady time since the program started
    TraceDirection Direction = TraceDirection::Sent;
    uint8_t DeviceType = 0; // the device type in force, to read the frame in its generation
    std::string Bytes;      // the frame without its CR
};

class TraceReader;

// Sent frames are few and come from any thread: each is one entry of a ring. Received bytes come
// fast from the one receiver thread: it records each chunk it read whole, with one bit per frame
// saying whether a parser accepted it, and readers cut the chunks into frames again exactly as the
// receiver did. That keeps the receiver's cost per frame to one bit.
class ProtocolTrace {
  public:
    static constexpr size_t Capacity = 10000; // entries a reader gets at most
    static constexpr size_t MaxFrame = 128;   // the cutter keeps at most 125 characters

    bool Enabled() const noexcept { return enabled_.load(std::memory_order_relaxed); }
    void SetEnabled(bool on) noexcept { enabled_.store(on, std::memory_order_relaxed); }

    // From any thread; a frame longer than MaxFrame keeps its first bytes.
    void RecordSent(std::string_view frame, int64_t nanos) noexcept;

    // What the receiver read in one go and what became of each frame a CR completed in it.
    struct Chunk {
        const uint8_t* Bytes = nullptr;
        size_t Size = 0; // at most MaxChunk
        int64_t Nanos = 0;
        uint8_t TypeBefore = 0;             // the device type before the first frame was parsed
        const uint64_t* Accepted = nullptr; // bit k: the k-th frame completed in the chunk
        uint32_t Frames = 0;
        // The cutter's unfinished frame before this chunk, when the chunk before was not
        // recorded (a new receiver, or the trace just switched on).
        std::string_view Pending;
        bool Continues = false;
    };
    static constexpr size_t MaxChunk = 4096;
    // Only from the receiver thread, one receiver at a time.
    void RecordReceived(const Chunk& chunk) noexcept;

    // Convenience for a single frame: a chunk of the frame and its CR. Same rules as above.
    void RecordReceivedFrame(std::string_view frame, bool accepted, int64_t nanos) noexcept;

  private:
    friend class TraceReader;
    static constexpr size_t SentSlots = 16384; // a power of two above Capacity
    struct Slot {
        std::atomic<uint64_t> state{0}; // 2·seq+1 while written, 2·seq+2 when complete
        std::atomic<int64_t> nanos{0};
        std::atomic<uint32_t> meta{0}; // device type, length
        std::atomic<uint64_t> words[MaxFrame / 8]{};
    };
    // Received chunks live in a log of words; an index finds where each starts.
    static constexpr size_t LogWords = size_t{1} << 18; // 2 MiB
    static constexpr size_t IndexSlots = 16384;

    // Every member starts at zero, so the ring is constant-initialised: its megabytes are never
    // written at start-up, and only the pages the trace fills are ever touched.
    std::atomic<bool> enabled_{false};
    std::atomic<uint64_t> sentNext_{0};
    Slot sent_[SentSlots];

    std::atomic<uint64_t> logReserved_{0};  // words the writer may be writing up to
    std::atomic<uint64_t> logPublished_{0}; // words complete
    std::atomic<uint64_t> chunks_{0};       // chunks complete
    std::atomic<uint64_t> index_[IndexSlots]{};
    std::atomic<uint64_t> log_[LogWords]{};
};

// Follows the trace: every call hands over what was recorded since the last one, sent and
// received merged in time order. Each reader has its own place; readers never disturb the
// receiver.
class TraceReader {
  public:
    // Starts with the oldest entries still held (at most Capacity of them), or at the end.
    enum Start { FromOldest, FromNow };
    explicit TraceReader(Start start = FromOldest);
    // Appends the new entries, oldest first, and returns how many were lost because they were
    // overwritten before this reader came to them.
    uint64_t Read(std::vector<TraceEntry>& out);
    // Skips everything recorded so far.
    void SkipToEnd();

  private:
    uint64_t readSent(std::vector<TraceEntry>& out);
    uint64_t readReceived(std::vector<TraceEntry>& out);
    uint64_t sentNext_ = 0;
    uint64_t chunkNext_ = 0;
    FrameCutter cutter_; // the receiver's cutting, replayed
    uint8_t type_ = 0;   // the device type as the frames replayed so far left it
    bool resync_ = true; // the next chunk does not follow one this reader saw
};

// The one trace of the program.
ProtocolTrace& Trace();
// Nanoseconds of the steady clock since the program started.
int64_t TraceNow() noexcept;

// Control bytes as \r, \n, \t, \xNN; a backslash doubled; printable ASCII as is.
std::string EscapeFrame(std::string_view bytes);
// What the frame says, in words: "parameter 5 = 120", "read parameter 5",
// "monitor frame, type 8", "rejected: bad length".
std::string DescribeEntry(const TraceEntry& e);
// One line without its newline: "12.362 < R05:0120  parameter 5 = 120".
std::string FormatTraceLine(const TraceEntry& e);
// The same with the meaning worded by the caller (a window shows it in its language).
std::string FormatTraceLine(const TraceEntry& e, const std::string& meaning);
