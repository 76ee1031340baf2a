/*
 * Parses and runs qlm-cli serial: reading a device's serialization, creating a serialization log,
 * writing serial number, customer, production date and note, and making serial labels as a PDF or
 * a print. ParseSerialCommand fills a SerialCommand and makes every check that needs no device.
 * RunSerialCommand then acts on the identified device, while RunSerialLabelCommand needs none.
 * Values pass to and from the device through the shared DeviceState. A write drawn from a log
 * keeps a fixed order: spend the number in the log, write the device, then confirm the log entry.
 */
#include "serialcmd.h"

#include "cli/certificatedraw.h"
#include "cli/servercmd.h"
#include "cliout.h"
#include "core/dialogs.h"
#include "core/optionsrecord.h"
#include "files/serialfile.h"
#include "files/seriallabel.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"

#include <QDate>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>
#include <limits>

namespace {

const char kUsage[] =
    "usage: serial read | serial new-log FILE --serial N --customer C [--overwrite] | "
    "serial write [--customer C] [--date DD/MM/YY] [--note TEXT] (--serial N | --file LOG | "
    "--server-serial) [--label-pdf FILE | --label-printer NAME] | serial export --model M FILE | "
    "serial set-next --model M --serial N | "
    "serial label --model M --serial N [--customer C] [--pdf FILE | --printer NAME]";
constexpr int kNoteLength = 21; // what the window's note field takes; the device keeps 22 bytes

int usage(const QString& message) {
    return CliFail(ExitUsage, message + QStringLiteral("; ") + QString::fromLatin1(kUsage));
}

// Accepts only an optional sign followed by digits, so " 12", "1e3" or "0x10" fail. The value is
// parsed as 64-bit first, so "2147483648" is rejected by the range check instead of wrapping.
bool parseInt32(const QString& text, int32_t* value) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(text).hasMatch()) return false;
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// A code of the window's customer list (0..12), its letter, or -1 for none.
bool parseCustomer(const QString& text, int32_t* code) {
    // A single letter is checked first, in either case: "c" gives 2 and "M" gives 12. Anything
    // else must be a number from -1 to 12, so "5" is read as the number 5.
    if (text.size() == 1 && text[0].toUpper() >= QLatin1Char('A') && text[0].toUpper() <= QLatin1Char('M')) {
        *code = text[0].toUpper().unicode() - 'A';
        return true;
    }
    return parseInt32(text, code) && *code >= -1 && *code <= 12;
}

// Each character becomes one byte on the device: printable Latin-1 only.
bool noteFits(const QString& note) {
    for (const QChar c : note) {
        const ushort u = c.unicode();
        // Rejects C0 controls, DEL, the C1 range 128..159 and anything above Latin-1, so the later
        // toLatin1 conversion keeps each character as one byte.
        if (u < 32 || (u >= 127 && u < 160) || u > 255) return false;
    }
    return true;
}

// The note as the window shows it: bytes below 32 as spaces; the padding is dropped.
QString deviceNote() {
    QString note;
    // SerialNote is read at indexes 1..22, the device's 22 note bytes.
    for (int k = 1; k <= 22; ++k) {
        const uint8_t b = DeviceState.SerialNote[k];
        note += b < 32 ? QLatin1Char(' ') : QChar(QLatin1Char(char(b)));
    }
    return SerialNoteText(note);
}

// The label to its PDF or printer; one line says which.
int makeLabel(uint8_t model, int32_t serial, int customer, const QString& pdf, const QString& printer) {
    // The label options are read from their file on every call, so changes to them apply to the
    // next label.
    const LabelContent label =
        SerialLabelContent(model, serial, customer, ReadLabelOptions(LabelOptionsPath()));
    QString why;
    // A PDF name takes precedence over a printer; the parser refuses both together, so only one
    // path runs.
    if (!pdf.isEmpty()) {
        if (!WriteLabelThroughModule(label, pdf, &why))
            return CliFail(ExitFile, QStringLiteral("the label of serial number %1 was not written to %2: %3")
                                         .arg(serial)
                                         .arg(pdf, why));
        CliOut(QStringLiteral("{\"label\":%1,\"pdf\":%2}").arg(JsonString(label.Payload), JsonString(pdf)));
        return ExitOk;
    }
    if (!PrintLabelThroughModule(label, printer, &why))
        return CliFail(
            ExitFile,
            QStringLiteral("the label of serial number %1 was not printed: %2").arg(serial).arg(why));
    CliOut(
        QStringLiteral("{\"label\":%1,\"printer\":%2}").arg(JsonString(label.Payload), JsonString(printer)));
    return ExitOk;
}

