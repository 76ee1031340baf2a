/*
 * Shared base of the device views: it owns the model label, the red communication-error label and,
 * for some views, the serialization label, applies caption tables, drives the receive timer, runs
 * the reset job and makes the widgets the views lay out. Each refresh calls ShowDeviceHeader,
 * which either shows the link error and hides the device data or shows the model name. Device jobs
 * go through RunDeviceJob, which runs the view's follow-up and then reports success, cancellation
 * or failure. Hand-over buttons are recorded when made so OfferHandOvers can enable each one.
 */
#include "deviceview.h"

#include "core/dialogs.h"
#include "core/language.h"
#include "link/channel.h"
#include "link/serialchannel.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "widgets/fitfontsize.h"
#include "widgets/led.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

// Only a serial channel can lack a port; any other channel, or none at all (dynamic_cast of a null
// pointer gives null), counts as chosen.
bool PortChosen() {
    const auto* serial = dynamic_cast<const SerialChannel*>(CurrentChannel());
    return !serial || serial->PortChosen();
}

// Fills the two placeholders with the options window's title and its serial-port caption.
QString ChoosePortText() {
    return LanguageText(QStringLiteral("STRGLOBAL_SCEGLIPORTA"))
        .arg(LanguageText(QStringLiteral("STROPZIONI_TITOLO")),
             LanguageText(QStringLiteral("STROPZIONI_PORTASERIALE")));
}

TDeviceViewFrm::TDeviceViewFrm(const QString& objectName, bool serializationLabel, QWidget* parent)
    : TViewFrm(objectName, parent) {
    LabelTipoQlm = makeLabel(QStringLiteral("LabelTipoQlm"), QString(), this);
    LabelErrorComunicaz =
        makeLabel(QStringLiteral("LabelErrorComunicaz"), QStringLiteral("Errore Comunicazione"), this);
    QPalette red = LabelErrorComunicaz->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    LabelErrorComunicaz->setPalette(red);
    if (serializationLabel)
        LabelSerializzazione = makeLabel(QStringLiteral("LabelSerializzazione"), QString(), this);
    // Connected through the virtual, so each view's override of TimerRicezioneTimer runs on every
    // tick.
    connect(TimerRicezione, &QTimer::timeout, this, [this] { TimerRicezioneTimer(); });
}

void TDeviceViewFrm::ApplyCaptionTable(CaptionTable table) {
    // The view itself gets the text as its title; a widget matching several casts gets it from
    // each matching setter.
    for (const auto& [w, key] : table) {
        const QString text = t_(key);
        if (w == this) setWindowTitle(text);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
        if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
        if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
    }
    // These come from fixed keys, not from the table, so every view shares them.
    LabelErrorComunicaz->setText(LanguageText(QStringLiteral("STRGLOBAL_ERRRECOMUNICAZIONE")));
    ResetQuestionText = LanguageText(QStringLiteral("STRGLOBAL_RIPRISTINARE_QLM"));
    ResetOkText = LanguageText(QStringLiteral("STRGLOBAL_RESETOK"));
    ResetFailedText = LanguageText(QStringLiteral("STRGLOBAL_RESETNONRIUSCITO"));
}

// True when device data may be shown; on a lost link modelChanged is left untouched.
bool TDeviceViewFrm::ShowDeviceHeader(bool lost, std::initializer_list<QWidget*> deviceData,
                                      bool* modelChanged) {
    LabelErrorComunicaz->setVisible(lost);
    if (lost) {
        const bool noPort = !PortChosen();
        const QString text = LanguageText(noPort ? QStringLiteral("STRGLOBAL_NESSUNAPORTA")
                                                 : QStringLiteral("STRGLOBAL_ERRRECOMUNICAZIONE"));
        LabelErrorComunicaz->setToolTip(noPort ? ChoosePortText() : QString());
        // Another caption has another size: the layout fits it.
        if (text != LabelErrorComunicaz->text()) {
            LabelErrorComunicaz->setText(text);
            FormResize();
        }
        LabelTipoQlm->hide();
        if (LabelSerializzazione) LabelSerializzazione->hide();
        for (QWidget* w : deviceData) w->hide();
        return false;
    }
    if (LabelSerializzazione) {
        LabelSerializzazione->show();
        ClearSerializationLabel(this, LabelSerializzazione);
    }
    const QString model = DeviceTypeName(DeviceState.DeviceType);
    // Compared with the text still shown, before it is overwritten: true when the model name
    // differs.
    if (modelChanged) *modelChanged = model != LabelTipoQlm->text();
    LabelTipoQlm->setText(model);
    LabelTipoQlm->show();
    return true;
}

