/*
 * Commissions a serialized device, either by the built-in output and input test (Test) or by a
 * test plan chosen for the model (PlanRunner), and records each run so that a certificate can be
 * saved afterwards. It can also write a parameter file to the device and open the serialization
 * view. Each monitor frame reads the device's serial identity once per model, refills the plan
 * list once per model and shows the analog values. Device work goes through RunDeviceJob, and
 * JobRunning blocks the buttons and list refills while a job runs. ComputeCollaudoLayout turns the
 * window size and the current captions into rectangles and font sizes, which FormResize then
 * applies.
 */
#include "collaudofrm.h"

#include "core/dialogs.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/stationsettings.h"
#include "files/paramfile.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "records/paramwritelog.h"
#include "records/recorder.h"
#include "records/recordstore.h"
#include "widgets/certificatesave.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <algorithm>

// (1) Layout: the model above the group; inside it the on-time and the two test buttons,
// the progress line across, then the components on the left and the file and serialization
// buttons on the right.
CollaudoLayout ComputeCollaudoLayout(const CollaudoLayoutInput& in) {
    // Example used below: W = 900, H = 660.
    const int W = in.W, H = in.H;
    CollaudoLayout o;
    // For 900 x 660, H / 12 is 55, so the group is at (64, 127) with a size of 772 x 509.
    o.CollaudoGB = QRect(64, 72 + H / 12, W - 128, H - H / 12 - 96);
    // Header band 111 high; half is 386, so the model label spans x 64..450 and the serialization
    // label x 450..836.
    const int bandH = 56 + H / 12, half = (W - 128) / 2;
    o.TipoQlm = QRect(64, 8, half, bandH);
    o.ErrorComunicaz = o.TipoQlm;
    o.Serializzazione = QRect(64 + half, 8, W - 128 - half, bandH);
    // The error takes the model's place and font.
    o.LabelFont = std::min(in.FitLabel(in.TipoQlmCaption, half, bandH).size,
                           in.FitLabel(in.ErrorCaption, half, bandH).size);

    // The group has no title: its client area is the box less its frame.
    const int cw = o.CollaudoGB.width() - 8, ch = o.CollaudoGB.height() - 8;
    // The client height is split into 14 units: three rows of 2 units with 1-unit gaps (0, 3U,
    // 6U), then a 5-unit lower block at 9U. For ch 501, U is (501 - 32) / 14 = 33.
    const int pad = 16, U = std::max((ch - 2 * pad) / 14, 1);
    // Two columns, col = (764 - 48) / 2 = 358, with the right one starting at 390.
    const int col = (cw - 3 * pad) / 2, right = 2 * pad + col;
    // spinW 119, btnW (358 - 16) / 2 = 171, bh 66.
    const int spinW = col / 3, btnW = (col - pad) / 2, bh = 2 * U;
    o.LabelSecondi = QRect(pad, pad, col - spinW - pad / 2, bh);
    // An edit field as high as two thirds of a button, level with the start button.
    const int spinH = bh - bh / 3;
    o.EditSecondi = QRect(pad + col - spinW, pad + (bh - spinH) / 2, spinW, spinH);
    o.StartBtn = QRect(right, pad, btnW, bh);
    o.TerminaBtn = QRect(right + btnW + pad, pad, btnW, bh);
    // The plan: its caption on the left, the list across the right column.
    o.LabelPiano = QRect(pad, pad + 3 * U, col, bh);
    o.PianoCb = QRect(right, pad + 3 * U + (bh - spinH) / 2, col, spinH);
    o.LabelTest = QRect(pad, pad + 6 * U, cw - 2 * pad, bh);
    o.ProgressFont = in.Fit(in.LongestProgress, cw - 2 * pad, bh).size;

    // lowTop 16 + 297 = 313 and lowH 165.
    const int lowTop = pad + 9 * U, lowH = 5 * U;
    // Each lower button is min(66, 82 - 8) = 66 high; one is placed at the top of the block and
    // one at its bottom.
    const int lowBtnH = std::min(bh, lowH / 2 - pad / 2);
    o.WriteParameterBtn = QRect(right, lowTop, col, lowBtnH);
    o.SerializzazioneBtn = QRect(right, lowTop + lowH - lowBtnH, col, lowBtnH);

    // ItemFont is the smallest size over every item, so all of them share one size.
    o.ItemFont = in.Fit(in.SecondiCaption, o.LabelSecondi.width(), bh).size;
    // Two digits are the widest the 1..99 range can show.
    o.ItemFont = std::min(o.ItemFont, in.Fit(QStringLiteral("99"), spinW / 3, spinH - in.ButtonFrame).size);
    o.ItemFont = std::min(o.ItemFont, in.Fit(in.PianoCaption, col, bh).size);
    // The list's arrow takes about a square of its height.
    o.ItemFont = std::min(o.ItemFont,
                          in.Fit(in.LongestPlan, col - spinH - in.ButtonFrame, spinH - in.ButtonFrame).size);
    // Captions come in the order start, stop, write, serialization, certificate; indices 0, 1 and
    // 4 fit the top buttons, 2 and 3 the lower ones.
    for (int i = 0; i < in.ButtonCaptions.size(); ++i) {
        // The certificate button (fifth) takes the stop button's place.
        const bool top = i < 2 || i == 4;
        const int w = top ? btnW : col;
        const int h = top ? bh : lowBtnH;
        o.ItemFont =
            std::min(o.ItemFont, in.Fit(in.ButtonCaptions[i], w - in.ButtonFrame, h - in.ButtonFrame).size);
    }

    // The components: the pump box first, then one row per present analog input.
    int rows = in.PumpVisible ? 1 : 0;
    for (int k = 1; k <= 4; ++k) rows += in.AnalogVisible[k];
    o.ComponentVisible = rows > 0;
    o.ComponentGB = QRect(pad, lowTop, col, lowH);
    // For five rows, pitch is (165 - 16) / 5 = 29 and each row is 27 high; zero rows are treated
    // as one.
    const int iw = col - 8, pitch = std::max((lowH - 8 - 2 * 4) / std::max(rows, 1), 1);
    const int rowH = std::max(pitch - 2, 1);
    int s = 0;
    // The pump row is always the first slot, but s moves on only when it is visible, so without a
    // pump the inputs start at the top.
    o.Pompa = QRect(8, 4, iw - 16, rowH);
    if (in.PumpVisible) ++s;
    // The longest name is used to fit the font for all visible names.
    QString longest = in.AnalogCaption[1];
    for (int k = 1; k <= 4; ++k)
        if (in.AnalogVisible[k] && in.AnalogCaption[k].size() > longest.size()) longest = in.AnalogCaption[k];
    // Names take three quarters of the inner width: (350 - 16) * 3 / 4 = 250, leaving the value 76
    // wide at x 266.
    const int nameW = (iw - 16) * 3 / 4;
    for (int k = 1; k <= 4; ++k) {
        // A hidden input gets the same slot as the next one, since s does not advance; only
        // visible rows take space.
        o.AnalogName[k] = QRect(8, 4 + s * pitch, nameW, rowH);
        o.AnalogValue[k] = QRect(16 + nameW, 4 + s * pitch, iw - 24 - nameW, rowH);
        if (in.AnalogVisible[k]) ++s;
    }
    int component = in.Fit(longest, nameW, rowH).size;
    if (in.PumpVisible)
        component = std::min(component, in.Fit(in.PompaCaption, iw - 16 - in.CheckBoxIndicator, rowH).size);
    // The value column is sized for a three-digit value.
    component = std::min(component, in.Fit(QStringLiteral("255"), iw - 24 - nameW, rowH).size);
    o.ItemFont = std::min(o.ItemFont, component);
    return o;
}

