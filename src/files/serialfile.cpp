/*
 * Keeps the serialization log: a CSV with a header, one data row per serialized device and a final
 * NEXT row naming the customer and serial number to use next. Changes go through the log's ".lock"
 * file. updateLog takes the lock, reads the whole file, lets a change rewrite the text and
 * replaces the file with WriteFileDurably, so two programs that both take the lock keep each
 * other's rows. A NEXT row is consumed by cutting the text at it, which is refused when filled
 * lines follow it. SerialLogSession holds the lock from Open through Spend to Confirm. Spend
 * writes the data row marked UNCONFIRMED; Confirm checks the file is unchanged, writes the real
 * note and closes.
 */
#include "files/serialfile.h"

#include "core/dialogs.h"
#include "core/durablefile.h"
#include "core/filelock.h"
#include "core/language.h"
#include "core/timing.h"
#include "protocol/devicestate.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <functional>
#include <limits>

namespace {

const char kEol[] = "\r\n";

QString withReason(const QString& text, const QString& reason) {
    return reason.isEmpty() ? text : text + QLatin1Char('\n') + reason;
}

void showWriteError(const QString& path, const QString& reason) {
    Dialogs().Error(
        withReason(LanguageText(QStringLiteral("STRGLOBAL_ERRORE_WRITE")) + QLatin1Char(' ') + path, reason));
}

void showReadError(const QString& path, const QString& reason) {
    Dialogs().Error(
        withReason(LanguageText(QStringLiteral("STRGLOBAL_ERRORE_READ")) + QLatin1Char(' ') + path, reason));
}

// Held for a whole read-modify-write, so that two programs updating one log cannot lose a row.
class LogLock {
  public:
    // The lock is a separate file beside the log, path + ".lock". It is held for as long as lock_
    // owns the FileLock it acquired.
    explicit LogLock(const QString& path)
        : path_(path), lock_(std::make_unique<FileLock>(path + QStringLiteral(".lock"))) {}

    bool acquire(QString* error) {
        QString reason;
        const FileLock::Result r = lock_->Acquire(Timing().FileLockWait, &reason);
        if (r == FileLock::Result::Acquired) return true;
        const QString dir = QFileInfo(path_).absolutePath();
        QString text;
        if (!QFileInfo(dir).isDir())
            text = QStringLiteral("cannot write %1: the folder %2 does not exist").arg(path_, dir);
        else if (r == FileLock::Result::Busy)
            text = QStringLiteral("cannot write %1: another program is updating it").arg(path_);
        else
            text = QStringLiteral("cannot write %1: %2").arg(path_, reason);
        if (error) *error = text;
        return false;
    }

    // Hands the held lock over to a caller that keeps it beyond this object.
    std::unique_ptr<FileLock> take() { return std::move(lock_); }

