/*
 * Reads, edits and writes a device's serialization (serial number, customer, production date,
 * note), with the number taken from the field, from a serialization CSV file's NEXT row, or from a
 * line server. ComputeSerializzazioneLayout is a pure function of the size, two captions and a
 * font fitter, and FormResize applies its result. FormShow resets the shared state, and
 * MonitorFrameRefresh loads the file's next row once the device is identified. The buttons run
 * device jobs through RunDeviceJob, and WriteSerializBtnClick picks the number's source before
 * handing off to writeFromLog, writeFromServer or a plain write. DeviceState, lastWritten_,
 * nextShown_, FileLoadPending and SerializationFilePath are shared across these steps.
 */
#include "serializzazionefrm.h"

#include "core/dialogs.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/stationsettings.h"
#include "files/customers.h"
#include "files/serialfile.h"
#include "line/lineserver.h"
#include "line/serials.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "report/label.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <climits>

namespace {
// The widest note the device holds, measured to size the note field.
const QString kNoteSample = QStringLiteral("1234567890123456789012");
} // namespace

// (1) Layout: a header band H/8 high, the fields' group box on the left, the buttons on the right.
SerializzazioneLayout ComputeSerializzazioneLayout(const SerializzazioneLayoutInput& in) {
    // The header band is an eighth of the height and the button grid a sixteenth: H=600 gives band
    // 75 and step 37, by integer division.
    const int W = in.W, H = in.H, band = H / 8, step = H / 16;
    SerializzazioneLayout o;
    // The group box takes two thirds of the width left after three 40-pixel margins, rounded:
    // W=900 gives (900-120)/1.5 = 520.
    const int gbW = static_cast<int>((W - 120) / 1.5 + 0.5);
    // With H=600 the group starts at band+32 = 107 and is 461 high, so it ends at 568 and leaves
    // 32 pixels below.
    const int gbH = H - band - 64;
    o.ParametriGB = QRect(40, band + 32, gbW, gbH);
    // The device-type caption and the communication-error label share one rectangle in the top
    // half of the band; FormShow hides both.
    o.TipoQlm = QRect(40, band / 4, gbW, band / 2);
    o.ErrorComunicaz = o.TipoQlm;
    // The file label spans the full width inside the 40-pixel margins, just below the two header
    // labels.
    o.FileSerializzazione = QRect(40, band * 3 / 4, W - 80, band / 4 + 28);

    // The button column starts 40 pixels right of the group and keeps a width of at least 1: W=900
    // gives bx 600 and bw 260.
    const int bx = 40 + gbW + 40, bw = std::max(W - bx - 40, 1);
    // Buttons sit on the 3rd, 5th, 8th, 10th and 12th step. The server check box fits between
    // write and create at 6.25 steps, and Close sits two steps above the bottom.
    o.ReadSerializBtn = QRect(bx, 3 * step, bw, step);
    o.WriteSerializBtn = QRect(bx, 5 * step, bw, step);
    o.ServerSerialCB = QRect(bx, 6 * step + step / 4, bw, step * 3 / 4);
    o.CreaFileSerBtn = QRect(bx, 8 * step, bw, step);
    o.ReadFileSerBtn = QRect(bx, 10 * step, bw, step);
    o.LabelBtn = QRect(bx, 12 * step, bw, step);
    o.CloseBtn = QRect(bx, H - 2 * step, bw, step);
    // The create-file caption fitted to one button's box sets the font size that FormResize gives
    // every button and both header labels.
    o.ButtonFont = in.Fit(in.CreaFileCaption, bw, step).size;

    // Four rows inside the group box (below its title): caption on the left, field on the right.
    const int pad = 12, rowH = (gbH - 40) / 4, fieldH = std::min(rowH * 2 / 3, 48);
    // With gbH=461 each of the four rows is (461-40)/4 = 105 high and a field min(70,48) = 48.
    // With gbW=520 the caption column is 484*2/5 = 193, fields start at 217 and are 520-217-20 =
    // 283 wide.
    const int labelW = (gbW - 3 * pad) * 2 / 5, fieldX = 2 * pad + labelW, fieldW = gbW - fieldX - pad - 8;
    // The row rectangles are relative to the group box, which is why FormResize places them with
    // PlaceInGroup.
    auto row = [&](int i) { return pad + i * rowH; };
    o.LabelCliente = QRect(pad, row(0), labelW, fieldH);
    o.EditCliente = QRect(fieldX, row(0), fieldW, fieldH);
    o.LabelSerialNumber = QRect(pad, row(1), labelW, fieldH);
    // The serial number takes half the field width.
    o.EditSerialNumber = QRect(fieldX, row(1), fieldW / 2, fieldH);
    o.LabelDataProduzione = QRect(pad, row(2), labelW, fieldH);
    // The three date fields split the width left after three 6-pixel gaps: (283-18)/5 = 53 each.
    // The Today button gets the rest, 283-3*59 = 106.
    const int dateW = (fieldW - 3 * 6) / 5;
    o.EditGiorno = QRect(fieldX, row(2), dateW, fieldH);
    o.EditMese = QRect(fieldX + dateW + 6, row(2), dateW, fieldH);
    o.EditAnno = QRect(fieldX + 2 * (dateW + 6), row(2), dateW, fieldH);
    o.OggiBtn = QRect(fieldX + 3 * (dateW + 6), row(2), fieldW - 3 * (dateW + 6), fieldH);
    o.LabelNote = QRect(pad, row(3), labelW, fieldH);
    // The note field's width also limits the field font: the sample note plus two characters must
    // fit in fieldW, as must the production-date caption in the caption column.
    o.EditNote = QRect(fieldX, row(3), fieldW, fieldH);
    // The edit's frame and margins take about two characters of room.
    o.FieldFont = std::min(in.Fit(in.DataProduzioneCaption, labelW, fieldH).size,
                           in.Fit(kNoteSample + QStringLiteral("MM"), fieldW, fieldH).size);
    return o;
}

