// Parameter files: the reading tolerance and failure rules, the byte layout written, what an
// existing file keeps, failures that must leave the old file alone, and the shipped default sets.
#include "core/paths.h"
#include "files/paramfile.h"
#include "protocol/devicestate.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Index 0 is unused: numeric parameters are 1..17 and booleans 1..12, matching DeviceState.
// Zero-initialised, so an untouched slot reads 0 or false.
struct Values {
    int32_t p[18] = {};
    bool b[13] = {};
};

// Copies DeviceState's 17 numeric and 12 boolean parameters into a Values, so they can be compared
// after later reads change the state.
Values Current() {
    Values v;
    for (int k = 1; k <= 17; ++k) v.p[k] = DeviceState.Parameters[k];
    for (int k = 1; k <= 12; ++k) v.b[k] = DeviceState.BoolParameters[k];
    return v;
}

void Set(const Values& v) {
    for (int k = 1; k <= 17; ++k) DeviceState.Parameters[k] = v.p[k];
    for (int k = 1; k <= 12; ++k) DeviceState.BoolParameters[k] = v.b[k];
}

// Something in every slot, so that clearing and "absent reads 0" are visible.
void FillNonZero() {
    // 1000 + k makes every slot distinct and nonzero, so a value left over from before a read
    // cannot pass for one read as 0.
    for (int k = 1; k <= 17; ++k) DeviceState.Parameters[k] = 1000 + k;
    for (int k = 1; k <= 12; ++k) DeviceState.BoolParameters[k] = true;
}

// True only when all 29 values are zero or false; this is what a failed read or a missing file
// must leave.
bool AllCleared() {
    for (int k = 1; k <= 17; ++k)
        if (DeviceState.Parameters[k] != 0) return false;
    for (int k = 1; k <= 12; ++k)
        if (DeviceState.BoolParameters[k]) return false;
    return true;
}

// A complete, valid file in the layout written: PARAM_nn = n, PARAM_B_k = 1 for odd k. An
// override replaces a value; a null override drops the line.
QByteArray CompleteFile(const std::map<QByteArray, const char*>& overrides = {}) {
    QByteArray t = "[Parametri]\r\n";
    for (int k = 1; k <= 17; ++k) {
        // Numeric keys are zero-padded to two digits: k = 7 gives PARAM_07, k = 12 gives PARAM_12.
        // Boolean keys are not padded.
        const QByteArray key = QByteArray("PARAM_") + (k < 10 ? "0" : "") + QByteArray::number(k);
        const auto o = overrides.find(key);
        // An override with a null pointer drops the line. A non-null one is written verbatim, so
        // "" yields "PARAM_07=" with an empty value.
        if (o == overrides.end())
            t += key + "=" + QByteArray::number(k) + "\r\n";
        else if (o->second)
            t += key + "=" + QByteArray(o->second) + "\r\n";
    }
    t += "\r\n[ParametriBool]\r\n";
    for (int k = 1; k <= 12; ++k)
        t += "PARAM_B_" + QByteArray::number(k) + "=" + (k % 2 ? "1" : "0") + "\r\n";
    return t;
}

// SetUp clears DeviceState, so every test starts from all zeros unless it fills the slots itself.
class ParamFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(dir.isValid());
        ClearDeviceState();
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    // Uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value. The
    // path is returned even if writing failed.
    QString Write(const QString& name, const QByteArray& bytes) const {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return Path(name);
    }
    // A missing file and an empty one both give empty bytes here.
    static QByteArray Bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
};

// ---- reading ------------------------------------------------------------------------------

