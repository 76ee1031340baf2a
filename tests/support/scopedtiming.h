#pragma once
// A timing record in force for a scope; the defaults are back when it goes, even after a failed
// assertion.
#include "core/timing.h"

class ScopedTiming {
  public:
    explicit ScopedTiming(const TimingRecord& timing) { SetTiming(timing); }
    ~ScopedTiming() { ResetTiming(); }
    ScopedTiming(const ScopedTiming&) = delete;
    ScopedTiming& operator=(const ScopedTiming&) = delete;
};

// The simulated device of the program under test sends its monitor frames every `ms` for a scope,
// then at its own 200 ms again: tests that wait for fresh frames after each change run faster.
template <class Simulator> class ScopedMonitorPeriod {
  public:
    ScopedMonitorPeriod(Simulator* sim, int ms) : sim_(sim) { sim_->setMonitorMs(ms); }
    ~ScopedMonitorPeriod() { sim_->setMonitorMs(200); }
    ScopedMonitorPeriod(const ScopedMonitorPeriod&) = delete;
    ScopedMonitorPeriod& operator=(const ScopedMonitorPeriod&) = delete;

  private:
    Simulator* sim_;
};
