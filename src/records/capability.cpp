/*
 * Sums up one measurement over many records and writes the result as JSON. CapabilityOf makes one
 * pass that counts, sums and tracks the extremes of the finite values, taking limits and unit from
 * the newest of them. A second pass over the deviations gives the sample standard deviation, and
 * Cpk follows from that and the limits. CapabilityJson prints every field in a fixed order and
 * writes null where a figure is missing or not finite.
 */
#include "records/capability.h"

#include "core/jsonstring.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace {

// Absent or non-finite values become null, because JSON has no NaN or infinity.
void real(QByteArray& out, const std::optional<double>& v) {
    if (v && std::isfinite(*v))
        out += QByteArray::number(*v, 'g', QLocale::FloatingPointShortest);
    else
        out += "null";
}

void text(QByteArray& out, const QString& s) {
    if (s.isEmpty())
        out += "null";
    else
        AppendJsonString(out, s);
}

} // namespace

Capability CapabilityOf(const QString& name, const std::vector<MeasuredValue>& values) {
    Capability c;
    c.Name = name;
    double sum = 0;
    bool first = true;
    for (const MeasuredValue& v : values) {
        const Measurement& m = v.Value;
        if (!std::isfinite(m.Value)) {
            ++c.NoValue;
            continue;
        }
        // The optionals compare both presence and value, so a value with a limit and a value
        // without one also count as varying.
        if (!first && (m.Low != c.Low || m.High != c.High)) c.LimitsVary = true;
        // Each finite value overwrites these, so the newest one sets the limits and unit used for
        // Cpk.
        c.Low = m.Low;
        c.High = m.High;
        c.Unit = m.Unit;
        c.Min = first ? m.Value : std::min(c.Min, m.Value);
        c.Max = first ? m.Value : std::max(c.Max, m.Value);
        first = false;
        sum += m.Value;
        ++c.Count;
        // Each value is checked against its own stored limits, not the newest ones.
        if ((m.Low && m.Value < *m.Low) || (m.High && m.Value > *m.High)) ++c.Outside;
    }
    if (c.Count == 0) {
        c.CpkNote = QStringLiteral("no values");
        return c;
    }
    c.Mean = sum / c.Count;
    c.OutsideShare = double(c.Outside) / c.Count;
    if (c.Count >= 2) {
        // Two passes: the deviations from the mean, not the sum of squares less the square of the
        // sum, which loses every digit on values far from zero.
        double squares = 0;
        for (const MeasuredValue& v : values)
            if (std::isfinite(v.Value.Value)) squares += (v.Value.Value - c.Mean) * (v.Value.Value - c.Mean);
        // Dividing by Count - 1 gives the sample deviation. Values 9, 10, 11 have mean 10, squares
        // 2 and StdDev sqrt(2 / 2) = 1.
        c.StdDev = std::sqrt(squares / (c.Count - 1));
    }
    if (!c.Low && !c.High) {
        c.CpkNote = QStringLiteral("no limits stored with the measurement");
    } else if (!c.StdDev || *c.StdDev == 0) {
        c.CpkNote = QStringLiteral("needs two or more values that differ");
    } else {
        const double s3 = 3 * *c.StdDev;
        std::optional<double> upper, lower;
        if (c.High) upper = (*c.High - c.Mean) / s3;
        if (c.Low) lower = (c.Mean - *c.Low) / s3;
        // With Low 4, High 19, mean 10 and StdDev 1: s3 = 3, upper = 3, lower = 2, so Cpk = 2.
        // With one limit, that side alone is the result.
        c.Cpk = upper && lower ? std::min(*upper, *lower) : upper ? *upper : *lower;
        if (!upper || !lower)
            c.CpkNote = upper ? QStringLiteral("upper limit only: Cpk is the upper index")
                              : QStringLiteral("lower limit only: Cpk is the lower index");
    }
    return c;
}

QByteArray CapabilityJson(const Capability& c) {
    QByteArray s = "{\"measurement\":";
    AppendJsonString(s, c.Name);
    s += ",\"unit\":";
    text(s, c.Unit);
    s += ",\"count\":" + QByteArray::number(c.Count);
    s += ",\"no_value\":" + QByteArray::number(c.NoValue);
    // Mean, Min, Max and OutsideShare are plain doubles left at 0 when there are no values, so
    // they are written as null then.
    const bool any = c.Count > 0;
    s += ",\"mean\":";
    real(s, any ? std::optional<double>(c.Mean) : std::nullopt);
    s += ",\"stddev\":";
    real(s, c.StdDev);
    s += ",\"min\":";
    real(s, any ? std::optional<double>(c.Min) : std::nullopt);
    s += ",\"max\":";
    real(s, any ? std::optional<double>(c.Max) : std::nullopt);
    s += ",\"outside\":" + QByteArray::number(c.Outside);
    s += ",\"outside_share\":";
    real(s, any ? std::optional<double>(c.OutsideShare) : std::nullopt);
    s += ",\"low\":";
    real(s, c.Low);
    s += ",\"high\":";
    real(s, c.High);
    s += ",\"limits_vary\":";
    s += c.LimitsVary ? "true" : "false";
    s += ",\"cpk\":";
    real(s, c.Cpk);
    s += ",\"cpk_note\":";
    text(s, c.CpkNote);
    s += '}';
    return s;
}
