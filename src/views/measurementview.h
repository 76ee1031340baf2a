#pragma once
// The Records window's measurement view: one measurement of a test plan over the records the
// window's filters select (this bench's, or the whole line's), as its figures (count, mean,
// spread, share outside limits, Cpk), a histogram with the limits drawn, and a run chart of the
// values in the order the runs began.
#include "records/capability.h"
#include "records/testrecord.h"

#include <QDialog>
#include <vector>

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QPushButton;
class RecordStore;

// Removes a chart's series and axes, to draw it again.
void ClearChart(QChart* chart);

class TMeasurementView : public QDialog {
    Q_OBJECT
  public:
    explicit TMeasurementView(RecordStore& store, QWidget* parent = nullptr);

    // The records to take the measurements of: these filters, the line server's when `server`
    // is not empty. Reads the names measured there, keeps the one picked when it is still one.
    bool SetSource(const RecordFilters& f, const QString& server, QString* why);
    // Reads the values of the measurement picked and draws them.
    bool Refresh(QString* why);
    void ApplyCaptions();

    const std::vector<MeasuredValue>& Values() const { return values_; }
    const Capability& Figures() const { return figures_; }
    // The histogram's bins: edges (one more than the counts) and the count in each.
    const std::vector<double>& BinEdges() const { return edges_; }
    const std::vector<int>& BinCounts() const { return counts_; }

    QComboBox* NameCb;
    QLabel *NameLabel, *FiguresLabel;
    QChart *Histogram, *RunChart;
    QChartView *HistogramView, *RunChartView;
    QPushButton* CloseBtn;

  private:
    bool read(const QString& name, std::vector<MeasuredValue>* out, QString* why);
    void drawHistogram();
    void drawRunChart();

    RecordStore& store_;
    RecordFilters filters_;
    QString server_;
    std::vector<MeasuredValue> values_;
    Capability figures_;
    std::vector<double> edges_;
    std::vector<int> counts_;
};
