/*
 * Multiplies every wait of a timing record by one factor. The factor can come from the environment
 * variable named by kTimingScaleVariable, which lets a run go faster or slower in one step.
 */
#include "core/timingscale.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
template <typename Duration> void scaleWait(Duration& d, double factor) {
    // Waits of zero or less are left as they are, so a disabled wait stays disabled.
    if (d.count() <= 0) return;
    const double v = std::round(static_cast<double>(d.count()) * factor);
    // A scaled wait never drops below 1. For example, 25 ms times 0.01 rounds to 0 and becomes 1
    // ms, while 1000 ms times 0.01 becomes 10 ms.
    d = Duration(std::max<typename Duration::rep>(1, static_cast<typename Duration::rep>(v)));
}
} // namespace

TimingRecord ScaledTiming(const TimingRecord& timing, double factor) {
    // A new wait must be added below, or a scaled run would keep it at its full length.
    static_assert(sizeof(TimingRecord) == 41 * sizeof(std::chrono::milliseconds),
                  "scale every wait of the timing record in ScaledTiming");
    TimingRecord t = timing;
    // The list holds the 40 millisecond fields. ReceiverStreamWait, in microseconds, is scaled on
    // its own below.
    for (auto* d :
         {&t.Attempt,          &t.PortOpenSettle,      &t.PortListSettle,     &t.PortCloseDrain,
          &t.ThreadStop,       &t.ReceiverIdle,        &t.LanguageRecheck,    &t.AnswerTick,
          &t.FileLockWait,     &t.FileLockPoll,        &t.TraceFlush,         &t.TraceRefresh,
          &t.ChartSample,      &t.TesterTick,          &t.TesterNoAnswer,     &t.TesterCountersPeriod,
          &t.ResetSettle,      &t.CommissioningSecond, &t.CommissioningPause, &t.CommissioningCheck,
          &t.ModemPoll,        &t.ModemGuard,          &t.ModemEscapePause,   &t.ModemDtrDrop,
          &t.ModemDtrSettle,   &t.ModemCommand,        &t.ModemAnswer,        &t.ModemHandshake,
          &t.ModemLinkSecond,  &t.ModemTestWait,       &t.ModemPump,          &t.SignalCycle,
          &t.SignalCopsSettle, &t.SignalAnswer,        &t.ServerConnect,      &t.ServerSync,
          &t.ServerBackoffMax, &t.ViewRefresh,         &t.ViewOpen,           &t.ServerSoon})
        scaleWait(*d, factor);
    scaleWait(t.ReceiverStreamWait, factor);
    return t;
}

bool ParseTimingScale(const char* text, double& scale) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // This rejects overflow (errno set), text with no number, trailing characters such as "0.5x",
    // and inf or nan. In each of these cases `scale` is left unchanged.
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v)) return false;
    if (v < kTimingScaleMin || v > kTimingScaleMax) return false;
    scale = v;
    return true;
}

void ApplyTimingScaleFromEnvironment(const char* program) {
    const char* text = std::getenv(kTimingScaleVariable);
    // An unset or empty variable changes nothing and prints nothing.
    if (!text || !*text) return;
    double factor = 1.0;
    if (!ParseTimingScale(text, factor)) {
        std::fprintf(stderr, "%s: ignoring %s=\"%s\": not a number from %g to %g\n", program,
                     kTimingScaleVariable, text, kTimingScaleMin, kTimingScaleMax);
        return;
    }
    // The defaults are scaled, not the record in force, so applying the variable twice does not
    // compound the factor.
    SetTiming(ScaledTiming(TimingRecord{}, factor));
}
