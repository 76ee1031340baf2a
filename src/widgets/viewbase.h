#pragma once
// What every view shares: a modal window opened once per opening whose maximised state survives
// closing, a refresh timer, device jobs; the device views' own base is TDeviceViewFrm.
#include "widgets/navigator.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>

class QLabel;
class QPushButton;
class QTimer;

// A modal window with an opening and jobs. Its opening code (FormShow) runs once per opening
// (exec, show or open by whoever opens it) and not again until it has been closed: restoring
// it from minimised, maximising it or a window manager's unmap and map keep what the user did.
// A job holds the window open with its controls disabled until it ends.
class TFormDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TFormDialog(QWidget* parent = nullptr);

    // Runs one job: every control that could start another job or close the window is disabled
    // and the busy cursor shows; after `run` the controls come back and `report` (if any) gets
    // the outcome. While it runs the window cannot be closed. False at once, with nothing run,
    // when a job is already running.
    bool RunJob(const std::function<bool()>& run, const std::function<void(bool ok)>& report);
    bool JobRunning() const { return jobRunning_; }
    // Between an opening and the close that ends it.
    bool IsOpen() const { return open_; }

  protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void done(int r) override;
    void closeEvent(QCloseEvent* e) override;
    // The opening: captions, first state, first refresh, layout.
    virtual void FormShow() = 0;
    // Before the window appears at an opening.
    virtual void BeforeOpening() {}
    // Around a job: once the controls are disabled, and once they are back, before the report.
    virtual void JobStarting() {}
    virtual void JobEnded() {}
    // A control of the window's own that stays usable while a job runs (its stop button).
    QWidget* JobOwnControl = nullptr;

  private:
    bool open_ = false;
    bool jobRunning_ = false;
};

class TViewFrm : public TFormDialog {
    Q_OBJECT
  public:
    explicit TViewFrm(const QString& objectName, QWidget* parent = nullptr);

    QTimer* TimerRicezione;

    // Runs one device job (RunJob) with the refresh timer stopped meanwhile. A job of several
    // transactions shows "n of N" with a Cancel button, honoured between two transactions.
    bool RunDeviceJob(const std::function<bool()>& run, const std::function<void(bool ok)>& report);
    // The last job was stopped by its Cancel button.
    bool JobCancelled() const { return cancelled_; }
    QLabel* JobProgress;
    QPushButton* JobCancel;
    // Closes and asks the navigator to open the other view.
    void HandOver(ViewId next);
    // Lays the controls out for the current client size.
    virtual void FormResize() = 0;

  protected:
    void BeforeOpening() override;
    void done(int r) override;
    void resizeEvent(QResizeEvent* e) override;
    void JobStarting() override;
    void JobEnded() override;
    // Runs when the view closes, before the window state is remembered.
    virtual void FormCloseQuery() {}
    // True when the receiver has accepted a monitor frame since this view last asked (or since
    // its opening). Each view keeps its own count, so no view takes a frame from another.
    bool NewMonitorFrame();

    // The text of a key of the language table.
    static QString t_(const char* key);
    QLabel* makeLabel(const QString& name, const QString& text, QWidget* parent);
    QPushButton* makeButton(const QString& name, const QString& text, QWidget* parent);

  private:
    bool jobStep(int step, int steps);
    bool cancelled_ = false;
    Qt::WindowStates savedWindowState_ = Qt::WindowNoState;
    bool timerWasActive_ = false;
    uint32_t framesDrawn_ = 0;
};

// Places a child of a group box at a rectangle given in its client area (inside the frame,
// below the title), as the layouts count positions.
void PlaceInGroup(QWidget* child, const QRect& clientRect);

// Sets a font's point size on a widget.
void SetFontSize(QWidget* w, int pointSize);
// Shows a looked-up message with the usual endings: "?" question, "!" success, "!!!" failure.
bool AskQuestion(const QString& text);
void ShowSuccess(const QString& text);
void ShowFailure(const QString& text);

// Disables those of the controls that are enabled, and enables them again when it goes.
class HeldControls {
  public:
    explicit HeldControls(const QList<QWidget*>& controls);
    ~HeldControls();
    HeldControls(const HeldControls&) = delete;
    HeldControls& operator=(const HeldControls&) = delete;

  private:
    QList<QPointer<QWidget>> held_;
};

// Hourglass cursor for the lifetime of the guard.
class BusyCursor {
  public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
