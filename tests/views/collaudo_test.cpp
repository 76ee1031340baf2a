// The commissioning view against the built-in simulated device: a full test with the simulated
// technician, pump order, a stop during an on-time, a silent device, a device of no known model,
// the on-time setting, the parameter file written into the device, what is shown when; and what
// its layout promises.
#include "core/dialogs.h"
#include "core/language.h"
#include "core/stationsettings.h"
#include "core/timing.h"
#include "notes/note.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "records/paramwritelog.h"
#include "records/recorder.h"
#include "records/recordstore.h"
#include "simulator.h"
#include "support/layoutcheck.h"
#include "support/viewsession.h"
#include "views/collaudofrm.h"
#include "widgets/navigator.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;

QStringList OutputCommands(const QStringList& requests) {
    QStringList out;
    for (const QString& r : requests)
        if (!r.isEmpty() && QStringLiteral("sSnN").contains(r[0])) out << r;
    return out;
}

QStringList Frames(const QStringList& requests, const QString& letters) {
    QStringList out;
    for (const QString& r : requests)
        if (!r.isEmpty() && letters.contains(r[0])) out << r;
    return out;
}

QString T(const char* key) {
    return LanguageText(QString::fromLatin1(key));
}

class CollaudoTest : public ViewsTest {
  protected:
    void SetUp() override {
        ViewsTest::SetUp();
        timing = ViewsTiming();
        // The input phase gives up after four attempts without an answer: on a machine busy with
        // other test processes a pty has held bytes back for longer than four of 100 ms.
        timing.Attempt = 300ms;
        timing.CommissioningSecond = 10ms;
        timing.CommissioningPause = 5ms;
        SetTiming(timing);
        view = std::make_unique<TCollaudoFrm>();
        // The test's own events reach `atEvent` first, before the window shows them.
        view->Test.OnEvent = [this, show = view->Test.OnEvent](const CommissioningEvent& e) {
            if (atEvent) atEvent(e);
            show(e);
        };
    }
    void TearDown() override {
        if (view) view->reject();
        view.reset();
        sim()->setTechnician(false);
        sim()->setToggleMs(0);
        sim()->setMonitorMs(kViewsMonitorMs);
        DeviceState.SerialNumber = 0;
        SetNoteIdentity({});
        ViewsTest::TearDown();
    }
    // A fresh device of `model`, serialized with `deviceSerial`, in the opened view.
    void Open(int model) {
        SetToModel(model);
        Serialize(deviceSerial);
        view->show();
        ASSERT_TRUE(WaitUntil(
            [&] { return view->LabelTipoQlm->text() == QStringLiteral("QLM M%1").arg(model); }, 5000));
    }
    static void Serialize(int32_t serial) {
        SerializationData d;
        d.SerialNumber = serial;
        sim()->setSerialization(d);
    }
    void Technician(int stepMs) {
        sim()->setTechnician(true);
        sim()->setToggleMs(stepMs);
    }
    // Starts the test and returns when it has ended, with what the device was sent.
    QStringList Run(int seconds, bool pump = false) {
        view->EditSecondiUscita->setValue(seconds);
        view->IsModalitaPompaAttiva->setChecked(pump);
        sim()->clearRequests();
        dialogs.shown.clear();
        view->StartCollaudoBtnClick();
        return sim()->requests();
    }
    void ExpectEveryOutputOff() {
        for (int k = 1; k <= 16; ++k) EXPECT_FALSE(sim()->output(k)) << "output " << k << " left on";
    }
    // Back to idle: the controls as before the test, the result in the progress line's place.
    void ExpectIdle(const QString& banner = T("STRCOL_TESTOK")) {
        EXPECT_FALSE(view->TerminaCollaudoBtn->isVisibleTo(view.get()));
        EXPECT_TRUE(view->StartCollaudoBtn->isEnabled());
        EXPECT_TRUE(view->WriteParameterBtn->isEnabled());
        EXPECT_EQ(view->LabelTest->text(), banner);
        // A run's certificate beside its result; no run, neither.
        EXPECT_EQ(view->CertificateBtn->isVisibleTo(view.get()), !banner.isEmpty());
        EXPECT_FALSE(view->JobRunning());
    }
    // A run's one message and its banner: the result, then why.
    static QString Failed(const QString& why) { return T("STRCOL_TESTKO") + "!!!\n" + why; }
    static QString FailedBanner(const QString& why) { return T("STRCOL_TESTKO") + " \u2014 " + why; }
    static QString Stopped() { return T("STRCOL_TESTINTERROTTO") + "!!!\n" + T("STRCOL_INTERROTTO"); }
    static QString StoppedBanner() {
        return T("STRCOL_TESTINTERROTTO") + " \u2014 " + T("STRCOL_INTERROTTO");
    }

