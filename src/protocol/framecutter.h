#pragma once
// Cuts the received byte stream into frames, one byte at a time, the way the receiver thread
// does: a start letter restarts the frame, CR completes it (without resetting the length, so
// stray bytes after a CR spoil the next frame), and at most 125 characters are kept.
#include <string_view>

class FrameCutter {
  public:
    static constexpr int Capacity = 125;

    // Takes one byte; true when it was the CR that completes a frame.
    bool Feed(unsigned char byte);
    std::string_view Frame() const { return std::string_view(FrameBuffer, FrameLength); }
    void Reset() { FrameLength = 0; }
    static bool IsStartLetter(unsigned char byte);

    int FrameLength = 0;
    char FrameBuffer[Capacity] = {};
};

// Reads bytes from `rx` (a callable returning 0..255, or -1 when nothing is waiting) until a CR
// or -1; when a frame was completed, offers it to the parsers. Returns true when a parser
// accepted one. This is one receive cycle of the communication thread.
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
