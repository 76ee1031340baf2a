#pragma once
// Every field of DeviceState read out in one place, so that "nothing changed" and "exactly these
// fields changed" can be checked without listing fields at each check. Header only: the frame
// fuzzer compiles its own sources with clang and sanitizers and links no test library.
#include "protocol/devicestate.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

// Calls visit(name, index, value) for every capability field; index is -1 for a single flag.
template <template <class> class Cell, class Visit>
void VisitCapabilities(const CapabilityFields<Cell>& c, Visit&& visit) {
    auto all = [&](const char* name, const auto& a) {
        int k = 0;
        for (const auto& x : a) visit(name, k++, static_cast<long long>(x));
    };
    all("Capabilities.OutputPresent", c.OutputPresent);
    all("Capabilities.InputPresent", c.InputPresent);
    all("Capabilities.AlarmPresent", c.AlarmPresent);
    all("Capabilities.AnalogPresent", c.AnalogPresent);
    all("Capabilities.CounterPresent", c.CounterPresent);
    all("Capabilities.ParameterPresent", c.ParameterPresent);
    all("Capabilities.BoolParameterPresent", c.BoolParameterPresent);
    visit("Capabilities.HasPumpMode", -1, static_cast<bool>(c.HasPumpMode));
    visit("Capabilities.HasSerialization", -1, static_cast<bool>(c.HasSerialization));
    visit("Capabilities.HasBoolParameters", -1, static_cast<bool>(c.HasBoolParameters));
}

// The same for every field of the state, the device type first and the capabilities last.
template <class Visit> void VisitDeviceState(const TDeviceState& d, Visit&& visit) {
    auto all = [&](const char* name, const auto& a) {
        int k = 0;
        for (const auto& x : a) visit(name, k++, static_cast<long long>(x));
    };
    auto one = [&](const char* name, long long v) { visit(name, -1, v); };
    // Channels 0..16, as the flags were once kept.
    auto bits = [&](const char* name, const ChannelBits& b) {
        for (int k = 0; k <= 16; ++k) visit(name, k, static_cast<long long>(b[k]));
    };
    one("DeviceType", d.DeviceType);
    bits("Inputs", d.Inputs);
    bits("Outputs", d.Outputs);
    bits("Alarms", d.Alarms);
    all("AnalogInputs", d.AnalogInputs);
    all("Counters", d.Counters);
    all("Parameters", d.Parameters);
    all("BoolParameters", d.BoolParameters);
    one("SerialNumber", d.SerialNumber);
    one("CustomerCode", d.CustomerCode);
    one("ProductionDay", d.ProductionDay);
    one("ProductionMonth", d.ProductionMonth);
    one("ProductionYear", d.ProductionYear);
    all("SerialNote", d.SerialNote);
    one("LinkLost", d.LinkLost);
    one("MonitorFrames", d.MonitorFrames);
    one("TypeReceived", d.TypeReceived);
    one("ResetAcknowledged", d.ResetAcknowledged);
    one("InputsReceived", d.InputsReceived);
    one("CountersReceived", d.CountersReceived);
    one("OutputAcknowledged", d.OutputAcknowledged);
    one("MonitorFrameReceived", d.MonitorFrameReceived);
    one("PartialCountersReset", d.PartialCountersReset);
    one("SerializationReceived", d.SerializationReceived);
    one("SerializationWritten", d.SerializationWritten);
    one("ParameterReadIndex", d.ParameterReadIndex);
    one("ParameterWrittenIndex", d.ParameterWrittenIndex);
    one("BoolParameterReadIndex", d.BoolParameterReadIndex);
    one("BoolParameterWrittenIndex", d.BoolParameterWrittenIndex);
    VisitCapabilities(d.Capabilities, visit);
}

// Fields by name, "Inputs[3]" for an array entry: slow, but a difference reads as names.
using StateSnapshot = std::map<std::string, long long>;

