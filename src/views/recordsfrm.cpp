/*
 * Shows test records in a tool window: filters at the top, a stacked bar chart of passes and
 * failures per day, and a table of at most kMaxRows records, with buttons to open a record's
 * steps, its history or its measurements, or to export it to PDF or JSON. Records come from the
 * local RecordStore, or from the line server when one is configured and the whole-line box is
 * ticked. lineRows_ remembers which source the rows came from, and only local rows can be loaded,
 * exported or opened. Refresh is the one path that reads the filters, lists records, fills the
 * table and chart, and moves an open measurement view to the same source.
 */
#include "recordsfrm.h"

#include "core/dialogs.h"
#include "core/durablefile.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/stationsettings.h"
#include "line/linerecords.h"
#include "line/lineserver.h"
#include "measurementview.h"
#include "notes/archive.h"
#include "protocol/devicestate.h"
#include "records/recordstore.h"
#include "report/certificate.h"
#include "widgets/certificatesave.h"
#include "widgets/navigator.h"
#include "widgets/viewbase.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QStackedBarSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <map>

namespace {

// Looks up a Latin-1 key in the language texts.
QString T(const char* key) {
    return LanguageText(QString::fromLatin1(key));
}

// Green for a pass, red for a fail or an error, amber for any other outcome.
QColor outcomeColour(RecordOutcome o) {
    switch (o) {
    case RecordOutcome::Pass:
        return QColor(0xc8, 0xf0, 0xc8);
    case RecordOutcome::Fail:
    case RecordOutcome::Error:
        return QColor(0xf6, 0xc0, 0xc0);
    default:
        return QColor(0xf6, 0xe0, 0xa8);
    }
}

// Order of the outcome combo after its "all" entry: combo index i stands for kOutcomes[i − 1].
const RecordOutcome kOutcomes[] = {RecordOutcome::Pass,    RecordOutcome::Marginal, RecordOutcome::Fail,
                                   RecordOutcome::Aborted, RecordOutcome::Error,    RecordOutcome::Running};

// "2026-12-16T19:20:31+01:00" as "16/12/26 19:20:31".
QString shortTime(const QString& iso) {
    // A string whose first ten characters are not an ISO date is returned unchanged; otherwise
    // characters 11 to 18 are taken as the time.
    const QDate d = QDate::fromString(iso.left(10), Qt::ISODate);
    return d.isValid() ? d.toString(QStringLiteral("dd/MM/yy")) + QLatin1Char(' ') + iso.mid(11, 8) : iso;
}

// Cells are selectable and enabled but never editable.
QTableWidgetItem* item(const QString& text, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* i = new QTableWidgetItem(text);
    i->setTextAlignment(align);
    i->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return i;
}

// Returns false when the dialog is cancelled (with no message) or when the write fails (after an
// error naming the path). The name offered is, for example, record-42.json in FileDialogDir.
bool writeJson(const TestRecord& r) {
    const QString filter = T("STRREC_FILEJSON") + QStringLiteral(" (*.json)");
    QString path = Dialogs().SaveFile(T("STRREC_ESPORTAJSON"),
                                      FileDialogDir() + QStringLiteral("record-%1.json").arg(r.Id), filter);
    if (path.isEmpty()) return false;
    QString why;
    // The record's JSON text plus a newline, written through WriteFileDurably.
    if (WriteFileDurably(path, RecordJson(r, true).toUtf8() + '\n', &why)) return true;
    Dialogs().Error(T("STRREC_ERRORESCRITTURA") + QStringLiteral(" ") + path + QStringLiteral(":\n") + why);
    return false;
}

} // namespace

