/*
 * Loads the certificate module at most once per process, from the program's folder or the
 * installed module folder, and checks its version. It then resolves the four entry points; any
 * failure leaves the reason in the cached Module with every pointer null. MakeCliApplication lets
 * the module build a QGuiApplication when a certificate will be drawn. The three write and print
 * functions go through drawingModule, which refuses unless the module can draw and the running
 * application is a QGuiApplication. They then hand the content to the module and write or print
 * its result.
 */
#include "cli/certificatedraw.h"

#include "core/paths.h"
#include "files/seriallabel.h"
#include "records/certificatetext.h"
#include "report/certificatemodule.h"

#include <QFileInfo>
#include <QLibrary>

namespace {

// The one cached result of loading the module; when draw is null, error holds the reason.
struct Module {
    QLibrary library; // never unloaded: the application it made lives to the end
    CertificateApplicationFn application = nullptr;
    CertificateDrawFn draw = nullptr;
    LabelDrawFn drawLabel = nullptr;
    LabelPrintFn printLabel = nullptr;
    QString error;
};

// Beside the program in a build tree, in the library folder's qlmtester installed. Before the
// application exists the program's folder comes from the system.
QStringList moduleFiles() {
    // The slash in the fallback gives both branches a trailing separator, which the concatenations
    // below rely on.
    QString dir;
    if (QCoreApplication::instance())
        dir = ProgramDir();
    else
        dir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path() +
              QLatin1Char('/');
    // Tried in this order, and the first that loads wins; the macro is pasted into the literal, so
    // it is a path under the program's folder.
    return {dir + QStringLiteral("qlm-certificate"),
            dir + QStringLiteral(QLM_CERTIFICATE_MODULE_DIR "/qlm-certificate")};
}

// tried is set before the attempt, so a failure is not retried; every later caller gets the same
// Module with its error.
Module& module() {
    static Module m;
    static bool tried = false;
    if (tried) return m;
    tried = true;
    QStringList whyNot;
    for (const QString& file : moduleFiles()) {
        m.library.setFileName(file);
        if (m.library.load()) break;
        // Only the first candidate's reason is reported below.
        whyNot << m.library.errorString();
    }
    if (!m.library.isLoaded()) {
        m.error = QStringLiteral("the certificate module cannot be loaded (%1)").arg(whyNot.value(0));
        return m;
    }
    const auto version =
        reinterpret_cast<CertificateModuleVersionFn>(m.library.resolve("QlmCertificateModuleVersion"));
    // A missing or different version stamp leaves application null, so MakeCliApplication falls
    // back to a QCoreApplication.
    if (!version || version() != kCertificateModuleVersion) {
        m.error =
            QStringLiteral("the certificate module %1 belongs to another build").arg(m.library.fileName());
        return m;
    }
    m.application =
        reinterpret_cast<CertificateApplicationFn>(m.library.resolve("QlmCertificateApplication"));
    m.draw = reinterpret_cast<CertificateDrawFn>(m.library.resolve("QlmCertificateDraw"));
    m.drawLabel = reinterpret_cast<LabelDrawFn>(m.library.resolve("QlmLabelDraw"));
    m.printLabel = reinterpret_cast<LabelPrintFn>(m.library.resolve("QlmLabelPrint"));
    // All or nothing: if any entry point is missing all are cleared, so a caller that tests only
    // application or draw never reaches a half-resolved module.
    if (!m.application || !m.draw || !m.drawLabel || !m.printLabel) {
        m.application = nullptr;
        m.draw = nullptr;
        m.drawLabel = nullptr;
        m.printLabel = nullptr;
        m.error = QStringLiteral("the certificate module %1 lacks an entry point").arg(m.library.fileName());
    }
    return m;
}

} // namespace

// Called before any application exists, which is why moduleFiles reads /proc/self/exe; the
// platform variable must be set before the module constructs the application.
std::unique_ptr<QCoreApplication> MakeCliApplication(bool drawsCertificate, int& argc, char** argv) {
    if (drawsCertificate && module().application) {
        // Fonts for the certificate, never a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::unique_ptr<QCoreApplication>(module().application(&argc, argv));
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

namespace {

// The module, once it can draw: it draws with Qt Gui, so without a QGuiApplication (the module
// missing at the start) it must not be called.
Module* drawingModule(const char* what, QString* error) {
    Module& m = module();
    if (!m.draw) {
        if (error) *error = m.error;
        return nullptr;
    }
    // Checked by class name, so an application made by the module passes.
    if (!QCoreApplication::instance() || !QCoreApplication::instance()->inherits("QGuiApplication")) {
        if (error) *error = QStringLiteral("no font system was started for the %1").arg(QLatin1String(what));
        return nullptr;
    }
    return &m;
}

} // namespace

bool WriteCertificateThroughModule(const TestRecord& r, const QString& path, QString* error) {
    Module* m = drawingModule("certificate", error);
    if (!m) return false;
    const CertificateContent content = CertificateContentOf(r);
    QByteArray pdf;
    // The content lives on this frame while the module fills pdf.
    m->draw(&content, &pdf);
    return WriteCertificateFile(pdf, path, error);
}

bool WriteLabelThroughModule(const LabelContent& c, const QString& path, QString* error) {
    Module* m = drawingModule("label", error);
    if (!m) return false;
    QByteArray pdf;
    QString why;
    // error is overwritten with the module's reason only when drawing fails.
    if (!m->drawLabel(&c, &pdf, &why)) {
        if (error) *error = why;
        return false;
    }
    return WriteLabelFile(pdf, path, error);
}

bool PrintLabelThroughModule(const LabelContent& c, const QString& printer, QString* error) {
    Module* m = drawingModule("label", error);
    if (!m) return false;
    QString why;
    if (m->printLabel(&c, &printer, &why)) return true;
    if (error) *error = why;
    return false;
}
