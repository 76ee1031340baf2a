/*
 * Lays out and runs the modal note editor. ComputeEditNotaLayout tries font sizes downward through
 * layoutAt until the panel fits the client area, and FormResize applies the result to the widgets,
 * with the captions taken from the widgets themselves through layoutInput. EditNote records which
 * note to open and runs the window modally. On showing, FormShow loads the stored note or takes
 * the connected device's state into note_, fills the labels and sizes the window. Confirm saves
 * through dm_ and accepts; cancel, delete and a note that cannot be loaded close through leave(),
 * which skips the unsaved-text question that reject() asks on every other way out.
 */
#include "editnotafrm.h"

#include "core/dialogs.h"
#include "core/language.h"
#include "files/customers.h"
#include "notes/dm.h"
#include "protocol/devicestate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QStyleOptionSpinBox>
#include <QTimer>
#include <algorithm>

namespace {

// The widest counter a device can report.
const QString kWidestCounter = QStringLiteral("-2147483648");

// Places every control at font size s, building the panel outward from measured text so its size
// is the smallest that holds the header, the body and the button row. All eight counter rows get a
// place whether or not showDevice hides them, so the counters' group keeps its size from one
// device to another.
EditNotaLayout layoutAt(const EditNotaLayoutInput& in, int s) {
    const auto size = [&](ControlKind k, const QString& text) { return in.Measure(k, text, s); };
    EditNotaLayout o;
    o.FontSize = s;
    const int lh = size(ControlKind::Label, QStringLiteral("Hg")).height();
    const int M = std::max(6, lh / 2);

    const QSize tipo = size(ControlKind::BoldLabel, in.TipoQlm),
                serial = size(ControlKind::BoldLabel, in.Serializzazione),
                when = size(ControlKind::Label, in.DateTime);
    const int headerH = std::max({tipo.height(), serial.height(), when.height(), lh});

    // The counters: names from x 25, values from x 320, further right when the names need it.
    int nameW = 80, valueW = size(ControlKind::Label, kWidestCounter).width();
    // Counters are numbered 1 to 8 and slot 0 of the arrays is unused; the value column is never
    // narrower than the text of the most negative 32-bit count.
    for (int k = 1; k <= 8; ++k) {
        nameW = std::max(nameW, size(ControlKind::Label, in.CounterName[k]).width());
        valueW = std::max(valueW, size(ControlKind::Label, in.CounterValue[k]).width());
    }
    // Example: names 200 wide with M 8 end at 241, so the values start at 320; names 300 wide push
    // the values to 341.
    const int nameX = 25, valueX = std::max(320, nameX + nameW + 2 * M);
    // Each row is one line high, with at least 4 pixels between rows.
    const int rowH = lh, pitch = rowH + std::max(4, lh / 3);
    const QSize frame = size(ControlKind::GroupBox, in.ContatoriTitle);
    const int titleRoom = size(ControlKind::Label, in.ContatoriTitle).width() +
                          2 * size(ControlKind::Label, QStringLiteral("M")).width();
    // The group is wide enough for its values plus its frame, or for its title with two letters to
    // spare, whichever is more.
    const int gbW = std::max(valueX + valueW + M + frame.width(), titleRoom);
    // Eight rows: the last starts 7 pitches down, then one row height, a margin and the frame.
    const int gbH = 7 * pitch + rowH + M + frame.height();
    for (int k = 1; k <= 8; ++k) {
        o.CounterName[k] = QRect(nameX, (k - 1) * pitch, nameW, rowH);
        o.CounterValue[k] = QRect(valueX, (k - 1) * pitch, valueW, rowH);
    }

    const QSize titolo = size(ControlKind::Label, in.Titolo), nota = size(ControlKind::Label, in.Nota);
    const int editH = size(ControlKind::LineEdit, QStringLiteral("Hg")).height();
    // The right column is at least as wide as 48 letters x, and as wide as either caption.
    const int rightW = std::max(
        {size(ControlKind::Label, QString(48, QLatin1Char('x'))).width(), titolo.width(), nota.width()});
    // The note's text box is guaranteed four lines; any extra height the counters' group adds to
    // the body also goes to it, since EditNota stretches down to bodyBottom.
    const int rightMinH = titolo.height() + M / 2 + editH + M + nota.height() + M / 2 + 4 * lh;
    const int bodyH = std::max(gbH, rightMinH);

    // All three buttons share the widest width and the tallest height found among them.
    int bw = 0, bh = 0;
    for (const QString* c : {&in.Annulla, &in.Elimina, &in.Conferma}) {
        const QSize b = size(ControlKind::PushButton, *c);
        bw = std::max(bw, b.width());
        bh = std::max(bh, b.height());
    }

    // The panel width is the widest of the body, the header and the button row, so none of the
    // three is cut off.
    const int PW = std::max({M + gbW + 2 * M + rightW + M,
                             M + tipo.width() + 2 * M + serial.width() + 2 * M + when.width() + M,
                             M + 3 * bw + 4 * M + M});
    const int PH = M + headerH + M + bodyH + M + bh + M;
    o.Panel = QRect(0, 0, PW, PH);

    o.TipoQlm = QRect(M, M, tipo.width(), headerH);
    o.Serializzazione = QRect(M + tipo.width() + 2 * M, M, serial.width(), headerH);
    // The date is pinned to the right edge, so a wider panel leaves the gap between it and the
    // serial number.
    o.DateTime = QRect(PW - M - when.width(), M, when.width(), headerH);

    const int bodyTop = M + headerH + M, bodyBottom = bodyTop + bodyH;
    o.ContatoriGB = QRect(M, bodyTop, gbW, bodyH);
    const int x0 = M + gbW + 2 * M, rw = PW - x0 - M;
    int y = bodyTop;
    o.LabelTitolo = QRect(x0, y, rw, titolo.height());
    y += titolo.height() + M / 2;
    o.EditTitolo = QRect(x0, y, rw, editH);
    y += editH + M;
    o.LabelNota = QRect(x0, y, rw, nota.height());
    y += nota.height() + M / 2;
    // The text box takes whatever height is left down to the body's bottom.
    o.EditNota = QRect(x0, y, rw, bodyBottom - y);

    const int by = bodyBottom + M;
    // Delete stands alone at the left; Conferma sits at the right edge with Annulla one margin to
    // its left. With PW 700, M 8 and bw 90, Conferma starts at 602 and Annulla at 504, ending at
    // 594.
    o.EliminaNotaBtn = QRect(M, by, bw, bh);
    o.ConfermaBtn = QRect(PW - M - bw, by, bw, bh);
    o.AnnullaBtn = QRect(PW - 2 * (M + bw), by, bw, bh);
    return o;
}

} // namespace