    // Runs `action` as the test turns to output k, before anything is sent for it.
    void AtOutput(int k, std::function<void()> action) {
        atEvent = [k, action = std::move(action)](const CommissioningEvent& e) {
            if (e.kind == CommissioningEvent::OutputTest && e.channel == k) action();
        };
    }

    TimingRecord timing;
    int32_t deviceSerial = 1234;
    std::unique_ptr<TCollaudoFrm> view;
    std::function<void(const CommissioningEvent&)> atEvent;
};

TEST_F(CollaudoTest, AFullTestPassesWithTheSimulatedTechnician) {
    Open(8);
    Technician(5);
    const QStringList sent = Run(1);
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")), QStringList{T("STRCOL_TESTOK") + "!"});
    EXPECT_EQ(OutputCommands(sent),
              (QStringList{"s01", "n01", "s02", "n02", "s03", "n03", "s04", "n04", "s05", "n05", "s06", "n06",
                           "s07", "n07", "s08", "n08", "s09", "n09"}));
    EXPECT_GE(sent.count(QStringLiteral("i")), 18); // each of the nine inputs seen off and on
    EXPECT_EQ(sent.last(), QStringLiteral("U"));
    ExpectEveryOutputOff();
    ExpectIdle();
}

TEST_F(CollaudoTest, PumpModeSwitchesThePumpOutputsOnAndOffInOrder) {
    Open(8);
    Technician(5);
    const QStringList sent = Run(1, true);
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")), QStringList{T("STRCOL_TESTOK") + "!"});
    EXPECT_EQ(OutputCommands(sent), (QStringList{"s01", "n01",                             // alone
                                                 "s02", "s01", "n02", "n01",               // brings 1
                                                 "s03", "s01", "s02", "n03", "n01", "n02", // brings 1 and 2
                                                 "s04", "n04", "s05", "n05", "s06", "n06", "s07", "n07",
                                                 "s08", "n08", "s09", "s01", "n09", "n01"})); // brings 1
    ExpectEveryOutputOff();
}

TEST_F(CollaudoTest, AStopDuringAnOnTimeSwitchesTheOutputsOffResetsAndEndsKo) {
    struct Case {
        const char* what;
        std::function<void(TCollaudoFrm&)> stop;
    };
    const Case cases[] = {
        {"stop button", [](TCollaudoFrm& v) { v.TerminaCollaudoBtn->click(); }},
        {"window closed", [](TCollaudoFrm& v) { v.close(); }},
    };
    // 20 s: outputs 1 and 2 on for 20 ms; output 3, which is stopped, for 0.1 s, fifty looks of
    // the stop's watcher.
    Open(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timing.CommissioningSecond = 1ms;
        SetTiming(timing);
        AtOutput(3, [&] {
            timing.CommissioningSecond = 5ms;
            SetTiming(timing);
        });
        Watcher stopper([&] { return sim()->output(3); }, [&] { c.stop(*view); });
        const QStringList sent = Run(20, true);
        EXPECT_EQ(OutputCommands(sent), (QStringList{"s01", "n01", "s02", "s01", "n02", "n01", "s03", "s01",
                                                     "s02", "n03", "n01", "n02"}));
        EXPECT_EQ(Frames(sent, QStringLiteral("iI")), QStringList()); // the inputs are skipped
        EXPECT_EQ(sent.last(), QStringLiteral("U"));
        EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList{Stopped()});
        ExpectEveryOutputOff();
        EXPECT_TRUE(view->isVisible());
        ExpectIdle(StoppedBanner());
    }
}

