/*
 * Builds a ControlMeasure bound to one window: each call copies the window's font at the asked
 * point size and asks the window's style how large a control of the given kind must be around the
 * text, with a few pixels added. Font and style are read at each call, so a changed font or style
 * is picked up. NotesPreferredFontSize clamps the user's font size for the notes windows.
 */
#include "widgets/controlmeasure.h"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QStyleOptionSpinBox>
#include <QWidget>
#include <algorithm>

ControlMeasure MeasureFor(const QWidget* window) {
    // The window is captured by pointer, so the returned function must not be called once that
    // window is gone.
    return [window](ControlKind kind, const QString& text, int pointSize) -> QSize {
        QFont f = window->font();
        f.setPointSize(pointSize);
        const QFontMetrics fm(f);
        QStyle* style = window->style();
        // With Qt::TextShowMnemonic an ampersand marks a mnemonic and is not measured as a
        // character.
        const QSize t = fm.size(Qt::TextShowMnemonic, text);
        // A few pixels to spare: the styles round their margins differently from one another.
        switch (kind) {
        case ControlKind::Label:
            return t + QSize(2, 0);
        case ControlKind::BoldLabel:
            // f is the lambda's local copy; bold glyphs are wider, so the text is measured again
            // rather than reusing t.
            f.setBold(true);
            return QFontMetrics(f).size(Qt::TextShowMnemonic, text) + QSize(2, 0);
        case ControlKind::CheckBox: {
            QStyleOptionButton opt;
            opt.initFrom(window);
            opt.fontMetrics = fm;
            opt.text = text;
            // The style adds the indicator square and its spacing to the text size.
            return style->sizeFromContents(QStyle::CT_CheckBox, &opt, t, nullptr) + QSize(4, 0);
        }
        case ControlKind::ComboBox: {
            QStyleOptionComboBox opt;
            opt.initFrom(window);
            opt.fontMetrics = fm;
            opt.editable = false;
            opt.currentText = text;
            return style->sizeFromContents(QStyle::CT_ComboBox, &opt,
                                           QSize(fm.horizontalAdvance(text) + 8, fm.height()), nullptr);
        }
        case ControlKind::SpinBox: {
            QStyleOptionSpinBox opt;
            opt.initFrom(window);
            opt.fontMetrics = fm;
            opt.frame = true;
            opt.buttonSymbols = QAbstractSpinBox::UpDownArrows;
            opt.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxUp |
                              QStyle::SC_SpinBoxDown;
            // At least 14 pixels of text height plus 2; the style adds the frame and the up and
            // down arrows.
            return style->sizeFromContents(
                QStyle::CT_SpinBox, &opt,
                QSize(fm.horizontalAdvance(text) + 10, std::max(fm.height(), 14) + 2), nullptr);
        }
        case ControlKind::LineEdit: {
            QStyleOptionFrame opt;
            opt.initFrom(window);
            opt.fontMetrics = fm;
            opt.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, nullptr);
            opt.state |= QStyle::State_Sunken;
            return style->sizeFromContents(
                QStyle::CT_LineEdit, &opt,
                QSize(fm.horizontalAdvance(text) + 10, std::max(fm.height(), 14) + 2), nullptr);
        }
        case ControlKind::PushButton:
        case ControlKind::IconButton: {
            QStyleOptionButton opt;
            opt.initFrom(window);
            opt.fontMetrics = fm;
            opt.text = text;
            int w = t.width(), h = std::max(fm.height(), 14);
            // An icon button also needs the style's icon size plus a 4-pixel gap, and at least the
            // icon's height.
            if (kind == ControlKind::IconButton) {
                const int icon = style->pixelMetric(QStyle::PM_ButtonIconSize, &opt, nullptr);
                opt.iconSize = QSize(icon, icon);
                w += icon + 4;
                h = std::max(h, icon);
            }
            return style->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(w, h), nullptr) + QSize(6, 0);
        }
        case ControlKind::GroupBox: {
            QStyleOptionGroupBox opt;
            opt.initFrom(window);
            opt.fontMetrics = fm;
            opt.text = text;
            opt.lineWidth = 1;
            opt.subControls =
                QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxContents;
            // The frame and title are measured on a 1000 by 1000 box: a contents rectangle of 982
            // by 970, for example, gives 18 by 30 for what they take.
            opt.rect = QRect(0, 0, 1000, 1000);
            const QRect c =
                style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxContents, nullptr);
            return QSize(1000 - c.width(), 1000 - c.height());
        }
        }
        // Reached only for a value outside the enum: the bare text size.
        return t;
    };
}

int NotesPreferredFontSize(int userPointSize) {
    // QFont::pointSize gives -1 for a font set in pixels, so any size up to 0 falls back to 9;
    // otherwise 6 becomes 8, 20 becomes 14 and 10 stays 10.
    if (userPointSize <= 0) return 9; // a font given in pixels
    return std::clamp(userPointSize, 8, 14);
}
