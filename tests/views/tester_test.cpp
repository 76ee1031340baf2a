// The Tester view against the built-in simulated device: the outputs commanded off at the start,
// the polls, pump mode, push-button mode, the no-answer display, the partial-counter reset, the
// reset, a refused output command, the note button; and what its layout promises.
#include "core/dialogs.h"
#include "core/language.h"
#include "core/timing.h"
#include "protocol/devicestate.h"
#include "simulator.h"
#include "support/layoutcheck.h"
#include "support/viewsession.h"
#include "views/testerfrm.h"
#include "widgets/led.h"
#include "widgets/navigator.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

QStringList WithoutTypeRequests(const QStringList& requests) {
    QStringList out;
    for (const QString& r : requests)
        if (r != QLatin1String("T")) out << r;
    return out;
}

QStringList OutputCommands(const QStringList& requests) {
    QStringList out;
    for (const QString& r : requests)
        if (!r.isEmpty() && QStringLiteral("sSnN").contains(r[0])) out << r;
    return out;
}

// The frame that switches output k, as the generation of `model` writes it.
QString OutputFrame(int model, bool on, int k) {
    if (model >= 6)
        return QString::fromLatin1(on ? "s" : "n") + QStringLiteral("%1").arg(k, 2, 10, QLatin1Char('0'));
    return QString::fromLatin1(on ? "S" : "N") + QChar(0x30 + k);
}

class TesterTest : public ViewsTest {
  protected:
    void SetUp() override {
        ViewsTest::SetUp();
        TimingRecord t = ViewsTiming();
        t.Attempt = kAttempt;
        t.TesterNoAnswer = 400ms;
        t.ResetSettle = 50ms;
        t.TesterTick = 10ms;
        SetTiming(t);
        view = std::make_unique<TTesterFrm>();
    }
    void TearDown() override {
        if (view) view->reject();
        view.reset();
        ViewsTest::TearDown();
    }

    // Opens the view on a device of `model` and waits until it has commanded every present
    // output off and polls.
    void Open(int model) {
        SetToModel(model);
        sim()->clearRequests();
        view->show();
        const CapabilitySet c = CapabilitiesOf(model);
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (int k = 1; k <= 16; ++k)
                    if (c.OutputPresent[k] && view->LastOutputCommand[k] != 0) return false;
                return view->TestActive && view->LabelTipoQlm->isVisibleTo(view.get());
            },
            5000));
    }

    // Attempts of 20 ms while a request is ignored on purpose (the loop's polls beside it may then
    // ask twice), back to this after.
    static constexpr std::chrono::milliseconds kAttempt{100};

    // Clicks switch k and waits until the device has seen `count` output commands since `from`.
    QStringList ClickAndWait(int k, int count) {
        sim()->clearRequests();
        view->OutputSwitch[k]->click();
        EXPECT_TRUE(WaitUntil([&] { return OutputCommands(sim()->requests()).size() >= count; }, 5000))
            << "fewer than " << count << " output commands";
        // Two more polls: a command that would follow these is sent before them.
        Ticks(2);
        return OutputCommands(sim()->requests());
    }

    // Returns once the device has been polled n more times: n more ticks of the loop, each after
    // the output commands of its own.
    void Ticks(int n) {
        const auto polls = [] {
            int count = 0;
            for (const QString& r : sim()->requests())
                if (r.size() == 1 && QStringLiteral("iIhH").contains(r[0])) ++count;
            return count;
        };
        const int until = polls() + n;
        ASSERT_TRUE(WaitUntil([&] { return polls() >= until; }, 5000)) << "the loop stopped polling";
    }

    // The device's own serialization, as a note of it must carry.
    void Serialize(int32_t serial, int customer = 0) {
        SerializationData d;
        d.SerialNumber = serial;
        d.CustomerCode = customer;
        sim()->setSerialization(d);
    }

    std::unique_ptr<TTesterFrm> view;
};