TEST_F(ParamFileTest, AnInvalidNumberFailsTheReadAndClearsAll29Values) {
    // Each case breaks one value in an otherwise valid file. 2147483648 is one above INT32_MAX and
    // -2147483649 one below INT32_MIN. Quotes must pair and enclose a number.
    const struct {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"letters", CompleteFile({{"PARAM_05", "abc"}})},
        {"empty value", CompleteFile({{"PARAM_07", ""}})},
        {"blanks only", CompleteFile({{"PARAM_07", "   "}})},
        {"trailing junk", CompleteFile({{"PARAM_03", "12x"}})},
        {"two numbers", CompleteFile({{"PARAM_03", "1 2"}})},
        {"hex", CompleteFile({{"PARAM_03", "0x10"}})},
        {"exponent", CompleteFile({{"PARAM_03", "1e3"}})},
        {"sign alone", CompleteFile({{"PARAM_03", "-"}})},
        {"above 32 bits", CompleteFile({{"PARAM_17", "2147483648"}})},
        {"below 32 bits", CompleteFile({{"PARAM_17", "-2147483649"}})},
        {"far beyond 64 bits", CompleteFile({{"PARAM_17", "99999999999999999999999"}})},
        {"mismatched quotes", CompleteFile({{"PARAM_01", "\"5'"}})},
        {"a lone quote", CompleteFile({{"PARAM_01", "\""}})},
        {"empty quotes", CompleteFile({{"PARAM_01", "\"\""}})},
    };
    // FillNonZero before each read makes the clearing of all 29 values visible. The same file name
    // is overwritten for every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FillNonZero();
        EXPECT_FALSE(ReadParameterFile(Write("bad.ini", c.file)));
        EXPECT_TRUE(AllCleared());
    }
}

