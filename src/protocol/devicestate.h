#pragma once
// The one record of what the program knows about the connected controller, the capability
// table of the nine models, and the small helpers the protocol and the windows share.
#include <QString>
#include <atomic>
#include <cstdint>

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
    Relaxed<bool> Inputs[17];
    Relaxed<bool> Outputs[17];
    Relaxed<bool> Alarms[17];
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
    // Monitor frames accepted so far (wraps); only the receiver writes it. Lets a reader see a
    // new frame without taking MonitorFrameReceived from the view that consumes it.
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
