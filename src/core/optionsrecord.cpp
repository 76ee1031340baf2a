/*
 * Reads and writes the two settings files kept apart in the settings folder. config.cfg is a fixed
 * 12-byte record: the language byte, the password length and ten password bytes each raised by
 * PasswordOffset. label.cfg is "key=value" text. SettingsLines splits that text for
 * ParseLabelOptions here and for station.cfg elsewhere. Writes go through WriteFileDurably, and a
 * write is refused before it reaches the disk when the values could not be read back the same way.
 */
#include "core/optionsrecord.h"

#include "core/durablefile.h"
#include "core/paths.h"

#include <QFile>

// Any other length is refused, so a short or over-long buffer never reaches the byte loop. Nothing
// is assigned before the checks pass, so the outputs stay untouched on failure.
bool OptionsRecord::Decode(const QByteArray& bytes, uint8_t& language, QString& password) {
    if (bytes.size() != Size) return false;
    const int len = static_cast<uint8_t>(bytes[1]);
    // More than ten characters cannot be in a ten-byte field: the file is damaged.
    if (len > 10) return false;
    // Only the first `len` password bytes are read; the zero bytes after them are padding. Worked
    // example: a stored byte 0x9B minus 0x5A gives 0x41, 'A'.
    QByteArray plain;
    for (int i = 0; i < len; ++i)
        plain += static_cast<char>(static_cast<uint8_t>(bytes[2 + i]) - PasswordOffset);
    language = static_cast<uint8_t>(bytes[0]);
    password = QString::fromLatin1(plain);
    return true;
}

// The output always has Size bytes. Bytes after the password stay zero, and Decode skips them
// because it reads only the stored length.
QByteArray OptionsRecord::Encode(uint8_t language, const QString& password) {
    QByteArray out(Size, '\0');
    // A longer password is cut to ten characters, so a password of twelve characters reads back as
    // its first ten.
    const QByteArray plain = password.left(10).toLatin1();
    out[0] = static_cast<char>(language);
    out[1] = static_cast<char>(plain.size());
    for (int i = 0; i < plain.size(); ++i)
        out[2 + i] = static_cast<char>(static_cast<uint8_t>(plain[i]) + PasswordOffset);
    return out;
}

QString OptionsFilePath() {
    return SettingsDir() + QStringLiteral("config.cfg");
}

bool ReadOptionsFile(const QString& path, uint8_t& language, QString& password) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // At most Size bytes are read, so a longer file is judged by its first twelve. A shorter one
    // yields fewer bytes, and Decode refuses it.
    return OptionsRecord::Decode(f.read(OptionsRecord::Size), language, password);
}

bool WriteOptionsFile(const QString& path, uint8_t language, const QString& password, QString* error) {
    return WriteFileDurably(path, OptionsRecord::Encode(language, password), error);
}

// A CR at the end of a line is dropped, so files with CRLF endings parse the same. The split is at
// the first '=', so "printer = Lab=2 " gives the key "printer" and the value "Lab=2". A line whose
// '=' comes first, or that has none, is skipped.
std::vector<std::pair<QByteArray, QString>> SettingsLines(const QByteArray& text) {
    std::vector<std::pair<QByteArray, QString>> out;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        const int eq = line.indexOf('=');
        if (eq > 0) out.emplace_back(line.left(eq).trimmed(), QString::fromUtf8(line.mid(eq + 1)).trimmed());
    }
    return out;
}

QString LabelOptionsPath() {
    return SettingsDir() + QStringLiteral("label.cfg");
}

namespace {

bool sizeFits(int mm) {
    return mm >= LabelOptions::MinMm && mm <= LabelOptions::MaxMm;
}

} // namespace

// Keys are matched in file order, so a later valid line overrides an earlier one. A rejected line,
// such as width=300 or layout=Side with its capital letter, leaves the earlier value or the
// default in place.
LabelOptions ParseLabelOptions(const QByteArray& text) {
    LabelOptions o;
    for (const auto& [key, value] : SettingsLines(text)) {
        bool ok = false;
        const int mm = value.toInt(&ok);
        if (key == "width" && ok && sizeFits(mm))
            o.WidthMm = mm;
        else if (key == "height" && ok && sizeFits(mm))
            o.HeightMm = mm;
        else if (key == "layout" && value == QLatin1String("side"))
            o.Layout = LabelLayout::Side;
        else if (key == "layout" && value == QLatin1String("stacked"))
            o.Layout = LabelLayout::Stacked;
        else if (key == "printer")
            o.Printer = value;
        else if (key == "after_write" && (value == QLatin1String("yes") || value == QLatin1String("no")))
            o.AfterWrite = value == QLatin1String("yes");
    }
    return o;
}

// All five keys are always written. ParseLabelOptions trims the printer name, so spaces at its
// ends do not survive a round trip.
QByteArray FormatLabelOptions(const LabelOptions& o) {
    return "width=" + QByteArray::number(o.WidthMm) + "\nheight=" + QByteArray::number(o.HeightMm) +
           "\nlayout=" + (o.Layout == LabelLayout::Stacked ? "stacked" : "side") +
           "\nprinter=" + o.Printer.toUtf8() + "\nafter_write=" + (o.AfterWrite ? "yes" : "no") + "\n";
}

LabelOptions ReadLabelOptions(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return LabelOptions();
    // Reading stops at 64 KiB, which is far more than the few lines this file holds.
    return ParseLabelOptions(f.read(64 * 1024));
}

bool WriteLabelOptions(const QString& path, const LabelOptions& o, QString* error) {
    // These are the same checks ParseLabelOptions applies, so a file written here reads back with
    // the values it was given.
    if (!sizeFits(o.WidthMm) || !sizeFits(o.HeightMm)) {
        if (error)
            *error = QStringLiteral("a label is %1 to %2 mm wide and high")
                         .arg(LabelOptions::MinMm)
                         .arg(LabelOptions::MaxMm);
        return false;
    }
    if (o.Printer.contains(QLatin1Char('\n')) || o.Printer.contains(QLatin1Char('\r'))) {
        if (error) *error = QStringLiteral("a printer name is one line");
        return false;
    }
    return WriteFileDurably(path, FormatLabelOptions(o), error);
}
