/*
 * Runs the Parameters window: seventeen numeric parameters, each shown as a spin edit plus a
 * "disable" box, where a stored value of 0 means disabled. Values live in DeviceState.Parameters;
 * RefreshParameters copies them into the widgets and CollectParameters copies the widgets back,
 * and reads, writes, file loads, file saves and defaults all pass through that pair. valuesKnown_
 * gates the write button: it turns on after a successful read, a successful file load or the
 * defaults, and off when the device type changes. ComputeParametriLayout derives all geometry and
 * font sizes from sizes and captions alone, and FormResize applies them.
 */
#include "parametrifrm.h"

#include "core/dialogs.h"
#include "core/language.h"
#include "core/paths.h"
#include "files/paramfile.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "records/paramwritelog.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <cmath>

// Two widths: CW, half the free width, for the header labels and the top buttons; CW2 below for
// the parameter group. At W = 1000, H = 700: TB = 87 and CW = 440.
ParametriLayout ComputeParametriLayout(const ParametriLayoutInput& in) {
    const int MX = 40, MY = 32, XI = 24, YI = 8;
    const int W = in.W, H = in.H, TB = H / 8;
    ParametriLayout o;
    const int CW = (W - 3 * MX) / 2;
    o.TipoQlm = QRect(MX, MY / 2, CW, TB / 2);
    // Both header labels get the smaller of their two fitted sizes, since either one may be shown
    // in the same place.
    o.LabelFont = std::min(in.FitLabel(in.TipoQlmCaption, CW, TB / 2).size,
                           in.FitLabel(in.ErrorCaption, CW, TB / 2).size);
    o.File = QRect(MX, MY / 2 + TB / 2, CW, TB / 2);
    // The error takes the model label's place: that one is hidden while the link is lost.
    o.ErrorComunicaz = o.TipoQlm;

    // At W = 1000, H = 700: CW2 = floor(880 / 1.25) = 704 and RH = 549; the button column starts
    // at 784 and is 176 wide, ending 40 from the right edge.
    const int CW2 = static_cast<int>(std::floor((W - 3 * MX) / 1.25));
    const int RH = H - TB - 2 * MY;
    o.ParametriGB = QRect(MX, TB + MY, CW2, RH);
    o.BottoniGB = QRect(2 * MX + CW2, TB + MY, CW2 / 4, RH);

    const int IW = 2 * CW2 / 3 - 2 * XI;
    // With RH = 549, P0 = 513 / 17 = 30, the height each caption is fitted to when all seventeen
    // rows show.
    const int P0 = (RH - 20 - 2 * YI) / 17;
    FittedFont f = in.Fit(LongestCaption(in.LabelCaption, 1, 17), IW, P0);
    // The "disable" captions must fit the room left beside the edits too, or they are cut off.
    const int boxRoom = CW2 - (3 * XI + IW + 4 * f.size + 25) - XI - 24; // 24: the tick box itself
    // max(boxRoom, 1) keeps the fit width positive when the edits leave no room. Example: at CW2 =
    // 704, IW = 421 and a size of 10, boxRoom = 704 − 558 − 48 = 98.
    const FittedFont fb = in.Fit(LongestCaption(in.BoxCaption, 1, 17), std::max(boxRoom, 1), P0);
    if (fb.size < f.size)
        f = FittedFont{fb.size, f.textWidth, fb.textHeight}; // height depends on the size only
    o.ItemFont = f.size;
    o.TextWidth = f.textWidth;
    o.TextHeight = f.textHeight;
    int n = 0;
    for (int k = 1; k <= 17; ++k) n += in.Present[k];
    // Fewer than eight rows are spaced as if there were eight, so a short list keeps its pitch
    // instead of spreading over the whole group.
    n = std::max(n, 8);
    const int P = (RH - f.textHeight - 2 * YI) / n;
    // Rows are the text height plus four to ten pixels, limited to two pixels less than the pitch
    // where that is smaller.
    const int rowH = std::max(f.textHeight + 4, std::min(P - 2, f.textHeight + 10));
    const int editW = 4 * f.size + 25;
    int s = 0;
    for (int k = 1; k <= 17; ++k) {
        const int top = YI + s * P;
        o.Label[k] = QRect(XI, top, IW, rowH);
        o.Edit[k] = QRect(2 * XI + IW, top, editW, rowH);
        // The box takes what is left of the group's width, less an inset, but never less than XI.
        o.Box[k] = QRect(3 * XI + IW + editW, top, std::max(CW2 - (3 * XI + IW + editW) - XI, XI), rowH);
        // An absent row is not counted, so its rectangles coincide with the next present row's; it
        // is hidden, and the present rows stay packed.
        if (in.Present[k]) ++s;
    }

    // At the example size bw = 146 and bh = 32, so Monitor, Tester and Reset sit at x = 502, 668
    // and 834, the last ending 20 from the right edge.
    const int bw = CW / 3, bh = (RH - 20 - 2 * YI) / 16;
    o.MonitorBtn = QRect(W - 3 * (MX / 2 + bw), MY / 2, bw, bh);
    o.TesterBtn = QRect(W - 2 * (MX / 2 + bw), MY / 2, bw, bh);
    o.ResetBtn = QRect(W - MX / 2 - bw, MY / 2, bw, bh);
    o.Serializzazione = QRect(o.MonitorBtn.left(), MY / 2 + bh, CW, bh);

    // These rectangles are relative to their parents: Read and Close inside BottoniGB, the others
    // inside PanelPulsanti.
    const int BW = CW2 / 4, BH = bh;
    // Button captions are longer than the rows' numbers: they get a size that fits their width.
    o.ButtonFont = o.ItemFont;
    for (const QString& c : in.ButtonCaptions)
        o.ButtonFont = std::min(o.ButtonFont, in.Fit(c, BW - 12, BH).size);
    o.ReadParameterBtn = QRect(0, 0, BW, BH);
    o.PanelPulsanti = QRect(0, BH, BW, RH - 3 * BH);
    // The panel's buttons step by YI + BH from an offset of YI. Slot 5 stays empty, setting the
    // extra-functions button apart, and Close sits at the column's bottom.
    o.WriteParameterBtn = QRect(0, YI, BW, BH);
    o.LetturaDaFileBtn = QRect(0, 2 * (YI + BH), BW, BH);
    o.ScritturaSuFileBtn = QRect(0, 3 * (YI + BH), BW, BH);
    o.DefaultParametriBtn = QRect(0, 4 * (YI + BH), BW, BH);
    o.FunzAggiuntiveBtn = QRect(0, 6 * (YI + BH), BW, BH);
    o.CloseBtn = QRect(0, RH - BH - YI, BW, BH);
    return o;
}

