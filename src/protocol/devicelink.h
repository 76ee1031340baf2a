#pragma once
// The one owner of the link to the device: the serial channel, the receiver thread and the
// current-channel registration. The windows, qlm-cli, tests and benchmarks all hold one; nothing
// else registers a channel. The receiver stops before the channel goes.
#include "link/serialchannel.h"
#include "protocol/threadcom.h"

#include <QObject>
#include <memory>

class DeviceLink : public QObject {
    Q_OBJECT
  public:
    // Registers the channel as the current one and starts the receiver, switched off.
    explicit DeviceLink(QObject* parent = nullptr);
    ~DeviceLink() override;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    SerialChannel& Channel() { return channel_; }
    // Null once the receiver was stopped.
    TThreadCom* Receiver() const { return thread_.get(); }
    void SetReceiving(bool on);
    // Waits until the receiver made its first purge (see TThreadCom::WaitUntilListening).
    bool WaitUntilListening(int ms) const;
    // Asks the receiver to stop and waits until it has ended.
    void StopReceiver();

  signals:
    // The port hung up (adapter pulled, peer closed). The device state already says LinkLost.
    void portLost(const QString& device, const QString& reason);

  private:
    SerialChannel channel_; // declared first: it outlives the receiver
    std::unique_ptr<TThreadCom> thread_;
};
