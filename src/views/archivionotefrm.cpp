/*
 * Runs the notes archive view and a read-only viewer for other stations' notes.
 * ComputeArchivioLayout is a pure function from the visible size and measured captions to a font
 * size and a rectangle per control; FormResize feeds it through layoutInput and applies the
 * result. FormShow resets every filter control with signals blocked, then reads the filters and
 * lists once. After that, any control change goes through FilterChanged, which does the same two
 * steps. RunArchiveQuery lists either this bench's notes through dm_ or the line server's notes
 * into lineRows_, and a non-empty lineRows_ tells the double click and the history menu that the
 * rows belong to other stations.
 */
#include "archivionotefrm.h"

#include "noteslistmodel.h"

#include "core/dialogs.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/stationsettings.h"
#include "line/linenotes.h"
#include "line/lineserver.h"
#include "notes/dm.h"
#include "protocol/devicestate.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTableView>
#include <algorithm>

namespace {

// The columns' widths at the usual font; wider when their texts need it.
const int kColumnWidth[4] = {200, 120, 184, 600};

// Returns the item that measures widest, the first of any ties, since only a strictly larger width
// replaces it; an empty list gives an empty string.
QString widest(const QStringList& items, const std::function<int(const QString&)>& width) {
    QString w;
    int best = -1;
    for (const QString& s : items)
        if (width(s) > best) best = width(s), w = s;
    return w;
}

// rowH is the tallest control, so every row of the strip is that high. widestGroup is the widest
// group with its inner gaps, and the content must be at least that wide for no group to be
// clipped.
struct Strip {
    // Widths of the controls in their groups, in the order the rectangles are filled.
    std::vector<std::vector<int>> groups;
    int rowH = 0, widestGroup = 0;
};

} // namespace

