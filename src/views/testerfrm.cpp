#include "testerfrm.h"

#include "core/dialogs.h"
#include "core/language.h"
#include "core/timing.h"
#include "protocol/devicestate.h"
#include "protocol/senders.h"
#include "protocol/transactions.h"
#include "widgets/led.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <vector>

// (1) Layout: the view's geometry as a pure function of the client size and the captions.
TesterLayout ComputeTesterLayout(const TesterLayoutInput& in) {
    const int MX = 64, MY = 24, XI = 24, YI = 8;
    const int W = in.W, H = in.H, TB = H / 10;
    const int CW = (W - 3 * MX) / 2, RH = (H - TB - 3 * MY) / 2;
    TesterLayout o;
    o.Ingressi = QRect(MX, TB + MY, CW, RH);
    o.Uscite = QRect(2 * MX + CW, TB + MY, CW, RH);
    o.Contatori = QRect(MX, TB + 2 * MY + RH, 4 * CW / 3, RH);
    o.EndGb = QRect(2 * MX + 4 * CW / 3, TB + 2 * MY + RH, 2 * CW / 3, RH);
    o.TipoQlm = QRect(MX, MY / 2, CW, TB);
    o.LabelFont = in.FitLabel(in.TipoQlmCaption, CW, TB).size;
    o.ErrorComunicaz = QRect(MX, 3 * MY, CW, TB / 2);

    int nIn = 0, nAn = 0, nOut = 0, nCnt = 0;
    for (int k = 1; k <= 16; ++k) {
        nIn += in.InputVisible[k];
        nOut += in.OutputVisible[k];
    }
    for (int k = 1; k <= 4; ++k) nAn += in.AnalogVisible[k];
    for (int k = 1; k <= 8; ++k) nCnt += in.CounterVisible[k];
    if (in.SecondGeneration) nCnt += 2; // the partial-counter reset takes two rows
    nIn = std::max(nIn, 1);
    nOut = std::max(nOut, 1);
    nCnt = std::max(nCnt, 1);
    const int N = std::max({nIn + nAn, nOut, nCnt, 8});
    const int P0 = (RH - 20 - 2 * YI) / N;
    const int IW = CW - 2 * XI;
    const int L = std::min(P0 - P0 / 3, IW - IW / 3);
    o.LedSize = L;

    // The rows' font: the smallest of the sizes at which each kind of row caption fits its room.
    // Its height leaves every list's pitch at least one text line, whatever room the text takes.
    const int textRoom = (RH - 20 - 2 * YI) / (N + 1);
    QString rowCaption = in.InputCaption[1];
    auto consider = [&](const QString& c) {
        if (c.size() > rowCaption.size()) rowCaption = c;
    };
    for (int k = 1; k <= 16; ++k) consider(in.InputCaption[k]);
    for (int k = 1; k <= 4; ++k)
        if (in.AnalogVisible[k]) consider(in.AnalogCaption[k]);
    for (int k = 1; k <= 16; ++k)
        if (in.OutputVisible[k]) consider(in.OutputCaption[k]);
    const FittedFont rows = in.Fit(rowCaption, IW - L - 2 * XI, textRoom);
    const int endW = o.EndGb.width();
    const FittedFont pump = in.Fit(in.PompaCaption, endW - 10 - in.CheckBoxIndicator, textRoom);
    const FittedFont latch = in.Fit(in.BistabileCaption, endW - 10 - in.CheckBoxIndicator, textRoom);
    QString counterCaption = in.CounterCaption[1];
    for (int k = 1; k <= 8; ++k)
        if (in.CounterVisible[k] && in.CounterCaption[k].size() > counterCaption.size())
            counterCaption = in.CounterCaption[k];
    // A counter's caption runs from the left margin up to its value's column.
    const int cntW = o.Contatori.width();
    const FittedFont counters = in.Fit(counterCaption, cntW - 7 * XI, textRoom);
    const FittedFont values = in.Fit(QStringLiteral("65535"), 5 * XI - XI / 2 - in.ButtonFrame, textRoom);
    const int TW = rows.textWidth, TH = counters.textHeight;
    // A switch is as high as a caption and its frame, as far as the output rows leave room.
    const int P = (RH - TH - 3 - 2 * YI) / nOut;
    const int switchH = std::max(std::min(TH + in.ButtonFrame, P - 3), 1);
    const FittedFont switches = in.Fit(in.SwitchCaption, 3 * L - in.ButtonFrame, switchH - in.ButtonFrame);
    o.ItemFont = std::min({rows.size, pump.size, latch.size, counters.size, values.size, switches.size});
    o.TextWidth = TW;
    o.TextHeight = TH;

    // Buttons take the rows' font unless their captions need a smaller one.
    const int bh = 2 * L;
    o.ButtonFont = o.ItemFont;
    for (const QString& c : in.NarrowButtons)
        o.ButtonFont = std::min(o.ButtonFont,
                                in.Fit(c, CW / 3 - in.ButtonFrame - in.ButtonIcon, bh - in.ButtonFrame).size);
    for (const QString& c : in.WideButtons)
        o.ButtonFont = std::min(o.ButtonFont, in.Fit(c, CW / 2 - in.ButtonFrame, bh - in.ButtonFrame).size);

    const int bw = CW / 3;
    o.MonitorBtn = QRect(W - 3 * (MX / 2 + bw), MY / 2, bw, bh);
    o.ParametriBtn = QRect(W - 2 * (MX / 2 + bw), MY / 2, bw, bh);
    o.ResetBtn = QRect(W - MX / 2 - bw, MY / 2, bw, bh);
    // Under the buttons, above the groups.
    o.Serializzazione =
        QRect(o.MonitorBtn.left(), MY / 2 + bh, CW, std::max(std::min(bh, TB + MY - 4 - MY / 2 - bh), 1));

    // Inputs, then the analog rows; a hidden item sits on the slot of the next visible one.
    const int rowH = std::max(TH, L);
    const int ledW = TW + L + 2 * XI;
    int s = 0;
    const int pIn = (RH - TH - 3 - 2 * YI) / (nIn + nAn);
    for (int k = 1; k <= 16; ++k) {
        o.Input[k] = QRect(XI, YI + s * pIn, ledW, rowH);
        if (in.InputVisible[k]) ++s;
    }
    for (int k = 1; k <= 4; ++k) {
        o.AnalogName[k] = QRect(XI, YI + s * pIn, TW + XI, rowH);
        // The value may use the rest of the row: "255" must not be cut.
        o.AnalogValue[k] = QRect(3 * XI + TW, YI + s * pIn, std::max(CW - 3 * XI - TW - 8, XI), rowH);
        if (in.AnalogVisible[k]) ++s;
    }

    // Outputs: the caption, then its switch just after the widest caption.
    s = 0;
    for (int k = 1; k <= 16; ++k) {
        o.OutputLabel[k] = QRect(XI, YI + s * P, TW + XI / 2, rowH);
        o.OutputSwitch[k] = QRect(XI + TW + XI, YI + s * P + (rowH - switchH) / 2, 3 * L, switchH);
        if (in.OutputVisible[k]) ++s;
    }

    // Counters, with the last two rows kept for the partial-counter reset.
    const int pCnt = (RH - TH - 3 - 2 * YI) / nCnt;
    s = 0;
    for (int k = 1; k <= 8; ++k) {
        o.CounterLabel[k] = QRect(XI, YI + s * pCnt, counters.textWidth + XI / 2, rowH);
        o.CounterValue[k] = QRect(cntW - 5 * XI, YI + s * pCnt, 5 * XI - XI / 2, rowH);
        if (in.CounterVisible[k]) ++s;
    }
    if (in.SecondGeneration) o.ResetParziali = QRect(cntW - CW, YI + nCnt * pCnt - bh, CW / 2, bh);

    // The end panel: the two modes, then Nota and Serializzazione, the close button at the bottom.
    const int Q = (RH - 2 * YI) / 5;
    const int boxH = std::min(Q, std::max(bh, TH + 4));
    o.Bistabile = QRect(0, YI, endW, boxH);
    o.Pompa = QRect(0, YI + Q, endW, boxH);
    o.EditNota = QRect(0, YI + 2 * Q, CW / 2, bh);
    o.SerializzazioneBtn = QRect(0, YI + 3 * Q, CW / 2, bh);
    o.CloseBtn = QRect(endW - 3 - bw, RH - 25 - bh, bw, bh);
    return o;
}