// (2) Construction.
TSerializzazioneFrm::TSerializzazioneFrm(QWidget* parent)
    : TDeviceViewFrm(QStringLiteral("SerializzazioneFrm"), false, parent) {
    // Only a starting size; FormResize recomputes every rectangle from the current size.
    resize(900, 600);
    LabelFileSerializzazione = makeLabel(QStringLiteral("LabelFileSerializzazione"), QString(), this);
    ParametriGB = makeGroup(QStringLiteral("ParametriGB"), QString(), this);
    LabelCliente = makeLabel(QStringLiteral("LabelCliente"), QString(), ParametriGB);
    LabelSerialNumber = makeLabel(QStringLiteral("LabelSerialNumber"), QString(), ParametriGB);
    LabelDataProduzione = makeLabel(QStringLiteral("LabelDataProduzione"), QString(), ParametriGB);
    LabelNote = makeLabel(QStringLiteral("LabelNote"), QString(), ParametriGB);
    // FormShow fills the combo box so that an item's index equals the customer code it stands for.
    EditCliente = new QComboBox(ParametriGB);
    EditCliente->setObjectName(QStringLiteral("EditCliente"));
    // The serial number and the three date parts share this numeric field setup inside the group
    // box.
    auto spin = [this](const char* name) {
        auto* s = new QSpinBox(ParametriGB);
        s->setObjectName(QString::fromLatin1(name));
        // No limits of its own: the date check asks before anything unusual is sent.
        s->setRange(INT_MIN, INT_MAX);
        s->setButtonSymbols(QAbstractSpinBox::NoButtons);
        return s;
    };
    EditSerialNumber = spin("EditSerialNumber");
    EditGiorno = spin("EditGiorno");
    EditMese = spin("EditMese");
    EditAnno = spin("EditAnno");
    EditNote = new QLineEdit(ParametriGB);
    EditNote->setObjectName(QStringLiteral("EditNote"));
    // The field accepts at most 21 characters; CollectSerialization fills the remaining note slots
    // with spaces.
    EditNote->setMaxLength(21);
    // The device stores one byte per character: printable Latin-1 only.
    EditNote->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[\\x{20}-\\x{7E}\\x{A0}-\\x{FF}]{0,21}")), EditNote));
    OggiBtn = makeButton(QStringLiteral("OggiBtn"), QString(), ParametriGB);
    ReadSerializBtn = makeButton(QStringLiteral("ReadSerializBtn"), QString(), this);
    WriteSerializBtn = makeButton(QStringLiteral("WriteSerializBtn"), QString(), this);
    CreaFileSerBtn = makeButton(QStringLiteral("CreaFileSerBtn"), QString(), this);
    ReadFileSerBtn = makeButton(QStringLiteral("ReadFileSerBtn"), QString(), this);
    LabelBtn = makeButton(QStringLiteral("LabelBtn"), QString(), this);
    CloseBtn = makeCloseButton(this);
    // The server check box stays hidden until setDataVisible shows it, and only when a server
    // connection is known.
    ServerSerialCB = new QCheckBox(this);
    ServerSerialCB->setObjectName(QStringLiteral("ServerSerialCB"));
    ServerSerialCB->hide();

    connect(ReadSerializBtn, &QPushButton::clicked, this, &TSerializzazioneFrm::ReadSerializBtnClick);
    connect(WriteSerializBtn, &QPushButton::clicked, this, &TSerializzazioneFrm::WriteSerializBtnClick);
    connect(OggiBtn, &QPushButton::clicked, this, &TSerializzazioneFrm::OggiBtnClick);
    connect(CreaFileSerBtn, &QPushButton::clicked, this, &TSerializzazioneFrm::CreaFileSerBtnClick);
    connect(ReadFileSerBtn, &QPushButton::clicked, this, &TSerializzazioneFrm::ReadFileSerBtnClick);
    connect(LabelBtn, &QPushButton::clicked, this, &TSerializzazioneFrm::LabelBtnClick);
    // Captions are applied again on each FormShow, so a language chosen later is shown too.
    ApplyCaptions();
}