// Tries font sizes from the preferred one downward, measuring every control at each, and keeps the
// first size at which the widest group fits the width and the strip, a minimal list and the close
// button fit the height. Size 8 is kept even when nothing fits, and the content then grows past W
// or H.
ArchivioLayout ComputeArchivioLayout(const ArchivioLayoutInput& in) {
    ArchivioLayout o;
    // A preferred size below 8 starts at 8, and the loop then stops on its first pass.
    int s = std::max(in.PreferredFont, 8);
    int M = 6, lh = 0, gridMinH = 0, esciH = 0, esciW = 0;
    Strip strip;
    const auto needs = [&](int size) {
        const auto m = [&](ControlKind k, const QString& t) { return in.Measure(k, t, size); };
        lh = m(ControlKind::Label, QStringLiteral("Hg")).height();
        // The margin grows with the font: a label 16 high gives max(6, 8) = 8.
        M = std::max(6, lh / 2);
        const auto textW = [&](const QString& t) { return m(ControlKind::Label, t).width(); };
        // The order here is the order of the rectangles in flow and of the indices used for the
        // groups below; changing one means changing all three.
        const QSize sizes[] = {
            m(ControlKind::CheckBox, in.FiltraTipoQlm),
            m(ControlKind::ComboBox, widest(in.TypeItems, textW)),
            m(ControlKind::CheckBox, in.FiltraSerialNumber),
            m(ControlKind::SpinBox, QStringLiteral("99999999")),
            m(ControlKind::Label, in.StrDa),
            m(ControlKind::LineEdit, QStringLiteral("00/00/00")),
            m(ControlKind::Label, in.StrA),
            m(ControlKind::LineEdit, QStringLiteral("00/00/00")),
            m(ControlKind::Label, in.LabelOrdinamento),
            m(ControlKind::ComboBox, widest(in.OrderItems, textW)),
            in.TuttaLinea.isEmpty() ? QSize() : m(ControlKind::CheckBox, in.TuttaLinea),
        };
        strip = Strip();
        for (const QSize& z : sizes) strip.rowH = std::max(strip.rowH, z.height());
        // Groups that wrap as a whole: type switch with its list, serial switch with its number,
        // the four period controls, and the order label with its list.
        strip.groups = {{sizes[0].width(), sizes[1].width()},
                        {sizes[2].width(), sizes[3].width()},
                        {sizes[4].width(), sizes[5].width(), sizes[6].width(), sizes[7].width()},
                        {sizes[8].width(), sizes[9].width()}};
        // Without a line server the switch gets no group, so flow never touches its rectangle and
        // it stays an empty QRect.
        if (!in.TuttaLinea.isEmpty()) strip.groups.push_back({sizes[10].width()});
        for (const auto& g : strip.groups) {
            int w = 0;
            for (int x : g) w += x;
            // Parts are M apart: widths 100 and 80 with M 8 give 188.
            strip.widestGroup = std::max(strip.widestGroup, w + int(g.size() - 1) * M);
        }
        const QSize esci = m(ControlKind::IconButton, in.Esci);
        esciW = esci.width();
        esciH = esci.height();
        // The header and five rows of the list.
        gridMinH = 6 * (lh + 8) + 4;
        // Reset on each call, since needs runs once per font size tried and the widths must not
        // keep a larger size's result.
        for (int c = 0; c < 4; ++c) o.ColumnWidth[c] = kColumnWidth[c];
        const QString samples[4] = {widest(in.TypeItems, textW), QStringLiteral("M00000000"),
                                    QStringLiteral("0000-00-00 00:00:00"), QString()};
        // A column is at least its base width, its title plus 2 * lh, and its sample text plus lh.
        for (int c = 0; c < 4; ++c)
            o.ColumnWidth[c] =
                std::max({o.ColumnWidth[c], textW(in.ColumnTitle[c]) + 2 * lh, textW(samples[c]) + lh});
    };

    // Rows of groups, wrapped at `width`; returns the strip's height and fills the rectangles.
    const auto flow = [&](int width, bool place) {
        // Filled in the same order as `sizes`; index i runs across all groups.
        QRect* rects[] = {&o.FiltraTipoQlm,
                          &o.FiltroTipoQlm,
                          &o.FiltraSerialNumber,
                          &o.FiltroSerialNumber,
                          &o.StrDa,
                          &o.PeriodoDaEB,
                          &o.StrA,
                          &o.PeriodoAEB,
                          &o.LabelOrdinamento,
                          &o.OrdinamentoCB,
                          &o.TuttaLinea};
        int x = M, y = M, i = 0;
        for (const auto& g : strip.groups) {
            int gw = int(g.size() - 1) * M;
            for (int w : g) gw += w;
            // A group moves to a new row only when it is not first on its row and would cross the
            // right margin. With width 600, M 8 and x 400, a group 200 wide needs 600 > 592 and
            // wraps; a group wider than the whole width stays and overruns.
            if (x > M && x + gw > width - M) {
                x = M;
                y += strip.rowH + M;
            }
            for (int w : g) {
                if (place) *rects[i] = QRect(x, y, w, strip.rowH);
                x += w + M;
                ++i;
            }
            // With the M already added after the last part, groups end up 2 * M apart.
            x += M; // groups stand further apart than their parts
        }
        // The strip's height without its top margin: a single row at y = M gives exactly rowH.
        return y + strip.rowH - M;
    };

    // Only the loop's exit keeps s, so needs and strip hold the chosen size's measures afterwards.
    for (;; --s) {
        needs(s);
        const int stripH = flow(in.W, false);
        const bool fitsWide = strip.widestGroup + 2 * M <= in.W;
        // Top margin, strip, gap, minimal list, gap, close button, bottom margin.
        const bool fitsHigh = M + stripH + M + gridMinH + M + esciH + M <= in.H;
        if (s <= 8 || (fitsWide && fitsHigh)) break;
    }
    o.FontSize = s;
    // Wider than the visible area only when a group or the close button needs it.
    o.Content.setWidth(std::max(in.W, std::max(strip.widestGroup, esciW) + 2 * M));
    // The final placement wraps at the content width, which is in.W unless the content had to
    // grow.
    const int stripH = flow(o.Content.width(), true);
    o.Content.setHeight(std::max(in.H, M + stripH + M + gridMinH + M + esciH + M));
    const int gridTop = M + stripH + M;
    const int esciTop = o.Content.height() - M - esciH;
    // The list takes all the height between the strip and the close button, so any spare height
    // goes to the list.
    o.DBGrid = QRect(M, gridTop, o.Content.width() - 2 * M, esciTop - M - gridTop);
    // The close button sits at the bottom right corner of the content.
    o.Esci = QRect(o.Content.width() - M - esciW, esciTop, esciW, esciH);
    return o;
}