TRecordsFrm::TRecordsFrm(RecordStore& store, QWidget* parent) : TToolWindow(parent), store_(store) {
    setObjectName(QStringLiteral("RecordsFrm"));
    resize(980, 640);
    auto* root = new QVBoxLayout(this);

    auto* filters = new QHBoxLayout;
    TypeLabel = new QLabel(this);
    TypeCb = new QComboBox(this);
    SerialLabel = new QLabel(this);
    SerialEdit = new QLineEdit(this);
    // Eight digits, blanks shown as '_'.
    SerialEdit->setInputMask(QStringLiteral("99999999;_"));
    // Sized for one character more than the field holds, plus 16 pixels.
    SerialEdit->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("000000000")) + 16);
    FromLabel = new QLabel(this);
    ToLabel = new QLabel(this);
    FromEdit = new QLineEdit(this);
    ToEdit = new QLineEdit(this);
    for (QLineEdit* e : {FromEdit, ToEdit}) {
        // Dates are typed as three two-digit fields.
        e->setInputMask(QStringLiteral("99/99/99;_"));
        e->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00/00/000")) + 16);
    }
    OutcomeLabel = new QLabel(this);
    OutcomeCb = new QComboBox(this);
    FilterBtn = new QPushButton(this);
    WholeLine = new QCheckBox(this);
    WholeLine->setObjectName(QStringLiteral("WholeLine"));
    // Hidden until showEvent finds a server configured.
    WholeLine->hide();
    for (QWidget* w :
         std::initializer_list<QWidget*>{TypeLabel, TypeCb, SerialLabel, SerialEdit, FromLabel, FromEdit,
                                         ToLabel, ToEdit, OutcomeLabel, OutcomeCb, FilterBtn, WholeLine})
        filters->addWidget(w);
    filters->addStretch(1);
    root->addLayout(filters);

    Chart = new QChart;
    Chart->legend()->setAlignment(Qt::AlignRight);
    Chart->setMargins(QMargins(4, 4, 4, 4));
    ChartView = new QChartView(Chart, this);
    ChartView->setRenderHint(QPainter::Antialiasing);
    ChartView->setMinimumHeight(170);
    ChartView->setMaximumHeight(220);
    root->addWidget(ChartView);

    // Seven columns, matching the seven cells Refresh fills per row.
    Table = new QTableWidget(0, 7, this);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->verticalHeader()->hide();
    Table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    Table->horizontalHeader()->setStretchLastSection(true);
    root->addWidget(Table, 1);

    auto* buttons = new QHBoxLayout;
    CountLabel = new QLabel(this);
    ExportPdfBtn = new QPushButton(this);
    ExportJsonBtn = new QPushButton(this);
    MeasurementsBtn = new QPushButton(this);
    HistoryBtn = new QPushButton(this);
    HistoryBtn->setObjectName(QStringLiteral("HistoryBtn"));
    CloseBtn = new QPushButton(this);
    buttons->addWidget(CountLabel, 1);
    for (QPushButton* b : {HistoryBtn, MeasurementsBtn, ExportPdfBtn, ExportJsonBtn, CloseBtn})
        buttons->addWidget(b);
    root->addLayout(buttons);

    connect(FilterBtn, &QPushButton::clicked, this, &TRecordsFrm::Refresh);
    connect(WholeLine, &QCheckBox::toggled, this, &TRecordsFrm::Refresh);
    connect(ExportPdfBtn, &QPushButton::clicked, this, &TRecordsFrm::ExportPdfBtnClick);
    connect(ExportJsonBtn, &QPushButton::clicked, this, &TRecordsFrm::ExportJsonBtnClick);
    connect(HistoryBtn, &QPushButton::clicked, this, &TRecordsFrm::HistoryBtnClick);
    connect(MeasurementsBtn, &QPushButton::clicked, this, &TRecordsFrm::MeasurementsBtnClick);
    // Close only hides the window, so the filters and rows remain for the next show.
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::hide);
    connect(Table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { ShowSteps(row); });
    // The last thirty days when it opens.
    const QDate today = QDate::currentDate();
    // Both bounds are inclusive: today − 29 through today.
    FromEdit->setText(FormatPeriodField(today.addDays(-29)));
    ToEdit->setText(FormatPeriodField(today));
    ApplyCaptions();
}

