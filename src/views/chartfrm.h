#pragma once
// The analog chart: the analog inputs of the connected device over the last minutes, drawn
// live while the window is shown. A window beside the device views, not one of them: it sends
// nothing to the device, takes nothing from the views' answer flags, and is not modal.
#include "protocol/analogsamples.h"

#include "widgets/toolwindow.h"

#include <QElapsedTimer>
#include <QPointer>
#include <cstdint>

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QTimer;
class QValueAxis;

class TChartFrm : public TToolWindow {
    Q_OBJECT
  public:
    explicit TChartFrm(QWidget* parent = nullptr);

    // The spans the chooser offers, in seconds.
    static constexpr int kSpanCount = 3;
    static constexpr int kSpans[kSpanCount] = {60, 300, 900};

    void ApplyCaptions();
    // Records one sample when a monitor frame has arrived since the last tick, the device is
    // identified and the link is up.
    void TimerSampleTimer();
    void SpanCbChange(int index);
    void ExportBtnClick();
    void ClearBtnClick();

    const AnalogSamples& Samples() const { return samples_; }
    // The device type whose inputs the series show; -1 before the first identified device.
    int SeriesType() const { return seriesType_; }

    QLabel *LabelTipoQlm, *LabelInfo, *LabelErrorComunicaz, *LabelSpan;
    QChart* Chart;
    QChartView* ChartView;
    QValueAxis *AxisX, *AxisY;
    QLineSeries* Series[5] = {}; // input k of the model shown; null for inputs it lacks
    QComboBox* SpanCb;
    QPushButton *ExportBtn, *ClearBtn, *CloseBtn;
    QTimer* TimerSample;

  protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

  private:
    // The link-lost label, the model's name and, for a new model, its series.
    void showState(bool lost, int type, bool identified);
    void rebuildSeries(int type);
    void trimSeries();
    void updateAxisAndNames();

    AnalogSamples samples_;
    QElapsedTimer clock_;
    uint32_t lastFrames_ = 0;
    int seriesType_ = -1;
    int shownType_ = -1;
    QString inputName_[5];
    QString noInputsText_ = QStringLiteral("no analog inputs");
};
