/*
 * Converts the record enums to and from their lowercase words, and writes a TestRecord as one JSON
 * object appended to a UTF-8 byte buffer. Small helpers write each kind of value: text turns an
 * empty string into null, number formats integers with std::to_chars, real writes the shortest
 * round-tripping double or null, and limit writes a key with an optional bound. The word tables
 * are indexed by enum value, so their order must follow the enum declarations. RecordJson reserves
 * a buffer, calls AppendRecordJson and decodes the result into a QString.
 */
#include "records/testrecord.h"

#include "core/jsonstring.h"
#include "files/customers.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// Entry i is the word for the enumerator whose integer value is i; reordering a table or its enum
// changes what is written and what is read back.
const char* const kOutcomes[] = {"running", "pass", "fail", "aborted", "error", "marginal"};
const char* const kMeasurementOutcomes[] = {"pass", "marginal", "fail"};
const char* const kSteps[] = {"output_on", "output_off", "input_off", "input_on", "reset"};

// Linear, case-sensitive search; on a match the index is cast to E, and on no match *out is left
// as it was.
template <class E, size_t N> bool fromName(const char* const (&names)[N], const QString& name, E* out) {
    for (size_t i = 0; i < N; ++i)
        if (name == QLatin1String(names[i])) {
            *out = static_cast<E>(i);
            return true;
        }
    return false;
}

// An empty string is written as null, never as "".
void text(QByteArray& out, const QString& s) {
    if (s.isEmpty())
        out += "null";
    else
        AppendJsonString(out, s);
}

// Without a QByteArray per number: a listing writes a million of them.
void number(QByteArray& out, qint64 v) {
    // 24 characters hold any qint64: at most 19 digits and a sign. to_chars writes no terminator,
    // so its end pointer gives the length.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, end - buf);
}

// The shortest text that reads back as the same double; null for no number (NaN, infinite).
void real(QByteArray& out, double v) {
    if (!std::isfinite(v))
        out += "null";
    else
        out += QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

// `key` carries its own leading comma and colon. An absent bound is null, and a present but NaN or
// infinite one is null too.
void limit(QByteArray& out, const char* key, const std::optional<double>& v) {
    out += key;
    if (v)
        real(out, *v);
    else
        out += "null";
}

const char* boolText(bool b) {
    return b ? "true" : "false";
}

} // namespace

// The word is the table entry at the enum's integer value, e.g. RecordOutcome::Fail (2) gives
// "fail".
QString OutcomeName(RecordOutcome o) {
    return QString::fromLatin1(kOutcomes[static_cast<int>(o)]);
}

bool OutcomeFromName(const QString& name, RecordOutcome* outcome) {
    return fromName(kOutcomes, name, outcome);
}

QString MeasurementOutcomeName(MeasurementOutcome o) {
    return QString::fromLatin1(kMeasurementOutcomes[static_cast<int>(o)]);
}

bool MeasurementOutcomeFromName(const QString& name, MeasurementOutcome* outcome) {
    return fromName(kMeasurementOutcomes, name, outcome);
}

QString StepKindName(StepKind k) {
    return QString::fromLatin1(kSteps[static_cast<int>(k)]);
}

bool StepKindFromName(const QString& name, StepKind* kind) {
    return fromName(kSteps, name, kind);
}

QString RecordSerialText(const TestRecord& r) {
    // With no serial the result is empty, which AppendRecordJson writes as a null "label".
    // Otherwise it is the customer code's letter, then the serial padded to eight digits, e.g.
    // 1234 gives "00001234".
    if (r.SerialNumber == 0) return QString();
    return CustomerCodeLetter(r.CustomerCode) +
           QStringLiteral("%1").arg(r.SerialNumber, 8, 10, QLatin1Char('0'));
}

