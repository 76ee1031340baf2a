#include "support/layoutcheck.h"

#include "widgets/led.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QWidget>

namespace {

QString Rect(const QRect& r) {
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString Name(const QWidget* w) {
    if (!w->objectName().isEmpty()) return w->objectName();
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        name += QStringLiteral(" \"%1\"").arg(b->text());
    if (const auto* l = qobject_cast<const QLabel*>(w)) name += QStringLiteral(" \"%1\"").arg(l->text());
    return name;
}

// Plain containers are looked into; everything else is one control, its inner parts its own.
bool IsContainer(const QWidget* w) {
    const char* cls = w->metaObject()->className();
    return qobject_cast<const QGroupBox*>(w) || qstrcmp(cls, "QFrame") == 0 || qstrcmp(cls, "QWidget") == 0;
}

// The room a container gives its children, in its own coordinates.
QRect ClientArea(const QWidget* w) {
    if (const auto* box = qobject_cast<const QGroupBox*>(w)) {
        QStyleOptionGroupBox opt;
        opt.initFrom(box);
        opt.text = box->title();
        opt.lineWidth = 1;
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxContents;
        return box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxContents, box);
    }
    return w->rect();
}

// The text as drawn: a single '&' marks a shortcut and takes no room.
QString Shown(QString text) {
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

struct Need {
    QSize text; // the caption's measured width, and the height it paints
    QRect room; // where the control draws it
    QString what;
};

// Centred text is cut only where its ink does not fit; a line drawn from the top needs its
// whole height.
QSize Centred(const QFontMetrics& fm, const QString& text) {
    return {fm.horizontalAdvance(text), fm.tightBoundingRect(text).height()};
}
QSize FromTop(const QFontMetrics& fm, const QString& text) {
    return {fm.horizontalAdvance(text), fm.height()};
}

// The caption of a control and the room its style leaves for it; false when it has none.
bool CaptionOf(const QWidget* w, Need& n) {
    const QFontMetrics fm(w->font());
    if (const auto* led = qobject_cast<const TLed*>(w)) {
        if (led->Caption().isEmpty()) return false;
        n = {FromTop(QFontMetrics(led->LedFont()), led->Caption()), led->CaptionRect(), led->Caption()};
        return true;
    }
    if (const auto* b = qobject_cast<const QPushButton*>(w)) {
        const QString text = Shown(b->text());
        if (text.isEmpty()) return false;
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        opt.icon = b->icon();
        opt.iconSize = b->iconSize();
        n = {Centred(fm, text), b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b), text};
        if (!b->icon().isNull()) n.text.rwidth() += b->iconSize().width() + 4; // the icon and its gap
        return true;
    }
    if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
        const auto* b = static_cast<const QAbstractButton*>(w);
        const QString text = Shown(b->text());
        if (text.isEmpty()) return false;
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        const bool radio = qobject_cast<const QRadioButton*>(w) != nullptr;
        n = {Centred(fm, text),
             b->style()->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents,
                                        &opt, b),
             text};
        return true;
    }
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->text().isEmpty() || l->textFormat() == Qt::RichText || l->wordWrap()) return false;
        const QString text = l->buddy() ? Shown(l->text()) : l->text();
        const bool top = l->alignment() & Qt::AlignTop;
        n = {top ? FromTop(fm, text) : Centred(fm, text), l->contentsRect(), text};
        return true;
    }
    if (const auto* s = qobject_cast<const QSpinBox*>(w)) {
        // The widest value it may show, in its edit field less the field's own margins.
        const QString text = s->prefix() + QString::number(s->maximum()) + s->suffix();
        const QLineEdit* edit = s->findChild<QLineEdit*>();
        if (!edit) return false;
        QRect room = edit->contentsRect().adjusted(2, 0, -2, 0);
        room.moveTopLeft(edit->mapTo(w, room.topLeft()));
        n = {Centred(fm, text), room, text};
        return true;
    }
    if (const auto* c = qobject_cast<const QComboBox*>(w)) {
        if (c->currentText().isEmpty()) return false;
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        n = {Centred(fm, c->currentText()),
             c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c),
             c->currentText()};
        return true;
    }
    if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
        const QString text = Shown(g->title());
        if (text.isEmpty()) return false;
        // The style sizes the title to its text; it must stay within the box.
        n = {FromTop(fm, text), g->rect(), text};
        n.text.rwidth() += 2 * fm.averageCharWidth(); // the gaps on each side of the title
        return true;
    }
    return false;
}

void CheckCaption(const QWidget* w, QStringList& out) {
    Need n;
    if (!CaptionOf(w, n)) return;
    if (n.text.width() > n.room.width() || n.text.height() > n.room.height())
        out << QStringLiteral("%1: caption \"%2\" needs %3x%4 px at %5 pt, has %6x%7")
                   .arg(Name(w), n.what)
                   .arg(n.text.width())
                   .arg(n.text.height())
                   .arg(w->font().pointSize())
                   .arg(n.room.width())
                   .arg(n.room.height());
}

// A control raised over an empty part of a sibling panel collides with nothing there.
bool RestsOnEmptyPart(const QWidget* control, const QWidget* panel) {
    if (!IsContainer(panel)) return false;
    const QObjectList& order = panel->parentWidget()->children(); // later ones are drawn on top
    if (order.indexOf(const_cast<QWidget*>(control)) < order.indexOf(const_cast<QWidget*>(panel)))
        return false;
    const QRect within = control->geometry().translated(-panel->pos());
    if (!ClientArea(panel).contains(within)) return false;
    for (const QObject* o : panel->children()) {
        const auto* w = qobject_cast<const QWidget*>(o);
        if (w && !w->isWindow() && w->isVisibleTo(panel) && w->geometry().intersects(within)) return false;
    }
    return true;
}

void Check(const QWidget* parent, const QWidget* window, const QList<const QWidget*>& backgrounds,
           QStringList& out) {
    QList<const QWidget*> shown;
    for (const QObject* o : parent->children()) {
        const auto* w = qobject_cast<const QWidget*>(o);
        if (!w || w->isWindow() || !w->isVisibleTo(window)) continue;
        if (w->objectName().startsWith(QLatin1String("qt_"))) continue; // Qt's own parts
        shown << w;
    }
    const QRect area = parent == window ? parent->rect() : ClientArea(parent);
    for (int i = 0; i < shown.size(); ++i) {
        const QWidget* w = shown[i];
        if (!area.contains(w->geometry()))
            out << QStringLiteral("%1 %2 leaves %3 %4")
                       .arg(Name(w), Rect(w->geometry()), Name(parent), Rect(area));
        if (!backgrounds.contains(w))
            for (int j = i + 1; j < shown.size(); ++j)
                if (!backgrounds.contains(shown[j]) && w->geometry().intersects(shown[j]->geometry()) &&
                    !RestsOnEmptyPart(w, shown[j]) && !RestsOnEmptyPart(shown[j], w))
                    out << QStringLiteral("%1 %2 overlaps %3 %4")
                               .arg(Name(w), Rect(w->geometry()), Name(shown[j]), Rect(shown[j]->geometry()));
        CheckCaption(w, out);
        if (IsContainer(w)) Check(w, window, backgrounds, out);
    }
}

} // namespace

QStringList LayoutProblems(const QWidget* window, const QList<const QWidget*>& backgrounds) {
    QStringList out;
    Check(window, window, backgrounds, out);
    return out;
}