TParametriFrm::TParametriFrm(QWidget* parent) : TDeviceViewFrm(QStringLiteral("ParametriFrm"), true, parent) {
    setWindowTitle(QStringLiteral("Parametri"));
    resize(1000, 700);
    LabelFile = makeLabel(QStringLiteral("LabelFile"), QStringLiteral("File"), this);
    ParametriGB = makeGroup(QStringLiteral("ParametriGB"), QStringLiteral("Parametri"), this);
    BottoniGB = new QFrame(this);
    BottoniGB->setObjectName(QStringLiteral("BottoniGB"));
    ReadParameterBtn =
        makeButton(QStringLiteral("ReadParameterBtn"), QStringLiteral("Lettura Parametri"), BottoniGB);
    PanelPulsanti = new QFrame(BottoniGB);
    PanelPulsanti->setObjectName(QStringLiteral("PanelPulsanti"));
    WriteParameterBtn =
        makeButton(QStringLiteral("WriteParameterBtn"), QStringLiteral("Scrittura Parametri"), PanelPulsanti);
    LetturaDaFileBtn =
        makeButton(QStringLiteral("LetturaDaFileBtn"), QStringLiteral("Lettura Da File"), PanelPulsanti);
    ScritturaSuFileBtn =
        makeButton(QStringLiteral("ScritturaSuFileBtn"), QStringLiteral("Scrittura Su File"), PanelPulsanti);
    DefaultParametriBtn =
        makeButton(QStringLiteral("DefaultParametriBtn"), QStringLiteral("Default Parametri"), PanelPulsanti);
    FunzAggiuntiveBtn =
        makeButton(QStringLiteral("FunzAggiuntiveBtn"), QStringLiteral("Funz. Aggiuntive"), PanelPulsanti);
    CloseBtn = makeCloseButton(BottoniGB);
    ResetBtn = makeButton(QStringLiteral("ResetBtn"), QStringLiteral("Reset"), this);
    TesterBtn =
        makeHandOverButton(QStringLiteral("TesterBtn"), QStringLiteral("Tester"), ViewId::Tester, this);
    MonitorBtn =
        makeHandOverButton(QStringLiteral("MonitorBtn"), QStringLiteral("Monitor"), ViewId::Monitor, this);

    // These fixed positions hold only until the first FormResize replaces them.
    for (int k = 1; k <= 17; ++k) {
        ParameterLabel[k] = makeLabel(QStringLiteral("ParameterLabel%1").arg(k),
                                      ZeroPadDecimal(k, 2) + QStringLiteral(" - PARAMETRO"), ParametriGB);
        ParameterLabel[k]->move(24, 32 * (k - 1) + 16);
        ParameterEdit[k] = new QSpinBox(ParametriGB);
        ParameterEdit[k]->setObjectName(QStringLiteral("ParameterEdit%1").arg(k));
        // The edit cannot hold 0: a disabled parameter is shown by its box instead, and the edit
        // keeps its last value.
        ParameterEdit[k]->setRange(1, 9999);
        ParameterEdit[k]->setGeometry(300, 32 * (k - 1) + 12, 48, 24);
        DisableBox[k] = new QCheckBox(QStringLiteral("Disabilita"), ParametriGB);
        DisableBox[k]->setObjectName(QStringLiteral("DisableBox%1").arg(k));
        DisableBox[k]->setGeometry(360, 32 * (k - 1) + 12, 320, 24);
        // Each toggle goes through DisableBoxChange, which stores the row and redraws it.
        connect(DisableBox[k], &QCheckBox::toggled, this, &TParametriFrm::DisableBoxChange);
    }

    connect(ReadParameterBtn, &QPushButton::clicked, this, &TParametriFrm::ReadParameterBtnClick);
    connect(WriteParameterBtn, &QPushButton::clicked, this, &TParametriFrm::WriteParameterBtnClick);
    connect(LetturaDaFileBtn, &QPushButton::clicked, this, &TParametriFrm::LetturaDaFileBtnClick);
    connect(ScritturaSuFileBtn, &QPushButton::clicked, this, &TParametriFrm::ScritturaSuFileBtnClick);
    connect(DefaultParametriBtn, &QPushButton::clicked, this, &TParametriFrm::DefaultParametriBtnClick);
    connect(FunzAggiuntiveBtn, &QPushButton::clicked, this, &TParametriFrm::FunzAggiuntiveBtnClick);
    connect(ResetBtn, &QPushButton::clicked, this, &TDeviceViewFrm::ResetBtnClick);
}

