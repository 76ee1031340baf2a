// The test certificate's page as a reader sees it: a direction override typed into a station's or
// customer's name stays inside that name and does not turn the rest of its line round.
#include "records/certificatetext.h"
#include "report/certificate.h"
#include "support/testsupport.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(CertificateTest, AnOverrideInAUserTextStaysInsideIt) {
    GuiApp();
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QLM_MISSING("no pdftotext (poppler-utils)");
    TestRecord r;
    r.StationId = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    r.ProgramVersion = QStringLiteral("1.0");
    r.DeviceType = 8;
    r.Model = QStringLiteral("QLM M8");
    r.StartedAt = r.EndedAt = QStringLiteral("2026-12-16T19:20:31+01:00");
    r.Outcome = RecordOutcome::Fail;
    struct Case {
        const char* what;
        QString stationName, paramFile, message;
    } cases[] = {
        {"right-to-left override", QStringLiteral("Bench\u202E7"), QStringLiteral("p\u202Ear.d_i"),
         QStringLiteral("late\u202E")},
        {"an isolate closed early", QStringLiteral("Bench\u2069\u202E7"),
         QStringLiteral("p\u2069\u202Ear.d_i"), QStringLiteral("late\u2069\u202E")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r.StationName = c.stationName;
        r.ParamFile = c.paramFile;
        r.Message = c.message;
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
        QString why;
        ASSERT_TRUE(WriteCertificateFile(CertificatePdf(CertificateContentOf(r)), pdf, &why))
            << why.toStdString();
        const ProcessResult text = RunProgram(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        ASSERT_EQ(text.code, 0) << text.err.toStdString();
        // The text after each name reads as written.
        EXPECT_TRUE(text.out.contains(QStringLiteral("(") + r.StationId + QLatin1Char(')')))
            << text.out.toStdString();
        EXPECT_TRUE(text.out.contains(QLatin1String("Bench"))) << text.out.toStdString();
    }
}

} // namespace
