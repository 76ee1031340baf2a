#pragma once
// The one byte pipe to the device as the protocol sees it. The link layer keeps a pointer to
// the current channel: set when the setup dialog (or a test, or the terminal program) creates
// one, cleared when it goes. With no channel a read yields -1 and nothing is sent.
#include <cstdint>

class Channel {
  public:
    virtual ~Channel() = default;
    virtual int RxByte() = 0;              // oldest received byte 0..255, or -1; never waits
    virtual uint8_t TxChar(uint8_t c) = 0; // sends c when the port is open; returns c
    virtual void PurgeCom() = 0;           // drops everything pending, both ways
    // Waits at most `ms` for unread received bytes; true when some are waiting. Lets the
    // receiver sleep without noticing new bytes late.
    virtual bool WaitForBytes(int ms) = 0;
};

Channel* CurrentChannel();
void SetCurrentChannel(Channel* channel);

// Shorthands on the current channel.
int RxByte();
void TxChar(uint8_t c);
void PurgeCom();