void TSerializzazioneFrm::ApplyCaptions() {
    // Each pair links a widget to the language key of its caption.
    ApplyCaptionTable({
        {this, "STRSER_TITOLO"},
        {ReadSerializBtn, "STRSER_READ"},
        {WriteSerializBtn, "STRSER_WRITE"},
        {LabelCliente, "STRSER_CLIENTE"},
        {LabelSerialNumber, "STRSER_SERIAL_NUMBER"},
        {LabelDataProduzione, "STRSER_DATA_PRODUZIONE"},
        {OggiBtn, "STRSER_OGGI"},
        {LabelNote, "STRSER_NOTE"},
        {CloseBtn, "STRGLOBAL_CHIUDI"},
        {CreaFileSerBtn, "STRSER_CREAFILE"},
        {ReadFileSerBtn, "STRSER_READFILE"},
        {LabelBtn, "STRLABEL_BTN"},
        {ServerSerialCB, "STRSER_SERVER"},
    });
}

// (3) Opening state.
void TSerializzazioneFrm::FormShow() {
    // Captions are set before FormResize below, which measures them to size fonts.
    ApplyCaptions();
    // The device is identified afresh: the one on the line may have been swapped.
    DeviceState.DeviceType = DeviceTypeUnknown;
    LabelFileSerializzazione->clear();
    // FileLoadPending makes MonitorFrameRefresh load the file's next row once, after the device is
    // identified.
    TimerRicezione->start();
    FileLoadPending = true;
    EditCliente->clear();
    // Thirteen entries for codes 0 to 12; ShowSerialization treats any other code as no selection.
    for (int c = 0; c <= 12; ++c) EditCliente->addItem(CustomerItemText(c));
    LabelErrorComunicaz->hide();
    LabelTipoQlm->hide();
    // The data stays hidden until a read or a file row fills it.
    setDataVisible(false);
    // The file stays the default; the server is offered when this bench has one.
    serverConnInfo_ = ResolveServerConnInfo(LoadStationSettings(), QString());
    ServerSerialCB->setChecked(false);
    // Both remembered numbers are cleared, so a number from an earlier showing is never treated as
    // untouched or as the file's NEXT row.
    lastWritten_.reset();
    nextShown_.reset();
    FormResize();
}

void TSerializzazioneFrm::setDataVisible(bool visible) {
    // The fields and every action that needs data appear and disappear together; Read stays
    // visible.
    for (QWidget* w : {static_cast<QWidget*>(ParametriGB), static_cast<QWidget*>(WriteSerializBtn),
                       static_cast<QWidget*>(CreaFileSerBtn), static_cast<QWidget*>(ReadFileSerBtn),
                       static_cast<QWidget*>(LabelBtn)})
        w->setVisible(visible);
    ServerSerialCB->setVisible(visible && !serverConnInfo_.isEmpty());
}

void TSerializzazioneFrm::showFileLabel() {
    // The trimmed path only decides whether anything is shown; the label shows the path as stored.
    const QString path = SerializationFilePath.trimmed();
    const QString text = path.isEmpty()
                             ? QString()
                             : t_("STRSER_FILESERIALIZ") + QStringLiteral(" - ") + SerializationFilePath;
    // A long path loses its middle, not its file name; the whole path is in the tooltip.
    LabelFileSerializzazione->setText(LabelFileSerializzazione->fontMetrics().elidedText(
        text, Qt::ElideMiddle, LabelFileSerializzazione->width()));
    // The tooltip keeps the unelided text.
    LabelFileSerializzazione->setToolTip(text);
}

