/*
 * Classifies each byte through a 256-entry table built once, then grows the frame one byte at a
 * time: a start letter restarts it, CR reports it complete, and other bytes are kept until
 * Capacity is reached.
 */
#include "framecutter.h"

namespace {
constexpr std::array<uint8_t, 256> byteKinds(uint8_t start, uint8_t cr) {
    std::array<uint8_t, 256> t{};
    for (const char c : std::string_view("TUFMmIiHhzSsNnRWLlBbqpX")) t[static_cast<unsigned char>(c)] = start;
    t[0x0D] = cr;
    return t;
}
} // namespace

// One lookup per byte instead of a search through the letters.
const std::array<uint8_t, 256> FrameCutter::kByteKind = byteKinds(Start, Cr);

bool FrameCutter::IsStartLetter(unsigned char byte) {
    return kByteKind[byte] == Start;
}

bool FrameCutter::Feed(unsigned char byte) {
    const uint8_t kind = kByteKind[byte];
    // FrameLength is left as is so Frame() still returns the completed frame.
    if (kind == Cr) return true;
    if (kind == Start) {
        FrameBuffer[0] = static_cast<char>(byte);
        FrameLength = 1;
    } else if (FrameLength < Capacity) {
        FrameBuffer[FrameLength++] = static_cast<char>(byte);
    }
    return false;
}
