#pragma once
// The test certificate: one A4 page with the device, the station, the times, the parameter
// file, every step with its measured values and the outcome, in the chosen language. Needs a
// QGuiApplication (for fonts), which may run on the offscreen platform.
#include "records/certificatetext.h"

#include <QByteArray>
#include <QString>

// The page drawn from its words; Qt Gui only, so that qlm-cli's certificate module draws it too.
QByteArray CertificatePdf(const CertificateContent& c);
QByteArray CertificatePdf(const TestRecord& r);
// Writes it durably; false with the reason.
bool WriteCertificate(const TestRecord& r, const QString& path, QString* error = nullptr);
