/*
 * Turns one cut frame into updates of DeviceState. OfferFrame first tries the replies both
 * generations share, then, once a type is known, the first- or second-generation set chosen by
 * that type. Each reply checks its exact length and decodes every field before storing anything,
 * so a rejected frame leaves the state as it was. Data goes in before its answer flag or index,
 * which readers test first.
 */
#include "parser.h"

#include "codec.h"
#include "devicestate.h"

namespace {

// The length as int, so it compares directly with the int field positions.
int length(std::string_view f) {
    return static_cast<int>(f.size());
}

// D2 index in [lo, hi] at characters 2..3, or -1.
int decimalIndex(std::string_view f, int lo, int hi) {
    // Positions 1..2, right after the letter: with lo 1, "W07" gives 7, while "W00" and "W7x" give
    // -1.
    const int v = DecodeDecimal(f, 1, 2);
    return (v >= lo && v <= hi) ? v : -1;
}

bool parseMonitor1(std::string_view f) {
    // The letter plus five N2 fields: 1 + 5 * 2 = 11 characters.
    if (length(f) != 11) return false;
    int c = 1;
    bool err = false;
    const uint8_t type = DecodeNibbleByte(f, c, err);
    const uint8_t inputs = DecodeNibbleByte(f, c, err);
    const uint8_t analog = DecodeNibbleByte(f, c, err);
    const uint8_t outputs = DecodeNibbleByte(f, c, err);
    const uint8_t alarms = DecodeNibbleByte(f, c, err);
    // A single bad character rejects the whole frame before any field is stored.
    if (err) return false;
    DeviceState.DeviceType = type;
    DeviceState.Inputs.Store(inputs);
    DeviceState.AnalogInputs[1] = analog;
    DeviceState.Outputs.Store(outputs);
    DeviceState.Alarms.Store(alarms);
    // A type outside 1..9, 255 included, is kept as 0, so the published capabilities become empty.
    if (type < 1 || type > 9) DeviceState.DeviceType = 0;
    // Called after the type is final, so the published row matches it.
    UpdateCapabilities();
    DeviceState.MonitorFrames = DeviceState.MonitorFrames + 1; // one writer: no read-modify-write needed
    // Set last, after every field of the frame.
    DeviceState.MonitorFrameReceived = true;
    return true;
}

bool parseMonitor2(std::string_view f) {
    // 1 + 2 (type) + 4 (inputs) + 4 * 2 (analog) + 4 (outputs) + 4 (alarms) = 23.
    if (length(f) != 23) return false;
    int c = 1;
    bool err = false;
    const uint8_t type = DecodeNibbleByte(f, c, err);
    const uint16_t inputs = DecodeNibbleWord(f, c, err);
    uint8_t analog[5] = {};
    for (int k = 1; k <= 4; ++k) analog[k] = DecodeNibbleByte(f, c, err);
    const uint16_t outputs = DecodeNibbleWord(f, c, err);
    const uint16_t alarms = DecodeNibbleWord(f, c, err);
    if (err) return false;
    DeviceState.DeviceType = type;
    DeviceState.Inputs.Store(inputs);
    for (int k = 1; k <= 4; ++k) DeviceState.AnalogInputs[k] = analog[k];
    DeviceState.Outputs.Store(outputs);
    DeviceState.Alarms.Store(alarms);
    if (type < 1 || type > 9) DeviceState.DeviceType = 0;
    UpdateCapabilities();
    DeviceState.MonitorFrames = DeviceState.MonitorFrames + 1; // one writer: no read-modify-write needed
    DeviceState.MonitorFrameReceived = true;
    return true;
}

// "?:0" / "?:1" with the index already checked: the separator at `sep`, the value after it.
int boolValueAt(std::string_view f, int sep) {
    // The caller has checked the length, so sep and sep + 1 lie inside the frame.
    if (f[sep] != ':') return -1;
    const char v = f[sep + 1];
    if (v == '1') return 1;
    if (v == '0') return 0;
    return -1;
}

} // namespace

