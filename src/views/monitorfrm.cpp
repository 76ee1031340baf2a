/*
 * Lays out and drives the Monitor view. ComputeMonitorLayout turns the client size, the visible
 * channels, their captions and two font fitters into rectangles and font sizes, and touches no
 * widget. FormResize collects those inputs from the widgets and the capability snapshot, calls it,
 * and applies the result. The constructor creates the fixed set of widgets at provisional places.
 * FormShow sets captions, starts the receive timer and lays out. RefreshMonitor runs on each
 * monitor frame and on link loss; it updates visibility and LED states, and lays out once more
 * after a show through LayoutPending. Channel arrays are used from index 1.
 */
#include "monitorfrm.h"

#include "core/language.h"
#include "protocol/devicestate.h"
#include "widgets/led.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

// MX and MY are the outer margins, and XI and YI the margins inside a group. TB is a top band of a
// tenth of the height. For 900x660: TB = 66, CW = (900 - 192) / 2 = 354, RH = (660 - 66 - 72) / 2
// = 261, so Ingressi sits at (64, 90) and Allarmi at y = 375.
MonitorLayout ComputeMonitorLayout(const MonitorLayoutInput& in) {
    const int MX = 64, MY = 24, XI = 24, YI = 8;
    const int W = in.W, H = in.H, TB = H / 10;
    MonitorLayout o;
    const int CW = (W - 3 * MX) / 2, RH = (H - TB - 3 * MY) / 2;
    o.Ingressi = QRect(MX, TB + MY, CW, RH);
    o.Uscite = QRect(2 * MX + CW, TB + MY, CW, RH);
    o.Allarmi = QRect(MX, TB + 2 * MY + RH, CW, RH);
    o.EndGb = QRect(2 * MX + CW, TB + 2 * MY + RH, CW, RH);
    o.TipoQlm = QRect(MX, MY / 2, CW, TB);
    // Both labels get the smaller of the two fitted sizes, so the font does not change when the
    // error replaces the model label.
    o.LabelFont =
        std::min(in.FitLabel(in.TipoQlmCaption, CW, TB).size, in.FitLabel(in.ErrorCaption, CW, TB).size);
    // The error takes the model label's place: that one is hidden while the link is lost.
    o.ErrorComunicaz = o.TipoQlm;

    int nIn = 0, nAn = 0, nOut = 0, nAl = 0;
    for (int k = 1; k <= 16; ++k) {
        nIn += in.InputVisible[k];
        nOut += in.OutputVisible[k];
        nAl += in.AlarmVisible[k];
    }
    for (int k = 1; k <= 4; ++k) nAn += in.AnalogVisible[k];
    // Each count is at least 1, because the pitches below divide by them.
    nIn = std::max(nIn, 1);
    nOut = std::max(nOut, 1);
    nAl = std::max(nAl, 1);
    // N is the row count of the fullest column, at least 8. The input column holds both digital
    // and analog rows.
    const int N = std::max({nIn + nAn, nOut, nAl, 8});

    // L is two thirds of the row pitch or of the inner width, whichever is less. For RH = 261 and
    // N = 8: P0 = 28, IW = 306, L = min(19, 204) = 19.
    const int P0 = (RH - 20 - 2 * YI) / N;
    const int IW = CW - 2 * XI;
    const int L = std::min(P0 - P0 / 3, IW - IW / 3);
    o.LedSize = L;

    // Only Parametri's caption is fitted, and its size is used for all three buttons and the
    // serialization label. The buttons are placed right to left from the window's right edge: for
    // W = 900 and bw = 118, Reset is at x = 750, Parametri at 600 and Tester at 450.
    o.ButtonFont = in.Fit(in.ParametriBtnCaption, CW / 3, 2 * L).size;
    const int bw = CW / 3, bh = 2 * L;
    o.TesterBtn = QRect(W - 3 * (MX / 2 + bw), MY / 2, bw, bh);
    o.ParametriBtn = QRect(W - 2 * (MX / 2 + bw), MY / 2, bw, bh);
    o.ResetBtn = QRect(W - MX / 2 - bw, MY / 2, bw, bh);
    // Between the buttons and the groups, never over the groups.
    o.Serializzazione = QRect(o.TesterBtn.left(), MY / 2 + 2 * L, CW,
                              std::max(std::min(2 * L, TB + MY - 2 - (MY / 2 + 2 * L)), 1));

    // The longest caption decides the item font; the first one wins a tie.
    QString longest = in.InputCaption[1];
    // longest starts as input 1's caption, whether or not that input is shown. Only a strictly
    // longer caption replaces it.
    auto consider = [&](const QString& c) {
        if (c.size() > longest.size()) longest = c;
    };
    for (int k = 1; k <= 16; ++k)
        if (in.InputVisible[k]) consider(in.InputCaption[k]);
    for (int k = 1; k <= 4; ++k)
        if (in.AnalogVisible[k]) consider(in.AnalogCaption[k]);
    for (int k = 1; k <= 16; ++k)
        if (in.OutputVisible[k]) consider(in.OutputCaption[k]);
    for (int k = 1; k <= 16; ++k)
        if (in.AlarmVisible[k]) consider(in.AlarmCaption[k]);
    // No taller than one row's pitch, so that neighbouring items never overlap.
    const FittedFont f = in.Fit(longest, IW - L - 2 * XI, std::min(2 * L, (RH - 2 * YI) / (N + 1)));
    // The fitted text's width and height also size each LED widget below.
    o.ItemFont = f.size;
    o.TextWidth = f.textWidth;
    o.TextHeight = f.textHeight;

    // An item is wide enough for its LED, its text and the margins, and tall enough for the taller
    // of the LED and the text.
    const int ledW = f.textWidth + L + 2 * XI, itemH = std::max(f.textHeight, L);
    // Hidden items sit on the slot of the next visible one.
    auto stack = [&](const bool* visible, QRect* out, int& s, int P) {
        // The slot index s is shared by reference, so the analog rows continue after the last
        // visible input. An item's height never exceeds the pitch.
        for (int k = 1; k <= 16; ++k) {
            out[k] = QRect(XI, YI + s * P, ledW, std::min(itemH, P));
            if (visible[k]) ++s;
        }
    };
    int s = 0;
    // The inputs and analog rows split one pitch. For example, RH = 261, text height 14 and 10
    // rows give (261 - 14 - 16) / 10 = 23.
    const int pIn = (RH - f.textHeight - 2 * YI) / (nIn + nAn);
    stack(in.InputVisible, o.Input, s, pIn);
    // An analog row: its name from the left, its value "0".."255" in a column of its own at the
    // right; each takes the items' font or less, so that neither is cut.
    const int valueW = std::max(CW / 5, XI), rowH = std::min(itemH, pIn);
    // The value column ends 12 px from the group's right edge. For CW = 354: valueW = 70, valueX =
    // 272, nameW = 224.
    const int valueX = std::max(CW - 12 - valueW, 2 * XI), nameW = std::max(valueX - 2 * XI, XI);
    // Only visible analog captions count. With none visible, the empty string is fitted.
    QString longestAnalog;
    for (int k = 1; k <= 4; ++k)
        if (in.AnalogVisible[k] && in.AnalogCaption[k].size() > longestAnalog.size())
            longestAnalog = in.AnalogCaption[k];
    o.AnalogNameFont = std::min(o.ItemFont, in.Fit(longestAnalog, nameW, rowH).size);
    // "255" is fitted as the widest reading the value column must hold.
    o.AnalogValueFont = std::min(o.ItemFont, in.Fit(QStringLiteral("255"), valueW, rowH).size);
    // Hidden analog rows share the next visible row's slot, as stack does for LEDs.
    for (int k = 1; k <= 4; ++k) {
        o.AnalogName[k] = QRect(XI, YI + s * pIn, nameW, rowH);
        o.AnalogValue[k] = QRect(valueX, YI + s * pIn, valueW, rowH);
        if (in.AnalogVisible[k]) ++s;
    }
    // Outputs and alarms each start from slot 0 in their own group, with a pitch from their own
    // count.
    s = 0;
    stack(in.OutputVisible, o.Output, s, (RH - f.textHeight - 2 * YI) / nOut);
    s = 0;
    stack(in.AlarmVisible, o.Alarm, s, (RH - f.textHeight - 2 * YI) / nAl);

    const int cw = CW / 3, ch = 2 * L;
    // The close button sits in EndGb's bottom-right corner, 3 px from the right edge and 25 px
    // from the bottom.
    o.CloseBtn = QRect(CW - 3 - cw, RH - 25 - ch, cw, ch);
    // Its caption beside the icon must fit too, whatever the items' font.
    o.CloseFont = std::min(o.ItemFont, in.Fit(in.CloseCaption, cw - 28, ch).size);
    return o;
}