// (2) Construction: the controls and the table of their captions.
TTesterFrm::TTesterFrm(QWidget* parent) : TDeviceViewFrm(QStringLiteral("TesterFrm"), true, parent) {
    setWindowTitle(QStringLiteral("Tester"));
    resize(900, 660);
    IngressiGB = makeGroup(QStringLiteral("IngressiGB"), QStringLiteral("Ingressi"), this);
    UsciteGB = makeGroup(QStringLiteral("UsciteGB"), QStringLiteral("Uscite"), this);
    ContatoriGB = makeGroup(QStringLiteral("ContatoriGB"), QStringLiteral("Contatori"), this);
    ResetParzialiBtn =
        makeButton(QStringLiteral("ResetParzialiBtn"), QStringLiteral("Reset Parziali"), ContatoriGB);
    EndGb = new QFrame(this);
    EndGb->setObjectName(QStringLiteral("EndGb"));
    EndGb->setFrameShape(QFrame::NoFrame);
    IsModalitaBistabile =
        makeCheckBox(QStringLiteral("IsModalitaBistabile"), QStringLiteral("Modalità Bistabile"), EndGb);
    IsModalitaPompaAttiva =
        makeCheckBox(QStringLiteral("IsModalitaPompaAttiva"), QStringLiteral("Modalità Pompa Attiva"), EndGb);
    EditNotaBtn = makeButton(QStringLiteral("EditNotaBtn"), QStringLiteral("Nota"), EndGb);
    SerializzazioneBtn =
        makeHandOverButton(QStringLiteral("SerializzazioneBtn"), QStringLiteral("Serializzazione"),
                           ViewId::Serializzazione, EndGb);
    CloseBtn = makeCloseButton(EndGb);
    ResetBtn = makeButton(QStringLiteral("ResetBtn"), QStringLiteral("Reset"), this);
    MonitorBtn =
        makeHandOverButton(QStringLiteral("MonitorBtn"), QStringLiteral("Monitor"), ViewId::Monitor, this);
    ParametriBtn = makeHandOverButton(QStringLiteral("ParametriBtn"), QStringLiteral("Parametri"),
                                      ViewId::Parametri, this);

    const QColor grey(128, 128, 128);
    for (int k = 1; k <= 16; ++k) {
        QColor on(0, 255, 0), phong(0, 128, 0);
        if (k == 2) on = QColor(255, 128, 64), phong = QColor(128, 64, 32);
        if (k == 3) on = QColor(255, 0, 0), phong = QColor(128, 0, 0);
        if (k == 4) on = QColor(255, 192, 192), phong = QColor(128, 96, 96);
        TLed* led = makeLed(IngressiGB, QStringLiteral("InputLed%1").arg(k), QStringLiteral("Ingresso"), on,
                            phong, grey);
        led->setGeometry(25, 32 * (k - 1) + 8, 160, led->height());
        InputLed[k] = led;
        OutputLabel[k] =
            makeLabel(QStringLiteral("OutputLabel%1").arg(k), QStringLiteral("Uscita"), UsciteGB);
        OutputSwitch[k] = new TOutputSwitch(UsciteGB);
        OutputSwitch[k]->setObjectName(QStringLiteral("OutputSwitch%1").arg(k));
        OutputSwitch[k]->setText(QStringLiteral("OFF"));
    }
    for (int k = 1; k <= 4; ++k) {
        AnalogNameLabel[k] =
            makeLabel(QStringLiteral("AnalogNameLabel%1").arg(k), QStringLiteral("In.Anal"), IngressiGB);
        AnalogValueLabel[k] =
            makeLabel(QStringLiteral("AnalogValueLabel%1").arg(k), QStringLiteral("Value"), IngressiGB);
    }
    for (int k = 1; k <= 8; ++k) {
        CounterLabel[k] =
            makeLabel(QStringLiteral("CounterLabel%1").arg(k), QStringLiteral("Contatore"), ContatoriGB);
        CounterValue[k] =
            makeLabel(QStringLiteral("CounterValue%1").arg(k), QStringLiteral("Valore"), ContatoriGB);
    }

    connect(ResetBtn, &QPushButton::clicked, this, &TDeviceViewFrm::ResetBtnClick);
    connect(ResetParzialiBtn, &QPushButton::clicked, this, &TTesterFrm::ResetParzialiBtnClick);
    connect(EditNotaBtn, &QPushButton::clicked, this, &TTesterFrm::EditNotaBtnClick);
    connect(IsModalitaBistabile, &QCheckBox::toggled, this, [this](bool latching) {
        for (int k = 1; k <= 16; ++k) OutputSwitch[k]->Latching = latching;
    });
}

