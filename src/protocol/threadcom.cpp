#include "threadcom.h"

#include "core/timing.h"
#include "devicestate.h"
#include "link/channel.h"

#include <QAbstractEventDispatcher>

TThreadCom::TThreadCom() : guiDispatcher_(QAbstractEventDispatcher::instance()) {
    start();
}

TThreadCom::~TThreadCom() {
    StopRequested = true;
    wait();
}

bool TThreadCom::WaitUntilListening(int ms) const {
    for (int waited = 0; !listening_.load() && waited < ms; ++waited) QThread::msleep(1);
    return listening_.load();
}

void TThreadCom::run() {
    DeviceState.DeviceType = DeviceTypeUnknown;
    DeviceState.LinkLost = true;
    ResetAnswerFields();
    cutter_.Reset();
    bool flushed = false;

    while (!StopRequested.load()) {
        const bool receiving = ReceiveEnabled.load();
        if (receiving) {
            if (!flushed) {
                PurgeCom();
                flushed = true;
                listening_ = true;
            }
            if (ReceiveOneFrame(cutter_, [] { return RxByte(); })) {
                DeviceState.LinkLost = false;
                // A waiting transaction notices the answer now rather than at its next tick.
                if (guiDispatcher_) guiDispatcher_->wakeUp();
            }
        }
        // Bytes arriving in the ring end the pause at once, so an idle link may wait longer
        // than 3 ms: waking every 3 ms for nothing cost about 1 % of a core.
        // The idle wait also bounds how late the thread notices the stop request, the receiver
        // being switched off, or another channel.
        Channel* channel = receiving ? CurrentChannel() : nullptr;
        const int idleMs = static_cast<int>(Timing().ReceiverIdle.count());
        if (channel)
            channel->WaitForBytes(idleMs);
        else
            QThread::msleep(static_cast<unsigned long>(idleMs));
        QThread::yieldCurrentThread();
    }
}