void TSerializzazioneFrm::CollectSerialization() {
    // currentIndex is -1 when nothing is selected, which is what ShowSerialization leaves for an
    // unknown code.
    DeviceState.SerialNumber = EditSerialNumber->value();
    DeviceState.CustomerCode = EditCliente->currentIndex();
    // Only the low byte is kept: a day of 300 becomes 44, and a year typed as 2025 becomes 233,
    // which the date check at the write then questions.
    DeviceState.ProductionDay = static_cast<uint8_t>(EditGiorno->value() & 0xFF);
    DeviceState.ProductionMonth = static_cast<uint8_t>(EditMese->value() & 0xFF);
    DeviceState.ProductionYear = static_cast<uint8_t>(EditAnno->value() & 0xFF);
    // The validator allows only characters of one byte in Latin-1, so the byte count matches the
    // character count.
    const QByteArray note = EditNote->text().toLatin1();
    // Note slots 1 to 22 are filled; past the text's end they get spaces, so "AB" gives 'A', 'B'
    // and twenty spaces.
    for (int k = 1; k <= 22; ++k)
        DeviceState.SerialNote[k] = k <= note.size() ? static_cast<uint8_t>(note[k - 1]) : uint8_t(' ');
}

bool TSerializzazioneFrm::showHeader() {
    // The file label is refreshed before the header decides whether data may be shown.
    showFileLabel();
    return ShowDeviceHeader(DeviceState.LinkLost,
                            {ParametriGB, WriteSerializBtn, CreaFileSerBtn, ReadFileSerBtn, LabelBtn});
}

void TSerializzazioneFrm::ShowSerialization() {
    // When the header check fails, the fields keep their old values and stay as they were.
    if (!showHeader()) return;
    setDataVisible(true);
    EditSerialNumber->setValue(DeviceState.SerialNumber);
    const int customer = DeviceState.CustomerCode;
    // A code without an entry (from a device or a file) selects nothing rather than a wrong one.
    EditCliente->setCurrentIndex(customer >= 0 && customer < EditCliente->count() ? customer : -1);
    EditGiorno->setValue(DeviceState.ProductionDay);
    EditMese->setValue(DeviceState.ProductionMonth);
    EditAnno->setValue(DeviceState.ProductionYear);
    QString note;
    for (int k = 1; k <= 22; ++k) {
        const uint8_t c = DeviceState.SerialNote[k];
        // Bytes below 32 are shown as spaces, so control bytes never reach the field.
        note += QChar::fromLatin1(c < 32 ? ' ' : static_cast<char>(c));
    }
    // The device pads its note with spaces; the field holds only what was written, so that there
    // is room to type.
    EditNote->setText(SerialNoteText(note).left(EditNote->maxLength()));
}

// (4) Refresh.
void TSerializzazioneFrm::LinkLostRefresh() {
    // After a lost link the same path runs, and showHeader decides what stays visible.
    ShowSerialization();
}

void TSerializzazioneFrm::MonitorFrameRefresh() {
    if (!showHeader()) return;
    // The load happens once: only while pending, with a file set and the device identified, since
    // the row depends on the device type.
    if (FileLoadPending && !SerializationFilePath.trimmed().isEmpty() && DeviceIdentified()) {
        if (ReadNextRow(SerializationFilePath)) {
            FileLoadPending = false;
            // The number taken from the file's NEXT row is remembered so WriteSerializBtnClick can
            // tell it was left unchanged.
            nextShown_ = DeviceState.SerialNumber;
            ShowSerialization();
            FormResize();
        } else {
            // Clearing the path stops the attempt on every later frame, because the condition
            // above then fails.
            SerializationFilePath.clear();
        }
    }
}

// (5) Device actions.
void TSerializzazioneFrm::ReadSerializBtnClick() {
    if (!DeviceIdentified()) return;
    // The callback gets whether the read succeeded; the two texts are the success and failure
    // messages.
    RunDeviceJob(ReadSerialization, t_("STRPAR_RXOK"), t_("STRPAR_RXNONOK"), [this](bool ok) {
        if (!ok) {
            // A failed read hides the data so no stale values can be written.
            setDataVisible(false);
            return;
        }
        ShowSerialization();
        // The device's values now take precedence over the file's.
        if (FileLoadPending) {
            FileLoadPending = false;
            FormResize();
        }
    });
}

