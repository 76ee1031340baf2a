#pragma once
// "config.cfg": the 12-byte options record (language, password length, ten password bytes each
// shifted by a fixed offset). The windowed program and qlm-cli read it through here. Beside it,
// "label.cfg": the serial-number label's size, layout and printer, kept apart so that config.cfg
// keeps its fixed shape.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

struct OptionsRecord {
    static constexpr int Size = 12;
    static constexpr uint8_t PasswordOffset = 0x5A;
    static bool Decode(const QByteArray& bytes, uint8_t& language, QString& password);
    static QByteArray Encode(uint8_t language, const QString& password);
};

// Where the record lives: the settings folder.
QString OptionsFilePath();
// False when the file is missing, short or damaged; the outputs are then untouched.
bool ReadOptionsFile(const QString& path, uint8_t& language, QString& password);
bool WriteOptionsFile(const QString& path, uint8_t language, const QString& password,
                      QString* error = nullptr);

// How the label's parts share it: the code at the left with the text beside it (wide labels),
// or the code on top with the text below (tall ones).
enum class LabelLayout { Side, Stacked };

struct LabelOptions {
    static constexpr int MinMm = 15, MaxMm = 200;
    int WidthMm = 50;
    int HeightMm = 25;
    LabelLayout Layout = LabelLayout::Side;
    QString Printer;        // a system (CUPS) printer; empty: the label is saved as a PDF
    bool AfterWrite = true; // the Serialization window makes it after each confirmed write
};

// The "key=value" lines of a settings file (station.cfg, label.cfg), keys and values trimmed;
// lines without a key are left out.
std::vector<std::pair<QByteArray, QString>> SettingsLines(const QByteArray& text);

QString LabelOptionsPath();
// "key=value" lines (width, height in mm, layout side|stacked, printer, after_write yes|no); unknown
// keys and values
// out of range are ignored, so a damaged file gives the defaults where it is damaged.
LabelOptions ParseLabelOptions(const QByteArray& text);
QByteArray FormatLabelOptions(const LabelOptions& options);
// The defaults when the file is missing.
LabelOptions ReadLabelOptions(const QString& path);
// Sizes out of range and a printer name with a line break are refused.
bool WriteLabelOptions(const QString& path, const LabelOptions& options, QString* error = nullptr);