void TTesterFrm::ApplyCaptions() {
    ApplyCaptionTable({
        {this, "STRTEST_TITOLO"},
        {MonitorBtn, "STRMON_TITOLO"},
        {ParametriBtn, "STRPAR_TITOLO"},
        {ResetBtn, "STRGLOBAL_TASTORESET"},
        {ResetParzialiBtn, "STRTEST_RESETCONTATORIPARZIALI"},
        {SerializzazioneBtn, "STRSER_TITOLO"},
        {CloseBtn, "STRGLOBAL_CHIUDI"},
        {IngressiGB, "STRMON_INGRESSI"},
        {UsciteGB, "STRMON_USCITE"},
        {ContatoriGB, "STRTEST_CONTATORI"},
        {IsModalitaBistabile, "STRTEST_MODBISTABILE"},
        {IsModalitaPompaAttiva, "STRTEST_MODPOMPAATTIVA"},
    });
    partialQuestion_ = LanguageText(QStringLiteral("STRTEST_RESETTAREPARZIALI"));
    partialOk_ = LanguageText(QStringLiteral("STRTEST_CONFERMARESETPARZIALI"));
    partialError_ = LanguageText(QStringLiteral("STRTEST_ERRORERESETPARZIALI"));
    outputErrorText_ = LanguageText(QStringLiteral("STRTEST_ERRORECOMANDOUSCITA"));
    onText_ = LanguageText(QStringLiteral("STRTEST_ON"));
    offText_ = LanguageText(QStringLiteral("STRTEST_OFF"));
    for (int k = 1; k <= 16; ++k) {
        const QString n = ZeroPadDecimal(k, 2);
        InputLed[k]->SetCaption(DeviceText(QStringLiteral("STR_DESCR_INGRESSO") + n));
        OutputLabel[k]->setText(DeviceText(QStringLiteral("STR_DESCR_USCITA") + n));
        OutputSwitch[k]->setText(LastOutputCommand[k] == 1 ? onText_ : offText_);
    }
    for (int k = 1; k <= 4; ++k)
        AnalogNameLabel[k]->setText(DeviceText(QStringLiteral("STR_DESCR_IN_ANAL") + ZeroPadDecimal(k, 2)));
    for (int k = 1; k <= 8; ++k)
        CounterLabel[k]->setText(DeviceText(QStringLiteral("STR_DESCR_CONTATORE") + ZeroPadDecimal(k, 2)));
}

