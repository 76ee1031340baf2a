// The setup dialog's modem test and the signal test window, with a configuration that offers the
// modem, against the simulated modem on a pty; and the cable-only installation, which never
// touches a modem.
#include "core/comconfigrecord.h"
#include "link/comconfig.h"
#include "link/orbthreadcom.h"
#include "link/serialchannel.h"
#include "shell/orbmodcomfrm.h"
#include "shell/orbtestmodemfrm.h"
#include "support/modemrig.h"
#include "support/shelltest.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <initializer_list>

#include <memory>

namespace {

// Each test gets a freshly started simulated modem on a pty, with short modem timings, and builds
// the setup dialog itself through Open, so one test can choose what the stored configuration
// offers.
class ModemWindowsTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The timings are shortened before the simulator starts, so every wait that follows in the
        // test runs under them.
        SetTiming(ShortModemTiming());
        qlmsim::ModemOptions o;
        o.guardMs = kSimGuardMs;
        modem = std::make_unique<qlmsim::ModemSimulator>(o);
        // ASSERT_TRUE leaves SetUp at once on failure, so the operator, signal and registration
        // are only ever set on a running simulator.
        ASSERT_TRUE(modem->start());
        modem->setOperator(QStringLiteral("QLM NET"));
        // 17 and 99 are the values the signal window tests expect on the bar and on the error-rate
        // label.
        modem->setSignal(17, 99);
        modem->setRegistration(1);
    }
    // The dialog is destroyed first, while the channel and the simulator it talks to still exist;
    // then the channel closes, the simulator stops, and only after that are the default timings
    // restored.
    void TearDown() override {
        frm.reset();
        channel.Close();
        modem.reset();
        ResetTiming();
        ShellTest::TearDown();
    }
    // configcom.cfg naming the simulated modem; then the dialog that loads it.
    void Open(bool offerModem, bool storedKindModem) {
        ComConfigRecord rec;
        // storedKindModem writes ViaCavo as 0 and the cable port as "None"; otherwise ViaCavo is 1
        // and the cable port is the pty. The modem port names the pty in both cases.
        rec.SetViaCavo(storedKindModem ? 0 : 1);
        rec.SetText(ComConfigRecord::CablePort, storedKindModem ? QStringLiteral("None") : modem->portPath());
        rec.SetText(ComConfigRecord::ModemPort, modem->portPath());
        // ATV0 is the standard Hayes command for numeric result codes, which the ready-modem test
        // checks through numeric().
        rec.SetText(ComConfigRecord::InitStr1, QStringLiteral("ATV0"));
        ASSERT_TRUE(WriteComConfigFile(SettingsFile("configcom.cfg"), rec));
        // These are set on the owner before the dialog is made, so the dialog built next sees
        // them: the modem tests find the test buttons shown, the cable-only test finds them
        // hidden.
        owner.ModemSerialePresente = offerModem;
        owner.ViewErrorRate = true;
        frm = std::make_unique<TOrbModComFrm>(owner, channel, QStringList{modem->portPath()});
    }

    TOrbModCom owner;
    SerialChannel channel;
    std::unique_ptr<qlmsim::ModemSimulator> modem;
    std::unique_ptr<TOrbModComFrm> frm;
};

TEST_F(ModemWindowsTest, TheModemTestReportsAReadyModem) {
    Open(/*offerModem=*/true, /*storedKindModem=*/true);
    EXPECT_FALSE(frm->TestModemBtn->isHidden());
    EXPECT_FALSE(frm->TestSegnaleModemBtn->isHidden());
    // The click returns only when the modem test has ended, so its message is already recorded
    // when it is checked.
    frm->TestModemBtn->click();
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")), QStringList{QStringLiteral("Modem OK.")});
    EXPECT_TRUE(modem->numeric());
}

TEST_F(ModemWindowsTest, ASilentModemFailsTheModemTest) {
    // With short waits the silent modem's failure arrives within the test's time.
    ShortenWaitsForAModemNeverReady(); // a silent modem
    modem->setSilent(true);
    Open(true, true);
    frm->TestModemBtn->click();
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList{QStringLiteral("Modem NON OK.")});
}

TEST_F(ModemWindowsTest, TheSignalWindowShowsOperatorBarAndErrorRate) {
    Open(true, true);
    // The signal window needs a ready modem, so the test waits up to 5 s for the dialog's modem
    // thread to report one before building the window.
    ASSERT_TRUE(AwaitModemReady(frm->ThreadCom()->Modem(), std::chrono::milliseconds(5000)));
    TOrbTestModemFrm window(owner, channel, *frm->ThreadCom());
    window.show();
    // Called directly, it takes one measurement now instead of waiting for the timer.
    window.TimerTestTimer();
    EXPECT_EQ(window.Operatore->text(), QStringLiteral("QLM NET"));
    EXPECT_EQ(window.SegnaleModem->value(), 17);
    EXPECT_EQ(window.ErrorRateModem->text(), QStringLiteral("99"));
    EXPECT_TRUE(window.TimerTest->isActive()); // the next measurement is armed
    window.reject();
    EXPECT_FALSE(window.TimerTest->isActive());
    EXPECT_FALSE(frm->ThreadCom()->PollPaused); // the modem thread has the line again
}

