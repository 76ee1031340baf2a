// Feeds arbitrary bytes through the receive path (frame cutter, then the parsers in the
// receiver's order) and traps when a frame that no parser accepted left any trace in the
// device state, or when an accepted frame breaks what the protocol promises.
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

bool FirstGenerationType(uint8_t t) {
    return (t >= 1 && t <= 5) || (t >= 10 && t <= 254);
}
bool SecondGenerationType(uint8_t t) {
    return t >= 6 && t <= 9;
}

// What the protocol allows an accepted frame to be, given the type it was offered under.
bool AcceptanceAllowed(std::string_view f, uint8_t typeBefore) {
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

const uint8_t kStartTypes[] = {255, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 200};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    SetBaseline(kStartTypes[data[0] % sizeof kStartTypes], kBaseline);
    size_t pos = 1;
    auto rx = [&]() -> int { return pos < size ? data[pos++] : -1; };
    FrameCutter cutter;
    while (pos < size) {
        const StateValues before = TakeStateValues();
        const uint8_t typeBefore = before.v[0];
        bool completed = false;
        const bool accepted = ReceiveOneFrame(cutter, rx, &completed);
        if (cutter.FrameLength < 0 || cutter.FrameLength > FrameCutter::Capacity) __builtin_trap();
        if (!completed) continue;
        if (!accepted) {
            if (TakeStateValues() != before) __builtin_trap();
            continue;
        }
        const std::string_view f = cutter.Frame();
        if (!AcceptanceAllowed(f, typeBefore)) __builtin_trap();
        if (f[0] == 'M' || f[0] == 'm') {
            // A monitor frame leaves a model type or 0, with that type's capabilities.
            const uint8_t t = DeviceState.DeviceType;
            if (t > 9) __builtin_trap();
            if (CapabilityValues(DeviceState.Capabilities) != CapabilityValues(CapabilitiesOf(t)))
                __builtin_trap();
        }
    }
    return 0;
}
