// The simulated device's analog wave, which gives the analog chart something to draw: it moves
// each present input, one step per monitor frame, over most of the range and back to where it
// began after one period; absent inputs stay 0.
#include "device.h"
#include "protocol/devicestate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

TEST(AnalogWave, MovesEveryPresentInputOverOnePeriodAndLeavesTheOthersAtZero) {
    for (int model = 1; model <= 9; ++model) {
        SCOPED_TRACE(model);
        const CapabilitySet caps = CapabilitiesOf(model);
        qlmsim::Device d(model);
        int low[5] = {255, 255, 255, 255, 255}, high[5] = {};
        int largestStep = 0;
        for (unsigned step = 0; step < qlmsim::Device::kWaveFrames; ++step) {
            int before[5];
            for (int k = 1; k <= 4; ++k) before[k] = d.analog(k);
            d.analogWaveStep();
            for (int k = 1; k <= 4; ++k) {
                low[k] = std::min(low[k], d.analog(k));
                high[k] = std::max(high[k], d.analog(k));
                largestStep = std::max(largestStep, std::abs(d.analog(k) - before[k]));
            }
        }
        for (int k = 1; k <= 4; ++k) {
            SCOPED_TRACE(k);
            if (!caps.AnalogPresent[k]) {
                EXPECT_EQ(high[k], 0);
                continue;
            }
            EXPECT_LE(low[k], 40);
            EXPECT_GE(high[k], 216);
            EXPECT_EQ(d.analog(k), 128) << "one period brings it back to the start";
        }
        EXPECT_LE(largestStep, 5) << "a slow wave, not a jump";
    }
}

} // namespace