TEST_F(CollaudoTest, EachRunLeavesATestRecordAndOffersItsCertificate) {
    QTemporaryDir dir;
    RecordStore store;
    ASSERT_TRUE(store.Open(dir.filePath(QStringLiteral("db.db"))));
    view->Records = &store;
    Open(7); // outputs 1 and 4, input 2
    SerializationData serial;
    serial.SerialNumber = 4321;
    serial.CustomerCode = 1;
    sim()->setSerialization(serial);
    EXPECT_FALSE(view->CertificateBtn->isVisibleTo(view.get()));

    Technician(5);
    Run(1);
    std::vector<TestRecord> rows;
    ASSERT_TRUE(store.List({}, rows));
    ASSERT_EQ(rows.size(), 1u);
    TestRecord r;
    ASSERT_TRUE(store.Load(rows[0].Id, r));
    EXPECT_EQ(r.Outcome, RecordOutcome::Pass);
    EXPECT_EQ(RecordSerialText(r), QStringLiteral("B00004321"));
    EXPECT_EQ(r.Steps.size(), 7u);
    EXPECT_TRUE(view->CertificateBtn->isVisibleTo(view.get()));
    // The certificate of that run, where the technician saves it.
    const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
    dialogs.fileNames = {pdf};
    view->CertificateBtn->click();
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.read(5) == "%PDF-");

    // A stop is an aborted run with the steps done so far: output 1 on for 0.1 s before output 4,
    // which is stopped.
    sim()->setTechnician(false);
    Watcher stopper([&] { return sim()->output(4); }, [&] { view->TerminaCollaudoBtn->click(); });
    Run(10);
    ASSERT_TRUE(store.List({}, rows));
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(store.Load(rows[0].Id, r));
    EXPECT_EQ(r.Outcome, RecordOutcome::Aborted);
    ASSERT_FALSE(r.Steps.empty());
    EXPECT_EQ(r.Steps.back().Kind, StepKind::Reset);
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList{Stopped()});
    view->Records = nullptr;
}

// A records database that could not be opened keeps the run from starting: a run that could not
// be recorded never touches the device.
TEST_F(CollaudoTest, ARecordsDatabaseNotOpenKeepsTheRunFromStarting) {
    RecordStore closed;
    view->Records = &closed;
    Open(7);
    const QStringList sent = Run(1);
    view->Records = nullptr;
    EXPECT_EQ(sent, QStringList());
    const QStringList errors = dialogs.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(T("STRREC_NONREGISTRATO"))) << errors[0].toStdString();
    ExpectIdle(QString());
}

TEST_F(CollaudoTest, ASilentDeviceGivesTheStartErrorTheResetAttemptAndKo) {
    Open(8);
    // No frame of the device's may still be on its way once it is silent.
    sim()->setMonitorMs(0);
    SyncWithDevice();
    sim()->stopAnswering(true);
    SetAttempt(10ms); // nothing can answer; the device still sees each attempt
    Run(1);
    WaitUntil([&] { return sim()->requests().size() >= 10; });
    EXPECT_EQ(sim()->requests(), (QStringList{"T", "T", "T", "T", "U", "U", "U", "U", "U", "U"}));
    // One message: the failure; the reset that could not be answered either is no second one.
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList{Failed(T("STRCOL_ERROREINIZIO"))});
    ExpectIdle(FailedBanner(T("STRCOL_ERROREINIZIO")));
}

// The technician may take their time over an input; a device that falls silent meanwhile ends
// the test KO instead of leaving it waiting for ever.
TEST_F(CollaudoTest, ADeviceFallingSilentInTheInputPhaseEndsTheTestKo) {
    Open(8);
    // Short attempts from the input phase on: its silence limit (four attempts) and the reset
    // that cannot be answered either.
    atEvent = [](const CommissioningEvent& e) {
        if (e.kind == CommissioningEvent::InputTest) SetAttempt(10ms);
    };
    Watcher silence([&] { return sim()->requests().contains(QStringLiteral("i")); },
                    [&] { sim()->stopAnswering(true); });
    const QStringList sent = Run(1);
    sim()->stopAnswering(false);
    const QString why =
        T("STRCOL_ERROREINGRESSO") + " - " + DeviceText(QStringLiteral("STR_DESCR_INGRESSO01"));
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList{Failed(why)});
    EXPECT_EQ(sent.last(), QStringLiteral("U"));
    ExpectIdle(FailedBanner(why));
}

