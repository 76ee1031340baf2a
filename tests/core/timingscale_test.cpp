// The scale of the timing record that end-to-end tests give qlm-cli, qlm-sim and qlmtester:
// what counts as a scale, and that a scaled wait never becomes zero.
#include "core/timingscale.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(TimingScale, AcceptsOnlyANumberInRange) {
    struct Case {
        const char* text;
        bool ok;
        double scale;
    };
    const Case cases[] = {{"0.1", true, 0.1},   {"1", true, 1.0},     {"100", true, 100.0},
                          {"0.01", true, 0.01}, {"2e-2", true, 0.02}, {nullptr, false, 0},
                          {"", false, 0},       {"abc", false, 0},    {"0.5x", false, 0},
                          {" ", false, 0},      {"0", false, 0},      {"-1", false, 0},
                          {"0.001", false, 0},  {"101", false, 0},    {"1e999", false, 0},
                          {"nan", false, 0},    {"inf", false, 0}};
    for (const Case& c : cases) {
        double scale = -7;
        EXPECT_EQ(ParseTimingScale(c.text, scale), c.ok) << (c.text ? c.text : "(null)");
        EXPECT_DOUBLE_EQ(scale, c.ok ? c.scale : -7) << (c.text ? c.text : "(null)");
    }
}

TEST(TimingScale, ShortensEveryWaitButNeverToZero) {
    TimingRecord base;
    base.PortCloseDrain = milliseconds(0);
    const TimingRecord t = ScaledTiming(base, 0.1);
    EXPECT_EQ(t.Attempt, milliseconds(100));
    EXPECT_EQ(t.ModemAnswer, milliseconds(6000));
    EXPECT_EQ(t.SignalAnswer, milliseconds(500));
    EXPECT_EQ(t.CommissioningSecond, milliseconds(100));
    EXPECT_EQ(t.AnswerTick, milliseconds(1)); // 0.3 ms would busy-wait
    EXPECT_EQ(t.ModemPump, milliseconds(1));
    EXPECT_EQ(t.ReceiverStreamWait, microseconds(5));
    EXPECT_EQ(t.PortCloseDrain, milliseconds(0)); // no wait stays no wait
    EXPECT_EQ(ScaledTiming(TimingRecord{}, 2.0).ModemGuard, milliseconds(6000));
}

// The variable as the programs read it: junk leaves the defaults in force.
TEST(TimingScale, EnvironmentSetsOrKeepsTheRecord) {
    const char* name = kTimingScaleVariable;
    setenv(name, "0.5", 1);
    ApplyTimingScaleFromEnvironment("timingscale_test");
    EXPECT_EQ(Timing().Attempt, milliseconds(500));
    ResetTiming();
    setenv(name, "fast", 1);
    ApplyTimingScaleFromEnvironment("timingscale_test");
    EXPECT_EQ(Timing().Attempt, TimingRecord{}.Attempt);
    unsetenv(name);
    ApplyTimingScaleFromEnvironment("timingscale_test");
    EXPECT_EQ(Timing().Attempt, TimingRecord{}.Attempt);
    ResetTiming();
}

} // namespace
