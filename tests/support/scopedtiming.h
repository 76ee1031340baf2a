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
