// Hand-over between views through the main window as the navigator: a view asks for another,
// the pending flag is set, and the opening timer opens the views in their fixed order.
#include "shell/mainfrm.h"
#include "support/shelltest.h"
#include "widgets/navigator.h"

#include <QDialog>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace {

// Openings are stamped with this counter as "name@tick". A view opened by the running timer, not
// by Tick(), is stamped with 0.
int tick = 0;

// A view that notes when it was opened, optionally asks for another view, and closes itself.
class RecordingView : public QDialog {
  public:
    RecordingView(const QString& name, QStringList& log, const TMainFrm& main)
        : name_(name), log_(log), main_(main) {}
    std::function<void()> whileOpen; // runs at the first opening only
    bool timerRanWhileOpen = false;

  protected:
    void showEvent(QShowEvent* e) override {
        log_ << QStringLiteral("%1@%2").arg(name_).arg(tick);
        // The flag records whether the opening timer was active while a view was being shown. The
        // tests expect it never to be set.
        if (main_.TimerAperturaForm->isActive()) timerRanWhileOpen = true;
        if (whileOpen) {
            // The function is moved out and cleared before it runs, so if the same view opens
            // again from inside it, whileOpen is already empty.
            auto f = std::move(whileOpen);
            whileOpen = nullptr;
            f();
        }
        // A zero-delay reject closes the view as soon as the event loop runs again, after it has
        // been shown.
        QTimer::singleShot(0, this, &QDialog::reject);
        QDialog::showEvent(e);
    }

  private:
    QString name_;
    QStringList& log_;
    const TMainFrm& main_;
};

// The main window as the navigator, with four views that record their openings.
class HandOverTest : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The main window becomes the navigator, so Nav().HandOver reaches it. TearDown clears the
        // navigator before the views are freed.
        SetNavigator(main.get());
        tick = 0;
        for (const auto& [id, name] : kViews) {
            // The map owns each view, and the main window gets only a raw pointer through SetView.
            auto view = std::make_unique<RecordingView>(QString::fromLatin1(name), log, *main);
            main->SetView(id, view.get());
            views[QString::fromLatin1(name)] = std::move(view);
        }
    }
    void TearDown() override {
        SetNavigator(nullptr);
        views.clear();
        MainWindowTest::TearDown();
    }
    void Tick() {
        // tick is raised before the handler runs, so views opened during this call are stamped
        // with the new number.
        ++tick;
        main->TimerAperturaFormTimer();
    }
    static ViewId Id(const QString& name) {
        for (const auto& [id, n] : kViews)
            if (name == QLatin1String(n)) return id;
        // An unknown name records a failure and falls back to Monitor, so the loop can go on.
        ADD_FAILURE() << "no view " << name.toStdString();
        return ViewId::Monitor;
    }
    bool* Flag(const QString& name) {
        if (name == QLatin1String("Monitor")) return &main->PendingMonitor;
        if (name == QLatin1String("Tester")) return &main->PendingTester;
        if (name == QLatin1String("Parametri")) return &main->PendingParametri;
        // Any name other than the first three maps to the Serializzazione flag.
        return &main->PendingSerializzazione;
    }

    static constexpr std::pair<ViewId, const char*> kViews[] = {{ViewId::Monitor, "Monitor"},
                                                                {ViewId::Tester, "Tester"},
                                                                {ViewId::Parametri, "Parametri"},
                                                                {ViewId::Serializzazione, "Serializzazione"}};
    QStringList log;
    std::map<QString, std::unique_ptr<RecordingView>> views;
};

TEST_F(HandOverTest, FlagsOpenTheirViewsInTheFixedOrder) {
    struct Case {
        const char* what;
        QStringList flags;    // set before the first tick
        QString asker, asked; // a view that, while open, asks for another
        QStringList expected; // view@tick
    };
    const Case cases[] = {
        {"three flags in one tick",
         {"Parametri", "Tester", "Monitor"},
         {},
         {},
         {"Monitor@1", "Tester@1", "Parametri@1"}},
        {"all four flags",
         {"Serializzazione", "Parametri", "Tester", "Monitor"},
         {},
         {},
         {"Monitor@1", "Tester@1", "Parametri@1", "Serializzazione@1"}},
        {"Monitor to Tester: same tick", {"Monitor"}, "Monitor", "Tester", {"Monitor@1", "Tester@1"}},
        {"Monitor to Parametri: same tick",
         {"Monitor"},
         "Monitor",
         "Parametri",
         {"Monitor@1", "Parametri@1"}},
        {"Tester to Parametri: same tick", {"Tester"}, "Tester", "Parametri", {"Tester@1", "Parametri@1"}},
        {"Tester to Serializzazione: same tick",
         {"Tester"},
         "Tester",
         "Serializzazione",
         {"Tester@1", "Serializzazione@1"}},
        {"Tester to Monitor: next tick", {"Tester"}, "Tester", "Monitor", {"Tester@1", "Monitor@2"}},
        {"Parametri to Monitor: next tick",
         {"Parametri"},
         "Parametri",
         "Monitor",
         {"Parametri@1", "Monitor@2"}},
        {"Parametri to Tester: next tick", {"Parametri"}, "Parametri", "Tester", {"Parametri@1", "Tester@2"}},
        {"no flag: nothing opens", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        tick = 0;
        // The flags are set in any order, but openings always follow the order Monitor, Tester,
        // Parametri, Serializzazione.
        for (const QString& f : c.flags) Nav().HandOver(Id(f));
        if (!c.asker.isEmpty()) {
            const ViewId asked = Id(c.asked);
            views[c.asker]->whileOpen = [asked] { Nav().HandOver(asked); };
        }
        // Three ticks cover every case. Example: when Tester asks for Monitor, Monitor's turn in
        // tick 1 has already passed, so it opens at tick 2. When Monitor asks for Tester, Tester's
        // turn is still to come, so it opens in tick 1.
        Tick();
        Tick();
        Tick();
        EXPECT_EQ(log, c.expected);
        for (const char* f : {"Monitor", "Tester", "Parametri", "Serializzazione"})
            EXPECT_FALSE(*Flag(QString::fromLatin1(f))) << f;
        // After the ticks, every flag is cleared and the opening timer is running again.
        EXPECT_TRUE(main->TimerAperturaForm->isActive());
        for (auto& [name, v] : views) EXPECT_FALSE(v->timerRanWhileOpen) << name.toStdString();
    }
}

TEST_F(HandOverTest, TheRunningTimerOpensARequestedView) {
    Nav().HandOver(ViewId::Parametri);
    // HandOver alone starts the timer. The view it opens is stamped @0 because Tick was never
    // called.
    ASSERT_TRUE(main->TimerAperturaForm->isActive());
    EXPECT_TRUE(WaitUntil([&] { return !log.isEmpty(); }, 5000));
    EXPECT_EQ(log, QStringList{QStringLiteral("Parametri@0")});
}

TEST_F(HandOverTest, ShowingTheMainWindowClearsStaleRequests) {
    for (const auto& [id, name] : kViews) Nav().HandOver(id);
    // Showing the main window drops the four requests made before it, so the next tick opens
    // nothing.
    main->show();
    Tick();
    EXPECT_TRUE(log.isEmpty());
}

} // namespace