// (3) Opening state: the device is identified afresh and every output is commanded off once.
void TTesterFrm::FormShow() {
    ApplyCaptions();
    IsModalitaBistabile->setChecked(false);
    IsModalitaPompaAttiva->setChecked(false);
    NoAnswer = false;
    AnswerDeadline = Clock::now() + Timing().TesterNoAnswer;
    DeviceState.DeviceType = DeviceTypeUnknown;
    UpdateCapabilities();
    RefreshTester();
    RequestType();
    TimerRicezione->setInterval(static_cast<int>(Timing().TesterTick.count()));
    TimerRicezione->start();
    TestActive = false;
    forgetOutputCommands();
    for (int k = 1; k <= 8; ++k) DeviceState.Counters[k] = -1;
    CountersPollDue = Clock::now();
    countersWait_ = CountersWait::None;
    for (QWidget* w : std::initializer_list<QWidget*>{LabelErrorComunicaz, LabelTipoQlm, IngressiGB, UsciteGB,
                                                      ContatoriGB, IsModalitaBistabile, IsModalitaPompaAttiva,
                                                      EditNotaBtn, SerializzazioneBtn})
        w->hide();
    OfferHandOvers();
    FormResize();
    LayoutPending = true;
}

void TTesterFrm::done(int r) {
    // An output command is on its way: the view goes once it is answered.
    if (commanding_) return;
    TViewFrm::done(r);
}

void TTesterFrm::forgetOutputCommands() {
    for (int k = 1; k <= 16; ++k) {
        LastOutputCommand[k] = 2;
        setSwitchState(k, false);
    }
}