TMonitorFrm::TMonitorFrm(QWidget* parent) : TDeviceViewFrm(QStringLiteral("MonitorFrm"), true, parent) {
    setWindowTitle(QStringLiteral("Monitor"));
    resize(900, 660);
    // These captions are placeholders. ApplyCaptions replaces them, and FormResize sets the final
    // geometry.
    IngressiGB = new QGroupBox(QStringLiteral("Ingressi"), this);
    UsciteGB = new QGroupBox(QStringLiteral("Uscite"), this);
    AllarmiGB = new QGroupBox(QStringLiteral("Allarmi"), this);
    EndGb = new QFrame(this);
    EndGb->setFrameShape(QFrame::NoFrame);
    CloseBtn = makeCloseButton(EndGb);
    ResetBtn = makeButton(QStringLiteral("ResetBtn"), QStringLiteral("Reset"), this);
    TesterBtn =
        makeHandOverButton(QStringLiteral("TesterBtn"), QStringLiteral("Tester"), ViewId::Tester, this);
    ParametriBtn = makeHandOverButton(QStringLiteral("ParametriBtn"), QStringLiteral("Parametri"),
                                      ViewId::Parametri, this);

    // The LEDs get a provisional place 25 px apart. PlaceLed moves them when the view is laid out.
    auto led = [this](QWidget* parent, const char* caption, QColor on, QColor phong, QColor off, int top) {
        TLed* l = makeLed(parent, QString(), QString::fromLatin1(caption), on, phong, off);
        l->setGeometry(25, top, 160, l->height());
        return l;
    };
    const QColor grey(128, 128, 128);
    for (int k = 1; k <= 16; ++k)
        InputLed[k] =
            led(IngressiGB, "Ingresso", QColor(0, 255, 0), QColor(0, 128, 0), grey, 25 * (k - 1) + 8);
    for (int k = 1; k <= 4; ++k) {
        AnalogNameLabel[k] =
            makeLabel(QStringLiteral("AnalogNameLabel%1").arg(k), QStringLiteral("In.Anal"), IngressiGB);
        AnalogValueLabel[k] =
            makeLabel(QStringLiteral("AnalogValueLabel%1").arg(k), QStringLiteral("Value"), IngressiGB);
        // The analog labels continue below the 16 input rows, at rows 16 to 19.
        AnalogNameLabel[k]->move(25, 25 * (16 + k - 1) + 8);
        AnalogValueLabel[k]->move(100, 25 * (16 + k - 1) + 8);
    }
    for (int k = 1; k <= 16; ++k)
        OutputLed[k] = led(UsciteGB, "Uuscita", QColor(0, 0, 255), QColor(0, 0, 255), grey, 25 * (k - 1) + 8);
    for (int k = 1; k <= 16; ++k)
        AlarmLed[k] = led(AllarmiGB, "Allarme", QColor(255, 0, 0), QColor(255, 0, 0), grey, 25 * (k - 1) + 8);

    connect(ResetBtn, &QPushButton::clicked, this, &TDeviceViewFrm::ResetBtnClick);
}

