#pragma once
// Measuring controls for the layouts that size themselves from their captions.
#include <QSize>
#include <QString>
#include <functional>

class QWidget;

// The room a control needs to show a text whole at a point size, in a window's font and style.
// GroupBox gives the frame and title around an empty client area.
enum class ControlKind {
    Label,
    BoldLabel,
    CheckBox,
    ComboBox,
    SpinBox,
    LineEdit,
    PushButton,
    IconButton,
    GroupBox
};
using ControlMeasure = std::function<QSize(ControlKind kind, const QString& text, int pointSize)>;
ControlMeasure MeasureFor(const QWidget* window);

// The point size the notes windows start from: the user's font, kept readable and not so large
// that the windows cannot hold it.
int NotesPreferredFontSize(int userPointSize);
