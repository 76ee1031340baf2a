#pragma once
// The boolean parameters ("additional functions"): one "inverted" box per parameter, edited in
// memory only; the Parameters view writes them to the device.
#include "widgets/deviceview.h"
#include "widgets/fitfontsize.h"

#include <QRect>
#include <functional>

class QCheckBox;
class QGroupBox;

struct ParametriBoolLayoutInput {
    int W = 0, H = 0;
    bool Present[13] = {};
    QString LabelCaption[13];
    QString TipoQlmCaption;
    FontFitter Fit, FitLabel;
};

struct ParametriBoolLayout {
    QRect ParametriGB, TipoQlm, ErrorComunicaz, CloseBtn;
    QRect Label[13], Box[13]; // inside ParametriGB
    int LabelFont = 8, ItemFont = 8, TextWidth = 0, TextHeight = 0;
};

ParametriBoolLayout ComputeParametriBoolLayout(const ParametriBoolLayoutInput& in);

class TParametriBoolFrm : public TDeviceViewFrm {
    Q_OBJECT
  public:
    explicit TParametriBoolFrm(QWidget* parent = nullptr);

    void ApplyCaptions();
    void RefreshBoolParameters(bool LoadEditors);
    void CollectBoolParameters();
    void FormResize() override;

    QGroupBox* ParametriGB;
    QPushButton* CloseBtn;
    QLabel* BoolParameterLabel[13] = {};
    QCheckBox* InvertBox[13] = {};

  protected:
    void FormShow() override;
    void FormCloseQuery() override;
    void LinkLostRefresh() override;
};