TEST_F(CollaudoTest, AnOutputTheDeviceDoesNotConfirmGivesOneMessageAndIsSwitchedOff) {
    const QString outputOn3 =
        T("STRCOL_ERROREUSCITAON") + " - " + DeviceText(QStringLiteral("STR_DESCR_USCITA03"));
    struct Case {
        const char* what;
        bool pump;
        QStringList ignored;
        QStringList commands;
    };
    const QStringList s03x4{"s03", "s03", "s03", "s03"};
    const Case cases[] = {
        {"on not confirmed",
         false,
         {"s03"},
         QStringList{"s01", "n01", "s02", "n02"} + s03x4 + QStringList{"n03"}},
        // The pumps are not switched on after the failure, so nothing of theirs needs switching off.
        {"on not confirmed, pump mode",
         true,
         {"s03"},
         QStringList{"s01", "n01", "s02", "s01", "n02", "n01"} + s03x4 + QStringList{"n03"}},
        {"output dead, pump mode",
         true,
         {"s03", "n03"},
         QStringList{"s01", "n01", "s02", "s01", "n02", "n01"} + s03x4 +
             QStringList{"n03", "n03", "n03", "n03"}},
    };
    Open(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim()->setIgnoredRequests(c.ignored);
        // Short attempts from output 3's first command until the last ignored one is under way, so
        // that the commands answered before and after them keep the usual attempt.
        const QString last = c.ignored.last();
        AtOutput(3, [] { SetAttempt(20ms); });
        Watcher restore([&] { return sim()->requests().count(last) == 4; },
                        [&] { SetAttempt(timing.Attempt); });
        const QStringList sent = Run(1, c.pump);
        sim()->setIgnoredRequests({});
        EXPECT_EQ(OutputCommands(sent), c.commands);
        EXPECT_EQ(Frames(sent, QStringLiteral("iI")), QStringList()); // the inputs are skipped
        EXPECT_EQ(sent.last(), QStringLiteral("U"));
        EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList{Failed(outputOn3)});
        ExpectEveryOutputOff();
        ExpectIdle(FailedBanner(outputOn3));
    }
}

TEST_F(CollaudoTest, ARestoreFromMinimisedLeavesARunningTestRunning) {
    Open(8);
    Technician(5);
    bool restored = false, stopShown = false;
    Watcher restore([&] { return sim()->output(2); },
                    [&] {
                        MinimiseAndRestore(view.get());
                        restored = true;
                        stopShown = view->TerminaCollaudoBtn->isVisibleTo(view.get()) &&
                                    view->TerminaCollaudoBtn->isEnabled();
                    });
    const QStringList sent = Run(1);
    EXPECT_TRUE(restored);
    EXPECT_TRUE(stopShown);
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")), QStringList{T("STRCOL_TESTOK") + "!"});
    EXPECT_EQ(OutputCommands(sent).size(), 18);
    ExpectEveryOutputOff();
    ExpectIdle();
}

TEST_F(CollaudoTest, ADeviceOfNoKnownModelGoesFromContactToTheEndAndFails) {
    Open(8);
    // The device answers its type as 0 ("not recognised") and sends nothing else by itself.
    sim()->setMonitorMs(0);
    SyncWithDevice(); // no monitor frame still on its way
    sim()->setIgnoredRequests({"T"});
    int answered = 0;
    QTimer typeAnswers;
    QObject::connect(&typeAnswers, &QTimer::timeout, [&] {
        for (const int asked = int(sim()->requests().count(QStringLiteral("T"))); answered < asked;
             ++answered)
            sim()->sendRaw("T00\r");
    });
    typeAnswers.start(2);
    const QStringList sent = Run(1);
    EXPECT_EQ(Frames(sent, QStringLiteral("sSnNiI")), QStringList());
    EXPECT_EQ(sent.last(), QStringLiteral("U"));
    EXPECT_EQ(sent.count(QStringLiteral("U")), 1);
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")),
              QStringList{Failed(DeviceText(QStringLiteral("STR_DESCR_QLM_NON_RICONOSCIUTO")))});
}

