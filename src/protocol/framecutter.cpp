#include "framecutter.h"

#include <cstring>

bool FrameCutter::IsStartLetter(unsigned char byte) {
    static const char kStartLetters[] = "TUFMmIiHhzSsNnRWLlBbqpX";
    return byte != 0 && std::memchr(kStartLetters, byte, sizeof kStartLetters - 1) != nullptr;
}

bool FrameCutter::Feed(unsigned char byte) {
    if (byte == 0x0D) return true;
    if (IsStartLetter(byte)) {
        FrameBuffer[0] = static_cast<char>(byte);
        FrameLength = 1;
    } else if (FrameLength < Capacity) {
        FrameBuffer[FrameLength++] = static_cast<char>(byte);
    }
    return false;
}
