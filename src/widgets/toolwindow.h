#pragma once
// Windows that sit beside the design's windows (the trace, the chart): opened from any window
// by an application-wide key, never modal themselves, and usable while a modal view runs.
#include <QDialog>
#include <QKeySequence>
#include <QPointer>
#include <functional>

class TToolWindow : public QDialog {
    Q_OBJECT
  public:
    explicit TToolWindow(QWidget* parent = nullptr);
    // Shows the window, or brings it to the front when it is already shown.
    void ShowToolWindow();

  protected:
    void hideEvent(QHideEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void joinModalWindow();
    void leaveModalWindow();
    // The modal view that is open (past any message box or file dialog over it), or null.
    QWidget* modalWindow() const;
    void setTransientParentOf(QWidget* target);
    QPointer<QWidget> joined_; // the modal window this one is a transient child of
    bool remapping_ = false;   // hidden only to be shown again over another modal window
};

// `keys` pressed in any window of the program, modal ones included, show the window `window`
// gives (made on first use, so that start-up does not pay for it). The key is watched for as
// long as `owner` lives.
void AddToolWindowKey(QObject* owner, const QKeySequence& keys, std::function<TToolWindow*()> window);
