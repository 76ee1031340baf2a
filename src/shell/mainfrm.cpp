/*
 * Builds the start window: a background logo, seven buttons on a grid that scales with the window,
 * a tools menu and a status line. The buttons open views, stored in views_, as modal dialogs. A
 * repeating timer opens any view that another view has handed over to by setting a pending flag.
 * The device link receives while this window is shown, except during the options dialog, and
 * StopCommThread must run before the link's channel goes away. The status line combines the chosen
 * port, DeviceState and the line server's reachability.
 */
#include "mainfrm.h"

#include "core/language.h"
#include "core/timing.h"
#include "opzionifrm.h"
#include "protocol/devicelink.h"
#include "protocol/devicestate.h"
#include "views/serializzazionefrm.h"
#include "widgets/deviceview.h"
#include "widgets/fitfontsize.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

// The margins are a tenth of the width and an eighth of the height. The rest is split into three
// columns and four rows, and buttons take columns 0 and 2 and two-thirds of a row. For 640x480:
// mx=64, my=60, c=170, r=90, h=60, so Monitor is (64,60,170,60), Option starts at x=404, and
// fitSmallest gets 138x44.
MainLayout ComputeMainLayout(int W, int H, const std::function<int(int, int)>& fitSmallest) {
    const int mx = W / 10, my = H / 8;
    const int c = (W - 2 * mx) / 3, r = (H - 2 * my) / 4, h = 2 * r / 3;
    MainLayout l;
    l.FontSize = fitSmallest(c - 32, h - 16);
    auto at = [&](int column, int row) { return QRect(mx + column * 2 * c, my + row * r, c, h); };
    l.Monitor = at(0, 0);
    l.Tester = at(0, 1);
    l.Parametri = at(0, 2);
    l.Option = at(1, 0);
    l.ArchivioNote = at(1, 1);
    l.Collaudo = at(1, 2);
    l.Close = at(1, 3);
    return l;
}

