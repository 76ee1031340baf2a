/*
 * Backs the Trace window: TraceListModel stores up to ProtocolTrace::Capacity entries in all_ and
 * keeps shown_ as pointers to those the filter lets through, while TTraceFrm feeds it from a
 * TraceReader on a timer that runs only while the window is visible. Refresh reads what was
 * recorded since the last look and hands it to Append, which trims the oldest entries and tells
 * the view only of rows removed at the top and rows added at the bottom, so the list keeps its
 * place. A filter change rebuilds shown_ under a model reset. Lines are formatted on demand by
 * shownLine, so the list and the saved file show the same text.
 */
#include "views/tracefrm.h"

#include "core/dialogs.h"
#include "core/durablefile.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/timing.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

int TraceListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant TraceListModel::data(const QModelIndex& index, int role) const {
    // Only the display role is served; an index past the end gives an empty variant rather than
    // reading outside shown_.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    return Line(index.row());
}

namespace {
// The meaning in the window's language: the trace keeps it in English, as trace files have it.
std::string shownLine(const TraceEntry& e) {
    // DescribeEntry gives the English meaning, which is localised and then passed to
    // FormatTraceLine together with the entry.
    return FormatTraceLine(e, LocalisedMessage(QString::fromStdString(DescribeEntry(e))).toStdString());
}
} // namespace

QString TraceListModel::Line(int row) const {
    // The row is not checked here: callers pass 0 to rowCount() - 1.
    return QString::fromStdString(shownLine(*shown_[static_cast<size_t>(row)]));
}

bool TraceListModel::passes(const TraceEntry& e) const {
    switch (filter_) {
    case TraceFilter::Sent:
        return e.Direction == TraceDirection::Sent;
    case TraceFilter::Received:
        return e.Direction == TraceDirection::Received;
    case TraceFilter::Rejected:
        return e.Direction == TraceDirection::Rejected;
    // All, and any value outside the enum, reaches the final return and lets every entry through.
    case TraceFilter::All:
        break;
    }
    return true;
}

