/*
 * Shows one measurement's figures, histogram and run chart for a set of record filters. SetSource
 * stores the filters and the server, then reads the measurement names from the local RecordStore,
 * or, when a server is named, over a LineServer connection opened for that call. It refills the
 * name box without firing its signal, then calls Refresh itself. Refresh reads the picked name's
 * values, computes the Capability figures, writes the figures label and redraws both charts. Later
 * picks in the box run Refresh through the connection made in the constructor. Failures return
 * false with the reason in `why`.
 */
#include "measurementview.h"

#include "core/language.h"
#include "line/linerecords.h"
#include "line/lineserver.h"
#include "records/certificatetext.h"
#include "records/recordstore.h"
#include "widgets/viewbase.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

namespace {

// Looks up the caption for a key through LanguageText; keys are plain Latin-1.
QString T(const char* key) {
    return LanguageText(QString::fromLatin1(key));
}

// A limit as a line across the chart: upright at x = v on the histogram, level at y = v on the
// run chart.
QLineSeries* limitLine(const QString& name, double v, double from, double to, bool upright,
                       const QColor& colour) {
    // A two-point dashed series with no chart of its own; addLimits adds it to one.
    auto* s = new QLineSeries;
    s->setName(name);
    if (upright) {
        s->append(v, from);
        s->append(v, to);
    } else {
        s->append(from, v);
        s->append(to, v);
    }
    QPen pen(colour, 2, Qt::DashLine);
    s->setPen(pen);
    return s;
}

// One line for each limit the figures have (Low, High, either or neither). The lines also go into
// `out`, so the caller can attach axes to them and move their far end once the axis range is
// known.
void addLimits(QChart* c, const Capability& f, double from, double to, bool upright,
               std::vector<QLineSeries*>* out) {
    const QColor red(0xc0, 0x20, 0x20);
    if (f.Low) out->push_back(limitLine(T("STRREC_LIMINF"), *f.Low, from, to, upright, red));
    if (f.High) out->push_back(limitLine(T("STRREC_LIMSUP"), *f.High, from, to, upright, red));
    for (QLineSeries* s : *out) c->addSeries(s);
}

} // namespace

// removeAllSeries deletes the series, but removeAxis only detaches an axis, so each axis is
// deleted here to avoid keeping it alive.
void ClearChart(QChart* c) {
    c->removeAllSeries();
    for (QAbstractAxis* a : c->axes()) {
        c->removeAxis(a);
        delete a;
    }
}

TMeasurementView::TMeasurementView(RecordStore& store, QWidget* parent) : QDialog(parent), store_(store) {
    setObjectName(QStringLiteral("MeasurementView"));
    resize(960, 560);
    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    NameLabel = new QLabel(this);
    NameCb = new QComboBox(this);
    NameCb->setObjectName(QStringLiteral("MeasurementName"));
    NameCb->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    NameCb->setMinimumContentsLength(16);
    top->addWidget(NameLabel);
    top->addWidget(NameCb);
    top->addStretch(1);
    root->addLayout(top);
    FiguresLabel = new QLabel(this);
    FiguresLabel->setObjectName(QStringLiteral("MeasurementFigures"));
    FiguresLabel->setWordWrap(true);
    FiguresLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root->addWidget(FiguresLabel);

    auto* charts = new QHBoxLayout;
    // Both charts are built in one loop over pairs of member pointers. Each view gets stretch 1,
    // so the two share the width equally.
    for (auto [chart, view] : {std::pair{&Histogram, &HistogramView}, std::pair{&RunChart, &RunChartView}}) {
        *chart = new QChart;
        (*chart)->setMargins(QMargins(4, 4, 4, 4));
        (*chart)->legend()->setAlignment(Qt::AlignBottom);
        *view = new QChartView(*chart, this);
        (*view)->setRenderHint(QPainter::Antialiasing);
        (*view)->setMinimumSize(300, 260);
        charts->addWidget(*view, 1);
    }
    root->addLayout(charts, 1);
    CloseBtn = new QPushButton(this);
    root->addWidget(CloseBtn, 0, Qt::AlignRight);
    // Close only hides the dialog, so the filters, the server and the picked name are still there
    // at the next showing.
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::hide);
    // Picking another name rereads and redraws. On failure, the reason replaces the figures text
    // and the charts keep what they showed.
    connect(NameCb, &QComboBox::currentIndexChanged, this, [this] {
        QString why;
        if (!Refresh(&why)) FiguresLabel->setText(why);
    });
    ApplyCaptions();
}

void TMeasurementView::ApplyCaptions() {
    setWindowTitle(T("STRREC_MISURAZIONI"));
    NameLabel->setText(T("STRREC_GRANDEZZA"));
    CloseBtn->setText(T("STRGLOBAL_CHIUDI"));
    Histogram->setTitle(T("STRREC_ISTOGRAMMA"));
    RunChart->setTitle(T("STRREC_ANDAMENTO"));
}

