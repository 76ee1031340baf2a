/*
 * Shows one device's history as a table of events, with the selected event's details below it.
 * ShowDevice loads the events for a device type and serial number into events_, fills one row per
 * event and selects the first row. Moving the current row fills the detail pane through
 * HistoryEventDetail, and a double click opens a commissioning record or a note through the
 * navigator. ApplyCaptions reads type_ and serial_, so ShowDevice calls it again after setting
 * them.
 */
#include "historyfrm.h"

#include "core/language.h"
#include "notes/archive.h"
#include "protocol/devicestate.h"
#include "widgets/navigator.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>

namespace {

// Looks up a caption in the current language by its key.
QString T(const char* key) {
    return LanguageText(QString::fromLatin1(key));
}

QString kindText(HistoryEvent::Kind k) {
    switch (k) {
    case HistoryEvent::Kind::Serialized:
        return T("STRHIST_SERIALIZZATO");
    case HistoryEvent::Kind::ParametersWritten:
        return T("STRHIST_PARAMETRI");
    case HistoryEvent::Kind::Commissioning:
        return T("STRHIST_COLLAUDO");
    case HistoryEvent::Kind::Note:
        return T("STRHIST_NOTA");
    }
    // A kind outside the four cases gives an empty caption.
    return QString();
}

} // namespace

QString HistoryEventDetail(const HistoryEvent& e) {
    // The first line holds the time and the kind; a station line follows only when a station was
    // recorded.
    QStringList lines{e.At + QStringLiteral("  ") + kindText(e.What)};
    if (!e.Station.isEmpty()) lines << T("STRREC_POSTAZIONE") + QStringLiteral(": ") + e.Station;
    if (e.What == HistoryEvent::Kind::ParametersWritten) {
        // A parameter write lists its source, then one line per value, such as "name: ? -> 12
        // (state)" when the old value was not read.
        lines << e.Source;
        for (const ParameterChange& c : e.Values)
            lines << QStringLiteral("%1: %2 -> %3 (%4)")
                         .arg(ParameterName(c),
                              c.BeforeRead ? QString::number(c.Before) : QStringLiteral("?"))
                         .arg(c.After)
                         .arg(ChangeStateName(c.Outcome));
    } else {
        lines << HistoryEventSummary(e);
    }
    return lines.join(QLatin1Char('\n'));
}

THistoryFrm::THistoryFrm(QString database, QWidget* parent)
    : TToolWindow(parent), database_(std::move(database)) {
    setObjectName(QStringLiteral("HistoryFrm"));
    resize(900, 560);
    auto* layout = new QVBoxLayout(this);
    DeviceLabel = new QLabel(this);
    DeviceLabel->setObjectName(QStringLiteral("DeviceLabel"));
    layout->addWidget(DeviceLabel);
    auto* split = new QSplitter(Qt::Vertical, this);
    // Four columns (when, event, station, details); the table is read-only and selects one whole
    // row at a time.
    Table = new QTableWidget(0, 4, split);
    Table->setObjectName(QStringLiteral("HistoryTable"));
    Table->verticalHeader()->hide();
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    Table->horizontalHeader()->setStretchLastSection(true);
    Detail = new QPlainTextEdit(split);
    Detail->setObjectName(QStringLiteral("HistoryDetail"));
    Detail->setReadOnly(true);
    // The table gets three parts of the height for every one part given to the detail pane.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    CloseBtn = new QPushButton(this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    buttons->addWidget(CloseBtn);
    layout->addLayout(buttons);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::close);
    // Any change of the current row, whether by click, by keyboard or by selectRow, refreshes the
    // detail pane.
    connect(Table, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { ShowDetail(row); });
    connect(Table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OpenEvent(row); });
    ApplyCaptions();
}

void THistoryFrm::ApplyCaptions() {
    setWindowTitle(T("STRHIST_TITOLO"));
    CloseBtn->setText(T("STRGLOBAL_CHIUDI"));
    Table->setHorizontalHeaderLabels(
        {T("STRHIST_QUANDO"), T("STRHIST_EVENTO"), T("STRREC_POSTAZIONE"), T("STRHIST_DETTAGLI")});
    // A serial number of zero means no device, and the label says so.
    DeviceLabel->setText(serial_ ? DeviceTypeName(uint8_t(type_)) + QStringLiteral("  ") +
                                       QString::number(serial_)
                                 : T("STRHIST_NESSUNDISPOSITIVO"));
}

void THistoryFrm::ShowDevice(int deviceType, int serialNumber, const QString& serialLog) {
    type_ = deviceType;
    serial_ = serialNumber;
    events_.clear();
    Detail->clear();
    QString why;
    // A serial number of 0 skips the lookup and leaves the table empty; a failed lookup shows its
    // reason in the detail pane.
    if (serial_ && !LocalDeviceHistory(database_, type_, serial_, serialLog, &events_, &why))
        Detail->setPlainText(why);
    ApplyCaptions();
    Table->setRowCount(int(events_.size()));
    for (int row = 0; row < int(events_.size()); ++row) {
        const HistoryEvent& e = events_[size_t(row)];
        const QStringList cells{e.At, kindText(e.What), e.Station, HistoryEventSummary(e)};
        for (int c = 0; c < cells.size(); ++c) Table->setItem(row, c, new QTableWidgetItem(cells[c]));
    }
    // Selecting the first row fills the detail pane through currentCellChanged.
    if (!events_.empty()) Table->selectRow(0);
    ShowToolWindow();
}

void THistoryFrm::ShowDetail(int row) {
    // A row of -1 arrives when the table loses its current cell, so the row is checked against the
    // events.
    if (row < 0 || row >= int(events_.size())) return;
    Detail->setPlainText(HistoryEventDetail(events_[size_t(row)]));
}

void THistoryFrm::OpenEvent(int row) {
    if (row < 0 || row >= int(events_.size())) return;
    const HistoryEvent& e = events_[size_t(row)];
    // Only commissioning events and notes open anything, using the id of the record or of the
    // note.
    if (e.What == HistoryEvent::Kind::Commissioning) Nav().OpenRecord(e.Id);
    if (e.What == HistoryEvent::Kind::Note) Nav().EditNote(int(e.Id));
}
