/*
 * Supplies the modal dialog base and the view base built on it. TFormDialog tells an opening from
 * a restore, and refuses to close while RunJob runs. RunJob holds the user's controls, calls
 * JobStarting, runs the job under a wait cursor, then calls JobEnded and the report. TViewFrm
 * fills those hooks: it pauses its refresh timer, shows step progress with a cancel button, and
 * counts monitor frames. It also keeps the maximised state across openings. Free helpers place
 * widgets in group boxes, set font sizes and punctuate the standard messages.
 */
#include "viewbase.h"

#include "core/dialogs.h"
#include "core/language.h"
#include "core/timing.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <algorithm>

TFormDialog::TFormDialog(QWidget* parent) : QDialog(parent) {
    setModal(true);
}

void TFormDialog::showEvent(QShowEvent* e) {
    // Only the first show after a close is an opening; a restore from minimised or a window
    // manager's map is a show of a window that is still open.
    const bool opening = !open_;
    open_ = true;
    if (opening) BeforeOpening();
    QDialog::showEvent(e);
    if (opening) FormShow();
}

void TFormDialog::hideEvent(QHideEvent* e) {
    // A hide of our own (close, hide()) ends the opening; the window system's (minimise, unmap)
    // does not.
    if (!e->spontaneous()) open_ = false;
    QDialog::hideEvent(e);
}

void TFormDialog::done(int r) {
    // Escape or a hand-over while a job runs: the job ends first, then the window may go.
    if (jobRunning_) return;
    QDialog::done(r);
}

void TFormDialog::closeEvent(QCloseEvent* e) {
    if (jobRunning_) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// A call made while a job runs returns false without calling run or report.
bool TFormDialog::RunJob(const std::function<bool()>& run, const std::function<void(bool)>& report) {
    if (jobRunning_) return false;
    jobRunning_ = true;
    // Everything the user could press or edit: buttons, boxes, edits. Their own enabled state
    // comes back afterwards.
    QList<QWidget*> controls;
    // The controls are collected anew on each call, so any added since the last job are held too.
    // JobOwnControl is left out, which keeps the cancel button usable during the job.
    for (QWidget* w : findChildren<QWidget*>())
        if (w != JobOwnControl && (qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                                   qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)))
            controls << w;
    bool ok;
    {
        // The scopes close inside out: the cursor is restored as soon as run returns, then the
        // held controls re-enable, and only then do JobEnded and the report run.
        HeldControls held(controls);
        JobStarting();
        {
            BusyCursor busy;
            ok = run();
        }
    }
    JobEnded();
    // jobRunning_ is cleared before the report, so the report may start another job or close the
    // window.
    jobRunning_ = false;
    if (report) report(ok);
    return ok;
}

TViewFrm::TViewFrm(const QString& objectName, QWidget* parent) : TFormDialog(parent) {
    setObjectName(objectName);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    TimerRicezione = new QTimer(this);
    TimerRicezione->setObjectName(QStringLiteral("TimerRicezione"));
    // Over the window's bottom left corner, only while a job of several transactions runs.
    JobProgress = makeLabel(QStringLiteral("JobProgress"), QString(), this);
    JobProgress->setAutoFillBackground(true);
    JobProgress->setFrameShape(QFrame::StyledPanel);
    JobProgress->setMargin(4);
    JobProgress->hide();
    JobCancel = makeButton(QStringLiteral("JobCancel"), QString(), this);
    JobCancel->hide();
    JobOwnControl = JobCancel;
    // Cancelling only sets a flag. jobStep sees it at the next step and returns false instead of
    // drawing progress.
    connect(JobCancel, &QPushButton::clicked, this, [this] { cancelled_ = true; });
}

