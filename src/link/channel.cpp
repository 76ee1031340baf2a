#include "channel.h"

#include <chrono>

namespace {
std::atomic<Channel*> current{nullptr};
} // namespace

int Channel::RxBytes(uint8_t* buf, int max) {
    int n = 0;
    for (int b; n < max && (b = RxByte()) >= 0;) buf[n++] = static_cast<uint8_t>(b);
    return n;
}

Channel* CurrentChannel() {
    return current.load(std::memory_order_acquire);
}
void SetCurrentChannel(Channel* channel) {
    current.store(channel, std::memory_order_release);
    ReceiveEvents().Notify();
}

int RxByte() {
    Channel* c = CurrentChannel();
    return c ? c->RxByte() : -1;
}

int RxBytes(uint8_t* buf, int max) {
    Channel* c = CurrentChannel();
    return c ? c->RxBytes(buf, max) : 0;
}

void TxChar(uint8_t ch) {
    if (Channel* c = CurrentChannel()) c->TxChar(ch);
}

void PurgeCom() {
    if (Channel* c = CurrentChannel()) c->PurgeCom();
}

EventCount& ReceiveEvents() {
    // Never destroyed: a channel that outlives the statics may still notify at exit.
    static EventCount* events = new EventCount;
    return *events;
}

// Sequentially consistent on both sides: either the notifier sees the sleeper and wakes it, or
// the sleeper sees the new count before it sleeps.
void EventCount::Notify() {
    count_.fetch_add(1);
    if (sleepers_.load() == 0) return;
    { std::lock_guard<std::mutex> lock(lock_); }
    changed_.notify_all();
}

void EventCount::WaitPast(uint64_t seen, int ms) {
    sleepers_.fetch_add(1);
    {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count_.load() != seen; });
    }
    sleepers_.fetch_sub(1);
}
