#include "widgets/toolwindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

namespace {

// A QShortcut, even an application-wide one, is shadowed while a modal view runs; a filter on
// the application sees the key in every window.
class ToolWindowKey : public QObject {
  public:
    ToolWindowKey(QObject* owner, const QKeySequence& keys, std::function<TToolWindow*()> window)
        : QObject(owner), keys_(keys), window_(std::move(window)) {
        qApp->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        const auto* key = static_cast<QKeyEvent*>(e);
        if (QKeySequence(key->keyCombination()) != keys_) return false;
        // A held key opens it once.
        if (!key->isAutoRepeat())
            if (TToolWindow* w = window_()) w->ShowToolWindow();
        return true;
    }

  private:
    QKeySequence keys_;
    std::function<TToolWindow*()> window_;
};

} // namespace

TToolWindow::TToolWindow(QWidget* parent) : QDialog(parent) {
    setModal(false);
}

void TToolWindow::ShowToolWindow() {
    // A window manager reads the transient hint when the window is mapped: the modal view is
    // joined before that, and a window shown beside another one is mapped again for this one.
    QWidget* target = modalWindow();
    if (isVisible() && target != joined_) {
        remapping_ = true;
        hide();
        remapping_ = false;
    }
    if (!isVisible()) setTransientParentOf(target);
    if (isMinimized())
        showNormal();
    else
        show();
    joinModalWindow();
    raise();
    activateWindow();
}

void TToolWindow::hideEvent(QHideEvent* e) {
    QDialog::hideEvent(e);
    if (!e->spontaneous() && !remapping_) leaveModalWindow();
}

QWidget* TToolWindow::modalWindow() const {
    QWidget* target = QApplication::activeModalWidget();
    while (target && (qobject_cast<QMessageBox*>(target) || qobject_cast<QFileDialog*>(target)))
        target = target->parentWidget() ? target->parentWidget()->window() : nullptr;
    if (target && (target == this || !target->isModal() || !target->isVisible())) target = nullptr;
    return target;
}

void TToolWindow::setTransientParentOf(QWidget* target) {
    if (target == joined_) return;
    if (joined_) joined_->removeEventFilter(this);
    joined_ = target;
    if (target) {
        target->installEventFilter(this);
        // The handle exists before the first show, so that the hint goes out with the first map.
        if (!windowHandle()) create();
    }
    if (QWindow* w = windowHandle()) w->setTransientParent(target ? target->windowHandle() : nullptr);
}

// A modal view blocks every window that is not its own. Joined as a transient child of the
// modal view that is open, the tool window comes up in front of it and stays usable beside it.
// Message boxes and file dialogs are short questions: the tool window waits for them like every
// other window.
void TToolWindow::joinModalWindow() {
    setTransientParentOf(isVisible() ? modalWindow() : nullptr);
}

void TToolWindow::leaveModalWindow() {
    if (joined_) joined_->removeEventFilter(this);
    joined_ = nullptr;
    if (QWindow* w = windowHandle()) w->setTransientParent(nullptr);
}

bool TToolWindow::event(QEvent* e) {
    // Another modal window came up: join it once it is in place.
    if (e->type() == QEvent::WindowBlocked) QTimer::singleShot(0, this, &TToolWindow::joinModalWindow);
    return QDialog::event(e);
}

bool TToolWindow::eventFilter(QObject* watched, QEvent* e) {
    // The joined window closed: the one below it, if any, is the modal window now.
    if (watched == joined_ && e->type() == QEvent::Hide)
        QTimer::singleShot(0, this, &TToolWindow::joinModalWindow);
    return QDialog::eventFilter(watched, e);
}

void AddToolWindowKey(QObject* owner, const QKeySequence& keys, std::function<TToolWindow*()> window) {
    new ToolWindowKey(owner, keys, std::move(window));
}
