/*
 * Lays out and drives the window that edits the device's twelve boolean parameters as "inverted"
 * boxes held in DeviceState. ComputeParametriBoolLayout turns the window size, the rows present
 * and their captions into rectangles and font sizes without touching any widget; FormResize
 * gathers that input and applies the result. On show, captions come first, then capabilities, then
 * the boxes are loaded from DeviceState.BoolParameters; on close every box is copied back there.
 * Row arrays are indexed 1..12, and slot 0 is never used.
 */
#include "parametriboolfrm.h"

#include "core/language.h"
#include "protocol/devicestate.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <cmath>

// Example for an 800×600 window: TB = 75, CW = floor(680 / 1.25) = 544 and RH = 600 − 75 − 64 =
// 461, so the group sits at (40, 107) and is 544 × 461.
ParametriBoolLayout ComputeParametriBoolLayout(const ParametriBoolLayoutInput& in) {
    const int MX = 40, MY = 32, XI = 24, YI = 8;
    const int W = in.W, H = in.H, TB = H / 8;
    const int CW = static_cast<int>(std::floor((W - 3 * MX) / 1.25));
    const int RH = H - TB - 2 * MY;
    ParametriBoolLayout o;
    o.ParametriGB = QRect(MX, TB + MY, CW, RH);
    o.TipoQlm = QRect(MX, MY / 2, CW, TB / 2);
    o.LabelFont = in.FitLabel(in.TipoQlmCaption, CW, TB / 2).size;
    o.ErrorComunicaz = QRect(MX, 2 * MY, CW, TB / 2);

    // Labels take half the group's width less two insets (224 at CW = 544); P0 is the row pitch if
    // all twelve rows showed, which is the height the font is fitted to.
    const int IW = 2 * CW / 4 - 2 * XI;
    const int P0 = (RH - 20 - 2 * YI) / 12;
    const FittedFont f = in.Fit(LongestCaption(in.LabelCaption, 1, 12), IW, P0);
    o.ItemFont = f.size;
    o.TextWidth = f.textWidth;
    o.TextHeight = f.textHeight;
    int n = 0;
    for (int k = 1; k <= 12; ++k) n += in.Present[k];
    // At least one, so the pitch below is never divided by zero when no row is present.
    n = std::max(n, 1);
    const int P = (RH - f.textHeight - 3 * YI) / n;
    // Rows are the text height plus four to eight pixels, growing up to the pitch P in between.
    const int rowH = std::max(f.textHeight + 4, std::min(P, f.textHeight + 8));
    int s = 0;
    for (int k = 1; k <= 12; ++k) {
        o.Label[k] = QRect(XI, 3 * YI + s * P, IW, rowH);
        o.Box[k] = QRect(4 * XI + IW, 3 * YI + s * P, 3 * f.size + 25, rowH);
        // An absent row is not counted, so its rectangle coincides with the next present row's; it
        // is hidden, and the present rows stay packed.
        if (in.Present[k]) ++s;
    }
    const int BH = (RH - 20 - 2 * YI) / 8;
    // With the example sizes BH = 53, and the button is 136 wide at x = 624, y = 400.
    o.CloseBtn = QRect(W - CW / 4 - MX, RH - BH - YI, CW / 4, BH);
    return o;
}

TParametriBoolFrm::TParametriBoolFrm(QWidget* parent)
    : TDeviceViewFrm(QStringLiteral("ParametriBoolFrm"), false, parent) {
    setWindowTitle(QStringLiteral("Parametri"));
    resize(800, 600);
    ParametriGB = makeGroup(QStringLiteral("ParametriGB"), QStringLiteral("Parametri"), this);
    CloseBtn = makeCloseButton(this);
    // These fixed positions hold only until the first FormResize replaces them.
    for (int k = 1; k <= 12; ++k) {
        BoolParameterLabel[k] = makeLabel(QStringLiteral("BoolParameterLabel%1").arg(k),
                                          QStringLiteral("Parametro"), ParametriGB);
        BoolParameterLabel[k]->move(24, 32 * (k - 1) + 16);
        InvertBox[k] = new QCheckBox(QStringLiteral("Invertito"), ParametriGB);
        InvertBox[k]->setObjectName(QStringLiteral("InvertBox%1").arg(k));
        InvertBox[k]->setGeometry(360, 32 * (k - 1) + 12, 320, 22);
    }
}

