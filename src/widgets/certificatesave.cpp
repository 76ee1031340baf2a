/*
 * Saves a test record's certificate as a PDF: proposes a name built from the record's serial text,
 * or from its Id when that text is empty, in the file-dialog folder, then writes it with
 * WriteCertificate.
 */
#include "widgets/certificatesave.h"

#include "core/dialogs.h"
#include "core/language.h"
#include "core/paths.h"
#include "records/testrecord.h"
#include "report/certificate.h"

namespace {

QString T(const char* key) {
    return LanguageText(QString::fromLatin1(key));
}

} // namespace

bool SaveCertificateAs(const TestRecord& r) {
    const QString name = RecordSerialText(r).isEmpty()
                             ? QStringLiteral("certificate-%1.pdf").arg(r.Id)
                             : QStringLiteral("certificate-%1.pdf").arg(RecordSerialText(r));
    const QString path = Dialogs().SaveFile(T("STRREC_CERTIFICATO"), FileDialogDir() + name,
                                            T("STRREC_FILEPDF") + QStringLiteral(" (*.pdf)"));
    if (path.isEmpty()) return false;
    QString why;
    if (WriteCertificate(r, path, &why)) return true;
    // The error names the path and gives WriteCertificate's reason on the next line.
    Dialogs().Error(T("STRREC_ERRORESCRITTURA") + QStringLiteral(" ") + path + QStringLiteral(":\n") + why);
    return false;
}
