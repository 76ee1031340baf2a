// qlm-cli params end to end: the real executable against the real qlm-sim on a pseudo-terminal,
// both found beside this test program, with parameter files made and checked in-process.
#include "files/paramfile.h"
#include "protocol/devicestate.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// A whole parameter set goes over the line, so these runs are given longer.
ProcessResult RunCliProcess(const QStringList& args) {
    // Every run made through this helper gets the same long allowance, including the usage cases
    // that never reach the device; the plain runs in cli_test.cpp use RunProgram without it.
    return RunProgram(BinPath(QStringLiteral("qlm-cli")), args, 120000);
}

// The values of one parameter set, as the read command prints them or a file holds them.
struct ParamSet {
    // Keyed by parameter number. Comparing whole maps means that an extra key or a missing key
    // fails a test, as well as a wrong value.
    std::map<int, int> numeric;
    std::map<int, bool> boolean;
    // Both maps must match exactly in keys and values. Since std::map keeps its keys sorted, the
    // order the entries were inserted in does not matter.
    bool operator==(const ParamSet& o) const { return numeric == o.numeric && boolean == o.boolean; }
};

// GoogleTest finds this overload and uses it to print a ParamSet in a failure message, for example
// "params{1:5 2:9 } bool{3:1 }".
void PrintTo(const ParamSet& s, std::ostream* os) {
    *os << "params{";
    for (const auto& [k, v] : s.numeric) *os << k << ':' << v << ' ';
    *os << "} bool{";
    for (const auto& [k, v] : s.boolean) *os << k << ':' << v << ' ';
    *os << '}';
}

// Parses the read command's line; the numeric keys must come in increasing order.
bool ParseRead(const QString& out, ParamSet& set) {
    // Trimming removes the final newline, so any newline still left means the command printed more
    // than one line, and the output is refused.
    const QString line = out.trimmed();
    if (line.contains(QLatin1Char('\n'))) return false;
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
    // The document must hold exactly two members. A third member, or a missing "params" or "bool",
    // makes the size differ from 2.
    if (!doc.isObject() || doc.object().size() != 2) return false;
    const QJsonObject params = doc.object().value(QStringLiteral("params")).toObject();
    const QJsonObject bools = doc.object().value(QStringLiteral("bool")).toObject();
    // These hold the previous numeric key and where it appears in the raw text. They start at 0
    // and -1, so the first key must be at least 1.
    int last = 0, lastPos = -1;
    // A QJsonObject does not keep the printed order of its keys, so the order is checked later
    // against the raw line.
    for (auto it = params.begin(); it != params.end(); ++it) {
        if (!it.value().isDouble()) return false;
        // A key that is not a number becomes 0, and the order check below then refuses it, because
        // 0 is not above last.
        set.numeric[it.key().toInt()] = it.value().toInt();
    }
    for (const auto& [k, v] : set.numeric) {
        // Checks the printed order. With {"2":…,"10":…} the position of "10" comes after that of
        // "2", which passes; if "10" were printed first, its position would be smaller and the
        // line would be refused.
        const int pos = line.indexOf(QStringLiteral("\"%1\":").arg(k));
        if (k <= last || pos <= lastPos) return false;
        last = k;
        lastPos = pos;
    }
    // The boolean entries have only their type checked, not their order.
    for (auto it = bools.begin(); it != bools.end(); ++it) {
        if (!it.value().isBool()) return false;
        set.boolean[it.key().toInt()] = it.value().toBool();
    }
    return true;
}

// The present entries of a model, with values from DeviceState.
ParamSet PresentOf(int model) {
    const CapabilitySet caps = CapabilitiesOf(model);
    ParamSet s;
    for (int k = 1; k <= 17; ++k)
        if (caps.ParameterPresent[k]) s.numeric[k] = DeviceState.Parameters[k];
    for (int k = 1; k <= 12; ++k)
        if (caps.BoolParameterPresent[k]) s.boolean[k] = DeviceState.BoolParameters[k];
    return s;
}

class CliParamsTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(files.isValid());
        // Each test starts a fresh simulator of the parameter's model, so a write in one test
        // never shows in another.
        ASSERT_TRUE(sim.Start({QStringLiteral("--model"), QString::number(GetParam())}));
    }
    ProcessResult Cli(const QStringList& args) {
        return RunCliProcess(QStringList{QStringLiteral("--port"), sim.LinkPath()} + args);
    }
    // This uses EXPECT because an ASSERT cannot stand in a function that returns a value. After a
    // failure the partial set is still returned, and the caller's comparison fails as well.
    ParamSet ReadDevice() {
        const ProcessResult r = Cli({QStringLiteral("params"), QStringLiteral("read")});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        ParamSet s;
        EXPECT_TRUE(ParseRead(r.out, s)) << r.out.toStdString();
        return s;
    }
    QString File(const QString& name) const { return files.filePath(name); }

    QTemporaryDir files;
    SimProcess sim;
};

TEST_P(CliParamsTest, ReadSaveChangeWriteAndReadBack) {
    const int model = GetParam();
    const CapabilitySet caps = CapabilitiesOf(model);

    // Read, and save the same values to a file.
    const QString saved = File(QStringLiteral("saved.ini"));
    // With --out the same values are both printed and saved, so the file can be checked against
    // the printed line.
    const ProcessResult r =
        Cli({QStringLiteral("params"), QStringLiteral("read"), QStringLiteral("--out"), saved});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    ParamSet first;
    ASSERT_TRUE(ParseRead(r.out, first)) << r.out.toStdString();
    // Only what the model has is printed.
    for (int k = 1; k <= 17; ++k) EXPECT_EQ(first.numeric.count(k) == 1, bool(caps.ParameterPresent[k])) << k;
    for (int k = 1; k <= 12; ++k)
        EXPECT_EQ(first.boolean.count(k) == 1, bool(caps.BoolParameterPresent[k])) << k;

    ClearDeviceState();
    for (int k = 1; k <= 17; ++k) DeviceState.Parameters[k] = 555; // visible if a key were missing
    ASSERT_TRUE(ReadParameterFile(saved));
    EXPECT_EQ(PresentOf(model), first);
    // Absent entries must be 0 and not the 555 set just before, which shows that reading the file
    // clears them.
    for (int k = 1; k <= 17; ++k) {
        if (!caps.ParameterPresent[k]) {
            EXPECT_EQ(DeviceState.Parameters[k], 0) << k;
        }
    }
    for (int k = 1; k <= 12; ++k) {
        if (!caps.BoolParameterPresent[k]) {
            EXPECT_FALSE(DeviceState.BoolParameters[k]) << k;
        }
    }

    // Change every value, absent ones too, save as a new file and write it.
    for (int k = 1; k <= 17; ++k) {
        const auto was = first.numeric.find(k);
        // For example k = 3 gives 1021, or 1022 if the device already held 1021, so each present
        // value differs from the one first read.
        const int v = 1000 + 7 * k;
        DeviceState.Parameters[k] = was != first.numeric.end() && was->second == v ? v + 1 : v;
    }
    for (int k = 1; k <= 12; ++k) {
        const auto was = first.boolean.find(k);
        // Each present boolean is inverted and each absent one is set to true.
        DeviceState.BoolParameters[k] = was == first.boolean.end() || !was->second;
    }
    // Captured before the write. It holds only the present entries, since only those are compared
    // after reading the device back.
    const ParamSet wanted = PresentOf(model);
    const QString changed = File(QStringLiteral("changed.ini"));
    ASSERT_TRUE(WriteParameterFile(changed));
    const ProcessResult w = Cli({QStringLiteral("params"), QStringLiteral("write"), changed});
    ASSERT_EQ(w.code, 0) << w.err.toStdString();
    // Success is a single JSON line.
    EXPECT_EQ(w.out.trimmed(), QStringLiteral("{\"ok\":true}"));

    EXPECT_EQ(ReadDevice(), wanted);
}

