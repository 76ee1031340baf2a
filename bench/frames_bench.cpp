// Throughput of the receive path: bytes through the frame cutter and the reply parsers, for a
// stream shaped like a busy session (mostly monitor frames, some replies, a little line noise).
#include "protocol/codec.h"
#include "protocol/devicestate.h"
#include "protocol/framecutter.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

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

void RunStream(benchmark::State& state, const std::string& stream, uint8_t type) {
    ClearDeviceState();
    FrameCutter cutter;
    long long accepted = 0;
    for (auto _ : state) {
        DeviceState.DeviceType = type;
        size_t pos = 0;
        auto rx = [&]() -> int {
            return pos < stream.size() ? static_cast<unsigned char>(stream[pos++]) : -1;
        };
        while (pos < stream.size()) accepted += ReceiveOneFrame(cutter, rx) ? 1 : 0;
        benchmark::DoNotOptimize(accepted);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["accepted/pass"] = static_cast<double>(accepted) / static_cast<double>(state.iterations());
    ClearDeviceState();
}

void BM_FirstGenerationSession(benchmark::State& state) {
    static const std::string stream = FirstGenerationStream();
    RunStream(state, stream, 3);
}
BENCHMARK(BM_FirstGenerationSession);

void BM_SecondGenerationSession(benchmark::State& state) {
    static const std::string stream = SecondGenerationStream();
    RunStream(state, stream, 8);
}
BENCHMARK(BM_SecondGenerationSession);

// A line with no start letters for a long stretch: every byte lands in the capped buffer.
void BM_NoiseOnly(benchmark::State& state) {
    std::string stream;
    for (int i = 0; i < 4096; ++i) stream += static_cast<char>("0123456789:;<=>?@ \n"[i % 19]);
    stream += "\r";
    RunStream(state, stream, 8);
}
BENCHMARK(BM_NoiseOnly);

} // namespace