// (2) Construction.
TCollaudoFrm::TCollaudoFrm(QWidget* parent) : TDeviceViewFrm(QStringLiteral("CollaudoFrm"), true, parent) {
    setWindowTitle(QStringLiteral("Collaudo"));
    resize(900, 660);
    CollaudoGB = makeGroup(QStringLiteral("CollaudoGB"), QString(), this);
    LabelSecondiUscita = makeLabel(QStringLiteral("LabelSecondiUscita"), QString(), CollaudoGB);
    EditSecondiUscita = new QSpinBox(CollaudoGB);
    EditSecondiUscita->setObjectName(QStringLiteral("EditSecondiUscita"));
    // The on-time of each output in seconds, passed to Test.Seconds at start; two digits at most,
    // as the layout assumes.
    EditSecondiUscita->setRange(1, 99);
    EditSecondiUscita->setValue(3);
    LabelTest = makeLabel(QStringLiteral("LabelTest"), QString(), CollaudoGB);
    LabelPiano = makeLabel(QStringLiteral("LabelPiano"), QString(), CollaudoGB);
    PianoCb = new QComboBox(CollaudoGB);
    PianoCb->setObjectName(QStringLiteral("PianoCb"));
    StartCollaudoBtn = makeButton(QStringLiteral("StartCollaudoBtn"), QString(), CollaudoGB);
    TerminaCollaudoBtn = makeButton(QStringLiteral("TerminaCollaudoBtn"), QString(), CollaudoGB);
    ComponentGB = makeGroup(QStringLiteral("ComponentGB"), QString(), CollaudoGB);
    IsModalitaPompaAttiva = makeCheckBox(QStringLiteral("IsModalitaPompaAttiva"),
                                         QStringLiteral("Modalità Pompa Attiva"), ComponentGB);
    for (int k = 1; k <= 4; ++k) {
        AnalogNameLabel[k] =
            makeLabel(QStringLiteral("AnalogNameLabel%1").arg(k), QStringLiteral("In.Anal"), ComponentGB);
        AnalogValueLabel[k] =
            makeLabel(QStringLiteral("AnalogValueLabel%1").arg(k), QStringLiteral("Value"), ComponentGB);
    }
    WriteParameterBtn = makeButton(QStringLiteral("WriteParameterBtn"), QString(), CollaudoGB);
    SerializzazioneBtn = makeButton(QStringLiteral("SerializzazioneBtn"), QString(), CollaudoGB);
    CertificateBtn = makeButton(QStringLiteral("CertificateBtn"), QString(), CollaudoGB);
    // Shown by runTestJob only after a run, when lastRecord_ refers to it; it shares the stop
    // button's place.
    CertificateBtn->hide();
    connect(CertificateBtn, &QPushButton::clicked, this, &TCollaudoFrm::CertificateBtnClick);

    connect(StartCollaudoBtn, &QPushButton::clicked, this, &TCollaudoFrm::StartCollaudoBtnClick);
    connect(TerminaCollaudoBtn, &QPushButton::clicked, this, &TCollaudoFrm::TerminaCollaudoBtnClick);
    connect(WriteParameterBtn, &QPushButton::clicked, this, &TCollaudoFrm::WriteParameterBtnClick);
    connect(SerializzazioneBtn, &QPushButton::clicked, this, &TCollaudoFrm::SerializzazioneBtnClick);
    // Failures are told once, with the result, when the test has ended.
    Test.OnEvent = [this](const CommissioningEvent& e) { showProgress(e); };
    // Wrapping lets a long plan result go onto a second line instead of being cut.
    LabelTest->setWordWrap(true);
    ApplyCaptions();
}