// ---------------------------------------------------------------------------------------------

TArchivioNoteFrm::TArchivioNoteFrm(TDm& dm, QWidget* parent)
    : TViewFrm(QStringLiteral("ArchivioNoteFrm"), parent), dm_(dm) {
    // Stands until FormShow calls ApplyCaptions.
    setWindowTitle(QStringLiteral("Archivio Note"));
    resize(1160, 640);
    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    // The controls are children of this widget and are placed by hand in FormResize, so the scroll
    // area scrolls them together.
    ScrollContent = new QWidget;
    ScrollContent->setObjectName(QStringLiteral("ScrollContent"));
    ScrollBox1->setWidget(ScrollContent);
    QWidget* c = ScrollContent;

    FiltraTipoQlm = new QCheckBox(QStringLiteral("Filtra per tipo QLM"), c);
    FiltraTipoQlm->setObjectName(QStringLiteral("FiltraTipoQlm"));
    FiltroTipoQlm = new QComboBox(c);
    FiltroTipoQlm->setObjectName(QStringLiteral("FiltroTipoQlm"));
    FiltraSerialNumber = new QCheckBox(QStringLiteral("Filtra per numero di serie"), c);
    FiltraSerialNumber->setObjectName(QStringLiteral("FiltraSerialNumber"));
    FiltroSerialNumber = new QSpinBox(c);
    FiltroSerialNumber->setObjectName(QStringLiteral("FiltroSerialNumber"));
    // The top of the range matches the "99999999" sample the layout measures this box with.
    FiltroSerialNumber->setRange(1, 99999999);
    StrDa = makeLabel(QStringLiteral("StrDa"), QStringLiteral("Dal"), c);
    StrA = makeLabel(QStringLiteral("StrA"), QStringLiteral("Al"), c);
    for (QLineEdit** e : {&PeriodoDaEB, &PeriodoAEB}) {
        *e = new QLineEdit(c);
        // Day, month, two-digit year; what is left blank shows as '_'.
        (*e)->setInputMask(QStringLiteral("99/99/99;_"));
    }
    PeriodoDaEB->setObjectName(QStringLiteral("PeriodoDaEB"));
    PeriodoAEB->setObjectName(QStringLiteral("PeriodoAEB"));
    StrDa->setBuddy(PeriodoDaEB);
    StrA->setBuddy(PeriodoAEB);
    LabelOrdinamento = makeLabel(QStringLiteral("LabelOrdinamento"), QStringLiteral("Ordinamento"), c);
    OrdinamentoCB = new QComboBox(c);
    OrdinamentoCB->setObjectName(QStringLiteral("OrdinamentoCB"));
    LabelOrdinamento->setBuddy(OrdinamentoCB);

    // The list is read-only with one whole row selected at a time; notes are changed only through
    // the editor.
    DBGrid = new QTableView(c);
    DBGrid->setObjectName(QStringLiteral("DBGrid"));
    model_ = new NotesListModel(this);
    DBGrid->setModel(model_);
    DBGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid->setWordWrap(false);
    DBGrid->setAlternatingRowColors(true);
    DBGrid->setTextElideMode(Qt::ElideRight);
    DBGrid->verticalHeader()->hide();
    DBGrid->horizontalHeader()->setStretchLastSection(true);
    DBGrid->horizontalHeader()->setHighlightSections(false);

    TuttaLinea = new QCheckBox(c);
    TuttaLinea->setObjectName(QStringLiteral("TuttaLinea"));
    // Hidden until FormShow finds a line server configured.
    TuttaLinea->hide();

    Esci = makeButton(QStringLiteral("Esci"), QStringLiteral("Esci"), c);
    Esci->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

    // Every filter control reruns the query at once, with no apply button.
    connect(FiltraTipoQlm, &QCheckBox::toggled, this, &TArchivioNoteFrm::FilterChanged);
    connect(FiltraSerialNumber, &QCheckBox::toggled, this, &TArchivioNoteFrm::FilterChanged);
    connect(FiltroTipoQlm, &QComboBox::currentIndexChanged, this, &TArchivioNoteFrm::FilterChanged);
    connect(FiltroSerialNumber, &QSpinBox::valueChanged, this, &TArchivioNoteFrm::FilterChanged);
    connect(PeriodoDaEB, &QLineEdit::textChanged, this, &TArchivioNoteFrm::FilterChanged);
    connect(PeriodoAEB, &QLineEdit::textChanged, this, &TArchivioNoteFrm::FilterChanged);
    connect(OrdinamentoCB, &QComboBox::currentIndexChanged, this, &TArchivioNoteFrm::FilterChanged);
    connect(TuttaLinea, &QCheckBox::toggled, this, &TArchivioNoteFrm::FilterChanged);
    connect(DBGrid, &QTableView::doubleClicked, this, &TArchivioNoteFrm::DBGridDblClick);
    // Beside the designed controls, so the layout stays as it is: the device's history is a
    // right click on its note away.
    DBGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DBGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The row under the cursor, not the selected one; a click below the last row gives -1 and
        // opens no menu.
        const int row = DBGrid->indexAt(at).row();
        if (row < 0) return;
        QMenu menu(this);
        menu.addAction(LanguageText(QStringLiteral("STRHIST_TITOLO")), this,
                       [this, row] { HistoryOfRow(row); });
        menu.exec(DBGrid->viewport()->mapToGlobal(at));
    });
    connect(Esci, &QPushButton::clicked, this, &QDialog::reject);
    // Made once and reused for every whole-line note; as a child it goes with the view.
    LineNoteWindow = new TLineNoteFrm(this);
}

