#pragma once
// The device views against the built-in simulated device: the whole program with a simulated
// model 8, started once per test program; every test gets a fresh device, its own scripted
// dialogs and closes what it opened.
#include "core/dialogs.h"
#include "core/timing.h"
#include "shell/application.h"
#include "support/datasheet.h"
#include "support/testsupport.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace qlmsim {
class Simulator;
}
class TMonitorFrm;
class TParametriFrm;
class TParametriBoolFrm;

// The channels a model shows in the Monitor, as the data sheet lists them.
struct ModelChannels {
    int model;
    const char *inputs, *analog, *outputs, *alarms;
};
// Model 1..9; any other type has nothing.
ModelChannels ModelChannelsOf(int model);

// The views' simulated device sends a monitor frame this often (the program's own sends one every
// 200 ms): each test starts by waiting for a fresh frame, and most wait for more.
inline constexpr int kViewsMonitorMs = 40;
// The program's timing with the views refreshed as often as frames come: in force from each
// test's start; a test that sets its own starts from this one. A test that gets frames more
// often refreshes as often as they come.
TimingRecord ViewsTiming(std::chrono::milliseconds refresh = std::chrono::milliseconds(kViewsMonitorMs));
// The attempt of every transaction from now on, the rest of the timing in force kept: 20 ms
// while a request is ignored on purpose, so that nothing waits long for what cannot come.
void SetAttempt(std::chrono::milliseconds attempt);

// A request the device answers after everything sent to it before: once its answer is in, the
// request log holds all of that and every frame the device sent before it has been taken in.
// Not while a job runs or the device is silent.
void SyncWithDevice();

// Runs `action` once from the event loop, as soon as `when` holds: the program's own waits
// process events, so it runs in the middle of a window's job.
class Watcher {
  public:
    Watcher(std::function<bool()> when, std::function<void()> action);

  private:
    std::function<bool()> when_;
    std::function<void()> action_;
    QTimer timer_;
};

class ViewsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static qlmsim::Simulator* sim();
    static TParametriFrm* Par();
    static TParametriBoolFrm* Bool();
    static TMonitorFrm* Mon();

    // A fresh device of that model, seen by the receiver through its monitor frames.
    static void SetToModel(int model);

    // A read the device answers in full; its message is not what the caller checks.
    void ReadFromDevice();
    // A row of the Parameters view disabled, or enabled with that value in its edit.
    void ExpectRowDisabled(int k);
    void ExpectRowShows(int k, int value);

    inline static ProgramDirs* dirs = nullptr;
    inline static AppSession* session = nullptr;
    inline static bool started = false;

    ScriptedDialogs dialogs;
    DialogsGuard guard{&dialogs};
};
