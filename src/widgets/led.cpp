/*
 * Draws a lamp and its caption in one widget. Setters store a value and schedule a repaint.
 * LampRect and CaptionRect split the current size according to the caption's side. paintEvent
 * fills the lamp in the on or off colour, adds a highlight spot to round lamps and to 3D rounded
 * rectangles, writes the caption, and puts a bevel around flat 3D rectangles.
 */
#include "led.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

TLed::TLed(QWidget* parent) : QWidget(parent), font_(font()) {
    resize(25, 25);
}

// Each generated setter returns early on an equal value, so repeating a value costs no repaint.
#define QLM_LED_SETTER(Name, member, Type)                                                                   \
    void TLed::Set##Name(Type v) {                                                                           \
        if (member == v) return;                                                                             \
        member = v;                                                                                          \
        update();                                                                                            \
    }
QLM_LED_SETTER(Alignment, alignment_, TCaptionAlignment)
QLM_LED_SETTER(BorderStyle, borderStyle_, TBorderStyle)
QLM_LED_SETTER(Caption, caption_, const QString&)
QLM_LED_SETTER(Ctl3D, ctl3d_, bool)
QLM_LED_SETTER(LedOn, ledOn_, bool)
QLM_LED_SETTER(LedShape, shape_, TLedShape)
QLM_LED_SETTER(Margin, margin_, int)
#undef QLM_LED_SETTER

void TLed::SetLedFont(const QFont& f) {
    font_ = f;
    update();
}

void TLed::SetLedHeight(int h) {
    setLedSize(1, h);
}
void TLed::SetLedWidth(int w) {
    setLedSize(2, w);
}

void TLed::setLedSize(int index, int value) {
    if (index == 1)
        ledHeight_ = value;
    else
        ledWidth_ = value;
    // The control grows to hold the lamp; it never shrinks here.
    if (height() < ledHeight_) resize(width(), ledHeight_);
    if (width() < ledWidth_) resize(ledWidth_, height());
    update();
}

void TLed::SetOffColor(const QColor& c) {
    setColor(1, c);
}
void TLed::SetOnColor(const QColor& c) {
    setColor(2, c);
}
void TLed::SetPhongOffColor(const QColor& c) {
    setColor(3, c);
}

// Index 1 is the off colour, 2 the on colour, anything else the phong-off colour. Unlike the
// generated setters, this one repaints even when nothing changed.
void TLed::setColor(int index, const QColor& c) {
    switch (index) {
    case 1:
        if (offColor_ != c) offColor_ = c;
        break;
    case 2:
        if (onColor_ != c) {
            onColor_ = c;
            offColor_ = QColor(0, 0, 0);
            phongOffColor_ = c;
        }
        break;
    default:
        if (phongOffColor_ != c) phongOffColor_ = c;
        break;
    }
    update();
}

QRect TLed::LampRect() const {
    const int W = width(), H = height();
    // The default placement is caRight: the lamp at x = 1, centred vertically. A 25-high widget
    // with a 15-high lamp puts it at y = 5.
    int x = 1, y = (H - ledHeight_) / 2;
    switch (alignment_) {
    case caLeft:
        x = W - ledWidth_;
        break;
    case caRight:
        break;
    case caTop:
        x = (W - ledWidth_) / 2;
        // The expression reduces to H - ledHeight_, so with the caption on top the lamp sits on
        // the bottom edge.
        y = (H - ledHeight_ - margin_) + margin_;
        break;
    case caBottom:
        x = (W - ledWidth_) / 2;
        y = 1;
        break;
    }
    return QRect(QPoint(x, y), QSize(ledWidth_, ledHeight_));
}

