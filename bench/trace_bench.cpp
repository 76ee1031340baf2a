// What the protocol trace costs the receiver thread per chunk it reads, two ways: the program's
// lock-free rings, and a plain ring of the same records under one mutex, each alone and with a
// reader (the Trace window) copying entries out all the while. A line of 115 200 Bd delivers
// about 11 500 bytes/s, a few hundred chunks; the figures say whether either ring is worth its
// code at that rate.
#include "protocol/trace.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Monitor frames and replies, as a busy session sends them.
std::string Stream() {
    std::string s;
    for (int i = 0; i < 400; ++i) {
        s += "m0812AB8000??00FF0001\r";
        if (i % 4 == 0) s += "i123401020304\r";
        if (i % 5 == 0) s += "R05:1234\r";
    }
    return s;
}

struct Piece {
    std::string bytes;
    uint32_t frames = 0;
    uint64_t accepted[ProtocolTrace::MaxChunk / 64] = {};
};

// The stream as the receiver reads it, `size` bytes at a time, every frame accepted.
std::vector<Piece> Pieces(size_t size) {
    const std::string s = Stream();
    std::vector<Piece> out;
    for (size_t at = 0; at < s.size(); at += size) {
        Piece p;
        p.bytes = s.substr(at, size);
        p.frames = static_cast<uint32_t>(std::count(p.bytes.begin(), p.bytes.end(), '\r'));
        for (uint32_t k = 0; k < p.frames; ++k) p.accepted[k / 64] |= uint64_t{1} << (k % 64);
        out.push_back(std::move(p));
    }
    return out;
}

ProtocolTrace::Chunk ChunkOf(const Piece& p, int64_t nanos) {
    ProtocolTrace::Chunk c;
    c.Bytes = reinterpret_cast<const uint8_t*>(p.bytes.data());
    c.Size = p.bytes.size();
    c.Nanos = nanos;
    c.TypeBefore = 8;
    c.Accepted = p.accepted;
    c.Frames = p.frames;
    c.Continues = true;
    return c;
}

// The plain alternative: each chunk's bytes in one byte log, its time, type and verdicts in an
// index, both under one mutex that readers take too.
class MutexTrace {
  public:
    void RecordReceived(const ProtocolTrace::Chunk& c) {
        std::lock_guard<std::mutex> lock(m_);
        Entry& e = index_[chunks_ % kIndex];
        e.start = logEnd_;
        e.size = c.Size;
        e.nanos = c.Nanos;
        e.type = c.TypeBefore;
        e.frames = c.Frames;
        std::memcpy(e.accepted, c.Accepted, sizeof(uint64_t) * ((c.Frames + 63) / 64));
        for (size_t i = 0; i < c.Size; ++i) log_[(logEnd_ + i) % kLog] = c.Bytes[i];
        logEnd_ += c.Size;
        ++chunks_;
    }
    // Copies the bytes of the chunks recorded since `next` (at most a ring's worth).
    void Read(uint64_t& next, std::string& out) {
        std::lock_guard<std::mutex> lock(m_);
        next = std::max(next, chunks_ > kIndex ? chunks_ - kIndex : 0);
        for (; next < chunks_; ++next) {
            const Entry& e = index_[next % kIndex];
            for (size_t i = 0; i < e.size; ++i) out += static_cast<char>(log_[(e.start + i) % kLog]);
        }
    }

  private:
    static constexpr size_t kIndex = 16384;
    static constexpr size_t kLog = size_t{1} << 21;
    struct Entry {
        uint64_t start = 0;
        size_t size = 0;
        int64_t nanos = 0;
        uint8_t type = 0;
        uint32_t frames = 0;
        uint64_t accepted[ProtocolTrace::MaxChunk / 64] = {};
    };
    std::mutex m_;
    std::vector<Entry> index_ = std::vector<Entry>(kIndex);
    std::vector<uint8_t> log_ = std::vector<uint8_t>(kLog);
    uint64_t logEnd_ = 0;
    uint64_t chunks_ = 0;
};

// A reader that copies entries out as fast as it can until told to stop.
class BusyReader {
  public:
    template <class ReadOnce> explicit BusyReader(bool on, ReadOnce read) {
        if (on)
            thread_ = std::thread([this, read]() mutable {
                while (!stop_.load(std::memory_order_relaxed)) read();
            });
    }
    ~BusyReader() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Arguments: the bytes per chunk, and whether a reader runs meanwhile.
void BM_LockFreeRings(benchmark::State& state) {
    const std::vector<Piece> pieces = Pieces(static_cast<size_t>(state.range(0)));
    Trace().SetEnabled(true);
    TraceReader reader(TraceReader::FromNow);
    std::vector<TraceEntry> entries;
    BusyReader busy(state.range(1) != 0, [&] {
        reader.Read(entries);
        entries.clear();
    });
    int64_t nanos = 0;
    size_t bytes = 0;
    for (auto _ : state)
        for (const Piece& p : pieces) {
            Trace().RecordReceived(ChunkOf(p, ++nanos));
            bytes += p.bytes.size();
        }
    Trace().SetEnabled(false);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pieces.size()));
}
BENCHMARK(BM_LockFreeRings)->ArgNames({"bytes", "reader"})->ArgsProduct({{32, 256}, {0, 1}})->UseRealTime();

void BM_MutexRing(benchmark::State& state) {
    const std::vector<Piece> pieces = Pieces(static_cast<size_t>(state.range(0)));
    static MutexTrace trace; // megabytes: not on the stack
    uint64_t next = 0;
    std::string copied;
    BusyReader busy(state.range(1) != 0, [&] {
        trace.Read(next, copied);
        copied.clear();
    });
    int64_t nanos = 0;
    size_t bytes = 0;
    for (auto _ : state)
        for (const Piece& p : pieces) {
            trace.RecordReceived(ChunkOf(p, ++nanos));
            bytes += p.bytes.size();
        }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pieces.size()));
}
BENCHMARK(BM_MutexRing)->ArgNames({"bytes", "reader"})->ArgsProduct({{32, 256}, {0, 1}})->UseRealTime();

} // namespace

BENCHMARK_MAIN();