void TRecordsFrm::ApplyCaptions() {
    setWindowTitle(T("STRREC_TITOLO"));
    TypeLabel->setText(T("STRREC_TIPO"));
    SerialLabel->setText(T("STRREC_SERIALE"));
    FromLabel->setText(T("STRREC_DAL"));
    ToLabel->setText(T("STRREC_AL"));
    OutcomeLabel->setText(T("STRREC_ESITO"));
    FilterBtn->setText(T("STRREC_FILTRA"));
    WholeLine->setText(T("STRREC_TUTTALINEA"));
    ExportPdfBtn->setText(T("STRREC_ESPORTAPDF"));
    ExportJsonBtn->setText(T("STRREC_ESPORTAJSON"));
    HistoryBtn->setText(T("STRHIST_TITOLO"));
    MeasurementsBtn->setText(T("STRREC_MISURAZIONI") + QStringLiteral("..."));
    if (MeasurementView) MeasurementView->ApplyCaptions();
    CloseBtn->setText(T("STRGLOBAL_CHIUDI"));
    // The indices are saved before the combos are cleared (clearing leaves −1) and restored after;
    // max(…, 0) picks "all" on the first call.
    const int type = TypeCb->currentIndex(), outcome = OutcomeCb->currentIndex();
    TypeCb->clear();
    TypeCb->addItem(T("STRREC_TUTTI"));
    // Entry k is device type k, so the combo index is passed to the filters as the type, with 0
    // for all.
    for (int k = 1; k <= 9; ++k) TypeCb->addItem(DeviceTypeName(static_cast<uint8_t>(k)));
    TypeCb->setCurrentIndex(std::max(type, 0));
    OutcomeCb->clear();
    OutcomeCb->addItem(T("STRREC_TUTTI"));
    for (RecordOutcome o : kOutcomes) OutcomeCb->addItem(OutcomeText(o));
    OutcomeCb->setCurrentIndex(std::max(outcome, 0));
    Table->setHorizontalHeaderLabels({QStringLiteral("#"), T("STRREC_INIZIO"), T("STRREC_MODELLO"),
                                      T("STRREC_SERIALE"), T("STRREC_POSTAZIONE"), T("STRREC_ESITO"),
                                      T("STRREC_MESSAGGIO")});
    Chart->setTitle(T("STRREC_PERGIORNO"));
}

void TRecordsFrm::showEvent(QShowEvent* e) {
    TToolWindow::showEvent(e);
    // Spontaneous shows, such as the window system exposing it again, do not reload; only shows
    // the program requests do.
    if (e->spontaneous()) return;
    ApplyCaptions();
    // The server may have been set in the options meanwhile.
    serverConnInfo_ = ResolveServerConnInfo(LoadStationSettings(), QString());
    if (serverConnInfo_.isEmpty()) {
        // Blocked so that unticking does not run Refresh before the one below.
        const QSignalBlocker quiet(WholeLine);
        WholeLine->setChecked(false);
    }
    WholeLine->setVisible(!serverConnInfo_.isEmpty());
    Refresh();
}

bool TRecordsFrm::Filters(RecordFilters* f) const {
    *f = RecordFilters();
    f->DeviceType = TypeCb->currentIndex();
    bool ok = false;
    const int serial = SerialEdit->text().trimmed().toInt(&ok);
    // An empty or unparsable serial becomes 0.
    f->SerialNumber = ok ? serial : 0;
    // As in the notes archive: an empty field is no bound; a filled one must name a day.
    const auto day = [](const QLineEdit* e, QDate* d) {
        // Slashes are removed so that a field holding only the mask's literals counts as empty.
        const QString digits = e->text().remove(QLatin1Char('/')).trimmed();
        *d = ParsePeriodField(e->text());
        return digits.isEmpty() || d->isValid();
    };
    if (!day(FromEdit, &f->From) || !day(ToEdit, &f->To)) return false;
    f->ByOutcome = OutcomeCb->currentIndex() > 0;
    // Uses the kOutcomes order, offset by the "all" entry.
    if (f->ByOutcome) f->Outcome = kOutcomes[OutcomeCb->currentIndex() - 1];
    return true;
}

