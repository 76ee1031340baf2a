#pragma once
// The one byte pipe to the device as the protocol sees it. The link layer keeps a pointer to
// the current channel: set when the setup dialog (or a test, or the terminal program) creates
// one, cleared when it goes. With no channel a read yields -1 and nothing is sent.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class Channel {
  public:
    virtual ~Channel() = default;
    virtual int RxByte() = 0;              // oldest received byte 0..255, or -1; never waits
    virtual uint8_t TxChar(uint8_t c) = 0; // sends c when the port is open; returns c
    virtual void PurgeCom() = 0;           // drops everything pending, both ways
    // Takes up to `max` of the oldest received bytes in order; how many, 0 when none. Never
    // waits. The receiver reads this way: one lock per chunk rather than per byte.
    virtual int RxBytes(uint8_t* buf, int max);
};

Channel* CurrentChannel();
// Also wakes the receiver, which reads from the new channel at once.
void SetCurrentChannel(Channel* channel);

// Shorthands on the current channel.
int RxByte();
int RxBytes(uint8_t* buf, int max);
void TxChar(uint8_t c);
void PurgeCom();

// A count of events that a thread can sleep on without missing one: it notes the count before
// it looks at what it waits for, then sleeps only while the count is still that. Notifying
// costs a lock only when someone sleeps.
class EventCount {
  public:
    uint64_t Current() const { return count_.load(); }
    void Notify();
    // Returns once the count differs from `seen`, or after `ms` at the latest.
    void WaitPast(uint64_t seen, int ms);

  private:
    std::atomic<uint64_t> count_{0};
    std::atomic<int> sleepers_{0};
    std::mutex lock_;
    std::condition_variable changed_;
};

// What the receiver sleeps on: bytes reached a ring, the current channel changed, or the
// receiver was told to start, pause or stop.
EventCount& ReceiveEvents();
