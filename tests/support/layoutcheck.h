#pragma once
// What every window's layout promises, checked on its widgets as they stand after a resize: no
// two visible controls overlap, none leaves its window (or its group box's client area), and no
// caption is cut (the caption measured in the control's own font fits the room the control's
// style gives it).
#include <QList>
#include <QStringList>

class QWidget;

// One line per broken promise, with the numbers; empty when the layout keeps them all.
// `backgrounds` lie under the controls by design (a picture filling the window) and are left out
// of the overlap check.
QStringList LayoutProblems(const QWidget* window, const QList<const QWidget*>& backgrounds = {});