TMainFrm::TMainFrm(DeviceLink& link, QWidget* parent) : QWidget(parent), link_(link) {
    setObjectName(QStringLiteral("MainFrm"));
    setWindowTitle(QStringLiteral("Tester QLM"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    resize(640, 480);

    ImageSfondo = new QLabel(this);
    ImageSfondo->setObjectName(QStringLiteral("ImageSfondo"));
    ImageSfondo->setAlignment(Qt::AlignCenter);
    ImageSfondo->setScaledContents(true);

    auto button = [this](const char* name, const char* caption) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    MonitorBtn = button("MonitorBtn", "Monitor");
    TesterBtn = button("TesterBtn", "Tester");
    ParametriBtn = button("ParametriBtn", "Parametri");
    OptionBtn = button("OptionBtn", "Opzioni");
    ArchivioNoteBtn = button("ArchivioNoteBtn", "Archivio Note");
    CollaudoBtn = button("CollaudoBtn", "Collaudo");
    CloseBtn = button("CloseBtn", "Chiudi");
    CloseBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

    connect(MonitorBtn, &QPushButton::clicked, this, &TMainFrm::MonitorBtnClick);
    connect(ParametriBtn, &QPushButton::clicked, this, &TMainFrm::ParametriBtnClick);
    connect(OptionBtn, &QPushButton::clicked, this, &TMainFrm::OptionBtnClick);
    connect(TesterBtn, &QPushButton::clicked, this, &TMainFrm::TesterBtnClick);
    connect(CollaudoBtn, &QPushButton::clicked, this, &TMainFrm::CollaudoBtnClick);
    connect(ArchivioNoteBtn, &QPushButton::clicked, this, &TMainFrm::ArchivioNoteBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &QWidget::close);

    ToolsBtn = new QToolButton(this);
    ToolsBtn->setObjectName(QStringLiteral("ToolsBtn"));
    ToolsBtn->setPopupMode(QToolButton::InstantPopup);
    ToolsBtn->setAutoRaise(true);
    ToolsBtn->setMenu(new QMenu(ToolsBtn));
    // Stays hidden until AddToolEntry adds a first entry.
    ToolsBtn->hide(); // until a window is offered
    StatusLine = new QLabel(this);
    StatusLine->setObjectName(QStringLiteral("StatusLine"));

    TimerAperturaForm = new QTimer(this);
    TimerAperturaForm->setInterval(Timing().ViewOpen);
    connect(TimerAperturaForm, &QTimer::timeout, this, &TMainFrm::TimerAperturaFormTimer);
    // The timer ticks from construction on. It pauses only while a view opened with stopTimer is
    // up, and during each of its own ticks.
    TimerAperturaForm->start();

    // FormCreate: the receiver runs from now on, reading nothing until the window is shown.
}

TMainFrm::~TMainFrm() {
    StopCommThread();
}

void TMainFrm::showEvent(QShowEvent* e) {
    // The flags are cleared on every show, so a hand-over left from before does not open a view at
    // once.
    PendingMonitor = PendingTester = PendingParametri = PendingSerializzazione = false;
    QPixmap logo;
    // A relative path, resolved against the current directory. A missing file leaves a blank
    // background.
    if (logo.load(QStringLiteral("Logo.jpg")))
        ImageSfondo->setPixmap(logo);
    else
        ImageSfondo->clear();
    SetCaptions();
    // Views not built into this program stay disabled rather than lead nowhere.
    MonitorBtn->setEnabled(HasView(ViewId::Monitor));
    TesterBtn->setEnabled(HasView(ViewId::Tester));
    ParametriBtn->setEnabled(HasView(ViewId::Parametri));
    CollaudoBtn->setEnabled(HasView(ViewId::Collaudo));
    ArchivioNoteBtn->setEnabled(HasView(ViewId::ArchivioNote));
    // Receiving is switched on at every show; OptionBtnClick also turns it off and back on.
    link_.SetReceiving(true);
    QWidget::showEvent(e);
    FormResize();
}

void TMainFrm::SetCaptions() {
    // The window system adds the program's name to a title that does not end with it already.
    const QString title = LanguageText(QStringLiteral("STRMAIN_TITOLO"));
    // With a simulated model, the STRMAIN_SIMULATO text, filled with the model number, goes before
    // the plain title, joined by an em dash.
    setWindowTitle(SimulatedModel == 0
                       ? title
                       : LanguageText(QStringLiteral("STRMAIN_SIMULATO")).arg(SimulatedModel) +
                             QStringLiteral(" \u2014 ") + title);
    MonitorBtn->setText(LanguageText(QStringLiteral("STRMON_TITOLO")));
    TesterBtn->setText(LanguageText(QStringLiteral("STRTEST_TITOLO")));
    ParametriBtn->setText(LanguageText(QStringLiteral("STRPAR_TITOLO")));
    OptionBtn->setText(LanguageText(QStringLiteral("STROPZIONI_TITOLO")));
    CollaudoBtn->setText(LanguageText(QStringLiteral("STRCOL_TITOLO")));
    CloseBtn->setText(LanguageText(QStringLiteral("STRGLOBAL_CHIUDI")));
    QStringList tips;
    for (const ToolEntry& t : tools_) {
        const QString caption = LanguageText(QString::fromLatin1(t.captionKey));
        // The menu shows the key in its own column.
        t.action->setText(caption + QLatin1Char('\t') + t.keys.toString(QKeySequence::NativeText));
        tips << caption + QStringLiteral(" (") + t.keys.toString(QKeySequence::NativeText) + QLatin1Char(')');
    }
    ToolsBtn->setText(LanguageText(QStringLiteral("STRMAIN_ALTRO")));
    ToolsBtn->setToolTip(tips.join(QLatin1Char('\n')));
    UpdateStatusLine();
    FormResize();
}

// captionKey is kept as a raw pointer and looked up again on each SetCaptions, so it must outlive
// the window; Start passes string literals. Every added entry redoes all captions and the layout.
void TMainFrm::AddToolEntry(const char* captionKey, const QKeySequence& keys, std::function<void()> open) {
    QAction* a = ToolsBtn->menu()->addAction(QString(), this, std::move(open));
    tools_.push_back({captionKey, keys, a});
    ToolsBtn->show();
    SetCaptions();
}

void TMainFrm::SetLineState(bool reachable, int backlog) {
    // lineState_ is -1 with no server, 0 when it is unreachable and 1 when it is reachable.
    lineState_ = reachable ? 1 : 0;
    lineBacklog_ = backlog;
    UpdateStatusLine();
}

void TMainFrm::ForgetLineServer() {
    lineState_ = -1;
    lineBacklog_ = 0;
    UpdateStatusLine();
}

// A lost link or a device type outside 1..9 shows the communication error instead of a name. A
// serial number of 0 shows only the type name. The server part appears only after SetLineState has
// been called since the last ForgetLineServer.
QString TMainFrm::StatusText() const {
    auto T = [](const char* key) { return LanguageText(QString::fromLatin1(key)); };
    QStringList parts;
    const SerialChannel& channel = link_.Channel();
    if (!channel.PortChosen()) {
        parts << T("STRGLOBAL_NESSUNAPORTA") + QStringLiteral(": ") + ChoosePortText();
    } else {
        parts << T("STROPZIONI_PORTASERIALE") + QLatin1Char(' ') + channel.ChosenPort();
        const uint8_t type = DeviceState.DeviceType;
        if (DeviceState.LinkLost || type < 1 || type > 9)
            parts << T("STRGLOBAL_ERRRECOMUNICAZIONE");
        else if (DeviceState.SerialNumber != 0)
            parts << DeviceTypeName(type) + QLatin1Char(' ') + T("STRSER_SERIAL_NUMBER") + QLatin1Char(' ') +
                         QString::number(DeviceState.SerialNumber);
        else
            parts << DeviceTypeName(type);
    }
    if (lineState_ >= 0) {
        QString line = T("STROPZIONI_SERVER") + QStringLiteral(": ") +
                       T(lineState_ == 1 ? "STRMAIN_SERVEROK" : "STRMAIN_SERVERKO");
        if (lineBacklog_ > 0) line += QStringLiteral(", ") + T("STRMAIN_INATTESA").arg(lineBacklog_);
        parts << line;
    }
    return parts.join(QStringLiteral("  \u00b7  "));
}

void TMainFrm::UpdateStatusLine() {
    const QString text = StatusText();
    // Nothing is redone when neither the text nor the label's width has changed; FormResize and
    // every timer tick call this.
    if (text == StatusLine->toolTip() && StatusLine->width() == statusWidth_) return;
    statusWidth_ = StatusLine->width();
    StatusLine->setToolTip(text);
    // Whatever does not fit is left out in the middle; the tooltip has it all.
    StatusLine->setText(
        StatusLine->fontMetrics().elidedText(text, Qt::ElideMiddle, StatusLine->contentsRect().width()));
}

void TMainFrm::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    FormResize();
}

// Only the Parametri and Archivio Note captions are measured. The smaller of the two fits is
// applied to all seven buttons, so they share one size.
void TMainFrm::FormResize() {
    ImageSfondo->setGeometry(rect());
    const MainLayout l = ComputeMainLayout(width(), height(), [this](int w, int h) {
        return std::min(FitFontSize(ParametriBtn->text(), ParametriBtn->font(), w, h).size,
                        FitFontSize(ArchivioNoteBtn->text(), ArchivioNoteBtn->font(), w, h).size);
    });
    const std::pair<QPushButton*, QRect> places[] = {{MonitorBtn, l.Monitor},
                                                     {TesterBtn, l.Tester},
                                                     {ParametriBtn, l.Parametri},
                                                     {OptionBtn, l.Option},
                                                     {ArchivioNoteBtn, l.ArchivioNote},
                                                     {CollaudoBtn, l.Collaudo},
                                                     {CloseBtn, l.Close}};
    for (const auto& [b, r] : places) {
        b->setGeometry(r);
        QFont f = b->font();
        f.setPointSize(l.FontSize);
        b->setFont(f);
    }
    // In the margins the buttons leave: the menu in the top right corner, the status at the bottom.
    const QSize tools(ToolsBtn->sizeHint().width(),
                      std::min(ToolsBtn->sizeHint().height(), height() / 8 - 8));
    ToolsBtn->setGeometry(width() - tools.width() - 8, 4, tools.width(), tools.height());
    const int lineH = StatusLine->fontMetrics().height() + 4;
    StatusLine->setGeometry(8, height() - lineH - 2, width() - 16, lineH);
    UpdateStatusLine();
}

// exec blocks in a nested event loop until the view closes. With stopTimer, the hand-over timer
// pauses so it cannot open another view on top, and any flag set meanwhile is acted on at the
// first tick after the restart.
void TMainFrm::showView(QDialog* view, bool stopTimer) {
    if (!view) return;
    if (stopTimer) TimerAperturaForm->stop();
    view->exec();
    if (stopTimer) TimerAperturaForm->start();
}

void TMainFrm::SetView(ViewId id, QDialog* view) {
    views_[id] = view;
}

QDialog* TMainFrm::view(ViewId id) const {
    const auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second;
}

// Only these four views can be handed over to; for any other id the result is null and HandOver
// does nothing.
bool* TMainFrm::pendingFlag(ViewId id) {
    switch (id) {
    case ViewId::Monitor:
        return &PendingMonitor;
    case ViewId::Tester:
        return &PendingTester;
    case ViewId::Parametri:
        return &PendingParametri;
    case ViewId::Serializzazione:
        return &PendingSerializzazione;
    default:
        return nullptr;
    }
}

bool TMainFrm::HasView(ViewId id) const {
    return view(id) != nullptr;
}

// Only marks the view; the next timer tick opens it.
void TMainFrm::HandOver(ViewId next) {
    if (bool* flag = pendingFlag(next)) *flag = true;
}

// Leaves the timer alone. In this file it is called only from the tick, which has already stopped
// the timer.
void TMainFrm::Open(ViewId id) {
    if (QDialog* v = view(id)) v->exec();
}

void TMainFrm::OpenHistory(int deviceType, int serialNumber, const QString& serialLog) {
    if (HistoryOpener) HistoryOpener(deviceType, serialNumber, serialLog);
}

void TMainFrm::OpenRecord(qint64 recordId) {
    if (RecordOpener) RecordOpener(recordId);
}

NoteEditOutcome TMainFrm::EditNote(int noteId) {
    return NoteEditor ? NoteEditor(noteId) : NoteEditOutcome{};
}

void TMainFrm::MonitorBtnClick() {
    showView(view(ViewId::Monitor), true);
}
void TMainFrm::ParametriBtnClick() {
    showView(view(ViewId::Parametri), true);
}
void TMainFrm::TesterBtnClick() {
    ForgetSerializationFile();
    showView(view(ViewId::Tester), true);
}
void TMainFrm::CollaudoBtnClick() {
    ForgetSerializationFile();
    // Collaudo and the archive run with the timer still ticking, so a pending hand-over can open
    // its view on top of them.
    showView(view(ViewId::Collaudo), false);
}
void TMainFrm::ArchivioNoteBtnClick() {
    showView(view(ViewId::ArchivioNote), false);
}

void TMainFrm::ForgetSerializationFile() {
    // A log chosen for one batch is not carried into the next.
    if (auto* s = qobject_cast<TSerializzazioneFrm*>(view(ViewId::Serializzazione)))
        s->SerializationFilePath.clear();
}

// The receiver is off while the options dialog is modal. Captions and status are refreshed after
// it closes.
void TMainFrm::OptionBtnClick() {
    link_.SetReceiving(false);
    if (Options) Options->exec();
    link_.SetReceiving(true);
    SetCaptions();
}

// The timer is stopped first, so views opened here block without further ticks. When several flags
// are set, the views open one after another in this order.
void TMainFrm::TimerAperturaFormTimer() {
    TimerAperturaForm->stop();
    if (PendingMonitor) {
        PendingMonitor = false;
        Open(ViewId::Monitor);
    }
    if (PendingTester) {
        PendingTester = false;
        ForgetSerializationFile();
        Open(ViewId::Tester);
    }
    if (PendingParametri) {
        PendingParametri = false;
        Open(ViewId::Parametri);
    }
    if (PendingSerializzazione) {
        PendingSerializzazione = false;
        Open(ViewId::Serializzazione);
    }
    // The status follows the link on the opening timer's beat.
    UpdateStatusLine();
    TimerAperturaForm->start();
}

// Sets the receiver's stop flag, processes pending events once, then has the link stop the
// receiver. Without a receiver it returns at once.
void TMainFrm::StopCommThread() {
    if (!link_.Receiver()) return;
    link_.Receiver()->StopRequested = true;
    QCoreApplication::processEvents();
    link_.StopReceiver();
}

// The close is always accepted, after the receiver has stopped.
void TMainFrm::closeEvent(QCloseEvent* e) {
    StopCommThread();
    e->accept();
}