void TRecordsFrm::Refresh() {
    RecordFilters f;
    // Invalid filters: no message, and the table stays as it was.
    if (!Filters(&f)) return;
    QString why;
    std::vector<TestRecord> rows;
    if (!list(f, &rows, &why)) {
        // On failure the previous rows, table and chart stay.
        Dialogs().Error(T("STRREC_TITOLO") + QStringLiteral(": ") + LocalisedMessage(why));
        return;
    }
    rows_ = std::move(rows);
    // The box's state is stored with the rows it produced, so later selections go by the rows
    // shown, not by the box as it is now.
    lineRows_ = WholeLine->isChecked();
    ExportPdfBtn->setEnabled(!lineRows_);
    ExportJsonBtn->setEnabled(!lineRows_);
    // With more records than kMaxRows, only the first kMaxRows are shown and the count reads
    // "shown / total".
    const int shown = std::min<int>(static_cast<int>(rows_.size()), kMaxRows);
    // Repainting is held off while the cells are filled.
    Table->setUpdatesEnabled(false);
    Table->clearContents();
    Table->setRowCount(shown);
    for (int i = 0; i < shown; ++i) {
        const TestRecord& r = rows_[static_cast<size_t>(i)];
        const QString cells[] = {QString::number(r.Id),      shortTime(r.StartedAt), r.Model,
                                 RecordSerialText(r),        r.StationName,          OutcomeText(r.Outcome),
                                 LocalisedMessage(r.Message)};
        for (int c = 0; c < 7; ++c)
            Table->setItem(i, c,
                           item(cells[c], c == 0 ? Qt::AlignRight | Qt::AlignVCenter
                                                 : Qt::AlignLeft | Qt::AlignVCenter));
        // Column 5 is the outcome, coloured by outcomeColour.
        Table->item(i, 5)->setBackground(outcomeColour(r.Outcome));
    }
    Table->resizeColumnsToContents();
    Table->setUpdatesEnabled(true);
    CountLabel->setText(shown < static_cast<int>(rows_.size())
                            ? QStringLiteral("%1 / %2").arg(shown).arg(rows_.size())
                            : QString::number(rows_.size()));
    // The chart counts every listed row, not only those in the table.
    fillChart(f);
    // An open measurement view follows the filters.
    if (MeasurementView && MeasurementView->isVisible()) {
        // A line source passes the server's connection info; a local one passes an empty string.
        if (!MeasurementView->SetSource(f, lineRows_ ? serverConnInfo_ : QString(), &why))
            Dialogs().Error(T("STRREC_MISURAZIONI") + QStringLiteral(": ") + why);
    }
}

