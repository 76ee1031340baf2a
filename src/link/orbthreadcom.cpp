/*
 * Sets up the modem thread and the GUI-side waits for it. The shared wake is built before the port
 * and the machine that use it, and the thread starts at once. Each loop turn is counted, steps the
 * machine when it is not paused and modem is selected, then sleeps ModemPoll.
 */
#include "orbthreadcom.h"

#include "comconfig.h"
#include "core/timing.h"

#include <QCoreApplication>

TOrbThreadCom::TOrbThreadCom(SerialChannel& channel, const TOrbModCom& props)
    : wake_(std::make_shared<ModemWake>()), port_(channel, wake_), modem_(port_, props, wake_) {
    start(QThread::IdlePriority);
}

TOrbThreadCom::~TOrbThreadCom() {
    // Waking first cuts short any guard-time sleep or pending port call, so wait() does not sit it
    // out.
    RequestStop();
    wait();
}

void TOrbThreadCom::run() {
    while (!wake_->StopRequested()) {
        turns_.fetch_add(1, std::memory_order_acq_rel);
        if (!PollPaused.load() && modem_.ModemSelected()) modem_.Poll();
        // With no condition, only a stop ends the sleep early.
        wake_->WaitFor(Timing().ModemPoll, {});
    }
}

bool AwaitModemReady(const TOrbModem& modem, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The modem thread's port calls are queued to this thread, so without this the machine
        // could never reach Ready.
        QCoreApplication::processEvents();
        if (modem.IsReady()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QThread::msleep(static_cast<unsigned long>(Timing().ModemPump.count()));
    }
}

bool TestModem(ComLink& link, TOrbThreadCom& thread) {
    link.ControlsToConfig();
    link.ConnectSelected();
    thread.SetComConfig(link.ComConfig);
    thread.Modem().Reset();
    return AwaitModemReady(thread.Modem(), Timing().ModemTestWait);
}