QString IsoWithOffset(const QDateTime& t) {
    // offsetFromUtc is in seconds and its sign decides '+' or '-'. For example, -16200 gives 270
    // minutes, so "-04:30"; UTC gives "+00:00".
    const int offset = t.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Appended, not .arg()-ed: a file name or message may hold "%1". Written as UTF-8 into one
// growing buffer, as a listing makes 100 000 of them and prints them as they come.
void AppendRecordJson(QByteArray& s, const TestRecord& r, bool withSteps) {
    // A serial of 0 also makes "customer" null, whatever CustomerCode holds.
    const bool serialized = r.SerialNumber != 0;
    s += "{\"id\":";
    number(s, r.Id);
    s += ",\"station_id\":";
    AppendJsonString(s, r.StationId);
    s += ",\"station\":";
    AppendJsonString(s, r.StationName);
    s += ",\"version\":";
    AppendJsonString(s, r.ProgramVersion);
    s += ",\"type\":";
    number(s, r.DeviceType);
    s += ",\"model\":";
    text(s, r.Model);
    s += ",\"serial\":";
    if (serialized)
        number(s, r.SerialNumber);
    else
        s += "null";
    s += ",\"customer\":";
    if (serialized && r.CustomerCode >= 0)
        number(s, r.CustomerCode);
    else
        s += "null";
    s += ",\"label\":";
    text(s, RecordSerialText(r));
    s += ",\"param_file\":";
    text(s, r.ParamFile);
    s += ",\"param_sha256\":";
    text(s, r.ParamSha256);
    s += ",\"seconds\":";
    number(s, r.Seconds);
    s += ",\"pump\":";
    s += boolText(r.PumpMode);
    s += ",\"started\":";
    // "started" is always a string, even when empty; "ended" goes through text, so it is null
    // while the run is running.
    AppendJsonString(s, r.StartedAt);
    s += ",\"ended\":";
    text(s, r.EndedAt);
    // The table words need no escaping, so they are written straight between quotes.
    s += ",\"outcome\":\"";
    s += kOutcomes[static_cast<int>(r.Outcome)];
    s += "\",\"message\":";
    AppendJsonString(s, r.Message);
    // Without steps, the steps, operator, plan, plan_sha256 and measurements keys are all left
    // out, not written as null.
    if (withSteps) {
        s += ",\"steps\":[";
        bool first = true;
        for (const TestStep& t : r.Steps) {
            // std::exchange returns the old value, so only the first element is written without a
            // comma before it.
            if (!std::exchange(first, false)) s += ',';
            s += "{\"step\":";
            number(s, t.Seq);
            s += ",\"kind\":\"";
            s += kSteps[static_cast<int>(t.Kind)];
            s += "\",\"channel\":";
            number(s, t.Channel);
            s += ",\"pump_for\":";
            number(s, t.PumpFor);
            s += ",\"ok\":";
            s += boolText(t.Ok);
            s += ",\"at_ms\":";
            number(s, t.AtMs);
            s += ",\"on_ms\":";
            // Any negative OnMs, -1 by convention, is written as null.
            if (t.OnMs >= 0)
                number(s, t.OnMs);
            else
                s += "null";
            s += '}';
        }
        s += "],\"operator\":";
        text(s, r.Operator);
        s += ",\"plan\":";
        text(s, r.PlanName);
        s += ",\"plan_sha256\":";
        text(s, r.PlanSha256);
        s += ",\"measurements\":[";
        first = true;
        for (const Measurement& m : r.Measurements) {
            if (!std::exchange(first, false)) s += ',';
            s += "{\"seq\":";
            number(s, m.Seq);
            s += ",\"step\":";
            AppendJsonString(s, m.Step);
            s += ",\"name\":";
            AppendJsonString(s, m.Name);
            s += ",\"value\":";
            real(s, m.Value);
            s += ",\"unit\":";
            text(s, m.Unit);
            limit(s, ",\"low\":", m.Low);
            limit(s, ",\"high\":", m.High);
            limit(s, ",\"margin_low\":", m.MarginLow);
            limit(s, ",\"margin_high\":", m.MarginHigh);
            s += ",\"outcome\":\"";
            s += kMeasurementOutcomes[static_cast<int>(m.Outcome)];
            s += "\",\"detail\":";
            text(s, m.Detail);
            s += '}';
        }
        s += ']';
    }
    s += '}';
}

QString RecordJson(const TestRecord& r, bool withSteps) {
    QByteArray s;
    // Only a size hint: 512 bytes, plus 128 per step when steps are written. Measurements are not
    // counted, and the buffer grows as needed.
    s.reserve(withSteps ? 512 + 128 * static_cast<qsizetype>(r.Steps.size()) : 512);
    AppendRecordJson(s, r, withSteps);
    return QString::fromUtf8(s);
}
