// Serialization logs: the bytes written, how the NEXT row is found and cut, the failures that must
// leave the file and DeviceState alone, and that a log survives being killed at any moment.
#include "files/serialfile.h"

#include "core/dialogs.h"
#include "core/durablefile.h"
#include "core/filelock.h"
#include "core/language.h"
#include "core/timing.h"
#include "protocol/devicestate.h"
#include "support/childprocess.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The system's own wording, in whatever language it speaks.
QString SystemText(int err) {
    // Decoded with the local 8-bit codec, so it compares equal to the text a failure report
    // carries.
    return QString::fromLocal8Bit(std::strerror(err));
}

// Every log begins with exactly this header line, CRLF included.
const QByteArray kHeader = "Tipo QLM,Codice Cliente,Numero Seriale,Note,Data Produzione\r\n";

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    // A marker instead of empty bytes, so a missing file never matches an expected content, not
    // even an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void Put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The default date arguments produce the "05/03/25" seen in the expected rows.
void SetDevice(int type, int customer, int serial, int day = 5, int month = 3, int year = 25) {
    DeviceState.DeviceType = static_cast<uint8_t>(type);
    DeviceState.CustomerCode = customer;
    DeviceState.SerialNumber = serial;
    DeviceState.ProductionDay = static_cast<uint8_t>(day);
    DeviceState.ProductionMonth = static_cast<uint8_t>(month);
    DeviceState.ProductionYear = static_cast<uint8_t>(year);
}

// TearDown restores the timing record that the lock test shortens with SetTiming.
class SerialFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(dir.isValid());
        ClearDeviceState();
        LanguageIndex = 1;
        path = dir.filePath(QStringLiteral("lotto.csv"));
    }
    void TearDown() override { ResetTiming(); }

    // The view's steps after an acknowledged write.
    static bool ViewSteps(const QString& file, const QString& note) {
        // Order: cut the NEXT row, append the data row with the current serial, add one to it,
        // append the new NEXT row. The first failing step stops the rest, leaving the file as far
        // as it got.
        if (!RemoveNextRow(file) || !AppendDataRow(file, note)) return false;
        DeviceState.SerialNumber = DeviceState.SerialNumber + 1;
        return AppendNextRow(file);
    }

    QTemporaryDir dir;
    QString path;
    ScriptedDialogs dialogs;
    DialogsGuard guard{&dialogs};
};