// The numbers come straight from DeviceState after ReadSerialization; the note goes through
// deviceNote and is JSON-escaped.
int runRead(const QString& port) {
    if (!ReadSerialization())
        return CliFail(ExitDevice,
                       QStringLiteral("the device on %1 did not send its serialization").arg(port));
    CliOut(QStringLiteral("{\"serial\":%1,\"customer\":%2,\"day\":%3,\"month\":%4,\"year\":%5,\"note\":%6}")
               .arg(int(DeviceState.SerialNumber))
               .arg(int(DeviceState.CustomerCode))
               .arg(int(DeviceState.ProductionDay))
               .arg(int(DeviceState.ProductionMonth))
               .arg(int(DeviceState.ProductionYear))
               .arg(JsonString(deviceNote())));
    return ExitOk;
}

int runNewLog(const SerialCommand& c) {
    QString error;
    // The log is created for the identified device's type, and the printed next value is the given
    // serial. An existing file was already checked against --overwrite during parsing.
    if (!CreateSerializationLog(c.file, DeviceState.DeviceType, c.customer, c.serial, c.overwrite, &error))
        return CliFail(ExitFile, QStringLiteral("the serialization log was not created: %1").arg(error));
    CliOut(QStringLiteral("{\"next\":%1,\"customer\":%2}").arg(c.serial).arg(c.customer));
    return ExitOk;
}

int runWrite(const SerialCommand& c, const QString& port) {
    // With a log, everything from reading its NEXT row to recording the device is one critical
    // section under the log's lock.
    SerialLogSession log(c.file);
    // Starts from the command's values. With --file, the log's NEXT row replaces the serial, and
    // its customer is used unless --customer was given.
    int32_t serial = c.serial, customer = c.customer;
    if (!c.file.isEmpty()) {
        QString why;
        // Opening checks the log against the identified device type; a mismatch stops before any
        // DeviceState field is changed.
        if (!log.Open(DeviceState.DeviceType, &why))
            return CliFail(
                ExitFile,
                QStringLiteral(
                    "the log %1 cannot be used with the %2 on %3, nothing was written to the device: %4")
                    .arg(c.file, DeviceTypeName(DeviceState.DeviceType), port, why));
        serial = log.NextSerial();
        if (!c.hasCustomer) customer = log.NextCustomer();
        // A NEXT row past the last number wraps round; one edited by hand may hold 0.
        if (serial < kFirstSerial)
            return CliFail(ExitFile,
                           QStringLiteral("the log %1's NEXT row holds serial number %2, outside the "
                                          "device's serial numbers %3: no serial numbers left, "
                                          "nothing was written to the device")
                               .arg(c.file)
                               .arg(serial)
                               .arg(SerialRangeText()));
    }

    // What the window's fields would hold: the note padded with spaces to the device's 22 bytes.
    DeviceState.SerialNumber = serial;
    DeviceState.CustomerCode = customer;
    // The parser keeps day, month and year within 1..31, 1..12 and 25..75, so these narrowing
    // casts lose nothing.
    DeviceState.ProductionDay = static_cast<uint8_t>(c.day);
    DeviceState.ProductionMonth = static_cast<uint8_t>(c.month);
    DeviceState.ProductionYear = static_cast<uint8_t>(c.year);
    const QByteArray note = c.note.toLatin1();
    // Example: note "AB" puts 'A' and 'B' in bytes 1 and 2 and spaces in bytes 3..22. The parser
    // limits notes to 21 characters, so byte 22 is always a space.
    for (int k = 1; k <= 22; ++k)
        DeviceState.SerialNote[k] = static_cast<uint8_t>(k <= note.size() ? note[k - 1] : ' ');
    // The server path returns here, after the fields are set and before any log or device write in
    // this function. No log is open, because --server-serial excludes --file.
    if (c.serverSerial) return RunServerSerialWrite(c.note, port);
    const SerializedDevice device = SerializedDeviceFromState(c.note);

    QString error;
    // Spent before the device is written, so if the write then fails, the number is already taken
    // in the log and stays unconfirmed.
    if (!c.file.isEmpty() && !log.Spend(device, &error))
        return CliFail(ExitFile, QStringLiteral("the log %1 could not record serial number %2, nothing was "
                                                "written to the device: %3")
                                     .arg(c.file)
                                     .arg(serial)
                                     .arg(error));
    if (!WriteSerialization()) {
        const QString unconfirmed =
            c.file.isEmpty() ? QString()
                             : QStringLiteral("; serial number %1 stays in the log %2 as unconfirmed")
                                   .arg(serial)
                                   .arg(c.file);
        return CliFail(ExitDevice,
                       QStringLiteral("the device on %1 did not confirm the serialization write%2")
                           .arg(port, unconfirmed));
    }
    // Confirm runs only after the device acknowledged the write. Its failure is reported as a file
    // error even though the device already holds the number.
    if (!c.file.isEmpty() && !log.Confirm(&error))
        return CliFail(ExitFile,
                       QStringLiteral("the device on %1 now carries serial number %2, but the log %3 "
                                      "keeps it as unconfirmed: %4")
                           .arg(port)
                           .arg(serial)
                           .arg(c.file, error));
    CliOut(QStringLiteral("{\"serial\":%1}").arg(serial));
    return ExitOk;
}

} // namespace