void TParametriFrm::ApplyCaptions() {
    ApplyCaptionTable({
        {this, "STRPAR_TITOLO"},
        {ParametriGB, "STRPAR_TITOLO"},
        {MonitorBtn, "STRMON_TITOLO"},
        {TesterBtn, "STRTEST_TITOLO"},
        {ResetBtn, "STRGLOBAL_TASTORESET"},
        {CloseBtn, "STRGLOBAL_CHIUDI"},
        {ReadParameterBtn, "STRPAR_READPARAM"},
        {WriteParameterBtn, "STRPAR_WRITEPARAM"},
        {LetturaDaFileBtn, "STRGLOBAL_LEGGI"},
        {ScritturaSuFileBtn, "STRGLOBAL_SALVA"},
        {DefaultParametriBtn, "STRPAR_DEFAULTPARAM"},
        {FunzAggiuntiveBtn, "STRPAR_FUNZAGGIUNTIVE"},
    });
    // The dialog texts are fetched together with the captions, so a language change applied here
    // reaches the dialogs too.
    rxOk_ = t_("STRPAR_RXOK");
    rxFail_ = t_("STRPAR_RXNONOK");
    txQuestion_ = t_("STRPAR_INVIAREPARAM");
    txOk_ = t_("STRPAR_TXOK");
    txFail_ = t_("STRPAR_TXNONOK");
    fileParamQlm_ = t_("STRPAR_FILEPARAMQLM");
    fileQlm_ = t_("STRPAR_FILEQLM");
    loadQuestion_ = t_("STRPAR_CONFLETTURA");
    loadFail_ = t_("STRPAR_READFILENONOK");
    loadOk_ = t_("STRPAR_READFILEOK");
    saveQuestion_ = t_("STRPAR_CONFSCRITTURA");
    overwriteQuestion_ = t_("STRPAR_CONFSOVRASCRITTURA");
    saveFail_ = t_("STRPAR_WRITEFILENONOK");
    saveOk_ = t_("STRPAR_WRITEFILEOK");
    defaultQuestion_ = t_("STRPAR_CONFDEFAULT");
    for (int k = 1; k <= 17; ++k) {
        const QString nn = ZeroPadDecimal(k, 2);
        ParameterLabel[k]->setText(nn + QStringLiteral(" - ") +
                                   DeviceText(QStringLiteral("STR_DESCR_PARAM") + nn));
        QSignalBlocker block(DisableBox[k]);
        DisableBox[k]->setText(DeviceText(QStringLiteral("STR_DESCR_FUNPARAM") + nn));
    }
}

