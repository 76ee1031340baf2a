#pragma once
// The simulated controller without any I/O: its state, its answers to request frames and its
// monitor frame. Not thread-safe; the simulator guards it with its own lock.
#include "protocol/codec.h"
#include "protocol/devicestate.h"

#include <random>
#include <string>
#include <string_view>

namespace qlmsim {

// Letters that start a request frame on the device side.
bool isRequestLetter(char c);

class Device {
  public:
    explicit Device(int model = 8) { reset(model); }

    // A fresh device of the given model (1..9) with its default values.
    void reset(int model);
    int model() const { return model_; }
    bool secondGeneration() const { return model_ >= 6; }

    // The reply to one request frame (letter and fields, no CR). False when the device keeps
    // quiet: a letter of the other generation, a wrong length, a bad field or index.
    bool answer(std::string_view frame, bool wrongIndex, std::string& reply);
    std::string monitorFrame() const;

    // One step of the automatic input pattern: the present inputs show a binary count.
    void toggleStep();
    // One step of a technician working the inputs during commissioning: each present input in
    // turn stays off for two steps and comes on for the third, while all others are off.
    void technicianStep();
    // One monitor frame further along a slow wave: present analog input k swings 128 +/- 100
    // with a period of kWaveFrames frames, a quarter period behind input k - 1.
    void analogWaveStep();
    static constexpr unsigned kWaveFrames = 150; // 30 s at the windowed program's 200 ms frames

    // Channel setters ignore indices out of range and keep channels the model lacks at 0.
    void setInput(int k, bool on);
    void setAnalog(int k, int value);
    void setAlarm(int k, bool on);
    void setOutput(int k, bool on);
    void setParameter(int k, int v);
    void setBoolParameter(int k, bool v);
    void setCounter(int k, int v);
    void resetPartialCounters();
    // Analog input k reads its value plus a uniform whole number from -noise to +noise, afresh
    // in every reply and monitor frame (held to 0..255); 0 is a steady input.
    void setAnalogNoise(int k, int noise);
    int analogNoise(int k) const { return k >= 1 && k <= 4 ? noise_[k] : 0; }
    // A device that does not take parameter k: its write is acknowledged, the value stays.
    void setParameterRefused(int k, bool refused);
    bool parameterRefused(int k) const { return k >= 1 && k <= 17 && refused_[k]; }

    bool input(int k) const { return k >= 1 && k <= 16 && inputs_[k]; }
    int analog(int k) const { return k >= 1 && k <= 4 ? analog_[k] : 0; }
    bool alarm(int k) const { return k >= 1 && k <= 16 && alarms_[k]; }
    bool output(int k) const { return k >= 1 && k <= 16 && outputs_[k]; }
    int parameter(int k) const { return k >= 1 && k <= 17 ? parameters_[k] : 0; }
    bool boolParameter(int k) const { return k >= 1 && k <= 12 && boolParameters_[k]; }
    int counter(int k) const { return k >= 1 && k <= 8 ? counters_[k] : 0; }

    SerializationData serialization;

    static bool isPartialCounter(int k) { return k % 2 == 0; }

  private:
    uint16_t bits(const bool* set) const;
    void countRisingEdge();
    uint8_t analogReading(int k) const;

    int model_ = 8;
    CapabilitySet caps_;
    bool inputs_[17]{}, outputs_[17]{}, alarms_[17]{};
    int analog_[5]{};
    int parameters_[18]{};
    bool boolParameters_[13]{};
    int counters_[9]{};
    unsigned toggleCount_ = 0;
    unsigned technicianCount_ = 0;
    unsigned waveCount_ = 0;
    int noise_[5]{};
    bool refused_[18]{};
    // Fixed seed: a noisy run reads the same sequence every time.
    mutable std::minstd_rand rng_{12345};
};

} // namespace qlmsim
