/*
 * Converts between values and the protocol's text fields. Each byte travels as two characters,
 * 0x30 plus a nibble, high nibble first. Decimal fields are checked digit by digit. The
 * serialization block is 31 such byte fields, written from and read back into SerializationData in
 * the same order.
 */
#include "codec.h"

namespace {
// Only the low four bits count, so callers pass shifted values without masking; 0..15 map to
// '0'..'?'.
char nibbleChar(unsigned n) {
    return static_cast<char>(0x30 + (n & 0x0F));
}
} // namespace

std::string NibbleByteText(uint8_t b) {
    // Example: 0x3A gives "3:", since 0xA becomes 0x30 + 10.
    return {nibbleChar(b >> 4), nibbleChar(b)};
}

std::string NibbleWordText(uint16_t w) {
    return {nibbleChar(w >> 12), nibbleChar(w >> 8), nibbleChar(w >> 4), nibbleChar(w)};
}

int DecodeDecimal(std::string_view frame, int pos, int width) {
    // A field that starts before the frame, has no width or runs past its end gives -1 instead of
    // being read out of range.
    if (pos < 0 || width <= 0 || pos + width > static_cast<int>(frame.size())) return -1;
    int v = 0;
    for (int i = 0; i < width; ++i) {
        const char c = frame[pos + i];
        if (c < '0' || c > '9') return -1;
        // Example: "0042" with width 4 gives 42; a sign or a space anywhere gives -1.
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string SerializationBlockText(const SerializationData& d) {
    std::string s;
    s.reserve(SerializationBlockLength);
    const auto sn = static_cast<uint32_t>(d.SerialNumber);
    // Least significant byte first: serial 0x01020304 starts "04", "03".
    for (int i = 0; i < 4; ++i) s += NibbleByteText(static_cast<uint8_t>(sn >> (8 * i)));
    const auto cc = static_cast<uint32_t>(d.CustomerCode);
    s += NibbleByteText(static_cast<uint8_t>(cc));
    s += NibbleByteText(static_cast<uint8_t>(cc >> 8));
    s += NibbleByteText(d.ProductionDay);
    s += NibbleByteText(d.ProductionMonth);
    s += NibbleByteText(d.ProductionYear);
    // 9 header bytes plus 22 note bytes make 31 fields, the 62 characters of
    // SerializationBlockLength.
    for (uint8_t c : d.SerialNote) s += NibbleByteText(c);
    return s;
}

bool DecodeSerializationBlock(std::string_view frame, int cursor, SerializationData& out) {
    bool error = false;
    uint8_t bytes[31];
    // All 31 fields are read even after a bad one; the error flag sticks, so one check covers them
    // all.
    for (auto& b : bytes) b = DecodeNibbleByte(frame, cursor, error);
    if (error) return false;
    out.SerialNumber = static_cast<int32_t>(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 |
                                            uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
    out.CustomerCode = bytes[4] | bytes[5] << 8;
    out.ProductionDay = bytes[6];
    out.ProductionMonth = bytes[7];
    out.ProductionYear = bytes[8];
    for (int i = 0; i < 22; ++i) out.SerialNote[i] = bytes[9 + i];
    return true;
}