// The two-digit channel is appended to the key: ("STR_DESCR_USCITA", 3) looks up
// "STR_DESCR_USCITA03".
QString TCollaudoFrm::channelText(const char* key, int k) const {
    return DeviceText(QString::fromLatin1(key) + ZeroPadDecimal(k, 2));
}

void TCollaudoFrm::ApplyCaptions() {
    ApplyCaptionTable({
        {this, "STRCOL_TITOLO"},
        {LabelSecondiUscita, "STRCOL_SECONDIUSCITA"},
        {StartCollaudoBtn, "STRCOL_STARTCOLLAUDO"},
        {TerminaCollaudoBtn, "STRCOL_TERMINACOLLAUDO"},
        {SerializzazioneBtn, "STRSER_TITOLO"},
        {WriteParameterBtn, "STRPAR_WRITEPARAM"},
        {IsModalitaPompaAttiva, "STRTEST_MODPOMPAATTIVA"},
        {CertificateBtn, "STRREC_BTNCERTIFICATO"},
        {LabelPiano, "STRCOL_PIANO"},
    });
    for (int k = 1; k <= 4; ++k) AnalogNameLabel[k]->setText(channelText("STR_DESCR_IN_ANAL", k));
}

// (3) Opening state: the device is identified afresh; nothing is chosen yet.
void TCollaudoFrm::FormShow() {
    ApplyCaptions();
    showBanner(QString(), QString());
    // A file chosen in an earlier session is forgotten, so the first write asks again;
    // writtenParams_ no longer names a file for the next run's record.
    ParameterFilePath.clear();
    writtenParams_.clear();
    TerminaCollaudoBtn->hide();
    CertificateBtn->hide();
    // -1 matches no type, so the serial identity is read again and the plan list refilled on the
    // next refresh.
    serialReadType_ = -1;
    plansType_ = -1;
    DeviceState.DeviceType = DeviceTypeUnknown;
    UpdateCapabilities();
    IsModalitaPompaAttiva->setChecked(false);
    // The serialization button stays disabled when the navigator has no such view.
    SerializzazioneBtn->setEnabled(Nav().HasView(ViewId::Serializzazione));
    RefreshCollaudo();
    // Set after the refresh so it survives it; the explicit FormResize lays out now, and the next
    // refresh lays out again once the model is known.
    LayoutPending = true;
    TimerRicezione->start();
    FormResize();
}

void TCollaudoFrm::closeEvent(QCloseEvent* e) {
    // Closing the window while the test runs stops it as the stop button does; the view stays
    // until the device has been reset and the result shown.
    if (Test.Running() || (Plan && Plan->Running())) {
        TerminaCollaudoBtnClick();
        // Ignoring the event keeps the window open until the stopped job has ended.
        e->ignore();
        return;
    }
    TDeviceViewFrm::closeEvent(e);
}