int ParseSerialCommand(const QStringList& argsIn, SerialCommand* c) {
    QStringList args = argsIn;
    if (args.isEmpty()) return usage(QStringLiteral("serial needs a subcommand"));
    // The subcommand is taken off first; read returns at once and allows no further words.
    const QString sub = args.takeFirst();
    if (sub == QLatin1String("read")) {
        if (!args.isEmpty()) return usage(QStringLiteral("serial read takes no arguments"));
        c->kind = SerialCommand::Read;
        return ExitOk;
    }
    if (sub == QLatin1String("new-log")) {
        c->kind = SerialCommand::NewLog;
        // new-log takes the file as its first operand, so "serial new-log --serial 5 ..." is
        // refused rather than taking an option as the file name.
        if (args.isEmpty() || args.first().startsWith(QLatin1String("--")))
            return usage(QStringLiteral("serial new-log needs the file name first"));
        c->file = args.takeFirst();
    } else if (sub == QLatin1String("write")) {
        c->kind = SerialCommand::Write;
    } else if (sub == QLatin1String("label")) {
        c->kind = SerialCommand::Label;
    } else {
        return usage(QStringLiteral("unknown serial subcommand %1").arg(sub));
    }

    QString date, fileOption;
    bool hasDate = false, hasFile = false;
    while (!args.isEmpty()) {
        const QString opt = args.takeFirst();
        // --overwrite and --server-serial are flags only for their own subcommand; elsewhere they
        // fail the known check below as unexpected.
        if (opt == QLatin1String("--overwrite") && c->kind == SerialCommand::NewLog) {
            c->overwrite = true;
            continue;
        }
        if (opt == QLatin1String("--server-serial") && c->kind == SerialCommand::Write) {
            c->serverSerial = true;
            continue;
        }
        const bool write = c->kind == SerialCommand::Write, label = c->kind == SerialCommand::Label;
        // --serial and --customer are known for every subcommand that gets here, and write and
        // label each add their own options. --file is the only known option without a branch of
        // its own below, so the final else handles it.
        const bool known = opt == QLatin1String("--serial") || opt == QLatin1String("--customer") ||
                           (write && (opt == QLatin1String("--date") || opt == QLatin1String("--note") ||
                                      opt == QLatin1String("--file") || opt == QLatin1String("--label-pdf") ||
                                      opt == QLatin1String("--label-printer"))) ||
                           (label && (opt == QLatin1String("--model") || opt == QLatin1String("--pdf") ||
                                      opt == QLatin1String("--printer")));
        if (!known) return usage(QStringLiteral("unexpected %1").arg(opt));
        if (args.isEmpty()) return usage(QStringLiteral("%1 needs a value").arg(opt));
        const QString value = args.takeFirst();
        if (opt == QLatin1String("--serial")) {
            // 0 would read as "not serialized" in notes and records.
            if (!parseInt32(value, &c->serial) || c->serial < kFirstSerial)
                return CliFail(ExitUsage,
                               QStringLiteral("the serial number %1 is outside the device's serial "
                                              "numbers %2")
                                   .arg(value, SerialRangeText()));
            c->hasSerial = true;
        } else if (opt == QLatin1String("--customer")) {
            if (!parseCustomer(value, &c->customer))
                return CliFail(
                    ExitUsage,
                    QStringLiteral("the customer %1 is not a code 0..12, a letter A..M or -1").arg(value));
            c->hasCustomer = true;
        } else if (opt == QLatin1String("--date")) {
            date = value;
            hasDate = true;
        } else if (opt == QLatin1String("--note")) {
            c->note = value;
        } else if (opt == QLatin1String("--model")) {
            int32_t model = 0;
            // model stays 0 when --model is absent, which the label check reads as missing.
            if (!parseInt32(value, &model) || model < 1 || model > 9)
                return CliFail(ExitUsage, QStringLiteral("the model %1 is not 1..9").arg(value));
            c->model = model;
        } else if (opt == QLatin1String("--pdf") || opt == QLatin1String("--label-pdf")) {
            if (value.isEmpty()) return usage(QStringLiteral("%1: the file name is empty").arg(opt));
            c->labelPdf = value;
        } else if (opt == QLatin1String("--printer") || opt == QLatin1String("--label-printer")) {
            if (value.isEmpty()) return usage(QStringLiteral("%1: the printer name is empty").arg(opt));
            c->labelPrinter = value;
        } else {
            fileOption = value;
            hasFile = true;
        }
    }

    // new-log needs only serial, customer and a file that does not yet exist unless --overwrite is
    // given. The date, note and label checks below do not apply to it.
    if (c->kind == SerialCommand::NewLog) {
        if (!c->hasSerial || !c->hasCustomer)
            return usage(QStringLiteral("serial new-log needs --serial and --customer"));
        if (c->file.isEmpty()) return usage(QStringLiteral("serial new-log: the file name is empty"));
        if (!c->overwrite && QFileInfo::exists(c->file))
            return CliFail(
                ExitFile,
                QStringLiteral("the serialization log %1 exists already; give --overwrite to replace it")
                    .arg(c->file));
        return ExitOk;
    }

    if (!c->labelPdf.isEmpty() && !c->labelPrinter.isEmpty())
        return usage(QStringLiteral("a label goes to a PDF or to a printer, not both"));
    if (c->kind == SerialCommand::Label) {
        if (c->model == 0 || !c->hasSerial)
            return usage(QStringLiteral("serial label needs --model and --serial"));
        if (c->labelPdf.isEmpty() && c->labelPrinter.isEmpty()) {
            // With neither target given, a label falls back to the printer named in the label
            // options.
            c->labelPrinter = ReadLabelOptions(LabelOptionsPath()).Printer;
            if (c->labelPrinter.isEmpty())
                return usage(
                    QStringLiteral("serial label needs --pdf FILE or --printer NAME (the label options "
                                   "name no printer)"));
        }
        // -1 is the parser's value for no customer.
        if (!c->hasCustomer) c->customer = -1;
        return ExitOk;
    }
    // Exactly one source of the serial number is allowed. For example, --serial 5 together with
    // --file LOG sums to 2 and is refused.
    if (int(hasFile) + int(c->hasSerial) + int(c->serverSerial) != 1)
        return usage(QStringLiteral("serial write needs one of --serial, --file or --server-serial"));
    // Only a log can supply the customer, so the other two sources need --customer.
    if ((c->hasSerial || c->serverSerial) && !c->hasCustomer)
        return usage(QStringLiteral("serial write %1 needs --customer as well")
                         .arg(c->hasSerial ? QStringLiteral("--serial") : QStringLiteral("--server-serial")));
    if (hasFile && fileOption.isEmpty()) return usage(QStringLiteral("serial write: the file name is empty"));
    // The size counts UTF-16 units. noteFits refuses anything outside Latin-1 right after, so for
    // an accepted note the size equals the byte count.
    if (c->note.size() > kNoteLength)
        return CliFail(ExitUsage, QStringLiteral("the note has %1 characters; the device takes at most %2")
                                      .arg(c->note.size())
                                      .arg(kNoteLength));
    if (!noteFits(c->note))
        return CliFail(ExitUsage, QStringLiteral("the note may hold only printable Latin-1 characters"));
    if (hasDate) {
        // One or two digits for day and month, exactly two for the year: "7/3/26" gives day 7,
        // month 3, year 26.
        static const QRegularExpression form(QStringLiteral("^([0-9]{1,2})/([0-9]{1,2})/([0-9]{2})$"));
        const auto m = form.match(date);
        if (!m.hasMatch()) return CliFail(ExitUsage, QStringLiteral("the date %1 is not DD/MM/YY").arg(date));
        c->day = m.captured(1).toInt();
        c->month = m.captured(2).toInt();
        c->year = m.captured(3).toInt();
    } else {
        const QDate today = QDate::currentDate();
        c->day = today.day();
        c->month = today.month();
        // Today's year is reduced to two digits, so it passes the same range check as a typed
        // date.
        c->year = today.year() % 100;
    }
    // The window asks before it sends such a date; a terminal cannot be asked.
    if (c->day < 1 || c->day > 31 || c->month < 1 || c->month > 12 || c->year < 25 || c->year > 75)
        return CliFail(
            ExitUsage,
            QStringLiteral("the production date %1/%2/%3 is outside day 1..31, month 1..12, year 25..75")
                .arg(c->day, 2, 10, QLatin1Char('0'))
                .arg(c->month, 2, 10, QLatin1Char('0'))
                .arg(c->year, 2, 10, QLatin1Char('0')));
    // The log path is checked for existence and readability now; the device is touched only later,
    // in runWrite.
    if (hasFile) {
        c->file = fileOption;
        const QFileInfo info(c->file);
        if (!info.isFile() || !info.isReadable())
            return CliFail(
                ExitFile,
                QStringLiteral("the serialization log %1 does not exist or cannot be read").arg(c->file));
    }
    return ExitOk;
}

