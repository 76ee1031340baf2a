#pragma once
// Ctrl+G, pressed in any window of the program, shows the analog chart.
#include <QObject>

class QKeyEvent;
class TChartFrm;

// A filter on the application's events rather than a QShortcut: the views are modal, and a
// modal window shadows the application shortcuts of every other window.
class ChartShortcut : public QObject {
  public:
    // Watches the application's key presses until it is destroyed.
    explicit ChartShortcut(TChartFrm* chart);
    ~ChartShortcut() override;
    ChartShortcut(const ChartShortcut&) = delete;
    ChartShortcut& operator=(const ChartShortcut&) = delete;

    static bool Matches(const QKeyEvent& e);

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    TChartFrm* chart_;
};