TArchivioNoteFrm::~TArchivioNoteFrm() = default;

void TArchivioNoteFrm::ApplyCaptions() {
    setWindowTitle(t_("STR_NOTE_ARCHIVIO"));
    Esci->setText(t_("STRGLOBAL_ESCI"));
    StrDa->setText(t_("STR_NOTE_FROM"));
    StrA->setText(t_("STR_NOTE_TO"));
    LabelOrdinamento->setText(t_("STR_NOTE_ORDINAMENTO"));
    FiltraTipoQlm->setText(t_("STR_NOTE_FILTRO_TIPO_QLM"));
    FiltraSerialNumber->setText(t_("STR_NOTE_FILTRO_SERIAL_NUMBER"));
    TuttaLinea->setText(t_("STR_NOTE_TUTTA_LINEA"));
    // Kept for RunArchiveQuery's error message.
    errorText_ = t_("STR_NOTE_ERRORE");
    const QString titles[4] = {t_("STR_NOTE_TIPO_QLM"), t_("STR_NOTE_SERIAL_NUMBER"), t_("STR_NOTE_DATA_ORA"),
                               t_("STR_NOTE_TITOLO")};
    model_->SetTitles(titles);
    // Without the blocker, clearing and refilling the list would emit currentIndexChanged and run
    // a query against a half-filled list.
    const QSignalBlocker block(OrdinamentoCB);
    OrdinamentoCB->clear();
    OrdinamentoCB->addItems({t_("STR_NOTE_DATA_ORA"), t_("STR_NOTE_SERIAL_NUMBER")});
}

