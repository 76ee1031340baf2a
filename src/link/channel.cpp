#include "channel.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<Channel*> current{nullptr};
}

Channel* CurrentChannel() {
    return current.load(std::memory_order_acquire);
}
void SetCurrentChannel(Channel* channel) {
    current.store(channel, std::memory_order_release);
}

int RxByte() {
    Channel* c = CurrentChannel();
    return c ? c->RxByte() : -1;
}

void TxChar(uint8_t ch) {
    if (Channel* c = CurrentChannel()) c->TxChar(ch);
}

void PurgeCom() {
    if (Channel* c = CurrentChannel()) c->PurgeCom();
}