void TRecordsFrm::fillChart(const RecordFilters& f) {
    std::map<QDate, std::pair<int, int>> perDay;
    for (const TestRecord& r : rows_) {
        const QDate d = QDate::fromString(r.StartedAt.left(10), Qt::ISODate);
        if (!d.isValid()) continue;
        auto& [pass, fail] = perDay[d];
        if (r.Outcome == RecordOutcome::Pass) ++pass;
        // Marginal, aborted and running records add to neither count, but their day is still
        // entered in the map, so it bounds the period.
        if (r.Outcome == RecordOutcome::Fail || r.Outcome == RecordOutcome::Error) ++fail;
    }
    // Every day of the period, also those without tests, so that a gap shows; an open bound
    // ends at the records.
    QDate last = f.To.isValid() ? f.To : (perDay.empty() ? QDate::currentDate() : perDay.rbegin()->first);
    QDate first = f.From.isValid() ? f.From : (perDay.empty() ? last : perDay.begin()->first);
    // A From after To collapses the period to the single day To.
    if (first > last) first = last;
    // Longer periods keep only the latest days: first becomes last − (kMaxDays − 1), giving
    // exactly kMaxDays columns.
    if (first.daysTo(last) >= kMaxDays) first = last.addDays(-(kMaxDays - 1));
    days_.clear();
    passed_.clear();
    failed_.clear();
    for (QDate d = first; d <= last; d = d.addDays(1)) {
        const auto it = perDay.find(d);
        days_ << d;
        passed_ << (it == perDay.end() ? 0 : it->second.first);
        failed_ << (it == perDay.end() ? 0 : it->second.second);
    }

    ClearChart(Chart);
    auto* passSet = new QBarSet(T("STRREC_SUPERATI"));
    auto* failSet = new QBarSet(T("STRREC_FALLITI"));
    passSet->setColor(QColor(0x2e, 0x9e, 0x44));
    failSet->setColor(QColor(0xd0, 0x36, 0x36));
    QStringList labels;
    // Starts at 1 so that an empty chart still gets a range of 0..1 with one interval.
    int top = 1;
    // Every label when they fit, otherwise every few days (the others blank but distinct).
    const int step = std::max(1, static_cast<int>(days_.size()) / 10);
    for (int i = 0; i < days_.size(); ++i) {
        *passSet << passed_[i];
        *failSet << failed_[i];
        top = std::max(top, passed_[i] + failed_[i]);
        // Example: 30 days give step 3, so days 0, 3, 6… carry a date. Any other day i gets i + 1
        // spaces, a string no other label has, since a category axis holds each category text
        // once.
        labels << (i % step == 0 ? days_[i].toString(QStringLiteral("dd/MM"))
                                 : QString(i + 1, QLatin1Char(' ')));
    }
    auto* series = new QStackedBarSeries;
    series->append(passSet);
    series->append(failSet);
    series->setBarWidth(0.8);
    Chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(labels);
    // A day's column is narrower than its date: upright, a date needs only a line's height.
    x->setLabelsAngle(-90);
    // Whole numbers at every tick.
    const int intervals = std::min(top, 4);
    // Example: a busiest day of 7 gives four intervals and a top of 8, with ticks every 2; a top
    // of 3 gives three intervals of 1.
    top = (top + intervals - 1) / intervals * intervals;
    auto* y = new QValueAxis;
    y->setRange(0, top);
    y->setLabelFormat(QStringLiteral("%d"));
    y->setTickCount(intervals + 1);
    Chart->addAxis(x, Qt::AlignBottom);
    Chart->addAxis(y, Qt::AlignLeft);
    // The series is attached to both axes after the chart has them.
    series->attachAxis(x);
    series->attachAxis(y);
}

bool TRecordsFrm::list(const RecordFilters& f, std::vector<TestRecord>* rows, QString* why) {
    // The local store is used unless a server is configured and the box is ticked.
    if (serverConnInfo_.isEmpty() || !WholeLine->isChecked()) return store_.List(f, *rows, why);
    BusyCursor busy;
    LineServer server;
    // A LineServer is opened for each call, under a busy cursor; the listing runs only if opening
    // succeeded.
    return server.OpenChecked(serverConnInfo_, why) && ListLineRecords(server, f, rows, why);
}

bool TRecordsFrm::selected(TestRecord* r) const {
    const int row = Table->currentRow();
    // Another station's record: its id is that station's, not one of this database.
    if (lineRows_ || row < 0 || row >= static_cast<int>(rows_.size())) return false;
    QString why;
    // The row's id reloads the whole record from the store; a load failure is reported and counts
    // as no selection.
    if (store_.Load(rows_[static_cast<size_t>(row)].Id, *r, &why)) return true;
    Dialogs().Error(T("STRREC_TITOLO") + QStringLiteral(": ") + LocalisedMessage(why));
    return false;
}

void TRecordsFrm::ShowSteps(int row) {
    // Selects the row so that selected() reads the double-clicked one.
    Table->selectRow(row);
    TestRecord r;
    if (selected(&r)) showSteps(r);
}