void TArchivioNoteFrm::FormShow() {
    ApplyCaptions();
    {
        // All the resets below would each start a query; blocked, the view lists once after them.
        const QSignalBlocker b1(FiltraTipoQlm), b2(FiltroTipoQlm), b3(FiltraSerialNumber),
            b4(FiltroSerialNumber), b5(PeriodoDaEB), b6(PeriodoAEB), b7(OrdinamentoCB), b8(TuttaLinea);
        // Read again each time the view opens, so a server set up since then shows the switch.
        serverConnInfo_ = ResolveServerConnInfo(LoadStationSettings(), QString());
        TuttaLinea->setChecked(false);
        TuttaLinea->setVisible(!serverConnInfo_.isEmpty());
        FiltraTipoQlm->setChecked(false);
        FiltroTipoQlm->clear();
        // Items for type codes 1 to 9, so an item's index plus one is its type code, as
        // ReadFilters takes it.
        for (int type = 1; type <= 9; ++type)
            FiltroTipoQlm->addItem(DeviceTypeName(static_cast<uint8_t>(type)));
        FiltroTipoQlm->setCurrentIndex(0);
        FiltraSerialNumber->setChecked(false);
        FiltroSerialNumber->setValue(1);
        // Today can be replaced, so the opening period is fixed in tests.
        const ArchiveFilters opening = OpeningArchiveFilters(Today());
        PeriodoDaEB->setText(FormatPeriodField(opening.PeriodFrom));
        PeriodoAEB->setText(FormatPeriodField(opening.PeriodTo));
        OrdinamentoCB->setCurrentIndex(0);
    }
    ReadFilters();
    RunArchiveQuery();
    // Last, because the layout measures the captions and item texts set above.
    FormResize();
}

void TArchivioNoteFrm::ReadFilters() {
    Filters.FilterByType = FiltraTipoQlm->isChecked();
    // Index 0 is type code 1.
    Filters.FilterTypeCode = FiltroTipoQlm->currentIndex() + 1;
    Filters.FilterBySerial = FiltraSerialNumber->isChecked();
    Filters.FilterSerialNumber = FiltroSerialNumber->value();
    // The shown text keeps the mask's blanks, so a half-typed date reads as no date at all.
    Filters.PeriodFrom = ParsePeriodField(PeriodoDaEB->displayText());
    Filters.PeriodTo = ParsePeriodField(PeriodoAEB->displayText());
    // currentIndex is -1 for an empty list; that reads as the first order.
    Filters.Order = ArchiveOrderOfItem(std::max(OrdinamentoCB->currentIndex(), 0));
}

void TArchivioNoteFrm::RunArchiveQuery() {
    std::vector<NoteRecord> notes;
    QString why;
    bool ok;
    if (!serverConnInfo_.isEmpty() && TuttaLinea->isChecked()) {
        std::vector<LineNote> rows;
        {
            // The cursor and the server connection end before the list is filled and any error
            // dialog shows.
            BusyCursor busy;
            LineServer server;
            // The listing runs only when the connection opened; `why` holds the reason of
            // whichever step failed.
            ok = server.OpenChecked(serverConnInfo_, &why) && ListLineNotes(server, Filters, &rows, &why);
        }
        for (const LineNote& r : rows) {
            // Another station's note is not edited here: no id, and the station before the title.
            NoteRecord listed = r.Note;
            // Id 0 marks the row as not editable here; NoteIdAt then gives 0 for it.
            listed.NoteId = 0;
            listed.Title = r.StationName + QStringLiteral(" \u2014 ") + r.Note.Title;
            notes.push_back(listed);
        }
        // Same order as `notes`, so a list row indexes lineRows_ directly.
        lineRows_ = std::move(rows);
    } else {
        lineRows_.clear();
        ok = dm_.ListNotes(BuildArchiveStatement(Filters), notes, &why);
    }
    model_->Reset(notes); // empty after a failure
    if (!ok) Dialogs().Error(errorText_ + QStringLiteral(": ") + LocalisedMessage(why));
}

void TArchivioNoteFrm::FilterChanged() {
    ReadFilters();
    RunArchiveQuery();
}

// Works on the current row; with no current index it takes the first row.
void TArchivioNoteFrm::DBGridDblClick() {
    if (RowCount() == 0) return;
    const int row = std::max(DBGrid->currentIndex().row(), 0);
    // Rows of the whole line open in the read-only viewer and never in the editor.
    if (!lineRows_.empty()) {
        if (row < int(lineRows_.size())) LineNoteWindow->ShowNote(lineRows_[size_t(row)]);
        return;
    }
    // EditNote can be cleared, and then a double click does nothing.
    if (!EditNote) return;
    const int id = NoteIdAt(row);
    if (id == 0) return;
    EditNote(id);
    // The editor may have changed or deleted the note, so the list is read again.
    RunArchiveQuery();
    // Back on the same note when it is still listed, so the technician keeps their place.
    for (int r = 0; r < RowCount(); ++r)
        if (NoteIdAt(r) == id) {
            DBGrid->selectRow(r);
            break;
        }
}