// (4) Refresh.
void TCollaudoFrm::MonitorFrameRefresh() {
    checkSerialized();
    RefreshCollaudo();
}

void TCollaudoFrm::LinkLostRefresh() {
    // The device on the line may be another once the link is back.
    serialReadType_ = -1;
    RefreshCollaudo();
    // The header labels may change after a loss, so the next refresh redoes the layout.
    LayoutPending = true;
}

void TCollaudoFrm::RefreshCollaudo() {
    UpdateCapabilities();
    const CapabilitySet c = CapabilitiesSnapshot();
    bool modelChanged = false;
    // Stops here when ShowDeviceHeader returns false; it also reports whether the model changed,
    // which forces the layout below.
    if (!ShowDeviceHeader(DeviceState.LinkLost, {CollaudoGB, SerializzazioneBtn, ComponentGB}, &modelChanged))
        return;
    SerializzazioneBtn->setVisible(c.HasSerialization);
    CollaudoGB->show();
    // Only a serialized device is commissioned.
    const bool serialized = DeviceState.SerialNumber != 0;
    StartCollaudoBtn->setVisible(serialized);
    WriteParameterBtn->setVisible(serialized);
    IsModalitaPompaAttiva->setVisible(c.HasPumpMode);
    bool anyAnalog = false;
    for (int k = 1; k <= 4; ++k) {
        AnalogNameLabel[k]->setVisible(c.AnalogPresent[k]);
        AnalogValueLabel[k]->setVisible(c.AnalogPresent[k]);
        // Values are set for hidden inputs too; only visibility depends on the model.
        AnalogValueLabel[k]->setText(QString::number(DeviceState.AnalogInputs[k]));
        anyAnalog |= c.AnalogPresent[k];
    }
    ComponentGB->setVisible(c.HasPumpMode || anyAnalog);
    listPlans();
    // The layout is redone only when something asks for it, not on every frame.
    if (LayoutPending || modelChanged) {
        LayoutPending = false;
        FormResize();
    }
}

void TCollaudoFrm::listPlans() {
    const int type = DeviceState.DeviceType;
    // Refilled once per model, and never during a job, so the list indices stay matched to plans_
    // while a plan may be running.
    if (type == plansType_ || JobRunning()) return;
    plansType_ = type;
    QStringList problems;
    // An unidentified device gets no plans, only the default entry.
    plans_ = DeviceIdentified() ? PlansForModel(type, &problems) : std::vector<TestPlan>{};
    // A plan that does not read is left out of the list; plans check says why.
    for (const QString& p : problems) qWarning("test plan %s", qPrintable(p));
    PianoCb->clear();
    // The default entry is item 0, so item i > 0 is plans_[i - 1].
    PianoCb->addItem(t_("STRCOL_PIANO_DEFAULT"));
    for (const TestPlan& p : plans_) PianoCb->addItem(p.Name);
    // New plan names may be longer than the old ones, so the list is fitted again.
    LayoutPending = true;
}

void TCollaudoFrm::checkSerialized() {
    const int type = DeviceState.DeviceType;
    // At most one read per model, and only with the link up and no job running.
    if (DeviceState.LinkLost || !DeviceIdentified() || type == serialReadType_ || JobRunning()) return;
    // Asked of the device itself: the state may still hold another device's number, the NEXT
    // number of a serialization log or a note's.
    RunDeviceJob(ReadSerialIdentity, {});
    // Recorded at once, so the next frame does not start the read again.
    serialReadType_ = type;
}

// (5) Device actions.
void TCollaudoFrm::StartCollaudoBtnClick() {
    // Ignored during a job, or for a device without a serial number, even if the button is still
    // visible.
    if (JobRunning() || DeviceState.SerialNumber == 0) return;
    // A run that could not be recorded does not start: the device is not touched.
    if (Records && !Records->IsOpen()) {
        Dialogs().Error(t_("STRREC_NONREGISTRATO") + QStringLiteral(":\n") +
                        QStringLiteral("the test records database is not open"));
        return;
    }
    // Index 0, the default entry, or any index outside plans_ falls through to the built-in test.
    if (const int chosen = PianoCb->currentIndex(); chosen > 0 && chosen <= int(plans_.size())) {
        runPlan(plans_[std::size_t(chosen - 1)]);
        return;
    }
    Test.Seconds = EditSecondiUscita->value();
    // A box left checked from another model is ignored when the current one has no pump mode.
    Test.PumpMode = IsModalitaPompaAttiva->isChecked() && CapabilitiesSnapshot().HasPumpMode;
    runTestJob(
        [this](QString* recordError) {
            return RunRecorded(Test, Records, writtenParams_, QString(), &lastRecord_, recordError);
        },
        [this](bool ok) {
            // A stop by the operator is told as interrupted, not as failed.
            const bool stopped = Test.FirstFailure() == CommissioningFailure::Stopped;
            const QString result = t_(ok        ? "STRCOL_TESTOK"
                                      : stopped ? "STRCOL_TESTINTERROTTO"
                                                : "STRCOL_TESTKO");
            return std::make_pair(result, ok ? QString()
                                             : failureText(Test.FirstFailure(), Test.FirstFailureChannel()));
        });
}

