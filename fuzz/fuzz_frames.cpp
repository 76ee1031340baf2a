// Feeds arbitrary bytes through the receive path (frame cutter, then the parsers in the
// receiver's order) and traps when a frame that no parser accepted left any trace in the
// device state, when an accepted frame breaks what the protocol promises, or when cutting in
// chunks, as the receiver does, gives other frames than cutting one byte at a time.
// The first byte picks the device type to start from and how the rest is split into chunks.
#include "protocol/devicestate.h"
#include "protocol/framecutter.h"
#include "protocol/parser.h"
#include "support/statesnapshot.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Values no reply would write by accident, so a stray store to any field is seen.
const BaselineNumbers kBaseline = {50000, -7, 131, 112, 199, 0xC0};

QLM_STATE_CHECK bool FirstGenerationType(uint8_t t) {
    return (t >= 1 && t <= 5) || (t >= 10 && t <= 254);
}
QLM_STATE_CHECK bool SecondGenerationType(uint8_t t) {
    return t >= 6 && t <= 9;
}

// What the protocol allows an accepted frame to be, given the type it was offered under.
QLM_STATE_CHECK bool AcceptanceAllowed(std::string_view f, uint8_t typeBefore) {
    if (f.empty() || f.size() > 63) return false;
    switch (f[0]) {
    case 'T':
    case 'U':
    case 'X':
    case 'M':
    case 'm':
    case 'R':
    case 'W':
        return true;
    case 'I':
    case 'H':
    case 'L':
    case 'B':
        return FirstGenerationType(typeBefore);
    case 'F':
        return f.size() == 2 ? FirstGenerationType(typeBefore) : SecondGenerationType(typeBefore);
    case 'i':
    case 'h':
    case 'l':
    case 'b':
    case 'z':
    case 'p':
    case 'q':
        return SecondGenerationType(typeBefore);
    default:
        return false;
    }
}

// The capability rows of types 0..9, made once: the oracle need not run the table code again for
// every frame.
QLM_STATE_CHECK const CapabilitySet& Row(uint8_t type) {
    static const struct Rows {
        CapabilitySet row[10];
        Rows() {
            for (int t = 0; t <= 9; ++t) row[t] = CapabilitiesOf(t);
        }
    } rows;
    return rows.row[type];
}

const uint8_t kStartTypes[] = {255, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 200};

// Called for every frame the chunked cutter completes: the same frame must come out of the
// byte-at-a-time cutter, then it goes to the parsers and the state is checked.
struct CheckFrame {
    FrameCutter& reference;
    const uint8_t* stream;
    size_t size;
    size_t& referencePos;

    QLM_STATE_CHECK void operator()(std::string_view f) const {
        bool completed = false;
        while (!completed && referencePos < size) completed = reference.Feed(stream[referencePos++]);
        if (!completed || reference.Frame() != f) __builtin_trap();

        StateBytes before;
        TakeStateBytes(before);
        const uint8_t typeBefore = DeviceState.DeviceType;
        const uint32_t framesBefore = DeviceState.MonitorFrames;
        if (!OfferFrame(f)) {
            if (!StateUnchanged(before)) __builtin_trap();
            return;
        }
        if (!AcceptanceAllowed(f, typeBefore)) __builtin_trap();
        // Exactly the monitor frames are counted, one each.
        const bool monitor = f[0] == 'M' || f[0] == 'm';
        if (DeviceState.MonitorFrames != framesBefore + (monitor ? 1u : 0u)) __builtin_trap();
        if (monitor) {
            // A monitor frame leaves a model type or 0, with that type's capabilities.
            const uint8_t t = DeviceState.DeviceType;
            if (t > 9) __builtin_trap();
            if (!SameCapabilities(DeviceState.Capabilities, Row(t))) __builtin_trap();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    SetBaseline(kStartTypes[data[0] % sizeof kStartTypes], kBaseline);
    const uint8_t* stream = data + 1;
    const size_t n = size - 1;

    FrameCutter cutter, reference;
    size_t referencePos = 0;
    const CheckFrame check{reference, stream, n, referencePos};
    // Chunk lengths 1..48 from a small generator seeded by the first byte: frames end up split
    // across chunks at every position.
    uint32_t seed = data[0] * 2654435761u + 1;
    for (size_t pos = 0; pos < n;) {
        seed = seed * 1103515245u + 12345u;
        size_t piece = 1 + (seed >> 16) % 48;
        if (piece > n - pos) piece = n - pos;
        cutter.Cut(stream + pos, piece, check);
        pos += piece;
        if (cutter.FrameLength < 0 || cutter.FrameLength > FrameCutter::Capacity) __builtin_trap();
    }
    // The bytes after the last CR: the same partial frame, and no frame the chunks missed.
    while (referencePos < n)
        if (reference.Feed(stream[referencePos++])) __builtin_trap();
    if (reference.Frame() != cutter.Frame()) __builtin_trap();
    return 0;
}
