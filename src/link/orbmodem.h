#pragma once
// The modem state machine. It brings a Hayes modem on the modem port into command mode (guard
// silence, "+++", DTR drop), sends the user's initialisation commands and then waits; when the
// installation answers calls it picks up on RING and makes the short handshake with the caller
// before the line belongs to the device protocol. It works with numeric result codes only:
// 0 OK, 1 CONNECT, 2 RING, each a digit and a carriage return.
#include "comconfig.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class SerialChannel;
class ModemCallRelay;

// Cuts the modem's sleeps and waits short when its thread is asked to stop or the machine is
// restarted, so that neither has to sit out a guard time.
class ModemWake {
  public:
    void RequestStop();
    bool StopRequested() const { return stop_.load(); }
    // Wakes every waiter so that it checks its condition again.
    void Notify();
    // Waits until `until` holds or a stop is requested; false on a stop.
    bool Wait(const std::function<bool()>& until);
    // Waits `d`, or less when `until` starts to hold or a stop is requested; true when the
    // whole time passed.
    bool WaitFor(std::chrono::milliseconds d, const std::function<bool()>& until);

  private:
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable cv_;
};

// What the modem needs of the line.
class ModemPort {
  public:
    virtual ~ModemPort() = default;
    virtual int RxByte() = 0; // -1 when nothing is waiting
    virtual void TxChar(uint8_t c) = 0;
    virtual void PurgeCom() = 0;
    virtual bool IsOpen() = 0;
    virtual void SetDtr(bool on) = 0; // a port that cannot is left as it is
};

// The serial channel seen from the modem thread. QSerialPort belongs to the thread that made
// it, so every call but the read of the ring is handed to that thread and waited for; a stop
// request ends the wait (the call then does nothing, or yields -1 / false).
class SerialModemPort : public ModemPort {
  public:
    SerialModemPort(SerialChannel& channel, std::shared_ptr<ModemWake> wake);
    ~SerialModemPort() override;

    int RxByte() override;
    void TxChar(uint8_t c) override;
    void PurgeCom() override;
    bool IsOpen() override;
    void SetDtr(bool on) override;

  private:
    bool onChannelThread(const std::function<bool(SerialChannel&)>& f);

    SerialChannel& channel_;
    std::shared_ptr<ModemWake> wake_;
    std::unique_ptr<ModemCallRelay> relay_;
};

class TOrbModem {
  public:
    enum TState { Start, GuardWait, Init, Ready, Answering, AnswerHandshake, Linked };
    enum TResult { Pending, Ok, Timeout };

    // `props` gives whether calls are answered and how long a remote link lasts.
    TOrbModem(ModemPort& port, const TOrbModCom& props,
              std::shared_ptr<ModemWake> wake = std::make_shared<ModemWake>());

    // One step; the modem thread calls it every ModemPoll while the stored kind is modem.
    void Poll();
    // Starts over from Start; wins over a step running at the same time. Any thread.
    void Reset();
    bool IsReady() const { return State() == Ready; }
    TState State() const { return state_.load(); }

    // The stored connection kind and initialisation commands; any thread.
    void SetComConfig(const ComConfigRecord& config);
    bool ModemSelected() const; // ComConfig.ViaCavo is 0

    // The text, one TxChar per character, then a carriage return.
    void SendLine(const QString& text);

  private:
    using Clock = std::chrono::steady_clock;

    TResult SendCommand(const QString& command);
    bool ResultCode(char digit);
    void startLine();
    void purge();
    TResult InitStep();
    void EscapeAndReset();

    // Moves to `s` unless a Reset came in since this step began.
    bool setState(TState s);
    // False when cut short by a stop or a Reset.
    bool sleep(std::chrono::milliseconds d);
    QString initCommand(int index) const;

    ModemPort& port_;
    std::shared_ptr<ModemWake> wake_;
    const bool answerCalls_;
    const int linkOnSec_;

    std::atomic<TState> state_{Start};
    std::atomic<uint64_t> generation_{0};
    std::mutex stateLock_;
    uint64_t stepGeneration_ = 0; // generation the current step started in

    mutable std::mutex configLock_;
    ComConfigRecord config_;

    // Touched by the polling thread only.
    int CommandStep = 0;
    int InitIndex = 0;
    int LineStart = '\r';
    int LineBytes = 0; // of the line begun at LineStart: none, one, or more (2)
    Clock::time_point Deadline;
    Clock::time_point LinkedAt;
};