void TCollaudoFrm::runTestJob(const std::function<bool(QString* recordError)>& run,
                              const std::function<std::pair<QString, QString>(bool ok)>& verdict) {
    // run, verdict and recordError are captured by reference, so both lambdas are valid only while
    // this call is active.
    QString recordError;
    RunDeviceJob(
        [this, &run, &recordError] {
            // Only the stop button acts while the test runs, and the pointer is there to press it.
            CertificateBtn->hide();
            showBanner(QString(), QString());
            TerminaCollaudoBtn->setEnabled(true);
            TerminaCollaudoBtn->show();
            QApplication::setOverrideCursor(Qt::ArrowCursor);
            const bool ok = run(&recordError);
            // Restored before the buttons swap, so every override is paired with a restore.
            QApplication::restoreOverrideCursor();
            TerminaCollaudoBtn->hide();
            // From now on the certificate button sits where the stop button was.
            CertificateBtn->show();
            return ok;
        },
        [this, &verdict, &recordError](bool ok) {
            // One message for the run, and the result stays on screen until the next one.
            const auto [result, reason] = verdict(ok);
            showBanner(result, reason);
            // A pass goes to ShowSuccess; a failure is an error with "!!!" and, if there is one,
            // the reason on a second line.
            if (ok)
                ShowSuccess(result);
            else
                Dialogs().Error(result + QStringLiteral("!!!") +
                                (reason.isEmpty() ? QString() : QLatin1Char('\n') + reason));
            // A record that failed to store is told in its own message, after the result.
            if (!recordError.isEmpty())
                Dialogs().Error(t_("STRREC_NONREGISTRATO") + QStringLiteral(":\n") + recordError);
        });
}

void TCollaudoFrm::runPlan(const TestPlan& plan) {
    const QString technician = LoadStationSettings().Operator;
    // Checked before any device work; the operator name comes from the station settings.
    if (plan.OperatorRequired && technician.isEmpty()) {
        Dialogs().Error(t_("STRCOL_OPERATORE_MANCANTE"));
        return;
    }
    // Kept as a member so that the stop button and closeEvent can see that a plan is running; each
    // run replaces the last one.
    Plan = std::make_unique<PlanRunner>(plan);
    PlanRunner& run = *Plan;
    run.Operator = technician;
    run.AskOperator = [](const PlanStep& s) -> std::optional<bool> { return Dialogs().AskYesNo(s.Question); };
    // The index is zero-based, so the first step shows as step 1 of the plan's step count.
    run.OnStep = [this, steps = int(plan.Steps.size())](int index, const PlanStep& s) {
        planPrefix_ = stepText(index + 1, steps) + s.Name;
        LabelTest->setText(planPrefix_);
    };
    run.OnMeasurement = [this](const Measurement& m) { showMeasurement(m); };
    // Events of the plan's inner procedure reuse showProgress, which numbers them with planPrefix_
    // instead of step_.
    run.Procedure().OnEvent = [this](const CommissioningEvent& e) { showProgress(e); };
    runTestJob(
        [this, &run](QString* recordError) {
            const PlanOutcome outcome = RunPlanRecorded(run, Records, QString(), &lastRecord_, recordError);
            // Cleared so that a later built-in test numbers its own steps again.
            planPrefix_.clear();
            // A marginal outcome counts as ok for ShowSuccess, but its banner is red, since
            // showBanner treats only the TESTOK text as a pass.
            return outcome == PlanOutcome::Pass || outcome == PlanOutcome::Marginal;
        },
        [this, &run](bool) {
            const PlanOutcome outcome = run.Outcome();
            const QString result = t_(outcome == PlanOutcome::Pass       ? "STRCOL_TESTOK"
                                      : outcome == PlanOutcome::Marginal ? "STRCOL_TESTMARGINALE"
                                      : outcome == PlanOutcome::Aborted  ? "STRCOL_TESTINTERROTTO"
                                                                         : "STRCOL_TESTKO");
            return std::make_pair(result, outcome == PlanOutcome::Aborted ? t_("STRCOL_INTERROTTO")
                                                                          : LocalisedMessage(run.Message()));
        });
}