// A NEXT row reads "QLM M<type>,<customer>,<serial>,,NEXT": an empty note, then the word NEXT in
// the date column.
TEST_F(SerialFileTest, NewFileIsTheHeaderAndTheNextRow) {
    SetDevice(1, 0, 1);
    ASSERT_TRUE(CreateSerializationFile(path));
    ASSERT_TRUE(AppendNextRow(path));
    EXPECT_EQ(ReadAll(path), kHeader + "QLM M1,0,1,,NEXT\r\n");
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

// The one-call creator, given type 9, customer 12 and serial 40000, must produce exactly the bytes
// of create-then-append.
TEST_F(SerialFileTest, NewLogInOneWriteIsWhatTheTwoStepsWrite) {
    SetDevice(9, 12, 40000);
    ASSERT_TRUE(CreateSerializationFile(path));
    ASSERT_TRUE(AppendNextRow(path));
    const QString single = dir.filePath(QStringLiteral("single.csv"));
    QString error;
    ASSERT_TRUE(CreateSerializationLog(single, 9, 12, 40000, false, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(single), ReadAll(path));
}

// Without replace, an existing file is refused and the error names it. With replace, it is
// overwritten. Either way the error goes into the string and no dialog is shown.
TEST_F(SerialFileTest, NewLogReplacesAnExistingFileOnlyWhenAsked) {
    const QByteArray old = kHeader + "QLM M8,0,7,\"n\",\"05/03/25\"\r\nQLM M8,0,8,,NEXT\r\n";
    Put(path, old);
    QString error;
    EXPECT_FALSE(CreateSerializationLog(path, 8, 1, 1, false, &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), old);
    ASSERT_TRUE(CreateSerializationLog(path, 8, 1, 1, true, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), kHeader + "QLM M8,1,1,,NEXT\r\n");
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

// Creating truncates to the bare header, whatever the file held.
TEST_F(SerialFileTest, CreatingEmptiesAnExistingFile) {
    Put(path, "whatever was here\r\nQLM M1,0,1,,NEXT\r\n");
    ASSERT_TRUE(CreateSerializationFile(path));
    EXPECT_EQ(ReadAll(path), kHeader);
}

// The note and the date are written in double quotes, and the new NEXT row carries 1234 + 1.
TEST_F(SerialFileTest, AcknowledgedWriteReplacesTheNextRow) {
    SetDevice(3, 2, 1234);
    Put(path, kHeader + "QLM M3,2,1234,,NEXT\r\n");
    ASSERT_TRUE(ViewSteps(path, QStringLiteral("LOTTO 7")));
    EXPECT_EQ(ReadAll(path), kHeader + "QLM M3,2,1234,\"LOTTO 7\",\"05/03/25\"\r\n"
                                       "QLM M3,2,1235,,NEXT\r\n");
    EXPECT_EQ(DeviceState.SerialNumber, 1235);
}

// The one-step update the view and the command line use must leave what the three steps leave.
struct RecordCase {
    const char* name;
    QByteArray before;
    const char* note;
    int day, month, year;
};

class RecordMatchesSteps : public SerialFileTest, public ::testing::WithParamInterface<RecordCase> {};

// Both copies start from the same bytes, and the one-call update writes NEXT serial 78. Reading
// back then gives serial 78 and customer 4 from that NEXT row.
TEST_P(RecordMatchesSteps, ByteForByte) {
    const RecordCase& c = GetParam();
    const QString stepsPath = dir.filePath(QStringLiteral("steps.csv"));
    Put(path, c.before);
    Put(stepsPath, c.before);
    SetDevice(8, 4, 77, c.day, c.month, c.year);
    // Takes type, customer, serial and date from DeviceState, with the given note.
    const SerializedDevice device = SerializedDeviceFromState(QString::fromUtf8(c.note));

    QString error;
    ASSERT_TRUE(RecordSerializedDevice(path, device, 78, &error)) << error.toStdString();
    ASSERT_TRUE(ViewSteps(stepsPath, QString::fromUtf8(c.note)));
    EXPECT_EQ(ReadAll(path), ReadAll(stepsPath));

    // The new NEXT row is the one a later read takes.
    DeviceState.SerialNumber = 0;
    ASSERT_TRUE(ReadNextRow(path));
    EXPECT_EQ(DeviceState.SerialNumber, 78);
    EXPECT_EQ(DeviceState.CustomerCode, 4);
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

// The cases cover an LF-only file, a file with no final line end, a note holding commas, quotes
// and the word NEXT, and dates such as 31/02 or day 0, which are written as they are. Blank lines
// after the NEXT row must also end up the same in both copies.
INSTANTIATE_TEST_SUITE_P(
    Files, RecordMatchesSteps,
    ::testing::Values(
        RecordCase{"CrLf", kHeader + "QLM M8,4,77,,NEXT\r\n", "LOTTO 7", 5, 3, 25},
        RecordCase{"LfOnly",
                   "Tipo QLM,Codice Cliente,Numero Seriale,Note,Data Produzione\nQLM M8,4,77,,NEXT\n",
                   "LOTTO 7", 5, 3, 25},
        RecordCase{"NoFinalLineEnd", kHeader + "QLM M8,4,77,,NEXT", "", 31, 12, 75},
        RecordCase{"AfterDataRows", kHeader + "QLM M8,4,76,\"a\",\"01/01/25\"\r\nQLM M8,4,77,,NEXT\r\n", "x",
                   1, 1, 25},
        RecordCase{"CommasAndQuotesInTheNote", kHeader + "QLM M8,4,77,,NEXT\r\n", "a,b \"c\",NEXT", 5, 3, 25},
        RecordCase{"NotAsciiNote", kHeader + "QLM M8,4,77,,NEXT\r\n", "prova \xc3\xa8", 5, 3, 25},
        RecordCase{"ImpossibleDate", kHeader + "QLM M8,4,77,,NEXT\r\n", "x", 31, 2, 25},
        RecordCase{"DayZero", kHeader + "QLM M8,4,77,,NEXT\r\n", "x", 0, 3, 25},
        RecordCase{"BlankLinesAfterTheNextRow", kHeader + "QLM M8,4,77,,NEXT\r\n\r\n  \r\n", "x", 5, 3, 25}),
    [](const ::testing::TestParamInfo<RecordCase>& i) { return std::string(i.param.name); });

struct DateCase {
    int day, month, year;
    const char* written;
};

class DataRowDate : public SerialFileTest, public ::testing::WithParamInterface<DateCase> {};

// No date check is made. Each part is written as two digits: day 0 gives "00", and year 124 gives
// its last two digits, "24".
TEST_P(DataRowDate, IsTwoDigitDayMonthYear) {
    const DateCase& c = GetParam();
    SetDevice(8, 0, 5, c.day, c.month, c.year);
    Put(path, kHeader);
    ASSERT_TRUE(AppendDataRow(path, QStringLiteral("n")));
    EXPECT_EQ(ReadAll(path), kHeader + "QLM M8,0,5,\"n\",\"" + c.written + "\"\r\n");
}

INSTANTIATE_TEST_SUITE_P(Dates, DataRowDate,
                         ::testing::Values(DateCase{5, 3, 25, "05/03/25"}, DateCase{31, 12, 75, "31/12/75"},
                                           DateCase{29, 2, 28, "29/02/28"}, DateCase{31, 2, 25, "31/02/25"},
                                           DateCase{0, 0, 0, "00/00/00"}, DateCase{32, 13, 124, "32/13/24"}));

// A NEXT row written here is found whatever line end the file has since been given.
struct LineEndCase {
    const char* name;
    QByteArray header, next;
};

class NextRowLineEnds : public SerialFileTest, public ::testing::WithParamInterface<LineEndCase> {};

// The read takes customer 11 and serial 2001 from the row. The cut then removes that row and its
// line end exactly, leaving the header's bytes. In the last case the previous note holds commas
// and a doubled quote, so fields must be split with CSV quoting.
TEST_P(NextRowLineEnds, AreFoundByReadAndCutExactlyThere) {
    const LineEndCase& c = GetParam();
    Put(path, c.header + c.next);
    SetDevice(6, 0, 0);
    ASSERT_TRUE(ReadNextRow(path));
    EXPECT_EQ(DeviceState.CustomerCode, 11);
    EXPECT_EQ(DeviceState.SerialNumber, 2001);
    ASSERT_TRUE(RemoveNextRow(path));
    EXPECT_EQ(ReadAll(path), c.header);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NextRowLineEnds,
    ::testing::Values(LineEndCase{"CrLf", kHeader, "QLM M6,11,2001,,NEXT\r\n"},
                      LineEndCase{"Lf", "Tipo QLM,Codice Cliente,Numero Seriale,Note,Data Produzione\n",
                                  "QLM M6,11,2001,,NEXT\n"},
                      LineEndCase{"NoFinalLineEnd", kHeader, "QLM M6,11,2001,,NEXT"},
                      LineEndCase{"AfterANoteWithCommas",
                                  kHeader + "QLM M6,11,2000,\"x,y,\"\"z\",\"05/03/25\"\r\n",
                                  "QLM M6,11,2001,,NEXT\r\n"}),
    [](const ::testing::TestParamInfo<LineEndCase>& i) { return std::string(i.param.name); });

// Files without a NEXT row (as the reader and the cut see it): both give false, say nothing and
// leave the file and DeviceState alone.
struct NoNextCase {
    const char* name;
    QByteArray content;
};

class WithoutNextRow : public SerialFileTest, public ::testing::WithParamInterface<NoNextCase> {};

// "NEXT" must match in case and exactly fill the fifth and last field: "next", " NEXT" and a sixth
// field all fail. All three calls refuse silently, and only the one-call update explains why in
// its error string.
TEST_P(WithoutNextRow, NothingChanges) {
    const QByteArray content = GetParam().content;
    Put(path, content);
    SetDevice(8, 3, 900);
    EXPECT_FALSE(ReadNextRow(path));
    EXPECT_FALSE(RemoveNextRow(path));
    QString error;
    EXPECT_FALSE(RecordSerializedDevice(path, SerializedDeviceFromState(QString()), 901, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no NEXT row"))) << error.toStdString();
    EXPECT_EQ(ReadAll(path), content);
    EXPECT_EQ(DeviceState.CustomerCode, 3);
    EXPECT_EQ(DeviceState.SerialNumber, 900);
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Files, WithoutNextRow,
                         ::testing::Values(NoNextCase{"HeaderOnly", kHeader}, NoNextCase{"Empty", ""},
                                           NoNextCase{"LowerCaseNext", kHeader + "QLM M8,3,900,,next\r\n"},
                                           NoNextCase{"CapitalisedNext", kHeader + "QLM M8,3,900,,Next\r\n"},
                                           NoNextCase{"SixFields", kHeader + "QLM M8,3,900,,NEXT,\r\n"},
                                           NoNextCase{"NextWithBlanks", kHeader + "QLM M8,3,900,, NEXT\r\n"}),
                         [](const ::testing::TestParamInfo<NoNextCase>& i) {
                             return std::string(i.param.name);
                         });

// Reading and cutting check the row differently: the read accepts the empty model name for an
// unknown device type, but the cut refuses and leaves the bytes.
TEST_F(SerialFileTest, ShortNextRowIsReadButNotCut) {
    // Only an empty model name makes a NEXT row this short; an unidentified device has one.
    const QByteArray content = kHeader + ",0,1,,NEXT\r\n";
    Put(path, content);
    SetDevice(DeviceTypeUnknown, 5, 5);
    EXPECT_TRUE(ReadNextRow(path));
    EXPECT_EQ(DeviceState.SerialNumber, 1);
    EXPECT_FALSE(RemoveNextRow(path));
    EXPECT_EQ(ReadAll(path), content);
}

// An M7 row read for type 8 gives one error with the language text, and customer and serial stay
// as they were.
TEST_F(SerialFileTest, OtherModelIsRefusedWithItsMessage) {
    Put(path, kHeader + "QLM M7,2,50,,NEXT\r\n");
    SetDevice(8, 1, 10);
    EXPECT_FALSE(ReadNextRow(path));
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")),
              QStringList{LanguageText(QStringLiteral("STRSER_QLMNONCORRISPONDENTE"))});
    EXPECT_EQ(DeviceState.CustomerCode, 1);
    EXPECT_EQ(DeviceState.SerialNumber, 10);
}

// A blank before a number, hex, a decimal point, a lone sign, an empty field and a value above
// INT32_MAX are each refused. Dialogs are cleared per row, so each row must raise exactly one
// message.
TEST_F(SerialFileTest, NextRowNumbersThatAreNotDecimalChangeNothing) {
    const char* const rows[] = {"QLM M8,x,5,,NEXT",  "QLM M8,2,12a,,NEXT",       "QLM M8,2,,,NEXT",
                                "QLM M8, 2,5,,NEXT", "QLM M8,2,0x10,,NEXT",      "QLM M8,2,5.0,,NEXT",
                                "QLM M8,-,5,,NEXT",  "QLM M8,2,2147483648,,NEXT"};
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        Put(path, kHeader + row + "\r\n");
        SetDevice(8, 1, 10);
        dialogs.shown.clear();
        EXPECT_FALSE(ReadNextRow(path));
        EXPECT_EQ(DeviceState.CustomerCode, 1);
        EXPECT_EQ(DeviceState.SerialNumber, 10);
        EXPECT_EQ(dialogs.texts(QStringLiteral("error")).size(), 1);
    }
}

// Signs are allowed in both numbers, down to INT32_MIN.
TEST_F(SerialFileTest, SignedNumbersAreRead) {
    Put(path, kHeader + "QLM M8,-1,-2147483648,,NEXT\r\n");
    SetDevice(8, 1, 10);
    ASSERT_TRUE(ReadNextRow(path));
    EXPECT_EQ(DeviceState.CustomerCode, -1);
    EXPECT_EQ(DeviceState.SerialNumber, INT32_MIN);
}

// None of the four calls creates the file or shows a dialog. The one-call update reports "does not
// exist" in its error string.
TEST_F(SerialFileTest, MissingFileGivesFalseWithoutAMessage) {
    SetDevice(8, 1, 10);
    EXPECT_FALSE(ReadNextRow(path));
    EXPECT_FALSE(RemoveNextRow(path));
    EXPECT_FALSE(AppendNextRow(path));
    EXPECT_FALSE(AppendDataRow(path, QStringLiteral("n")));
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_FALSE(QFile::exists(path));
    QString error;
    EXPECT_FALSE(RecordSerializedDevice(path, SerializedDeviceFromState(QString()), 11, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("does not exist"))) << error.toStdString();
}

// The message is the language text for a write error, a space, then the full path of the file.
TEST_F(SerialFileTest, CreatingInAMissingFolderSaysWhichFile) {
    const QString missing = dir.filePath(QStringLiteral("no/lotto.csv"));
    EXPECT_FALSE(CreateSerializationFile(missing));
    const QStringList errors = dialogs.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(LanguageText(QStringLiteral("STRGLOBAL_ERRORE_WRITE")) +
                                     QLatin1Char(' ') + missing))
        << errors[0].toStdString();
}

// A header without its final CRLF gets one before the new row is added, so the row never joins the
// header line.
TEST_F(SerialFileTest, RowAfterALastLineWithoutLineEndStartsItsOwnLine) {
    Put(path, kHeader.chopped(2));
    SetDevice(2, 0, 1);
    ASSERT_TRUE(AppendNextRow(path));
    EXPECT_EQ(ReadAll(path), kHeader + "QLM M2,0,1,,NEXT\r\n");
}

// Cutting at the NEXT row would throw rows after it away: the update is refused instead.
TEST_F(SerialFileTest, RowsAfterTheNextRowAreNotCutAway) {
    const QByteArray content = kHeader + "QLM M8,0,5,,NEXT\r\nQLM M8,0,5,\"n\",\"05/03/25\"\r\n";
    Put(path, content);
    SetDevice(8, 0, 5);
    EXPECT_FALSE(RemoveNextRow(path));
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")).size(), 1);
    QString error;
    EXPECT_FALSE(RecordSerializedDevice(path, SerializedDeviceFromState(QString()), 6, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("line 3"))) << error.toStdString();
    EXPECT_EQ(ReadAll(path), content);
}

// Root writes anywhere: the writes run as an unprivileged user.
TEST_F(SerialFileTest, ReadOnlyFolderLeavesTheLog) {
    const QByteArray content = kHeader + "QLM M8,0,5,,NEXT\r\n";
    Put(path, content);
    SetDevice(8, 0, 5);
    const QByteArray folder = QFile::encodeName(dir.path());
    // Only the folder loses write permission; the log's own mode is unchanged. Permissions are
    // restored before the checks run. The child's checks report through its exit code.
    const int code = RunUnprivileged(dir.path(), [&] {
        ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
        QString error;
        const bool recorded = RecordSerializedDevice(path, SerializedDeviceFromState(QString()), 6, &error);
        const bool appended = AppendDataRow(path, QString());
        ::chmod(folder.constData(), 0755);
        EXPECT_FALSE(recorded);
        EXPECT_FALSE(appended);
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_EQ(dialogs.texts(QStringLiteral("error")).size(), 1);
    });
    EXPECT_EQ(code, 0) << "the unprivileged write's checks failed (above)";
    EXPECT_EQ(ReadAll(path), content);
}

TEST_F(SerialFileTest, FullDiskLeavesTheLogAndSaysSo) {
    QByteArray content = kHeader;
    // Twenty data rows and a NEXT row at 21 make a file large enough that the limit below bites on
    // the update, not on reading.
    for (int s = 1; s <= 20; ++s) content += "QLM M8,0," + QByteArray::number(s) + ",\"n\",\"05/03/25\"\r\n";
    content += "QLM M8,0,21,,NEXT\r\n";
    Put(path, content);
    SetDevice(8, 0, 21);
    // The limit allows only 8 bytes beyond the current size, while a data row for 21 plus a NEXT
    // row for 22 needs more. So both updates must fail, with the system's file-too-large text in
    // the error string and exactly one dialog. Return codes 1 to 4 tell which step broke.
    const int code = RunWithFileSizeLimit(content.size() + 8, [&] {
        QString error;
        if (RecordSerializedDevice(path, SerializedDeviceFromState(QStringLiteral("n")), 22, &error))
            return 1;
        if (!error.contains(SystemText(EFBIG))) return 2;
        if (AppendDataRow(path, QStringLiteral("n"))) return 3;
        return dialogs.texts(QStringLiteral("error")).size() == 1 ? 0 : 4;
    });
    EXPECT_EQ(code, 0) << "1/3: reported success, 2: no reason, 4: no message";
    EXPECT_EQ(ReadAll(path), content);
    // Hidden files are listed too: only the log remains, with no partial copy left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"lotto.csv"});
}

// The same fourth-from-last rule as parameter names, with ".csv": in "lotto.cs" the fourth from
// last is 'o', and ".ab" is too short.
TEST(SerializationFileName, CsvIsAddedUnlessTheFourthLastCharacterIsADot) {
    EXPECT_EQ(SerializationFileName(QStringLiteral("lotto")), QStringLiteral("lotto.csv"));
    EXPECT_EQ(SerializationFileName(QStringLiteral("lotto.csv")), QStringLiteral("lotto.csv"));
    EXPECT_EQ(SerializationFileName(QStringLiteral("lotto.txt")), QStringLiteral("lotto.txt"));
    EXPECT_EQ(SerializationFileName(QStringLiteral("lotto.cs")), QStringLiteral("lotto.cs.csv"));
    EXPECT_EQ(SerializationFileName(QStringLiteral(".ab")), QStringLiteral(".ab.csv"));
}

// Whether `content` is a whole log: header, data rows with unique serial numbers, and one NEXT
// row, last, above all of them. Empty when it is; otherwise what is wrong.
std::string CheckLog(const QByteArray& content) {
    if (!content.startsWith(kHeader)) return "no header";
    // The file must end in CRLF and have at least one line after the header.
    if (!content.endsWith("\r\n") || content.size() < kHeader.size() + 2) return "no whole NEXT row";
    // Splitting on '\n' after chopping the final CRLF leaves '\r' on every line except the last.
    // This is why the data pattern ends in \r and the NEXT pattern does not.
    QList<QByteArray> lines = content.mid(kHeader.size()).chopped(2).split('\n');
    // Only rows for type 8, customer 2, note "crash" and date 05/03/25 are accepted; these are the
    // only rows the writers here produce.
    static const QRegularExpression data(QStringLiteral("^QLM M8,2,(\\d+),\"crash\",\"05/03/25\"\r$"));
    static const QRegularExpression next(QStringLiteral("^QLM M8,2,(\\d+),,NEXT$"));
    const auto nextMatch = next.match(QString::fromUtf8(lines.takeLast()));
    if (!nextMatch.hasMatch()) return "the last line is no NEXT row";
    const long long nextSerial = nextMatch.captured(1).toLongLong();
    QSet<long long> serials;
    for (const QByteArray& line : lines) {
        const auto m = data.match(QString::fromUtf8(line));
        if (!m.hasMatch()) return "damaged line: " + line.toStdString();
        const long long s = m.captured(1).toLongLong();
        if (serials.contains(s)) return "serial " + std::to_string(s) + " twice";
        // Every data serial must be unique and below the NEXT serial, so no number the log has
        // given can be handed out again.
        if (s >= nextSerial) return "NEXT not above serial " + std::to_string(s);
        serials.insert(s);
    }
    return {};
}

// A killed process leaves the page cache as it was, so a memory file system shows the same damage
// as a disk, without the disk's slow syncs that would let few kills land near a rename.
QString MemoryTemplate() {
    // Falls back to the system temporary folder where /dev/shm does not exist.
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/qlm-log-XXXXXX")
                                                     : QDir::tempPath() + QStringLiteral("/qlm-log-XXXXXX");
}

// Two programs recording into one log at the same time: the lock keeps every row.
TEST_F(SerialFileTest, ConcurrentWritersLoseNoRow) {
    // The fixture's path is moved into the memory folder, so all the calls below use it.
    QTemporaryDir memory(MemoryTemplate());
    ASSERT_TRUE(memory.isValid());
    path = memory.filePath(QStringLiteral("lotto.csv"));
    Put(path, kHeader + "QLM M8,2,1,,NEXT\r\n");
    SetDevice(8, 2, 0);
    // Writer 0 records serials 1000..1099 and writer 1 records 2000..2099. The ranges are
    // disjoint, so a duplicate or a missing row shows a lost update. Each record sets the NEXT row
    // to 5000, above all of them.
    constexpr int kEach = 100;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = StartChild([&, w] {
            for (int n = 0; n < kEach; ++n) {
                DeviceState.SerialNumber = 1000 * (w + 1) + n;
                const SerializedDevice d = SerializedDeviceFromState(QStringLiteral("crash"));
                // The child's return value becomes its exit status, and 4 marks a failed record.
                if (!RecordSerializedDevice(path, d, 5000)) return 4;
            }
            return 0;
        });
        ASSERT_GT(writers[w], 0);
    }
    EXPECT_EQ(WaitChild(writers[0]), 0);
    EXPECT_EQ(WaitChild(writers[1]), 0);
    EXPECT_EQ(CheckLog(ReadAll(path)), "");
    // All 200 "crash" rows are present: 100 from each writer.
    EXPECT_EQ(ReadAll(path).count("\"crash\""), 2 * kEach);
}

// The program killed at any moment while it records devices: the log is always whole.
TEST_F(SerialFileTest, KilledAtAnyMomentTheLogStaysWhole) {
    QTemporaryDir memory(MemoryTemplate());
    ASSERT_TRUE(memory.isValid());
    path = memory.filePath(QStringLiteral("lotto.csv"));
    Put(path, kHeader + "QLM M8,2,1,,NEXT\r\n");
    SetDevice(8, 2, 0);
    // A fixed seed makes the kill delays the same on every run.
    QRandomGenerator random(20250305);
    int waited = 0;
    for (int round = 0; round < 200; ++round) {
        int recorded[2];
        ASSERT_EQ(::pipe(recorded), 0);
        const pid_t pid = StartChild([&] {
            ::close(recorded[0]);
            for (int n = 0; n < 1000; ++n) {
                if (!ReadNextRow(path)) return 3;
                const SerializedDevice d = SerializedDeviceFromState(QStringLiteral("crash"));
                // Each record moves the NEXT row on from the serial just read.
                if (!RecordSerializedDevice(path, d, NextSerialNumber(d.SerialNumber))) return 4;
                // One byte per finished record lets the parent wait until at least one record is
                // done.
                if (::write(recorded[1], "r", 1) != 1) return 5;
            }
            return 0;
        });
        ::close(recorded[1]);
        ASSERT_GT(pid, 0);
        // Most rounds let a writer get going, so that the kills land among its records; the
        // others kill it while it starts, which is when it takes over a killed writer's lock.
        if (round % 3 != 0) {
            char c = 0;
            // No byte means the child exited before its first record. Its exit code is reported in
            // the failure.
            if (::read(recorded[0], &c, 1) != 1) {
                const int code = WaitChild(pid);
                FAIL() << "the writer stopped with " << code << " before its first record in round " << round;
            }
            // Counts the rounds known to have finished a record.
            ++waited;
            ::usleep(random.bounded(1500));
        } else {
            ::usleep(random.bounded(3000));
        }
        ::kill(pid, SIGKILL);
        ::close(recorded[0]);
        const int code = WaitChild(pid);
        // -1 means the child was killed, and 0 means it finished all 1000 records before the kill.
        ASSERT_TRUE(code == -1 || code == 0) << "the writer failed with " << code << " in round " << round;
        const std::string wrong = CheckLog(ReadAll(path));
        // The log is checked after every single kill, not just at the end.
        ASSERT_EQ(wrong, "") << "round " << round;
    }
    SetDevice(8, 0, 0);
    ASSERT_TRUE(ReadNextRow(path));
    // Serials start at 1 and each round counted in waited added at least one record, so the final
    // NEXT serial must exceed that count.
    EXPECT_GT(DeviceState.SerialNumber, waited);
}

// ---- One serialization under the log's lock: spent before the device, confirmed after ----

SerializedDevice Device8(int32_t serial, const char* note = "LOT") {
    // The fields match the data rows that CheckLog and the expected bytes use: type 8, customer 2
    // and date 05/03/25.
    SerializedDevice d;
    d.DeviceType = 8;
    d.CustomerCode = 2;
    d.SerialNumber = serial;
    d.ProductionDay = 5;
    d.ProductionMonth = 3;
    d.ProductionYear = 25;
    d.Note = QString::fromLatin1(note);
    return d;
}

// Open takes the lock and reads NEXT, here serial 4 and customer 2. Spend writes the data row with
// "UNCONFIRMED " before the note and moves NEXT to 5. Confirm rewrites the note without that
// prefix.
TEST_F(SerialFileTest, ANumberIsSpentBeforeTheDeviceAndConfirmedAfter) {
    Put(path, kHeader + "QLM M8,0,3,\"old\",\"01/01/25\"\r\nQLM M8,2,4,,NEXT\r\n");
    SerialLogSession log(path);
    QString error;
    ASSERT_TRUE(log.Open(8, &error)) << error.toStdString();
    EXPECT_EQ(log.NextSerial(), 4);
    EXPECT_EQ(log.NextCustomer(), 2);
    ASSERT_TRUE(log.Spend(Device8(4), &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), kHeader + "QLM M8,0,3,\"old\",\"01/01/25\"\r\n"
                                       "QLM M8,2,4,\"UNCONFIRMED LOT\",\"05/03/25\"\r\nQLM M8,2,5,,NEXT\r\n");
    ASSERT_TRUE(log.Confirm(&error)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), kHeader + "QLM M8,0,3,\"old\",\"01/01/25\"\r\n"
                                       "QLM M8,2,4,\"LOT\",\"05/03/25\"\r\nQLM M8,2,5,,NEXT\r\n");
    // The lock went with the confirmation: the next bench goes on at once.
    SerialLogSession next(path);
    // A second session opens at once and gets 5, so the first one's lock is no longer held.
    ASSERT_TRUE(next.Open(8, &error)) << error.toStdString();
    EXPECT_EQ(next.NextSerial(), 5);
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

// A number the technician typed is given when the log holds no row of it and it is not below the
// NEXT row's; the NEXT row then moves past it.
TEST_F(SerialFileTest, ATypedNumberIsGivenOnlyWhenTheLogHasNotGivenIt) {
    const QByteArray rows =
        kHeader + "QLM M8,0,3,\"old\",\"01/01/25\"\r\nQLM M8,0,12,\"hand\",\"01/01/25\"\r\n";
    struct Case {
        int32_t serial;
        int row;    // the log's row of it, 0: none
        bool given; // NEXT then the number after it
    };
    // 4 equals NEXT and 9 is above it and unused, so both are given. 3 and 12 already have rows,
    // and 12 is refused even though it is above NEXT. 2 is below NEXT.
    const Case cases[] = {{4, 0, true}, {9, 0, true}, {3, 2, false}, {12, 3, false}, {2, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        Put(path, rows + "QLM M8,2,4,,NEXT\r\n");
        SerialLogSession log(path);
        QString error;
        ASSERT_TRUE(log.Open(8, &error)) << error.toStdString();
        EXPECT_EQ(log.RowOf(c.serial), c.row);
        EXPECT_EQ(log.Spend(Device8(c.serial), &error), c.given) << error.toStdString();
        if (!c.given) {
            EXPECT_TRUE(error.contains(QString::number(c.serial))) << error.toStdString();
            // A refusal names the number and leaves every byte.
            EXPECT_EQ(ReadAll(path), rows + "QLM M8,2,4,,NEXT\r\n");
            continue;
        }
        ASSERT_TRUE(log.Confirm(&error)) << error.toStdString();
        // The NEXT row jumps to serial + 1, so giving 9 moves it to 10 and skips 5..8.
        EXPECT_EQ(ReadAll(path), rows + "QLM M8,2," + QByteArray::number(c.serial) +
                                     ",\"LOT\",\"05/03/25\"\r\nQLM M8,2," + QByteArray::number(c.serial + 1) +
                                     ",,NEXT\r\n");
    }
}

// Everything that can be found out before the device is written is: such a log stays as it was.
TEST_F(SerialFileTest, ALogThatCannotTakeTheRowIsRefusedAtOpen) {
    // Shortens the lock wait so the held-lock case fails after 50 ms. TearDown puts the default
    // back.
    TimingRecord t;
    t.FileLockWait = std::chrono::milliseconds(50);
    SetTiming(t);
    struct Case {
        const char* what;
        QByteArray content;
        const char* says;
    };
    const Case cases[] = {
        {"no NEXT row", kHeader + "QLM M8,2,4,\"n\",\"05/03/25\"\r\n", "no NEXT row"},
        {"row after the NEXT row", kHeader + "QLM M8,2,5,,NEXT\r\nQLM M8,2,4,\"n\",\"05/03/25\"\r\n",
         "line 3"},
        {"another model", kHeader + "QLM M7,2,5,,NEXT\r\n", "does not match"},
        {"not a number", kHeader + "QLM M8,2,5x,,NEXT\r\n", "whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(path, c.content);
        SerialLogSession log(path);
        QString error;
        EXPECT_FALSE(log.Open(8, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
        // Spend after a failed Open refuses, and the file keeps its bytes.
        EXPECT_FALSE(log.Spend(Device8(5)));
        EXPECT_EQ(ReadAll(path), c.content);
    }
    // Another program holds the lock for longer than a bench waits.
    const QByteArray good = kHeader + "QLM M8,2,5,,NEXT\r\n";
    Put(path, good);
    // The lock is a separate file, the log's path plus ".lock". Acquire(0) takes it without
    // waiting.
    FileLock other(path + QStringLiteral(".lock"));
    ASSERT_EQ(other.Acquire(std::chrono::milliseconds(0)), FileLock::Result::Acquired);
    SerialLogSession log(path);
    QString error;
    EXPECT_FALSE(log.Open(8, &error));
    EXPECT_TRUE(error.contains(QLatin1String("another program"))) << error.toStdString();
    other.Release();
    // The same session object may retry Open once the other holder has released the lock.
    EXPECT_TRUE(log.Open(8, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), good);
    QFile::remove(path);
    EXPECT_FALSE(log.Open(8, &error));
    EXPECT_TRUE(error.contains(QLatin1String("does not exist"))) << error.toStdString();
}

// The writer killed at each commit point of its two writes, and between them while the device is
// written: the next writer never gives a number the killed one may have given, removes what the
// killed one left half-written, and the log keeps its shape.
DurableStep g_killStep;
// Counts down the matching durable steps still to pass before the kill. KillAtStep receives only
// the step, so the target is kept in globals set inside each child.
int g_killCount = 0;
void KillAtStep(DurableStep step) {
    // The count drops only on the chosen step: with Renamed and occurrence 2, the first write's
    // rename passes and the second write's rename raises SIGKILL.
    if (step == g_killStep && --g_killCount == 0) ::raise(SIGKILL);
}

TEST_F(SerialFileTest, AWriterKilledAtAnyCommitPointNeverLetsANumberBeGivenTwice) {
    QTemporaryDir memory(MemoryTemplate());
    ASSERT_TRUE(memory.isValid());
    path = memory.filePath(QStringLiteral("lotto.csv"));
    Put(path, kHeader + "QLM M8,2,100,,NEXT\r\n");
    const DurableStep steps[] = {DurableStep::TempWritten, DurableStep::TempSynced, DurableStep::Renamed,
                                 DurableStep::FolderSynced};
    // Each commit point of the first write (the spending) and of the second (the confirmation),
    // and the device write between them.
    struct Kill {
        DurableStep step;
        int occurrence; // 0: while the device is written
    };
    std::vector<Kill> kills;
    for (int occurrence = 1; occurrence <= 2; ++occurrence)
        for (DurableStep step : steps) kills.push_back({step, occurrence});
    // Kills.size() becomes 4 steps × 2 writes + 1 = 9. For occurrence 0 the count goes from 0 to
    // -1 and never reaches zero, so the hook never fires, and the child kills itself after
    // reporting its number.
    kills.push_back({DurableStep::TempWritten, 0});
    QSet<int32_t> given;
    for (const Kill& kill : kills) {
        SCOPED_TRACE(testing::Message() << "step " << int(kill.step) << " of write " << kill.occurrence);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t pid = StartChild([&] {
            ::close(pipeFds[0]);
            g_killStep = kill.step;
            g_killCount = kill.occurrence;
            SetDurableStepHook(KillAtStep);
            SerialLogSession log(path);
            if (!log.Open(8)) return 3;
            const SerializedDevice d = Device8(log.NextSerial(), "crash");
            if (!log.Spend(d)) return 4;
            // The device is written with this number now.
            if (::write(pipeFds[1], &d.SerialNumber, sizeof d.SerialNumber) != sizeof d.SerialNumber)
                return 5;
            if (kill.occurrence == 0) ::raise(SIGKILL);
            if (!log.Confirm()) return 6;
            return 0;
        });
        ::close(pipeFds[1]);
        ASSERT_GT(pid, 0);
        int32_t serial = 0;
        // Nothing read means the kill came before Spend finished, so no number went out in that
        // round.
        const bool devicePassed = ::read(pipeFds[0], &serial, sizeof serial) == sizeof serial;
        ::close(pipeFds[0]);
        // Every kill point must be reached; a child that exits normally means a step was never
        // hit.
        EXPECT_EQ(WaitChild(pid), -1) << "the writer was not killed";
        if (devicePassed) given.insert(serial);

        SerialLogSession next(path);
        QString error;
        ASSERT_TRUE(next.Open(8, &error)) << error.toStdString();
        // The next writer must not hand out a number that a dead writer may already have given.
        EXPECT_FALSE(given.contains(next.NextSerial())) << "serial " << next.NextSerial() << " again";
        // What the dead writer left half-written is gone.
        EXPECT_EQ(QDir(memory.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{"lotto.csv", "lotto.csv.lock"}));
        // The survivor records and confirms one device each round, so its number joins the given
        // set as well.
        const SerializedDevice d = Device8(next.NextSerial(), "crash");
        ASSERT_TRUE(next.Spend(d, &error)) << error.toStdString();
        ASSERT_TRUE(next.Confirm(&error)) << error.toStdString();
        given.insert(d.SerialNumber);
    }
    // The log: header, rows of distinct numbers (each kill after the spending left one visibly
    // unconfirmed), the NEXT row last.
    const QByteArray content = ReadAll(path);
    ASSERT_TRUE(content.startsWith(kHeader));
    ASSERT_TRUE(content.endsWith(",,NEXT\r\n")) << content.constData();
    QSet<QByteArray> numbers;
    const QList<QByteArray> rows = content.mid(kHeader.size()).chopped(2).split('\n');
    // i + 1 < size skips the last row, the NEXT row. Field 2 of each data row is its serial.
    for (int i = 0; i + 1 < rows.size(); ++i) {
        const QByteArray number = rows[i].split(',').value(2);
        EXPECT_FALSE(numbers.contains(number)) << "serial " << number.constData() << " twice";
        numbers.insert(number);
    }
    // Nine kills less four leaves five rows expected to keep the mark. Each survivor confirms its
    // own row, so every remaining mark comes from a killed writer.
    EXPECT_EQ(content.count("UNCONFIRMED"), int(kills.size()) - 4) << content.constData();
}

} // namespace