  private:
    QString path_;
    std::unique_ptr<FileLock> lock_;
};

bool readWhole(const QString& path, QByteArray* content, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    *content = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        if (error) *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

// A row always starts a line of its own, also after a last line without its line end.
void appendLine(QByteArray& content, const QByteArray& line) {
    // Example: content "A,1" with no line end gets "\r\n" before the new line. The row builders
    // below end each line with "\r\n" themselves.
    if (!content.isEmpty() && !content.endsWith('\n')) content += kEol;
    content += line;
}

bool isNextRow(const QByteArray& line, QList<QByteArray>* fields = nullptr) {
    // Quotes mean nothing here: a note holding commas gives a data row of more than five fields.
    const QList<QByteArray> f = line.split(',');
    // "T,3,1005,,NEXT" passes: it has five fields and the last is exactly "NEXT". A row written by
    // DataRowLine ends with a quoted date instead.
    if (f.size() != 5 || f[4] != "NEXT") return false;
    if (fields) *fields = f;
    return true;
}

struct NextRowSpan {
    qsizetype start = -1; // first byte of the NEXT row
    qsizetype end = -1;   // first byte after its line end
};

// Finds the NEXT row as the cut does: CR bytes are no part of a line, and lines of 10 characters
// or fewer are passed over.
NextRowSpan findRowToCut(const QByteArray& content) {
    // end includes the LF, so cutting at start drops the row with its line end; a last row without
    // an LF ends at the text's end. CRs anywhere in the line are removed before the length and
    // field tests.
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype lf = content.indexOf('\n', start);
        const qsizetype end = lf < 0 ? content.size() : lf + 1;
        QByteArray line = content.mid(start, (lf < 0 ? content.size() : lf) - start);
        line.replace('\r', QByteArray());
        if (line.size() > 10 && isNextRow(line)) return {start, end};
        start = end;
    }
    return {};
}

// Finds the NEXT row as the reader does: a CR just before the line end is dropped.
bool findRowToRead(const QByteArray& content, QList<QByteArray>* fields) {
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype lf = content.indexOf('\n', start);
        // Unlike findRowToCut, lines of any length are tested, and only a CR right before the line
        // end is removed.
        QByteArray line = content.mid(start, (lf < 0 ? content.size() : lf) - start);
        if (line.endsWith('\r')) line.chop(1);
        if (isNextRow(line, fields)) return true;
        if (lf < 0) break;
        start = lf + 1;
    }
    return false;
}

// Line number (1-based) of the first line after `from` that holds more than blanks, or 0.
int firstFilledLineAfter(const QByteArray& content, qsizetype from) {
    int number = content.left(from).count('\n') + 1;
    for (const QByteArray& line : content.mid(from).split('\n')) {
        if (!line.trimmed().isEmpty()) return number;
        ++number;
    }
    return 0;
}

enum class CutResult { Done, NoNextRow, RowsFollow };

CutResult cutAtNextRow(QByteArray& content, const QString& path, QString* error) {
    const NextRowSpan span = findRowToCut(content);
    if (span.start < 0) {
        if (error) *error = QStringLiteral("%1 has no NEXT row").arg(path);
        return CutResult::NoNextRow;
    }
    if (const int line = firstFilledLineAfter(content, span.end)) {
        if (error)
            *error = QStringLiteral("cannot update %1: line %2 follows its NEXT row and would be lost; "
                                    "move it above the NEXT row")
                         .arg(path)
                         .arg(line);
        return CutResult::RowsFollow;
    }
    // Everything before the NEXT row stays, including the previous row's line end, so appended
    // rows start on their own line.
    content.truncate(span.start);
    return CutResult::Done;
}

enum class Update { Done, Missing, Declined, Failed };

// Reads the log under its lock, lets `change` rewrite the text and puts the result in place.
// `change` returns false to give up: silently (Declined) when it leaves *error empty.
Update updateLog(const QString& path, const std::function<bool(QByteArray&, QString*)>& change,
                 QString* error) {
    // A missing log is reported as Missing without taking the lock.
    if (!QFileInfo::exists(path)) {
        if (error) *error = QStringLiteral("%1 does not exist").arg(path);
        return Update::Missing;
    }
    LogLock lock(path);
    if (!lock.acquire(error)) return Update::Failed;
    QByteArray content;
    if (!readWhole(path, &content, error)) return Update::Failed;
    QString reason;
    // A change that gives up leaves the file as it was. An empty reason means Declined, which
    // callers treat as a quiet no.
    if (!change(content, &reason)) {
        if (error) *error = reason;
        return reason.isEmpty() ? Update::Declined : Update::Failed;
    }
    return WriteFileDurably(path, content, error) ? Update::Done : Update::Failed;
}

// One appending step of the view: false and a message when the file cannot be rewritten.
bool appendStep(const QString& path, const QByteArray& line) {
    QString error;
    const Update u = updateLog(
        path,
        [&](QByteArray& content, QString*) {
            appendLine(content, line);
            return true;
        },
        &error);
    // Only Failed shows a dialog. A missing log returns false with no message, and Declined cannot
    // happen because this change never gives up.
    if (u == Update::Failed) showWriteError(path, error);
    return u == Update::Done;
}

