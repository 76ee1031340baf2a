#pragma once
// The History window: one device's serialization, parameter writes, commissioning runs and notes,
// oldest first, in a table with the selected event in full below it; a double-click opens the
// run's record or the note. A tool window like the Records window; the windows that know a
// device open it through the navigator.
#include "records/devicehistory.h"
#include "widgets/toolwindow.h"

#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

class THistoryFrm : public TToolWindow {
    Q_OBJECT
  public:
    // `database`: db.db, read again at each showing.
    explicit THistoryFrm(QString database, QWidget* parent = nullptr);

    // Lists the device's events (a serial number 0: none) and shows the window. `serialLog`, when
    // given, adds its rows of the device.
    void ShowDevice(int deviceType, int serialNumber, const QString& serialLog = QString());
    void ApplyCaptions();
    // The selected event in full.
    void ShowDetail(int row);
    // A run opens its record, a note the note editor.
    void OpenEvent(int row);

    const std::vector<HistoryEvent>& Events() const { return events_; }
    QLabel* DeviceLabel;
    QTableWidget* Table;
    QPlainTextEdit* Detail;
    QPushButton* CloseBtn;

  private:
    QString database_;
    int type_ = 0, serial_ = 0;
    std::vector<HistoryEvent> events_;
};

// The event's full text, as the detail pane shows it.
QString HistoryEventDetail(const HistoryEvent& e);