// The probe fires every 5 ms from the event loop that keeps running while the click is busy; the
// first tick that finds the job running records every enabled control, presses Escape and notes
// whether the dialog is still shown.
TEST_F(ModemWindowsTest, WhileTheModemTestRunsNothingElseStartsAndTheDialogStays) {
    ShortenWaitsForAModemNeverReady(); // a silent modem
    modem->setSilent(true);
    Open(true, true);
    frm->show();
    QStringList enabledMeanwhile;
    bool stayed = false;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!frm->JobRunning()) return;
        // Stopping here makes the checks run exactly once, during the job.
        probe.stop();
        for (QWidget* w :
             std::initializer_list<QWidget*>{frm->SaveBtn, frm->ReadBtn, frm->RefreshCom, frm->TestModemBtn,
                                             frm->TestSegnaleModemBtn, frm->EsciBtn, frm->DefaultDataBtn})
            if (w->isEnabled()) enabledMeanwhile << w->objectName();
        frm->reject(); // Escape meanwhile
        stayed = frm->isVisible();
    });
    probe.start();
    frm->TestModemBtn->click();
    EXPECT_EQ(enabledMeanwhile, QStringList());
    EXPECT_TRUE(stayed);
    // After the failed test the dialog is still open and Exit is usable again.
    EXPECT_TRUE(frm->isVisible());
    EXPECT_TRUE(frm->EsciBtn->isEnabled());
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList{QStringLiteral("Modem NON OK.")});
    frm->reject();
}

TEST_F(ModemWindowsTest, ARestoreFromMinimisedKeepsTheSetupDialogsUnsavedEdits) {
    Open(true, true);
    frm->show();
    ASSERT_EQ(frm->StrInit1Modem->text(), QStringLiteral("ATV0"));
    frm->StrInit1Modem->setText(QStringLiteral("ATX4"));
    // The restore must not reload configcom.cfg, which would bring back ATV0 over the unsaved
    // edit.
    MinimiseAndRestore(frm.get());
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(frm->StrInit1Modem->text(), QStringLiteral("ATX4"));
    frm->reject();
}

TEST_F(ModemWindowsTest, ARestoreFromMinimisedKeepsTheSignalWindowsMeasurement) {
    Open(true, true);
    ASSERT_TRUE(AwaitModemReady(frm->ThreadCom()->Modem(), std::chrono::milliseconds(5000)));
    TOrbTestModemFrm window(owner, channel, *frm->ThreadCom());
    window.show();
    window.TimerTestTimer();
    ASSERT_EQ(window.Operatore->text(), QStringLiteral("QLM NET"));
    // Counting the operator command before the restore shows afterwards that the measurement's
    // setup was not sent to the modem again.
    const int copsBefore = int(modem->commands().count(QStringLiteral("AT+COPS=3,0")));
    MinimiseAndRestore(&window);
    EXPECT_EQ(window.Operatore->text(), QStringLiteral("QLM NET"));
    EXPECT_EQ(window.SegnaleModem->value(), 17);
    EXPECT_EQ(modem->commands().count(QStringLiteral("AT+COPS=3,0")), copsBefore); // not started again
    window.TimerTestTimer();
    EXPECT_EQ(window.SegnaleModem->value(), 17);
    window.reject();
    EXPECT_FALSE(frm->ThreadCom()->PollPaused);
}

TEST_F(ModemWindowsTest, ClosingTheSignalWindowDuringAMeasurementWaitsForItsEnd) {
    Open(true, true);
    ASSERT_TRUE(AwaitModemReady(frm->ThreadCom()->Modem(), std::chrono::milliseconds(5000)));
    TOrbTestModemFrm window(owner, channel, *frm->ThreadCom());
    window.show();
    bool exitEnabled = true, stayed = false;
    QTimer probe;
    probe.setInterval(2);
    // The 2 ms probe catches the measurement mid-run: Exit is disabled and a reject leaves the
    // window shown.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!window.JobRunning()) return;
        probe.stop();
        exitEnabled = window.ExitBtn->isEnabled();
        window.reject();
        stayed = window.isVisible();
    });
    probe.start();
    window.TimerTestTimer();
    EXPECT_FALSE(exitEnabled);
    EXPECT_TRUE(stayed);
    // Once the measurement ends the deferred close has taken effect, with the timer stopped and
    // the modem thread's polling resumed.
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.TimerTest->isActive());
    EXPECT_FALSE(frm->ThreadCom()->PollPaused);
}

TEST_F(ModemWindowsTest, TheCableOnlyInstallationNeverTalksToAModem) {
    Open(/*offerModem=*/false, /*storedKindModem=*/false);
    EXPECT_TRUE(frm->TestModemBtn->isHidden());
    EXPECT_TRUE(frm->TestSegnaleModemBtn->isHidden());
    EXPECT_FALSE(frm->ComViaModem->isVisibleTo(frm.get()));
    // Several poll periods: nothing reaches the modem.
    WaitUntil([] { return false; }, 40);
    // The modem state machine is still at Start, so it was never driven.
    EXPECT_EQ(frm->ThreadCom()->Modem().State(), TOrbModem::Start);
}

} // namespace