// Only a plain decimal integer within 32 bits; anything else leaves the state alone.
bool parseDecimal(const QByteArray& text, int32_t* value) {
    // The digit check runs first, so blanks, a lone sign or other characters fail before
    // toLongLong runs. For example, "+5" gives 5, "-" and "12a" fail, and "4294967296" passes the
    // digit check but fails the 32-bit range.
    qsizetype i = (text.startsWith('-') || text.startsWith('+')) ? 1 : 0;
    if (i >= text.size()) return false;
    for (qsizetype k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    *value = static_cast<int32_t>(v);
    return true;
}

QByteArray twoDigits(int n) {
    return ZeroPadDecimal(n, 2).toLatin1();
}

} // namespace

QByteArray SerializationHeaderLine() {
    return QByteArrayLiteral("Tipo QLM,Codice Cliente,Numero Seriale,Note,Data Produzione") + kEol;
}

QByteArray DataRowLine(const SerializedDevice& d) {
    // A line break in the note would split the row; the device shows such bytes as spaces too.
    QString note = d.Note;
    for (QChar& c : note)
        if (c.unicode() < 32) c = QLatin1Char(' ');
    // The date as DD/MM/YY of year 2000 + ProductionYear. A day or month the calendar lacks
    // (31 February, day 0) is written with the same two-digit numbers, so the row stays whole.
    const QByteArray date = twoDigits(d.ProductionDay) + '/' + twoDigits(d.ProductionMonth) + '/' +
                            twoDigits(d.ProductionYear % 100);
    // Example with type name T: customer 3, serial 1005, note "ok", day 5, month 3 and year 24
    // give T,3,1005,"ok","05/03/24" with CRLF.
    return DeviceTypeName(d.DeviceType).toUtf8() + ',' + QByteArray::number(d.CustomerCode) + ',' +
           QByteArray::number(d.SerialNumber) + ",\"" + note.toUtf8() + "\",\"" + date + '"' + kEol;
}

QByteArray NextRowLine(uint8_t deviceType, int32_t customerCode, int32_t serialNumber) {
    return DeviceTypeName(deviceType).toUtf8() + ',' + QByteArray::number(customerCode) + ',' +
           QByteArray::number(serialNumber) + ",,NEXT" + kEol;
}

QString SerialNoteText(const QString& note) {
    // Only trailing spaces are dropped; leading spaces and tabs stay.
    qsizetype end = note.size();
    while (end > 0 && note[end - 1] == QLatin1Char(' ')) --end;
    return note.left(end);
}

SerializedDevice SerializedDeviceFromState(const QString& note) {
    SerializedDevice d;
    d.DeviceType = DeviceState.DeviceType;
    d.CustomerCode = DeviceState.CustomerCode;
    d.SerialNumber = DeviceState.SerialNumber;
    d.ProductionDay = DeviceState.ProductionDay;
    d.ProductionMonth = DeviceState.ProductionMonth;
    d.ProductionYear = DeviceState.ProductionYear;
    d.Note = SerialNoteText(note);
    return d;
}

QString SerialRangeText() {
    return QStringLiteral("%1..%2").arg(kFirstSerial).arg(kLastSerial);
}

int32_t NextSerialNumber(int32_t serial) {
    // The addition is done unsigned, so 2147483647 steps to -2147483648 instead of overflowing a
    // signed int.
    return static_cast<int32_t>(static_cast<uint32_t>(serial) + 1u);
}

QString SerializationFileName(const QString& chosen) {
    if (chosen.size() >= 4 && chosen.at(chosen.size() - 4) == QLatin1Char('.')) return chosen;
    return chosen + QStringLiteral(".csv");
}

