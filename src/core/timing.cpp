/*
 * Holds the single process-wide timing record. SetTiming and ResetTiming replace it.
 */
#include "core/timing.h"

namespace {
TimingRecord g_timing;
}

const TimingRecord& Timing() {
    return g_timing;
}
void SetTiming(const TimingRecord& timing) {
    g_timing = timing;
}
void ResetTiming() {
    g_timing = TimingRecord{};
}
