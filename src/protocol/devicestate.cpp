/*
 * Holds the shared device record and keeps its capability table in step with the reported device
 * type. fill turns a model's row of channel ranges into per-channel flags. UpdateCapabilities
 * copies that row into DeviceState.Capabilities when the type changes, with a mutex between
 * writers and a sequence count that CapabilitiesSnapshot rereads until it has copied one whole
 * row. ClearDeviceState and ResetAnswerFields return the record to its start values, and the
 * remaining helpers name types, tell generations apart and shape values before they are sent.
 */
#include "devicestate.h"

#include "core/language.h"
#include "transactions.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

TDeviceState DeviceState;

namespace {

using Ranges = std::initializer_list<std::pair<int, int>>;

// Each range is an inclusive pair of channel numbers; an empty list means the model has none of
// that kind.
struct Row {
    Ranges outputs, inputs, alarms, analog, counters, params, boolParams;
    bool pump, serialization, boolFlag;
};

// One row per model, as the data sheet lists the channels each model carries:
// outputs, inputs, alarms, analog, counters, numeric and boolean parameters, then the pump,
// serialization and boolean-parameter flags.
// clang-format off
const Row kTable[10] = {
    {},
    /*1*/ {{{1, 6}}, {{1, 6}}, {{1, 8}}, {{1, 1}}, {{1, 2}}, {{1, 12}}, {{2, 5}}, true, false, true},
    /*2*/ {{{1, 1}, {4, 5}}, {{2, 3}}, {{1, 5}}, {}, {{2, 2}}, {{1, 7}}, {{2, 3}}, false, false, true},
    /*3*/ {{{1, 1}, {3, 4}}, {{2, 4}, {6, 6}}, {{1, 6}, {8, 8}}, {{1, 1}}, {{1, 2}}, {{1, 8}, {10, 10}}, {}, true, false, false},
    /*4*/ {{{1, 1}, {3, 4}}, {{2, 4}, {6, 6}}, {{1, 6}, {8, 8}}, {{1, 1}}, {{1, 2}}, {{1, 8}, {10, 10}}, {{2, 4}}, true, false, true},
    /*5*/ {{{1, 1}, {3, 4}}, {{2, 4}, {6, 6}}, {{1, 2}, {5, 6}, {8, 8}}, {{1, 1}}, {{1, 2}}, {{1, 4}, {8, 8}, {10, 10}}, {{2, 4}}, true, false, true},
    /*6*/ {{{1, 1}, {4, 5}}, {{2, 3}, {7, 8}}, {{1, 5}, {9, 10}}, {}, {{2, 2}, {4, 6}}, {{1, 7}, {13, 14}}, {{2, 3}, {6, 7}}, false, false, true},
    /*7*/ {{{1, 1}, {4, 4}}, {{2, 2}}, {{1, 2}, {4, 5}, {10, 11}}, {}, {{2, 2}, {4, 4}, {6, 6}}, {{1, 6}, {13, 15}}, {{2, 2}, {11, 11}}, false, true, true},
    /*8*/ {{{1, 9}}, {{1, 9}}, {{1, 12}}, {{1, 1}}, {{1, 7}}, {{1, 11}, {13, 17}}, {{2, 8}, {10, 10}}, true, true, true},
    /*9*/ {{{1, 1}, {3, 4}}, {{2, 3}, {11, 11}}, {{1, 5}, {10, 11}}, {}, {{1, 1}, {3, 3}, {5, 6}}, {{1, 7}, {10, 10}, {13, 15}}, {{2, 3}, {12, 12}}, true, true, true},
};
// clang-format on

template <class Cell> void mark(Cell* cells, const Ranges& ranges) {
    // Ranges are 1-based like the slot-0-unused arrays: {2, 4} sets cells 2, 3 and 4. Cells are
    // only set, never cleared, so the target must start all false.
    for (const auto& r : ranges)
        for (int k = r.first; k <= r.second; ++k) cells[k] = true;
}

template <class Caps> void fill(Caps& c, int type) {
    // Types outside 1..9, 0 and 255 among them, leave the set as constructed, all false.
    if (type < 1 || type > 9) return;
    const Row& r = kTable[type];
    mark(c.OutputPresent, r.outputs);
    mark(c.InputPresent, r.inputs);
    mark(c.AlarmPresent, r.alarms);
    mark(c.AnalogPresent, r.analog);
    mark(c.CounterPresent, r.counters);
    mark(c.ParameterPresent, r.params);
    mark(c.BoolParameterPresent, r.boolParams);
    c.HasPumpMode = r.pump;
    c.HasSerialization = r.serialization;
    c.HasBoolParameters = r.boolFlag;
}

// Works between Relaxed and PlainCell cells by converting each through bool; std::size takes each
// array's length, so rows of different sizes need no counts.
template <class Dst, class Src> void copyCapabilities(Dst& d, const Src& s) {
    const auto row = [](auto& to, const auto& from) {
        for (std::size_t k = 0; k < std::size(from); ++k) to[k] = bool(from[k]);
    };
    row(d.OutputPresent, s.OutputPresent);
    row(d.InputPresent, s.InputPresent);
    row(d.AlarmPresent, s.AlarmPresent);
    row(d.AnalogPresent, s.AnalogPresent);
    row(d.CounterPresent, s.CounterPresent);
    row(d.ParameterPresent, s.ParameterPresent);
    row(d.BoolParameterPresent, s.BoolParameterPresent);
    d.HasPumpMode = bool(s.HasPumpMode);
    d.HasSerialization = bool(s.HasSerialization);
    d.HasBoolParameters = bool(s.HasBoolParameters);
}

// Writers take the lock; readers of a whole table use the sequence count (a seqlock) so that
// they never see half of one model and half of another.
std::mutex capabilitiesLock;
// Odd while a publish is copying, even otherwise.
std::atomic<unsigned> capabilitiesSeq{0};
// The type whose row DeviceState.Capabilities holds: written under the lock, looked at without
// it, so that a monitor frame of the same type costs one load.
std::atomic<int> publishedType{0};

// Callers hold capabilitiesLock. The count goes odd before the copy and even after it, and the
// release fence keeps the odd store ahead of the copied cells; publishedType is stored only once
// the row is complete.
void publish(const CapabilitySet& c, int type) {
    const unsigned s = capabilitiesSeq.load(std::memory_order_relaxed);
    capabilitiesSeq.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    copyCapabilities(DeviceState.Capabilities, c);
    capabilitiesSeq.store(s + 2, std::memory_order_release);
    publishedType.store(type, std::memory_order_release);
}

} // namespace

