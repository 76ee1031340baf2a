#include "threadcom.h"

#include "core/timing.h"
#include "devicestate.h"
#include "parser.h"
#include "trace.h"

#include <QAbstractEventDispatcher>
#include <chrono>
#include <thread>

namespace {
// A chunk this large means bytes arrive faster than a serial line sends them: a line delivers a
// few dozen bytes between two reads of the port.
constexpr int kStreamingChunk = 128;
} // namespace

ReceiverFlag& ReceiverFlag::operator=(bool on) noexcept {
    value_.store(on);
    ReceiveEvents().Notify();
    return *this;
}

EventCount& AcceptedFrameEvents() {
    static EventCount* events = new EventCount; // never destroyed, like the receive events
    return *events;
}

TThreadCom::TThreadCom() : guiDispatcher_(QAbstractEventDispatcher::instance()) {
    start();
}

TThreadCom::~TThreadCom() {
    StopRequested = true;
    wait();
}

bool TThreadCom::WaitUntilListening(int ms) const {
    std::unique_lock<std::mutex> lock(listeningLock_);
    return listeningChanged_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return listening_; });
}

void TThreadCom::run() {
    DeviceState.DeviceType = DeviceTypeUnknown;
    DeviceState.LinkLost = true;
    ResetAnswerFields();
    cutter_.Reset();
    bool flushed = false;
    bool streaming = false;
    // The whole ring fits: one lock takes everything that is waiting.
    uint8_t chunk[1024];

    for (;;) {
        // Noted before looking, so that anything that happens after the look ends the sleep.
        const uint64_t seen = ReceiveEvents().Current();
        if (StopRequested.load()) break;
        if (ReceiveEnabled.load()) {
            if (!flushed) {
                PurgeCom();
                flushed = true;
                {
                    std::lock_guard<std::mutex> lock(listeningLock_);
                    listening_ = true;
                }
                listeningChanged_.notify_all();
            }
            const int n = RxBytes(chunk, static_cast<int>(sizeof chunk));
            if (n > 0) {
                uint64_t accepted = 0;
                // One time for the whole chunk: its frames were read at the same moment.
                ProtocolTrace* trace = Trace().Enabled() ? &Trace() : nullptr;
                const int64_t readAt = trace ? TraceNow() : 0;
                cutter_.Cut(chunk, static_cast<size_t>(n), [&](std::string_view frame) {
                    const bool ok = OfferFrame(frame);
                    if (ok) ++accepted;
                    if (trace)
                        trace->Record(ok ? TraceDirection::Received : TraceDirection::Rejected, frame,
                                      readAt);
                });
                if (accepted > 0) {
                    DeviceState.LinkLost = false;
                    accepted_.fetch_add(accepted, std::memory_order_release);
                    // Once per batch: a waiting transaction looks at its answer now rather than
                    // at its deadline.
                    AcceptedFrameEvents().Notify();
                    if (guiDispatcher_) guiDispatcher_->wakeUp();
                }
                streaming = n >= kStreamingChunk;
                continue; // more may have come meanwhile; sleep only on an empty ring
            }
        }
        // After a large chunk the next piece of the stream is usually microseconds away: giving
        // the processor up once and looking again costs less than sleeping and being woken.
        if (streaming) {
            streaming = false;
            std::this_thread::yield();
            if (ReceiveEvents().Current() != seen) continue;
        }
        // Bytes, a new channel and the flags all end this sleep at once; the idle period only
        // bounds it.
        ReceiveEvents().WaitPast(seen, static_cast<int>(Timing().ReceiverIdle.count()));
    }
}
