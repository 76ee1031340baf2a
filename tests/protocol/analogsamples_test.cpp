// The analog chart's history: it keeps exactly its span and never more than its cap, and its CSV
// reads back as the same samples; damaged CSV is refused with the line, and a failed export
// leaves nothing behind.
#include "protocol/analogsamples.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <vector>

namespace {

AnalogSample SampleAt(double t, std::initializer_list<int> present, int seed = 0) {
    AnalogSample s;
    s.Time = t;
    for (int k : present) {
        s.Present[k] = true;
        s.Value[k] = static_cast<uint8_t>((seed * 37 + k * 61) % 256);
    }
    return s;
}

TEST(AnalogSamples, KeepsExactlyItsSpan) {
    AnalogSamples ring;
    ring.SetSpan(60);
    for (int i = 0; i <= 240; ++i) ASSERT_TRUE(ring.Append(SampleAt(i * 0.5, {1}, i)));
    // 120 s recorded: the last 60 s stay, both ends included.
    EXPECT_EQ(ring.Oldest().Time, 60.0);
    EXPECT_EQ(ring.Newest().Time, 120.0);
    // 121 comes from 60 s of samples at 0.5 s steps plus one: both the sample at 60 and the sample
    // at 120 are kept.
    EXPECT_EQ(ring.Count(), 121);
    for (int i = 1; i < ring.Count(); ++i) EXPECT_LT(ring.At(i - 1).Time, ring.At(i).Time);
    // The sample at 60 s was appended at i = 120, so it carries seed 120. Comparing it with a
    // freshly built sample checks the stored values as well as the time; input 1 with seed 120
    // gives (4440 + 61) % 256 = 149.
    EXPECT_EQ(ring.Oldest(), SampleAt(60, {1}, 120)) << "the samples themselves are kept unchanged";
}

TEST(AnalogSamples, ShorteningTheSpanKeepsTheNewestPart) {
    AnalogSamples ring;
    ring.SetSpan(900);
    // 1001 samples one second apart under a 900 s span leave 100..1000, as the next assertion
    // confirms.
    for (int i = 0; i <= 1000; ++i) ASSERT_TRUE(ring.Append(SampleAt(i, {1}, i)));
    ASSERT_EQ(ring.Oldest().Time, 100.0);
    ring.SetSpan(60);
    // A 60 s span measured back from the newest sample (1000) keeps 940..1000, which is 61
    // samples.
    EXPECT_EQ(ring.Count(), 61);
    EXPECT_EQ(ring.Oldest(), SampleAt(940, {1}, 940));
    EXPECT_EQ(ring.Newest(), SampleAt(1000, {1}, 1000));
    // Lengthening it brings nothing back, and the next samples keep coming.
    ring.SetSpan(900);
    EXPECT_EQ(ring.Count(), 61);
    ASSERT_TRUE(ring.Append(SampleAt(1001, {1})));
    // With the span back at 900 and the newest at 1001, the window reaches back to 101. 940 is
    // still the oldest kept, so the samples dropped earlier really are gone.
    EXPECT_EQ(ring.Oldest().Time, 940.0);
}

TEST(AnalogSamples, AFloodKeepsTheCapAndTheNewestSamples) {
    // The constructor argument is the cap. 10000 samples spread over about 10 s all fall within
    // the 900 s span, so only the cap trims them, and the last 100 (i = 9900..9999) remain.
    AnalogSamples small(100);
    small.SetSpan(900);
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(small.Append(SampleAt(i / 1000.0, {1}, i)));
    EXPECT_EQ(small.Count(), 100);
    EXPECT_EQ(small.Oldest(), SampleAt(9900 / 1000.0, {1}, 9900));
    EXPECT_EQ(small.Newest(), SampleAt(9999 / 1000.0, {1}, 9999));

    // Samples all at one moment are within any span: only the cap holds them.
    AnalogSamples ring;
    ring.SetSpan(900);
    // Append's result is ignored here because equal times are accepted, as the next test shows;
    // the count can only be limited by the cap.
    for (int i = 0; i < 3 * AnalogSamples::kDefaultMaxSamples; ++i) ring.Append(SampleAt(5, {1, 2}, i));
    EXPECT_EQ(ring.Count(), AnalogSamples::kDefaultMaxSamples);
}

TEST(AnalogSamples, ASampleOlderThanTheNewestIsRefused) {
    AnalogSamples ring;
    ASSERT_TRUE(ring.Append(SampleAt(5, {1}, 1)));
    // A time only 1 ms earlier than the newest is enough to be refused.
    EXPECT_FALSE(ring.Append(SampleAt(4.999, {1}, 2)));
    // A NaN time is refused, so a bad timestamp cannot enter the ordered history.
    EXPECT_FALSE(ring.Append(SampleAt(std::numeric_limits<double>::quiet_NaN(), {1})));
    EXPECT_TRUE(ring.Append(SampleAt(5, {1}, 3))) << "the same moment is not older";
    // Two samples remain: the first at t = 5 and the repeat at the same t = 5. The two refused
    // ones left no trace.
    EXPECT_EQ(ring.Count(), 2);
    ring.Clear();
    EXPECT_TRUE(ring.Empty());
    // Clear forgets the newest time too, so t = 0 is accepted again after samples up to 5 had been
    // taken.
    EXPECT_TRUE(ring.Append(SampleAt(0, {1}))) << "after a clear time starts again";
}

// Times with three decimals, built so that the text reads back as the very same double.
double Millis(int ms) {
    return ms / 1000.0;
}

TEST(AnalogSamples, CsvReadsBackAsTheSameSamples) {
    const struct {
        const char* what;
        std::vector<std::vector<int>> models; // the inputs present, model after model
        const char* header;
    } cases[] = {
        {"first generation, one input", {{1}}, "time_s,analog1"},
        {"second generation, two inputs", {{1, 2}}, "time_s,analog1,analog2"},
        {"second generation, four inputs", {{1, 2, 3, 4}}, "time_s,analog1,analog2,analog3,analog4"},
        // A change of model on the way: the columns of both, empty cells where one lacks an input.
        {"one input, then three", {{1}, {1, 2, 4}}, "time_s,analog1,analog2,analog4"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE names the failing case in every assertion message of this loop iteration.
        SCOPED_TRACE(c.what);
        AnalogSamples ring;
        ring.SetSpan(900);
        int i = 0;
        // Each model contributes 50 samples, and i runs on across models so the times keep rising
        // 251 ms apart.
        for (const auto& inputs : c.models)
            for (int n = 0; n < 50; ++n, ++i) {
                AnalogSample s;
                s.Time = Millis(i * 251);
                for (int k : inputs) {
                    s.Present[k] = true;
                    // The first two samples carry 0 and 255 so both ends of the byte range go
                    // through the text. The others get (i * 53 + k * 17) % 256 so each input
                    // column differs.
                    s.Value[k] = static_cast<uint8_t>(i == 0 ? 0 : i == 1 ? 255 : (i * 53 + k * 17) % 256);
                }
                ASSERT_TRUE(ring.Append(s));
            }
        const QByteArray csv = ring.ToCsv();
        // The header is everything before the first CR, which shows that rows end in CRLF.
        EXPECT_EQ(csv.left(csv.indexOf('\r')), QByteArray(c.header));
        // Sample i = 10 sits at 10 * 251 ms = 2.510 s, so a row starting "2.510," proves the
        // trailing zero of the three decimals is written.
        EXPECT_TRUE(csv.contains("\r\n2.510,")) << "three decimals: " << csv.mid(0, 80).constData();

        std::vector<AnalogSample> back;
        QString error;
        ASSERT_TRUE(ParseAnalogCsv(csv, back, &error)) << error.toStdString();
        // Whole samples are compared, Present flags included. In the mixed case the empty cells
        // must therefore read back as absent inputs, not as zero values.
        ASSERT_EQ(static_cast<int>(back.size()), ring.Count());
        for (int j = 0; j < ring.Count(); ++j) EXPECT_EQ(back[j], ring.At(j)) << "sample " << j;
    }
}

TEST(AnalogSamples, DamagedCsvIsRefusedWithItsLine) {
    const struct {
        const char* csv;
        const char* line;
    } cases[] = {
        {"", "line 1"},
        {"time,analog1\r\n", "line 1"},
        {"time_s,analog5\r\n", "line 1"},
        {"time_s,analog2,analog1\r\n", "line 1"},
        {"time_s,analog1,analog1\r\n", "line 1"},
        {"time_s,analog1\r\n0.000,12\r\n0.250\r\n", "line 3"},
        {"time_s,analog1\r\n0.000,12,13\r\n", "line 2"},
        {"time_s,analog1\r\n0.000,256\r\n", "line 2"},
        {"time_s,analog1\r\n0.000,-1\r\n", "line 2"},
        {"time_s,analog1\r\n0.000,1x\r\n", "line 2"},
        {"time_s,analog1\r\nabc,1\r\n", "line 2"},
        {"time_s,analog1\r\n-1.000,1\r\n", "line 2"},
        {"time_s,analog1\r\n2.000,1\r\n1.000,1\r\n", "line 3"},
        {"time_s,analog1\r\n0.000,1\r\n\r\n", "line 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.csv);
        // The output starts with one element, so the empty check below proves a failed parse
        // clears earlier contents rather than keeping them.
        std::vector<AnalogSample> out{AnalogSample{}};
        QString error;
        EXPECT_FALSE(ParseAnalogCsv(QByteArray(c.csv), out, &error));
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(error.startsWith(QLatin1String(c.line))) << error.toStdString();
    }
    std::vector<AnalogSample> out;
    // The error pointer is left out here, so it is optional. The same text with bare LF line ends
    // parses to one sample.
    EXPECT_TRUE(ParseAnalogCsv("time_s,analog1\n1.5,7\n", out)) << "line feeds alone end lines too";
    EXPECT_EQ(out.size(), 1u);
}

TEST(AnalogSamples, ExportWritesTheFileAndAFailureLeavesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AnalogSamples ring;
    // No span is set here, so the ten samples 0..9 stay as they are.
    for (int i = 0; i < 10; ++i) ring.Append(SampleAt(i, {1}, i));

    const QString path = dir.filePath(QStringLiteral("chart.csv"));
    QString error;
    ASSERT_TRUE(ring.ExportCsv(path, &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file must hold exactly the bytes of ToCsv, with no extra BOM or other line endings.
    EXPECT_EQ(f.readAll(), ring.ToCsv());

    // The folder does not exist, so the export has to fail before anything is written at that
    // path.
    const QString missing = dir.filePath(QStringLiteral("no such folder/chart.csv"));
    EXPECT_FALSE(ring.ExportCsv(missing, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(missing));
    // The only file in the folder is the earlier export, so the failed export left no partial or
    // temporary file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("chart.csv")})
        << "no temporary file is left";
}

} // namespace