TEST_P(CliParamsTest, ARefusedFileWritesNothing) {
    // Taken first, so the final comparison shows that none of the refused files changed the
    // device.
    const ParamSet before = ReadDevice();
    QFile bad(File(QStringLiteral("bad.ini")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // A valid entry comes before the bad one, so the file has to be refused as a whole rather than
    // applied up to the error.
    bad.write("[Parametri]\r\nPARAM_01=1\r\nPARAM_05=abc\r\n");
    bad.close();
    // A directory named like a parameter file, which must be refused in the same way as a missing
    // or malformed file.
    QDir(files.path()).mkdir(QStringLiteral("folder.ini"));

    const struct {
        const char* what;
        QString path;
    } cases[] = {
        {"missing", File(QStringLiteral("missing.ini"))},
        {"not a number", File(QStringLiteral("bad.ini"))},
        {"a folder", File(QStringLiteral("folder.ini"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = Cli({QStringLiteral("params"), QStringLiteral("write"), c.path});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains(c.path)) << r.err.toStdString();
        // The file is judged before the port is opened: a port that cannot be opened is not reached.
        const ProcessResult noPort =
            RunCliProcess({QStringLiteral("--port"), File(QStringLiteral("no-such-port")),
                           QStringLiteral("params"), QStringLiteral("write"), c.path});
        // This still exits with 2, not with the 4 that an unopenable port gives, so the file is
        // judged before any port is opened.
        EXPECT_EQ(noPort.code, 2) << noPort.err.toStdString();
    }
    EXPECT_EQ(ReadDevice(), before);
}

TEST_P(CliParamsTest, ValuesOutsideTheEditRangeAreSentAsTheParametersWindowWould) {
    const CapabilitySet caps = CapabilitiesOf(GetParam());
    // Both instantiated models must have parameters 1 to 4, otherwise the at() calls below would
    // throw.
    ASSERT_TRUE(caps.ParameterPresent[1] && caps.ParameterPresent[2] && caps.ParameterPresent[3] &&
                caps.ParameterPresent[4]);
    ClearDeviceState();
    DeviceState.Parameters[1] = -1;
    DeviceState.Parameters[2] = 12000;
    DeviceState.Parameters[3] = 0;
    DeviceState.Parameters[4] = 9999;
    const QString path = File(QStringLiteral("range.ini"));
    ASSERT_TRUE(WriteParameterFile(path));
    ASSERT_EQ(Cli({QStringLiteral("params"), QStringLiteral("write"), path}).code, 0);
    const ParamSet got = ReadDevice();
    // Traced: -1 comes back as 1 and 12000 as 9999, while 0 and 9999 for parameters 3 and 4 come
    // back unchanged.
    EXPECT_EQ(got.numeric.at(1), 1);
    EXPECT_EQ(got.numeric.at(2), 9999);
    EXPECT_EQ(got.numeric.at(3), 0);
    EXPECT_EQ(got.numeric.at(4), 9999);
}

TEST_P(CliParamsTest, AnUnwritableOutputFileIsAFileError) {
    // An empty regular file is made, so the path "plain/p.ini" has a file where a directory should
    // be and cannot be created.
    QFile plain(File(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString target = File(QStringLiteral("plain/p.ini"));
    const ProcessResult r =
        Cli({QStringLiteral("params"), QStringLiteral("read"), QStringLiteral("--out"), target});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(target)) << r.err.toStdString();
}

// 8: second generation, every kind of gap; 4: first generation.
INSTANTIATE_TEST_SUITE_P(Models, CliParamsTest, ::testing::Values(8, 4),
                         [](const ::testing::TestParamInfo<int>& i) {
                             // Names the instances "Model8" and "Model4" in the test output.
                             return "Model" + std::to_string(i.param);
                         });

TEST(CliParamsUsage, MalformedCommandLinesAreUsageErrors) {
    CoreApp();
    // The cases are a missing subcommand, an unknown subcommand, a missing file, an extra file,
    // --out without a value, a bare file name for read, and an empty --out.
    const QStringList cases[] = {
        {QStringLiteral("params")},
        {QStringLiteral("params"), QStringLiteral("dump")},
        {QStringLiteral("params"), QStringLiteral("write")},
        {QStringLiteral("params"), QStringLiteral("write"), QStringLiteral("a.ini"), QStringLiteral("b.ini")},
        {QStringLiteral("params"), QStringLiteral("read"), QStringLiteral("--out")},
        {QStringLiteral("params"), QStringLiteral("read"), QStringLiteral("a.ini")},
        {QStringLiteral("params"), QStringLiteral("read"), QStringLiteral("--out"), QString()},
    };
    for (const QStringList& args : cases) {
        // The port does not exist, so exit code 1 shows that the arguments are rejected before any
        // attempt to open the port, which would give 4.
        const ProcessResult r =
            RunCliProcess(QStringList{QStringLiteral("--port"), QStringLiteral("/nonexistent")} + args);
        EXPECT_EQ(r.code, 1) << args.join(QLatin1Char(' ')).toStdString() << ": " << r.err.toStdString();
    }
}

} // namespace
