#pragma once
// A Hayes GSM modem on a pseudo-terminal, for the modem state machine, the signal test and
// qlm-sim --modem. It runs on its own thread; every method may be called from any thread.
//
// A pseudo-terminal carries no modem-control lines, so the computer's DTR drop does not reach
// it: only the escape sequence and "ATH" bring it back from a call.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace qlmsim {

struct ModemOptions {
    bool echo = false;      // echoes what the computer types in command mode (ATE1)
    bool wordsOnly = false; // keeps answering in words: ATV0 is acknowledged, not obeyed
    int registration = 1;   // <stat> of "+CREG:" (1 home, 5 roaming, 2 searching, ...)
    QString operatorName = QStringLiteral("OPERATOR");
    int rssi = 17;               // "+CSQ:" signal 0..31, 99 not detectable
    int ber = 99;                // "+CSQ:" bit error rate 0..7, 99 not known
    bool answerConnects = true;  // "ATA" is followed by CONNECT
    bool callerHandshake = true; // the calling station answers "U" with "U"
    int guardMs = 1000;          // silence before and after "+++" (register S12)
    int baud = 0;                // paces what it sends at this rate; 0 = unpaced
    QString linkPath;            // optional symlink to the pty slave (removed on stop)
};

// How the simulated modem behaves, shown by qlm-sim --help.
QString modemBehaviourDescription();

class ModemSimulator {
  public:
    explicit ModemSimulator(ModemOptions o = {});
    ~ModemSimulator(); // stops
    ModemSimulator(const ModemSimulator&) = delete;
    ModemSimulator& operator=(const ModemSimulator&) = delete;

    bool start(QString* error = nullptr);
    void stop();
    bool running() const;
    QString portPath() const;

    // An incoming call: RING (in command mode only).
    void ring();
    // CONNECT, and the line is on the caller (as after "ATA").
    void connect();
    // The caller hangs up: NO CARRIER, back to command mode.
    void hangUp();
    // Bytes to the computer as they are (in a call: from the caller).
    void sendRaw(const QByteArray& bytes);

    void setEcho(bool on);
    void setWordsOnly(bool on);
    void setRegistration(int stat);
    void setOperator(const QString& name);
    void setSignal(int rssi, int ber);
    void setAnswerConnects(bool on);
    void setCallerHandshake(bool on);
    // Reads everything and answers nothing (a modem that has hung).
    void setSilent(bool on);
    // Paces what it sends: every byte takes 10/baud s. 0 = unpaced.
    void setBaud(int baud);

    bool online() const;  // in a call (data mode)
    bool numeric() const; // answers with digits (after ATV0)
    // Every command line received in command mode, from its "AT" on, without the CR.
    QStringList commands() const;
    // Every byte received from the computer, in both modes.
    QByteArray received() const;
    void clearReceived(); // both of the above
    // How many bytes from the computer it has read and dealt with, its answers to them already
    // on the line; clearReceived leaves it alone. Once it reaches what was sent, a test knows
    // that any answer has come (in command mode nothing is answered later).
    qint64 handledBytes() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qlmsim
