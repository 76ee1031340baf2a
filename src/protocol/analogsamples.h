#pragma once
// The recent history of the analog inputs, as the analog chart draws it: one sample per
// monitor frame at most, kept for a chosen span of time and never more than a fixed count, and
// its CSV form ("time_s,analog1,..." with a column for each input present in the history).
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>
#include <vector>

struct AnalogSample {
    double Time = 0;       // seconds since the chart started
    uint8_t Value[5] = {}; // analog input k at [k]; slot 0 unused
    bool Present[5] = {};  // whether the model had input k when the sample was taken
};

bool operator==(const AnalogSample& a, const AnalogSample& b);

class AnalogSamples {
  public:
    // 15 minutes of a sample every 55 ms; beyond it the oldest go, whatever the span, so that a
    // flood of frames cannot take the memory.
    static constexpr int kDefaultMaxSamples = 16384;
    static constexpr double kDefaultSpan = 60;

    explicit AnalogSamples(int maxSamples = kDefaultMaxSamples);

    // Samples older than the newest one by more than the span drop out, now and on every append.
    void SetSpan(double seconds);
    double Span() const { return span_; }
    int MaxSamples() const { return max_; }

    // False, with nothing stored, for a sample older than the newest one: the history stays in
    // time order.
    bool Append(const AnalogSample& s);
    void Clear();

    bool Empty() const { return samples_.empty(); }
    int Count() const { return static_cast<int>(samples_.size()); }
    // Oldest first.
    const AnalogSample& At(int i) const { return samples_[static_cast<std::size_t>(i)]; }
    const AnalogSample& Oldest() const { return samples_.front(); }
    const AnalogSample& Newest() const { return samples_.back(); }

    // Inputs present in at least one sample: the CSV's columns.
    void PresentInputs(bool present[5]) const;
    // Header and one line per sample, time with three decimals; a sample taken while its model
    // lacked an input leaves that cell empty.
    QByteArray ToCsv() const;
    // Writes ToCsv() to `path` through the durable write; false with the reason.
    bool ExportCsv(const QString& path, QString* error = nullptr) const;

  private:
    void dropOld();

    std::deque<AnalogSample> samples_;
    double span_ = kDefaultSpan;
    int max_;
};

// Reads a CSV written by AnalogSamples::ToCsv back. False, with the line and the reason, for
// anything else; `out` is then left empty.
bool ParseAnalogCsv(const QByteArray& csv, std::vector<AnalogSample>& out, QString* error = nullptr);