bool TMeasurementView::SetSource(const RecordFilters& f, const QString& server, QString* why) {
    filters_ = f;
    server_ = server;
    QStringList names;
    bool ok;
    // An empty server means this bench's store. Otherwise a line connection is opened just for
    // this read, under a busy cursor.
    if (server_.isEmpty()) {
        ok = store_.MeasurementNames(f, names, why);
    } else {
        BusyCursor busy;
        LineServer line;
        ok = line.OpenChecked(server_, why) && LineMeasurementNames(line, f, &names, why);
    }
    // On failure the name box and the shown values stay as they were, though filters_ and server_
    // already hold the new source.
    if (!ok) return false;
    const QString picked = NameCb->currentText();
    {
        // Without the blocker, clear and addItems would each start a Refresh through the
        // currentIndexChanged connection. Refresh runs once, below.
        const QSignalBlocker quiet(NameCb);
        NameCb->clear();
        NameCb->addItems(names);
        // indexOf gives -1 when the old name is gone, so the first name is picked. For example,
        // with names {A, B} and "C" picked before, index 0 is chosen.
        NameCb->setCurrentIndex(std::max(0, int(names.indexOf(picked))));
    }
    return Refresh(why);
}

bool TMeasurementView::read(const QString& name, std::vector<MeasuredValue>* out, QString* why) {
    // An empty name, as from an empty box, gives no values and success, so the charts are cleared
    // and nothing is read.
    if (name.isEmpty()) {
        out->clear();
        return true;
    }
    if (server_.isEmpty()) return store_.Measured(filters_, name, *out, why);
    BusyCursor busy;
    LineServer line;
    return line.OpenChecked(server_, why) && ListLineMeasured(line, filters_, name, out, why);
}

bool TMeasurementView::Refresh(QString* why) {
    std::vector<MeasuredValue> values;
    // On a failed read, values_ and figures_ keep the previous measurement.
    if (!read(NameCb->currentText(), &values, why)) return false;
    values_ = std::move(values);
    figures_ = CapabilityOf(NameCb->currentText(), values_);
    // An absent optional figure (spread, Cpk) prints as "-".
    const auto n = [](const std::optional<double>& v) {
        return v ? MeasuredNumber(*v) : QStringLiteral("-");
    };
    // With no values, mean, min, max and the outside share also print as "-" instead of
    // meaningless numbers.
    const bool any = figures_.Count > 0;
    // The caption's placeholders take, in order, count, mean, spread, min, max, percent outside
    // and Cpk. An OutsideShare of 0.125 prints as "12.5".
    QString text = T("STRREC_STATISTICHE")
                       .arg(figures_.Count)
                       .arg(any ? MeasuredNumber(figures_.Mean) : QStringLiteral("-"))
                       .arg(n(figures_.StdDev))
                       .arg(any ? MeasuredNumber(figures_.Min) : QStringLiteral("-"))
                       .arg(any ? MeasuredNumber(figures_.Max) : QStringLiteral("-"))
                       .arg(any ? QString::number(100 * figures_.OutsideShare, 'f', 1) : QStringLiteral("-"))
                       .arg(n(figures_.Cpk));
    if (!figures_.Unit.isEmpty()) text += QStringLiteral("  [") + figures_.Unit + QLatin1Char(']');
    // Why there is no Cpk, or that it is one side's: in the program's own words, as qlm-cli says it.
    if (!figures_.CpkNote.isEmpty() && any)
        text += QStringLiteral("  (") + figures_.CpkNote + QLatin1Char(')');
    FiguresLabel->setText(text);
    drawHistogram();
    drawRunChart();
    return true;
}