void TParametriBoolFrm::ApplyCaptions() {
    ApplyCaptionTable({
        {this, "STRPAR_TITOLO"},
        {ParametriGB, "STRPAR_TITOLO"},
        {CloseBtn, "STRGLOBAL_CHIUDI"},
    });
    for (int k = 1; k <= 12; ++k) {
        BoolParameterLabel[k]->setText(
            DeviceText(QStringLiteral("STR_DESCR_PARAMBOOL") + ZeroPadDecimal(k, 2)));
        InvertBox[k]->setText(DeviceText(QStringLiteral("STR_DESCR_FUNPARAMBOOL") + ZeroPadDecimal(k, 2)));
    }
}

void TParametriBoolFrm::FormShow() {
    // Captions are set before FormResize measures them, and UpdateCapabilities runs before
    // RefreshBoolParameters reads the present flags.
    ApplyCaptions();
    UpdateCapabilities();
    RefreshBoolParameters(true);
    TimerRicezione->start();
    // Layout comes last, once the captions and the present rows are final.
    FormResize();
}

void TParametriBoolFrm::FormCloseQuery() {
    CollectBoolParameters();
}

void TParametriBoolFrm::CollectBoolParameters() {
    // All twelve, shown or not: the boxes are what the view hands back.
    for (int k = 1; k <= 12; ++k) DeviceState.BoolParameters[k] = InvertBox[k]->isChecked();
}

void TParametriBoolFrm::RefreshBoolParameters(bool LoadEditors) {
    // Stops when ShowDeviceHeader returns false for the link state; the group is handed to it for
    // that case.
    if (!ShowDeviceHeader(DeviceState.LinkLost, {ParametriGB})) return;
    ParametriGB->show();
    for (int k = 1; k <= 12; ++k) {
        const bool present = DeviceState.Capabilities.BoolParameterPresent[k];
        BoolParameterLabel[k]->setVisible(present);
        InvertBox[k]->setVisible(present);
        // Without LoadEditors only visibility changes, so a refresh on link loss keeps ticks that
        // have not been handed back yet.
        if (present && LoadEditors) InvertBox[k]->setChecked(DeviceState.BoolParameters[k]);
    }
}

void TParametriBoolFrm::LinkLostRefresh() {
    RefreshBoolParameters(false);
}

void TParametriBoolFrm::FormResize() {
    ParametriBoolLayoutInput in;
    in.W = width();
    in.H = height();
    for (int k = 1; k <= 12; ++k) {
        in.Present[k] = DeviceState.Capabilities.BoolParameterPresent[k];
        in.LabelCaption[k] = BoolParameterLabel[k]->text();
    }
    in.TipoQlmCaption = LabelTipoQlm->text();
    in.Fit = FitterFor(font());
    in.FitLabel = FitterFor(LabelTipoQlm->font());
    const ParametriBoolLayout l = ComputeParametriBoolLayout(in);
    ParametriGB->setGeometry(l.ParametriGB);
    SetFontSize(ParametriGB, l.ItemFont);
    LabelTipoQlm->setGeometry(l.TipoQlm);
    SetFontSize(LabelTipoQlm, l.LabelFont);
    LabelErrorComunicaz->setGeometry(l.ErrorComunicaz);
    SetFontSize(LabelErrorComunicaz, l.LabelFont);
    for (int k = 1; k <= 12; ++k) {
        // Label and Box rectangles are relative to ParametriGB, which PlaceInGroup positions them
        // in.
        PlaceInGroup(BoolParameterLabel[k], l.Label[k]);
        SetFontSize(BoolParameterLabel[k], l.ItemFont);
        SetFontSize(InvertBox[k], l.ItemFont);
        // The box is at least as wide as its caption needs, so a longer translation is not cut.
        QRect box = l.Box[k];
        box.setWidth(std::max(box.width(), InvertBox[k]->sizeHint().width()));
        PlaceInGroup(InvertBox[k], box);
    }
    CloseBtn->setGeometry(l.CloseBtn);
    SetFontSize(CloseBtn, l.ItemFont);
}
