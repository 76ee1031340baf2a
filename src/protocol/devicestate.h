#pragma once
// The one record of what the program knows about the connected controller, the capability
// table of the nine models, and the small helpers the protocol and the windows share.
#include <QString>
#include <atomic>
#include <cstdint>
#include <vector>

// Data written by the communication thread and read by the GUI thread: single-element
// atomicity is all that is needed, so loads and stores are relaxed.
template <class T> class Relaxed {
  public:
    Relaxed() = default;
    Relaxed(const Relaxed&) = delete;
    Relaxed& operator=(const Relaxed&) = delete;
    Relaxed& operator=(T v) noexcept {
        v_.store(v, std::memory_order_relaxed);
        return *this;
    }
    operator T() const noexcept { return v_.load(std::memory_order_relaxed); }

  private:
    std::atomic<T> v_{};
};

// Answer flags and indices: stored after the data of their reply (release) and tested before
// the data is read (acquire), so a reader that sees the flag also sees the data.
template <class T> class AnswerField {
  public:
    AnswerField() = default;
    AnswerField(const AnswerField&) = delete;
    AnswerField& operator=(const AnswerField&) = delete;
    AnswerField& operator=(T v) noexcept {
        v_.store(v, std::memory_order_release);
        return *this;
    }
    operator T() const noexcept { return v_.load(std::memory_order_acquire); }

  private:
    std::atomic<T> v_{};
};

// Channels 1..16 of one bit set of the protocol (inputs, outputs, alarms), kept as the bit set
// itself: a monitor frame publishes each with one store instead of sixteen. Read and written
// per channel like an array of flags; channel 0 and channels past 16 are always off.
class ChannelBits {
  public:
    class Ref {
      public:
        Ref(ChannelBits& bits, int k) : bits_(bits), k_(k) {}
        Ref(const Ref&) = default;
        operator bool() const noexcept { return bits_.Get(k_); }
        Ref& operator=(bool on) noexcept {
            bits_.Set(k_, on);
            return *this;
        }
        Ref& operator=(const Ref& other) noexcept { return *this = static_cast<bool>(other); }

      private:
        ChannelBits& bits_;
        int k_;
    };

    ChannelBits() = default;
    ChannelBits(const ChannelBits&) = delete;
    ChannelBits& operator=(const ChannelBits&) = delete;

    bool operator[](int k) const noexcept { return Get(k); }
    Ref operator[](int k) noexcept { return Ref(*this, k); }
    bool Get(int k) const noexcept { return k >= 1 && k <= 16 && ((Load() >> (k - 1)) & 1u) != 0; }
    // Bit k-1 is channel k.
    uint16_t Load() const noexcept { return bits_.load(std::memory_order_relaxed); }
    void Store(uint16_t set) noexcept { bits_.store(set, std::memory_order_relaxed); }
    // Only the channels in `mask` take the values of `set`; the others keep theirs. Like every
    // writer of the device state, one thread at a time.
    void StoreMasked(uint16_t set, uint16_t mask) noexcept {
        Store(static_cast<uint16_t>((Load() & ~mask) | (set & mask)));
    }
    void Set(int k, bool on) noexcept {
        if (k < 1 || k > 16) return;
        const auto bit = static_cast<uint16_t>(1u << (k - 1));
        StoreMasked(on ? bit : 0, bit);
    }

  private:
    std::atomic<uint16_t> bits_{0};
};

// What one model has. Arrays keep slot 0 unused so that channel k is element k.
template <template <class> class Cell> struct CapabilityFields {
    Cell<bool> OutputPresent[17];
    Cell<bool> InputPresent[17];
    Cell<bool> AlarmPresent[17];
    Cell<bool> AnalogPresent[5];
    Cell<bool> CounterPresent[9];
    Cell<bool> ParameterPresent[18];
    Cell<bool> BoolParameterPresent[13];
    Cell<bool> HasPumpMode;
    Cell<bool> HasSerialization;
    Cell<bool> HasBoolParameters;
};

template <class T> struct PlainCell {
    T v{};
    PlainCell& operator=(T x) {
        v = x;
        return *this;
    }
    operator T() const { return v; }
};

using TCapabilities = CapabilityFields<Relaxed>;
using CapabilitySet = CapabilityFields<PlainCell>; // a plain copy, for the simulator and tests

// The capability row of a device type; types without a row (0, 10..255) have nothing.
CapabilitySet CapabilitiesOf(int deviceType);

enum : uint8_t { DeviceTypeUnknown = 255, DeviceTypeNotRecognised = 0 };

struct TDeviceState {
    Relaxed<uint8_t> DeviceType;
    ChannelBits Inputs;
    ChannelBits Outputs;
    ChannelBits Alarms;
    Relaxed<uint8_t> AnalogInputs[5];
    Relaxed<int32_t> Counters[9];
    Relaxed<int32_t> Parameters[18]; // signed: a parameter file may hold -1, kept as read
    Relaxed<bool> BoolParameters[13];
    Relaxed<int32_t> SerialNumber;
    Relaxed<int32_t> CustomerCode;
    Relaxed<uint8_t> ProductionDay;
    Relaxed<uint8_t> ProductionMonth;
    Relaxed<uint8_t> ProductionYear;
    Relaxed<uint8_t> SerialNote[23];
    Relaxed<bool> LinkLost;
    // Monitor frames accepted so far (wraps); only the receiver writes it. Each view follows it
    // by the count it last drew, so no reader takes a frame from another.
    Relaxed<uint32_t> MonitorFrames;

    AnswerField<bool> TypeReceived;
    AnswerField<bool> ResetAcknowledged;
    AnswerField<bool> InputsReceived;
    AnswerField<bool> CountersReceived;
    AnswerField<uint8_t> OutputAcknowledged;
    AnswerField<bool> MonitorFrameReceived;
    AnswerField<bool> PartialCountersReset;
    AnswerField<bool> SerializationReceived;
    AnswerField<bool> SerializationWritten;
    AnswerField<uint8_t> ParameterReadIndex;
    AnswerField<uint8_t> ParameterWrittenIndex;
    AnswerField<uint8_t> BoolParameterReadIndex;
    AnswerField<uint8_t> BoolParameterWrittenIndex;

    TCapabilities Capabilities;
};

extern TDeviceState DeviceState;

// Sets every field back to zero/false, as at program start (used by tests and the fuzzer).
void ClearDeviceState();
// Every answer flag false and every answer index 0, as the receiver does when it starts.
void ResetAnswerFields();
// All 17 numeric parameters 0 (disabled) and all 12 boolean parameters false.
void ClearParameters();

QString DeviceTypeName(uint8_t code);
bool IsSecondGeneration();
// A model answered: the type is neither "not identified" nor "not recognised".
bool DeviceIdentified();
bool IsSecondGenerationType(uint8_t type);
// Publishes the capability row of DeviceState.DeviceType when the type changed.
void UpdateCapabilities();
// The whole table at one moment, never half of one model and half of another. Sequences over
// channels or parameters take one at their start.
CapabilitySet CapabilitiesSnapshot();
QString ZeroPadDecimal(long long n, int width);

// The outputs that follow `output` in pump mode, in the order they are switched: 1 for 2 and 9,
// 1 and 2 for 3, none otherwise.
std::vector<int> PumpOutputsFor(int output);
// A numeric parameter as the device is sent it: 0 disables it, any other value is held to
// 1..9999, as the Parameters window's edits allow.
int32_t SendableParameter(int32_t value);