void TSerializzazioneFrm::WriteSerializBtnClick() {
    // A job already running blocks a second one.
    if (!DeviceIdentified() || JobRunning()) return;
    // The server, when chosen, takes precedence over a file; the file is used only when the server
    // is not.
    const bool fromServer = !serverConnInfo_.isEmpty() && ServerSerialCB->isChecked();
    const bool fromLog = !fromServer && !SerializationFilePath.trimmed().isEmpty();
    // What the device holds now: a number it carries is never replaced without saying so.
    if (!RunDeviceJob(ReadSerialization, {})) return ShowFailure(t_("STRPAR_RXNONOK"));
    // held is the number the device carried before this write; 0 adds no replacement line to the
    // question.
    const int32_t held = DeviceState.SerialNumber;
    int32_t number = EditSerialNumber->value();
    // The field still on the number this showing last wrote: the next device gets the next number.
    const bool untouched = lastWritten_ == number;
    bool typed = !untouched;
    if (fromServer) {
        QString why;
        // The server only proposes a number here; the reservation happens in writeFromServer.
        if (!PeekServerSerial(serverConnInfo_, DeviceState.DeviceType, &number, &why))
            return Dialogs().Error(t_("STRSER_SERVER") + QStringLiteral(": ") + LocalisedMessage(why));
        EditSerialNumber->setValue(number);
        // A number from the server never counts as typed.
        typed = false;
    } else if (fromLog) {
        // This session only reads the file for the question; writeFromLog opens its own.
        SerialLogSession log(SerializationFilePath);
        QString why;
        if (!log.Open(DeviceState.DeviceType, &why))
            return Dialogs().Error(t_("STRSER_FILENONUSABILE") + QStringLiteral("!!!\n") + why);
        // The number the view took from the NEXT row stands for the NEXT row, wherever it has
        // moved since; the question names where it is now.
        if (untouched || nextShown_ == number) number = log.NextSerial();
        // Any other number counts as typed: with NEXT at 1050, 1200 is typed and must be free in
        // the file.
        typed = number != log.NextSerial();
        if (typed && !typedNumberFree(log, number)) return;
    } else if (untouched) {
        // With neither file nor server, an unchanged field advances from the number last written.
        number = NextSerialNumber(number);
    }
    EditSerialNumber->setValue(number);
    // The source named in the question is checked in order: server, typed, file row, next number.
    const char* source = fromServer ? "STRSER_NUMERO_SERVER"
                         : typed    ? "STRSER_NUMERO_DIGITATO"
                         : fromLog  ? "STRSER_NUMERO_LOG"
                                    : "STRSER_NUMERO_SEGUENTE";
    QString question = t_("STRPAR_INVIAREPARAM") + QStringLiteral("?\n") + t_(source).arg(number);
    if (held != 0) question += QLatin1Char('\n') + t_("STRSER_SOSTITUISCE").arg(held);
    if (!Dialogs().AskYesNo(question)) return;
    // The edited values go back into DeviceState only after the technician agrees.
    CollectSerialization();
    const int day = DeviceState.ProductionDay, month = DeviceState.ProductionMonth,
              year = DeviceState.ProductionYear;
    // Day 1 to 31, month 1 to 12 and a two-digit year 25 to 75 pass without a question. There is
    // no per-month check, so 31/2 passes.
    const bool dateOk = day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 25 && year <= 75;
    if (!dateOk && !AskQuestion(t_("STRSER_DATAERRATA_INVIARE"))) return;
    const QString note = EditNote->text();
    if (fromServer) return writeFromServer(note, number);
    if (fromLog) return writeFromLog(note, typed);
    // The plain path: the number in the field, advanced when untouched, goes straight to the
    // device.
    RunDeviceJob(WriteSerialization, [this](bool ok) {
        if (!ok) return ShowFailure(t_("STRPAR_TXNONOK"));
        // The field shows the number the device now carries.
        wrote(DeviceState.SerialNumber);
        ShowSerialization();
        confirmed();
    });
}

void TSerializzazioneFrm::wrote(int32_t serial) {
    // The value compared at the next write to tell whether the field was left alone.
    lastWritten_ = serial;
}

void TSerializzazioneFrm::confirmed() {
    // The label after a write depends on the AfterWrite option, read from the file at each write.
    ShowSuccess(t_("STRPAR_TXOK"));
    // What the device confirmed is in DeviceState: no second read is needed for its label. Without
    // a printer the file dialog is the question: cancelling it makes none.
    if (ReadLabelOptions(LabelOptionsPath()).AfterWrite)
        makeDeviceLabel(DeviceState.DeviceType, DeviceState.SerialNumber, DeviceState.CustomerCode);
}