void TDeviceViewFrm::TimerRicezioneTimer() {
    // Closed, the view does nothing a user could see; its next opening starts afresh.
    if (!IsOpen()) return;
    // Stopped while the work runs and started again after it, so the next tick is counted from the
    // end of this one and a slow refresh does not pile up ticks.
    TimerRicezione->stop();
    if (NewMonitorFrame()) MonitorFrameRefresh();
    if (DeviceState.LinkLost) LinkLostRefresh();
    TimerRicezione->start();
}

bool TDeviceViewFrm::ResetJob() {
    return ResetDevice();
}

void TDeviceViewFrm::ResetBtnClick() {
    // Refused while a job runs, while the view forbids starting one, or when the user answers no.
    if (JobRunning() || !MayStartJob() || !AskQuestion(ResetQuestionText)) return;
    RunDeviceJob([this] { return ResetJob(); }, ResetOkText, ResetFailedText,
                 [this](bool ok) { AfterReset(ok); });
}

bool TDeviceViewFrm::RunDeviceJob(const std::function<bool()>& run, const QString& okText,
                                  const QString& failText, const std::function<void(bool)>& after) {
    return TViewFrm::RunDeviceJob(run, [&](bool ok) {
        // The view's follow-up runs before the message box, so the view is updated by the time the
        // result is shown.
        if (after) after(ok);
        if (ok)
            ShowSuccess(okText);
        else if (JobCancelled())
            Dialogs().Information(t_("STRGLOBAL_INTERROTTO"));
        else
            ShowFailure(failText);
    });
}

QGroupBox* TDeviceViewFrm::makeGroup(const QString& name, const QString& title, QWidget* parent) {
    auto* g = new QGroupBox(title, parent);
    g->setObjectName(name);
    return g;
}

QCheckBox* TDeviceViewFrm::makeCheckBox(const QString& name, const QString& text, QWidget* parent) {
    auto* b = new QCheckBox(text, parent);
    b->setObjectName(name);
    return b;
}

QPushButton* TDeviceViewFrm::makeCloseButton(QWidget* parent) {
    QPushButton* b = makeButton(QStringLiteral("CloseBtn"), QStringLiteral("Chiudi"), parent);
    b->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    // Closing rejects the dialog, so done() is called with QDialog::Rejected.
    connect(b, &QPushButton::clicked, this, &QDialog::reject);
    return b;
}

QPushButton* TDeviceViewFrm::makeHandOverButton(const QString& name, const QString& text, ViewId view,
                                                QWidget* parent) {
    QPushButton* b = makeButton(name, text, parent);
    connect(b, &QPushButton::clicked, this, [this, view] { HandOver(view); });
    // Kept so OfferHandOvers can enable or disable each button by whether its view exists.
    handOvers_.append({b, view});
    return b;
}

void TDeviceViewFrm::OfferHandOvers() {
    // A view that does not exist in this program is not offered.
    for (const auto& [b, view] : handOvers_) b->setEnabled(Nav().HasView(view));
}

TLed* TDeviceViewFrm::makeLed(QWidget* parent, const QString& name, const QString& caption, const QColor& on,
                              const QColor& phongOff, const QColor& off) {
    auto* led = new TLed(parent);
    if (!name.isEmpty()) led->setObjectName(name);
    led->SetAlignment(TLed::caLeft);
    led->SetCaption(caption);
    // OnColor first: setting it resets the other two.
    led->SetOnColor(on);
    led->SetPhongOffColor(phongOff);
    led->SetOffColor(off);
    return led;
}

void TDeviceViewFrm::PlaceLed(TLed* led, const QRect& r, int ledSize, const QFont& font) {
    PlaceInGroup(led, r);
    led->SetLedWidth(ledSize);
    led->SetLedHeight(ledSize);
    led->SetLedFont(font);
}

// The indicator, its spacing to the text and 4 pixels to spare: what a check box takes from its
// width before the caption.
int TDeviceViewFrm::CheckBoxIndicatorWidth() const {
    return style()->pixelMetric(QStyle::PM_IndicatorWidth) +
           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing) + 4;
}

int TDeviceViewFrm::ButtonFrameWidth() const {
    // The frame on both sides plus 6 pixels of padding.
    return 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 6;
}

void TDeviceViewFrm::ReportUnrecordedWrite(const QString& why) {
    // An empty reason shows nothing.
    if (!why.isEmpty()) Dialogs().Error(t_("STRPAR_NONREGISTRATA") + QStringLiteral(":\n") + why);
}