// The entries are moved out of the caller's vector, which is left holding moved-from items.
void TraceListModel::Append(std::vector<TraceEntry>& entries) {
    if (entries.empty()) return;
    // What no longer fits goes first, so rows are only ever removed at the top.
    const size_t total = all_.size() + entries.size();
    // For example, with a capacity of 10, 8 held and 5 new, total is 13 and the 3 oldest held
    // entries go.
    size_t drop = total > ProtocolTrace::Capacity ? total - ProtocolTrace::Capacity : 0;
    size_t skip = 0; // new entries that would be dropped at once
    // More new entries than room even after dropping everything held: with a capacity of 10, 4
    // held and 15 new, drop 9 becomes 4 and skip 5, so every held entry goes, the first 5 new ones
    // are never stored, and 10 remain.
    if (drop > all_.size()) {
        skip = drop - all_.size();
        drop = all_.size();
    }
    size_t shownDrop = 0;
    // shown_ is in all_'s order, so the dropped entries that are shown sit at its head; this
    // counts them, stopping once shown_ runs out.
    for (size_t i = 0; i < drop && shownDrop < shown_.size(); ++i)
        if (shown_[shownDrop] == &all_[i]) ++shownDrop;
    if (shownDrop > 0) {
        // The removal is bracketed so attached views drop exactly those top rows; erasing at the
        // front of a deque leaves pointers to the remaining entries valid.
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(shownDrop) - 1);
        shown_.erase(shown_.begin(), shown_.begin() + static_cast<std::ptrdiff_t>(shownDrop));
        all_.erase(all_.begin(), all_.begin() + static_cast<std::ptrdiff_t>(drop));
        endRemoveRows();
    } else {
        // None of the dropped entries is shown, so no row changes and the view is not told.
        all_.erase(all_.begin(), all_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    // Marks where the appended entries start, so only they are run through the filter below.
    const size_t firstNew = all_.size();
    // push_back on a deque leaves references to existing elements valid, so shown_ still points at
    // the right entries.
    for (size_t i = skip; i < entries.size(); ++i) all_.push_back(std::move(entries[i]));
    std::vector<const TraceEntry*> added;
    for (size_t i = firstNew; i < all_.size(); ++i)
        if (passes(all_[i])) added.push_back(&all_[i]);
    if (added.empty()) return;
    // New rows always go after the existing ones, in the order they were recorded.
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
    shown_.insert(shown_.end(), added.begin(), added.end());
    endInsertRows();
}

void TraceListModel::SetFilter(TraceFilter f) {
    // Any rows may come or go, so the view is reset instead of being told row by row.
    beginResetModel();
    filter_ = f;
    shown_.clear();
    for (const TraceEntry& e : all_)
        if (passes(e)) shown_.push_back(&e);
    endResetModel();
}

// Only the window's copy is emptied; ClearList also moves the reader past what is in the ring.
void TraceListModel::Clear() {
    beginResetModel();
    shown_.clear();
    all_.clear();
    endResetModel();
}

// The same lines as the list, filtered, each ending with a newline; no shown rows gives an empty
// array.
QByteArray TraceListModel::Text() const {
    QByteArray text;
    for (const TraceEntry* e : shown_) {
        text += QByteArray::fromStdString(shownLine(*e));
        text += '\n';
    }
    return text;
}

// Captions are not set here: applyCaptions fills them, and the filter items, each time the window
// is shown.
TTraceFrm::TTraceFrm(QWidget* parent) : TToolWindow(parent) {
    setObjectName(QStringLiteral("TraceFrm"));
    resize(760, 480);
    auto* top = new QHBoxLayout;
    FilterBox = new QComboBox(this);
    FilterBox->setObjectName(QStringLiteral("FilterBox"));
    PauseBtn = new QPushButton(this);
    PauseBtn->setObjectName(QStringLiteral("PauseBtn"));
    SaveBtn = new QPushButton(this);
    SaveBtn->setObjectName(QStringLiteral("SaveBtn"));
    ClearBtn = new QPushButton(this);
    ClearBtn->setObjectName(QStringLiteral("ClearBtn"));
    CountLabel = new QLabel(this);
    CountLabel->setObjectName(QStringLiteral("CountLabel"));
    top->addWidget(FilterBox);
    top->addWidget(PauseBtn);
    top->addWidget(SaveBtn);
    top->addWidget(ClearBtn);
    top->addStretch(1);
    top->addWidget(CountLabel);

    Model = new TraceListModel(this);
    List = new QListView(this);
    List->setObjectName(QStringLiteral("List"));
    List->setModel(Model);
    List->setUniformItemSizes(true); // ten thousand rows stay cheap to lay out
    List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    List->setFont(mono);

    CloseBtn = new QPushButton(this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(CloseBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(List, 1);
    layout->addLayout(bottom);

    // Follows the newest entry until the technician scrolls back, and again once they scroll
    // to the end; a resize keeps it following.
    QScrollBar* bar = List->verticalScrollBar();
    // follow_ is true exactly while the scroll bar is at its maximum, so scrolling back stops the
    // following and reaching the end again restores it.
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { follow_ = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (follow_) List->scrollToBottom();
    });

    RefreshTimer = new QTimer(this);
    // Read here and again in showEvent, so a changed refresh setting applies from the next
    // opening.
    RefreshTimer->setInterval(Timing().TraceRefresh);
    connect(RefreshTimer, &QTimer::timeout, this, &TTraceFrm::Refresh);
    // The item index is taken as the TraceFilter value, so applyCaptions must add the items in the
    // enum's order: All, Sent, Received, Rejected.
    connect(FilterBox, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        Model->SetFilter(static_cast<TraceFilter>(i));
        List->scrollToBottom();
        updateCount();
    });
    connect(PauseBtn, &QPushButton::clicked, this, [this] { SetPaused(!paused_); });
    connect(SaveBtn, &QPushButton::clicked, this, [this] { SaveToFile(); });
    connect(ClearBtn, &QPushButton::clicked, this, &TTraceFrm::ClearList);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::close);
}

