// The simulated technician: during a commissioning test each present input must be seen off and
// then on, one after the other; the technician's steps give every model's inputs that pattern.
#include "device.h"
#include "protocol/devicestate.h"
#include "simulator.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Technician, EveryPresentInputInTurnGoesOffThenOnAlone) {
    for (int model = 1; model <= 9; ++model) {
        SCOPED_TRACE(model);
        const CapabilitySet caps = CapabilitiesOf(model);
        std::vector<int> present;
        for (int k = 1; k <= 16; ++k)
            if (caps.InputPresent[k]) present.push_back(k);
        qlmsim::Device d(model);
        // An input left on by someone else must go off first, as a commissioning test expects.
        d.setInput(present.back(), true);

        std::vector<int> pressedInOrder;
        bool seenOff[17] = {};
        int previous = 0;
        for (std::size_t step = 0; step < 2 * 3 * present.size(); ++step) {
            d.technicianStep();
            int on = 0, count = 0;
            for (int k = 1; k <= 16; ++k) {
                if (!d.input(k)) {
                    seenOff[k] = true;
                    continue;
                }
                ++count;
                on = k;
                EXPECT_TRUE(caps.InputPresent[k]) << "input " << k << " on a model that lacks it";
                EXPECT_TRUE(seenOff[k]) << "input " << k << " on before it was seen off";
            }
            EXPECT_LE(count, 1) << "step " << step;
            if (on && on != previous) pressedInOrder.push_back(on);
            previous = on;
        }
        // Twice round, in channel order.
        std::vector<int> expected = present;
        expected.insert(expected.end(), present.begin(), present.end());
        EXPECT_EQ(pressedInOrder, expected);
    }
}

TEST(Technician, WorksTheInputsOnlyWhileTheStepsRun) {
    CoreApp();
    qlmsim::Options o;
    o.model = 7; // one input: 2
    o.technician = true;
    o.toggleMs = 5;
    qlmsim::Simulator sim(o);
    ASSERT_TRUE(sim.start());
    EXPECT_TRUE(sim.technician());
    EXPECT_TRUE(WaitUntil([&] { return sim.input(2); }, 3000));
    EXPECT_TRUE(WaitUntil([&] { return !sim.input(2); }, 3000));

    sim.setToggleMs(0);
    sim.setModel(7);         // a fresh device: every input off
    ASSERT_TRUE(sim.sync()); // the steps have stopped: input 2 never comes on again
    EXPECT_FALSE(WaitUntil([&] { return sim.input(2); }, 30)) << "a step after the stop";
    EXPECT_FALSE(sim.input(2));

    // Back to the counting pattern: input 2 is the first bit and comes on at the first step.
    sim.setTechnician(false);
    sim.setToggleMs(5);
    EXPECT_TRUE(WaitUntil([&] { return sim.input(2); }, 3000));
}

} // namespace