bool CreateSerializationFile(const QString& path) {
    QString error;
    LogLock lock(path);
    // Writes only the header, with no NEXT row, and replaces any file already at path.
    if (!lock.acquire(&error) || !WriteFileDurably(path, SerializationHeaderLine(), &error)) {
        showWriteError(path, error);
        return false;
    }
    return true;
}

bool AppendNextRow(const QString& path) {
    return appendStep(
        path, NextRowLine(DeviceState.DeviceType, DeviceState.CustomerCode, DeviceState.SerialNumber));
}

bool AppendDataRow(const QString& path, const QString& note) {
    return appendStep(path, DataRowLine(SerializedDeviceFromState(note)));
}

bool RemoveNextRow(const QString& path) {
    QString error;
    const Update u = updateLog(
        path,
        [&](QByteArray& content, QString* reason) {
            const CutResult r = cutAtNextRow(content, path, reason);
            // A log without a NEXT row becomes a quiet Declined with no dialog; filled lines after
            // the row fail with a dialog.
            if (r == CutResult::NoNextRow) reason->clear();
            return r == CutResult::Done;
        },
        &error);
    if (u == Update::Failed) showWriteError(path, error);
    return u == Update::Done;
}

bool ReadNextRow(const QString& path) {
    // Reads without the lock. A missing log returns false silently, and DeviceState changes only
    // when the model matches and both numbers parse.
    if (!QFileInfo::exists(path)) return false;
    QByteArray content;
    QString error;
    if (!readWhole(path, &content, &error)) {
        showReadError(path, error);
        return false;
    }
    QList<QByteArray> fields;
    if (!findRowToRead(content, &fields)) return false;
    if (QString::fromUtf8(fields[0]) != DeviceTypeName(DeviceState.DeviceType)) {
        Dialogs().Error(LanguageText(QStringLiteral("STRSER_QLMNONCORRISPONDENTE")));
        return false;
    }
    int32_t customer = 0, serial = 0;
    if (!parseDecimal(fields[1], &customer) || !parseDecimal(fields[2], &serial)) {
        showReadError(path, QStringLiteral("its NEXT row holds a customer code or serial number that is not "
                                           "a whole number"));
        return false;
    }
    DeviceState.CustomerCode = customer;
    DeviceState.SerialNumber = serial;
    return true;
}

bool ReadSerializedDevices(const QString& path, uint8_t deviceType, std::vector<SerializedDevice>* rows,
                           QString* error) {
    // rows is emptied first, so a failed read leaves an empty list.
    rows->clear();
    QByteArray content;
    if (!readWhole(path, &content, error)) return false;
    const QByteArray model = DeviceTypeName(deviceType).toUtf8();
    for (QByteArray line : content.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        // MODEL,CUSTOMER,SERIAL,"NOTE","DD/MM/YY": the note may hold commas, the date never does.
        const QList<QByteArray> head = line.split(',');
        if (head.size() < 5 || head[0] != model || !line.endsWith('"') || line.size() < 12) continue;
        const QByteArray date = line.right(10);
        // The note is found from both ends because it may hold commas. It starts after the first
        // three fields and ends at the comma 11 bytes from the end. Example:
        // T,3,1005,"a,b","05/03/24" gives noteStart 9 and noteEnd 14, so the note is a,b. NEXT
        // rows fail the closing-quote test above and are skipped.
        const qsizetype noteStart = head[0].size() + head[1].size() + head[2].size() + 3;
        const qsizetype noteEnd = line.size() - 11; // the comma before the date
        if (date[0] != '"' || line[noteEnd] != ',' || noteEnd - noteStart < 2 || line[noteStart] != '"' ||
            line[noteEnd - 1] != '"')
            continue;
        SerializedDevice d;
        d.DeviceType = deviceType;
        if (!parseDecimal(head[1], &d.CustomerCode) || !parseDecimal(head[2], &d.SerialNumber)) continue;
        d.Note = QString::fromUtf8(line.mid(noteStart + 1, noteEnd - noteStart - 2));
        // Rows still marked UNCONFIRMED by Spend are left out.
        if (d.Note.startsWith(QLatin1String("UNCONFIRMED"))) continue;
        d.ProductionDay = uint8_t(date.mid(1, 2).toInt());
        d.ProductionMonth = uint8_t(date.mid(4, 2).toInt());
        d.ProductionYear = uint8_t(date.mid(7, 2).toInt());
        rows->push_back(d);
    }
    return true;
}

