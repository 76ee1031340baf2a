/*
 * Holds the simulated device's state for one model (its capability row, inputs, outputs, alarms,
 * analog inputs, parameters, counters and serialization data) and builds the frames it sends.
 * reset(model) loads the capability row that the setters and replies consult, so it comes before
 * anything else. answer() turns one request into its reply and may change the state;
 * monitorFrame() only reads it. The three step functions move inputs and analog values between
 * frames. Every array is indexed from 1, and slot 0 stays zero.
 */
#include "device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qlmsim {

namespace {

// Zero-pads to width: decimal(50, 4) gives "0050"; a longer number is not cut.
std::string decimal(int v, int width) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
    return s;
}

// The next index in 1..max, as a confused device would report it.
int shifted(int k, int max, bool wrongIndex) {
    // With wrongIndex, 3 of 17 becomes 4 and 17 wraps to 1; only the echoed index moves, the value
    // still comes from k.
    return wrongIndex ? k % max + 1 : k;
}

char boolChar(bool b) {
    return b ? '1' : '0';
}

} // namespace

bool isRequestLetter(char c) {
    // The nonzero test is needed because strchr also finds the terminating NUL, which would make
    // '\0' count as a request letter.
    return c != 0 && std::strchr("TURWIiSsNnLlBbHhzqp", c) != nullptr;
}

void Device::reset(int model) {
    model_ = model;
    caps_ = CapabilitiesOf(model);
    for (int k = 0; k <= 16; ++k) inputs_[k] = outputs_[k] = alarms_[k] = false;
    // Only present channels get defaults: analog 128, parameter k at 10 * k (5 gives 50), every
    // even boolean parameter on, counter k at 1000 * k; all else is zero.
    for (int k = 0; k <= 4; ++k) analog_[k] = k >= 1 && caps_.AnalogPresent[k] ? 128 : 0;
    for (int k = 0; k <= 17; ++k) parameters_[k] = k >= 1 && caps_.ParameterPresent[k] ? 10 * k : 0;
    for (int k = 0; k <= 12; ++k) boolParameters_[k] = k >= 1 && caps_.BoolParameterPresent[k] && k % 2 == 0;
    for (int k = 0; k <= 8; ++k) counters_[k] = k >= 1 && caps_.CounterPresent[k] ? 1000 * k : 0;
    serialization = SerializationData{};
    serialization.SerialNote.fill(' ');
    for (int& n : noise_) n = 0;
    for (bool& r : refused_) r = false;
    toggleCount_ = 0;
    technicianCount_ = 0;
    waveCount_ = 0;
}

uint16_t Device::bits(const bool* set) const {
    uint16_t w = 0;
    for (int k = 1; k <= 16; ++k)
        if (set[k]) w |= static_cast<uint16_t>(1u << (k - 1));
    return w;
}

void Device::countRisingEdge() {
    // Every present counter advances on any rising edge, whichever input rose, and wraps at 16
    // bits: 65535 becomes 0.
    for (int k = 1; k <= 8; ++k)
        if (caps_.CounterPresent[k]) counters_[k] = (counters_[k] + 1) & 0xFFFF;
}

void Device::setInput(int k, bool on) {
    if (k < 1 || k > 16 || !caps_.InputPresent[k]) return;
    // Only an off-to-on change of a present input counts; setting an input that is already on
    // counts nothing.
    if (on && !inputs_[k]) countRisingEdge();
    inputs_[k] = on;
}

void Device::setAnalog(int k, int value) {
    if (k < 1 || k > 4 || !caps_.AnalogPresent[k]) return;
    analog_[k] = std::clamp(value, 0, 255);
}

void Device::setAlarm(int k, bool on) {
    if (k >= 1 && k <= 16 && caps_.AlarmPresent[k]) alarms_[k] = on;
}

void Device::setOutput(int k, bool on) {
    // A command for an output the model lacks is acknowledged but switches nothing.
    if (k >= 1 && k <= 16 && caps_.OutputPresent[k]) outputs_[k] = on;
}

void Device::setParameter(int k, int v) {
    // Not limited to present parameters; the clamp keeps the value within the four digits a reply
    // carries, so 12000 is stored as 9999.
    if (k >= 1 && k <= 17) parameters_[k] = std::clamp(v, 0, 9999);
}

void Device::setBoolParameter(int k, bool v) {
    if (k >= 1 && k <= 12) boolParameters_[k] = v;
}