void TMonitorFrm::ApplyCaptions() {
    ApplyCaptionTable({
        {this, "STRMON_TITOLO"},
        {TesterBtn, "STRTEST_TITOLO"},
        {ParametriBtn, "STRPAR_TITOLO"},
        {ResetBtn, "STRGLOBAL_TASTORESET"},
        {CloseBtn, "STRGLOBAL_CHIUDI"},
        {IngressiGB, "STRMON_INGRESSI"},
        {UsciteGB, "STRMON_USCITE"},
        {AllarmiGB, "STRMON_ALLARMI"},
    });
    // Each LED's caption key ends in its channel number from ZeroPadDecimal(k, 2). These captions
    // must be set before FormResize, which fits the layout to them.
    for (int k = 1; k <= 16; ++k) {
        InputLed[k]->SetCaption(DeviceText(QStringLiteral("STR_DESCR_INGRESSO") + ZeroPadDecimal(k, 2)));
        OutputLed[k]->SetCaption(DeviceText(QStringLiteral("STR_DESCR_USCITA") + ZeroPadDecimal(k, 2)));
        AlarmLed[k]->SetCaption(DeviceText(QStringLiteral("STR_DESCR_ALLARME") + ZeroPadDecimal(k, 2)));
    }
    for (int k = 1; k <= 4; ++k)
        AnalogNameLabel[k]->setText(DeviceText(QStringLiteral("STR_DESCR_IN_ANAL") + ZeroPadDecimal(k, 2)));
}

// Captions come first, because the layout fits them. LayoutPending is set after the first refresh,
// so the next refresh, after a frame arrives, lays out once more.
void TMonitorFrm::FormShow() {
    ApplyCaptions();
    UpdateCapabilities();
    OfferHandOvers();
    RefreshMonitor();
    TimerRicezione->start();
    FormResize();
    LayoutPending = true;
}