void TSerializzazioneFrm::LabelBtnClick() {
    if (!DeviceIdentified() || JobRunning()) return;
    // The label names what the device carries, never numbers typed but not written.
    RunDeviceJob(ReadSerialization, [this](bool ok) {
        if (!ok) return ShowFailure(t_("STRPAR_RXNONOK"));
        ShowSerialization();
        // A serial number of 0 is treated as not serialized, and no label is made.
        if (DeviceState.SerialNumber == 0) return ShowFailure(t_("STRLABEL_NONSERIALIZZATO"));
        makeDeviceLabel(DeviceState.DeviceType, DeviceState.SerialNumber, DeviceState.CustomerCode);
    });
}

void TSerializzazioneFrm::makeDeviceLabel(uint8_t deviceType, int32_t serial, int customer) {
    // The options are read from the file each time, so a changed printer applies at once.
    const LabelOptions options = ReadLabelOptions(LabelOptionsPath());
    const LabelContent label = SerialLabelContent(deviceType, serial, customer, options);
    QString why;
    // A configured printer prints directly; otherwise the label is offered as a PDF through a save
    // dialog.
    if (!options.Printer.isEmpty()) {
        if (PrintLabel(label, options.Printer, &why))
            ShowSuccess(t_("STRLABEL_STAMPATA") + QStringLiteral(": ") + options.Printer);
        else
            Dialogs().Error(t_("STRLABEL_KO") + QStringLiteral("!!!\n") + why);
        return;
    }
    // Whitespace in the title is collapsed and spaces become hyphens: "A B  C" suggests A-B-C.pdf
    // in the dialog folder.
    const QString suggested = FileDialogDir() +
                              label.Title.simplified().replace(QLatin1Char(' '), QLatin1Char('-')) +
                              QStringLiteral(".pdf");
    const QString path = Dialogs().SaveFile(t_("STRLABEL_BTN"), suggested, QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty()) return;
    QByteArray pdf;
    // The PDF is written only when it was produced; why carries the error of whichever step
    // failed.
    if (LabelPdf(label, &pdf, &why) && WriteLabelFile(pdf, path, &why))
        ShowSuccess(t_("STRLABEL_SALVATA") + QStringLiteral(": ") + path);
    else
        Dialogs().Error(t_("STRLABEL_KO") + QStringLiteral("!!!\n") + path + QLatin1Char('\n') + why);
}

bool TSerializzazioneFrm::typedNumberFree(const SerialLogSession& log, int32_t serial) {
    // A non-zero row means the number is already in the file, and that row is named in the
    // message.
    if (const int row = log.RowOf(serial)) {
        ShowFailure(t_("STRSER_NUMERONELFILE").arg(serial).arg(row));
        return false;
    }
    // A number below NEXT is refused even when absent: with NEXT at 1050, 1020 is refused.
    if (serial < log.NextSerial()) {
        ShowFailure(t_("STRSER_NUMEROSOTTONEXT").arg(serial).arg(log.NextSerial()));
        return false;
    }
    return true;
}

// Reading the NEXT row, writing the device and recording it form one critical section under the
// log's lock, so that no other bench can give the same number meanwhile.
void TSerializzazioneFrm::writeFromLog(const QString& note, bool typed) {
    // Open takes the log's lock, and Close or the session's end releases it.
    SerialLogSession log(SerializationFilePath);
    QString why;
    // The loop repeats only after a taken number was shown and the technician agreed to the new
    // one.
    for (;;) {
        if (!log.Open(DeviceState.DeviceType, &why)) {
            Dialogs().Error(t_("STRSER_FILENONUSABILE") + QStringLiteral("!!!\n") + why);
            return;
        }
        // Here DeviceState holds the number collected from the field after the question.
        const int32_t shown = DeviceState.SerialNumber;
        if (typed) {
            // Checked again under the lock: another bench may have given it meanwhile.
            if (!typedNumberFree(log, shown)) return;
            break;
        }
        // An untyped number still equal to NEXT proceeds with the lock held.
        if (log.NextSerial() == shown) break;
        // The NEXT row moved on under the lock: another bench took the number shown. Show the one
        // that would be written and ask again, without keeping the other benches waiting.
        const int32_t next = log.NextSerial();
        // The lock is released before the question so other benches are not kept waiting on a
        // person.
        log.Close();
        EditSerialNumber->setValue(next);
        if (!AskQuestion(t_("STRSER_NUMEROPRESO").arg(shown).arg(next))) return;
        // After a yes, the field now shows NEXT; it is collected again and checked anew under a
        // fresh lock.
        CollectSerialization();
    }
    // The row is spent before the device is written; Confirm afterwards records that the device
    // took it.
    if (!log.Spend(SerializedDeviceFromState(note), &why)) {
        Dialogs().Error(t_("STRSER_FILENONUSABILE") + QStringLiteral("!!!\n") + why);
        return;
    }
    RunDeviceJob(WriteSerialization, [this, &log](bool ok) {
        QString fileError;
        // Confirm runs only when the device accepted the write; the session is closed either way.
        const bool recorded = ok && log.Confirm(&fileError);
        log.Close();
        // The number is spent whatever the device answered; the field shows it.
        wrote(DeviceState.SerialNumber);
        ShowSerialization();
        // Three outcomes: recorded, device not written, or written but not recorded in the file.
        if (recorded)
            confirmed();
        else if (!ok)
            Dialogs().Error(t_("STRPAR_TXNONOK") + QStringLiteral("!!!\n") + t_("STRSER_NONCONFERMATO"));
        else
            Dialogs().Error(t_("STRSER_SALVAKO") + QStringLiteral("!!!\n") + t_("STRSER_NONCONFERMATO") +
                            QLatin1Char('\n') + fileError);
    });
}