void TCollaudoFrm::showMeasurement(const Measurement& m) {
    // Indexed by int(m.Outcome): three marks, from "OK" through "!" to "KO".
    static const char* const kOutcome[] = {"OK", "!", "KO"};
    const QString unit = m.Unit.isEmpty() ? QString() : QLatin1Char(' ') + m.Unit;
    QString limits;
    // Shown only when at least one bound is set; Low 10 with no High gives " [10 .. ]". Up to 10
    // significant digits are shown.
    if (m.Low || m.High)
        limits = QStringLiteral(" [%1 .. %2]")
                     .arg(m.Low ? QString::number(*m.Low, 'g', 10) : QString(),
                          m.High ? QString::number(*m.High, 'g', 10) : QString());
    LabelTest->setText(planPrefix_ + QStringLiteral(" - ") + LocalisedMessage(m.Name) +
                       QStringLiteral(" = ") + QString::number(m.Value, 'g', 10) + unit + limits +
                       QLatin1Char(' ') + QLatin1String(kOutcome[int(m.Outcome)]));
}

QString TCollaudoFrm::progressStep() {
    // For the built-in test each call advances step_, so the first one after Contact reads as step
    // 1 of steps_; inside a plan it reuses the plan's step prefix.
    return planPrefix_.isEmpty() ? stepText(++step_, steps_) : planPrefix_ + QStringLiteral(" - ");
}

void TCollaudoFrm::showBanner(const QString& result, const QString& reason) {
    // Only the exact TESTOK text is green; marginal, interrupted and failed results are red.
    const bool pass = result == t_("STRCOL_TESTOK");
    LabelTest->setText(reason.isEmpty() ? result : result + QStringLiteral(" \u2014 ") + reason);
    // An empty result clears the colour, as at opening and at the start of a run.
    LabelTest->setStyleSheet(result.isEmpty() ? QString()
                             : pass ? QStringLiteral("QLabel { color: #1a7f1a; font-weight: bold; }")
                                    : QStringLiteral("QLabel { color: #c01818; font-weight: bold; }"));
}

void TCollaudoFrm::TerminaCollaudoBtnClick() {
    // A running plan takes precedence; otherwise the built-in test is stopped, which has no effect
    // when it is idle.
    if (Plan && Plan->Running())
        Plan->Stop();
    else
        Test.Stop();
}

QString TCollaudoFrm::stepText(int step, int steps) const {
    // The translated template gets the step and then the total, followed by " - ".
    return t_("STRCOL_PASSO").arg(step).arg(steps) + QStringLiteral(" - ");
}

void TCollaudoFrm::showProgress(const CommissioningEvent& e) {
    switch (e.kind) {
    case CommissioningEvent::Starting:
        LabelTest->setText(t_("STRCOL_INIZIOTEST"));
        break;
    case CommissioningEvent::Contact: {
        // One step per output and per input of the model that answered.
        const CapabilitySet c = CapabilitiesSnapshot();
        // Resets the numbering for each contact; the total counts every output and every input
        // present, at most 16 + 16 = 32.
        step_ = 0;
        steps_ = 0;
        for (int k = 1; k <= 16; ++k) steps_ += (c.OutputPresent[k] ? 1 : 0) + (c.InputPresent[k] ? 1 : 0);
        break;
    }
    case CommissioningEvent::OutputTest:
        LabelTest->setText(progressStep() + t_("STRCOL_TESTUSCITA") + QStringLiteral(" - ") +
                           channelText("STR_DESCR_USCITA", e.channel));
        break;
    case CommissioningEvent::InputTest:
        // Kept so that the later InputRead adds " = " and the state to the same line.
        progressPrefix_ = progressStep() + t_("STRCOL_TESTINGRESSO") + QStringLiteral(" - ") +
                          channelText("STR_DESCR_INGRESSO", e.channel);
        LabelTest->setText(progressPrefix_);
        break;
    case CommissioningEvent::InputRead:
        LabelTest->setText(progressPrefix_ + QStringLiteral(" = ") + t_(e.on ? "STRCOL_ON" : "STRCOL_OFF"));
        break;
    case CommissioningEvent::Ending:
        LabelTest->setText(t_("STRCOL_OFF"));
        break;
    // Any other event leaves the line as it is.
    default:
        break;
    }
}

