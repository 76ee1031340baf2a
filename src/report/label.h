#pragma once
// The serial-number label: its Data Matrix code (ECC 200, encoded by libzint) and its text,
// drawn as a PDF page of the label's size, as an image, or sent to a system printer. Needs a
// QGuiApplication (for fonts), which may run on the offscreen platform.
#include "files/seriallabel.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// Each false with the reason when the code cannot hold the text or the output fails.
bool LabelPdf(const LabelContent& c, QByteArray* pdf, QString* error);
bool LabelImage(const LabelContent& c, int dpi, QImage* image, QString* error);
// Through Qt's print support, to the named printer (CUPS on Linux).
bool PrintLabel(const LabelContent& c, const QString& printer, QString* error);
