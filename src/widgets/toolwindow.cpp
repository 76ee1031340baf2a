#include "widgets/toolwindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace {

// A QShortcut, even an application-wide one, is shadowed while a modal view runs; a filter on
// the application sees the key in every window.
class ToolWindowKey : public QObject {
  public:
    ToolWindowKey(QObject* owner, const QKeySequence& keys, QWidget* window)
        : QObject(owner), keys_(keys), window_(window) {
        qApp->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress || !window_ || !watched->isWidgetType()) return false;
        const auto* key = static_cast<QKeyEvent*>(e);
        if (key->isAutoRepeat() || QKeySequence(key->keyCombination()) != keys_) return false;
        ShowToolWindow(window_);
        return true;
    }

  private:
    QKeySequence keys_;
    QPointer<QWidget> window_;
};

// True when `w` is `ancestor` or one of its children, across window boundaries.
bool within(const QWidget* w, const QWidget* ancestor) {
    for (; w; w = w->parentWidget())
        if (w == ancestor) return true;
    return false;
}

} // namespace

void ShowToolWindow(QWidget* window) {
    // The tool window's own modal questions (its save dialog) leave it where it is.
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* parent = modal && !within(modal, window) ? modal : nullptr;
    if (window->parentWidget() != parent) {
        const QRect geometry = window->geometry();
        const bool placed = window->testAttribute(Qt::WA_Moved);
        window->setParent(parent, window->windowFlags() | Qt::Window);
        if (placed) window->setGeometry(geometry);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void AddToolWindowKey(QObject* owner, const QKeySequence& keys, QWidget* window) {
    new ToolWindowKey(owner, keys, window);
}
