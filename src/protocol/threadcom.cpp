#include "threadcom.h"

#include "core/timing.h"
#include "devicestate.h"
#include "parser.h"
#include "trace.h"

#include <QAbstractEventDispatcher>
#include <chrono>
#include <cstring>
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
    // A wake-up is a system call: one is enough until the GUI thread is about to sleep again.
    if (guiDispatcher_) {
        const auto rearm = [this] { guiWakePending_.store(false, std::memory_order_release); };
        connect(guiDispatcher_, &QAbstractEventDispatcher::aboutToBlock, this, rearm, Qt::DirectConnection);
        connect(guiDispatcher_, &QAbstractEventDispatcher::awake, this, rearm, Qt::DirectConnection);
    }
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
    uint64_t verdicts[1024 / 64]; // bit k: the chunk's k-th frame was accepted, for the trace
    bool traceContinues = false;  // the chunk before went into the trace

    for (;;) {
        turns_.fetch_add(1, std::memory_order_acq_rel);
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
                // The trace costs the receiver one bit per frame: readers cut the chunk again.
                const bool tracing = Trace().Enabled();
                // Read before any frame is parsed: a request sent in answer to one of these
                // frames is recorded later than this.
                const int64_t readAt = tracing ? TraceNow() : 0;
                const uint8_t typeBefore = DeviceState.DeviceType;
                const std::string_view pendingBefore = cutter_.Frame();
                char pending[FrameCutter::Capacity];
                if (tracing && !traceContinues)
                    std::memcpy(pending, pendingBefore.data(), pendingBefore.size());
                uint32_t frames = 0;
                std::memset(verdicts, 0, sizeof verdicts);
                cutter_.Cut(chunk, static_cast<size_t>(n), [&](std::string_view frame) {
                    const bool ok = OfferFrame(frame);
                    accepted += ok;
                    verdicts[frames / 64] |= uint64_t{ok} << (frames % 64);
                    ++frames;
                });
                if (tracing) {
                    ProtocolTrace::Chunk c;
                    c.Bytes = chunk;
                    c.Size = static_cast<size_t>(n);
                    c.Nanos = readAt;
                    c.TypeBefore = typeBefore;
                    c.Accepted = verdicts;
                    c.Frames = frames;
                    c.Pending = std::string_view(pending, traceContinues ? 0 : pendingBefore.size());
                    c.Continues = traceContinues;
                    Trace().RecordReceived(c);
                }
                traceContinues = tracing;
                if (accepted > 0) {
                    DeviceState.LinkLost = false;
                    accepted_.fetch_add(accepted, std::memory_order_release);
                    // Once per batch: a waiting transaction looks at its answer now rather than
                    // at its deadline.
                    AcceptedFrameEvents().Notify();
                    if (guiDispatcher_ && !guiWakePending_.exchange(true, std::memory_order_acq_rel))
                        guiDispatcher_->wakeUp();
                }
                streaming = n >= kStreamingChunk;
                continue; // more may have come meanwhile; sleep only on an empty ring
            }
        }
        // After a large chunk the next piece of the stream is usually microseconds away: giving
        // the processor up and looking again for a moment costs less than sleeping and being
        // woken, for this thread and for the one that would have to wake it.
        if (streaming) {
            streaming = false;
            const auto until = std::chrono::steady_clock::now() + Timing().ReceiverStreamWait;
            bool more = false;
            do {
                std::this_thread::yield();
                more = ReceiveEvents().Current() != seen;
            } while (!more && std::chrono::steady_clock::now() < until);
            if (more) continue;
        }
        // Bytes, a new channel and the flags all end this sleep at once; the idle period only
        // bounds it.
        ReceiveEvents().WaitPast(seen, static_cast<int>(Timing().ReceiverIdle.count()));
    }
}
