// How the views reach other views: only through the navigator. A recorder stands in for the
// main window; it says which views exist and notes what the views ask of it.
#include "core/dialogs.h"
#include "protocol/devicestate.h"
#include "support/testsupport.h"
#include "views/monitorfrm.h"
#include "views/parametrifrm.h"
#include "widgets/navigator.h"

#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

namespace {

// Gives the readable label used in the recorded lines; a value outside the listed enumerators
// falls past the switch and is recorded as "?".
QString NameOf(ViewId v) {
    switch (v) {
    case ViewId::Monitor:
        return QStringLiteral("Monitor");
    case ViewId::Tester:
        return QStringLiteral("Tester");
    case ViewId::Parametri:
        return QStringLiteral("Parametri");
    case ViewId::ParametriBool:
        return QStringLiteral("ParametriBool");
    case ViewId::Serializzazione:
        return QStringLiteral("Serializzazione");
    case ViewId::Collaudo:
        return QStringLiteral("Collaudo");
    case ViewId::ArchivioNote:
        return QStringLiteral("ArchivioNote");
    case ViewId::EditNota:
        return QStringLiteral("EditNota");
    }
    return QStringLiteral("?");
}

// Answers HasView from the `available` set only. Each other request just appends one line to
// `calls` and does nothing else, and EditNote returns a default-constructed outcome. A test can
// therefore compare `calls` with the exact requests a click should cause.
class RecordingNavigator : public Navigator {
  public:
    bool HasView(ViewId v) const override { return available.count(v) > 0; }
    void HandOver(ViewId v) override { calls << QStringLiteral("HandOver ") + NameOf(v); }
    void Open(ViewId v) override { calls << QStringLiteral("Open ") + NameOf(v); }
    NoteEditOutcome EditNote(int noteId) override {
        calls << QStringLiteral("EditNote %1").arg(noteId);
        return {};
    }

    std::set<ViewId> available;
    QStringList calls;
};

class ViewHandOverTest : public ::testing::Test, protected WithGuiApp {
  protected:
    // Device state is cleared and set before the recorder is installed, so the views built later
    // find both ready.
    void SetUp() override {
        ASSERT_TRUE(dirs.isValid());
        ClearDeviceState();
        DeviceState.DeviceType = 8;
        SetNavigator(&nav);
    }
    void TearDown() override {
        // The recorder is removed before the fixture's members, `nav` among them, are destroyed.
        SetNavigator(nullptr);
        ClearDeviceState();
    }

    ProgramDirs dirs;
    ScriptedDialogs dialogs;
    // Declared after `dialogs`, so it is built with an existing object and destroyed before it.
    DialogsGuard guard{&dialogs};
    RecordingNavigator nav;
};

TEST_F(ViewHandOverTest, ButtonsAskTheNavigatorAndHandingOverClosesTheView) {
    // `call` is the only line the click may record; `closes` says whether the view must be hidden
    // afterwards.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<QDialog>()> make;
        std::function<QPushButton*(QDialog&)> button;
        QString call;
        bool closes;
    };
    auto monitor = [] { return std::make_unique<TMonitorFrm>(); };
    auto parametri = [] { return std::make_unique<TParametriFrm>(); };
    // The cast is valid only because each case pairs this accessor with the `make` that builds
    // that type.
    auto mon = [](QDialog& d) -> TMonitorFrm& { return static_cast<TMonitorFrm&>(d); };
    auto par = [](QDialog& d) -> TParametriFrm& { return static_cast<TParametriFrm&>(d); };
    const Case cases[] = {
        {"Monitor to Tester", monitor, [&](QDialog& d) { return mon(d).TesterBtn; }, "HandOver Tester", true},
        {"Monitor to Parametri", monitor, [&](QDialog& d) { return mon(d).ParametriBtn; },
         "HandOver Parametri", true},
        {"Parametri to Monitor", parametri, [&](QDialog& d) { return par(d).MonitorBtn; }, "HandOver Monitor",
         true},
        {"Parametri to Tester", parametri, [&](QDialog& d) { return par(d).TesterBtn; }, "HandOver Tester",
         true},
        {"Parametri opens the boolean ones on top", parametri,
         [&](QDialog& d) { return par(d).FunzAggiuntiveBtn; }, "Open ParametriBool", false},
    };
    // All four views exist, so every button under test should start enabled.
    nav.available = {ViewId::Monitor, ViewId::Tester, ViewId::Parametri, ViewId::ParametriBool};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case so each check sees only the lines from that one click.
        nav.calls.clear();
        const std::unique_ptr<QDialog> view = c.make();
        // The view must be shown first, or `isVisible` could not tell a view that closed itself
        // from one never opened.
        view->show();
        QPushButton* button = c.button(*view);
        ASSERT_TRUE(button->isEnabled());
        button->click();
        EXPECT_EQ(nav.calls, QStringList{c.call});
        EXPECT_EQ(view->isVisible(), !c.closes);
        // Hides a view the click left open; the unique_ptr deletes it at the end of the iteration.
        view->reject();
    }
}

// A view that the program does not have is not offered.
TEST_F(ViewHandOverTest, ButtonsOfMissingViewsAreDisabled) {
    nav.available = {ViewId::Parametri};
    TMonitorFrm monitor;
    monitor.show();
    EXPECT_FALSE(monitor.TesterBtn->isEnabled());
    EXPECT_TRUE(monitor.ParametriBtn->isEnabled());
    monitor.reject();

    nav.available = {ViewId::Tester};
    TParametriFrm parametri;
    parametri.show();
    EXPECT_FALSE(parametri.MonitorBtn->isEnabled());
    EXPECT_TRUE(parametri.TesterBtn->isEnabled());
    parametri.reject();
    // HasView is never recorded, so an empty list shows that building and showing the views made
    // no hand-over, open or note request.
    EXPECT_TRUE(nav.calls.isEmpty());
}

} // namespace
