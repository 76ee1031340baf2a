/*
 * Plots the connected device's analog inputs live, over a sliding span of 1, 5 or 15 minutes, in a
 * non-modal window. A timer polls the shared DeviceState. On each tick that brings a new monitor
 * frame while the link is up and the device is identified, it appends one sample to samples_ and
 * to the line series of the inputs present. samples_ is the history, and trimSeries keeps each
 * series in step with it by dropping points older than its oldest sample. updateAxisAndNames
 * scrolls the X axis and puts each input's latest value in the legend. A change of model rebuilds
 * the series from the history; showing starts the timer and a real hide stops it.
 */
#include "chartfrm.h"

#include "core/dialogs.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/timing.h"
#include "protocol/devicestate.h"
#include "widgets/viewbase.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointF>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <limits>

// Builds the widgets, chart and connections, then starts with the first span so the axis reads
// 0..60 s before any sample.
TChartFrm::TChartFrm(QWidget* parent) : TToolWindow(parent) {
    setObjectName(QStringLiteral("ChartFrm"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setWindowTitle(QStringLiteral("Analog chart"));
    resize(900, 560);

    auto label = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    LabelTipoQlm = label("LabelTipoQlm");
    QFont big = LabelTipoQlm->font();
    // pointSize() is -1 for a font sized in pixels, so it is clamped to 1 first; a 10 pt font
    // becomes 15 pt, a pixel font 1 pt.
    big.setPointSize(std::max(big.pointSize(), 1) * 3 / 2);
    big.setBold(true);
    LabelTipoQlm->setFont(big);
    LabelInfo = label("LabelInfo");
    LabelErrorComunicaz = label("LabelErrorComunicaz");
    QPalette red = LabelErrorComunicaz->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    LabelErrorComunicaz->setPalette(red);
    LabelErrorComunicaz->setFont(big);
    LabelErrorComunicaz->hide();
    LabelSpan = label("LabelSpan");
    LabelSpan->setText(QStringLiteral("Span:"));

    Chart = new QChart;
    Chart->legend()->setAlignment(Qt::AlignBottom);
    AxisX = new QValueAxis;
    AxisX->setTitleText(QStringLiteral("Time (s)"));
    AxisX->setLabelFormat(QStringLiteral("%.0f"));
    // Grid lines at round values that stay put while the span scrolls past them.
    AxisX->setTickType(QValueAxis::TicksDynamic);
    AxisX->setTickAnchor(0);
    AxisY = new QValueAxis;
    // The Y scale is fixed; with anchor 0 and interval 50 the grid lines fall at 0, 50, 100, 150,
    // 200 and 250.
    AxisY->setRange(0, 255);
    AxisY->setTickType(QValueAxis::TicksDynamic);
    AxisY->setTickAnchor(0);
    AxisY->setTickInterval(50);
    AxisY->setLabelFormat(QStringLiteral("%.0f"));
    // The user's font, as in every other window.
    for (QValueAxis* a : {AxisX, AxisY}) {
        a->setLabelsFont(font());
        a->setTitleFont(font());
    }
    Chart->legend()->setFont(font());
    Chart->addAxis(AxisX, Qt::AlignBottom);
    Chart->addAxis(AxisY, Qt::AlignLeft);
    ChartView = new QChartView(Chart, this);
    ChartView->setObjectName(QStringLiteral("ChartView"));
    ChartView->setRenderHint(QPainter::Antialiasing);

    SpanCb = new QComboBox(this);
    SpanCb->setObjectName(QStringLiteral("SpanCb"));
    // kSpans {60, 300, 900} give "1 min", "5 min" and "15 min"; the item index equals the kSpans
    // index that SpanCbChange reads.
    for (const int s : kSpans) SpanCb->addItem(QStringLiteral("%1 min").arg(s / 60));
    LabelSpan->setBuddy(SpanCb);
    ExportBtn = button("ExportBtn", QStringLiteral("Export CSV\u2026"));
    ClearBtn = button("ClearBtn", QStringLiteral("Clear"));
    CloseBtn = button("CloseBtn", QStringLiteral("Chiudi"));
    CloseBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

    auto* top = new QHBoxLayout;
    top->addWidget(LabelTipoQlm);
    top->addWidget(LabelInfo);
    top->addStretch(1);
    top->addWidget(LabelErrorComunicaz);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(LabelSpan);
    bottom->addWidget(SpanCb);
    bottom->addStretch(1);
    bottom->addWidget(ExportBtn);
    bottom->addWidget(ClearBtn);
    bottom->addWidget(CloseBtn);
    auto* column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addWidget(ChartView, 1);
    column->addLayout(bottom);

    TimerSample = new QTimer(this);
    TimerSample->setObjectName(QStringLiteral("TimerSample"));
    connect(TimerSample, &QTimer::timeout, this, &TChartFrm::TimerSampleTimer);
    connect(SpanCb, &QComboBox::currentIndexChanged, this, &TChartFrm::SpanCbChange);
    connect(ExportBtn, &QPushButton::clicked, this, &TChartFrm::ExportBtnClick);
    connect(ClearBtn, &QPushButton::clicked, this, &TChartFrm::ClearBtnClick);
    // Closing is a plain reject; the history and timer are handled by hideEvent.
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);

    // The span must be set before updateAxisAndNames, which reads it for the axis range.
    samples_.SetSpan(kSpans[0]);
    updateAxisAndNames();
}

void TChartFrm::ApplyCaptions() {
    setWindowTitle(LanguageText(QStringLiteral("STRGRAF_CAPTION")));
    LabelSpan->setText(LanguageText(QStringLiteral("STRGRAF_INTERVALLO")));
    AxisX->setTitleText(LanguageText(QStringLiteral("STRGRAF_TEMPO")));
    ExportBtn->setText(LanguageText(QStringLiteral("STRGRAF_ESPORTA")));
    ClearBtn->setText(LanguageText(QStringLiteral("STRTRACE_PULISCI")));
    noInputsText_ = LanguageText(QStringLiteral("STRGRAF_NESSUNINGRESSO"));
    CloseBtn->setText(LanguageText(QStringLiteral("STRGLOBAL_CHIUDI")));
    LabelErrorComunicaz->setText(LanguageText(QStringLiteral("STRGLOBAL_ERRRECOMUNICAZIONE")));
    // Index 0 of inputName_ is unused; input 3, for example, looks up "STR_DESCR_IN_ANAL03".
    for (int k = 1; k <= 4; ++k)
        inputName_[k] = DeviceText(QStringLiteral("STR_DESCR_IN_ANAL") + ZeroPadDecimal(k, 2));
    shownType_ = -1; // the model's name is looked up again
    updateAxisAndNames();
}

void TChartFrm::showEvent(QShowEvent* e) {
    TToolWindow::showEvent(e);
    // ApplyCaptions and the timer restart run only for a real show, not for a restore from the
    // taskbar.
    if (e->spontaneous()) return; // back from minimised: it never stopped
    ApplyCaptions();
    // The clock starts once and keeps running across hide and show, so later sample times stay
    // above those already in the history.
    if (!clock_.isValid()) clock_.start();
    // The first sample waits for a frame that arrives from now on.
    lastFrames_ = DeviceState.MonitorFrames;
    TimerSample->setInterval(Timing().ChartSample);
    TimerSample->start();
    // An immediate tick sets the state labels without waiting a full interval; it records nothing,
    // since lastFrames_ was just set to the current count.
    TimerSampleTimer();
}

void TChartFrm::hideEvent(QHideEvent* e) {
    TToolWindow::hideEvent(e);
    if (e->spontaneous()) return; // minimised: it keeps recording
    // The history and series stay as they are, so a later show continues the same chart.
    TimerSample->stop();
}

void TChartFrm::TimerSampleTimer() {
    const uint32_t frames = DeviceState.MonitorFrames;
    // Only inequality is tested, so a wrap of the frame counter still counts as a new frame.
    const bool newFrame = frames != lastFrames_;
    lastFrames_ = frames;
    // The history stays on screen while the link is down; only the samples stop.
    const bool lost = DeviceState.LinkLost;
    // DeviceIdentified, on the one value read here.
    const int type = DeviceState.DeviceType;
    const bool identified = type != DeviceTypeUnknown && type != DeviceTypeNotRecognised;
    showState(lost, type, identified);
    // Any of the three conditions skips the sample, but showState has already updated the labels
    // for this tick.
    if (lost || !identified || !newFrame) return;

    AnalogSample s;
    // Time in seconds since the clock started or was last cleared; 2500 ms gives 2.5.
    s.Time = static_cast<double>(clock_.elapsed()) / 1000.0;
    const CapabilitySet caps = CapabilitiesOf(type);
    bool any = false;
    for (int k = 1; k <= 4; ++k) {
        s.Present[k] = caps.AnalogPresent[k];
        if (s.Present[k]) s.Value[k] = DeviceState.AnalogInputs[k];
        any = any || s.Present[k];
    }
    // If no input is present, or Append refuses the sample, the series are left alone so they
    // never hold a point the history lacks.
    if (!any || !samples_.Append(s)) return;
    for (int k = 1; k <= 4; ++k)
        if (Series[k] && s.Present[k]) Series[k]->append(s.Time, s.Value[k]);
    // Called after the append, so points that the history no longer holds leave the chart too.
    trimSeries();
    updateAxisAndNames();
}

void TChartFrm::showState(bool lost, int type, bool identified) {
    // While the link is down the type is not compared, so the model's name and the series stay
    // those of the last device seen.
    const bool typeChanged = !lost && type != shownType_;
    // Returns early when neither the error label nor the model changed, so the layout is not
    // redone on every tick.
    if (lost == LabelErrorComunicaz->isVisibleTo(this) && !typeChanged) return;
    LabelErrorComunicaz->setVisible(lost);
    if (typeChanged) {
        shownType_ = type;
        LabelTipoQlm->setText(DeviceTypeName(static_cast<uint8_t>(type)));
        // An unidentified type updates the name only; the series of the last identified model
        // remain.
        if (identified && type != seriesType_) rebuildSeries(type);
    }
    // The labels get their room now, not at the next turn of the event loop.
    layout()->activate();
}

void TChartFrm::rebuildSeries(int type) {
    // QChart deletes the series it removes, so every Series entry is reset below before any new
    // one is stored.
    Chart->removeAllSeries();
    seriesType_ = type;
    const CapabilitySet caps = CapabilitiesOf(type);
    bool any = false;
    for (int k = 1; k <= 4; ++k) {
        Series[k] = nullptr;
        if (!caps.AnalogPresent[k]) continue;
        // What the history holds of this input, also from before the change of model.
        QList<QPointF> points;
        // Samples taken while input k was absent are skipped, so a series built after a change of
        // model still shows the earlier values of inputs both models share.
        for (int i = 0; i < samples_.Count(); ++i)
            if (samples_.At(i).Present[k])
                points.append(QPointF(samples_.At(i).Time, samples_.At(i).Value[k]));
        auto* series = new QLineSeries;
        series->setObjectName(QStringLiteral("Series%1").arg(k));
        series->append(points);
        Chart->addSeries(series);
        series->attachAxis(AxisX);
        series->attachAxis(AxisY);
        Series[k] = series;
        any = true;
    }
    // A model without analog inputs leaves an empty chart, with noInputsText_ beside the model's
    // name.
    LabelInfo->setText(any ? QString() : noInputsText_);
    updateAxisAndNames();
}

void TChartFrm::trimSeries() {
    // With an empty history the limit is infinity, so every point is removed.
    const double oldest = samples_.Empty() ? std::numeric_limits<double>::infinity() : samples_.Oldest().Time;
    for (int k = 1; k <= 4; ++k) {
        if (!Series[k]) continue;
        int n = 0;
        while (n < Series[k]->count() && Series[k]->at(n).x() < oldest) ++n;
        if (n > 0) Series[k]->removePoints(0, n);
    }
}

void TChartFrm::updateAxisAndNames() {
    const double span = samples_.Span();
    const double newest = samples_.Empty() ? 0 : samples_.Newest().Time;
    // The span ending at the newest sample; until a whole span is recorded, it starts at 0.
    AxisX->setRange(std::max(0.0, newest - span), std::max(newest, span));
    // Six grid steps per span: 10 s for 1 min, 50 s for 5 min and 150 s for 15 min, never under 1
    // s.
    AxisX->setTickInterval(std::max(span / 6, 1.0));
    for (int k = 1; k <= 4; ++k) {
        if (!Series[k]) continue;
        QString name = inputName_[k];
        // Searches back for the latest sample that has input k, giving a name such as "<input
        // name>: 128"; with no such sample only the name is shown.
        for (int i = samples_.Count() - 1; i >= 0; --i) {
            if (!samples_.At(i).Present[k]) continue;
            name += QStringLiteral(": %1").arg(samples_.At(i).Value[k]);
            break;
        }
        Series[k]->setName(name);
    }
}

void TChartFrm::SpanCbChange(int index) {
    // currentIndexChanged gives -1 when the list is emptied, so out-of-range indices are ignored.
    if (index < 0 || index >= kSpanCount) return;
    // A shorter span can leave the history with fewer samples, so the series are trimmed to match.
    samples_.SetSpan(kSpans[index]);
    trimSeries();
    updateAxisAndNames();
}

void TChartFrm::ClearBtnClick() {
    samples_.Clear();
    for (QLineSeries* s : Series)
        if (s) s->clear();
    // Times start again from 0, so the axis goes back to 0..span.
    clock_.restart();
    updateAxisAndNames();
}

void TChartFrm::ExportBtnClick() {
    QString path = Dialogs().SaveFile(ExportBtn->text(), FileDialogDir(), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) return;
    // A name typed without an extension gets ".csv"; one with any other extension is kept as it
    // is.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
    if (QFileInfo::exists(path) &&
        !AskQuestion(LanguageText(QStringLiteral("STRPAR_CONFSOVRASCRITTURA")) + QLatin1Char(' ') + path))
        return;
    QString why;
    // why receives the reason for a failed write, which the error message shows under the path.
    if (samples_.ExportCsv(path, &why))
        Dialogs().Information(LanguageText(QStringLiteral("STRPAR_WRITEFILEOK")) + QStringLiteral(": ") +
                              path);
    else
        Dialogs().Error(LanguageText(QStringLiteral("STRGLOBAL_ERRORE_WRITE")) + QStringLiteral(": ") + path +
                        QLatin1Char('\n') + why);
}
