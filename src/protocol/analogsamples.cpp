/*
 * Keeps a time-ordered deque of analog samples, trimmed by count and by time span, and converts it
 * to and from CSV. Append rejects non-finite or backward times, then dropOld trims first to the
 * count cap and then to the span measured back from the newest sample. ToCsv writes a column only
 * for inputs present in some sample. ParseAnalogCsv reads that layout back, checking header order,
 * field counts, times and values, and fills its output only when every line passes.
 */
#include "analogsamples.h"

#include "core/durablefile.h"

#include <QList>
#include <algorithm>
#include <cmath>

namespace {

const char kTimeColumn[] = "time_s";
const char kEol[] = "\r\n";

bool fail(QString* error, int line, const QString& why) {
    if (error) *error = QStringLiteral("line %1: %2").arg(line).arg(why);
    return false;
}

// "0".."255", digits only.
bool parseValue(const QByteArray& field, uint8_t& out) {
    // More than three characters are rejected first, so v is at most 999 and cannot overflow;
    // "256" passes the loop and fails the range check.
    if (field.isEmpty() || field.size() > 3) return false;
    int v = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    out = static_cast<uint8_t>(v);
    return true;
}

} // namespace

bool operator==(const AnalogSample& a, const AnalogSample& b) {
    if (a.Time != b.Time) return false;
    // Values of absent inputs are not compared, so two samples that differ only there are equal.
    for (int k = 1; k <= 4; ++k)
        if (a.Present[k] != b.Present[k] || (a.Present[k] && a.Value[k] != b.Value[k])) return false;
    return true;
}

// Clamped to at least 1, so a zero or negative cap still keeps the newest sample.
AnalogSamples::AnalogSamples(int maxSamples) : max_(std::max(maxSamples, 1)) {}

void AnalogSamples::SetSpan(double seconds) {
    span_ = std::max(seconds, 0.0);
    dropOld();
}

bool AnalogSamples::Append(const AnalogSample& s) {
    if (!std::isfinite(s.Time) || (!samples_.empty() && s.Time < samples_.back().Time)) return false;
    samples_.push_back(s);
    // Slot 0 is zeroed, so stored samples never carry anything there.
    samples_.back().Value[0] = 0;
    samples_.back().Present[0] = false;
    dropOld();
    return true;
}

void AnalogSamples::Clear() {
    samples_.clear();
}

void AnalogSamples::dropOld() {
    while (static_cast<int>(samples_.size()) > max_) samples_.pop_front();
    if (samples_.empty()) return;
    // With the span at 60 and the newest at 100.0 s, samples before 40.0 s go; a span of 0 keeps
    // only samples at the newest time. SetSpan keeps the span non-negative, so the newest sample
    // never falls below this limit and the loop stops before the deque empties.
    const double oldestKept = samples_.back().Time - span_;
    while (samples_.front().Time < oldestKept) samples_.pop_front();
}

void AnalogSamples::PresentInputs(bool present[5]) const {
    for (int k = 0; k <= 4; ++k) present[k] = false;
    for (const AnalogSample& s : samples_)
        for (int k = 1; k <= 4; ++k) present[k] = present[k] || s.Present[k];
}

QByteArray AnalogSamples::ToCsv() const {
    bool present[5];
    PresentInputs(present);
    QByteArray out(kTimeColumn);
    for (int k = 1; k <= 4; ++k)
        if (present[k]) out += ",analog" + QByteArray::number(k);
    out += kEol;
    for (const AnalogSample& s : samples_) {
        // Three fixed decimals: 1.5 s is written "1.500".
        out += QByteArray::number(s.Time, 'f', 3);
        for (int k = 1; k <= 4; ++k) {
            if (!present[k]) continue;
            out += ',';
            // A missing value leaves an empty cell: "2.000,17,,40" when input 2 was absent from
            // that sample.
            if (s.Present[k]) out += QByteArray::number(s.Value[k]);
        }
        out += kEol;
    }
    return out;
}

bool AnalogSamples::ExportCsv(const QString& path, QString* error) const {
    return WriteFileDurably(path, ToCsv(), error);
}

bool ParseAnalogCsv(const QByteArray& csv, std::vector<AnalogSample>& out, QString* error) {
    out.clear();
    QList<QByteArray> lines = csv.split('\n');
    // The last line ends with a line break like every other one.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (lines.isEmpty()) return fail(error, 1, QStringLiteral("no header"));

    // A header with no data lines succeeds with no samples.
    std::vector<AnalogSample> samples;
    int column[5] = {}; // CSV column of input k, 0 when absent
    int columns = 0;
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // This accepts both "\r\n" and bare "\n" line endings.
        if (line.endsWith('\r')) line.chop(1);
        const QList<QByteArray> fields = line.split(',');
        const int lineNo = i + 1;
        if (i == 0) {
            if (fields[0] != kTimeColumn)
                return fail(error, lineNo, QStringLiteral("the first column is not time_s"));
            int last = 0;
            for (int c = 1; c < fields.size(); ++c) {
                const QByteArray& name = fields[c];
                // A column must be "analog" plus one character. Its number must exceed the
                // previous one and be at most 4, so "analog2,analog1", a repeated column and any
                // other name all fail.
                const int k = name.size() == 7 && name.startsWith("analog") ? name[6] - '0' : 0;
                if (k <= last || k > 4)
                    return fail(error, lineNo,
                                QStringLiteral("unexpected column \"%1\"").arg(QString::fromUtf8(name)));
                column[k] = c;
                last = k;
            }
            // The count includes the time column, e.g. 3 for "time_s,analog1,analog3".
            columns = static_cast<int>(fields.size());
            continue;
        }
        if (fields.size() != columns)
            return fail(error, lineNo,
                        QStringLiteral("%1 fields, the header has %2").arg(fields.size()).arg(columns));
        AnalogSample s;
        bool ok = false;
        s.Time = fields[0].toDouble(&ok);
        // Negative times are rejected here, although Append accepts them.
        if (!ok || !std::isfinite(s.Time) || s.Time < 0)
            return fail(error, lineNo, QStringLiteral("bad time \"%1\"").arg(QString::fromUtf8(fields[0])));
        if (!samples.empty() && s.Time < samples.back().Time)
            return fail(error, lineNo, QStringLiteral("time goes backwards"));
        for (int k = 1; k <= 4; ++k) {
            // An empty cell leaves the input absent, matching what ToCsv writes for it.
            if (!column[k] || fields[column[k]].isEmpty()) continue;
            if (!parseValue(fields[column[k]], s.Value[k]))
                return fail(error, lineNo,
                            QStringLiteral("bad value \"%1\"").arg(QString::fromUtf8(fields[column[k]])));
            s.Present[k] = true;
        }
        samples.push_back(s);
    }
    // The output is assigned only after every line has passed; on any failure it stays as cleared
    // at the start.
    out = std::move(samples);
    return true;
}
