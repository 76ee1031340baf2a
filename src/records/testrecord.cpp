#include "records/testrecord.h"

#include "core/jsonstring.h"
#include "files/customers.h"

#include <QDateTime>
#include <QStringList>
#include <cstdlib>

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

// Joined, not .arg()-ed: a file name or message may hold "%1".
QString RecordJson(const TestRecord& r, bool withSteps) {
    const bool serialized = r.SerialNumber != 0;
    QString s =
        QStringLiteral("{\"id\":") + QString::number(r.Id) + QStringLiteral(",\"station_id\":") +
        JsonString(r.StationId) + QStringLiteral(",\"station\":") + JsonString(r.StationName) +
        QStringLiteral(",\"version\":") + JsonString(r.ProgramVersion) + QStringLiteral(",\"type\":") +
        QString::number(r.DeviceType) + QStringLiteral(",\"model\":") + jsonText(r.Model) +
        QStringLiteral(",\"serial\":") +
        (serialized ? QString::number(r.SerialNumber) : QStringLiteral("null")) +
        QStringLiteral(",\"customer\":") +
        (serialized && r.CustomerCode >= 0 ? QString::number(r.CustomerCode) : QStringLiteral("null")) +
        QStringLiteral(",\"label\":") + jsonText(RecordSerialText(r)) + QStringLiteral(",\"param_file\":") +
        jsonText(r.ParamFile) + QStringLiteral(",\"param_sha256\":") + jsonText(r.ParamSha256) +
        QStringLiteral(",\"seconds\":") + QString::number(r.Seconds) + QStringLiteral(",\"pump\":") +
        jsonBool(r.PumpMode) + QStringLiteral(",\"started\":") + JsonString(r.StartedAt) +
        QStringLiteral(",\"ended\":") + jsonText(r.EndedAt) + QStringLiteral(",\"outcome\":") +
        JsonString(OutcomeName(r.Outcome)) + QStringLiteral(",\"message\":") + JsonString(r.Message);
    if (withSteps) {
        QStringList steps;
        for (const TestStep& t : r.Steps)
            steps << QStringLiteral("{\"step\":") + QString::number(t.Seq) + QStringLiteral(",\"kind\":\"") +
                         StepKindName(t.Kind) + QStringLiteral("\",\"channel\":") +
                         QString::number(t.Channel) + QStringLiteral(",\"pump_for\":") +
                         QString::number(t.PumpFor) + QStringLiteral(",\"ok\":") + jsonBool(t.Ok) +
                         QStringLiteral(",\"at_ms\":") + QString::number(t.AtMs) +
                         QStringLiteral(",\"on_ms\":") +
                         (t.OnMs >= 0 ? QString::number(t.OnMs) : QStringLiteral("null")) + QLatin1Char('}');
        s += QStringLiteral(",\"steps\":[") + steps.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return s + QLatin1Char('}');
}