bool TViewFrm::jobStep(int step, int steps) {
    if (cancelled_) return false;
    // Both widgets are sized to their text and set 8 pixels above the bottom edge, with the cancel
    // button 8 pixels right of the label. On a 400-high window with 24-high widgets, y = 400 - 24
    // - 8 = 368.
    JobProgress->setText(t_("STRGLOBAL_PASSO").arg(step).arg(steps));
    JobCancel->setText(t_("STRGLOBAL_ANNULLA"));
    JobProgress->adjustSize();
    JobCancel->adjustSize();
    const int h = std::max(JobProgress->height(), JobCancel->height()), y = height() - h - 8;
    JobProgress->setGeometry(8, y, JobProgress->width(), h);
    JobCancel->setGeometry(16 + JobProgress->width(), y, JobCancel->width(), h);
    for (QWidget* w : {static_cast<QWidget*>(JobProgress), static_cast<QWidget*>(JobCancel)}) {
        w->show();
        w->raise();
    }
    return true;
}

void TViewFrm::BeforeOpening() {
    // Taken at each opening, before any view starts its timer: a view lives as long as the
    // program, the timing record may change.
    TimerRicezione->setInterval(static_cast<int>(Timing().ViewRefresh.count()));
    if (savedWindowState_ & Qt::WindowMaximized) setWindowState(windowState() | Qt::WindowMaximized);
    // Starting from the current frame total means the first refresh after an opening draws only
    // once a newer frame has come.
    framesDrawn_ = DeviceState.MonitorFrames;
}

bool TViewFrm::NewMonitorFrame() {
    const uint32_t frames = DeviceState.MonitorFrames;
    // The test is inequality, not greater-than, so a 32-bit counter that wraps still reads as new.
    if (frames == framesDrawn_) return false;
    framesDrawn_ = frames;
    return true;
}

void TViewFrm::done(int r) {
    if (JobRunning()) return;
    // Returning before FormCloseQuery means a close attempted during a job neither queries the
    // view nor saves its state.
    FormCloseQuery();
    savedWindowState_ = windowState();
    if (windowState() & Qt::WindowMaximized) setWindowState(windowState() & ~Qt::WindowMaximized);
    TimerRicezione->stop();
    TFormDialog::done(r);
}

void TViewFrm::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    FormResize();
}

bool TViewFrm::RunDeviceJob(const std::function<bool()>& run, const std::function<void(bool)>& report) {
    return RunJob(run, report);
}

void TViewFrm::JobStarting() {
    // JobEnded restarts the timer only if it was running here, so a view whose timer was stopped
    // stays stopped.
    timerWasActive_ = TimerRicezione->isActive();
    TimerRicezione->stop();
    cancelled_ = false;
    SetSequenceObserver([this](int step, int steps) { return jobStep(step, steps); });
}

void TViewFrm::JobEnded() {
    SetSequenceObserver({});
    JobProgress->hide();
    JobCancel->hide();
    if (timerWasActive_) TimerRicezione->start();
}

void TViewFrm::HandOver(ViewId next) {
    Nav().HandOver(next);
    // The navigator is told first, then reject closes this view. With no navigator installed, the
    // view just closes.
    reject();
}

QString TViewFrm::t_(const char* key) {
    return LanguageText(QString::fromLatin1(key));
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

// Asks the widget's style where a group box's contents begin, given its title and a 1-pixel frame.
// The origin therefore depends on the style and the title.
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
    // The rectangle is shifted by that origin only when the parent is a group box; any other
    // parent takes it as given.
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

HeldControls::HeldControls(const QList<QWidget*>& controls) {
    // Only controls enabled at this point are disabled and remembered, so one that was already
    // disabled stays so. Null entries are skipped.
    for (QWidget* w : controls)
        if (w && w->isEnabled()) {
            w->setEnabled(false);
            held_ << w;
        }
}

HeldControls::~HeldControls() {
    // A QPointer turns null when its control is deleted during the job, and such entries are
    // skipped.
    for (const QPointer<QWidget>& w : held_)
        if (w) w->setEnabled(true);
}

BusyCursor::BusyCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}
BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}