// The model's device for the row, replaced by the line row's own when whole-line rows are listed.
void TArchivioNoteFrm::HistoryOfRow(int row) {
    std::pair<int, int> device = model_->DeviceAt(row);
    if (!lineRows_.empty() && row >= 0 && row < int(lineRows_.size()))
        device = {lineRows_[size_t(row)].Note.DeviceType, lineRows_[size_t(row)].Note.SerialNumber};
    // Serial number 0 means no device to show.
    if (device.second != 0) Nav().OpenHistory(device.first, device.second, QString());
}

// Lets the list's rows go while the view is closed; FormShow lists again.
void TArchivioNoteFrm::FormCloseQuery() {
    model_->Reset({});
    lineRows_.clear();
}

int TArchivioNoteFrm::RowCount() const {
    return model_->RowCount();
}
int TArchivioNoteFrm::NoteIdAt(int row) const {
    return model_->NoteIdAt(row);
}
QString TArchivioNoteFrm::CellText(int row, int column) const {
    return model_->Text(row, column);
}

// Gathers the captions as they now read, so the layout follows the language in use.
ArchivioLayoutInput TArchivioNoteFrm::layoutInput(int w, int h) const {
    ArchivioLayoutInput in;
    in.W = w;
    in.H = h;
    in.PreferredFont = NotesPreferredFontSize(QApplication::font().pointSize());
    in.FiltraTipoQlm = FiltraTipoQlm->text();
    in.FiltraSerialNumber = FiltraSerialNumber->text();
    in.StrDa = StrDa->text();
    in.StrA = StrA->text();
    in.LabelOrdinamento = LabelOrdinamento->text();
    in.Esci = Esci->text();
    // Only when a server is configured, matching the switch's visibility; empty text tells the
    // layout to leave it out.
    if (!serverConnInfo_.isEmpty()) in.TuttaLinea = TuttaLinea->text();
    for (int i = 0; i < FiltroTipoQlm->count(); ++i) in.TypeItems << FiltroTipoQlm->itemText(i);
    for (int i = 0; i < OrdinamentoCB->count(); ++i) in.OrderItems << OrdinamentoCB->itemText(i);
    for (int c = 0; c < 4; ++c)
        in.ColumnTitle[c] = model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    in.Measure = MeasureFor(this);
    return in;
}

void TArchivioNoteFrm::FormResize() {
    ScrollBox1->setGeometry(rect());
    ArchivioLayout l = ComputeArchivioLayout(layoutInput(width(), height()));
    // Content that scrolls one way loses a scroll bar's room the other way.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ScrollBox1);
    // Once content scrolls one way, its bar takes room the other way: content taller than the view
    // gets a vertical bar, so the width shrinks by the bar and the layout is made again. There is
    // only this one second pass.
    if (l.Content.width() > width() || l.Content.height() > height()) {
        const int w = width() - (l.Content.height() > height() ? bar : 0);
        const int h = height() - (l.Content.width() > width() ? bar : 0);
        l = ComputeArchivioLayout(layoutInput(w, h));
    }
    // Set before placing, so the controls draw in the font the rectangles were measured for.
    SetFontSize(this, l.FontSize);
    ScrollContent->resize(l.Content);
    const std::pair<QWidget*, QRect> places[] = {
        {FiltraTipoQlm, l.FiltraTipoQlm},
        {FiltroTipoQlm, l.FiltroTipoQlm},
        {FiltraSerialNumber, l.FiltraSerialNumber},
        {FiltroSerialNumber, l.FiltroSerialNumber},
        {StrDa, l.StrDa},
        {PeriodoDaEB, l.PeriodoDaEB},
        {StrA, l.StrA},
        {PeriodoAEB, l.PeriodoAEB},
        {LabelOrdinamento, l.LabelOrdinamento},
        {OrdinamentoCB, l.OrdinamentoCB},
        {TuttaLinea, l.TuttaLinea},
        {DBGrid, l.DBGrid},
        {Esci, l.Esci},
    };
    for (const auto& [w, r] : places) w->setGeometry(r);
    // The header does not always follow its window's font; the widths are measured for that one.
    DBGrid->horizontalHeader()->setFont(font());
    const QFontMetrics fm(DBGrid->font());
    // Row height fm.height() + 8 matches the lh + 8 rows the layout allowed for the list's
    // minimum.
    DBGrid->verticalHeader()->setDefaultSectionSize(fm.height() + 8);
    for (int c = 0; c < 4; ++c) DBGrid->setColumnWidth(c, l.ColumnWidth[c]);
}