// Rebuilds the filter items in the current language; clear() sets the index to -1, so the index is
// saved first and 0 is used when none was set yet, as on the first opening.
void TTraceFrm::applyCaptions() {
    setWindowTitle(LanguageText(QStringLiteral("STRTRACE_CAPTION")));
    const int current = FilterBox->currentIndex();
    FilterBox->clear();
    for (const char* key : {"STRTRACE_TUTTI", "STRTRACE_INVIATI", "STRTRACE_RICEVUTI", "STRTRACE_RIFIUTATI"})
        FilterBox->addItem(LanguageText(QString::fromLatin1(key)));
    FilterBox->setCurrentIndex(current < 0 ? 0 : current);
    PauseBtn->setText(
        LanguageText(paused_ ? QStringLiteral("STRTRACE_RIPRENDI") : QStringLiteral("STRTRACE_PAUSA")));
    SaveBtn->setText(LanguageText(QStringLiteral("STRTRACE_SALVA")));
    ClearBtn->setText(LanguageText(QStringLiteral("STRTRACE_PULISCI")));
    CloseBtn->setText(LanguageText(QStringLiteral("STRGLOBAL_CHIUDI")));
    updateCount();
}

// The text takes the row count as %1, with its own key for exactly one row.
void TTraceFrm::updateCount() {
    const int rows = Model->rowCount();
    CountLabel->setText(
        LanguageText(rows == 1 ? QStringLiteral("STRTRACE_VOCE") : QStringLiteral("STRTRACE_VOCI"))
            .arg(rows));
}

// Captions first, then the entries recorded while the window was hidden, then the timer.
void TTraceFrm::showEvent(QShowEvent* e) {
    TToolWindow::showEvent(e);
    RefreshTimer->setInterval(Timing().TraceRefresh);
    applyCaptions();
    Refresh();
    RefreshTimer->start();
}

void TTraceFrm::hideEvent(QHideEvent* e) {
    // Closed, the window costs nothing; the ring keeps the entries meanwhile.
    RefreshTimer->stop();
    TToolWindow::hideEvent(e);
}

// While paused the reader is not read, so it stays where it was and Refresh after resuming picks
// up from there.
void TTraceFrm::Refresh() {
    if (paused_) return;
    std::vector<TraceEntry> entries;
    reader_.Read(entries);
    if (entries.empty()) return;
    Model->Append(entries);
    if (follow_) List->scrollToBottom();
    updateCount();
}

void TTraceFrm::SetPaused(bool paused) {
    paused_ = paused;
    PauseBtn->setText(
        LanguageText(paused_ ? QStringLiteral("STRTRACE_RIPRENDI") : QStringLiteral("STRTRACE_PAUSA")));
    // Resuming shows at once what came in during the pause rather than waiting for the next tick.
    if (!paused_) Refresh();
}

bool TTraceFrm::SaveToFile() {
    QString path = Dialogs().SaveFile(LanguageText(QStringLiteral("STRTRACE_SALVA")), FileDialogDir(),
                                      QStringLiteral("Text (*.txt);;All files (*)"));
    if (path.isEmpty()) return false;
    // A name without a suffix gets .txt before the overwrite check, so the question is about the
    // file actually written.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".txt");
    if (QFileInfo::exists(path) &&
        !Dialogs().AskYesNo(LanguageText(QStringLiteral("STRSER_CONFSOVRA")) + QLatin1Char(' ') + path))
        return false;
    QString why;
    // why carries WriteFileDurably's reason, shown as the error text.
    if (!WriteFileDurably(path, Model->Text(), &why)) {
        Dialogs().Error(why);
        return false;
    }
    return true;
}

void TTraceFrm::ClearList() {
    Model->Clear();
    // Without skipping, the next Refresh would read back the entries still in the ring that were
    // just cleared.
    reader_.SkipToEnd();
    updateCount();
}
