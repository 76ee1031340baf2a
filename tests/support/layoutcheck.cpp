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
    QSize text; // what the caption takes
    QRect room; // where the control draws it
    QString what;
};

// The caption of a control and the room its style leaves for it; false when it has none.
bool CaptionOf(const QWidget* w, Need& n) {
    const QFontMetrics fm(w->font());
    if (const auto* led = qobject_cast<const TLed*>(w)) {
        if (led->Caption().isEmpty()) return false;
        const QFontMetrics lf(led->LedFont());
        n = {QSize(lf.horizontalAdvance(led->Caption()), lf.height()), led->CaptionRect(), led->Caption()};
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
        const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        int width = fm.horizontalAdvance(text);
        if (!b->icon().isNull()) width += b->iconSize().width() + 4; // icon and its gap
        n = {QSize(width, fm.height()), room, text};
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
        const QRect room = b->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &opt, b);
        n = {QSize(fm.horizontalAdvance(text), fm.height()), room, text};
        return true;
    }
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->text().isEmpty() || l->textFormat() == Qt::RichText) return false;
        const QString text = l->hasSelectedText() ? l->text() : l->text();
        n = {fm.size(Qt::TextShowMnemonic, text), l->contentsRect(), text};
        return true;
    }
    if (const auto* s = qobject_cast<const QSpinBox*>(w)) {
        // The widest value it may show, in its edit field less the field's own margins.
        const QString text = s->prefix() + QString::number(s->maximum()) + s->suffix();
        const QLineEdit* edit = s->findChild<QLineEdit*>();
        if (!edit) return false;
        QRect room = edit->contentsRect().adjusted(2, 0, -2, 0);
        room.moveTopLeft(edit->mapTo(w, room.topLeft()));
        n = {QSize(fm.horizontalAdvance(text), fm.height()), room, text};
        return true;
    }
    if (const auto* c = qobject_cast<const QComboBox*>(w)) {
        if (c->currentText().isEmpty()) return false;
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        const QRect room =
            c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        n = {QSize(fm.horizontalAdvance(c->currentText()), fm.height()), room, c->currentText()};
        return true;
    }
    if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
        const QString text = Shown(g->title());
        if (text.isEmpty()) return false;
        // The style sizes the title to its text; it must stay within the box.
        const int indent = fm.averageCharWidth(); // room on each side of the title
        n = {QSize(fm.horizontalAdvance(text) + 2 * indent, fm.height()), g->rect(), text};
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
                if (!backgrounds.contains(shown[j]) && w->geometry().intersects(shown[j]->geometry()))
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
