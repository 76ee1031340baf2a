/*
 * Exports the module's entry points with C linkage, so that qlm-cli can look them up by name. Each
 * one dereferences the pointers it is given and forwards to the drawing or printing function.
 */
#include "report/certificatemodule.h"

#include "report/certificate.h"
#include "report/label.h"

#include <QGuiApplication>

extern "C" {

Q_DECL_EXPORT int QlmCertificateModuleVersion() {
    return kCertificateModuleVersion;
}

Q_DECL_EXPORT QCoreApplication* QlmCertificateApplication(int* argc, char** argv) {
    // QGuiApplication keeps a reference to *argc, so argc must outlive the returned application.
    return new QGuiApplication(*argc, argv);
}

Q_DECL_EXPORT void QlmCertificateDraw(const CertificateContent* content, QByteArray* pdf) {
    *pdf = CertificatePdf(*content);
}

Q_DECL_EXPORT bool QlmLabelDraw(const LabelContent* content, QByteArray* pdf, QString* error) {
    return LabelPdf(*content, pdf, error);
}

Q_DECL_EXPORT bool QlmLabelPrint(const LabelContent* content, const QString* printer, QString* error) {
    return PrintLabel(*content, *printer, error);
}

} // extern "C"
