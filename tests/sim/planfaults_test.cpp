// What the simulated device offers a test plan: an analog input read with noise, and a parameter
// it acknowledges but does not take; both gone on a fresh device.
#include "device.h"
#include "protocol/codec.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Analog input 1 as the inputs reply of either generation carries it.
int AnalogInReply(qlmsim::Device& d) {
    std::string r;
    const bool second = d.secondGeneration();
    EXPECT_TRUE(d.answer(second ? "i" : "I", false, r));
    int c = second ? 5 : 3;
    bool err = false;
    const int v = DecodeNibbleByte(r, c, err);
    EXPECT_FALSE(err);
    return v;
}

TEST(PlanFaults, NoiseStaysWithinItsBandAroundTheValueAndMoves) {
    struct Case {
        int model, value, noise, lo, hi;
    };
    const Case cases[] = {
        {8, 100, 5, 95, 105}, // second generation
        {1, 100, 5, 95, 105}, // first generation
        {8, 2, 5, 0, 7},      // held to 0..255
        {8, 100, 0, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model * 1000 + c.value);
        qlmsim::Device d(c.model);
        d.setAnalog(1, c.value);
        d.setAnalogNoise(1, c.noise);
        std::set<int> seen;
        for (int i = 0; i < 200; ++i) {
            const int v = AnalogInReply(d);
            EXPECT_GE(v, c.lo);
            EXPECT_LE(v, c.hi);
            seen.insert(v);
        }
        EXPECT_EQ(seen.size() > 1, c.noise > 0);
        EXPECT_EQ(d.analog(1), c.value) << "the set value stays as set";
    }
}

TEST(PlanFaults, ARefusedParameterIsAcknowledgedButKeepsItsValue) {
    for (const int model : {1, 8}) {
        SCOPED_TRACE(model);
        qlmsim::Device d(model);
        d.setParameterRefused(5, true);
        std::string r;
        ASSERT_TRUE(d.answer("W05:0022", false, r));
        EXPECT_EQ(r, "W05");
        EXPECT_EQ(d.parameter(5), 50);
        ASSERT_TRUE(d.answer("W06:0022", false, r));
        EXPECT_EQ(d.parameter(6), 22) << "only parameter 5 is refused";
        d.reset(model);
        EXPECT_FALSE(d.parameterRefused(5));
        EXPECT_EQ(d.analogNoise(1), 0);
    }
}

} // namespace
