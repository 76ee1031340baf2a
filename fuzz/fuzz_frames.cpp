// Feeds arbitrary bytes through the receive path (frame cutter, then the parsers in the
// receiver's order) and traps when a frame that no parser accepted left any trace in the
// device state, or when an accepted frame breaks what the protocol promises.
#include "protocol/devicestate.h"
#include "protocol/framecutter.h"
#include "protocol/parser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// Every field of DeviceState as one flat list of numbers.
struct Snapshot {
    long long v[512];
    int n = 0;
    void Add(long long x) { v[n++] = x; }
    template <class Cell, size_t N> void AddAll(const Cell (&a)[N]) {
        for (const auto& x : a) Add(static_cast<long long>(x));
    }
    bool operator==(const Snapshot& o) const {
        return n == o.n && std::memcmp(v, o.v, sizeof(long long) * n) == 0;
    }
    bool operator!=(const Snapshot& o) const { return !(*this == o); }
};

template <template <class> class Cell> void AddCapabilities(Snapshot& s, const CapabilityFields<Cell>& c) {
    s.AddAll(c.OutputPresent);
    s.AddAll(c.InputPresent);
    s.AddAll(c.AlarmPresent);
    s.AddAll(c.AnalogPresent);
    s.AddAll(c.CounterPresent);
    s.AddAll(c.ParameterPresent);
    s.AddAll(c.BoolParameterPresent);
    s.Add(c.HasPumpMode);
    s.Add(c.HasSerialization);
    s.Add(c.HasBoolParameters);
}

Snapshot Take() {
    const TDeviceState& d = DeviceState;
    Snapshot s;
    s.Add(d.DeviceType);
    s.AddAll(d.Inputs);
    s.AddAll(d.Outputs);
    s.AddAll(d.Alarms);
    s.AddAll(d.AnalogInputs);
    s.AddAll(d.Counters);
    s.AddAll(d.Parameters);
    s.AddAll(d.BoolParameters);
    s.Add(d.SerialNumber);
    s.Add(d.CustomerCode);
    s.Add(d.ProductionDay);
    s.Add(d.ProductionMonth);
    s.Add(d.ProductionYear);
    s.AddAll(d.SerialNote);
    s.Add(d.LinkLost);
    s.Add(d.TypeReceived);
    s.Add(d.ResetAcknowledged);
    s.Add(d.InputsReceived);
    s.Add(d.CountersReceived);
    s.Add(d.OutputAcknowledged);
    s.Add(d.MonitorFrameReceived);
    s.Add(d.PartialCountersReset);
    s.Add(d.SerializationReceived);
    s.Add(d.SerializationWritten);
    s.Add(d.ParameterReadIndex);
    s.Add(d.ParameterWrittenIndex);
    s.Add(d.BoolParameterReadIndex);
    s.Add(d.BoolParameterWrittenIndex);
    AddCapabilities(s, d.Capabilities);
    return s;
}

// Values no reply would write by accident, so a stray store to any field is seen.
void SetBaseline(uint8_t type) {
    ClearDeviceState();
    TDeviceState& d = DeviceState;
    d.DeviceType = type;
    for (int k = 0; k <= 16; ++k) {
        d.Inputs[k] = k % 3 != 2;
        d.Outputs[k] = k % 2 == 0;
        d.Alarms[k] = k % 4 == 0;
    }
    for (int k = 0; k <= 4; ++k) d.AnalogInputs[k] = static_cast<uint8_t>(200 + k);
    for (auto& c : d.Counters) c = -1;
    for (int k = 0; k <= 17; ++k) d.Parameters[k] = 50000 + k;
    for (int k = 0; k <= 12; ++k) d.BoolParameters[k] = k % 2 == 0;
    d.SerialNumber = 0x5A5A5A5A;
    d.CustomerCode = -7;
    d.ProductionDay = 131;
    d.ProductionMonth = 112;
    d.ProductionYear = 199;
    for (int k = 0; k <= 22; ++k) d.SerialNote[k] = static_cast<uint8_t>(0xC0 + k);
    d.LinkLost = true;
    TCapabilities& c = d.Capabilities;
    for (auto* arr : {c.OutputPresent, c.InputPresent, c.AlarmPresent})
        for (int k = 0; k <= 16; ++k) arr[k] = true;
    for (auto& x : c.AnalogPresent) x = true;
    for (auto& x : c.CounterPresent) x = true;
    for (auto& x : c.ParameterPresent) x = true;
    for (auto& x : c.BoolParameterPresent) x = true;
    c.HasPumpMode = true;
    c.HasSerialization = true;
    c.HasBoolParameters = true;
}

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
    SetBaseline(kStartTypes[data[0] % sizeof kStartTypes]);
    size_t pos = 1;
    auto rx = [&]() -> int { return pos < size ? data[pos++] : -1; };
    FrameCutter cutter;
    while (pos < size) {
        const Snapshot before = Take();
        const uint8_t typeBefore = before.v[0];
        bool completed = false;
        const bool accepted = ReceiveOneFrame(cutter, rx, &completed);
        if (cutter.FrameLength < 0 || cutter.FrameLength > FrameCutter::Capacity) __builtin_trap();
        if (!completed) continue;
        if (!accepted) {
            if (Take() != before) __builtin_trap();
            continue;
        }
        const std::string_view f = cutter.Frame();
        if (!AcceptanceAllowed(f, typeBefore)) __builtin_trap();
        if (f[0] == 'M' || f[0] == 'm') {
            // A monitor frame leaves a model type or 0, with that type's capabilities.
            const uint8_t t = DeviceState.DeviceType;
            if (t > 9) __builtin_trap();
            Snapshot have, want;
            AddCapabilities(have, DeviceState.Capabilities);
            AddCapabilities(want, CapabilitiesOf(t));
            if (have != want) __builtin_trap();
        }
    }
    return 0;
}