void TSerializzazioneFrm::writeFromServer(const QString& note, int32_t shown) {
    // w is filled inside the job and read in its callback.
    ServerSerialWrite w;
    const StationSettings station = LoadStationSettings();
    // Another bench may have taken the number shown since the question: the one reserved is asked for.
    const auto approve = [&](int32_t serial) {
        // The number shown needs no new question; any other number is shown first and asked about.
        if (serial == shown) return true;
        EditSerialNumber->setValue(serial);
        return AskQuestion(t_("STRSER_NUMEROPRESO").arg(shown).arg(serial));
    };
    RunDeviceJob(
        [&] {
            // Reservation, device write and registration all happen in this one call, which uses
            // approve for a changed number.
            w = WriteServerSerial(serverConnInfo_, station, note, WriteSerialization, approve);
            // The job counts as successful only when the whole sequence reports Written.
            return w.Result == ServerSerialWrite::Written;
        },
        [&](bool ok) {
            // The number the server gave is shown, written or not, so the technician can name it.
            if (w.Result != ServerSerialWrite::NotReserved && w.Result != ServerSerialWrite::Declined) {
                wrote(w.Serial);
                ShowSerialization();
            }
            if (ok) return confirmed();
            // Each failure names the server's number where one was reserved.
            switch (w.Result) {
            case ServerSerialWrite::NotReserved:
                Dialogs().Error(t_("STRSER_SERVER") + QStringLiteral(": ") + LocalisedMessage(w.Error));
                break;
            case ServerSerialWrite::Declined:
                Dialogs().Information(t_("STRSER_SERVER_RISERVATO") + QStringLiteral(": %1").arg(w.Serial));
                break;
            case ServerSerialWrite::DeviceSilent:
                Dialogs().Error(t_("STRPAR_TXNONOK") + QStringLiteral("!!!\n") +
                                t_("STRSER_SERVER_RISERVATO") + QStringLiteral(": %1").arg(w.Serial));
                break;
            default:
                Dialogs().Error(t_("STRSER_SERVER_NONREG") + QStringLiteral(" (%1)\n").arg(w.Serial) +
                                LocalisedMessage(w.Error));
                break;
            }
        });
}

void TSerializzazioneFrm::OggiBtnClick() {
    const QDate today = QDate::currentDate();
    EditGiorno->setValue(today.day());
    EditMese->setValue(today.month());
    // Two digits of the year, so 2025 gives 25, which passes the write's date check.
    EditAnno->setValue(today.year() % 100);
}

void TSerializzazioneFrm::CreaFileSerBtnClick() {
    // A question, then the save dialog; either can cancel with nothing changed.
    if (JobRunning() || !AskQuestion(t_("STRSER_CONFCREA"))) return;
    const QString filter = t_("STRSER_FILESERIALIZ") + QStringLiteral(" (*.csv)");
    const QString chosen = Dialogs().SaveFile(t_("STRSER_FILESERIALIZ"), FileDialogDir(), filter);
    if (chosen.isEmpty()) return;
    // The name returned here, not the raw choice, is checked for an existing file and then used.
    const QString name = SerializationFileName(chosen);
    if (QFileInfo::exists(name) && !Dialogs().AskYesNo(t_("STRSER_CONFSOVRA") + QLatin1Char(' ') + name))
        return;
    // The file is seeded from the fields: device type, customer and starting serial number.
    CollectSerialization();
    QString why;
    if (CreateSerializationLog(name, DeviceState.DeviceType, DeviceState.CustomerCode,
                               DeviceState.SerialNumber, true, &why)) {
        SerializationFilePath = name;
        ShowSerialization();
        // The new file's first number counts as its NEXT row at the next write.
        nextShown_ = DeviceState.SerialNumber;
        ShowSuccess(t_("STRSER_CREAOK"));
    } else {
        // The file operation's own message first, then the summary.
        Dialogs().Error(t_("STRGLOBAL_ERRORE_WRITE") + QLatin1Char(' ') + name + QLatin1Char('\n') + why);
        Dialogs().Error(t_("STRSER_CREAKO") + QStringLiteral("!!!"));
    }
}

