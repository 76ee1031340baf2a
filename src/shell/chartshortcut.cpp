/*
 * Installs itself as an application-wide event filter when built and removes it when destroyed, so
 * every key press in the program passes through eventFilter, which swallows Ctrl+G.
 */
#include "chartshortcut.h"

#include "views/chartfrm.h"

#include <QCoreApplication>
#include <QKeyEvent>

ChartShortcut::ChartShortcut(TChartFrm* chart) : chart_(chart) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

ChartShortcut::~ChartShortcut() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool ChartShortcut::Matches(const QKeyEvent& e) {
    // The keypad flag is masked off, but any other extra modifier rejects the press, so
    // Ctrl+Shift+G does not match.
    return e.key() == Qt::Key_G && (e.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

bool ChartShortcut::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() != QEvent::KeyPress || !Matches(*static_cast<QKeyEvent*>(e)))
        return QObject::eventFilter(watched, e);
    // A held key opens it once.
    if (!static_cast<QKeyEvent*>(e)->isAutoRepeat() && chart_) chart_->ShowChart();
    return true;
}