void TTesterFrm::setSwitchState(int k, bool on) {
    OutputSwitch[k]->setChecked(on);
    OutputSwitch[k]->setText(on ? onText_ : offText_);
}

// (4) The test loop and the redraw.
void TTesterFrm::TimerRicezioneTimer() {
    TimerRicezione->stop();
    const auto answerLimit = Timing().TesterNoAnswer;
    if (DeviceState.TypeReceived) {
        DeviceState.TypeReceived = false;
        const int type = DeviceState.DeviceType;
        if (type >= 1 && type <= 9) {
            RequestType();
            TestActive = true;
            UpdateCapabilities();
            RefreshTester();
        }
    }
    if (DeviceState.InputsReceived) {
        DeviceState.InputsReceived = false;
        NoAnswer = false;
        UpdateCapabilities();
        RefreshTester();
        AnswerDeadline = Clock::now() + answerLimit;
    }
    if (DeviceState.CountersReceived) {
        DeviceState.CountersReceived = false;
        countersWait_ = CountersWait::None;
        RefreshTester();
    }
    if (Clock::now() > AnswerDeadline) {
        // The first expiry stops the test; every further one asks for the type again.
        if (!TestActive) RequestType();
        NoAnswer = true;
        TestActive = false;
        AnswerDeadline = Clock::now() + answerLimit;
        RefreshTester();
    }
    if (TestActive) {
        commandOutputs();
        // Every request empties the input first, so a counters answer not yet taken in when the
        // next poll leaves would be lost: the tick after a counters request leaves it time, and
        // one still missing is asked for again after an inputs poll, not a period later.
        if (countersWait_ == CountersWait::Answer) {
            countersWait_ = CountersWait::Inputs;
        } else if (countersWait_ == CountersWait::AskAgain || Clock::now() > CountersPollDue) {
            if (countersWait_ == CountersWait::None)
                CountersPollDue = Clock::now() + Timing().TesterCountersPeriod;
            for (int k = 1; k <= 8; ++k) DeviceState.Counters[k] = -1;
            RequestCounters();
            countersWait_ = CountersWait::Answer;
        } else {
            RequestInputs();
            if (countersWait_ == CountersWait::Inputs) countersWait_ = CountersWait::AskAgain;
        }
    }
    // Closed meanwhile (an answer took long): the loop stays off.
    if (isVisible()) TimerRicezione->start();
}

void TTesterFrm::commandOutputs() {
    const CapabilitySet c = CapabilitiesSnapshot();
    // The switches stay usable while a command waits (a held switch must see its release); what
    // would start another device job or leave the view waits.
    commanding_ = true;
    const HeldControls held(
        {ResetBtn, ResetParzialiBtn, MonitorBtn, ParametriBtn, SerializzazioneBtn, EditNotaBtn, CloseBtn});
    for (int k = 1; k <= 16; ++k) {
        if (NoAnswer || !c.OutputPresent[k]) continue;
        const bool on = OutputSwitch[k]->isChecked();
        if (int(on) == LastOutputCommand[k]) continue;
        if (IsModalitaPompaAttiva->isChecked())
            for (int p : PumpOutputsFor(k)) OutputSwitch[p]->setChecked(on); // commanded at the next tick
        OutputSwitch[k]->setText(on ? onText_ : offText_);
        if (SetOutput(on, k)) {
            LastOutputCommand[k] = on ? 1 : 0;
        } else {
            Dialogs().Error(outputErrorText_);
            setSwitchState(k, LastOutputCommand[k] == 1);
            DeviceState.LinkLost = true;
        }
    }
    commanding_ = false;
}

