#pragma once
// The protocol trace: the last 10 000 frames sent and received, with when and what they meant.
// Senders and the receiver record into a fixed ring without locks or allocations; readers (the
// Trace window, a trace file) copy entries out by sequence number and turn them into text.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class TraceDirection : uint8_t { Sent, Received, Rejected };

struct TraceEntry {
    uint64_t Seq = 0;  // position in the whole trace since the program started
    int64_t Nanos = 0; // steady time since the program started
    TraceDirection Direction = TraceDirection::Sent;
    uint8_t DeviceType = 0; // the device type in force, to read the frame in its generation
    std::string Bytes;      // the frame without its CR
};

class ProtocolTrace {
  public:
    static constexpr size_t Capacity = 10000;
    static constexpr size_t MaxFrame = 128; // the cutter keeps at most 125 characters

    bool Enabled() const noexcept { return enabled_.load(std::memory_order_relaxed); }
    void SetEnabled(bool on) noexcept { enabled_.store(on, std::memory_order_relaxed); }

    // Safe from any thread at once; a frame longer than MaxFrame keeps its first bytes.
    void Record(TraceDirection direction, std::string_view frame, int64_t nanos) noexcept;

    // The sequence number the next entry will get: everything before it has been recorded.
    uint64_t End() const noexcept { return next_.load(std::memory_order_acquire); }
    // The oldest sequence number still in the ring.
    uint64_t Begin() const noexcept;
    // Appends the entries from `from` on, at most `max`, to `out` and returns where to go on
    // reading. Entries already overwritten are skipped (the caller sees the gap in Seq); an
    // entry still being written ends the read so that order is kept.
    uint64_t Read(uint64_t from, std::vector<TraceEntry>& out, size_t max = Capacity) const;

  private:
    struct Slot {
        std::atomic<uint64_t> state{0}; // 2·seq+1 while written, 2·seq+2 when complete
        std::atomic<int64_t> nanos{0};
        std::atomic<uint32_t> meta{0}; // direction, device type, length
        std::atomic<uint64_t> words[MaxFrame / 8];
    };
    std::atomic<bool> enabled_{false};
    std::atomic<uint64_t> next_{0};
    Slot slots_[Capacity];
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