// While it runs the progress line says which step of how many; afterwards the result stays in its
// place, with the certificate beside it, until the next run.
TEST_F(CollaudoTest, TheProgressCountsTheStepsAndTheResultStaysUntilTheNextRun) {
    Open(7); // outputs 1 and 4, input 2
    QStringList lines;
    view->Test.OnEvent = [this, &lines, show = view->Test.OnEvent](const CommissioningEvent& e) {
        show(e);
        if (e.kind == CommissioningEvent::OutputTest || e.kind == CommissioningEvent::InputTest)
            lines << view->LabelTest->text();
    };
    Technician(5);
    Run(1);
    const QString step = T("STRCOL_PASSO");
    EXPECT_EQ(lines, (QStringList{step.arg(1).arg(3) + " - " + T("STRCOL_TESTUSCITA") + " - " +
                                      DeviceText(QStringLiteral("STR_DESCR_USCITA01")),
                                  step.arg(2).arg(3) + " - " + T("STRCOL_TESTUSCITA") + " - " +
                                      DeviceText(QStringLiteral("STR_DESCR_USCITA04")),
                                  step.arg(3).arg(3) + " - " + T("STRCOL_TESTINGRESSO") + " - " +
                                      DeviceText(QStringLiteral("STR_DESCR_INGRESSO02"))}));
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")), QStringList{T("STRCOL_TESTOK") + "!"});
    // Refreshes go on; the result stays.
    const uint32_t frames = DeviceState.MonitorFrames;
    ASSERT_TRUE(WaitUntil([&] { return DeviceState.MonitorFrames - frames >= 3; }, 5000));
    QCoreApplication::processEvents();
    ExpectIdle(T("STRCOL_TESTOK"));
    // The next run starts without it.
    sim()->setTechnician(false);
    QString atStart = QStringLiteral("unset");
    view->Test.OnEvent = [&, show = view->Test.OnEvent](const CommissioningEvent& e) {
        if (e.kind == CommissioningEvent::Starting) atStart = view->LabelTest->text();
        show(e);
    };
    Watcher stopper([&] { return sim()->output(1); }, [&] { view->TerminaCollaudoBtn->click(); });
    Run(10);
    EXPECT_EQ(atStart, QString());
    ExpectIdle(StoppedBanner());
}

