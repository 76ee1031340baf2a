#pragma once
// The modem tests' bench: the simulated modem on a pseudo-terminal, the serial channel open
// on it, and the modem thread driving the state machine through that channel.
#include "core/timing.h"
#include "link/comconfig.h"
#include "link/orbthreadcom.h"
#include "link/serialchannel.h"
#include "modem.h"
#include "support/testsupport.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

// Guard times, waits and port pauses in milliseconds; the simulated modem's guard is kSimGuardMs.
TimingRecord ShortModemTiming();
constexpr int kSimGuardMs = 3;

// For a modem that is never ready, from now on: short command waits, and a test wait that a
// machine taking words or silence for an answer would be ready within, a few command waits in.
void ShortenWaitsForAModemNeverReady();

// Tests that run the modem on those short times; `Shorten` changes one of them for a test.
class ShortModemTimingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        SetTiming(ShortModemTiming());
    }
    void TearDown() override { ResetTiming(); }

    void Shorten(void (*change)(TimingRecord&)) {
        TimingRecord t = Timing();
        change(t);
        SetTiming(t);
    }
};

class ModemRig {
  public:
    explicit ModemRig(const TOrbModCom& props = {}, qlmsim::ModemOptions options = {});
    ~ModemRig(); // the thread stops before the channel closes

    // Starts the modem, opens the channel on it and starts the thread; false when any fails.
    bool Open();
    // The record the thread sees: the modem kind (or cable) and up to three commands; then Reset.
    void Configure(const QStringList& inits, bool modemKind = true);
    // Processes events until the machine is in `state`.
    bool WaitForState(TOrbModem::TState state, int ms = 10000);
    // Processes events until the thread has begun and ended a whole step after the call: what a
    // polled machine does at its next step, it has done by then.
    bool WaitForWholeStep();
    TOrbModem& Modem() { return thread->Modem(); }

    TOrbModCom props;
    qlmsim::ModemSimulator sim;
    SerialChannel channel;
    std::unique_ptr<TOrbThreadCom> thread;
};
