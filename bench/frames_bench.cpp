// Throughput of the receive path, for streams shaped like a busy session (mostly monitor frames,
// some replies, a little line noise), three ways: the frame cutter and the reply parsers alone;
// the same behind the channel's receive ring; and through the real receiver thread, with the ring
// filled the way the port's data-received handler fills it. Each is summed up in MB/s and as a
// multiple of what a 921 600 Bd line delivers (92 160 bytes/s).
// Goals: 300 MB/s for cutting and parsing, 100 MB/s through the receiver thread, and the
// protocol trace costing that thread at most 5 %.
#include "link/serialchannel.h"
#include "protocol/codec.h"
#include "protocol/devicestate.h"
#include "protocol/framecutter.h"
#include "protocol/parser.h"
#include "protocol/threadcom.h"
#include "protocol/trace.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kLineBytesPerSecond = 921600.0 / 10.0; // 8 data bits, start and stop bit
constexpr size_t kPiece = 256;                          // what one data-received call hands over

std::string D2(int n) {
    return ZeroPadDecimal(n, 2).toStdString();
}

std::string FirstGenerationStream() {
    std::string s;
    for (int i = 0; i < 200; ++i) {
        const auto b = static_cast<uint8_t>(i);
        s += "M03" + NibbleByteText(b) + NibbleByteText(static_cast<uint8_t>(b * 7)) +
             NibbleByteText(b ^ 0x0F) + NibbleByteText(static_cast<uint8_t>(b >> 2)) + "\r";
        if (i % 4 == 0) s += "I" + NibbleByteText(b) + NibbleByteText(static_cast<uint8_t>(255 - b)) + "\r";
        if (i % 8 == 0)
            s += "H" + NibbleWordText(static_cast<uint16_t>(i * 313)) + NibbleWordText(4321) + "\r";
        if (i % 5 == 0) s += "R" + D2(1 + i % 17) + ":0042\r";
        if (i % 10 == 0) s += "F" + std::string(1, SmallNumberChar(1 + i % 16)) + "\r";
        if (i % 10 == 5) s += "L" + std::string(1, SmallNumberChar(1 + i % 12)) + ":1\r";
        if (i % 16 == 0) s += "\n\r\n"; // a line feed after CR, as some adapters add
        if (i % 50 == 0) s += "\x01\xff garbage ^^ 123\r";
    }
    return s;
}

std::string SecondGenerationStream() {
    std::string s;
    for (int i = 0; i < 200; ++i) {
        const auto w = static_cast<uint16_t>(i * 331);
        s += "m08" + NibbleWordText(w) + NibbleByteText(static_cast<uint8_t>(i)) + "8000??" +
             NibbleWordText(static_cast<uint16_t>(w ^ 0x00FF)) + NibbleWordText(static_cast<uint16_t>(i)) +
             "\r";
        if (i % 4 == 0) s += "i" + NibbleWordText(w) + "01020304\r";
        if (i % 8 == 0) {
            s += "h";
            for (int k = 0; k < 8; ++k) s += NibbleWordText(static_cast<uint16_t>(i * 100 + k));
            s += "\r";
        }
        if (i % 5 == 0) s += "R" + D2(1 + i % 17) + ":1234\r";
        if (i % 10 == 0) s += "F" + D2(1 + i % 16) + "\r";
        if (i % 10 == 5) s += "l" + D2(1 + i % 12) + ":0\r";
        if (i % 16 == 0) s += "\n\r\n";
        if (i % 50 == 0) s += "\x01\xff garbage ^^ 123\r";
    }
    return s;
}

// A line with no start letters for a long stretch: every byte lands in the capped buffer.
std::string NoiseStream() {
    std::string s;
    for (int i = 0; i < 4096; ++i) s += static_cast<char>("0123456789:;<=>?@ \n"[i % 19]);
    return s + "\r";
}

const std::string& Stream(int which) {
    static const std::string first = FirstGenerationStream();
    static const std::string second = SecondGenerationStream();
    static const std::string noise = NoiseStream();
    return which == 1 ? first : which == 2 ? second : noise;
}
uint8_t TypeOf(int which) {
    return which == 1 ? 3 : 8;
}

const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The machine is shared: every figure is the median of a few repetitions.
void Repeated(benchmark::internal::Benchmark* b) {
    b->Repetitions(5)->ReportAggregatesOnly(true);
}

void Finish(benchmark::State& state, const std::string& stream, long long accepted) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["accepted/pass"] = static_cast<double>(accepted) / static_cast<double>(state.iterations());
    ClearDeviceState();
}

// Cutting and parsing, the receiver's way: a whole run of bytes at once.
void BM_CutAndParse(benchmark::State& state) {
    const std::string& stream = Stream(static_cast<int>(state.range(0)));
    ClearDeviceState();
    FrameCutter cutter;
    long long accepted = 0;
    for (auto _ : state) {
        DeviceState.DeviceType = TypeOf(static_cast<int>(state.range(0)));
        cutter.Cut(Bytes(stream), stream.size(), [&](std::string_view f) { accepted += OfferFrame(f); });
        benchmark::DoNotOptimize(accepted);
    }
    Finish(state, stream, accepted);
}
BENCHMARK(BM_CutAndParse)->ArgName("stream")->Arg(1)->Arg(2)->Arg(3)->Apply(Repeated);

