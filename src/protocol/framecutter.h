#pragma once
// Cuts the received byte stream into frames the way the receiver thread does: a start letter
// restarts the frame, CR completes it (without resetting the length, so stray bytes after a CR
// spoil the next frame), and at most 125 characters are kept.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

class FrameCutter {
  public:
    static constexpr int Capacity = 125;

    // Takes one byte; true when it was the CR that completes a frame.
    bool Feed(unsigned char byte);

    // Takes a run of bytes, exactly as Feed would one at a time, and calls onFrame(Frame())
    // for every frame a CR completes, in order, before looking at the bytes after that CR.
    template <class OnFrame> void Cut(const uint8_t* data, size_t n, OnFrame&& onFrame);

    std::string_view Frame() const { return std::string_view(FrameBuffer, FrameLength); }
    void Reset() { FrameLength = 0; }
    static bool IsStartLetter(unsigned char byte);

    int FrameLength = 0;
    char FrameBuffer[Capacity] = {};

  private:
    enum : uint8_t { Other = 0, Start = 1, Cr = 2 };
    static const std::array<uint8_t, 256> kByteKind;

    // Bytes up to (not including) a CR: only the last start letter among them matters, since
    // it drops everything collected before it.
    void append(const uint8_t* from, const uint8_t* lastStart, const uint8_t* to) {
        if (lastStart) {
            from = lastStart;
            FrameLength = 0;
        }
        const size_t room = static_cast<size_t>(Capacity - FrameLength);
        const size_t len = static_cast<size_t>(to - from) < room ? static_cast<size_t>(to - from) : room;
        if (len > 0) std::memcpy(FrameBuffer + FrameLength, from, len);
        FrameLength += static_cast<int>(len);
    }
};

template <class OnFrame> void FrameCutter::Cut(const uint8_t* data, size_t n, OnFrame&& onFrame) {
    const uint8_t* p = data;
    const uint8_t* const end = data + n;
    while (p != end) {
        const uint8_t* lastStart = nullptr;
        const uint8_t* q = p;
        for (; q != end; ++q) {
            const uint8_t kind = kByteKind[*q];
            if (kind == Other) continue;
            if (kind == Cr) break;
            lastStart = q;
        }
        append(p, lastStart, q);
        if (q == end) return;
        onFrame(Frame());
        p = q + 1;
    }
}

// Reads bytes from `rx` (a callable returning 0..255, or -1 when nothing is waiting) one at a
// time until a CR or -1; when a frame was completed, offers it to the parsers. Returns true
// when a parser accepted it. Bytes after the CR stay with `rx`.
template <class RxFn> bool ReceiveOneFrame(FrameCutter& cutter, RxFn&& rx, bool* completed = nullptr);

#include "parser.h"

template <class RxFn> bool ReceiveOneFrame(FrameCutter& cutter, RxFn&& rx, bool* completed) {
    bool done = false;
    for (;;) {
        const int b = rx();
        if (b < 0) break;
        if (cutter.Feed(static_cast<unsigned char>(b))) {
            done = true;
            break;
        }
    }
    if (completed) *completed = done;
    return done && OfferFrame(cutter.Frame());
}
