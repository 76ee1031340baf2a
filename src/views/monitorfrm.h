#pragma once
// The Monitor view: the live image of inputs, analog inputs, outputs and alarms that the
// device reports in its monitor frames, redrawn every 300 ms.
#include "widgets/deviceview.h"
#include "widgets/fitfontsize.h"

#include <QRect>
#include <functional>

class TLed;
class QGroupBox;
class QFrame;

// Geometry of the Monitor view for a client size, the channels shown and their captions.
struct MonitorLayoutInput {
    int W = 0, H = 0;
    bool InputVisible[17] = {}, AnalogVisible[5] = {}, OutputVisible[17] = {}, AlarmVisible[17] = {};
    QString InputCaption[17], AnalogCaption[5], OutputCaption[17], AlarmCaption[17];
    QString TipoQlmCaption, ErrorCaption, ParametriBtnCaption, CloseCaption;
    // FitFontSize with the form's font, and with the model label's own font.
    FontFitter Fit, FitLabel;
};

struct MonitorLayout {
    QRect Ingressi, Uscite, Allarmi, EndGb, TipoQlm, ErrorComunicaz, TesterBtn, ParametriBtn, ResetBtn,
        Serializzazione, CloseBtn;
    int LabelFont = 8, ButtonFont = 8, ItemFont = 8, CloseFont = 8, AnalogNameFont = 8, AnalogValueFont = 8,
        TextWidth = 0, TextHeight = 0, LedSize = 0;
    // Items inside their group box.
    QRect Input[17], AnalogName[5], AnalogValue[5], Output[17], Alarm[17];
};

MonitorLayout ComputeMonitorLayout(const MonitorLayoutInput& in);

class TMonitorFrm : public TDeviceViewFrm {
    Q_OBJECT
  public:
    explicit TMonitorFrm(QWidget* parent = nullptr);

    void ApplyCaptions();
    void RefreshMonitor();
    void FormResize() override;

    QGroupBox *IngressiGB, *UsciteGB, *AllarmiGB;
    QFrame* EndGb;
    QPushButton *CloseBtn, *ResetBtn, *TesterBtn, *ParametriBtn;
    TLed *InputLed[17] = {}, *OutputLed[17] = {}, *AlarmLed[17] = {};
    QLabel *AnalogNameLabel[5] = {}, *AnalogValueLabel[5] = {};
    bool LayoutPending = false;

  protected:
    void FormShow() override;
    void MonitorFrameRefresh() override;
    void LinkLostRefresh() override;
};
