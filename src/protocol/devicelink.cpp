#include "protocol/devicelink.h"

#include "core/timing.h"
#include "protocol/devicestate.h"

#include <QDeadlineTimer>

DeviceLink::DeviceLink(QObject* parent) : QObject(parent) {
    SetCurrentChannel(&channel_);
    connect(&channel_, &SerialChannel::portLost, this, [this](const QString& device, const QString& reason) {
        // The views show the error label until frames arrive again on a reopened port.
        DeviceState.LinkLost = true;
        emit portLost(device, reason);
    });
    thread_ = std::make_unique<TThreadCom>();
}

DeviceLink::~DeviceLink() {
    StopReceiver();
    if (CurrentChannel() == &channel_) SetCurrentChannel(nullptr);
    channel_.Close();
}

void DeviceLink::SetReceiving(bool on) {
    if (thread_) thread_->ReceiveEnabled = on;
}

bool DeviceLink::WaitUntilListening(int ms) const {
    return thread_ && thread_->WaitUntilListening(ms);
}

void DeviceLink::StopReceiver() {
    if (!thread_) return;
    thread_->StopRequested = true;
    // Ends as soon as the thread has; one still busy after the pause is waited for all the same,
    // since the channel it reads may go next.
    thread_->wait(QDeadlineTimer(Timing().ThreadStop));
    thread_.reset();
}