void TMeasurementView::drawHistogram() {
    // edges_ and counts_ are emptied first, so with no finite value BinEdges and BinCounts report
    // empty.
    ClearChart(Histogram);
    edges_.clear();
    counts_.clear();
    std::vector<double> xs;
    for (const MeasuredValue& v : values_)
        if (std::isfinite(v.Value.Value)) xs.push_back(v.Value.Value);
    if (xs.empty()) return;
    // Sturges' number of bins over the values; the axis takes in the limits too, so that they
    // show beside the values.
    double lo = *std::min_element(xs.begin(), xs.end()), hi = *std::max_element(xs.begin(), xs.end());
    // When all values are equal, the range is widened by half a unit each way, so the bin width is
    // not zero. For example, all 3.0 gives 2.5..3.5.
    if (hi <= lo) {
        lo -= 0.5;
        hi += 0.5;
    }
    // For 20 values, ceil(log2 20) = 5, plus 1 gives 6 bins. A single value gives 1 bin.
    const int bins = std::clamp(int(std::ceil(std::log2(double(xs.size())))) + 1, 1, 50);
    const double width = (hi - lo) / bins;
    for (int i = 0; i <= bins; ++i) edges_.push_back(lo + i * width);
    counts_.assign(size_t(bins), 0);
    // The largest value lands exactly on index `bins`, so the clamp puts it in the last bin.
    for (double x : xs) ++counts_[size_t(std::clamp(int((x - lo) / width), 0, bins - 1))];
    // The limits widen only the axis range, after binning, so the bins cover the values alone.
    if (figures_.Low) lo = std::min(lo, *figures_.Low);
    if (figures_.High) hi = std::max(hi, *figures_.High);

    // Each bin is traced as a rectangle: baseline, up to its count, across, and down again. The
    // area series fills beneath that outline.
    auto* upper = new QLineSeries;
    int top = 1;
    for (int i = 0; i < bins; ++i) {
        upper->append(edges_[size_t(i)], 0);
        upper->append(edges_[size_t(i)], counts_[size_t(i)]);
        upper->append(edges_[size_t(i) + 1], counts_[size_t(i)]);
        upper->append(edges_[size_t(i) + 1], 0);
        top = std::max(top, counts_[size_t(i)]);
    }
    auto* bars = new QAreaSeries(upper);
    bars->setName(NameCb->currentText());
    bars->setColor(QColor(0x4a, 0x7e, 0xc0));
    bars->setBorderColor(QColor(0x2a, 0x4e, 0x80));
    Histogram->addSeries(bars);
    std::vector<QLineSeries*> limits;
    // The upright limit lines first run from 0 to the highest count. Their top point is moved
    // below, once the axis top is rounded.
    addLimits(Histogram, figures_, 0, top, true, &limits);
    auto* x = new QValueAxis;
    const double pad = (hi - lo) * 0.05;
    x->setRange(lo - pad, hi + pad);
    // Whole numbers at every tick.
    const int intervals = std::min(top, 4);
    top = (top + intervals - 1) / intervals * intervals;
    // Point 1 is each upright line's upper end, since limitLine appends (v, from) before (v, to).
    for (QLineSeries* l : limits) l->replace(1, l->at(1).x(), top);
    auto* y = new QValueAxis;
    y->setRange(0, top);
    y->setLabelFormat(QStringLiteral("%d"));
    y->setTickCount(intervals + 1);
    Histogram->addAxis(x, Qt::AlignBottom);
    Histogram->addAxis(y, Qt::AlignLeft);
    // Every series is attached to both axes, the limit lines included.
    for (QAbstractSeries* s : Histogram->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
}

void TMeasurementView::drawRunChart() {
    ClearChart(RunChart);
    // One point per run, in the order they began (the line's benches interleaved by time).
    auto* line = new QLineSeries;
    auto* points = new QScatterSeries;
    line->setName(NameCb->currentText());
    points->setMarkerSize(7);
    double lo = 0, hi = 0;
    bool first = true;
    int k = 0;
    // k counts every value, including the non-finite ones that are skipped, so each run keeps its
    // own 1-based x position and a skipped run leaves a gap.
    for (const MeasuredValue& v : values_) {
        ++k;
        if (!std::isfinite(v.Value.Value)) continue;
        line->append(k, v.Value.Value);
        points->append(k, v.Value.Value);
        // lo and hi start from the first finite value, not from 0.
        lo = first ? v.Value.Value : std::min(lo, v.Value.Value);
        hi = first ? v.Value.Value : std::max(hi, v.Value.Value);
        first = false;
    }
    // With no finite value the series were never added to the chart, so they are deleted here and
    // the chart stays empty.
    if (first) {
        delete line;
        delete points;
        return;
    }
    RunChart->addSeries(line);
    RunChart->addSeries(points);
    // The points are hidden in the legend, so the measurement's name shows there once, from the
    // line.
    RunChart->legend()->markers(points).value(0)->setVisible(false);
    if (figures_.Low) lo = std::min(lo, *figures_.Low);
    if (figures_.High) hi = std::max(hi, *figures_.High);
    // A flat range, such as one value and no limits, is widened by half a unit each way.
    if (hi <= lo) {
        lo -= 0.5;
        hi += 0.5;
    }
    std::vector<QLineSeries*> limits;
    // With a single run, max(k, 2) still gives the x axis and the level limit lines a nonzero
    // length.
    addLimits(RunChart, figures_, 1, std::max(k, 2), false, &limits);
    auto* x = new QValueAxis;
    x->setRange(1, std::max(k, 2));
    x->setLabelFormat(QStringLiteral("%d"));
    auto* y = new QValueAxis;
    const double pad = (hi - lo) * 0.08;
    y->setRange(lo - pad, hi + pad);
    RunChart->addAxis(x, Qt::AlignBottom);
    RunChart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries* s : RunChart->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
}