// A modal dialog of selectable labels and read-only editors; the form rows' captions are set by
// ShowNote.
TLineNoteFrm::TLineNoteFrm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LineNoteFrm"));
    setModal(true);
    auto* form = new QFormLayout(this);
    const auto label = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    Device = label("Device");
    Station = label("Station");
    When = label("When");
    Counters = label("Counters");
    Title = new QLineEdit(this);
    Title->setObjectName(QStringLiteral("Title"));
    Title->setReadOnly(true);
    Text = new QPlainTextEdit(this);
    Text->setObjectName(QStringLiteral("Text"));
    Text->setReadOnly(true);
    Close = new QPushButton(this);
    Close->setObjectName(QStringLiteral("Close"));
    connect(Close, &QPushButton::clicked, this, &QDialog::reject);
    // The device line spans the whole row; the other fields get an empty caption now and their
    // text in ShowNote.
    form->addRow(Device);
    form->addRow(QString(), Station);
    form->addRow(QString(), When);
    form->addRow(QString(), Title);
    form->addRow(QString(), Text);
    form->addRow(QString(), Counters);
    form->addRow(Close);
}

void TLineNoteFrm::ShowNote(const LineNote& n) {
    const auto t = [](const char* key) { return LanguageText(QString::fromLatin1(key)); };
    // The layout set in the constructor, so the cast holds.
    auto* form = static_cast<QFormLayout*>(layout());
    const std::pair<QWidget*, const char*> captions[] = {{Station, "STR_NOTE_STAZIONE"},
                                                         {When, "STR_NOTE_DATA_ORA"},
                                                         {Title, "STR_NOTE_TITOLO"},
                                                         {Text, "STR_NOTE_NOTA"},
                                                         {Counters, "STRTEST_CONTATORI"}};
    for (const auto& [w, key] : captions)
        if (auto* l = qobject_cast<QLabel*>(form->labelForField(w))) l->setText(t(key));
    setWindowTitle(t("STR_NOTE_STAZIONE") + QStringLiteral(": ") + n.StationName);
    Close->setText(t("STRGLOBAL_CHIUDI"));
    const NoteRecord& note = n.Note;
    Device->setText(DeviceTypeName(static_cast<uint8_t>(note.DeviceType)) + QStringLiteral("  S.N.: ") +
                    NoteSerialText(note.CustomerCode, note.SerialNumber));
    Station->setText(n.StationName);
    When->setText(note.DateTime);
    Title->setText(note.Title);
    Text->setPlainText(note.Text);
    // The counters the note's model has, as the editor lists them.
    const CapabilitySet c = CapabilitiesOf(note.DeviceType);
    QStringList lines;
    // Counters 1 to 8, only those the device type has; a counter stored as -1 shows as "?".
    for (int k = 1; k <= 8; ++k)
        if (c.CounterPresent[k])
            lines << DeviceText(QStringLiteral("STR_DESCR_CONTATORE") + ZeroPadDecimal(k, 2)) +
                         QStringLiteral(": ") +
                         (note.Counters[k] == -1 ? QStringLiteral("?") : QString::number(note.Counters[k]));
    Counters->setText(lines.join(QLatin1Char('\n')));
    // Blocks until the dialog is closed.
    exec();
}