void TParametriFrm::FormShow() {
    ApplyCaptions();
    UpdateCapabilities();
    // The previous device's values are never shown: nothing is known until a read or a load.
    ClearParameters();
    // Every row opens with its box unchecked, whatever the last device left there.
    for (int k = 1; k <= 17; ++k) {
        // Signals are blocked so that DisableBoxChange does not run and copy the stale edits into
        // DeviceState.
        QSignalBlocker block(DisableBox[k]);
        DisableBox[k]->setChecked(false);
    }
    OfferHandOvers();
    // Write stays disabled until values come from a read, a file or the defaults.
    SetValuesKnown(false);
    // false: the editors are not loaded; only visibility follows DeviceState.
    RefreshParameters(false);
    TimerRicezione->start();
    ShowFile(QString());
    FormResize();
}

void TParametriFrm::RefreshParameters(bool LoadEditors) {
    // Capabilities are refreshed on every call, so the rows follow the device present now.
    UpdateCapabilities();
    if (!ShowDeviceHeader(DeviceState.LinkLost, {ParametriGB, PanelPulsanti})) return;
    // Compared with valuesType_ below: values read for type 3, with a type‑5 device now attached,
    // turn write off.
    const uint8_t type = DeviceState.DeviceType;
    const CapabilitySet c = CapabilitiesSnapshot();
    // Values read from or meant for another device are not written into this one.
    if (valuesKnown_ && type != valuesType_) SetValuesKnown(false);
    ParametriGB->show();
    // The panel of buttons shows only for an identified device; the read button outside it stays
    // visible.
    PanelPulsanti->setVisible(DeviceIdentified());
    FunzAggiuntiveBtn->setVisible(c.HasBoolParameters);
    for (int k = 1; k <= 17; ++k) {
        const bool present = c.ParameterPresent[k];
        ParameterLabel[k]->setVisible(present);
        DisableBox[k]->setVisible(present);
        if (!present) {
            ParameterEdit[k]->hide();
            continue;
        }
        const int value = DeviceState.Parameters[k];
        if (LoadEditors) {
            // The spin edit clamps what it shows to 1..9999. A disabled row keeps the edit's last
            // value, so that unchecking its box brings that value back rather than the minimum.
            if (value != 0) ParameterEdit[k]->setValue(value);
            QSignalBlocker block(DisableBox[k]);
            DisableBox[k]->setChecked(value == 0);
        }
        // Visibility follows DeviceState even without LoadEditors, so the stored value, not the
        // box, decides whether the edit shows; DisableBoxChange collects first for that reason.
        ParameterEdit[k]->setVisible(value != 0);
    }
}

void TParametriFrm::CollectParameters() {
    // All seventeen rows are written, present or not, and a checked box stores 0.
    for (int k = 1; k <= 17; ++k)
        DeviceState.Parameters[k] = DisableBox[k]->isChecked() ? 0 : ParameterEdit[k]->value();
}

// Example: ticking row 4 while its edit shows 120 stores 0, hides the edit and leaves 120 in it;
// unticking stores 120 again and shows it. The reload re-ticks the box with its signals blocked,
// so it does not loop back here.
void TParametriFrm::DisableBoxChange() {
    CollectParameters();
    RefreshParameters(true);
}

void TParametriFrm::MonitorFrameRefresh() {
    RefreshParameters(false);
}

