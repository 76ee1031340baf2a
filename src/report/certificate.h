#pragma once
// The test certificate: one A4 page with the device, the station, the times, the parameter
// file, every step with its measured values and the outcome, in the chosen language. Needs a
// QGuiApplication (for fonts), which may run on the offscreen platform.
#include "records/testrecord.h"

#include <QByteArray>
#include <QString>

// The language's words for an outcome ("PASSED") and for a step ("Output 3 ON").
QString OutcomeText(RecordOutcome o);
QString StepText(const TestStep& s);

QByteArray CertificatePdf(const TestRecord& r);
// Writes it durably; false with the reason.
bool WriteCertificate(const TestRecord& r, const QString& path, QString* error = nullptr);