TEST_F(TesterTest, OpeningCommandsEveryPresentOutputOffOnceThenPollsCountersFirst) {
    struct Case {
        int model;
        QString counters, inputs;
    };
    for (const Case& c : {Case{8, "h", "i"}, Case{3, "H", "I"}}) {
        SCOPED_TRACE(c.model);
        view->reject();
        Open(c.model);
        ASSERT_TRUE(
            WaitUntil([&] { return WithoutTypeRequests(sim()->requests()).count(c.inputs) >= 4; }, 5000));
        QStringList expected;
        const CapabilitySet caps = CapabilitiesOf(c.model);
        for (int k = 1; k <= 16; ++k)
            if (caps.OutputPresent[k]) expected << OutputFrame(c.model, false, k);
        expected << c.counters;
        const QStringList frames = WithoutTypeRequests(sim()->requests());
        EXPECT_EQ(frames.mid(0, expected.size()), expected);
        for (const QString& f : frames.mid(expected.size())) EXPECT_EQ(f, c.inputs);
        for (int k = 1; k <= 16; ++k)
            EXPECT_EQ(view->OutputSwitch[k]->isVisibleTo(view.get()), bool(caps.OutputPresent[k]));
    }
}

TEST_F(TesterTest, PumpModeBringsThePumpOutputsWithTheOutputsThatNeedThem) {
    struct Case {
        bool pump;
        int output;
        QStringList on, off;
    };
    const Case cases[] = {
        {true, 3, {"s03", "s01", "s02"}, {"n03", "n01", "n02"}},
        {true, 2, {"s02", "s01"}, {"n02", "n01"}},
        {true, 9, {"s09", "s01"}, {"n09", "n01"}},
        {true, 5, {"s05"}, {"n05"}},
        {false, 3, {"s03"}, {"n03"}},
    };
    Open(8);
    view->IsModalitaBistabile->setChecked(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "output " << c.output << (c.pump ? " with pump" : ""));
        view->IsModalitaPompaAttiva->setChecked(c.pump);
        EXPECT_EQ(ClickAndWait(c.output, c.on.size()), c.on);
        for (const QString& f : c.on) EXPECT_TRUE(sim()->output(f.mid(1).toInt())) << f.toStdString();
        EXPECT_EQ(ClickAndWait(c.output, c.off.size()), c.off);
        for (int k = 1; k <= 16; ++k) EXPECT_FALSE(sim()->output(k)) << k;
    }
}