void TParametriFrm::LinkLostRefresh() {
    RefreshParameters(false);
}

void TParametriFrm::ReadParameterBtnClick() {
    // Needs an identified device.
    if (!DeviceIdentified()) return;
    RunDeviceJob(ReadAllParameters, rxOk_, rxFail_, [this](bool ok) {
        ShowFile(QString()); // the values are the device's now
        // A failed read clears the values, and SetValuesKnown(false) below keeps write off.
        if (!ok) ClearParameters();
        RefreshParameters(true);
        SetValuesKnown(ok);
    });
}

void TParametriFrm::WriteParameterBtnClick() {
    // Also refused while a job runs, or before the values are known.
    if (!DeviceIdentified() || !valuesKnown_ || JobRunning()) return;
    if (!AskQuestion(txQuestion_)) return;
    // Edits not yet collected go into DeviceState before the job reads them.
    CollectParameters();
    // The device restarts with the new values; an unacknowledged reset fails the write. The boolean
    // parameters' window hands its values back here, so they go (and are recorded) with these.
    QString notKept;
    RunDeviceJob(
        [this, &notKept] {
            // The write is labelled as coming from the "Parameters" window; notKept is filled by
            // RunRecordedParameterWrite and reported after the job, whether it succeeded or not.
            return RunRecordedParameterWrite(
                Records, ParamWriteSource::Window(QStringLiteral("Parameters")), QString(),
                [](ParameterWriteRun* run) { return WriteParametersReadingBefore(run) && ResetDevice(); },
                &notKept);
        },
        txOk_, txFail_,
        [this, &notKept](bool ok) {
            // After a success the editors are reloaded from DeviceState.
            if (ok) RefreshParameters(true);
            ReportUnrecordedWrite(notKept);
        });
}

void TParametriFrm::SetValuesKnown(bool known) {
    valuesKnown_ = known;
    // The type is recorded even when known is false; RefreshParameters compares against it.
    valuesType_ = DeviceState.DeviceType;
    WriteParameterBtn->setEnabled(known);
}

void TParametriFrm::LetturaDaFileBtnClick() {
    if (!AskQuestion(loadQuestion_)) return;
    const QString chosen =
        Dialogs().OpenFile(fileQlm_, FileDialogDir(), fileQlm_ + QStringLiteral(" (*.ini)"));
    // A cancelled dialog ends quietly.
    if (chosen.isEmpty()) return;
    // The file read is ParameterFileName's result, which is also the name shown on failure.
    const QString name = ParameterFileName(chosen);
    const bool ok = ReadParameterFile(name, nullptr, ParamFileCheck::RequireSection);
    // Editors are reloaded even on failure and show whatever the read left in DeviceState; here
    // valuesKnown_ can only turn on, never off.
    RefreshParameters(true);
    if (ok) SetValuesKnown(true);
    if (ok) {
        ShowFile(chosen);
        Dialogs().Information(loadOk_);
    } else {
        Dialogs().Error(loadFail_ + QStringLiteral(": ") + name);
    }
}

void TParametriFrm::ScritturaSuFileBtnClick() {
    if (!AskQuestion(saveQuestion_)) return;
    const QString chosen =
        Dialogs().SaveFile(fileParamQlm_, FileDialogDir(), fileParamQlm_ + QStringLiteral(" (*.ini)"));
    if (chosen.isEmpty()) return;
    const QString name = ParameterFileName(chosen);
    // Overwriting is confirmed for the resolved name, not the chosen one.
    if (QFileInfo::exists(name) && !AskQuestion(overwriteQuestion_ + QLatin1Char(' ') + name)) return;
    // Collected first, so the edits not yet handed back are what gets saved.
    CollectParameters();
    QString why;
    if (WriteParameterFile(name, &why)) {
        ShowFile(chosen);
        Dialogs().Information(saveOk_);
    } else {
        // The failure's reason follows on a new line.
        Dialogs().Error(saveFail_ + QStringLiteral(": ") + name + QLatin1Char('\n') + why);
    }
}

void TParametriFrm::DefaultParametriBtnClick() {
    if (!AskQuestion(defaultQuestion_)) return;
    // The defaults file is chosen by the current device type.
    ReadParameterFile(DefaultParameterFilePath(DeviceState.DeviceType));
    // The values come from no user file, so the file label is cleared.
    ShowFile(QString());
    RefreshParameters(true);
    SetValuesKnown(true);
}

