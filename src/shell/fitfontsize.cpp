/*
 * Finds the largest point size at which a caption fits a box by stepping down from 33 and
 * measuring each size.
 */
#include "fitfontsize.h"

#include <QFontMetrics>
#include <QLabel>

FittedFont FitFontSize(const QString& text, const QFont& font, int boxWidth, int boxHeight) {
    QFont f(font); // measure on a copy; the caller's font is left alone
    // The 3 % margin is rounded to the nearest pixel: a 200-wide box gives (600+50)/100 = 6, so
    // the text must fit in 194.
    const int marginW = (3 * boxWidth + 50) / 100;
    const int marginH = (3 * boxHeight + 50) / 100;
    int size = 33;
    for (;;) {
        f.setPointSize(size);
        const QFontMetrics m(f);
        const int w = m.horizontalAdvance(text);
        const int h = m.height();
        // At size 8 the loop stops even if the text still overflows; the returned width and height
        // can then exceed the box.
        if (size > 8 && (w > boxWidth - marginW || h > boxHeight - marginH)) {
            --size;
            continue;
        }
        return {size, w, h};
    }
}

void ClearSerializationLabel(QWidget*, QLabel* label) {
    if (label) label->setText(QString());
}
