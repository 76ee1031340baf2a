/*
 * Builds the content of a test certificate from a TestRecord. Labels are language texts looked up
 * by key. Every text that someone typed is wrapped as an isolated bidirectional run, so that it
 * cannot reorder the rest of its line. CertificateContentOf fills the facts, the outcome, the
 * measurement table and the step table in display order, and formats times, limits and numbers
 * with the helpers here. WriteCertificateFile stores the drawn PDF durably and treats an empty PDF
 * as a drawing failure.
 */
#include "records/certificatetext.h"

#include "core/durablefile.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/paths.h"
#include "files/customers.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>

namespace {

QString t_(const char* key) {
    return LanguageText(QString::fromLatin1(key));
}

QString orNone(const QString& s) {
    return s.isEmpty() ? t_("STRREC_NESSUNO") : s;
}

// "2026-12-16T19:20:31+01:00" as "16/12/2026" and "19:20:31 (+01:00)".
QString dayOf(const QString& iso) {
    // The first ten characters are read as an ISO date. If they are not a valid date, the input is
    // returned unchanged, empty included.
    const QDate d = QDate::fromString(iso.left(10), Qt::ISODate);
    return d.isValid() ? d.toString(QStringLiteral("dd/MM/yyyy")) : iso;
}
QString timeOf(const QString& iso) {
    // A string shorter than a full date and clock time is shown as it is, or as the key's text
    // when it is empty. Otherwise characters 11 to 18 (the clock time) are followed by " (UTC",
    // the rest of the string, and ")".
    if (iso.size() < 19) return orNone(iso);
    return iso.mid(11, 8) + QStringLiteral(" (UTC") + iso.mid(19) + QLatin1Char(')');
}

// A text someone typed (a station's or customer's name, a file name, a message), as one isolated
// right-to-left or left-to-right run: a direction override inside it ends with it and cannot turn
// the rest of its line round. Isolate marks inside are dropped so that none closes this one early.
QString isolated(const QString& s) {
    QString inner = s;
    // U+2066 to U+2069 are the isolate controls (LRI, RLI, FSI, PDI). Removing them keeps a stray
    // PDI from ending the FSI added below.
    inner.remove(QRegularExpression(QStringLiteral("[\u2066-\u2069]")));
    return QChar(0x2068) + inner + QChar(0x2069);
}

// The working directory is tried before the program directory. An empty path means there is no
// logo.
QString logoPath() {
    for (const QString& p : {QStringLiteral("Logo.jpg"), ProgramDir() + QStringLiteral("Logo.jpg")})
        if (QFileInfo(p).isFile()) return p;
    return QString();
}

} // namespace

QString OutcomeText(RecordOutcome o) {
    switch (o) {
    case RecordOutcome::Pass:
        return t_("STRREC_RISOK");
    case RecordOutcome::Fail:
        return t_("STRREC_RISKO");
    case RecordOutcome::Aborted:
        return t_("STRREC_RISINTERROTTO");
    case RecordOutcome::Error:
        return t_("STRREC_RISERRORE");
    case RecordOutcome::Marginal:
        return t_("STRREC_RISMARGINALE");
    case RecordOutcome::Running:
        break;
    }
    // Running, and any value outside the cases above, ends up here.
    return t_("STRREC_RISINCORSO");
}

QString StepText(const TestStep& s) {
    QString text;
    switch (s.Kind) {
    case StepKind::OutputOn:
    case StepKind::OutputOff:
        text = t_("STRREC_USCITA") + QLatin1Char(' ') + QString::number(s.Channel) + QLatin1Char(' ') +
               t_(s.Kind == StepKind::OutputOn ? "STRCOL_ON" : "STRCOL_OFF");
        break;
    case StepKind::InputOff:
    case StepKind::InputOn:
        text = t_("STRREC_INGRESSO") + QLatin1Char(' ') + QString::number(s.Channel) + QLatin1Char(' ') +
               t_("STRREC_VISTO") + QLatin1Char(' ') +
               t_(s.Kind == StepKind::InputOn ? "STRCOL_ON" : "STRCOL_OFF");
        break;
    case StepKind::Reset:
        return t_("STRREC_RESET");
    }
    // The text stays empty for Reset only, which returns above. For the other kinds the PumpFor
    // count is appended when it is nonzero.
    if (s.PumpFor)
        text += QStringLiteral(" (") + t_("STRREC_PERPOMPA") + QLatin1Char(' ') + QString::number(s.PumpFor) +
                QLatin1Char(')');
    return text;
}

QString MeasurementMark(MeasurementOutcome o) {
    switch (o) {
    case MeasurementOutcome::Pass:
        return t_("STRREC_MISOK");
    case MeasurementOutcome::Marginal:
        return t_("STRREC_MISMARG");
    case MeasurementOutcome::Fail:
        break;
    }
    // Fail and any value outside the cases above map to the same key.
    return t_("STRREC_MISKO");
}

QString MeasuredNumber(double v) {
    // Six significant digits, so 123.4567 prints as "123.457". NaN and infinities print as "-".
    return std::isfinite(v) ? QString::number(v, 'g', 6) : QStringLiteral("-");
}