// Accepted are leading zeros, a plus sign, surrounding blanks and tabs, and single or double
// quotes. Negative values are read as they are, since no range check applies; both 32-bit extremes
// must round-trip.
TEST_F(ParamFileTest, ValidNumbersAreReadWithoutRangeCheck) {
    const struct {
        QByteArray text;
        int32_t value;
    } cases[] = {
        {"-1", -1},
        {"12000", 12000},
        {"0", 0},
        {"007", 7},
        {"+5", 5},
        {"  42\t", 42},
        {"\"42\"", 42},
        {"'42'", 42},
        {"-2147483648", INT32_MIN},
        {"2147483647", INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_TRUE(ReadParameterFile(Write("p.ini", CompleteFile({{"PARAM_02", c.text.constData()}}))));
        EXPECT_EQ(DeviceState.Parameters[2], c.value);
        // PARAM_03 keeps the 3 that CompleteFile writes, so an override affects only its own line.
        EXPECT_EQ(DeviceState.Parameters[3], 3); // the neighbours are read too
    }
}

// A missing key is not a failure: the read succeeds and that slot becomes 0, while its neighbours
// keep the file's values.
TEST_F(ParamFileTest, AMissingKeyReadsAsZero) {
    FillNonZero();
    ASSERT_TRUE(ReadParameterFile(Write("p.ini", CompleteFile({{"PARAM_07", nullptr}}))));
    EXPECT_EQ(DeviceState.Parameters[7], 0);
    EXPECT_EQ(DeviceState.Parameters[6], 6);
    EXPECT_EQ(DeviceState.Parameters[8], 8);
}

// Unlike an unreadable file, a missing one gives true, with every value cleared.
TEST_F(ParamFileTest, AMissingFileReadsAsAnEmptyOne) {
    FillNonZero();
    EXPECT_TRUE(ReadParameterFile(Path("does-not-exist.ini")));
    EXPECT_TRUE(AllCleared());
}

// A file without the boolean section still succeeds. Every boolean becomes false despite
// FillNonZero, and PARAM_02, absent, becomes 0.
TEST_F(ParamFileTest, OnlyTheNumericSectionLeavesTheBooleansFalse) {
    FillNonZero();
    ASSERT_TRUE(ReadParameterFile(Write("p.ini", "[Parametri]\r\nPARAM_01=11\r\nPARAM_17=9999\r\n")));
    EXPECT_EQ(DeviceState.Parameters[1], 11);
    EXPECT_EQ(DeviceState.Parameters[2], 0);
    EXPECT_EQ(DeviceState.Parameters[17], 9999);
    for (int k = 1; k <= 12; ++k) EXPECT_FALSE(DeviceState.BoolParameters[k]) << k;
}

// After blanks and quotes are stripped, only a leading '1' means true: "10" and "1abc" are true,
// while "01", "-1" and "true" are false. A null QByteArray means the line is left out entirely; ""
// writes "PARAM_B_3=".
TEST_F(ParamFileTest, ABooleanIsTrueOnlyWhenItsValueStartsWithOne) {
    const struct {
        QByteArray text; // null: no line at all
        bool value;
    } cases[] = {
        {"1", true},   {"10", true},    {"1abc", true},        {" 1 ", true}, {"\"1\"", true},
        {"'1'", true}, {"true", false}, {"0", false},          {"", false},   {"01", false},
        {"-1", false}, {"yes", false},  {QByteArray(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.isNull() ? std::string("(absent)") : c.text.toStdString());
        FillNonZero();
        QByteArray file = "[Parametri]\r\nPARAM_01=1\r\n[ParametriBool]\r\n";
        if (!c.text.isNull()) file += "PARAM_B_3=" + c.text + "\r\n";
        EXPECT_TRUE(ReadParameterFile(Write("b.ini", file)));
        EXPECT_EQ(DeviceState.BoolParameters[3], c.value);
    }
}

// Also covers LF-only line ends and blanks around '='.
TEST_F(ParamFileTest, SectionAndKeyNamesIgnoreLetterCase) {
    const QByteArray file =
        "[parametri]\nparam_01=5\nPaRaM_12 = 6\n[PARAMETRIBOOL]\nparam_b_1=1\nParam_B_12=1\n";
    ASSERT_TRUE(ReadParameterFile(Write("p.ini", file)));
    EXPECT_EQ(DeviceState.Parameters[1], 5);
    EXPECT_EQ(DeviceState.Parameters[12], 6);
    EXPECT_TRUE(DeviceState.BoolParameters[1]);
    EXPECT_TRUE(DeviceState.BoolParameters[12]);
}

// PARAM_01 comes before any section; the [Other] keys are in the wrong section; ';' and '#' lines
// are comments; PARAM_B_1 sits in the numeric section. PARAM_06=abc in the boolean section is
// ignored rather than failing the read. Only PARAM_05 = 5 remains.
TEST_F(ParamFileTest, KeysOutsideTheirSectionAndCommentedKeysAreIgnored) {
    const QByteArray file = "PARAM_01=1\r\n"
                            "[Other]\r\nPARAM_02=2\r\nPARAM_B_2=1\r\n"
                            "[Parametri]\r\n;PARAM_03=3\r\n# PARAM_04=4\r\nPARAM_05=5\r\nPARAM_B_1=1\r\n"
                            "[ParametriBool]\r\nPARAM_06=abc\r\n";
    ASSERT_TRUE(ReadParameterFile(Write("p.ini", file)));
    Values expected;
    expected.p[5] = 5;
    const Values got = Current();
    for (int k = 1; k <= 17; ++k) EXPECT_EQ(got.p[k], expected.p[k]) << k;
    for (int k = 1; k <= 12; ++k) EXPECT_FALSE(got.b[k]) << k;
}

// A directory named sub.ini exists but cannot be read as a file. This gives false and clears every
// value, unlike a missing file, which gives true.
TEST_F(ParamFileTest, AFileThatCannotBeReadFailsAndClears) {
    QDir(dir.path()).mkdir(QStringLiteral("sub.ini"));
    FillNonZero();
    EXPECT_FALSE(ReadParameterFile(Path("sub.ini")));
    EXPECT_TRUE(AllCleared());
}

// Only that read and write return is checked here, not what they produce. The inputs are 70000
// bytes from (i * 7919) & 0xFF, one 200000-character line with no line end, byte sequences that
// are not valid UTF-8, and 300000 empty lines.
TEST_F(ParamFileTest, DamagedInputNeverCrashes) {
    QByteArray junk;
    for (int i = 0; i < 70000; ++i) junk += char((i * 7919) & 0xFF);
    QByteArray noLineEnds(200000, 'x');
    noLineEnds.prepend("[Parametri]PARAM_01=1");
    const QByteArray invalidUtf8 = "[Parametri]\r\nPARAM_01=\xC3\x28\r\n\xFF\xFE=\x80\r\n[\xED\xA0\x80]\r\n";
    const QByteArray manyBlankLines(300000, '\n');
    for (const QByteArray& content : {junk, noLineEnds, invalidUtf8, manyBlankLines}) {
        ReadParameterFile(Write("junk.ini", content));
        // Writing over each damaged file exercises the path that merges into existing content, not
        // just the one that creates a new file.
        FillNonZero();
        WriteParameterFile(Path("junk.ini"));
    }
    // Oversized: refused rather than loaded, both for reading and for replacing.
    const QByteArray huge(5 * 1024 * 1024, '[');
    // A 5 MiB file is refused both ways. Its unchanged size shows that the write did not replace
    // it.
    const QString path = Write("huge.ini", huge);
    EXPECT_FALSE(ReadParameterFile(path));
    EXPECT_FALSE(WriteParameterFile(path));
    EXPECT_EQ(QFileInfo(path).size(), huge.size());
}

// A NUL byte, control bytes, an invalid sequence, a line without '=' and an '=' without a key are
// skipped. The last key, with no line end, is still read.
TEST_F(ParamFileTest, GoodKeysSurviveJunkLinesAroundThem) {
    const QByteArray file = QByteArray(1, '\0') +
                            "\x01\xFF garbage\n[Parametri]\n\xC3\x28=\x80\nPARAM_01=5\n" +
                            "no equals sign\n=value without key\nPARAM_02=6";
    ASSERT_TRUE(ReadParameterFile(Write("p.ini", file)));
    EXPECT_EQ(DeviceState.Parameters[1], 5);
    EXPECT_EQ(DeviceState.Parameters[2], 6);
}

// ---- writing ------------------------------------------------------------------------------

TEST_F(ParamFileTest, ANewFileHasTheExactLayout) {
    // numbers[0] is unused. The expected bytes are the section header, zero-padded keys in order,
    // CRLF endings, one blank line, then the boolean section with 0 or 1.
    Values v;
    const int32_t numbers[18] = {0,    1,  -1, 12000, 0,  5,  60, 700, 8000,
                                 9999, 10, 11, 0,     13, 14, 15, 16,  2147483647};
    for (int k = 1; k <= 17; ++k) v.p[k] = numbers[k];
    v.b[2] = v.b[3] = v.b[12] = true;
    Set(v);
    ASSERT_TRUE(WriteParameterFile(Path("new.ini")));
    const QByteArray expected =
        "[Parametri]\r\n"
        "PARAM_01=1\r\nPARAM_02=-1\r\nPARAM_03=12000\r\nPARAM_04=0\r\nPARAM_05=5\r\n"
        "PARAM_06=60\r\nPARAM_07=700\r\nPARAM_08=8000\r\nPARAM_09=9999\r\nPARAM_10=10\r\n"
        "PARAM_11=11\r\nPARAM_12=0\r\nPARAM_13=13\r\nPARAM_14=14\r\nPARAM_15=15\r\n"
        "PARAM_16=16\r\nPARAM_17=2147483647\r\n"
        "\r\n"
        "[ParametriBool]\r\n"
        "PARAM_B_1=0\r\nPARAM_B_2=1\r\nPARAM_B_3=1\r\nPARAM_B_4=0\r\nPARAM_B_5=0\r\n"
        "PARAM_B_6=0\r\nPARAM_B_7=0\r\nPARAM_B_8=0\r\nPARAM_B_9=0\r\nPARAM_B_10=0\r\n"
        "PARAM_B_11=0\r\nPARAM_B_12=1\r\n";
    EXPECT_EQ(Bytes(Path("new.ini")).toStdString(), expected.toStdString());
    // Writing leaves the values alone, and reading gives them back.
    const Values after = Current();
    ClearDeviceState();
    ASSERT_TRUE(ReadParameterFile(Path("new.ini")));
    const Values back = Current();
    for (int k = 1; k <= 17; ++k) EXPECT_EQ(back.p[k], v.p[k]) << k;
    for (int k = 1; k <= 12; ++k) EXPECT_EQ(back.b[k], v.b[k]) << k;
    for (int k = 1; k <= 17; ++k) EXPECT_EQ(after.p[k], v.p[k]) << k;
}

// The existing file mixes comments, a foreign section, an unknown key, lowercase names, blanks
// around '=', a quoted value and LF endings.
TEST_F(ParamFileTest, AnExistingFileKeepsWhatIsNotOursInPlace) {
    const QString path = Write("old.ini", "; made by hand\n"
                                          "[General]\n"
                                          "Name = pump station 3\n"
                                          "\n"
                                          "[parametri]\n"
                                          "; tuned on site\n"
                                          "param_02 = 99\n"
                                          "Extra=keep me\n"
                                          "PARAM_01=\"98\"\n"
                                          "; end of tuning\n"
                                          "\n"
                                          "\n"
                                          "[Notes]\n"
                                          "text=\xC3\xA8 ok\n"
                                          "PARAM_03=unrelated\n");
    Values v;
    for (int k = 1; k <= 17; ++k) v.p[k] = k;
    v.b[1] = true;
    Set(v);
    ASSERT_TRUE(WriteParameterFile(path));
    // Expected result: every line ends in CRLF, and "[parametri]" keeps its case. Our keys are
    // rewritten in place in the canonical "KEY=value" form. Missing keys 03..17 go after "; end of
    // tuning", before the blank lines. [Notes] and its PARAM_03 are left alone, and the absent
    // boolean section is appended after one blank line.
    QByteArray expected = "; made by hand\r\n"
                          "[General]\r\n"
                          "Name = pump station 3\r\n"
                          "\r\n"
                          "[parametri]\r\n"
                          "; tuned on site\r\n"
                          "PARAM_02=2\r\n"
                          "Extra=keep me\r\n"
                          "PARAM_01=1\r\n"
                          "; end of tuning\r\n";
    // Appended keys follow numeric order, whatever order the existing keys had.
    for (int k = 3; k <= 17; ++k)
        expected += "PARAM_" + QByteArray(k < 10 ? "0" : "") + QByteArray::number(k) + "=" +
                    QByteArray::number(k) + "\r\n";
    expected += "\r\n"
                "\r\n"
                "[Notes]\r\n"
                "text=\xC3\xA8 ok\r\n"
                "PARAM_03=unrelated\r\n"
                "\r\n"
                "[ParametriBool]\r\n"
                "PARAM_B_1=1\r\n";
    for (int k = 2; k <= 12; ++k) expected += "PARAM_B_" + QByteArray::number(k) + "=0\r\n";
    EXPECT_EQ(Bytes(path).toStdString(), expected.toStdString());
}

// Here the boolean section comes first. PARAM_B_12 is rewritten as 0, since ClearDeviceState left
// every boolean false, and B_1..B_11 follow it before its blank line. PARAM_17 and PARAM_01 keep
// their places, and 02..16 are added after PARAM_01, ahead of the trailing blank line.
TEST_F(ParamFileTest, MissingKeysGoAfterTheLastNonBlankLineOfTheirSection) {
    const QString path = Write("old.ini", "[ParametriBool]\r\n"
                                          "PARAM_B_12=1\r\n"
                                          "\r\n"
                                          "[Parametri]\r\n"
                                          "PARAM_17=1\r\n"
                                          "PARAM_01=1\r\n"
                                          "\r\n");
    Values v;
    for (int k = 1; k <= 17; ++k) v.p[k] = 100 + k;
    Set(v);
    ASSERT_TRUE(WriteParameterFile(path));
    QByteArray expected = "[ParametriBool]\r\nPARAM_B_12=0\r\n";
    for (int k = 1; k <= 11; ++k) expected += "PARAM_B_" + QByteArray::number(k) + "=0\r\n";
    expected += "\r\n[Parametri]\r\nPARAM_17=117\r\nPARAM_01=101\r\n";
    for (int k = 2; k <= 16; ++k)
        expected += "PARAM_" + QByteArray(k < 10 ? "0" : "") + QByteArray::number(k) + "=" +
                    QByteArray::number(100 + k) + "\r\n";
    expected += "\r\n";
    EXPECT_EQ(Bytes(path).toStdString(), expected.toStdString());
}

// A second write over its own output must change nothing, so saving twice never drifts.
TEST_F(ParamFileTest, WritingTwiceGivesTheSameBytes) {
    FillNonZero();
    const QString path = Write("p.ini", "[x]\na=1\n[Parametri]\nPARAM_05=1\n");
    ASSERT_TRUE(WriteParameterFile(path));
    const QByteArray first = Bytes(path);
    ASSERT_TRUE(WriteParameterFile(path));
    EXPECT_EQ(Bytes(path), first);
}

// Four refusals: a parent that is a regular file, /proc/version (which cannot be replaced even by
// root), a folder under /proc that cannot exist, and a target that is a directory.
TEST_F(ParamFileTest, AFailedWriteReportsFailureAndLeavesTheOldFileIntact) {
    FillNonZero();
    // Parent is a regular file.
    Write("plain", "x");
    EXPECT_FALSE(WriteParameterFile(Path("plain/p.ini")));
    // A folder no one may create files in, holding a file: root is refused there too.
    const QString locked = QStringLiteral("/proc/version");
    const QByteArray before = Bytes(locked);
    ASSERT_FALSE(before.isEmpty());
    EXPECT_FALSE(WriteParameterFile(locked));
    EXPECT_EQ(Bytes(locked), before);
    EXPECT_FALSE(WriteParameterFile(QStringLiteral("/proc/qlm-cannot-exist/p.ini")));
    // The target is a directory: the temporary copy cannot replace it, and it stays as it was.
    QDir(dir.path()).mkpath(QStringLiteral("taken.ini/inner"));
    EXPECT_FALSE(WriteParameterFile(Path("taken.ini")));
    EXPECT_TRUE(QFileInfo(Path("taken.ini/inner")).isDir());
    // Only "plain" is listed among the non-hidden regular files, so the failed writes left no
    // visible temporary copy.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("plain")}); // no leftovers
}

// ---- names --------------------------------------------------------------------------------

TEST(ParameterFileName, AddsIniUnlessTheFourthCharacterFromTheEndIsADot) {
    // For "set.json" the dot is fifth from the end, so ".ini" is added. ".ini" is kept, because
    // its first character is the dot. For "x.ini " the fourth character from the end is 'i', so
    // ".ini" is added. A dot in a folder name does not count.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"params", "params.ini"},
        {"params.ini", "params.ini"},
        {"DEF_01.d_i", "DEF_01.d_i"},
        {"set.json", "set.json.ini"},
        {"a.b", "a.b.ini"},
        {".ini", ".ini"},
        {"", ".ini"},
        {"/tmp/dir.old/p", "/tmp/dir.old/p.ini"},
        {"/tmp/p.txt", "/tmp/p.txt"},
        {"C:\\QLM\\pompa", "C:\\QLM\\pompa.ini"},
        {"x.ini ", "x.ini .ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParameterFileName(QString::fromUtf8(c.in)).toStdString(), std::string(c.out)) << c.in;
}

// The number is always two digits under def/, with the fixed extension d_i. The program directory
// is reset afterwards so later tests are not affected.
TEST(DefaultParameterFilePath, IsDefDEF_nnUnderTheProgramDirectory) {
    SetProgramDir(QStringLiteral("/opt/qlm"));
    EXPECT_EQ(DefaultParameterFilePath(7).toStdString(), "/opt/qlm/def/DEF_07.d_i");
    EXPECT_EQ(DefaultParameterFilePath(1).toStdString(), "/opt/qlm/def/DEF_01.d_i");
    SetProgramDir(QString());
}

// ---- shipped default sets -----------------------------------------------------------------

TEST(DefaultParameterFiles, EachModelsSetMatchesItsCapabilities) {
    CoreApp();
    SetProgramDir(QString());
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Models 1 to 9 each have a shipped set. Every parameter the model has must lie in 1..9999,
    // every one it lacks must be 0, and absent booleans must be false. Present booleans are not
    // checked.
    for (int type = 1; type <= 9; ++type) {
        SCOPED_TRACE(type);
        const QString path = DefaultParameterFilePath(type);
        ASSERT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
        ClearDeviceState();
        ASSERT_TRUE(ReadParameterFile(path));
        const CapabilitySet caps = CapabilitiesOf(type);
        for (int k = 1; k <= 17; ++k) {
            const int32_t v = DeviceState.Parameters[k];
            if (caps.ParameterPresent[k]) {
                EXPECT_GE(v, 1) << "parameter " << k;
                EXPECT_LE(v, 9999) << "parameter " << k;
            } else {
                EXPECT_EQ(v, 0) << "parameter " << k;
            }
        }
        for (int k = 1; k <= 12; ++k) {
            if (!caps.BoolParameterPresent[k]) {
                EXPECT_FALSE(DeviceState.BoolParameters[k]) << "boolean " << k;
            }
        }
        // Marked as samples on the first line, then exactly the form a save produces.
        const QString copy = tmp.filePath(QStringLiteral("copy.ini"));
        // The state just read is saved to a copy. After dropping the shipped file's first line (up
        // to and including its first CRLF), the rest must equal that copy byte for byte.
        ASSERT_TRUE(WriteParameterFile(copy));
        QFile a(path), b(copy);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly));
        ASSERT_TRUE(b.open(QIODevice::ReadOnly));
        const QByteArray shipped = a.readAll();
        ASSERT_TRUE(shipped.startsWith("; Sample values"));
        EXPECT_EQ(shipped.mid(shipped.indexOf("\r\n") + 2), b.readAll());
        QFile::remove(copy);
    }
}

} // namespace
