/*
 * The modem signal test window. Each time it is shown, it builds a new ModemSignalTest over the
 * channel and the modem thread, then a single-shot timer drives one measurement at a time. A close
 * asked for while a measurement runs is deferred: done saves the result code in closeRequested_
 * and stops the test, and the timer handler finishes the close once the job has returned.
 * closeEvent sends a window close made during a job through reject, so the same deferral applies.
 */
#include "orbtestmodemfrm.h"

#include "core/timing.h"
#include "link/comconfig.h"
#include "link/orbthreadcom.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

TOrbTestModemFrm::TOrbTestModemFrm(const TOrbModCom& owner, Channel& channel, TOrbThreadCom& thread,
                                   QWidget* parent)
    : TFormDialog(parent), owner_(owner), channel_(channel), thread_(thread) {
    setObjectName(QStringLiteral("OrbTestModemFrm"));
    setWindowTitle(QStringLiteral("Test Segnale Modem"));
    setFixedSize(400, 300);
    // Each label is 24 px high and parented to the dialog, so Qt deletes it with the dialog.
    auto label = [this](const char* name, const QString& text, int x, int y, int w) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(x, y, w, 24);
        return l;
    };
    LabelOperatore = label("LabelOperatore", QStringLiteral("Operatore:"), 30, 40, 150);
    Operatore = label("Operatore", QString(), 190, 40, 180);
    LabelSegnaleModem = label("LabelSegnaleModem", QStringLiteral("Segnale Modem:"), 30, 95, 150);
    SegnaleModem = new QProgressBar(this);
    SegnaleModem->setObjectName(QStringLiteral("SegnaleModem"));
    // QProgressBar ignores a value outside this range, so an out-of-range signal leaves the bar at
    // its previous value.
    SegnaleModem->setRange(0, 31);
    SegnaleModem->setGeometry(190, 95, 180, 24);
    LabelErrorRate = label("LabelErrorRate", QStringLiteral("Error Rate Modem:"), 30, 150, 150);
    ErrorRateModem = label("ErrorRateModem", QString(), 190, 150, 180);
    ExitBtn = new QPushButton(QStringLiteral("&Esci"), this);
    ExitBtn->setObjectName(QStringLiteral("ExitBtn"));
    ExitBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    ExitBtn->setGeometry(150, 235, 100, 30);
    ExitBtn->setAutoDefault(false);
    TimerTest = new QTimer(this);
    TimerTest->setObjectName(QStringLiteral("TimerTest"));
    // Single-shot, so only TimerTestTimer re-arms it, and a tick can never start while a
    // measurement is still running.
    TimerTest->setSingleShot(true);
    connect(TimerTest, &QTimer::timeout, this, &TOrbTestModemFrm::TimerTestTimer);
    // Esc and the exit button both go through reject and so through the done override below.
    connect(ExitBtn, &QPushButton::clicked, this, &QDialog::reject);
}

TOrbTestModemFrm::~TOrbTestModemFrm() = default;

void TOrbTestModemFrm::FormShow() {
    // Cleared here so that a close deferred on an earlier showing does not end this one.
    closeRequested_ = -1;
    if (const QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    // Assigning a new test destroys the one left over from a previous showing.
    test_ = std::make_unique<ModemSignalTest>(channel_, thread_, NoNetworkText(owner_));
    test_->Start();
    Operatore->clear();
    ErrorRateModem->clear();
    SegnaleModem->setValue(0);
    // The error rate row is shown only when the owner's ViewErrorRate is set.
    LabelErrorRate->setVisible(owner_.ViewErrorRate);
    ErrorRateModem->setVisible(owner_.ViewErrorRate);
    // An owner string replaces the built-in caption only when it is non-empty.
    if (!owner_.StrTestSegnaleModemBtn.isEmpty()) setWindowTitle(owner_.StrTestSegnaleModemBtn);
    if (!owner_.StrOperatore.isEmpty()) LabelOperatore->setText(owner_.StrOperatore);
    if (!owner_.StrSegnaleModem.isEmpty()) LabelSegnaleModem->setText(owner_.StrSegnaleModem);
    if (!owner_.StrErrorRate.isEmpty()) LabelErrorRate->setText(owner_.StrErrorRate);
    if (!owner_.StrEsciBtn.isEmpty()) ExitBtn->setText(owner_.StrEsciBtn);
    TimerTest->start(Timing().SignalCycle);
}

void TOrbTestModemFrm::TimerTestTimer() {
    if (!test_) return;
    // The next tick is armed only after this measurement: a cycle is a second plus its waits.
    SignalMeasurement m;
    // m is filled by reference inside the job and is read only after RunJob has returned.
    RunJob(
        [&] {
            m = test_->Measure();
            return true;
        },
        {});
    // A close that came in during the job is carried out now with its saved code, and the
    // measurement is not shown.
    if (closeRequested_ >= 0) {
        done(closeRequested_);
        return;
    }
    // After the job the test may be stopping; then nothing is displayed and the timer is not
    // re-armed, which ends the cycle.
    if (!test_ || test_->Closing()) return;
    Operatore->setText(m.Operator);
    SegnaleModem->setValue(m.Signal);
    ErrorRateModem->setText(QString::number(m.ErrorRate));
    TimerTest->start(Timing().SignalCycle);
}

void TOrbTestModemFrm::done(int r) {
    // Stopped first so that no new measurement starts while the window is closing.
    TimerTest->stop();
    if (JobRunning()) {
        // The measurement ends its wait at once; the window goes when it has returned.
        closeRequested_ = r;
        if (test_) test_->Stop();
        // TimerTestTimer calls done again with the saved code once the job is over, and by then
        // JobRunning is false.
        return;
    }
    // A running measurement ends its wait at once; the modem thread gets the line back.
    if (test_) test_->Stop();
    TFormDialog::done(r);
}

void TOrbTestModemFrm::closeEvent(QCloseEvent* e) {
    // The native close is dropped and turned into reject, so the deferral in done handles it.
    if (JobRunning()) {
        e->ignore();
        reject();
        return;
    }
    TFormDialog::closeEvent(e);
}
