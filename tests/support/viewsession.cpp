/*
 * Sets up the views suite: one program session on a simulated model 8, started once per test
 * program, and for each test the timing, the simulator's settings and a fresh model, with any open
 * view closed afterwards. Small helpers read a model's data sheet row, change the timing, sync
 * with the device and fire actions from the event loop.
 */
#include "support/viewsession.h"

#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "shell/mainfrm.h"
#include "simulator.h"
#include "support/appsession.h"
#include "support/scopedtiming.h"
#include "views/monitorfrm.h"
#include "views/parametriboolfrm.h"
#include "views/parametrifrm.h"

#include <QCheckBox>
#include <QSpinBox>

ModelChannels ModelChannelsOf(int model) {
    const CapabilityRow* r = DataSheetRow(model);
    // An unknown model gets empty channel strings, not null pointers.
    if (!r) return {model, "", "", "", ""};
    return {model, r->inputs, r->analog, r->outputs, r->alarms};
}

void ViewsTest::SetUpTestSuite() {
    GuiApp();
    dirs = new ProgramDirs;
    // Dialogs during start-up go to a script of their own, gone before any test; each test
    // installs its own.
    ScriptedDialogs startup; // a first run has no settings files
    DialogsGuard guard(&startup);
    session = new AppSession;
    QString why;
    started = session->Start(SimulatedAppOptions(8), &why);
    ASSERT_TRUE(started) << why.toStdString();
    session->Main()->show(); // enables the receiver
}

void ViewsTest::TearDownTestSuite() {
    delete session; // stops
    session = nullptr;
    delete dirs;
    dirs = nullptr;
}

TimingRecord ViewsTiming(std::chrono::milliseconds refresh) {
    TimingRecord t;
    t.ViewRefresh = refresh;
    return ShortPortPauses(t); // a hung-up port is opened again
}

void SetAttempt(std::chrono::milliseconds attempt) {
    TimingRecord t = Timing();
    t.Attempt = attempt;
    SetTiming(t);
}

void SyncWithDevice() {
    ASSERT_TRUE(IdentifyDevice()) << "the device did not answer its type";
}

Watcher::Watcher(std::function<bool()> when, std::function<void()> action)
    : when_(std::move(when)), action_(std::move(action)) {
    // Polls every 2 ms; the timer stops before the action, so the action runs once even if it
    // processes events while the condition still holds.
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (!when_()) return;
        timer_.stop();
        action_();
    });
    timer_.start();
}

void ViewsTest::SetUp() {
    ASSERT_TRUE(started);
    SetTiming(ViewsTiming());
    sim()->setMonitorMs(kViewsMonitorMs);
    sim()->setToggleMs(0); // inputs change only when a test says so
    sim()->setAnalogWave(false);
    sim()->setFaults({});
    sim()->setIgnoredRequests({});
    SetToModel(8);
    // Cleared after the model change, so the request log holds only what the test itself causes.
    sim()->clearRequests();
}

void ViewsTest::TearDown() {
    ResetTiming();
    // Timing is reset even when the start failed; the rest needs a running session.
    if (!started) return;
    for (ViewId id : {ViewId::ParametriBool, ViewId::Parametri, ViewId::Monitor})
        if (QDialog* v = session->View(id); v && v->isVisible()) v->reject();
    sim()->setIgnoredRequests({});
    // Silenced requests and a silenced device are both undone, so the next test starts with a
    // device that answers.
    sim()->stopAnswering(false);
}

qlmsim::Simulator* ViewsTest::sim() {
    return SessionSimulator(*session);
}
TParametriFrm* ViewsTest::Par() {
    return qobject_cast<TParametriFrm*>(session->View(ViewId::Parametri));
}
TParametriBoolFrm* ViewsTest::Bool() {
    return qobject_cast<TParametriBoolFrm*>(session->View(ViewId::ParametriBool));
}
TMonitorFrm* ViewsTest::Mon() {
    return qobject_cast<TMonitorFrm*>(session->View(ViewId::Monitor));
}

void ViewsTest::SetToModel(int model) {
    sim()->setModel(model);
    // Both the type and a cleared lost-link flag must be seen, so a frame of the previous model or
    // a lost link keeps it waiting, for up to ten seconds.
    ASSERT_TRUE(WaitUntil([&] { return DeviceState.DeviceType == model && !DeviceState.LinkLost; }, 10000))
        << "no monitor frame of model " << model;
}

void ViewsTest::ReadFromDevice() {
    Par()->ReadParameterBtnClick();
    // Any error message fails the read; the other messages shown are then dropped, so the caller
    // checks only what follows.
    ASSERT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    dialogs.shown.clear();
}

void ViewsTest::ExpectRowDisabled(int k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(Par()->DisableBox[k]->isVisibleTo(Par()));
    EXPECT_TRUE(Par()->DisableBox[k]->isChecked());
    EXPECT_FALSE(Par()->ParameterEdit[k]->isVisibleTo(Par()));
}

void ViewsTest::ExpectRowShows(int k, int value) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(Par()->DisableBox[k]->isVisibleTo(Par()));
    EXPECT_FALSE(Par()->DisableBox[k]->isChecked());
    EXPECT_TRUE(Par()->ParameterEdit[k]->isVisibleTo(Par()));
    EXPECT_EQ(Par()->ParameterEdit[k]->value(), value);
}
