// The test certificate's page as a reader sees it: a direction override typed into a station's or
// customer's name stays inside that name and does not turn the rest of its line round.
#include "core/language.h"
#include "records/certificatetext.h"
#include "report/certificate.h"
#include "support/testsupport.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(CertificateTest, AnOverrideInAUserTextStaysInsideIt) {
    // Both tests start with GuiApp and report QLM_MISSING when pdftotext is not on the PATH,
    // because the page is checked only through the text that tool extracts from the PDF.
    GuiApp();
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QLM_MISSING("no pdftotext (poppler-utils)");
    // One record serves every case; only the station name, parameter file and message change per
    // iteration, so every other line of the page stays the same between cases.
    TestRecord r;
    r.StationId = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    r.ProgramVersion = QStringLiteral("1.0");
    r.DeviceType = 8;
    r.Model = QStringLiteral("QLM M8");
    r.StartedAt = r.EndedAt = QStringLiteral("2026-12-16T19:20:31+01:00");
    r.Outcome = RecordOutcome::Fail;
    // The first case types a bare U+202E override; the second puts U+2069 before it, trying to
    // close an enclosing isolate early so the override would leak past the name.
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
        // A fresh QTemporaryDir per case gives each PDF its own directory, removed when the
        // iteration ends.
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
        QString why;
        ASSERT_TRUE(WriteCertificateFile(CertificatePdf(CertificateContentOf(r)), pdf, &why))
            << why.toStdString();
        // With "-" as the output file, pdftotext writes the page text to standard output, read
        // back as text.out.
        const ProcessResult text = RunProgram(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        ASSERT_EQ(text.code, 0) << text.err.toStdString();
        // The text after each name reads as written.
        EXPECT_TRUE(text.out.contains(QStringLiteral("(") + r.StationId + QLatin1Char(')')))
            << text.out.toStdString();
        // The name's own leading text must also come through in reading order, not reversed by the
        // override that follows it.
        EXPECT_TRUE(text.out.contains(QLatin1String("Bench"))) << text.out.toStdString();
    }
}

// Labels keeps the order of Facts, so comparing two of these lists checks order as well as
// content.
QStringList Labels(const CertificateContent& c) {
    QStringList out;
    for (const CertificateFact& f : c.Facts) out << f.Label;
    return out;
}

// A plan's run names its technician, its plan and checksum, and lists each measurement with its
// limits and outcome; a run of the default plan has none of it, its page as it always was.
TEST(CertificateTest, APlanRunShowsItsMeasurementsAndWhoTestedIt) {
    GuiApp();
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QLM_MISSING("no pdftotext (poppler-utils)");
    TestRecord plain;
    plain.StationId = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    plain.StationName = QStringLiteral("Bench 7");
    plain.ProgramVersion = QStringLiteral("1.0");
    plain.DeviceType = 8;
    plain.Model = QStringLiteral("QLM M8");
    plain.StartedAt = plain.EndedAt = QStringLiteral("2026-12-16T19:20:31+01:00");
    plain.Outcome = RecordOutcome::Fail;
    // The plan run is a copy of the plain run, so any difference between their pages comes only
    // from the fields set below.
    TestRecord plan = plain;
    plan.Operator = QStringLiteral("Anna Rossi");
    plan.PlanName = QStringLiteral("M8 rich");
    // 4 characters plus 60 zeros gives 64, the length of a hex SHA-256.
    plan.PlanSha256 = QStringLiteral("ab12") + QString(60, QLatin1Char('0'));
    // The second measurement has all four limits as std::nullopt and a note, so its row must print
    // no limit text at all.
    plan.Measurements = {
        {1, QStringLiteral("analog 2"), QStringLiteral("AI2 mean"), 9.25, QStringLiteral("V"), 0.5, 9.5, 1.0,
         9.0, MeasurementOutcome::Marginal, QString()},
        {2, QStringLiteral("parameters"), QStringLiteral("parameter 5"), 13, QString(), std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, MeasurementOutcome::Fail,
         QStringLiteral("written 12, read 13")},
    };
    const CertificateContent a = CertificateContentOf(plain), b = CertificateContentOf(plan);
    EXPECT_TRUE(a.MeasureHeads.isEmpty());
    EXPECT_TRUE(a.Measures.empty());
    const QString testedBy = LanguageText(QStringLiteral("STRREC_COLLAUDATODA"));
    const QString planLabel = LanguageText(QStringLiteral("STRREC_PIANO"));
    const QString shaLabel = LanguageText(QStringLiteral("STRREC_SHAPIANO"));
    QStringList withPlan = Labels(b);
    EXPECT_EQ(withPlan.removeAll(testedBy) + withPlan.removeAll(planLabel) + withPlan.removeAll(shaLabel), 3);
    EXPECT_EQ(withPlan, Labels(a));

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
    QString why;
    ASSERT_TRUE(WriteCertificateFile(CertificatePdf(b), pdf, &why)) << why.toStdString();
    const ProcessResult text =
        RunProgram(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    // The isolate marks around the typed texts, if the reader keeps them, are no part of the words.
    const QString page =
        QString(text.out).remove(QRegularExpression(QStringLiteral("[\u2066-\u2069]"))).simplified();
    // The expected rows show how numbers print: 1.0 and 9.0 come out as "1" and "9", and the
    // second pair of limits sits in parentheses after the first.
    for (const QString& part :
         {testedBy + QStringLiteral(" Anna Rossi"), planLabel + QStringLiteral(" M8 rich"), plan.PlanSha256,
          QStringLiteral("AI2 mean 9.25 V 0.5 .. 9.5 (1 .. 9) ") +
              MeasurementMark(MeasurementOutcome::Marginal),
          QStringLiteral("parameter 5 13 ") + MeasurementMark(MeasurementOutcome::Fail) +
              QStringLiteral(" written 12, read 13")})
        EXPECT_TRUE(page.contains(part)) << part.toStdString() << "\n" << text.out.toStdString();
}

} // namespace