void Device::setCounter(int k, int v) {
    if (k >= 1 && k <= 8) counters_[k] = std::clamp(v, 0, 65535);
}

void Device::setAnalogNoise(int k, int noise) {
    if (k >= 1 && k <= 4) noise_[k] = std::clamp(noise, 0, 255);
}

void Device::setParameterRefused(int k, bool refused) {
    if (k >= 1 && k <= 17) refused_[k] = refused;
}

uint8_t Device::analogReading(int k) const {
    int v = analog_[k];
    // Each call draws fresh noise, so two readings of one input can differ; the sum is clamped, so
    // 250 with noise 10 never passes 255.
    if (noise_[k] > 0) v += std::uniform_int_distribution<int>(-noise_[k], noise_[k])(rng_);
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

void Device::resetPartialCounters() {
    for (int k = 1; k <= 8; ++k)
        if (isPartialCounter(k)) counters_[k] = 0;
}

void Device::toggleStep() {
    ++toggleCount_;
    int bit = 0;
    for (int k = 1; k <= 16; ++k)
        if (caps_.InputPresent[k]) setInput(k, ((toggleCount_ >> bit++) & 1u) != 0);
    for (int k = 1; k <= 4; ++k)
        if (caps_.AnalogPresent[k]) analog_[k] = static_cast<int>((128 + toggleCount_ * 8 * k) & 0xFF);
}

void Device::technicianStep() {
    int present[17], n = 0;
    for (int k = 1; k <= 16; ++k)
        if (caps_.InputPresent[k]) present[n++] = k;
    if (n == 0) return;
    const unsigned step = technicianCount_++;
    // Two steps in three press nothing; every third presses the next present input in turn: with
    // two inputs, step 2 presses the first, step 5 the second, step 8 the first again.
    const int pressed = step % 3 == 2 ? present[(step / 3) % static_cast<unsigned>(n)] : 0;
    // Released first, so that the pressed input's rising edge is counted once.
    for (int i = 0; i < n; ++i)
        if (present[i] != pressed) setInput(present[i], false);
    if (pressed) setInput(pressed, true);
}

void Device::analogWaveStep() {
    constexpr double pi = 3.14159265358979323846;
    const double turn = 2 * pi * (++waveCount_ % kWaveFrames) / kWaveFrames;
    for (int k = 1; k <= 4; ++k)
        if (caps_.AnalogPresent[k])
            analog_[k] = 128 + static_cast<int>(std::lround(100 * std::sin(turn - (k - 1) * pi / 2)));
}

std::string Device::monitorFrame() const {
    const uint16_t in = bits(inputs_), out = bits(outputs_), al = bits(alarms_);
    const auto type = static_cast<uint8_t>(model_);
    // A first-generation M frame carries only the low bytes of the input, output and alarm words
    // and analog input 1; the second-generation m frame carries full words and all four analog
    // readings.
    if (!secondGeneration())
        return "M" + NibbleByteText(type) + NibbleByteText(in & 0xFF) + NibbleByteText(analogReading(1)) +
               NibbleByteText(out & 0xFF) + NibbleByteText(al & 0xFF);
    std::string f = "m" + NibbleByteText(type) + NibbleWordText(in);
    for (int k = 1; k <= 4; ++k) f += NibbleByteText(analogReading(k));
    return f + NibbleWordText(out) + NibbleWordText(al);
}

// Returns false and leaves r untouched for any frame that is not a well-formed request for this
// generation, so nothing is sent back; lengths are checked exactly.
bool Device::answer(std::string_view f, bool wrongIndex, std::string& r) {
    if (f.empty()) return false;
    const bool second = secondGeneration();
    const auto len = f.size();
    // Index fields of each request form; -1 when absent or malformed.
    const auto d2 = [&](int lo, int hi) {
        const int k = DecodeDecimal(f, 1, 2);
        return k >= lo && k <= hi ? k : -1;
    };
    const auto c1 = [&](int hi) {
        const int k = SmallNumberValue(f[1]);
        return k >= 1 && k <= hi ? k : -1;
    };

    switch (f[0]) {
    case 'T':
        if (len != 1) return false;
        r = "T" + NibbleByteText(static_cast<uint8_t>(model_));
        return true;
    case 'U':
        if (len != 1) return false;
        for (bool& o : outputs_) o = false;
        r = "U";
        return true;
    case 'R': {
        // "R05" gives k = 5 and, after reset, the reply "R05:0050".
        const int k = len == 3 ? d2(1, 17) : -1;
        if (k < 0) return false;
        r = "R" + decimal(shifted(k, 17, wrongIndex), 2) + ":" + decimal(parameters_[k], 4);
        return true;
    }
    case 'W': {
        // The form is "Wkk:vvvv", for example "W05:1234".
        const int k = len == 8 && f[3] == ':' ? d2(1, 17) : -1;
        const int v = DecodeDecimal(f, 4, 4);
        if (k < 0 || v < 0) return false;
        // A refused parameter is still acknowledged, but its value is not stored.
        if (!refused_[k]) parameters_[k] = v;
        r = "W" + decimal(shifted(k, 17, wrongIndex), 2);
        return true;
    }
    case 'I':
        if (second || len != 1) return false;
        r = "I" + NibbleByteText(bits(inputs_) & 0xFF) + NibbleByteText(analogReading(1));
        return true;
    case 'i':
        if (!second || len != 1) return false;
        r = "i" + NibbleWordText(bits(inputs_));
        for (int k = 1; k <= 4; ++k) r += NibbleByteText(analogReading(k));
        return true;
    case 'S':
    case 'N': {
        // S and N exist only in the first generation, with one index character; both answer with
        // an F frame, as s and n do.
        const int k = !second && len == 2 ? c1(16) : -1;
        if (k < 0) return false;
        setOutput(k, f[0] == 'S');
        r = std::string("F") + SmallNumberChar(shifted(k, 16, wrongIndex));
        return true;
    }
    case 's':
    case 'n': {
        const int k = second && len == 3 ? d2(1, 16) : -1;
        if (k < 0) return false;
        setOutput(k, f[0] == 's');
        r = "F" + decimal(shifted(k, 16, wrongIndex), 2);
        return true;
    }
    case 'L': {
        const int k = !second && len == 2 ? c1(12) : -1;
        if (k < 0) return false;
        r = std::string("L") + SmallNumberChar(shifted(k, 12, wrongIndex)) + ":" +
            boolChar(boolParameters_[k]);
        return true;
    }
    case 'l': {
        const int k = second && len == 3 ? d2(1, 12) : -1;
        if (k < 0) return false;
        r = "l" + decimal(shifted(k, 12, wrongIndex), 2) + ":" + boolChar(boolParameters_[k]);
        return true;
    }
    case 'B': {
        // "B3:1" sets boolean parameter 3; any value character other than 0 or 1 is refused.
        const int k = !second && len == 4 && f[2] == ':' ? c1(12) : -1;
        if (k < 0 || (f[3] != '0' && f[3] != '1')) return false;
        boolParameters_[k] = f[3] == '1';
        r = std::string("B") + SmallNumberChar(shifted(k, 12, wrongIndex));
        return true;
    }
    case 'b': {
        const int k = second && len == 5 && f[3] == ':' ? d2(1, 12) : -1;
        if (k < 0 || (f[4] != '0' && f[4] != '1')) return false;
        boolParameters_[k] = f[4] == '1';
        r = "b" + decimal(shifted(k, 12, wrongIndex), 2);
        return true;
    }
    case 'H':
        if (second || len != 1) return false;
        // Only counters 1 and 2 fit the first-generation reply; h sends all eight.
        r = "H" + NibbleWordText(static_cast<uint16_t>(counters_[1])) +
            NibbleWordText(static_cast<uint16_t>(counters_[2]));
        return true;
    case 'h':
        if (!second || len != 1) return false;
        r = "h";
        for (int k = 1; k <= 8; ++k) r += NibbleWordText(static_cast<uint16_t>(counters_[k]));
        return true;
    case 'z':
        if (!second || len != 1) return false;
        resetPartialCounters();
        r = "z";
        return true;
    case 'q':
        if (!second || len != 1) return false;
        r = "q" + SerializationBlockText(serialization);
        return true;
    case 'p': {
        SerializationData d;
        // Decoded into a local first, so a malformed block leaves the stored data as it was.
        if (!second || len != 1 + SerializationBlockLength || !DecodeSerializationBlock(f, 1, d))
            return false;
        serialization = d;
        r = "p";
        return true;
    }
    // Any other letter, monitor frames included, gets no reply.
    default:
        return false;
    }
}

} // namespace qlmsim