// The plans of def/plans/ that fit the model on the line, after the standard test; the example's
// operator check asked through the dialogs; the result as the plan's outcome.
TEST_F(CollaudoTest, APlanChosenFromTheListRunsWithItsOperatorCheck) {
    Open(8);
    QStringList items;
    for (int i = 0; i < view->PianoCb->count(); ++i) items << view->PianoCb->itemText(i);
    ASSERT_EQ(items.value(0), T("STRCOL_PIANO_DEFAULT"));
    EXPECT_TRUE(items.contains(QStringLiteral("QLM M8 default")));
    EXPECT_FALSE(items.contains(QStringLiteral("QLM M7 default")));
    const int example = items.indexOf(QStringLiteral("QLM M8 end of line"));
    ASSERT_GT(example, 0) << items.join(QLatin1Char('|')).toStdString();
    view->PianoCb->setCurrentIndex(example);

    // The example needs the operator's name: without one nothing reaches the device.
    StationSettings station = LoadStationSettings();
    station.Operator.clear();
    ASSERT_TRUE(SaveStationSettings(station));
    EXPECT_EQ(Run(1), QStringList());
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList{T("STRCOL_OPERATORE_MANCANTE")});

    station.Operator = QStringLiteral("Anna");
    ASSERT_TRUE(SaveStationSettings(station));
    struct Case {
        int analog;
        bool answer;
        QString message; // the one dialog after the run
    };
    const Case cases[] = {
        {128, true, T("STRCOL_TESTOK") + "!"},
        {84, true, T("STRCOL_TESTMARGINALE") + "!"},
        {128, false, Failed(QStringLiteral("leds is 0, expected 1 (answered no by Anna)"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.analog * 10 + c.answer);
        sim()->setAnalog(1, c.analog);
        dialogs.answers = {c.answer};
        const QStringList sent = Run(1);
        EXPECT_EQ(dialogs.texts(QStringLiteral("ask")),
                  QStringList{QStringLiteral("Do all the front panel LEDs light?")});
        const QStringList shown = dialogs.texts(QString::fromLatin1(c.answer ? "info" : "error"));
        EXPECT_EQ(shown, QStringList{c.message});
        EXPECT_EQ(sent.last(), QStringLiteral("U"));
        EXPECT_FALSE(view->JobRunning());
    }
}

TEST_F(CollaudoTest, RealTimingAnOnTimeOfOneSecondKeepsEachOutputOnForASecond) {
    timing.CommissioningSecond = 1000ms;
    SetTiming(timing);
    Open(7); // outputs 1 and 4, input 2
    Technician(5);
    QElapsedTimer elapsed;
    elapsed.start();
    const QStringList sent = Run(1);
    // Each output went off only after its on-time: two of them take at least two seconds.
    EXPECT_GE(elapsed.elapsed(), 2000);
    EXPECT_EQ(OutputCommands(sent), (QStringList{"s01", "n01", "s04", "n04"}));
    EXPECT_LT(sent.indexOf(QStringLiteral("n04")), sent.indexOf(QStringLiteral("i")));
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")), QStringList{T("STRCOL_TESTOK") + "!"});
}

TEST_F(CollaudoTest, WhatIsShownFollowsTheDeviceAndItsSerialNumber) {
    struct Case {
        int model;
        int32_t serial;
        bool start, pump, component;
    };
    const Case cases[] = {
        {8, 1234, true, true, true}, // pump and an analog input
        {8, 0, false, true, true},   // not serialized: nothing to start
        {9, 5, true, true, true},    // pump only
        {7, 5, true, false, false},  // neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << ", serial " << c.serial);
        view->reject();
        deviceSerial = c.serial;
        Open(c.model);
        ASSERT_TRUE(WaitUntil([&] { return view->LabelTipoQlm->isVisibleTo(view.get()); }, 3000));
        EXPECT_EQ(view->StartCollaudoBtn->isVisibleTo(view.get()), c.start);
        EXPECT_EQ(view->WriteParameterBtn->isVisibleTo(view.get()), c.start);
        EXPECT_EQ(view->IsModalitaPompaAttiva->isVisibleTo(view.get()), c.pump);
        EXPECT_EQ(view->ComponentGB->isVisibleTo(view.get()), c.component);
        EXPECT_FALSE(view->TerminaCollaudoBtn->isVisibleTo(view.get()));
        EXPECT_FALSE(view->LabelErrorComunicaz->isVisibleTo(view.get()));
    }
}

// A model that keeps a serialization is commissioned under the number it holds; one that keeps
// none (1 to 6) under the number of the note last opened for its model, and never under another
// model's note.
TEST_F(CollaudoTest, EveryModelIsCommissionedUnderTheNumberItIsKnownBy) {
    struct Case {
        int model;
        int noteModel; // 0: no note opened
        bool start;
    };
    const Case cases[] = {
        {1, 1, true},  {2, 2, true}, {3, 3, true}, {4, 4, true}, {5, 5, true},
        {6, 6, true},  {7, 0, true}, {8, 0, true}, {9, 0, true}, {1, 0, false}, // no number at all
        {1, 2, false},                                                          // another model's note
    };
    deviceSerial = 1234;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << ", note of model " << c.noteModel);
        view->reject();
        SetNoteIdentity({});
        if (c.noteModel != 0) {
            NoteRecord note;
            note.DeviceType = c.noteModel;
            note.SerialNumber = 555;
            ApplyNoteToDeviceState(note);
        }
        Open(c.model); // the model shows once its number has been asked for
        ASSERT_EQ(view->StartCollaudoBtn->isVisibleTo(view.get()), c.start);
        if (!c.start) continue;
        EXPECT_EQ(DeviceState.SerialNumber, c.model >= 7 ? 1234 : 555);
        Technician(5);
        Run(1);
        EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
        EXPECT_EQ(dialogs.texts(QStringLiteral("info")), QStringList{T("STRCOL_TESTOK") + "!"});
        sim()->setTechnician(false);
        ExpectEveryOutputOff();
        ExpectIdle();
    }
}