bool ParseCommonReply(std::string_view f) {
    if (f.empty()) return false;
    switch (f[0]) {
    case 'T': {
        // The letter plus one N2 field. Unlike monitor frames, any byte value is stored as the
        // type, 255 included.
        if (length(f) != 3) return false;
        int c = 1;
        bool err = false;
        const uint8_t type = DecodeNibbleByte(f, c, err);
        if (err) return false;
        DeviceState.DeviceType = type;
        DeviceState.TypeReceived = true;
        return true;
    }
    case 'U':
        if (length(f) != 1) return false;
        DeviceState.ResetAcknowledged = true;
        return true;
    case 'X':
        // Accepted without changing any state.
        return length(f) == 1;
    case 'M':
        return parseMonitor1(f);
    case 'm':
        return parseMonitor2(f);
    case 'R': {
        // Letter, D2 index, ':' and a D4 value: 8 characters.
        if (length(f) != 8) return false;
        const int index = decimalIndex(f, 1, 17);
        if (index < 0 || f[3] != ':') return false;
        const int value = DecodeDecimal(f, 4, 4);
        // DecodeDecimal never returns more than 9999 for four digits, so only the -1 case matters
        // here.
        if (value < 0 || value > 9999) return false;
        DeviceState.Parameters[index] = value;
        DeviceState.ParameterReadIndex = static_cast<uint8_t>(index);
        return true;
    }
    case 'W': {
        if (length(f) != 3) return false;
        const int index = decimalIndex(f, 1, 17);
        if (index < 0) return false;
        DeviceState.ParameterWrittenIndex = static_cast<uint8_t>(index);
        return true;
    }
    default:
        return false;
    }
}

bool ParseFirstGenerationReply(std::string_view f) {
    if (f.empty()) return false;
    switch (f[0]) {
    case 'I': {
        if (length(f) != 5) return false;
        int c = 1;
        bool err = false;
        const uint8_t inputs = DecodeNibbleByte(f, c, err);
        const uint8_t analog = DecodeNibbleByte(f, c, err);
        if (err) return false;
        // Only 8 input bits travel in this reply, so only inputs 1..8 are updated.
        DeviceState.Inputs.StoreMasked(inputs, 0x00FF); // inputs 9..16 keep their state
        DeviceState.AnalogInputs[1] = analog;
        DeviceState.InputsReceived = true;
        return true;
    }
    case 'H': {
        if (length(f) != 9) return false;
        int c = 1;
        bool err = false;
        // Each counter is one N4 word, so 0..65535 reaches the 32-bit slots.
        const uint16_t c1 = DecodeNibbleWord(f, c, err);
        const uint16_t c2 = DecodeNibbleWord(f, c, err);
        if (err) return false;
        DeviceState.Counters[1] = c1;
        DeviceState.Counters[2] = c2;
        DeviceState.CountersReceived = true;
        return true;
    }
    case 'F': {
        if (length(f) != 2) return false;
        const int out = SmallNumberValue(f[1]);
        // One C1 character: outputs 1..16 are the characters '1' through '@'.
        if (out < 1 || out > 16) return false;
        DeviceState.OutputAcknowledged = static_cast<uint8_t>(out);
        return true;
    }
    case 'L': {
        // Letter, C1 index, ':' and '0' or '1': 4 characters.
        if (length(f) != 4) return false;
        const int index = SmallNumberValue(f[1]);
        if (index < 1 || index > 12) return false;
        const int value = boolValueAt(f, 2);
        if (value < 0) return false;
        DeviceState.BoolParameters[index] = value == 1;
        DeviceState.BoolParameterReadIndex = static_cast<uint8_t>(index);
        return true;
    }
    case 'B': {
        if (length(f) != 2) return false;
        const int index = SmallNumberValue(f[1]);
        if (index < 1 || index > 12) return false;
        DeviceState.BoolParameterWrittenIndex = static_cast<uint8_t>(index);
        return true;
    }
    default:
        return false;
    }
}