QRect TLed::CaptionRect() const {
    const int W = width(), H = height();
    switch (alignment_) {
    case caLeft:
        // The corner form of QRect is inclusive, hence the -1. With W = 100, a 15-wide lamp and
        // margin 3, the caption spans x 0..81, the lamp starts at 85, and the 3 columns between
        // are the margin.
        return QRect(QPoint(0, 0), QPoint(W - ledWidth_ - margin_ - 1, H - 1));
    case caRight:
        return QRect(QPoint(1 + ledWidth_ + margin_, 0), QPoint(W - 1, H - 1));
    case caTop:
        return QRect(QPoint(0, 0), QPoint(W - 1, H - ledHeight_ - margin_ - 1));
    case caBottom:
        return QRect(QPoint(0, ledHeight_ + margin_), QPoint(W - 1, H - 1));
    }
    return {};
}

void TLed::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor c = ledOn_ ? onColor_ : offColor_;
    const QRect L = LampRect();
    const int l = L.left(), t = L.top(), r = L.left() + L.width(), b = L.top() + L.height(); // r, b exclusive

    p.setBrush(c);
    const bool flatRect = ctl3d_ && shape_ == lsRect;
    p.setPen(QPen(flatRect ? c : palette().color(QPalette::Dark), 1));
    // Outlines are drawn inside [left, right) like the rest of the geometry.
    switch (shape_) {
    case lsRect:
        p.drawRect(l + 1, t + 1, (r - 1) - (l + 1) - 1, (b - 1) - (t + 1) - 1);
        break;
    case lsRndRect:
        p.drawRoundedRect(QRect(l + 1, t + 1, (r - 1) - (l + 1) - 1, (b - 1) - (t + 1) - 1), 5, 5);
        break;
    case lsRound:
        p.drawEllipse(QRect(l, t, r - l - 1, b - t - 1));
        break;
    }

    // The spot is a disc of side u = max(1, size / 4) whose bottom-right lies at the lamp's
    // centre. For the default 15x15 lamp: tt = 15, u = 3, h = 7, so rows t+4..t+6 are filled
    // around a centre at (l+5.5, t+5.5) with radius 1.5.
    if (shape_ == lsRound || (shape_ == lsRndRect && ctl3d_)) {
        const QColor s = ledOn_ ? palette().color(QPalette::Light) : phongOffColor_;
        const int tt = std::max(ledWidth_, ledHeight_);
        const int u = std::max(1, tt / 4);
        const int h = tt / 2;
        // Filled row by row (every pixel whose centre lies in the ellipse): Qt's own small
        // ellipses lose a row or the corners, and the default 3x3 spot must be whole.
        const double cx = l + h - u / 2.0, cy = t + h - u / 2.0, radius = u / 2.0;
        for (int y = t + h - u; y < t + h; ++y) {
            const double dy = (y + 0.5 - cy) / radius;
            const double half = radius * std::sqrt(std::max(0.0, 1.0 - dy * dy));
            // x0 and x1 are the first and last columns whose pixel centre lies within the row's
            // half-width. On row t+5, dy = 0 and half = 1.5, so x0 = ceil(l+3.5) = l+4 and x1 =
            // floor(l+6.5) = l+6, giving three pixels.
            const int x0 = static_cast<int>(std::ceil(cx - half - 0.5));
            const int x1 = static_cast<int>(std::floor(cx + half - 0.5));
            if (x1 >= x0) p.fillRect(x0, y, x1 - x0 + 1, 1, s);
        }
    }

    if (!caption_.isEmpty()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font_);
        p.drawText(CaptionRect(), Qt::AlignLeft | Qt::AlignTop, caption_);
    }

    if (flatRect) {
        const QColor light = borderStyle_ == bsRaised ? QColor(Qt::white) : QColor(128, 128, 128);
        const QColor dark = borderStyle_ == bsRaised ? QColor(128, 128, 128) : QColor(Qt::white);
        // The bevel lies one pixel outside the lamp box on every side. For a lamp covering 1..15
        // it runs from 0 to 16.
        const int fl = l - 1, ft = t - 1, fr = r, fb = b; // the frame's last column and row
        p.setPen(light);
        p.drawLine(fl, ft, fr, ft);
        p.drawLine(fl, ft, fl, fb);
        p.setPen(dark);
        p.drawLine(fl, fb, fr, fb);
        p.drawLine(fr, ft, fr, fb);
    }
}
