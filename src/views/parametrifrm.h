#pragma once
// The Parameters view: read, edit, write, save and load the device's numeric parameters, and
// open the boolean ones.
#include "widgets/deviceview.h"
#include "widgets/fitfontsize.h"

#include <cstdint>

#include <QRect>
#include <QStringList>
#include <functional>

class QCheckBox;
class QFrame;
class QGroupBox;
class QSpinBox;
class RecordStore;

struct ParametriLayoutInput {
    int W = 0, H = 0;
    bool Present[18] = {};
    QString LabelCaption[18];
    QString BoxCaption[18];
    QStringList ButtonCaptions; // the button column's captions
    QString TipoQlmCaption, ErrorCaption;
    FontFitter Fit, FitLabel;
};

struct ParametriLayout {
    QRect TipoQlm, File, ErrorComunicaz, ParametriGB, BottoniGB, MonitorBtn, TesterBtn, ResetBtn,
        Serializzazione;
    QRect ReadParameterBtn, PanelPulsanti, WriteParameterBtn, LetturaDaFileBtn, ScritturaSuFileBtn,
        DefaultParametriBtn, FunzAggiuntiveBtn, CloseBtn;
    QRect Label[18], Edit[18], Box[18]; // inside ParametriGB
    int LabelFont = 8, ItemFont = 8, ButtonFont = 8, TextWidth = 0, TextHeight = 0;
};

ParametriLayout ComputeParametriLayout(const ParametriLayoutInput& in);

class TParametriFrm : public TDeviceViewFrm {
    Q_OBJECT
  public:
    explicit TParametriFrm(QWidget* parent = nullptr);

    void ApplyCaptions();
    void RefreshParameters(bool LoadEditors);
    void CollectParameters();
    void ReadParameterBtnClick();
    void WriteParameterBtnClick();
    void LetturaDaFileBtnClick();
    void ScritturaSuFileBtnClick();
    void DefaultParametriBtnClick();
    void FunzAggiuntiveBtnClick();
    void DisableBoxChange();
    void FormResize() override;

    QLabel* LabelFile;
    QGroupBox* ParametriGB;
    QFrame *BottoniGB, *PanelPulsanti;
    QPushButton *ReadParameterBtn, *WriteParameterBtn, *LetturaDaFileBtn, *ScritturaSuFileBtn,
        *DefaultParametriBtn, *FunzAggiuntiveBtn, *CloseBtn, *ResetBtn, *TesterBtn, *MonitorBtn;
    QLabel* ParameterLabel[18] = {};
    QSpinBox* ParameterEdit[18] = {};
    QCheckBox* DisableBox[18] = {};
    // Where each write is put on record; none: not recorded.
    RecordStore* Records = nullptr;

  protected:
    void FormShow() override;
    void MonitorFrameRefresh() override;
    void LinkLostRefresh() override;

  private:
    // The parameter file the values came from or went to, shown in the header; empty: none.
    void ShowFile(const QString& path);
    QString filePath_;
    // Write is offered only once the current device's values came from a read, a file or the
    // defaults.
    void SetValuesKnown(bool known);
    bool valuesKnown_ = false;
    uint8_t valuesType_ = 0;
    QString rxOk_, rxFail_, txQuestion_, txOk_, txFail_, fileParamQlm_, fileQlm_, loadQuestion_, loadFail_,
        loadOk_, saveQuestion_, overwriteQuestion_, saveFail_, saveOk_, defaultQuestion_;
};