namespace {

// "0.5 .. 9.5", ">= 10", "<= 80"; the marginal band after it in brackets.
QString limitsText(const Measurement& m) {
    const auto range = [](const std::optional<double>& lo, const std::optional<double>& hi) {
        if (lo && hi) return MeasuredNumber(*lo) + QStringLiteral(" .. ") + MeasuredNumber(*hi);
        if (lo) return QStringLiteral("\u2265 ") + MeasuredNumber(*lo);
        if (hi) return QStringLiteral("\u2264 ") + MeasuredNumber(*hi);
        return QString();
    };
    QString text = range(m.Low, m.High);
    const QString band = range(m.MarginLow, m.MarginHigh);
    // Low 0.5, High 9.5, MarginLow 1, MarginHigh 9 gives "0.5 .. 9.5 (1 .. 9)". One bound alone
    // uses the ≥ or ≤ sign.
    if (!band.isEmpty()) text += QStringLiteral(" (") + band + QLatin1Char(')');
    return text;
}

} // namespace

CertificateContent CertificateContentOf(const TestRecord& r) {
    CertificateContent c;
    c.Title = t_("STRREC_CERTIFICATO");
    c.DocumentTitle = c.Title + QLatin1Char(' ') + RecordSerialText(r);
    c.Creator = QStringLiteral("Tester QLM ") + r.ProgramVersion;
    c.LogoFile = logoPath();
    // A record with serial number 0 gets no customer, whatever its CustomerCode.
    const QString customer = r.SerialNumber != 0 ? CustomerItemText(r.CustomerCode) : QString();
    // Each fact is pushed with its last flag false. It is set afterwards only for the two hash
    // lines, and only when there is a hash.
    auto fact = [&](const char* key, const QString& value, bool large = false) {
        c.Facts.push_back({t_(key), value, large, false});
    };
    fact("STRREC_MODELLO", orNone(r.Model), true);
    fact("STRREC_SERIALE", orNone(RecordSerialText(r)), true);
    fact("STRREC_CLIENTE", customer.isEmpty() ? orNone(customer) : isolated(customer));
    fact("STRREC_POSTAZIONE",
         isolated(r.StationName) + QStringLiteral("  (") + r.StationId + QLatin1Char(')'));
    // A plan's run names who ran it and which plan; the default plan's certificate is as it was.
    if (!r.Operator.isEmpty()) fact("STRREC_COLLAUDATODA", isolated(r.Operator));
    fact("STRREC_DATA", dayOf(r.StartedAt));
    fact("STRREC_INIZIO", timeOf(r.StartedAt));
    fact("STRREC_FINE", timeOf(r.EndedAt));
    fact("STRREC_FILEPARAM", r.ParamFile.isEmpty() ? orNone(r.ParamFile) : isolated(r.ParamFile));
    fact("STRREC_SHA", orNone(r.ParamSha256));
    c.Facts.back().Small = !r.ParamSha256.isEmpty();
    // The plan facts appear only when the record names a plan or carries its hash.
    if (!r.PlanName.isEmpty() || !r.PlanSha256.isEmpty()) {
        fact("STRREC_PIANO", isolated(r.PlanName));
        fact("STRREC_SHAPIANO", orNone(r.PlanSha256));
        c.Facts.back().Small = !r.PlanSha256.isEmpty();
    }
    fact("STRREC_SECONDI", QString::number(r.Seconds));
    fact("STRREC_POMPA", t_(r.PumpMode ? "STRREC_AFFERMATIVO" : "STRREC_NEGATIVO"));
    fact("STRREC_VERSIONE", r.ProgramVersion);
    c.Outcome = r.Outcome;
    c.OutcomeLine = t_("STRREC_ESITO") + QStringLiteral(": ") + OutcomeText(r.Outcome);
    if (!r.Message.isEmpty())
        c.MessageLine = t_("STRREC_MESSAGGIO") + QStringLiteral(": ") + isolated(LocalisedMessage(r.Message));
    if (!r.Measurements.empty())
        c.MeasureHeads = {QStringLiteral("#"), t_("STRREC_GRANDEZZA"), t_("STRREC_VALORE"),
                          t_("STRREC_LIMITI"), t_("STRREC_ESITO"),     t_("STRREC_NOTA")};
    for (const Measurement& m : r.Measurements) {
        QString value = MeasuredNumber(m.Value);
        if (!m.Unit.isEmpty()) value += QLatin1Char(' ') + m.Unit;
        c.Measures.push_back(
            {{QString::number(m.Seq), isolated(m.Name), value, limitsText(m), MeasurementMark(m.Outcome),
              m.Detail.isEmpty() ? QString() : isolated(m.Detail)},
             m.Outcome});
    }
    c.Heads = {QStringLiteral("#"), t_("STRREC_PASSO"), t_("STRREC_TEMPO"), t_("STRREC_MISURA"), QString()};
    for (const TestStep& s : r.Steps)
        c.Rows.push_back({{QString::number(s.Seq), StepText(s), QString::number(s.AtMs / 1000.0, 'f', 2),
                           s.OnMs >= 0 ? QString::number(s.OnMs) : QString()},
                          s.Ok});
    // The footer carries the time the content was built, not the record's start or end.
    c.Foot = QStringLiteral("Tester QLM ") + r.ProgramVersion + QStringLiteral(" \u2014 ") +
             IsoWithOffset(QDateTime::currentDateTime());
    return c;
}

bool WriteCertificateFile(const QByteArray& pdf, const QString& path, QString* error) {
    // An empty buffer is how a failed drawing shows up, so nothing is written and the existing
    // file stays as it was.
    if (pdf.isEmpty()) {
        if (error) *error = QStringLiteral("the PDF could not be drawn");
        return false;
    }
    return WriteFileDurably(path, pdf, error);
}
