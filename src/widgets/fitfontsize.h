#pragma once
#include <QFont>
#include <QString>
#include <functional>

class QWidget;
class QLabel;

struct FittedFont {
    int size;      // point size, never below 8
    int textWidth; // of the text at that size
    int textHeight;
};

// The largest size from 33 down to 8 at which `text` fits the box less a 3 % margin each way.
FittedFont FitFontSize(const QString& text, const QFont& font, int boxWidth, int boxHeight);

// FitFontSize bound to one font, for the layouts that take the measuring as a callback.
using FontFitter = std::function<FittedFont(const QString&, int, int)>;
FontFitter FitterFor(const QFont& font);

// The caption with the most characters among captions[from..to]; the first one wins a tie.
QString LongestCaption(const QString* captions, int from, int to);

void ClearSerializationLabel(QWidget* window, QLabel* label);