bool CreateSerializationLog(const QString& path, uint8_t deviceType, int32_t customerCode, int32_t nextSerial,
                            bool overwrite, QString* error) {
    LogLock lock(path);
    // The existence test runs under the lock, so a log created at the same time by another program
    // holding the lock is seen.
    if (!lock.acquire(error)) return false;
    if (!overwrite && QFileInfo::exists(path)) {
        if (error) *error = QStringLiteral("%1 exists already").arg(path);
        return false;
    }
    return WriteFileDurably(
        path, SerializationHeaderLine() + NextRowLine(deviceType, customerCode, nextSerial), error);
}

bool RecordSerializedDevice(const QString& path, const SerializedDevice& device, int32_t nextSerial,
                            QString* error) {
    const Update u = updateLog(
        path,
        [&](QByteArray& content, QString* reason) {
            // Unlike RemoveNextRow, a missing NEXT row keeps its reason and fails. No dialog is
            // shown; the caller gets *error.
            if (cutAtNextRow(content, path, reason) != CutResult::Done) return false;
            appendLine(content, DataRowLine(device));
            appendLine(content, NextRowLine(device.DeviceType, device.CustomerCode, nextSerial));
            return true;
        },
        error);
    return u == Update::Done;
}

SerialLogSession::SerialLogSession(const QString& path) : path_(path) {}

SerialLogSession::~SerialLogSession() {
    Close();
}

void SerialLogSession::Close() {
    // Releasing lock_ ends the session's hold on the log. rows_, written_ and device_ keep their
    // contents until the next Open or Spend replaces them.
    lock_.reset();
    open_ = spent_ = false;
}

bool SerialLogSession::Open(uint8_t deviceType, QString* error) {
    Close();
    const auto refuse = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (!QFileInfo::exists(path_)) return refuse(QStringLiteral("%1 does not exist").arg(path_));
    LogLock lock(path_);
    if (!lock.acquire(error)) return false;
    RemoveStaleTempFiles(path_);
    QByteArray content;
    if (!readWhole(path_, &content, error)) return false;

    QList<QByteArray> fields;
    const NextRowSpan span = findRowToCut(content);
    // Both scans must find a NEXT row: the cut scan gives the span to remove, and the read scan
    // gives the fields.
    if (span.start < 0 || !findRowToRead(content, &fields))
        return refuse(QStringLiteral("%1 has no NEXT row").arg(path_));
    if (const int line = firstFilledLineAfter(content, span.end))
        return refuse(QStringLiteral("line %1 of %2 follows its NEXT row; move it above the NEXT row")
                          .arg(line)
                          .arg(path_));
    if (QString::fromUtf8(fields[0]) != DeviceTypeName(deviceType))
        return refuse(LanguageText(QStringLiteral("STRSER_QLMNONCORRISPONDENTE")));
    if (!parseDecimal(fields[1], &nextCustomer_) || !parseDecimal(fields[2], &nextSerial_))
        return refuse(
            QStringLiteral("the NEXT row of %1 holds a customer code or serial number that is not a "
                           "whole number")
                .arg(path_));
    const QFileInfo file(path_);
    const QFileInfo folder(file.absolutePath());
    if (!file.isWritable() || !folder.isWritable())
        return refuse(QStringLiteral("cannot write %1: no permission to replace it in %2")
                          .arg(path_, folder.absoluteFilePath()));
    // rows_ keeps the text before the NEXT row, and Spend and Confirm build their files from it.
    // The lock is therefore taken over from the local LogLock and held until Close.
    content.truncate(span.start);
    rows_ = content;
    deviceType_ = deviceType;
    lock_ = lock.take();
    open_ = true;
    return true;
}

