/*
 * Builds a record's certificate content, draws it, and writes the PDF through
 * WriteCertificateFile.
 */
#include "report/certificate.h"

QByteArray CertificatePdf(const TestRecord& r) {
    return CertificatePdf(CertificateContentOf(r));
}

bool WriteCertificate(const TestRecord& r, const QString& path, QString* error) {
    return WriteCertificateFile(CertificatePdf(r), path, error);
}
