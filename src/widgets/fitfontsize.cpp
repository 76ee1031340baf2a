/*
 * Sizes a text to a box by trying point sizes downward on a copy of the font, binds that search to
 * one font for the layouts that take it as a callback, picks the longest of a range of captions,
 * and blanks a label.
 */
#include "fitfontsize.h"

#include <QFontMetrics>
#include <QLabel>

FittedFont FitFontSize(const QString& text, const QFont& font, int boxWidth, int boxHeight) {
    QFont f(font); // measure on a copy; the caller's font is left alone
    // The margin is 3 % of the box, rounded to the nearest pixel. A 200-pixel box gives (600 + 50)
    // / 100 = 6, so the text must fit within 194 pixels.
    const int marginW = (3 * boxWidth + 50) / 100;
    const int marginH = (3 * boxHeight + 50) / 100;
    int size = 33;
    for (;;) {
        f.setPointSize(size);
        const QFontMetrics m(f);
        const int w = m.horizontalAdvance(text);
        const int h = m.height();
        // At size 8 the loop returns whatever it measured, so the returned width or height may
        // exceed the box.
        if (size > 8 && (w > boxWidth - marginW || h > boxHeight - marginH)) {
            --size;
            continue;
        }
        return {size, w, h};
    }
}

FontFitter FitterFor(const QFont& font) {
    return [font](const QString& text, int w, int h) { return FitFontSize(text, font, w, h); };
}

QString LongestCaption(const QString* captions, int from, int to) {
    QString longest = captions[from];
    for (int k = from + 1; k <= to; ++k)
        if (captions[k].size() > longest.size()) longest = captions[k];
    return longest;
}

void ClearSerializationLabel(QWidget*, QLabel* label) {
    if (label) label->setText(QString());
}
