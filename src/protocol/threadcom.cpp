#include "threadcom.h"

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
            }
            if (ReceiveOneFrame(cutter_, [] { return RxByte(); })) {
                DeviceState.LinkLost = false;
                // A waiting transaction notices the answer now rather than at its next tick.
                if (guiDispatcher_) guiDispatcher_->wakeUp();
            }
        }
        // Up to 3 ms; bytes arriving in the ring end the pause early.
        Channel* channel = receiving ? CurrentChannel() : nullptr;
        if (channel)
            channel->WaitForBytes(3);
        else
            QThread::msleep(3);
        QThread::yieldCurrentThread();
    }
    QThread::msleep(100);
}
