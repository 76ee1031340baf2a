#pragma once
// qlm-cli, qlm-sim and qlmtester scale every wait of the timing record by one environment
// variable, so that end-to-end tests run the real programs on short timeouts.
#include "core/timing.h"

inline constexpr const char* kTimingScaleVariable = "QLM_TIMING_SCALE";
inline constexpr double kTimingScaleMin = 0.01;
inline constexpr double kTimingScaleMax = 100.0;

// Every wait of `timing` times `scale`; a wait that was not zero stays at least one unit long.
TimingRecord ScaledTiming(const TimingRecord& timing, double scale);
// Parses a scale; false for junk, NaN or a value out of kTimingScaleMin..kTimingScaleMax.
bool ParseTimingScale(const char* text, double& scale);
// Applies the variable at the start of `program`: an unusable value is ignored with a message on
// standard error, and the defaults stay.
void ApplyTimingScaleFromEnvironment(const char* program);