inline std::string IndexedName(const std::string& name, int k) {
    return name + "[" + std::to_string(k) + "]";
}

struct AddToSnapshot {
    StateSnapshot& s;
    void operator()(const char* name, int k, long long v) const {
        s[k < 0 ? name : IndexedName(name, k)] = v;
    }
};

template <template <class> class Cell>
void AddCapabilities(StateSnapshot& s, const CapabilityFields<Cell>& c) {
    VisitCapabilities(c, AddToSnapshot{s});
}

inline StateSnapshot TakeSnapshot() {
    StateSnapshot s;
    VisitDeviceState(DeviceState, AddToSnapshot{s});
    return s;
}

// The fields that differ, as "name: before -> after" lines; empty when equal.
inline std::string Differences(const StateSnapshot& expected, const StateSnapshot& actual) {
    std::string out;
    for (const auto& [name, v] : expected) {
        const auto it = actual.find(name);
        if (it == actual.end())
            out += name + ": missing\n";
        else if (it->second != v)
            out += name + ": expected " + std::to_string(v) + ", got " + std::to_string(it->second) + "\n";
    }
    return out;
}

// The fuzzer checks the state after every frame, so these are kept out of its coverage
// instrumentation: its comparison hooks would otherwise cost more than the code under test and
// steer the search towards this harness. Not inlined, so the attribute holds.
#if defined(__clang__)
#define QLM_STATE_CHECK __attribute__((noinline, no_sanitize("coverage")))
#else
#define QLM_STATE_CHECK
#endif

// The whole record as bytes, for "nothing changed" as one block compare. Every field is an
// atomic of a plain value and the record is only ever written field by field, so the padding
// between fields never changes and the bytes are equal exactly when the values are.
struct StateBytes {
    unsigned char b[sizeof(TDeviceState)];
};

QLM_STATE_CHECK inline void TakeStateBytes(StateBytes& out) {
    std::memcpy(out.b, static_cast<const void*>(&DeviceState), sizeof out.b);
}

QLM_STATE_CHECK inline bool StateUnchanged(const StateBytes& before) {
    return std::memcmp(before.b, static_cast<const void*>(&DeviceState), sizeof before.b) == 0;
}

// The published table against a model's row: one byte per capability on both sides.
QLM_STATE_CHECK inline bool SameCapabilities(const TCapabilities& published, const CapabilitySet& row) {
    static_assert(sizeof(TCapabilities) == sizeof(CapabilitySet), "capabilities are one byte each");
    return std::memcmp(static_cast<const void*>(&published), static_cast<const void*>(&row), sizeof row) == 0;
}

// The values a recognisable starting state gives the fields that replies write as numbers; each
// user picks values no reply in its cases would leave there by accident.
struct BaselineNumbers {
    int32_t firstParameter; // parameter k holds this + k
    int32_t customerCode;
    uint8_t productionDay, productionMonth, productionYear;
    uint8_t firstSerialNoteByte; // note byte k holds this + k
};

// Every field set to a value that shows a stray write, with the capabilities of `type`.
QLM_STATE_CHECK inline void SetBaseline(uint8_t type, const BaselineNumbers& numbers) {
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
    for (int k = 0; k <= 17; ++k) d.Parameters[k] = numbers.firstParameter + k;
    for (int k = 0; k <= 12; ++k) d.BoolParameters[k] = k % 2 == 0;
    d.SerialNumber = 0x5A5A5A5A;
    d.CustomerCode = numbers.customerCode;
    d.ProductionDay = numbers.productionDay;
    d.ProductionMonth = numbers.productionMonth;
    d.ProductionYear = numbers.productionYear;
    for (int k = 0; k <= 22; ++k) d.SerialNote[k] = static_cast<uint8_t>(numbers.firstSerialNoteByte + k);
    d.LinkLost = true;
    // The table of that type, published the way the program does it, so that the record of
    // which type it holds stays true and a monitor frame of another type shows as a change.
    UpdateCapabilities();
}
