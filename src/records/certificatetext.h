#pragma once
// What the test certificate says, in the chosen language, gathered from a test record without
// Qt Gui: the drawing (report/) only places these words on the page.
#include "records/testrecord.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// The language's words for an outcome ("PASSED") and for a step ("Output 3 ON").
QString OutcomeText(RecordOutcome o);
QString StepText(const TestStep& s);
// "OK", "MARG.", "KO".
QString MeasurementMark(MeasurementOutcome o);
// A value as the certificate prints it: up to six significant digits, "-" for none.
QString MeasuredNumber(double v);

struct CertificateFact {
    QString Label;
    QString Value;
    bool Large = false; // model and serial number stand out
    bool Small = false; // the parameter file's checksum is long
};

struct CertificateRow {
    QStringList Cells; // number, step, time (s), on-time (ms)
    bool Ok = false;
};

// A test plan's measurement: number, what, value with its unit, limits, outcome mark, detail.
struct CertificateMeasure {
    QStringList Cells;
    MeasurementOutcome Outcome = MeasurementOutcome::Pass;
};

struct CertificateContent {
    QString Title;         // the page's heading
    QString DocumentTitle; // the PDF's own title
    QString Creator;
    QString LogoFile; // empty without a logo
    std::vector<CertificateFact> Facts;
    RecordOutcome Outcome = RecordOutcome::Running;
    QString OutcomeLine;
    QString MessageLine; // empty without a message
    // A test plan's measurements (none for the default plan): the table's headings and rows.
    QStringList MeasureHeads;
    std::vector<CertificateMeasure> Measures;
    QStringList Heads; // the steps table's column headings
    std::vector<CertificateRow> Rows;
    QString Foot;
};

CertificateContent CertificateContentOf(const TestRecord& r);
// Writes a drawn certificate durably; an empty drawing is refused. False with the reason.
bool WriteCertificateFile(const QByteArray& pdf, const QString& path, QString* error);