EditNotaLayout ComputeEditNotaLayout(const EditNotaLayoutInput& in) {
    EditNotaLayout o;
    // Sizes are tried from the preferred one (raised to 8 if lower) down to 8, stopping at the
    // first panel that fits; if even size 8 does not fit, that layout is kept. Example: W 800,
    // with a panel 900 wide at size 10 and 780 at size 9, gives size 9.
    for (int s = std::max(in.PreferredFont, 8); s >= 8; --s) {
        o = layoutAt(in, s);
        if (o.Panel.width() <= in.W && o.Panel.height() <= in.H) break;
    }
    // Continuing the example, the panel's left edge lands at (800 - 780) / 2 = 10.
    o.Panel.moveTo(std::max(0, (in.W - o.Panel.width()) / 2), std::max(0, (in.H - o.Panel.height()) / 2));
    return o;
}

// ---------------------------------------------------------------------------------------------

TEditNotaFrm::TEditNotaFrm(TDm& dm, QWidget* parent)
    : TViewFrm(QStringLiteral("EditNotaFrm"), parent), dm_(dm) {
    setWindowTitle(QStringLiteral("Modifica Nota"));
    resize(900, 560);
    PanelPrinc = new QFrame(this);
    PanelPrinc->setObjectName(QStringLiteral("PanelPrinc"));
    PanelPrinc->setFrameShape(QFrame::StyledPanel);
    LabelTipoQlm = makeLabel(QStringLiteral("LabelTipoQlm"), QString(), PanelPrinc);
    LabelSerializzazione = makeLabel(QStringLiteral("LabelSerializzazione"), QString(), PanelPrinc);
    LabelDateTime = makeLabel(QStringLiteral("LabelDateTime"), QString(), PanelPrinc);
    LabelDateTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The device a note belongs to stands out; only the weight is set, the size follows the window.
    QFont bold;
    bold.setBold(true);
    LabelTipoQlm->setFont(bold);
    LabelSerializzazione->setFont(bold);
    ContatoriGB = new QGroupBox(QStringLiteral("Contatori"), PanelPrinc);
    ContatoriGB->setObjectName(QStringLiteral("ContatoriGB"));
    // Slot 0 of each counter array stays null; every loop in this file runs from 1 to 8.
    for (int k = 1; k <= 8; ++k) {
        CounterNameLabel[k] =
            makeLabel(QStringLiteral("CounterNameLabel%1").arg(k), QStringLiteral("Contatore"), ContatoriGB);
        CounterValueLabel[k] =
            makeLabel(QStringLiteral("CounterValueLabel%1").arg(k), QString(), ContatoriGB);
        CounterValueLabel[k]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    LabelTitolo = makeLabel(QStringLiteral("LabelTitolo"), QStringLiteral("Titolo"), PanelPrinc);
    EditTitolo = new QLineEdit(PanelPrinc);
    EditTitolo->setObjectName(QStringLiteral("EditTitolo"));
    LabelNota = makeLabel(QStringLiteral("LabelNota"), QStringLiteral("Nota"), PanelPrinc);
    EditNota = new QPlainTextEdit(PanelPrinc);
    EditNota->setObjectName(QStringLiteral("EditNota"));
    // Tab moves to the next control instead of typing a tab into the note.
    EditNota->setTabChangesFocus(true);
    LabelTitolo->setBuddy(EditTitolo);
    LabelNota->setBuddy(EditNota);
    AnnullaBtn = makeButton(QStringLiteral("AnnullaBtn"), QStringLiteral("Annulla"), PanelPrinc);
    EliminaNotaBtn = makeButton(QStringLiteral("EliminaNotaBtn"), QStringLiteral("Elimina"), PanelPrinc);
    ConfermaBtn = makeButton(QStringLiteral("ConfermaBtn"), QStringLiteral("Conferma"), PanelPrinc);
    // Keyboard order runs title, text, confirm, cancel, delete.
    setTabOrder(EditTitolo, EditNota);
    setTabOrder(EditNota, ConfermaBtn);
    setTabOrder(ConfermaBtn, AnnullaBtn);
    setTabOrder(AnnullaBtn, EliminaNotaBtn);

    connect(AnnullaBtn, &QPushButton::clicked, this, &TEditNotaFrm::AnnullaBtnClick);
    connect(ConfermaBtn, &QPushButton::clicked, this, &TEditNotaFrm::ConfermaBtnClick);
    connect(EliminaNotaBtn, &QPushButton::clicked, this, &TEditNotaFrm::EliminaNotaBtnClick);
}

NoteEditOutcome TEditNotaFrm::EditNote(int noteId, bool allowDelete, bool newWhenGone) {
    // A stored note is checked here only with newWhenGone; if the load fails, the request becomes
    // a new note on the connected device instead of the error that FormShow would show.
    if (noteId != 0 && newWhenGone) {
        NoteRecord stored;
        if (!dm_.LoadNote(noteId, stored)) noteId = 0;
    }
    IsNewNote = noteId == 0;
    NoteId = noteId;
    AllowDelete = allowDelete;
    // Blocks until the editor closes; NoteSaved and NoteId then reflect a confirmed save.
    exec();
    return {NoteSaved, NoteId};
}

void TEditNotaFrm::ApplyCaptions() {
    setWindowTitle(t_("STR_NOTE_EDIT"));
    LabelTitolo->setText(t_("STR_NOTE_TITOLO"));
    LabelNota->setText(t_("STR_NOTE_NOTA"));
    ContatoriGB->setTitle(t_("STRTEST_CONTATORI"));
    AnnullaBtn->setText(t_("STR_NOTE_ANNULLA"));
    EliminaNotaBtn->setText(t_("STR_NOTE_ELIMINA"));
    ConfermaBtn->setText(t_("STR_NOTE_CONFERMA"));
    errorText_ = t_("STR_NOTE_ERRORE");
    confDelete_ = t_("STR_NOTE_CONF_ELIMINA");
    confSave_ = t_("STR_NOTE_CONF_MODIFICA");
    confCancel_ = t_("STR_NOTE_CONF_ANNULLA");
    // Counter names come from the device texts, keyed by the counter number padded to two digits.
    for (int k = 1; k <= 8; ++k)
        CounterNameLabel[k]->setText(
            DeviceText(QStringLiteral("STR_DESCR_CONTATORE") + ZeroPadDecimal(k, 2)));
}

void TEditNotaFrm::FormShow() {
    // Captions are applied first because layoutInput measures the widgets' current texts.
    ApplyCaptions();
    NoteSaved = false;
    // Each showing gets a number, so that a close queued by an earlier showing can be ignored.
    const int showing = ++showing_;
    PanelPrinc->setEnabled(true);
    if (IsNewNote) {
        // A new note takes the connected device's state and the current time.
        UpdateCapabilities();
        note_ = NoteFromDeviceState();
        note_.DateTime = FormatNoteDateTime(QDateTime::currentDateTime());
        EditTitolo->clear();
        EditNota->clear();
        EliminaNotaBtn->hide();
    } else {
        EliminaNotaBtn->setVisible(AllowDelete);
        NoteRecord stored;
        if (dm_.LoadNote(NoteId, stored)) {
            // The stored note is applied to the device state before showDevice, which reads the
            // model and the counters present from that state.
            ApplyNoteToDeviceState(stored);
            note_ = stored;
            EditTitolo->setText(stored.Title);
            EditNota->setPlainText(stored.Text);
        } else {
            // Nothing to edit: the window goes once it is up, with nothing written.
            note_ = NoteFromDeviceState();
            note_.DateTime.clear();
            EditTitolo->clear();
            EditNota->clear();
            PanelPrinc->setEnabled(false);
            // A zero timer delays the error and the close until the window is up. The check drops
            // the close if the window was closed or shown again in the meantime.
            QTimer::singleShot(0, this, [this, showing] {
                if (showing != showing_ || !isVisible()) return;
                Dialogs().Error(errorText_);
                leave();
            });
        }
    }
    showDevice();
    // With a 0 by 0 client nothing fits, so this is the panel at size 8, and the window cannot be
    // made smaller than that.
    setMinimumSize(ComputeEditNotaLayout(layoutInput(0, 0)).Panel.size());
    if (!sized_) {
        // The first showing fits the panel at the preferred size, with a margin round it.
        sized_ = true;
        // A huge client fits at the first size tried, which gives the panel at the preferred size;
        // the window is then limited to the screen but never made smaller than the minimum.
        QSize want = ComputeEditNotaLayout(layoutInput(1 << 20, 1 << 20)).Panel.size() + QSize(48, 48);
        if (screen()) want = want.boundedTo(screen()->availableSize());
        resize(want.expandedTo(minimumSize()));
    }
    FormResize();
    EditTitolo->setFocus();
}

void TEditNotaFrm::showDevice() {
    const CapabilitySet c = CapabilitiesSnapshot();
    LabelTipoQlm->setText(DeviceTypeName(static_cast<uint8_t>(DeviceState.DeviceType)));
    // The serial number shows as the customer letter followed by eight zero-padded digits.
    LabelSerializzazione->setText(QStringLiteral("S.N.: ") + CustomerCodeLetter(note_.CustomerCode) +
                                  ZeroPadDecimal(note_.SerialNumber, 8));
    LabelDateTime->setText(note_.DateTime);
    for (int k = 1; k <= 8; ++k) {
        // Only the counters listed in the device's capabilities are shown, although layoutAt keeps
        // a row for each of them.
        CounterNameLabel[k]->setVisible(c.CounterPresent[k]);
        CounterValueLabel[k]->setVisible(c.CounterPresent[k]);
        // A counter of -1 has no value and shows as ?.
        CounterValueLabel[k]->setText(note_.Counters[k] == -1 ? QStringLiteral("?")
                                                              : QString::number(note_.Counters[k]));
    }
}

void TEditNotaFrm::ConfermaBtnClick() {
    if (!AskQuestion(confSave_)) return;
    // A failed save has already shown its error, and the editor stays open with the text intact.
    if (!SaveNote()) return;
    NoteSaved = true;
    // accept() does not go through reject(), so no unsaved-text question follows a save.
    accept();
}

void TEditNotaFrm::AnnullaBtnClick() {
    // Cancel always asks, even when nothing was typed; leave() then closes without asking a second
    // time.
    if (AskQuestion(confCancel_)) leave();
}

void TEditNotaFrm::EliminaNotaBtnClick() {
    if (!AskQuestion(confDelete_)) return;
    // A failed delete has already shown its reason inside DeleteNote.
    DeleteNote();
    leave();
}

bool TEditNotaFrm::unsaved() const {
    // The comparison is against note_, which a successful save updates, so saved text counts as
    // unchanged.
    return EditTitolo->text() != note_.Title || EditNota->toPlainText() != note_.Text;
}

void TEditNotaFrm::leave() {
    // The flag is set only while the base close runs, so any reject() reached during that close
    // skips the question.
    leaving_ = true;
    TViewFrm::reject();
    leaving_ = false;
}

void TEditNotaFrm::reject() {
    // Asks only when the window is visible, the text has changed and no choice has already been
    // made; answering no keeps the editor open.
    if (!leaving_ && isVisible() && unsaved() && !AskQuestion(confCancel_)) return;
    TViewFrm::reject();
}

bool TEditNotaFrm::SaveNote() {
    NoteRecord n = note_;
    // A new note is written with id 0 and IsNewNote set, for an insert; an existing note keeps its
    // id, for an update.
    n.NoteId = IsNewNote ? 0 : NoteId;
    n.Title = EditTitolo->text();
    n.Text = EditNota->toPlainText();
    QString why;
    if (!dm_.SaveNote(n, IsNewNote, &why)) {
        Dialogs().Error(errorText_ + QStringLiteral(": ") + why);
        return false;
    }
    // note_ takes the written values only after success, which makes unsaved() false and gives
    // EditNote the id to return.
    note_ = n;
    NoteId = n.NoteId;
    return true;
}

bool TEditNotaFrm::DeleteNote() {
    QString why;
    // Deletes by NoteId; on failure the error message carries dm_'s reason.
    if (dm_.DeleteNote(NoteId, &why)) return true;
    Dialogs().Error(errorText_ + QStringLiteral(": ") + why);
    return false;
}

EditNotaLayoutInput TEditNotaFrm::layoutInput(int w, int h) const {
    EditNotaLayoutInput in;
    in.W = w;
    in.H = h;
    // The preferred font size follows the application font's point size.
    in.PreferredFont = NotesPreferredFontSize(QApplication::font().pointSize());
    // Each caption is read from its widget, so the layout measures what is on screen;
    // ApplyCaptions and showDevice must therefore run first.
    in.TipoQlm = LabelTipoQlm->text();
    in.Serializzazione = LabelSerializzazione->text();
    in.DateTime = LabelDateTime->text();
    in.ContatoriTitle = ContatoriGB->title();
    in.Titolo = LabelTitolo->text();
    in.Nota = LabelNota->text();
    in.Annulla = AnnullaBtn->text();
    in.Elimina = EliminaNotaBtn->text();
    in.Conferma = ConfermaBtn->text();
    for (int k = 1; k <= 8; ++k) {
        in.CounterName[k] = CounterNameLabel[k]->text();
        in.CounterValue[k] = CounterValueLabel[k]->text();
    }
    in.Measure = MeasureFor(this);
    return in;
}

void TEditNotaFrm::FormResize() {
    const EditNotaLayout l = ComputeEditNotaLayout(layoutInput(width(), height()));
    // The font is set before the geometry so that controls draw at the size the layout was
    // measured at.
    SetFontSize(this, l.FontSize);
    const std::pair<QWidget*, QRect> places[] = {
        {PanelPrinc, l.Panel},
        {LabelTipoQlm, l.TipoQlm},
        {LabelSerializzazione, l.Serializzazione},
        {LabelDateTime, l.DateTime},
        {ContatoriGB, l.ContatoriGB},
        {LabelTitolo, l.LabelTitolo},
        {EditTitolo, l.EditTitolo},
        {LabelNota, l.LabelNota},
        {EditNota, l.EditNota},
        {AnnullaBtn, l.AnnullaBtn},
        {EliminaNotaBtn, l.EliminaNotaBtn},
        {ConfermaBtn, l.ConfermaBtn},
    };
    for (const auto& [w, r] : places) w->setGeometry(r);
    for (int k = 1; k <= 8; ++k) {
        // The counter rectangles are given inside the counters' group, so they are placed through
        // PlaceInGroup rather than set directly.
        PlaceInGroup(CounterNameLabel[k], l.CounterName[k]);
        PlaceInGroup(CounterValueLabel[k], l.CounterValue[k]);
    }
}