void TRecordsFrm::ShowRecord(qint64 id) {
    TestRecord r;
    QString why;
    // Shown before loading, so the steps or the error appear over it; the error text is passed as
    // is, without LocalisedMessage.
    ShowToolWindow();
    if (store_.Load(id, r, &why))
        showSteps(r);
    else
        Dialogs().Error(why);
}

void TRecordsFrm::HistoryBtnClick() {
    TestRecord r;
    // A record without a serial number (0) does not open a history.
    if (selected(&r) && r.SerialNumber != 0) Nav().OpenHistory(r.DeviceType, r.SerialNumber, QString());
}

void TRecordsFrm::showSteps(const TestRecord& r) {
    // Not modal: the list stays usable, and each double-click shows its own record.
    delete StepsDlg;
    StepsDlg = new QDialog(this);
    QDialog& d = *StepsDlg;
    // The dialog deletes itself when closed.
    d.setAttribute(Qt::WA_DeleteOnClose);
    d.setObjectName(QStringLiteral("RecordStepsDlg"));
    d.setWindowTitle(T("STRREC_PASSI") + QStringLiteral(" \u2014 ") + r.Model + QLatin1Char(' ') +
                     RecordSerialText(r));
    auto* layout = new QVBoxLayout(&d);
    auto* steps = new QTableWidget(static_cast<int>(r.Steps.size()), 5, &d);
    steps->setObjectName(QStringLiteral("StepsTable"));
    steps->verticalHeader()->hide();
    steps->setEditTriggers(QAbstractItemView::NoEditTriggers);
    steps->setHorizontalHeaderLabels(
        {QStringLiteral("#"), T("STRREC_PASSO"), T("STRREC_TEMPO"), T("STRREC_MISURA"), QString()});
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    for (int i = 0; i < static_cast<int>(r.Steps.size()); ++i) {
        const TestStep& s = r.Steps[static_cast<size_t>(i)];
        steps->setItem(i, 0, item(QString::number(s.Seq), right));
        steps->setItem(i, 1, item(StepText(s)));
        // AtMs shown in seconds with two decimals: 1234 ms shows as 1.23.
        steps->setItem(i, 2, item(QString::number(s.AtMs / 1000.0, 'f', 2), right));
        // A negative OnMs leaves the cell blank.
        steps->setItem(i, 3, item(s.OnMs >= 0 ? QString::number(s.OnMs) : QString(), right));
        steps->setItem(i, 4, item(s.Ok ? QStringLiteral("OK") : QStringLiteral("KO"), Qt::AlignCenter));
        steps->item(i, 4)->setBackground(outcomeColour(s.Ok ? RecordOutcome::Pass : RecordOutcome::Fail));
    }
    steps->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    steps->resizeColumnsToContents();
    // The step's text column takes the spare width.
    steps->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    layout->addWidget(steps);
    auto* close = new QPushButton(T("STRGLOBAL_CHIUDI"), &d);
    connect(close, &QPushButton::clicked, &d, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    d.resize(520, 560);
    d.show();
}

void TRecordsFrm::ExportPdfBtnClick() {
    TestRecord r;
    // Local records only: selected() refuses line rows.
    if (selected(&r)) SaveCertificateAs(r);
}

void TRecordsFrm::ExportJsonBtnClick() {
    TestRecord r;
    if (selected(&r)) writeJson(r);
}

void TRecordsFrm::MeasurementsBtnClick() {
    RecordFilters f;
    if (!Filters(&f)) return;
    // Created once and then reused, with this window as its parent.
    if (!MeasurementView) MeasurementView = new TMeasurementView(store_, this);
    QString why;
    // Goes by the box's current state rather than lineRows_; on failure the view is not shown.
    if (!MeasurementView->SetSource(f, WholeLine->isChecked() ? serverConnInfo_ : QString(), &why)) {
        Dialogs().Error(T("STRREC_MISURAZIONI") + QStringLiteral(": ") + why);
        return;
    }
    MeasurementView->show();
    MeasurementView->raise();
}
