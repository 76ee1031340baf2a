#pragma once
#include <QFont>
#include <QString>

class QWidget;
class QLabel;

struct FittedFont {
    int size;      // point size, never below 8
    int textWidth; // of the text at that size
    int textHeight;
};

// The largest size from 33 down to 8 at which `text` fits the box less a 3 % margin each way.
FittedFont FitFontSize(const QString& text, const QFont& font, int boxWidth, int boxHeight);

void ClearSerializationLabel(QWidget* window, QLabel* label);
