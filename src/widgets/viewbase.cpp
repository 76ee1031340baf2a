#include "viewbase.h"

#include "protocol/transactions.h"
#include "core/dialogs.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTimer>

TViewFrm::TViewFrm(const QString& objectName, QWidget* parent) : QDialog(parent) {
    setObjectName(objectName);
    setModal(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    TimerRicezione = new QTimer(this);
    TimerRicezione->setObjectName(QStringLiteral("TimerRicezione"));
    TimerRicezione->setInterval(300);
}

void TViewFrm::showEvent(QShowEvent* e) {
    if (savedWindowState_ & Qt::WindowMaximized) setWindowState(windowState() | Qt::WindowMaximized);
    QDialog::showEvent(e);
    FormShow();
}

void TViewFrm::done(int r) {
    FormCloseQuery();
    savedWindowState_ = windowState();
    if (windowState() & Qt::WindowMaximized) setWindowState(windowState() & ~Qt::WindowMaximized);
    TimerRicezione->stop();
    QDialog::done(r);
}

void TViewFrm::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    FormResize();
}

void TViewFrm::ResetBtnClick() {
    if (!AskQuestion(ResetQuestionText)) return;
    TimerRicezione->stop();
    const bool ok = ResetDevice();
    if (ok)
        ShowSuccess(ResetOkText);
    else
        ShowFailure(ResetFailedText);
    TimerRicezione->start();
}

void TViewFrm::HandOver(ViewId next) {
    Nav().HandOver(next);
    reject();
}

QLabel* TViewFrm::makeLabel(const QString& name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

QPushButton* TViewFrm::makeButton(const QString& name, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

QLabel* TViewFrm::makeErrorLabel(QWidget* parent) {
    QLabel* l =
        makeLabel(QStringLiteral("LabelErrorComunicaz"), QStringLiteral("Errore Comunicazione"), parent);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Qt::red);
    l->setPalette(p);
    return l;
}

static QPoint groupClientOrigin(const QGroupBox* box) {
    QStyleOptionGroupBox opt;
    opt.initFrom(box);
    opt.text = box->title();
    opt.lineWidth = 1;
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxContents;
    const QRect r = box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxContents, box);
    return r.topLeft();
}

void PlaceInGroup(QWidget* child, const QRect& clientRect) {
    const auto* box = qobject_cast<const QGroupBox*>(child->parentWidget());
    child->setGeometry(box ? clientRect.translated(groupClientOrigin(box)) : clientRect);
}

void SetFontSize(QWidget* w, int pointSize) {
    QFont f = w->font();
    if (f.pointSize() == pointSize) return;
    f.setPointSize(pointSize);
    w->setFont(f);
}

bool AskQuestion(const QString& text) {
    return Dialogs().AskYesNo(text + QLatin1Char('?'));
}
void ShowSuccess(const QString& text) {
    Dialogs().Information(text + QLatin1Char('!'));
}
void ShowFailure(const QString& text) {
    Dialogs().Error(text + QStringLiteral("!!!"));
}

BusyCursor::BusyCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}
BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}
