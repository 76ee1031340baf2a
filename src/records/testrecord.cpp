#include "records/testrecord.h"

#include "core/jsonstring.h"
#include "files/customers.h"

#include <QDateTime>
#include <QStringList>
#include <cstdlib>
#include <utility>

namespace {

const char* const kOutcomes[] = {"running", "pass", "fail", "aborted", "error"};
const char* const kSteps[] = {"output_on", "output_off", "input_off", "input_on", "reset"};

template <class E, size_t N> bool fromName(const char* const (&names)[N], const QString& name, E* out) {
    for (size_t i = 0; i < N; ++i)
        if (name == QLatin1String(names[i])) {
            *out = static_cast<E>(i);
            return true;
        }
    return false;
}

QString jsonText(const QString& s) {
    return s.isEmpty() ? QStringLiteral("null") : JsonString(s);
}

QString jsonBool(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString OutcomeName(RecordOutcome o) {
    return QString::fromLatin1(kOutcomes[static_cast<int>(o)]);
}

bool OutcomeFromName(const QString& name, RecordOutcome* outcome) {
    return fromName(kOutcomes, name, outcome);
}

QString StepKindName(StepKind k) {
    return QString::fromLatin1(kSteps[static_cast<int>(k)]);
}

bool StepKindFromName(const QString& name, StepKind* kind) {
    return fromName(kSteps, name, kind);
}

QString RecordSerialText(const TestRecord& r) {
    if (r.SerialNumber == 0) return QString();
    return CustomerCodeLetter(r.CustomerCode) +
           QStringLiteral("%1").arg(r.SerialNumber, 8, 10, QLatin1Char('0'));
}

QString IsoWithOffset(const QDateTime& t) {
    const int offset = t.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Appended, not .arg()-ed: a file name or message may hold "%1"; one growing string, as a
// listing makes 100 000 of them.
QString RecordJson(const TestRecord& r, bool withSteps) {
    const bool serialized = r.SerialNumber != 0;
    const QLatin1String null("null");
    QString s;
    s.reserve(withSteps ? 512 + 128 * static_cast<qsizetype>(r.Steps.size()) : 512);
    s += QLatin1String("{\"id\":") + QString::number(r.Id);
    s += QLatin1String(",\"station_id\":") + JsonString(r.StationId);
    s += QLatin1String(",\"station\":") + JsonString(r.StationName);
    s += QLatin1String(",\"version\":") + JsonString(r.ProgramVersion);
    s += QLatin1String(",\"type\":") + QString::number(r.DeviceType);
    s += QLatin1String(",\"model\":") + jsonText(r.Model);
    s += QLatin1String(",\"serial\":");
    s += serialized ? QString::number(r.SerialNumber) : QString(null);
    s += QLatin1String(",\"customer\":");
    s += serialized && r.CustomerCode >= 0 ? QString::number(r.CustomerCode) : QString(null);
    s += QLatin1String(",\"label\":") + jsonText(RecordSerialText(r));
    s += QLatin1String(",\"param_file\":") + jsonText(r.ParamFile);
    s += QLatin1String(",\"param_sha256\":") + jsonText(r.ParamSha256);
    s += QLatin1String(",\"seconds\":") + QString::number(r.Seconds);
    s += QLatin1String(",\"pump\":") + jsonBool(r.PumpMode);
    s += QLatin1String(",\"started\":") + JsonString(r.StartedAt);
    s += QLatin1String(",\"ended\":") + jsonText(r.EndedAt);
    s += QLatin1String(",\"outcome\":\"") + OutcomeName(r.Outcome) + QLatin1Char('"');
    s += QLatin1String(",\"message\":") + JsonString(r.Message);
    if (withSteps) {
        s += QLatin1String(",\"steps\":[");
        bool first = true;
        for (const TestStep& t : r.Steps) {
            if (!std::exchange(first, false)) s += QLatin1Char(',');
            s += QLatin1String("{\"step\":") + QString::number(t.Seq);
            s += QLatin1String(",\"kind\":\"") + StepKindName(t.Kind);
            s += QLatin1String("\",\"channel\":") + QString::number(t.Channel);
            s += QLatin1String(",\"pump_for\":") + QString::number(t.PumpFor);
            s += QLatin1String(",\"ok\":") + jsonBool(t.Ok);
            s += QLatin1String(",\"at_ms\":") + QString::number(t.AtMs);
            s += QLatin1String(",\"on_ms\":");
            s += t.OnMs >= 0 ? QString::number(t.OnMs) : QString(null);
            s += QLatin1Char('}');
        }
        s += QLatin1Char(']');
    }
    s += QLatin1Char('}');
    return s;
}
