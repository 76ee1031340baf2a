#include "report/certificatemodule.h"

#include "report/certificate.h"

#include <QGuiApplication>

extern "C" {

Q_DECL_EXPORT int QlmCertificateModuleVersion() {
    return kCertificateModuleVersion;
}

Q_DECL_EXPORT QCoreApplication* QlmCertificateApplication(int* argc, char** argv) {
    return new QGuiApplication(*argc, argv);
}

Q_DECL_EXPORT void QlmCertificateDraw(const CertificateContent* content, QByteArray* pdf) {
    *pdf = CertificatePdf(*content);
}

} // extern "C"