void TMonitorFrm::RefreshMonitor() {
    UpdateCapabilities();
    const CapabilitySet c = CapabilitiesSnapshot();
    // When ShowDeviceHeader returns false, nothing below runs: no group, LED or label is touched.
    if (!ShowDeviceHeader(DeviceState.LinkLost, {IngressiGB, UsciteGB, AllarmiGB})) return;
    IngressiGB->show();
    UsciteGB->show();
    AllarmiGB->show();
    // Visibility comes from the capability snapshot and the LED states from the last monitor
    // frame.
    for (int k = 1; k <= 16; ++k) {
        InputLed[k]->setVisible(c.InputPresent[k]);
        InputLed[k]->SetLedOn(DeviceState.Inputs[k]);
        OutputLed[k]->setVisible(c.OutputPresent[k]);
        OutputLed[k]->SetLedOn(DeviceState.Outputs[k]);
        AlarmLed[k]->setVisible(c.AlarmPresent[k]);
        AlarmLed[k]->SetLedOn(DeviceState.Alarms[k]);
    }
    for (int k = 1; k <= 4; ++k) {
        AnalogNameLabel[k]->setVisible(c.AnalogPresent[k]);
        AnalogValueLabel[k]->setVisible(c.AnalogPresent[k]);
        AnalogValueLabel[k]->setText(QString::number(DeviceState.AnalogInputs[k]));
    }
    // The flag is set in FormShow and cleared here before FormResize, so this layout runs once per
    // showing.
    if (LayoutPending) {
        LayoutPending = false;
        FormResize();
    }
}

void TMonitorFrm::MonitorFrameRefresh() {
    RefreshMonitor();
}

void TMonitorFrm::LinkLostRefresh() {
    RefreshMonitor();
}

// Captions are read back from the widgets, so the fitted sizes match the text actually shown.
void TMonitorFrm::FormResize() {
    MonitorLayoutInput in;
    in.W = width();
    in.H = height();
    const CapabilitySet c = CapabilitiesSnapshot();
    for (int k = 1; k <= 16; ++k) {
        in.InputVisible[k] = c.InputPresent[k];
        in.OutputVisible[k] = c.OutputPresent[k];
        in.AlarmVisible[k] = c.AlarmPresent[k];
        in.InputCaption[k] = InputLed[k]->Caption();
        in.OutputCaption[k] = OutputLed[k]->Caption();
        in.AlarmCaption[k] = AlarmLed[k]->Caption();
    }
    for (int k = 1; k <= 4; ++k) {
        in.AnalogVisible[k] = c.AnalogPresent[k];
        in.AnalogCaption[k] = AnalogNameLabel[k]->text();
    }
    in.TipoQlmCaption = LabelTipoQlm->text();
    in.ErrorCaption = LabelErrorComunicaz->text();
    in.ParametriBtnCaption = ParametriBtn->text();
    in.CloseCaption = CloseBtn->text();
    // Fit measures with the form's font, and FitLabel with the model label's own font.
    in.Fit = FitterFor(font());
    in.FitLabel = FitterFor(LabelTipoQlm->font());
    const MonitorLayout l = ComputeMonitorLayout(in);

    // The group boxes use the item font, so their titles match the items inside.
    for (QGroupBox* g : {IngressiGB, UsciteGB, AllarmiGB}) SetFontSize(g, l.ItemFont);
    IngressiGB->setGeometry(l.Ingressi);
    UsciteGB->setGeometry(l.Uscite);
    AllarmiGB->setGeometry(l.Allarmi);
    EndGb->setGeometry(l.EndGb);
    LabelTipoQlm->setGeometry(l.TipoQlm);
    SetFontSize(LabelTipoQlm, l.LabelFont);
    LabelErrorComunicaz->setGeometry(l.ErrorComunicaz);
    SetFontSize(LabelErrorComunicaz, l.LabelFont);
    TesterBtn->setGeometry(l.TesterBtn);
    ParametriBtn->setGeometry(l.ParametriBtn);
    ResetBtn->setGeometry(l.ResetBtn);
    for (QWidget* b :
         std::initializer_list<QWidget*>{TesterBtn, ParametriBtn, ResetBtn, LabelSerializzazione})
        SetFontSize(b, l.ButtonFont);
    LabelSerializzazione->setGeometry(l.Serializzazione);
    // A copy of the form's font at the item size, given to every LED.
    QFont itemFont = font();
    itemFont.setPointSize(l.ItemFont);
    for (int k = 1; k <= 16; ++k) {
        PlaceLed(InputLed[k], l.Input[k], l.LedSize, itemFont);
        PlaceLed(OutputLed[k], l.Output[k], l.LedSize, itemFont);
        PlaceLed(AlarmLed[k], l.Alarm[k], l.LedSize, itemFont);
    }
    for (int k = 1; k <= 4; ++k) {
        PlaceInGroup(AnalogNameLabel[k], l.AnalogName[k]);
        PlaceInGroup(AnalogValueLabel[k], l.AnalogValue[k]);
        SetFontSize(AnalogNameLabel[k], l.AnalogNameFont);
        SetFontSize(AnalogValueLabel[k], l.AnalogValueFont);
    }
    CloseBtn->setGeometry(l.CloseBtn);
    SetFontSize(CloseBtn, l.CloseFont);
}