// Returns the 1-based line in rows_ of the first row of this session's model whose third field
// equals serial, or 0. Example: with rows_ holding the header and "T,3,1005,…", RowOf(1005) is 2.
int SerialLogSession::RowOf(int32_t serial) const {
    if (!open_) return 0;
    const QByteArray model = DeviceTypeName(deviceType_).toUtf8(), number = QByteArray::number(serial);
    int line = 0;
    for (QByteArray row : rows_.split('\n')) {
        ++line;
        row.replace('\r', QByteArray());
        const QList<QByteArray> f = row.split(',');
        if (f.size() >= 3 && f[0] == model && f[2] == number) return line;
    }
    return 0;
}

bool SerialLogSession::Spend(const SerializedDevice& device, QString* error) {
    // A serial is accepted when it equals the NEXT row's, or is above it and has no row yet. With
    // NEXT at 1005, 1005 and an unused 1010 pass, but 1004 does not.
    const bool given = device.SerialNumber == nextSerial_ ||
                       (device.SerialNumber > nextSerial_ && RowOf(device.SerialNumber) == 0);
    if (!open_ || spent_ || !given || device.DeviceType != deviceType_) {
        if (error)
            *error = QStringLiteral("%1: serial number %2 is neither the NEXT row's nor a free one above it")
                         .arg(path_)
                         .arg(device.SerialNumber);
        return false;
    }
    SerializedDevice pending = device;
    // The row says so until the device has confirmed; the note it will carry follows.
    pending.Note = device.Note.trimmed().isEmpty() ? QStringLiteral("UNCONFIRMED")
                                                   : QStringLiteral("UNCONFIRMED ") + device.Note;
    // The new file is rows_, then the pending row, then a NEXT row for serial + 1 (for example
    // 1006 after 1005), with the NEXT row's customer taken from the device.
    QByteArray content = rows_;
    appendLine(content, DataRowLine(pending));
    appendLine(content,
               NextRowLine(device.DeviceType, device.CustomerCode, NextSerialNumber(device.SerialNumber)));
    // A failed write may still have put the file in place (its folder not flushed): then the
    // number counts as spent all the same.
    const bool written = WriteFileDurably(path_, content, error);
    QByteArray now;
    // If the write reported failure but reading back gives exactly the new text, the serial still
    // counts as spent, yet false is returned with *error set. written_ is what Confirm compares
    // against.
    if (written || (readWhole(path_, &now, nullptr) && now == content)) {
        spent_ = true;
        written_ = content;
        device_ = device;
    }
    return written;
}

bool SerialLogSession::Confirm(QString* error) {
    if (!spent_) {
        if (error) *error = QStringLiteral("%1: no serial number was given").arg(path_);
        return false;
    }
    QByteArray content;
    if (!readWhole(path_, &content, error)) return false;
    // The file must still be byte for byte what Spend left; any other change was made without the
    // lock.
    if (content != written_) {
        if (error)
            *error = QStringLiteral("%1 was changed by a program that did not wait for its lock").arg(path_);
        return false;
    }
    // The text is rebuilt from rows_ again, so the UNCONFIRMED row is replaced by the device's row
    // with its note as given. The NEXT row is the same one Spend wrote.
    content = rows_;
    appendLine(content, DataRowLine(device_));
    appendLine(content,
               NextRowLine(device_.DeviceType, device_.CustomerCode, NextSerialNumber(device_.SerialNumber)));
    // On a failed write the session stays open and spent and keeps the lock, so Confirm can be
    // called again.
    if (!WriteFileDurably(path_, content, error)) return false;
    Close();
    return true;
}