// The same bytes one at a time, through a reader callback: how the receiver used to cut.
void BM_CutAndParseByteAtATime(benchmark::State& state) {
    const std::string& stream = Stream(static_cast<int>(state.range(0)));
    ClearDeviceState();
    FrameCutter cutter;
    long long accepted = 0;
    for (auto _ : state) {
        DeviceState.DeviceType = TypeOf(static_cast<int>(state.range(0)));
        size_t pos = 0;
        auto rx = [&]() -> int {
            return pos < stream.size() ? static_cast<unsigned char>(stream[pos++]) : -1;
        };
        while (pos < stream.size()) accepted += ReceiveOneFrame(cutter, rx) ? 1 : 0;
        benchmark::DoNotOptimize(accepted);
    }
    Finish(state, stream, accepted);
}
BENCHMARK(BM_CutAndParseByteAtATime)->ArgName("stream")->Arg(1)->Arg(2)->Apply(Repeated);

// Behind the ring: the handler stores a piece, the reader takes what is waiting in one chunk.
// Both sides on this thread, so the figure is the ring's own cost.
void BM_ThroughRing(benchmark::State& state) {
    const std::string& stream = Stream(static_cast<int>(state.range(0)));
    ClearDeviceState();
    SerialChannel ch;
    FrameCutter cutter;
    long long accepted = 0;
    uint8_t chunk[1024];
    for (auto _ : state) {
        DeviceState.DeviceType = TypeOf(static_cast<int>(state.range(0)));
        for (size_t pos = 0; pos < stream.size();) {
            const size_t n = std::min(kPiece, stream.size() - pos);
            ch.PushReceived(stream.data() + pos, static_cast<qsizetype>(n));
            pos += n;
            for (int got; (got = ch.RxBytes(chunk, sizeof chunk)) > 0;)
                cutter.Cut(chunk, static_cast<size_t>(got),
                           [&](std::string_view f) { accepted += OfferFrame(f); });
        }
        benchmark::DoNotOptimize(accepted);
    }
    Finish(state, stream, accepted);
}
BENCHMARK(BM_ThroughRing)->ArgName("stream")->Arg(1)->Arg(2)->Apply(Repeated);

// The ring read one byte and one lock at a time, as the receiver used to.
void BM_ThroughRingByteAtATime(benchmark::State& state) {
    const std::string& stream = Stream(static_cast<int>(state.range(0)));
    ClearDeviceState();
    SerialChannel ch;
    FrameCutter cutter;
    long long accepted = 0;
    for (auto _ : state) {
        DeviceState.DeviceType = TypeOf(static_cast<int>(state.range(0)));
        for (size_t pos = 0; pos < stream.size();) {
            const size_t n = std::min(kPiece, stream.size() - pos);
            ch.PushReceived(stream.data() + pos, static_cast<qsizetype>(n));
            pos += n;
            auto rx = [&] { return ch.RxByte(); };
            while (ch.Unread() > 0) accepted += ReceiveOneFrame(cutter, rx) ? 1 : 0;
        }
        benchmark::DoNotOptimize(accepted);
    }
    Finish(state, stream, accepted);
}
BENCHMARK(BM_ThroughRingByteAtATime)->ArgName("stream")->Arg(1)->Arg(2)->Apply(Repeated);

// The real receiver thread. This thread plays the port's handler: it stores pieces whenever the
// ring has room, then waits until a final reset acknowledgement shows the pass was parsed. With
// trace:1 every frame also goes into the protocol trace, as in the windowed program.
void BM_ThroughReceiverThread(benchmark::State& state) {
    const std::string pass = Stream(static_cast<int>(state.range(0))) + "U\r";
    ClearDeviceState();
    Trace().SetEnabled(state.range(1) != 0);
    SerialChannel ch;
    SetCurrentChannel(&ch);
    auto receiver = std::make_unique<TThreadCom>();
    receiver->ReceiveEnabled = true;
    if (!receiver->WaitUntilListening(1000)) state.SkipWithError("the receiver did not start");
    const uint64_t acceptedBefore = receiver->FramesAccepted();
    for (auto _ : state) {
        DeviceState.DeviceType = TypeOf(static_cast<int>(state.range(0)));
        DeviceState.ResetAcknowledged = false;
        for (size_t pos = 0; pos < pass.size();) {
            const size_t room = static_cast<size_t>(SerialChannel::RingSize - 1 - ch.Unread());
            const size_t n = std::min({kPiece, pass.size() - pos, room});
            if (n < std::min(kPiece, pass.size() - pos)) {
                std::this_thread::yield();
                continue;
            }
            ch.PushReceived(pass.data() + pos, static_cast<qsizetype>(n));
            pos += n;
        }
        while (!DeviceState.ResetAcknowledged) std::this_thread::yield();
    }
    const auto accepted = static_cast<long long>(receiver->FramesAccepted() - acceptedBefore);
    receiver.reset();
    SetCurrentChannel(nullptr);
    Trace().SetEnabled(false);
    if (ch.DroppedBytes() > 0) state.SkipWithError("the ring overflowed");
    Finish(state, pass, accepted);
}
BENCHMARK(BM_ThroughReceiverThread)
    ->ArgNames({"stream", "trace"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->UseRealTime()
    ->Apply(Repeated);

// The usual table, then the three figures in the units the goals use.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const auto it = r.counters.find("bytes_per_second");
            if (r.error_occurred || it == r.counters.end()) continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            rows_.push_back({r.run_name.function_name + "/" + r.run_name.args, it->second});
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nstream/1: first generation (model 3), stream/2: second generation (model 8), "
                    "stream/3: noise\n");
        std::printf("%-48s %10s %16s\n", "receive path (median)", "MB/s", "x 921600 Bd line");
        for (const auto& [name, rate] : rows_)
            std::printf("%-48s %10.1f %16.0f\n", name.c_str(), rate / 1e6, rate / kLineBytesPerSecond);
    }

  private:
    std::vector<std::pair<std::string, double>> rows_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the channel and the thread are Qt objects
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
