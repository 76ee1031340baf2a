// The commissioning procedure on its own, against the simulated controller on a pseudo-terminal
// through the real channel and receiver thread: what it switches, what it waits for, and how each
// way of going wrong ends, on a fiftieth of the real waits.
#include "core/timing.h"
#include "protocol/devicestate.h"
#include "station/commissioning.h"
#include "support/scopedtiming.h"
#include "support/simulatedline.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using std::chrono::milliseconds;

// The events that show what was done, as short words: "+4" output 4 confirmed on, "-4" off,
// "+1p3" output 1 on as output 3's pump, "i2-" input 2 seen off, "i2+" then on, "reset" or
// "no-reset" at the end.
QString Word(const CommissioningEvent& e) {
    switch (e.kind) {
    case CommissioningEvent::OutputSwitched:
        return QString(e.on ? QLatin1Char('+') : QLatin1Char('-')) + QString::number(e.channel) +
               (e.pumpFor ? QStringLiteral("p%1").arg(e.pumpFor) : QString());
    case CommissioningEvent::InputSeen:
        return QStringLiteral("i%1%2").arg(e.channel).arg(e.on ? QLatin1Char('+') : QLatin1Char('-'));
    case CommissioningEvent::ResetDone:
        return e.on ? QStringLiteral("reset") : QStringLiteral("no-reset");
    default:
        return QString();
    }
}

struct Case {
    const char* name;
    int model;
    bool pump;
    std::function<void(qlmsim::Simulator&)> setUp;
    // Called on every event, with the procedure and the simulator, for a stop or a lost line.
    std::function<void(const CommissioningEvent&, Commissioning&, qlmsim::Simulator&)> during;
    bool passed;
    CommissioningFailure failure;
    int failureChannel;
    const char* words;
};

bool FirstOn(const CommissioningEvent& e) {
    return e.kind == CommissioningEvent::OutputSwitched && e.on && e.channel == 1;
}

const Case kCases[] = {
    {"every output confirmed and every input worked", 7, false, nullptr, nullptr, true,
     CommissioningFailure::None, 0, "+1 -1 +4 -4 i2- i2+ reset"},
    {"first generation", 2, false, nullptr, nullptr, true, CommissioningFailure::None, 0,
     "+1 -1 +4 -4 +5 -5 i2- i2+ i3- i3+ reset"},
    {"pump mode switches the pumps with their output", 9, true, nullptr, nullptr, true,
     CommissioningFailure::None, 0, "+1 -1 +3 +1p3 +2p3 -3 -1p3 -2p3 +4 -4 i2- i2+ i3- i3+ i11- i11+ reset"},
    {"an output not confirmed on ends the test, commanded off all the same", 7, false,
     [](qlmsim::Simulator& s) { s.setIgnoredRequests({QStringLiteral("s04")}); }, nullptr, false,
     CommissioningFailure::OutputOn, 4, "+1 -1 -4 reset"},
    {"inputs that are never answered", 7, false,
     [](qlmsim::Simulator& s) { s.setIgnoredRequests({QStringLiteral("i")}); }, nullptr, false,
     CommissioningFailure::InputsSilent, 2, "+1 -1 +4 -4 reset"},
    {"no answer to the type request", 7, false, [](qlmsim::Simulator& s) { s.stopAnswering(true); }, nullptr,
     false, CommissioningFailure::NoContact, 0, "no-reset"},
    {"the line lost with an output on", 7, false, nullptr,
     [](const CommissioningEvent& e, Commissioning&, qlmsim::Simulator& s) {
         if (FirstOn(e)) s.stop();
     },
     false, CommissioningFailure::OutputOff, 1, "+1 no-reset"},
    {"stop with an output on switches it off and resets", 7, false, nullptr,
     [](const CommissioningEvent& e, Commissioning& c, qlmsim::Simulator&) {
         if (FirstOn(e)) c.Stop();
     },
     false, CommissioningFailure::Stopped, 0, "+1 -1 reset"},
};

class CommissioningTest : public ::testing::TestWithParam<Case> {
  protected:
    SimulatedLine line;
};

TEST_P(CommissioningTest, Runs) {
    const Case& c = GetParam();
    TimingRecord t;
    t.Attempt = milliseconds(60);
    t.CommissioningSecond = milliseconds(40);
    t.CommissioningPause = milliseconds(5);
    t.CommissioningCheck = milliseconds(2);
    const ScopedTiming timing(t);
    qlmsim::Options o;
    o.model = c.model;
    // A technician's hands on the inputs: one at a time off, then on.
    o.technician = true;
    o.toggleMs = 5;
    ASSERT_NO_FATAL_FAILURE(line.Connect(o));
    qlmsim::Simulator& sim = *line.sim;
    if (c.setUp) c.setUp(sim);

    Commissioning procedure;
    procedure.Seconds = 1;
    procedure.PumpMode = c.pump;
    QStringList words;
    procedure.OnEvent = [&](const CommissioningEvent& e) {
        if (const QString w = Word(e); !w.isEmpty()) words << w;
        if (c.during) c.during(e, procedure, sim);
    };
    const bool passed = procedure.Run();
    EXPECT_EQ(passed, c.passed);
    EXPECT_EQ(procedure.FirstFailure(), c.failure);
    EXPECT_EQ(procedure.FirstFailureChannel(), c.failureChannel);
    EXPECT_EQ(words.join(QLatin1Char(' ')), QString::fromLatin1(c.words));
    EXPECT_FALSE(procedure.Running());
    // Whatever happened, nothing is left on at a device that still answers.
    if (sim.running()) {
        ASSERT_TRUE(sim.sync());
        for (int k = 1; k <= 16; ++k) EXPECT_FALSE(sim.output(k)) << "output " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Procedure, CommissioningTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

} // namespace
