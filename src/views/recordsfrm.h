#pragma once
// The Records window: the commissioning test records of db.db with the notes archive's filters
// (model, serial number, days) and the outcome, a chart of the tests per day above the list
// (passed and failed stacked), a record's steps on double-click, its export as the PDF
// certificate or as JSON, and a test plan's measurements over the records listed. A tool window beside the
// design's windows (Ctrl+R from any of them).
#include "records/testrecord.h"
#include "widgets/toolwindow.h"

#include <QPointer>
#include <vector>

class QChart;
class QCheckBox;
class QChartView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class RecordStore;
class TMeasurementView;

class TRecordsFrm : public TToolWindow {
    Q_OBJECT
  public:
    explicit TRecordsFrm(RecordStore& store, QWidget* parent = nullptr);

    // The window lists at most this many records, the newest; the chart counts them all.
    static constexpr int kMaxRows = 5000;
    // The chart shows at most this many days, the last ones of the period.
    static constexpr int kMaxDays = 62;

    void ApplyCaptions();
    // Reads the list again with the filters as they stand.
    void Refresh();
    void ShowSteps(int row);
    // One record of this bench by its id, with its steps (from the History window).
    void ShowRecord(qint64 id);
    // The selected record's device in the History window.
    void HistoryBtnClick();
    void ExportPdfBtnClick();
    void ExportJsonBtnClick();
    // Shows the measurement view over the records the filters select.
    void MeasurementsBtnClick();
    // The filters as the fields give them; false (and the list left alone) when a day field is
    // filled in but names no day.
    bool Filters(RecordFilters* f) const;

    const std::vector<TestRecord>& Rows() const { return rows_; }
    // Passed and failed per day of the chart, oldest first.
    const QList<QDate>& ChartDays() const { return days_; }
    const QList<int>& ChartPassed() const { return passed_; }
    const QList<int>& ChartFailed() const { return failed_; }

    QComboBox *TypeCb, *OutcomeCb;
    QLineEdit *SerialEdit, *FromEdit, *ToEdit;
    QLabel *TypeLabel, *SerialLabel, *FromLabel, *ToLabel, *OutcomeLabel, *CountLabel;
    QPushButton *FilterBtn, *ExportPdfBtn, *ExportJsonBtn, *MeasurementsBtn, *HistoryBtn, *CloseBtn;
    // Every station's records from the line server instead of this bench's; shown only when a
    // server is configured. Those rows have no steps here and are not exported.
    QCheckBox* WholeLine;
    QChart* Chart;
    QChartView* ChartView;
    QTableWidget* Table;
    QPointer<QDialog> StepsDlg; // the steps of the record last double-clicked
    QPointer<TMeasurementView> MeasurementView;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    bool selected(TestRecord* r) const;
    void showSteps(const TestRecord& r);
    void fillChart(const RecordFilters& f);

    // This bench's records, or the line's when the switch is on.
    bool list(const RecordFilters& f, std::vector<TestRecord>* rows, QString* why);

    RecordStore& store_;
    QString serverConnInfo_;
    bool lineRows_ = false; // rows_ came from the line server
    std::vector<TestRecord> rows_;
    QList<QDate> days_;
    QList<int> passed_, failed_;
};
