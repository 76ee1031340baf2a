#pragma once
// The serial channel: the port, a 1000-byte receive ring filled on the GUI thread when the port
// reports data, and the three operations the protocol uses.
#include "channel.h"
#include "lineconfig.h"

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <atomic>
#include <chrono>
#include <mutex>

class SerialChannel : public QObject, public Channel {
    Q_OBJECT
  public:
    static constexpr int RingSize = 1000;

    explicit SerialChannel(QObject* parent = nullptr);
    ~SerialChannel() override;

    int RxByte() override;
    int RxBytes(uint8_t* buf, int max) override;
    uint8_t TxChar(uint8_t c) override;
    void PurgeCom() override;

    // Closes any open port, then opens `device` ("None" leaves it closed). Failures are silent
    // here; LastOpenError tells why for callers that report it.
    void OpenPort(const QString& device, BaudRate baud, Parity parity, DataBits dataBits, StopBits stopBits);
    void Close();
    bool IsOpen() const;
    QString Device() const;
    // The port last asked for as the lists name it; empty or "None" when none was chosen.
    QString ChosenPort() const { return chosen_; }
    bool PortChosen() const { return !chosen_.isEmpty() && chosen_ != QLatin1String("None"); }
    QSerialPort::SerialPortError LastOpenError() const { return lastOpenError_; }
    QString LastOpenErrorText() const { return lastOpenErrorText_; }
    // Raises DTR then RTS; a port that cannot (a pseudo-terminal) is left as it is.
    void RaiseModemLines();
    // Drives DTR alone (the modem's reset); false where the port cannot, which callers tolerate.
    bool SetDtr(bool on);

    // Stores received bytes in the ring (the data-received handler). Public for tests.
    void ComPortRxData();
    void PushReceived(const char* data, qsizetype n);
    int Unread() const;
    qint64 DroppedBytes() const { return dropped_; }

    // A device name in the port lists may stand for another path (the simulator, --port).
    static void SetPortAlias(const QString& name, const QString& path);
    static QString ResolvePort(const QString& name);

  signals:
    void portLost(const QString& device, const QString& reason);

  private:
    void onError(QSerialPort::SerialPortError e);
    void clearPort();

    QSerialPort* port_;
    uint8_t ring_[RingSize] = {};
    std::atomic<int> rxWrite_{0};
    std::atomic<int> rxRead_{0};
    std::mutex readLock_;
    std::mutex txLock_;
    qint64 dropped_ = 0;
    QSerialPort::SerialPortError lastOpenError_ = QSerialPort::NoError;
    QString lastOpenErrorText_;
    QString chosen_;
    bool closing_ = false;
    bool lostPending_ = false;
    std::chrono::steady_clock::time_point closedAt_{};
    bool wasClosed_ = false;
};