// Stands in for the main window; the serialization view gives the device a number.
class SerializationRecorder : public Navigator {
  public:
    bool HasView(ViewId) const override { return true; }
    void HandOver(ViewId) override {}
    void Open(ViewId v) override {
        opened << v;
        if (serialize) serialize();
    }
    NoteEditOutcome EditNote(int) override { return {}; }
    QList<ViewId> opened;
    std::function<void()> serialize;
};

TEST_F(CollaudoTest, TheSerializationButtonOpensTheSerializationView) {
    deviceSerial = 0;
    Navigator* const shell = &Nav();
    SerializationRecorder nav;
    nav.serialize = [] { Serialize(77); };
    SetNavigator(&nav);
    Open(8);
    EXPECT_FALSE(view->StartCollaudoBtn->isVisibleTo(view.get()));
    view->SerializzazioneBtn->click();
    SetNavigator(shell);
    EXPECT_EQ(nav.opened, QList<ViewId>{ViewId::Serializzazione});
    // Serialized meanwhile: the test may start.
    EXPECT_TRUE(view->StartCollaudoBtn->isVisibleTo(view.get()));
}

class CollaudoParametersTest : public CollaudoTest {
  protected:
    QString File(const char* name, const QByteArray& text) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(text);
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(CollaudoParametersTest, AFileThatCannotBeUsedSendsNothing) {
    struct Case {
        const char* what;
        const char* name;
        QByteArray text; // empty: the file does not exist
    };
    const Case cases[] = {
        {"missing file", "none.ini", {}},
        {"no Parametri section", "bool.ini", "[ParametriBool]\nPARAM_B_2=1\n"},
        {"a value that is not a number", "bad.ini", "[Parametri]\nPARAM_01=12\nPARAM_02=x7\n"},
        {"no file chosen", nullptr, {}},
    };
    Open(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString path;
        if (c.name)
            path = c.text.isEmpty() ? dir.filePath(QString::fromLatin1(c.name)) : File(c.name, c.text);
        dialogs.shown.clear();
        dialogs.fileNames = c.name ? QStringList{path} : QStringList{};
        sim()->clearRequests();
        view->WriteParameterBtnClick();
        SyncWithDevice(); // anything sent meanwhile is in the log
        ASSERT_EQ(dialogs.shown.size(), 2);
        EXPECT_EQ(dialogs.shown[0].kind, QStringLiteral("open"));
        EXPECT_EQ(dialogs.shown[1].kind, QStringLiteral("error"));
        EXPECT_TRUE(dialogs.shown[1].text.startsWith(T("STRPAR_READFILENONOK") + ": " + path))
            << dialogs.shown[1].text.toStdString();
        EXPECT_EQ(Frames(sim()->requests(), QStringLiteral("WbBU")), QStringList());
        // Forgotten: the next press asks for a file again.
        EXPECT_TRUE(view->ParameterFilePath.isEmpty());
        EXPECT_TRUE(view->WriteParameterBtn->isEnabled());
    }
}

TEST_F(CollaudoParametersTest, AFileIsWrittenIntoTheDeviceAfterTheQuestionAndReusedAfterwards) {
    Open(7); // numeric parameters 1..6 and 13..15, boolean 2 and 11
    const QString path = File("m7.ini", "[Parametri]\nPARAM_01=111\nPARAM_02=0\nPARAM_13=1313\nPARAM_16=77\n"
                                        "[ParametriBool]\nPARAM_B_2=0\nPARAM_B_11=1\n");
    dialogs.fileNames = {path};
    dialogs.answers = {false}; // No: nothing is sent
    sim()->clearRequests();
    view->WriteParameterBtnClick();
    EXPECT_EQ(dialogs.texts(QStringLiteral("ask")), QStringList{T("STRPAR_INVIAREPARAM") + " " + path + "?"});
    SyncWithDevice();
    EXPECT_EQ(Frames(sim()->requests(), QStringLiteral("WbU")), QStringList());

    dialogs.shown.clear();
    dialogs.answers = {true};
    view->WriteParameterBtnClick(); // the same file, without asking for it again
    EXPECT_EQ(dialogs.texts(QStringLiteral("open")), QStringList());
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")), QStringList{T("STRPAR_TXOK") + "!"});
    EXPECT_EQ(Frames(sim()->requests(), QStringLiteral("WbU")),
              (QStringList{"W01:0111", "W02:0000", "W03:0000", "W04:0000", "W05:0000", "W06:0000", "W13:1313",
                           "W14:0000", "W15:0000", "b02:0", "b11:1", "U"}));
    EXPECT_EQ(sim()->parameter(13), 1313);
    EXPECT_TRUE(sim()->boolParameter(11));
}

// The commissioning's parameter file leaves one entry naming the file and its SHA-256, with each
// value before and after; a records database that fails says so and loses nothing of the write.
TEST_F(CollaudoParametersTest, TheFilesWriteIsRecordedAndAFailingStoreSaysSo) {
    RecordStore store;
    ASSERT_TRUE(store.Open(dir.filePath(QStringLiteral("db.db"))));
    view->Records = &store;
    Open(7);
    sim()->setParameter(1, 5);
    const QString path = File("m7.ini", "[Parametri]\nPARAM_01=111\n[ParametriBool]\nPARAM_B_11=1\n");
    dialogs.fileNames = {path};
    dialogs.answers = {true};
    view->WriteParameterBtnClick();
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    std::vector<ParamWrite> rows;
    ASSERT_TRUE(ParamWriteLog(store).ForDevice(7, deviceSerial, &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].SourceKind, QStringLiteral("file"));
    EXPECT_EQ(rows[0].FileName, QStringLiteral("m7.ini"));
    EXPECT_EQ(rows[0].FileSha256, FileSha256(path));
    EXPECT_EQ(rows[0].FileSha256.size(), 64);
    ASSERT_FALSE(rows[0].Changes.empty());
    EXPECT_EQ(rows[0].Changes[0].Index, 1);
    EXPECT_EQ(rows[0].Changes[0].Before, 5);
    EXPECT_EQ(rows[0].Changes[0].After, 111);

    RecordStore closed;
    view->Records = &closed;
    dialogs.shown.clear();
    dialogs.answers = {true};
    sim()->clearRequests();
    view->WriteParameterBtnClick();
    view->Records = nullptr;
    // Written all the same, and said.
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")), QStringList{T("STRPAR_TXOK") + "!"});
    EXPECT_TRUE(Frames(sim()->requests(), QStringLiteral("W")).contains(QStringLiteral("W01:0111")));
    const QStringList errors = dialogs.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(T("STRPAR_NONREGISTRATA") + ":\n")) << errors[0].toStdString();
}

// ---------------------------------------------------------------------------------------------
// The layout

using CollaudoLayoutPromises = LayoutPromiseTest;

TEST_F(CollaudoLayoutPromises, EveryModelLanguageAndFontExtremeIdleAndRunning) {
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "idle");
        ExpectPromisesKept<TCollaudoFrm>([running](TCollaudoFrm& view) {
            DeviceState.SerialNumber = 1;
            for (int k = 1; k <= 4; ++k) DeviceState.AnalogInputs[k] = 255;
            view.RefreshCollaudo();
            if (!running) return;
            // The widest progress line: an input of two digits and the longer state.
            QString widestInput;
            for (int k = 1; k <= 16; ++k) {
                const QString d =
                    DeviceText(QStringLiteral("STR_DESCR_INGRESSO%1").arg(k, 2, 10, QLatin1Char('0')));
                if (d.size() > widestInput.size()) widestInput = d;
            }
            view.TerminaCollaudoBtn->show();
            view.LabelTest->setText(T("STRCOL_TESTINGRESSO") + " - " + widestInput + " = " + T("STRCOL_OFF"));
        });
    }
}

} // namespace