bool ParseSecondGenerationReply(std::string_view f) {
    if (f.empty()) return false;
    switch (f[0]) {
    case 'i': {
        // 1 + 4 (inputs) + 4 * 2 (analog) = 13.
        if (length(f) != 13) return false;
        int c = 1;
        bool err = false;
        const uint16_t inputs = DecodeNibbleWord(f, c, err);
        uint8_t analog[5] = {};
        for (int k = 1; k <= 4; ++k) analog[k] = DecodeNibbleByte(f, c, err);
        if (err) return false;
        DeviceState.Inputs.Store(inputs);
        for (int k = 1; k <= 4; ++k) DeviceState.AnalogInputs[k] = analog[k];
        DeviceState.InputsReceived = true;
        return true;
    }
    case 'h': {
        // 1 + 8 * 4 = 33: eight N4 counters.
        if (length(f) != 33) return false;
        int c = 1;
        bool err = false;
        uint16_t counters[9] = {};
        for (int k = 1; k <= 8; ++k) counters[k] = DecodeNibbleWord(f, c, err);
        if (err) return false;
        for (int k = 1; k <= 8; ++k) DeviceState.Counters[k] = counters[k];
        DeviceState.CountersReceived = true;
        return true;
    }
    case 'F': {
        // The same letter as the first-generation reply, but the output number is a D2 field here.
        if (length(f) != 3) return false;
        const int out = decimalIndex(f, 1, 16);
        if (out < 0) return false;
        DeviceState.OutputAcknowledged = static_cast<uint8_t>(out);
        return true;
    }
    case 'l': {
        // Letter, D2 index, ':' and '0' or '1': 5 characters.
        if (length(f) != 5) return false;
        const int index = decimalIndex(f, 1, 12);
        if (index < 0) return false;
        const int value = boolValueAt(f, 3);
        if (value < 0) return false;
        DeviceState.BoolParameters[index] = value == 1;
        DeviceState.BoolParameterReadIndex = static_cast<uint8_t>(index);
        return true;
    }
    case 'b': {
        if (length(f) != 3) return false;
        const int index = decimalIndex(f, 1, 12);
        if (index < 0) return false;
        DeviceState.BoolParameterWrittenIndex = static_cast<uint8_t>(index);
        return true;
    }
    case 'z':
        if (length(f) != 1) return false;
        DeviceState.PartialCountersReset = true;
        return true;
    case 'p':
        if (length(f) != 1) return false;
        DeviceState.SerializationWritten = true;
        return true;
    case 'q': {
        // The letter plus the 62-character block.
        if (length(f) != 1 + SerializationBlockLength) return false;
        SerializationData d;
        if (!DecodeSerializationBlock(f, 1, d)) return false;
        DeviceState.SerialNumber = d.SerialNumber;
        DeviceState.CustomerCode = d.CustomerCode;
        DeviceState.ProductionDay = d.ProductionDay;
        DeviceState.ProductionMonth = d.ProductionMonth;
        DeviceState.ProductionYear = d.ProductionYear;
        // Slot 0 of DeviceState.SerialNote is unused, so note byte i goes to slot i + 1.
        for (int i = 0; i < 22; ++i) DeviceState.SerialNote[i + 1] = d.SerialNote[i];
        DeviceState.SerializationReceived = true;
        return true;
    }
    default:
        return false;
    }
}

bool OfferFrame(std::string_view frame) {
    // Common replies come first, so a T or monitor frame can set the type that picks the reply set
    // for later frames.
    if (ParseCommonReply(frame)) return true;
    const uint8_t type = DeviceState.DeviceType;
    // Until a type is known, only the common replies are accepted.
    if (type == DeviceTypeUnknown || type == DeviceTypeNotRecognised) return false;
    // F exists in both sets with different formats; only the type decides which one applies.
    return IsSecondGenerationType(type) ? ParseSecondGenerationReply(frame)
                                        : ParseFirstGenerationReply(frame);
}
