#pragma once
// The Trace window: the protocol trace as a live list that follows the newest entry unless the
// technician scrolled back, with pause, a filter, save to a text file and clear.
#include "protocol/trace.h"
#include "widgets/toolwindow.h"

#include <QAbstractListModel>
#include <deque>

class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class QTimer;

enum class TraceFilter { All, Sent, Received, Rejected };

// The entries the window holds (at most the ring's size) and those the filter lets through.
class TraceListModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void Append(std::vector<TraceEntry>& entries);
    void SetFilter(TraceFilter f);
    TraceFilter Filter() const { return filter_; }
    void Clear();
    QString Line(int row) const;
    // The shown lines, one per line, for saving.
    QByteArray Text() const;
    size_t HeldCount() const { return all_.size(); }

  private:
    bool passes(const TraceEntry& e) const;
    std::deque<TraceEntry> all_;
    std::deque<const TraceEntry*> shown_; // deque keeps pointers into all_ stable at both ends
    TraceFilter filter_ = TraceFilter::All;
};

class TTraceFrm : public TToolWindow {
    Q_OBJECT
  public:
    explicit TTraceFrm(QWidget* parent = nullptr);

    QComboBox* FilterBox;
    QPushButton* PauseBtn;
    QPushButton* SaveBtn;
    QPushButton* ClearBtn;
    QPushButton* CloseBtn;
    QLabel* CountLabel;
    QListView* List;
    TraceListModel* Model;
    QTimer* RefreshTimer;

    // Takes the entries recorded since the last look (nothing while paused).
    void Refresh();
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }
    // Asks for a file name and writes the shown lines; false when cancelled or not written.
    bool SaveToFile();
    void ClearList();

  protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

  private:
    void applyCaptions();
    void updateCount();
    TraceReader reader_;
    bool paused_ = false;
    bool follow_ = true;
};
