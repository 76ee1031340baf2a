// The pause before a serial port is opened: some adapters refuse a port opened again at once, so
// a reopen waits until the settle time has passed since the close; a first open, or an "open"
// of "None", does not wait at all. Times come from the timing record; a wait that should not
// happen is made ten seconds long, so that a test that waited it would show it.
#include "core/timing.h"
#include "support/ptychannel.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class SettleTest : public ChannelTest {
  protected:
    void TearDown() override { ResetTiming(); }

    static void Settle(Clock::duration d) {
        TimingRecord t;
        t.PortOpenSettle = std::chrono::duration_cast<milliseconds>(d);
        t.PortCloseDrain = milliseconds(1);
        SetTiming(t);
    }
    void OpenAgain() { ch.OpenPort(pty.path(), br__9600, pNone, db8bits, sbOne); }
};

TEST_F(SettleTest, AFirstOpenDoesNotWaitTheSettleTime) {
    Settle(std::chrono::seconds(10));
    const auto t0 = Clock::now();
    Open();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10)) << "waited the settle time";
}

TEST_F(SettleTest, AReopenWaitsAtLeastTheSettleTime) {
    const struct {
        const char* what;
        bool closeFirst;
    } cases[] = {{"open while open", false}, {"close, then open", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Settle(milliseconds(0));
        Open();
        Settle(milliseconds(50));
        const auto t0 = Clock::now();
        if (c.closeFirst) ch.Close();
        OpenAgain();
        EXPECT_GE(Clock::now() - t0, milliseconds(50)) << "did not wait the settle time";
        EXPECT_TRUE(ch.IsOpen()) << ch.LastOpenErrorText().toStdString();
        ch.Close();
    }
}

TEST_F(SettleTest, ChoosingNoneAfterAPortWasClosedDoesNotWait) {
    Open();
    ch.Close();
    Settle(std::chrono::seconds(10));
    const auto t0 = Clock::now();
    ch.OpenPort(QStringLiteral("None"), br__9600, pNone, db8bits, sbOne);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10)) << "waited the settle time";
    EXPECT_FALSE(ch.IsOpen());
}

} // namespace