TEST_F(TesterTest, PushButtonModeHoldsTheOutputOnlyWhilePressed) {
    Open(8);
    TOutputSwitch* sw = view->OutputSwitch[4];
    const QPointF centre = QRectF(sw->rect()).center();
    sim()->clearRequests();
    QMouseEvent press(QEvent::MouseButtonPress, centre, sw->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(sw, &press);
    ASSERT_TRUE(WaitUntil([&] { return sim()->output(4); }, 3000));
    Ticks(5); // each tick refreshes the view as well
    EXPECT_TRUE(sim()->output(4)) << "released while still held";
    EXPECT_EQ(OutputCommands(sim()->requests()), QStringList{"s04"});
    EXPECT_EQ(sw->text(), LanguageText(QStringLiteral("STRTEST_ON")));

    QMouseEvent release(QEvent::MouseButtonRelease, centre, sw->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(sw, &release);
    ASSERT_TRUE(WaitUntil([&] { return !sim()->output(4); }, 3000));
    Ticks(5);
    EXPECT_FALSE(sw->isChecked());
    EXPECT_EQ(OutputCommands(sim()->requests()), (QStringList{"s04", "n04"}));
}

TEST_F(TesterTest, NoInputsAnswerShowsTheErrorAndRecovers) {
    Open(8);
    // Eight ticks without an inputs answer while the device is silent: every expiry below waits
    // for that, once an answer taken in a few ticks from now has set the first. The usual limit
    // is back before the device answers again, so that a busy machine cannot make it expire then.
    const TimingRecord usual = Timing();
    TimingRecord t = usual;
    t.TesterNoAnswer = 80ms;
    SetTiming(t);
    Ticks(3);
    const QList<QWidget*> deviceData{view->LabelTipoQlm, view->IngressiGB,          view->UsciteGB,
                                     view->ContatoriGB,  view->IsModalitaBistabile, view->EditNotaBtn};
    auto showsDevice = [&] {
        for (QWidget* w : deviceData)
            if (!w->isVisibleTo(view.get())) return false;
        return !view->LabelErrorComunicaz->isVisibleTo(view.get());
    };
    EXPECT_TRUE(showsDevice());
    sim()->stopAnswering(true);
    ASSERT_TRUE(WaitUntil([&] { return view->LabelErrorComunicaz->isVisibleTo(view.get()); }, 5000));
    for (QWidget* w : deviceData) EXPECT_FALSE(w->isVisibleTo(view.get())) << w->objectName().toStdString();
    EXPECT_FALSE(view->TestActive);
    // While nothing answers, the type is asked again at every further expiry.
    sim()->clearRequests();
    EXPECT_TRUE(WaitUntil([&] { return sim()->requests().contains(QStringLiteral("T")); }, 5000));
    EXPECT_EQ(OutputCommands(sim()->requests()), QStringList());

    SetTiming(usual);
    sim()->stopAnswering(false);
    EXPECT_TRUE(WaitUntil(showsDevice, 5000));
    EXPECT_TRUE(view->TestActive);
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(TesterTest, PartialCounterResetOnBothGenerations) {
    struct Case {
        const char* what;
        int model;
        bool answered, visible;
    };
    const Case cases[] = {
        {"second generation", 8, true, true},
        {"second generation, unanswered", 8, false, true},
        {"first generation", 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->reject();
        Open(c.model);
        // The first counters answer is in.
        ASSERT_TRUE(WaitUntil([&] { return view->CounterValue[1]->text() == QLatin1String("1000"); }, 5000));
        EXPECT_EQ(view->ResetParzialiBtn->isVisibleTo(view.get()), c.visible);
        sim()->setIgnoredRequests(c.answered ? QStringList() : QStringList{"z"});
        sim()->clearRequests();
        dialogs.shown.clear();
        if (!c.answered) SetAttempt(20ms);
        view->ResetParzialiBtnClick();
        SetAttempt(kAttempt);
        // The simulator logs a request once its thread has read it: the last attempt may still be
        // on its way when the click returns. Waiting runs the window's timers, so what the window
        // shows at once is checked first.
        const int attempts = c.visible ? (c.answered ? 1 : 3) : 0;
        const auto sentResets = [&] {
            WaitUntil([&] { return sim()->requests().count(QStringLiteral("z")) >= attempts; });
            return sim()->requests().count(QStringLiteral("z"));
        };
        if (!c.visible) {
            EXPECT_TRUE(dialogs.shown.isEmpty());
            EXPECT_EQ(sentResets(), 0);
            continue;
        }
        ASSERT_EQ(dialogs.shown.size(), 2);
        EXPECT_EQ(dialogs.shown[0].text, LanguageText(QStringLiteral("STRTEST_RESETTAREPARZIALI")) + "?");
        EXPECT_EQ(dialogs.shown[1].kind, c.answered ? QStringLiteral("info") : QStringLiteral("error"));
        EXPECT_EQ(dialogs.shown[1].text,
                  LanguageText(c.answered ? QStringLiteral("STRTEST_CONFERMARESETPARZIALI")
                                          : QStringLiteral("STRTEST_ERRORERESETPARZIALI")));
        // Nothing old is shown as current until the counters are read again, at once.
        for (int k = 1; k <= 7; ++k) EXPECT_EQ(view->CounterValue[k]->text(), QStringLiteral("?")) << k;
        EXPECT_EQ(sentResets(), attempts);
        EXPECT_TRUE(WaitUntil([&] { return view->CounterValue[1]->text() == QLatin1String("1000"); }, 5000));
        EXPECT_EQ(view->CounterValue[2]->text(), c.answered ? QStringLiteral("0") : QStringLiteral("2000"));
        EXPECT_EQ(view->CounterValue[3]->text(), QStringLiteral("3000"));
    }
}

// The next poll empties whatever has not been taken in yet: a counters answer lost that way is
// asked for again at once, not ten seconds later.
TEST_F(TesterTest, ALostCountersAnswerIsAskedForAgainAtOnce) {
    for (const int model : {3, 8}) {
        SCOPED_TRACE(model);
        const QString counters = model >= 6 ? QStringLiteral("h") : QStringLiteral("H");
        view->reject();
        sim()->setIgnoredRequests({counters});
        Open(model);
        ASSERT_TRUE(WaitUntil([&] { return sim()->requests().contains(counters); }, 5000));
        sim()->setIgnoredRequests({});
        EXPECT_EQ(view->CounterValue[1]->text(), QStringLiteral("?"));
        EXPECT_TRUE(WaitUntil([&] { return view->CounterValue[1]->text() == QLatin1String("1000"); },
                              int(Timing().TesterCountersPeriod.count() / 2)));
    }
}

TEST_F(TesterTest, ResetStartsTheOutputsOverFromOff) {
    Open(8);
    view->IsModalitaBistabile->setChecked(true);
    ASSERT_EQ(ClickAndWait(6, 1), QStringList{"s06"});
    sim()->clearRequests();
    view->ResetBtnClick();
    ASSERT_EQ(dialogs.texts(QStringLiteral("info")),
              QStringList{LanguageText(QStringLiteral("STRGLOBAL_RESETOK")) + "!"});
    EXPECT_FALSE(sim()->output(6)); // the device restarted with its outputs off
    // The switch says so, and once the device is identified again every output is commanded off.
    EXPECT_FALSE(view->OutputSwitch[6]->isChecked());
    EXPECT_EQ(view->OutputSwitch[6]->text(), LanguageText(QStringLiteral("STRTEST_OFF")));
    ASSERT_TRUE(WaitUntil([&] { return OutputCommands(sim()->requests()).size() >= 9; }, 5000));
    const QStringList sent = sim()->requests();
    // An inputs poll already on its way when the log was cleared may come before the reset.
    const qsizetype reset = sent.indexOf(QStringLiteral("U"));
    ASSERT_GE(reset, 0);
    for (qsizetype i = 0; i < reset; ++i) EXPECT_EQ(sent[i].toLower(), QStringLiteral("i")) << i;
    EXPECT_EQ(OutputCommands(sent),
              (QStringList{"n01", "n02", "n03", "n04", "n05", "n06", "n07", "n08", "n09"}));
}

TEST_F(TesterTest, AnOutputTheDeviceDoesNotConfirmPutsItsSwitchBack) {
    Open(8);
    view->IsModalitaBistabile->setChecked(true);
    sim()->setIgnoredRequests({"s05"});
    SetAttempt(20ms);
    EXPECT_EQ(ClickAndWait(5, 4), (QStringList{"s05", "s05", "s05", "s05"}));
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")),
              QStringList{LanguageText(QStringLiteral("STRTEST_ERRORECOMANDOUSCITA"))});
    EXPECT_FALSE(view->OutputSwitch[5]->isChecked());
    EXPECT_EQ(view->OutputSwitch[5]->text(), LanguageText(QStringLiteral("STRTEST_OFF")));
    EXPECT_EQ(view->LastOutputCommand[5], 0);
}

// Stands in for the main window: notes the note editor's calls, with the serial number and
// customer a new note would take, and saves new notes as 41, 42 ... A deleted note opens a new
// one instead, as the main window's editor does.
class NoteRecorder : public Navigator {
  public:
    bool HasView(ViewId) const override { return true; }
    void HandOver(ViewId) override {}
    void Open(ViewId) override {}
    NoteEditOutcome EditNote(int noteId) override {
        opened << noteId;
        serials << DeviceState.SerialNumber;
        customers << DeviceState.CustomerCode;
        if (noteId != 0 && !deleted.contains(noteId)) return {true, noteId};
        if (!saveNew) return {};
        return {true, ++lastId};
    }
    QList<int> opened, serials, customers, deleted;
    bool saveNew = true;
    int lastId = 40;
};

TEST_F(TesterTest, NotaReopensTheNoteSavedOnTheSameDevice) {
    Open(8);
    Navigator* const shell = &Nav();
    NoteRecorder notes;
    SetNavigator(&notes);
    Serialize(1001);
    EXPECT_TRUE(view->EditNotaBtn->isVisibleTo(view.get()));

    notes.saveNew = false; // the editor closed without saving: nothing to reopen
    view->EditNotaBtnClick();
    notes.saveNew = true;
    view->EditNotaBtnClick(); // saved as 41
    view->EditNotaBtnClick();
    Serialize(1002);          // another device
    view->EditNotaBtnClick(); // saved as 42
    view->EditNotaBtnClick();
    SetNavigator(shell);
    DeviceState.SerialNumber = 0;
    EXPECT_EQ(notes.opened, (QList<int>{0, 0, 41, 0, 42}));
}

TEST_F(TesterTest, ANoteIsFiledUnderTheDeviceOnTheLineNeverUnderANumberFromBefore) {
    struct Case {
        const char* what;
        int model;
        bool answers;
        int32_t serial;
        int customer;
    };
    const Case cases[] = {
        {"serialized M8", 8, true, 1001, 2},
        {"another M8 swapped in", 8, true, 1002, 5},
        {"an M9", 9, true, 7, 0},
        {"an M8 that does not send its serialization", 8, false, 0, -1},
    };
    Navigator* const shell = &Nav();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->reject();
        Open(c.model);
        if (c.answers) Serialize(c.serial, c.customer);
        sim()->setIgnoredRequests(c.answers ? QStringList() : QStringList{"q"});
        // What the state holds from before: a note opened in the archive, the NEXT number.
        DeviceState.SerialNumber = 4242;
        DeviceState.CustomerCode = 7;
        NoteRecorder notes;
        SetNavigator(&notes);
        if (!c.answers) SetAttempt(20ms);
        view->EditNotaBtnClick();
        SetAttempt(kAttempt);
        SetNavigator(shell);
        sim()->setIgnoredRequests({});
        EXPECT_EQ(notes.serials, QList<int>{c.serial});
        EXPECT_EQ(notes.customers, QList<int>{c.customer});
    }
    DeviceState.SerialNumber = 0;
}

TEST_F(TesterTest, NotaAfterItsNoteWasDeletedMakesANewNote) {
    Open(8);
    Serialize(1001);
    Navigator* const shell = &Nav();
    NoteRecorder notes;
    SetNavigator(&notes);
    view->EditNotaBtnClick(); // saved as 41
    notes.deleted << 41;      // deleted in the archive
    notes.saveNew = false;
    view->EditNotaBtnClick(); // a new note in its place, not saved
    notes.saveNew = true;
    view->EditNotaBtnClick(); // saved as 42
    view->EditNotaBtnClick();
    SetNavigator(shell);
    DeviceState.SerialNumber = 0;
    EXPECT_EQ(notes.opened, (QList<int>{0, 41, 0, 42}));
    EXPECT_TRUE(dialogs.texts(QStringLiteral("error")).isEmpty());
}

TEST_F(TesterTest, ARestoreFromMinimisedKeepsTheOutputsAndTheModes) {
    Open(8);
    view->IsModalitaBistabile->setChecked(true);
    EXPECT_EQ(ClickAndWait(3, 1), QStringList{"s03"});
    ASSERT_TRUE(sim()->output(3));
    sim()->clearRequests();
    MinimiseAndRestore(view.get());
    Ticks(5);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(view->IsModalitaBistabile->isChecked());
    EXPECT_TRUE(view->OutputSwitch[3]->isChecked());
    EXPECT_EQ(OutputCommands(sim()->requests()), QStringList());
    EXPECT_TRUE(sim()->output(3));
}

// ---------------------------------------------------------------------------------------------
// The layout

struct FitCall {
    QString text;
    int w, h;
};

TEST(TesterLayout, HiddenChannelsTakeNoRoomAndTheSmallestFitWins) {
    std::vector<FitCall> calls;
    TesterLayoutInput in;
    in.W = 900;
    in.H = 660;
    const CapabilitySet c = CapabilitiesOf(7); // outputs 1 and 4, input 2, counters 2, 4, 6
    in.SecondGeneration = true;
    for (int k = 1; k <= 16; ++k) {
        in.InputVisible[k] = c.InputPresent[k];
        in.OutputVisible[k] = c.OutputPresent[k];
        in.InputCaption[k] = QStringLiteral("In %1").arg(k);
        in.OutputCaption[k] = QStringLiteral("Out %1").arg(k);
    }
    for (int k = 1; k <= 8; ++k) {
        in.CounterVisible[k] = c.CounterPresent[k];
        in.CounterCaption[k] = QStringLiteral("Cnt %1").arg(k);
    }
    in.PompaCaption = QStringLiteral("the pump box, fitted smaller");
    in.Fit = [&calls](const QString& t, int w, int h) {
        calls.push_back({t, w, h});
        return FittedFont{t.startsWith(QLatin1String("the pump")) ? 9 : 12, 80, 18};
    };
    in.FitLabel = [](const QString&, int, int) { return FittedFont{20, 0, 0}; };
    const TesterLayout l = ComputeTesterLayout(in);
    EXPECT_EQ(l.ItemFont, 9);
    EXPECT_LE(l.ButtonFont, l.ItemFont);
    // Outputs 2 and 3 sit on output 4's row, the others after it on the next.
    EXPECT_LT(l.OutputLabel[1].top(), l.OutputLabel[4].top());
    EXPECT_EQ(l.OutputLabel[2].top(), l.OutputLabel[4].top());
    EXPECT_EQ(l.OutputLabel[3].top(), l.OutputLabel[4].top());
    EXPECT_GT(l.OutputLabel[5].top(), l.OutputLabel[4].top());
    EXPECT_EQ(l.CounterLabel[1].top(), l.CounterLabel[2].top());
    // The switch stands right of its caption, on the same row.
    EXPECT_LE(l.OutputLabel[1].right(), l.OutputSwitch[1].left());
    EXPECT_TRUE(
        l.OutputSwitch[1].intersects(QRect(0, l.OutputLabel[1].top(), 10000, l.OutputLabel[1].height())));
    // The partial reset sits below the last counter, inside the counters' box.
    EXPECT_GT(l.ResetParziali.top(), l.CounterLabel[6].bottom());
    EXPECT_LE(l.ResetParziali.bottom(), l.Contatori.height() - 20);

    in.SecondGeneration = false;
    EXPECT_TRUE(ComputeTesterLayout(in).ResetParziali.isEmpty());
}

using TesterLayoutPromises = LayoutPromiseTest;

TEST_F(TesterLayoutPromises, EveryModelLanguageAndFontExtreme) {
    ExpectPromisesKept<TTesterFrm>([](TTesterFrm& view) {
        // As once the device answered: every row shown, some switches on, the widest values.
        for (int k = 1; k <= 16; ++k) DeviceState.Inputs[k] = true;
        for (int k = 1; k <= 4; ++k) DeviceState.AnalogInputs[k] = 255;
        for (int k = 1; k <= 8; ++k) DeviceState.Counters[k] = 65535;
        view.OutputSwitch[1]->setChecked(true);
        view.OutputSwitch[1]->setText(LanguageText(QStringLiteral("STRTEST_ON")));
        view.RefreshTester();
    });
}

} // namespace
