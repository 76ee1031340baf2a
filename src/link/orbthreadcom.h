#pragma once
// The modem thread: steps the modem state machine every ModemPoll while the stored connection
// kind is modem and the signal test has not paused it. It runs at the lowest priority and
// talks to the modem only through the serial channel.
#include "orbmodem.h"

#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>

class ComLink;

class TOrbThreadCom : public QThread {
  public:
    // Starts running at once. `channel` lives on the calling (GUI) thread and outlives this.
    TOrbThreadCom(SerialChannel& channel, const TOrbModCom& props);
    ~TOrbThreadCom() override; // RequestStop, then waits for the thread

    TOrbModem& Modem() { return modem_; }
    const TOrbModem& Modem() const { return modem_; }
    // The stored record (connection kind, initialisation commands); call after every load,
    // save or default of the settings, before the modem's Reset.
    void SetComConfig(const ComConfigRecord& config) { modem_.SetComConfig(config); }

    // Ends the loop; a step in the middle of a guard time or a port call ends at once.
    void RequestStop() { wake_->RequestStop(); }
    bool StopRequested() const { return wake_->StopRequested(); }
    // Set by the signal test while it talks to the modem itself.
    std::atomic<bool> PollPaused{false};
    // Steps begun since the thread started, polled or not. Once this has grown by two, a whole
    // step began after the caller read it.
    uint64_t Turns() const { return turns_.load(std::memory_order_acquire); }

  protected:
    void run() override;

  private:
    std::shared_ptr<ModemWake> wake_;
    SerialModemPort port_;
    TOrbModem modem_;
    std::atomic<uint64_t> turns_{0};
};

// Processes events (the modem thread's port calls run on this thread) until the modem is ready
// or `limit` has passed; true when it is ready.
bool AwaitModemReady(const TOrbModem& modem, std::chrono::milliseconds limit);

// The setup dialog's modem test: the controls into the record (the file is not written), the
// port reopened, the machine restarted; then up to ModemTestWait for the ready state.
bool TestModem(ComLink& link, TOrbThreadCom& thread);
