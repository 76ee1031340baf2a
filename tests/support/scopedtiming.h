#pragma once
// A timing record in force for a scope; the one before is back when it goes, even after a failed
// assertion.
#include "core/timing.h"

// `t` with short pauses before a port listing and a reopening (the setup dialog reconnects at
// every load and save, a hung-up port is opened again); settle_test keeps the real ones.
inline TimingRecord ShortPortPauses(TimingRecord t = {}) {
    t.PortOpenSettle = std::chrono::milliseconds(20);
    t.PortListSettle = std::chrono::milliseconds(20);
    return t;
}

class ScopedTiming {
  public:
    explicit ScopedTiming(const TimingRecord& timing) : before_(Timing()) { SetTiming(timing); }
    ~ScopedTiming() { SetTiming(before_); }
    ScopedTiming(const ScopedTiming&) = delete;
    ScopedTiming& operator=(const ScopedTiming&) = delete;

  private:
    TimingRecord before_;
};

// The simulated device of the program under test sends its monitor frames every `ms` for a scope,
// then at the period it had before.
template <class Simulator> class ScopedMonitorPeriod {
  public:
    ScopedMonitorPeriod(Simulator* sim, int ms) : sim_(sim), before_(sim->monitorMs()) {
        sim_->setMonitorMs(ms);
    }
    ~ScopedMonitorPeriod() { sim_->setMonitorMs(before_); }
    ScopedMonitorPeriod(const ScopedMonitorPeriod&) = delete;
    ScopedMonitorPeriod& operator=(const ScopedMonitorPeriod&) = delete;

  private:
    Simulator* sim_;
    int before_;
};