void TTesterFrm::RefreshTester() {
    UpdateCapabilities();
    const CapabilitySet c = CapabilitiesSnapshot();
    // The Tester goes by its own polls: no inputs answer is its lost link.
    bool modelChanged = false;
    if (!ShowDeviceHeader(NoAnswer,
                          {IngressiGB, UsciteGB, ContatoriGB, IsModalitaBistabile, IsModalitaPompaAttiva,
                           EditNotaBtn, SerializzazioneBtn},
                          &modelChanged))
        return;
    IngressiGB->show();
    UsciteGB->show();
    ContatoriGB->show();
    for (int k = 1; k <= 16; ++k) {
        InputLed[k]->setVisible(c.InputPresent[k]);
        InputLed[k]->SetLedOn(DeviceState.Inputs[k]);
        OutputLabel[k]->setVisible(c.OutputPresent[k]);
        OutputSwitch[k]->setVisible(c.OutputPresent[k]);
    }
    for (int k = 1; k <= 4; ++k) {
        AnalogNameLabel[k]->setVisible(c.AnalogPresent[k]);
        AnalogValueLabel[k]->setVisible(c.AnalogPresent[k]);
        AnalogValueLabel[k]->setText(QString::number(DeviceState.AnalogInputs[k]));
    }
    for (int k = 1; k <= 8; ++k) {
        CounterLabel[k]->setVisible(c.CounterPresent[k]);
        CounterValue[k]->setVisible(c.CounterPresent[k]);
        const int32_t v = DeviceState.Counters[k];
        CounterValue[k]->setText(v == -1 ? QStringLiteral("?") : QString::number(v));
    }
    ResetParzialiBtn->setVisible(IsSecondGeneration());
    IsModalitaBistabile->show();
    IsModalitaPompaAttiva->setVisible(c.HasPumpMode);
    EditNotaBtn->setVisible(c.HasSerialization);
    SerializzazioneBtn->setVisible(c.HasSerialization);
    // Another model has other rows: lay them out again.
    if (LayoutPending || modelChanged) {
        LayoutPending = false;
        FormResize();
    }
}

// (5) Device actions.
bool TTesterFrm::ResetJob() {
    if (!ResetDevice()) return false;
    // A device that has just restarted does not answer yet.
    WaitProcessingEvents(Timing().ResetSettle, Timing().AnswerTick);
    RequestType();
    return true;
}

void TTesterFrm::AfterReset(bool ok) {
    AnswerDeadline = Clock::now() + Timing().TesterNoAnswer;
    TestActive = false;
    // The device starts again with every output off; the switches say so.
    if (ok) forgetOutputCommands();
}

void TTesterFrm::ResetParzialiBtnClick() {
    if (JobRunning() || commanding_ || !IsSecondGeneration()) return;
    ResetParzialiBtn->setEnabled(false);
    if (AskQuestion(partialQuestion_)) {
        RunDeviceJob(ResetPartialCounters, [this](bool ok) {
            // Read again at the next tick; until then no value is shown as if it were current.
            for (int k = 1; k <= 8; ++k) DeviceState.Counters[k] = -1;
            CountersPollDue = Clock::now();
            RefreshTester();
            if (ok)
                Dialogs().Information(partialOk_);
            else
                Dialogs().Error(partialError_);
        });
    }
    ResetParzialiBtn->setEnabled(true);
}

void TTesterFrm::EditNotaBtnClick() {
    if (JobRunning() || commanding_) return;
    // The editor may read the device itself: the loop rests meanwhile.
    TimerRicezione->stop();
    // The note is filed under the device on the line, never under a number left from before.
    RunDeviceJob(ReadSerialIdentity, {});
    const int32_t serial = DeviceState.SerialNumber;
    const uint8_t type = DeviceState.DeviceType;
    const bool same = NoteRecordId != 0 && NoteSerialNumber == serial && NoteDeviceType == type;
    const NoteEditOutcome r = Nav().EditNote(same ? NoteRecordId : 0);
    if (r.Saved && r.NoteId != 0) {
        NoteSerialNumber = serial;
        NoteDeviceType = type;
        NoteRecordId = r.NoteId;
    } else if (same && r.NoteId != NoteRecordId) {
        // The note was deleted meanwhile and the new one not saved: the next press starts afresh.
        NoteRecordId = 0;
    }
    AnswerDeadline = Clock::now() + Timing().TesterNoAnswer;
    if (isVisible()) TimerRicezione->start();
}

namespace {

// A control's rectangle, in its group box's client area when inGroup, and its font size.
struct Placement {
    QWidget* Control;
    QRect Rect;
    int FontSize;
    bool InGroup;
};

void Place(const std::vector<Placement>& controls) {
    for (const Placement& p : controls) {
        if (p.InGroup)
            PlaceInGroup(p.Control, p.Rect);
        else
            p.Control->setGeometry(p.Rect);
        SetFontSize(p.Control, p.FontSize);
    }
}

} // namespace