void TParametriFrm::ShowFile(const QString& path) {
    filePath_ = path;
    LabelFile->setToolTip(path);
    // Re-lays out so that the label is elided again for the new path.
    FormResize();
}

void TParametriFrm::FunzAggiuntiveBtnClick() {
    // Opened through the navigator.
    Nav().Open(ViewId::ParametriBool);
}

void TParametriFrm::FormResize() {
    ParametriLayoutInput in;
    in.W = width();
    in.H = height();
    for (int k = 1; k <= 17; ++k) {
        in.Present[k] = DeviceState.Capabilities.ParameterPresent[k];
        in.LabelCaption[k] = ParameterLabel[k]->text();
        in.BoxCaption[k] = DisableBox[k]->text();
    }
    for (QPushButton* b : {ReadParameterBtn, WriteParameterBtn, LetturaDaFileBtn, ScritturaSuFileBtn,
                           DefaultParametriBtn, FunzAggiuntiveBtn, CloseBtn})
        in.ButtonCaptions << b->text();
    in.TipoQlmCaption = LabelTipoQlm->text();
    in.ErrorCaption = LabelErrorComunicaz->text();
    in.Fit = FitterFor(font());
    in.FitLabel = FitterFor(LabelTipoQlm->font());
    const ParametriLayout l = ComputeParametriLayout(in);

    const std::pair<QWidget*, QRect> places[] = {
        {LabelTipoQlm, l.TipoQlm},
        {LabelFile, l.File},
        {LabelErrorComunicaz, l.ErrorComunicaz},
        {ParametriGB, l.ParametriGB},
        {BottoniGB, l.BottoniGB},
        {MonitorBtn, l.MonitorBtn},
        {TesterBtn, l.TesterBtn},
        {ResetBtn, l.ResetBtn},
        {LabelSerializzazione, l.Serializzazione},
        {ReadParameterBtn, l.ReadParameterBtn},
        {PanelPulsanti, l.PanelPulsanti},
        {WriteParameterBtn, l.WriteParameterBtn},
        {LetturaDaFileBtn, l.LetturaDaFileBtn},
        {ScritturaSuFileBtn, l.ScritturaSuFileBtn},
        {DefaultParametriBtn, l.DefaultParametriBtn},
        {FunzAggiuntiveBtn, l.FunzAggiuntiveBtn},
        {CloseBtn, l.CloseBtn},
    };
    for (const auto& [w, r] : places) w->setGeometry(r);
    // Label fonts are set after the geometry and before the elision below, which measures with the
    // label's final font and width.
    for (QWidget* w : std::initializer_list<QWidget*>{LabelTipoQlm, LabelFile, LabelErrorComunicaz})
        SetFontSize(w, l.LabelFont);
    // A long path keeps its file's name: the middle goes, the tooltip has it all.
    const QString file = filePath_.isEmpty() ? QString() : fileQlm_ + QStringLiteral(": ") + filePath_;
    LabelFile->setText(
        LabelFile->fontMetrics().elidedText(file, Qt::ElideMiddle, LabelFile->contentsRect().width()));
    for (QWidget* w :
         std::initializer_list<QWidget*>{ParametriGB, MonitorBtn, TesterBtn, ResetBtn, LabelSerializzazione})
        SetFontSize(w, l.ItemFont);
    for (QWidget* w : std::initializer_list<QWidget*>{ReadParameterBtn, WriteParameterBtn, LetturaDaFileBtn,
                                                      ScritturaSuFileBtn, DefaultParametriBtn,
                                                      FunzAggiuntiveBtn, CloseBtn})
        SetFontSize(w, l.ButtonFont);
    // Each row's three widgets are placed inside ParametriGB and share the item font.
    for (int k = 1; k <= 17; ++k) {
        PlaceInGroup(ParameterLabel[k], l.Label[k]);
        PlaceInGroup(ParameterEdit[k], l.Edit[k]);
        PlaceInGroup(DisableBox[k], l.Box[k]);
        for (QWidget* w : std::initializer_list<QWidget*>{ParameterLabel[k], ParameterEdit[k], DisableBox[k]})
            SetFontSize(w, l.ItemFont);
    }
}