void TSerializzazioneFrm::ReadFileSerBtnClick() {
    if (JobRunning() || !AskQuestion(t_("STRSER_CONFREAD"))) return;
    const QString filter = t_("STRSER_FILESERIALIZ") + QStringLiteral(" (*.csv)");
    const QString chosen = Dialogs().OpenFile(t_("STRSER_FILESERIALIZ"), FileDialogDir(), filter);
    if (chosen.isEmpty()) return;
    const QString name = SerializationFileName(chosen);
    // The chosen file's NEXT row is read in; on success it becomes the current file and its number
    // the remembered NEXT.
    if (ReadNextRow(name)) {
        SerializationFilePath = name;
        ShowSerialization();
        nextShown_ = DeviceState.SerialNumber;
        ShowSuccess(t_("STRSER_READOK"));
    } else {
        // On failure the previous file stays current.
        ShowFailure(t_("STRSER_READKO"));
    }
}

void TSerializzazioneFrm::FormResize() {
    // The layout depends on the current size, two captions and the window's font, so FormResize
    // runs again after captions or size change.
    SerializzazioneLayoutInput in;
    in.W = width();
    in.H = height();
    in.DataProduzioneCaption = LabelDataProduzione->text();
    in.CreaFileCaption = CreaFileSerBtn->text();
    in.Fit = FitterFor(font());
    const SerializzazioneLayout l = ComputeSerializzazioneLayout(in);
    LabelTipoQlm->setGeometry(l.TipoQlm);
    LabelErrorComunicaz->setGeometry(l.ErrorComunicaz);
    LabelFileSerializzazione->setGeometry(l.FileSerializzazione);
    ParametriGB->setGeometry(l.ParametriGB);
    // The group's own font first: its title decides where the client area starts.
    SetFontSize(ParametriGB, l.FieldFont);
    SetFontSize(LabelFileSerializzazione, l.FieldFont);
    // The path is elided again for the new width and font.
    showFileLabel();
    const std::pair<QWidget*, QRect> fields[] = {{LabelCliente, l.LabelCliente},
                                                 {EditCliente, l.EditCliente},
                                                 {LabelSerialNumber, l.LabelSerialNumber},
                                                 {EditSerialNumber, l.EditSerialNumber},
                                                 {LabelDataProduzione, l.LabelDataProduzione},
                                                 {EditGiorno, l.EditGiorno},
                                                 {EditMese, l.EditMese},
                                                 {EditAnno, l.EditAnno},
                                                 {OggiBtn, l.OggiBtn},
                                                 {LabelNote, l.LabelNote},
                                                 {EditNote, l.EditNote}};
    for (const auto& [w, r] : fields) {
        // Field rectangles are relative to the group box, so they go through PlaceInGroup, not
        // setGeometry.
        PlaceInGroup(w, r);
        SetFontSize(w, l.FieldFont);
    }
    // The header labels share the buttons' font size.
    SetFontSize(LabelTipoQlm, l.ButtonFont);
    SetFontSize(LabelErrorComunicaz, l.ButtonFont);
    ServerSerialCB->setGeometry(l.ServerSerialCB);
    SetFontSize(ServerSerialCB, l.FieldFont);
    const std::pair<QPushButton*, QRect> buttons[] = {{ReadSerializBtn, l.ReadSerializBtn},
                                                      {WriteSerializBtn, l.WriteSerializBtn},
                                                      {CreaFileSerBtn, l.CreaFileSerBtn},
                                                      {ReadFileSerBtn, l.ReadFileSerBtn},
                                                      {LabelBtn, l.LabelBtn},
                                                      {CloseBtn, l.CloseBtn}};
    // The buttons get their rectangles and the shared button font.
    for (const auto& [b, r] : buttons) {
        b->setGeometry(r);
        SetFontSize(b, l.ButtonFont);
    }
}
