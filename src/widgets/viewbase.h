#pragma once
// What every device view shares: a modal window whose maximised state survives closing, a
// refresh timer, and the reset command with its three messages.
#include "widgets/navigator.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <initializer_list>

class QLabel;
class QPushButton;
class QTimer;

class TViewFrm : public QDialog {
    Q_OBJECT
  public:
    explicit TViewFrm(const QString& objectName, QWidget* parent = nullptr);

    QTimer* TimerRicezione;
    // Texts the reset command shows, set by the view's captions.
    QString ResetQuestionText, ResetOkText, ResetFailedText;

    // Asks, resets the device as a device job, reports the outcome.
    void ResetBtnClick();
    // Runs one device job: every control that could start another job or leave the view is
    // disabled, the refresh timer stops, the busy cursor shows; after `run` the controls and the
    // timer come back and `report` gets the outcome. While it runs the view cannot be closed.
    // False at once, with nothing run, when a job is already running.
    bool RunDeviceJob(const std::function<bool()>& run, const std::function<void(bool ok)>& report);
    bool JobRunning() const { return jobRunning_; }
    // Closes and asks the navigator to open the other view.
    void HandOver(ViewId next);
    // Lays the controls out for the current client size.
    virtual void FormResize() = 0;

  protected:
    void showEvent(QShowEvent* e) override;
    void done(int r) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // Runs when the view is shown (captions, first refresh, layout).
    virtual void FormShow() = 0;
    // Runs when the view closes, before the window state is remembered.
    virtual void FormCloseQuery() {}

    QLabel* makeLabel(const QString& name, const QString& text, QWidget* parent);
    QPushButton* makeButton(const QString& name, const QString& text, QWidget* parent);
    // A red "link lost" label.
    QLabel* makeErrorLabel(QWidget* parent);
    // The top of every refresh: while `lost`, the error label shows and the device's controls
    // hide (true: nothing more to draw); otherwise the error label hides (false).
    static bool ShowLinkLost(bool lost, QWidget* errorLabel, std::initializer_list<QWidget*> deviceControls);

  private:
    Qt::WindowStates savedWindowState_ = Qt::WindowNoState;
    bool jobRunning_ = false;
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

// Hourglass cursor for the lifetime of the guard.
class BusyCursor {
  public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