int RunSerialCommand(const SerialCommand& c, const QString& port) {
    // Every kind that reaches here, new-log included, requires a device that reports
    // serialization.
    if (!DeviceState.Capabilities.HasSerialization)
        return CliFail(ExitDevice, QStringLiteral("the %1 on %2 carries no serialization")
                                       .arg(DeviceTypeName(DeviceState.DeviceType), port));
    switch (c.kind) {
    case SerialCommand::Read:
        return runRead(port);
    case SerialCommand::NewLog:
        return runNewLog(c);
    case SerialCommand::Write:
        if (const int rc = runWrite(c, port)) return rc;
        // Only a number the device confirmed gets a label.
        if (c.labelPdf.isEmpty() && c.labelPrinter.isEmpty()) return ExitOk;
        // Serial and customer are taken from DeviceState rather than from the command, so a number
        // drawn from the log's NEXT row is the one on the label.
        return makeLabel(DeviceState.DeviceType, DeviceState.SerialNumber, DeviceState.CustomerCode,
                         c.labelPdf, c.labelPrinter);
    case SerialCommand::Label:
        // Labels are made by RunSerialLabelCommand without a device; here this kind falls through
        // to ExitUsage.
        break;
    }
    return ExitUsage;
}

int RunSerialLabelCommand(const SerialCommand& c) {
    // Uses the command's own model, serial and customer, with no device state involved.
    return makeLabel(static_cast<uint8_t>(c.model), c.serial, c.customer, c.labelPdf, c.labelPrinter);
}

bool SerialCommandNeedsGui(const QStringList& args) {
    // Finds the first "serial" word anywhere in the arguments. label always needs a font system,
    // and write only when a --label-pdf or --label-printer option follows.
    const int at = args.indexOf(QStringLiteral("serial"));
    if (at < 0 || args.size() <= at + 1) return false;
    if (args[at + 1] == QLatin1String("label")) return true;
    if (args[at + 1] != QLatin1String("write")) return false;
    for (const QString& a : args.mid(at + 2))
        if (a.startsWith(QLatin1String("--label-"))) return true;
    return false;
}