QString TCollaudoFrm::failureText(CommissioningFailure why, int channel) const {
    switch (why) {
    case CommissioningFailure::NoContact:
        return t_("STRCOL_ERROREINIZIO");
    case CommissioningFailure::NotRecognised:
        return DeviceText(QStringLiteral("STR_DESCR_QLM_NON_RICONOSCIUTO"));
    case CommissioningFailure::OutputOn:
    case CommissioningFailure::OutputOff:
        // Which output: in pump mode it may be another than the one under test.
        return t_(why == CommissioningFailure::OutputOn ? "STRCOL_ERROREUSCITAON"
                                                        : "STRCOL_ERROREUSCITAOFF") +
               QStringLiteral(" - ") + channelText("STR_DESCR_USCITA", channel);
    case CommissioningFailure::EndReset:
        return t_("STRTEST_ERROREUSCITATEST");
    case CommissioningFailure::InputsSilent:
        return t_("STRCOL_ERROREINGRESSO") + QStringLiteral(" - ") +
               channelText("STR_DESCR_INGRESSO", channel);
    case CommissioningFailure::Stopped:
        return t_("STRCOL_INTERROTTO");
    // No failure gives an empty reason.
    case CommissioningFailure::None:
        break;
    }
    return QString();
}

void TCollaudoFrm::WriteParameterBtnClick() {
    if (!DeviceIdentified() || JobRunning()) return;
    const HeldControls held({StartCollaudoBtn, SerializzazioneBtn, WriteParameterBtn});
    // A file is asked for only when none is remembered; cancelling the dialog leaves the path
    // empty.
    if (ParameterFilePath.isEmpty()) {
        const QString fileQlm = t_("STRPAR_FILEQLM");
        const QString chosen =
            Dialogs().OpenFile(fileQlm, FileDialogDir(), fileQlm + QStringLiteral(" (*.ini)"));
        if (!chosen.isEmpty()) ParameterFilePath = ParameterFileName(chosen);
    }
    const QString path = ParameterFilePath;
    QString why;
    // Here a missing file is an error: nothing would reach the device but zeros.
    bool readable = !path.isEmpty() && QFileInfo(path).isFile();
    if (!path.isEmpty() && !readable) why = QStringLiteral("the file does not exist");
    // The file must hold its section; why receives the reason for a failed read.
    readable = readable && ReadParameterFile(path, &why, ParamFileCheck::RequireSection);
    if (!readable) {
        // Forgotten, so that the next press asks for another file.
        ParameterFilePath.clear();
        Dialogs().Error(t_("STRPAR_READFILENONOK") + QStringLiteral(": ") + path +
                        (why.isEmpty() ? QString() : QLatin1Char('\n') + why));
    } else if (Dialogs().AskYesNo(t_("STRPAR_INVIAREPARAM") + QLatin1Char(' ') + path + QLatin1Char('?'))) {
        QString notKept;
        RunDeviceJob(
            [this, path, &notKept] {
                // The write is recorded as a commissioning write from this file; notKept receives
                // what could not be recorded.
                return RunRecordedParameterWrite(
                    Records, ParamWriteSource::FromFile(QStringLiteral("commissioning"), path), QString(),
                    [](ParameterWriteRun* run) { return WriteLoadedParameters(run); }, &notKept);
            },
            t_("STRPAR_TXOK"), t_("STRPAR_TXNONOK"),
            [this, path, &notKept](bool ok) {
                // Only a successful write is remembered, and RunRecorded passes it with the next
                // test's record.
                if (ok) writtenParams_ = path;
                ReportUnrecordedWrite(notKept);
            });
    }
}

void TCollaudoFrm::SerializzazioneBtnClick() {
    if (JobRunning()) return;
    // The receive timer is stopped while the other view is opened and restarted only if this view
    // is still visible.
    TimerRicezione->stop();
    Nav().Open(ViewId::Serializzazione);
    // The device may have been given its serial number meanwhile.
    serialReadType_ = -1;
    checkSerialized();
    RefreshCollaudo();
    if (isVisible()) TimerRicezione->start();
}

void TCollaudoFrm::CertificateBtnClick() {
    // lastRecord_ is filled by RunRecorded or RunPlanRecorded, so this saves the certificate of
    // the latest run.
    SaveCertificateAs(lastRecord_);
}

