#pragma once
// The measurement of the modem signal test, shared by its window and qlm-cli: whether a GSM
// modem is registered in a network, the operator's name, the signal strength and the bit error
// rate, asked with "AT+CREG?", "AT+COPS?" and "AT+CSQ". Runs on the channel's (GUI) thread and
// processes events while it waits, which is how received bytes reach the ring.
#include <QString>
#include <chrono>

class Channel;
class TOrbThreadCom;
struct TOrbModCom;

struct SignalMeasurement {
    bool Registered = false; // home network or roaming
    QString Operator;        // the network's name; the no-network text when not registered
    int Signal = 0;          // 1..31 on the bar, 0 when unknown or not detectable
    int ErrorRate = 0;       // as the modem reports it (99: not known)
};

class ModemSignalTest {
  public:
    // `noNetworkText` is shown as operator while the modem is not registered.
    ModemSignalTest(Channel& channel, TOrbThreadCom& thread, const QString& noNetworkText);
    ~ModemSignalTest(); // gives the line back to the modem thread

    // The window's opening: when the modem is ready, pauses the modem thread and asks for
    // operator names in long alphanumeric form. No answer is awaited.
    void Start();
    // One measurement. With the modem not ready nothing is sent and the result is empty.
    // The modem thread is paused while it runs and resumed at its end.
    SignalMeasurement Measure();
    // The window closes: a running measurement ends its current wait at once.
    void Stop();
    bool Closing() const { return closing_; }

  private:
    void send(const char* command);
    // Scans for `tag` until the deadline; the window of recent bytes lets an echoed command
    // pass without matching.
    bool scanFor(const QByteArray& tag);
    // The next byte of an answer already under way, or -1 once the deadline passed.
    int readByte();
    bool waitOver() const;

    Channel& channel_;
    TOrbThreadCom& thread_;
    const QString noNetworkText_;
    bool closing_ = false;
    bool measuring_ = false;
    bool paused_ = false; // this test paused the modem thread
    std::chrono::steady_clock::time_point deadline_;
};

// StrNoNetwork, or "No Network" when that is empty.
QString NoNetworkText(const TOrbModCom& props);
