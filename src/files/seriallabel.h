#pragma once
// The serial-number label's words, gathered without Qt Gui: what its Data Matrix code holds and
// the same in text. The drawing (report/) only places them.
//
// The code holds one line, "MODEL;SERIAL;CODE;NAME": the model name ("QLM M8"), the serial number
// in decimal, the customer's letter (A..M) and name; the last two empty for a device without a
// customer. A ';' inside a name is written as ','.
#include "core/optionsrecord.h"

#include <QString>
#include <QStringList>
#include <cstdint>

struct LabelContent {
    QString Payload;   // what the code holds
    QStringList Lines; // the text beside it: model, serial number, customer
    int WidthMm = 50, HeightMm = 25;
    bool Stacked = false; // the code above the text instead of beside it
    QString Title;        // the PDF's or print job's name
};

QString LabelPayload(const QString& model, int32_t serial, int customerCode);
// The label of a device, in the chosen language, with the size and layout of `options`.
LabelContent SerialLabelContent(uint8_t deviceType, int32_t serial, int customerCode,
                                const LabelOptions& options);
// Writes a drawn label durably; an empty drawing is refused. False with the reason.
bool WriteLabelFile(const QByteArray& pdf, const QString& path, QString* error);