void TCollaudoFrm::FormResize() {
    // Collects the current size, captions and model so the fonts fit the language and the inputs
    // actually shown.
    CollaudoLayoutInput in;
    in.W = width();
    in.H = height();
    const CapabilitySet c = CapabilitiesSnapshot();
    in.PumpVisible = c.HasPumpMode;
    for (int k = 1; k <= 4; ++k) {
        in.AnalogVisible[k] = c.AnalogPresent[k];
        in.AnalogCaption[k] = AnalogNameLabel[k]->text();
    }
    in.TipoQlmCaption = LabelTipoQlm->text();
    in.ErrorCaption = LabelErrorComunicaz->text();
    in.SecondiCaption = LabelSecondiUscita->text();
    in.PompaCaption = IsModalitaPompaAttiva->text();
    in.PianoCaption = LabelPiano->text();
    // The widest plan name sets the list's font, the default entry included.
    for (int i = 0; i < PianoCb->count(); ++i)
        if (PianoCb->itemText(i).size() > in.LongestPlan.size()) in.LongestPlan = PianoCb->itemText(i);
    in.ButtonCaptions = {StartCollaudoBtn->text(), TerminaCollaudoBtn->text(), WriteParameterBtn->text(),
                         SerializzazioneBtn->text(), CertificateBtn->text()};
    // The widest line the progress may show, over every channel's description.
    const QString on = t_("STRCOL_ON"), off = t_("STRCOL_OFF");
    // The longer of the two state words, so either one fits.
    const QString state = on.size() > off.size() ? on : off;
    QString inputDesc, outputDesc;
    // Over all 16 channels, since the model that will answer is not known in advance.
    for (int k = 1; k <= 16; ++k) {
        const QString i = channelText("STR_DESCR_INGRESSO", k), o = channelText("STR_DESCR_USCITA", k);
        if (i.size() > inputDesc.size()) inputDesc = i;
        if (o.size() > outputDesc.size()) outputDesc = o;
    }
    // 32 is the largest total showProgress can count (16 outputs plus 16 inputs), so two-digit
    // step numbers fit.
    const QString step = stepText(32, 32);
    const QString candidates[] = {
        t_("STRCOL_INIZIOTEST"), step + t_("STRCOL_TESTUSCITA") + QStringLiteral(" - ") + outputDesc,
        step + t_("STRCOL_TESTINGRESSO") + QStringLiteral(" - ") + inputDesc + QStringLiteral(" = ") + state,
        t_("STRCOL_TESTINTERROTTO") + QStringLiteral(" \u2014 ") + t_("STRCOL_INTERROTTO")};
    for (const QString& p : candidates)
        if (p.size() > in.LongestProgress.size()) in.LongestProgress = p;
    // A plan's result names a measurement with its values: room for a typical one on one line,
    // a longer one wraps onto the second.
    const QString planResult =
        t_("STRCOL_TESTMARGINALE") +
        QStringLiteral(" \u2014 parameter 13 is 130, expected 187 (written 187, read 130)");
    // The plan result line is allowed for only when the model has plans.
    if (!plans_.empty() && planResult.size() > in.LongestProgress.size()) in.LongestProgress = planResult;
    in.CheckBoxIndicator = CheckBoxIndicatorWidth();
    in.ButtonFrame = ButtonFrameWidth();
    // Items use the window's font; the header labels use their own, larger one.
    in.Fit = FitterFor(font());
    in.FitLabel = FitterFor(LabelTipoQlm->font());
    const CollaudoLayout l = ComputeCollaudoLayout(in);

    LabelTipoQlm->setGeometry(l.TipoQlm);
    LabelErrorComunicaz->setGeometry(l.ErrorComunicaz);
    LabelSerializzazione->setGeometry(l.Serializzazione);
    for (QLabel* label : {LabelTipoQlm, LabelErrorComunicaz, LabelSerializzazione})
        SetFontSize(label, l.LabelFont);
    CollaudoGB->setGeometry(l.CollaudoGB);
    // The stop and certificate buttons get the same rectangle; runTestJob shows only one of them
    // at a time.
    const std::pair<QWidget*, QRect> inGroup[] = {{LabelSecondiUscita, l.LabelSecondi},
                                                  {EditSecondiUscita, l.EditSecondi},
                                                  {StartCollaudoBtn, l.StartBtn},
                                                  {TerminaCollaudoBtn, l.TerminaBtn},
                                                  {CertificateBtn, l.TerminaBtn},
                                                  {ComponentGB, l.ComponentGB},
                                                  {WriteParameterBtn, l.WriteParameterBtn},
                                                  {SerializzazioneBtn, l.SerializzazioneBtn},
                                                  {LabelPiano, l.LabelPiano},
                                                  {PianoCb, l.PianoCb}};
    for (const auto& [w, r] : inGroup) {
        PlaceInGroup(w, r);
        SetFontSize(w, l.ItemFont);
    }
    PlaceInGroup(LabelTest, l.LabelTest);
    SetFontSize(LabelTest, l.ProgressFont);
    // The pump box sits inside ComponentGB, at the first row slot.
    PlaceInGroup(IsModalitaPompaAttiva, l.Pompa);
    SetFontSize(IsModalitaPompaAttiva, l.ItemFont);
    for (int k = 1; k <= 4; ++k) {
        PlaceInGroup(AnalogNameLabel[k], l.AnalogName[k]);
        PlaceInGroup(AnalogValueLabel[k], l.AnalogValue[k]);
        SetFontSize(AnalogNameLabel[k], l.ItemFont);
        SetFontSize(AnalogValueLabel[k], l.ItemFont);
    }
}