void TTesterFrm::FormResize() {
    TesterLayoutInput in;
    in.W = width();
    in.H = height();
    const CapabilitySet c = CapabilitiesSnapshot();
    in.SecondGeneration = IsSecondGeneration();
    for (int k = 1; k <= 16; ++k) {
        in.InputVisible[k] = c.InputPresent[k];
        in.OutputVisible[k] = c.OutputPresent[k];
        in.InputCaption[k] = InputLed[k]->Caption();
        in.OutputCaption[k] = OutputLabel[k]->text();
    }
    for (int k = 1; k <= 4; ++k) {
        in.AnalogVisible[k] = c.AnalogPresent[k];
        in.AnalogCaption[k] = AnalogNameLabel[k]->text();
    }
    for (int k = 1; k <= 8; ++k) {
        in.CounterVisible[k] = c.CounterPresent[k];
        in.CounterCaption[k] = CounterLabel[k]->text();
    }
    in.TipoQlmCaption = LabelTipoQlm->text();
    in.PompaCaption = IsModalitaPompaAttiva->text();
    in.BistabileCaption = IsModalitaBistabile->text();
    in.SwitchCaption = onText_.size() > offText_.size() ? onText_ : offText_;
    in.NarrowButtons = {MonitorBtn->text(), ParametriBtn->text(), ResetBtn->text(), CloseBtn->text()};
    in.WideButtons = {ResetParzialiBtn->text(), EditNotaBtn->text(), SerializzazioneBtn->text()};
    in.CheckBoxIndicator = CheckBoxIndicatorWidth();
    in.ButtonFrame = ButtonFrameWidth();
    in.ButtonIcon = CloseBtn->iconSize().width() + 4;
    in.Fit = FitterFor(font());
    in.FitLabel = FitterFor(LabelTipoQlm->font());
    const TesterLayout l = ComputeTesterLayout(in);

    // The groups' own fonts first: their titles decide where their client areas start.
    for (QGroupBox* g : {IngressiGB, UsciteGB, ContatoriGB}) SetFontSize(g, l.ItemFont);
    IngressiGB->setGeometry(l.Ingressi);
    UsciteGB->setGeometry(l.Uscite);
    ContatoriGB->setGeometry(l.Contatori);
    EndGb->setGeometry(l.EndGb);
    QFont itemFont = font();
    itemFont.setPointSize(l.ItemFont);
    for (int k = 1; k <= 16; ++k) PlaceLed(InputLed[k], l.Input[k], l.LedSize, itemFont);
    std::vector<Placement> controls = {{LabelTipoQlm, l.TipoQlm, l.LabelFont, false},
                                       {LabelErrorComunicaz, l.ErrorComunicaz, l.LabelFont, false},
                                       {MonitorBtn, l.MonitorBtn, l.ButtonFont, false},
                                       {ParametriBtn, l.ParametriBtn, l.ButtonFont, false},
                                       {ResetBtn, l.ResetBtn, l.ButtonFont, false},
                                       {LabelSerializzazione, l.Serializzazione, l.ButtonFont, false},
                                       {EditNotaBtn, l.EditNota, l.ButtonFont, false},
                                       {SerializzazioneBtn, l.SerializzazioneBtn, l.ButtonFont, false},
                                       {CloseBtn, l.CloseBtn, l.ButtonFont, false},
                                       {ResetParzialiBtn, l.ResetParziali, l.ButtonFont, true},
                                       {IsModalitaBistabile, l.Bistabile, l.ItemFont, false},
                                       {IsModalitaPompaAttiva, l.Pompa, l.ItemFont, false}};
    for (int k = 1; k <= 16; ++k) {
        controls.push_back({OutputLabel[k], l.OutputLabel[k], l.ItemFont, true});
        controls.push_back({OutputSwitch[k], l.OutputSwitch[k], l.ItemFont, true});
    }
    for (int k = 1; k <= 4; ++k) {
        controls.push_back({AnalogNameLabel[k], l.AnalogName[k], l.ItemFont, true});
        controls.push_back({AnalogValueLabel[k], l.AnalogValue[k], l.ItemFont, true});
    }
    for (int k = 1; k <= 8; ++k) {
        controls.push_back({CounterLabel[k], l.CounterLabel[k], l.ItemFont, true});
        controls.push_back({CounterValue[k], l.CounterValue[k], l.ItemFont, true});
    }
    Place(controls);
}