CapabilitySet CapabilitiesOf(int deviceType) {
    CapabilitySet c;
    fill(c, deviceType);
    return c;
}

void UpdateCapabilities() {
    // Called from both threads, on every monitor frame: the table changes only with the type.
    if (DeviceState.DeviceType == publishedType.load(std::memory_order_acquire)) return;
    // Reached only when the type differs, so frames of an unchanged type never take the lock.
    std::lock_guard<std::mutex> lock(capabilitiesLock);
    // Read again under the lock: the other thread may have changed the type meanwhile.
    const int type = DeviceState.DeviceType;
    // Read again under the lock: another writer may already have published this type.
    if (type == publishedType.load(std::memory_order_relaxed)) return;
    publish(CapabilitiesOf(type), type);
}

CapabilitySet CapabilitiesSnapshot() {
    for (;;) {
        // An odd count means a publish is under way; the copy waits for it to finish.
        const unsigned before = capabilitiesSeq.load(std::memory_order_acquire);
        if (before & 1u) {
            std::this_thread::yield();
            continue;
        }
        CapabilitySet c;
        copyCapabilities(c, DeviceState.Capabilities);
        std::atomic_thread_fence(std::memory_order_acquire);
        // A changed count means a publish overlapped the copy, which is thrown away and made
        // again.
        if (capabilitiesSeq.load(std::memory_order_relaxed) == before) return c;
    }
}

void ClearDeviceState() {
    TDeviceState& s = DeviceState;
    s.DeviceType = 0;
    s.Inputs.Store(0);
    s.Outputs.Store(0);
    s.Alarms.Store(0);
    for (auto& a : s.AnalogInputs) a = 0;
    for (auto& c : s.Counters) c = 0;
    ClearParameters();
    s.SerialNumber = 0;
    s.CustomerCode = 0;
    s.ProductionDay = 0;
    s.ProductionMonth = 0;
    s.ProductionYear = 0;
    for (auto& c : s.SerialNote) c = 0;
    SetNoteIdentity({});
    s.LinkLost = false;
    s.MonitorFrames = 0;
    ResetAnswerFields();
    // Publishing the empty set with type 0 also resets publishedType, so the next real type
    // republishes its row even if it equals the type held before.
    std::lock_guard<std::mutex> lock(capabilitiesLock);
    publish(CapabilitySet{}, 0);
}

// Both 0 and 255 count as unidentified; any other code, even one without a row, counts as
// identified.
bool DeviceIdentified() {
    const uint8_t t = DeviceState.DeviceType;
    return t != DeviceTypeNotRecognised && t != DeviceTypeUnknown;
}

void ClearParameters() {
    // Slot 0 is unused, so both loops start at channel 1.
    for (int k = 1; k <= 17; ++k) DeviceState.Parameters[k] = 0;
    for (int k = 1; k <= 12; ++k) DeviceState.BoolParameters[k] = false;
}

void ResetAnswerFields() {
    TDeviceState& s = DeviceState;
    for (AnswerField<bool>* f : {&s.TypeReceived, &s.ResetAcknowledged, &s.InputsReceived,
                                 &s.CountersReceived, &s.MonitorFrameReceived, &s.PartialCountersReset,
                                 &s.SerializationReceived, &s.SerializationWritten})
        *f = false;
    for (AnswerField<uint8_t>* f : {&s.OutputAcknowledged, &s.ParameterReadIndex, &s.ParameterWrittenIndex,
                                    &s.BoolParameterReadIndex, &s.BoolParameterWrittenIndex})
        *f = 0;
}

QString DeviceTypeName(uint8_t code) {
    if (code == DeviceTypeUnknown) return QString();
    // 255 gives an empty name, 1..9 a model name built from the code, and every other code, 0
    // included, the not-recognised text.
    if (code >= 1 && code <= 9) return QStringLiteral("QLM M%1").arg(code);
    return DeviceText(QStringLiteral("STR_DESCR_QLM_NON_RICONOSCIUTO"));
}

bool IsSecondGenerationType(uint8_t type) {
    // Types 6..9 use the second-generation replies; the parser treats every other identified type
    // as first generation.
    return type >= 6 && type <= 9;
}

bool IsSecondGeneration() {
    return IsSecondGenerationType(DeviceState.DeviceType);
}

QString ZeroPadDecimal(long long n, int width) {
    QString s = QString::number(n);
    while (s.size() < width) s.prepend(QLatin1Char('0'));
    return s;
}

std::vector<int> PumpOutputsFor(int output) {
    switch (output) {
    case 2:
    case 9:
        return {1};
    case 3:
        return {1, 2};
    default:
        return {};
    }
}

int32_t SendableParameter(int32_t value) {
    // Example: 0 stays 0, -1 becomes 1, 12000 becomes 9999, 250 stays 250.
    return value == 0 ? 0 : std::clamp<int32_t>(value, 1, 9999);
}
