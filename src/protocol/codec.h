#pragma once
// Field encodings of the device's ASCII protocol: nibble bytes and words, decimal fields,
// one-character numbers, booleans, bit sets and the 62-character serialization block.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr char CR = '\r';

// N2 / N4 text of a value, most significant nibble first ("0".."?").
std::string NibbleByteText(uint8_t b);
std::string NibbleWordText(uint16_t w);

// Reads 2 or 4 nibble characters at `cursor` (0 is the letter, so fields start at 1) and
// advances the cursor by the field width whether or not they were valid. A character outside
// '0'..'?' (or past the end) sets `error`, which is never cleared here; while it is set the
// result is 0.
// Inline: every monitor frame decodes a dozen of these.
inline unsigned DecodeNibbles(std::string_view frame, int& cursor, int count, bool& error) {
    unsigned v = 0;
    for (int i = 0; i < count; ++i) {
        const int pos = cursor + i;
        unsigned n = 0;
        if (pos < 0 || pos >= static_cast<int>(frame.size())) {
            error = true;
        } else {
            const unsigned c = static_cast<unsigned char>(frame[static_cast<size_t>(pos)]);
            if (c < 0x30 || c > 0x3F)
                error = true;
            else
                n = c - 0x30;
        }
        v = v * 16 + n;
    }
    cursor += count;
    return error ? 0 : v;
}
inline uint8_t DecodeNibbleByte(std::string_view frame, int& cursor, bool& error) {
    return static_cast<uint8_t>(DecodeNibbles(frame, cursor, 2, error));
}
inline uint16_t DecodeNibbleWord(std::string_view frame, int& cursor, bool& error) {
    return static_cast<uint16_t>(DecodeNibbles(frame, cursor, 4, error));
}

// A decimal field of exactly frame[pos, pos+width): digits only. Returns -1 when it is not a
// decimal number.
int DecodeDecimal(std::string_view frame, int pos, int width);

// C1: the small number k as the single character 0x30 + k.
inline char SmallNumberChar(int k) {
    return static_cast<char>(0x30 + k);
}
inline int SmallNumberValue(char c) {
    return static_cast<unsigned char>(c) - 0x30;
}

// Entry k (1-based) of an N2/N4 bit set.
inline bool BitSetEntry(uint16_t set, int k) {
    return k >= 1 && k <= 16 && ((set >> (k - 1)) & 1u) != 0;
}

struct SerializationData {
    int32_t SerialNumber = 0;
    int32_t CustomerCode = 0; // only the low 16 bits travel
    uint8_t ProductionDay = 0;
    uint8_t ProductionMonth = 0;
    uint8_t ProductionYear = 0;
    std::array<uint8_t, 22> SerialNote{};
};

constexpr int SerializationBlockLength = 62;

// The 31 N2 fields, least significant byte first for the multi-byte values.
std::string SerializationBlockText(const SerializationData& d);
// Decodes the block that starts at frame[cursor]; false when any character is not a nibble.
bool DecodeSerializationBlock(std::string_view frame, int cursor, SerializationData& out);
