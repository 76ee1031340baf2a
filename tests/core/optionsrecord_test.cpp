// "config.cfg": the 12-byte options record and its file. The bytes as the file holds them, the
// records that count as damaged, and failed writes that must keep the old file.
#include "core/optionsrecord.h"
#include "support/childprocess.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace {

// Each int is cast to char, so values from 128 to 255 keep their byte: 255 becomes '\xff'.
QByteArray Bytes(std::initializer_list<int> v) {
    QByteArray b;
    for (int x : v) b.append(static_cast<char>(x));
    return b;
}

// A record as the file holds it: language, length, the password shifted by 0x5A, then bytes
// that carry no meaning.
QByteArray Record(int language, const QByteArray& password, char filler = '\x77') {
    // Two head bytes, the shifted password, then filler up to ten, which makes twelve bytes. For
    // Record(3, "abc"), 'a' (0x61) becomes 0xBB, and seven filler bytes follow. The shift wraps
    // past 255: 0xFF gives 0x59.
    QByteArray b = Bytes({language, static_cast<int>(password.size())});
    for (char c : password) b.append(static_cast<char>(static_cast<uint8_t>(c) + 0x5A));
    b.append(QByteArray(10 - password.size(), filler));
    return b;
}

TEST(OptionsRecordCodec, DecodesLanguageAndUnshiftedPassword) {
    const struct {
        const char* what;
        QByteArray bytes;
        uint8_t language;
        QString password;
    } cases[] = {
        {"English, no password", Record(1, ""), 1, QString()},
        {"Spanish with password", Record(3, "abc"), 3, QStringLiteral("abc")},
        {"ten characters", Record(4, "0123456789"), 4, QStringLiteral("0123456789")},
        {"shift wraps past 255", Record(0, "\xff\xb0~"), 0, QString::fromLatin1("\xff\xb0~")},
        {"language beyond the list kept", Record(7, "x"), 7, QStringLiteral("x")},
        {"leftover bytes ignored", Record(2, "pw", '\xff'), 2, QStringLiteral("pw")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The starting values match no case, so a Decode that wrote nothing would fail here.
        uint8_t language = 99;
        QString password = QStringLiteral("before");
        ASSERT_TRUE(OptionsRecord::Decode(c.bytes, language, password));
        EXPECT_EQ(language, c.language);
        EXPECT_EQ(password, c.password);
    }
}

// A damaged record leaves what the caller holds untouched.
TEST(OptionsRecordCodec, DamagedRecordsAreRefused) {
    // Decode takes exactly twelve bytes with a length byte of at most ten. Four bytes and thirteen
    // bytes are refused, and so are lengths of 11 and 255.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"short", Bytes({1, 0, 0, 0})},
        {"one byte long", Record(1, "") + 'x'},
        {"length 11", Bytes({3, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {"length 255", Bytes({3, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Checked after the refusal, so a failing Decode must not have touched the caller's
        // values.
        uint8_t language = 42;
        QString password = QStringLiteral("kept");
        EXPECT_FALSE(OptionsRecord::Decode(c.bytes, language, password));
        EXPECT_EQ(language, 42);
        EXPECT_EQ(password, QStringLiteral("kept"));
    }
}

TEST(OptionsRecordCodec, EncodesTwelveBytesAndCutsThePasswordToTen) {
    const QByteArray r = OptionsRecord::Encode(2, QStringLiteral("abc"));
    ASSERT_EQ(r.size(), 12);
    // Only language, length and the three shifted characters are compared, because Encode's filler
    // is not Record's '\x77'.
    EXPECT_EQ(r.left(5), Record(2, "abc").left(5));

    // Thirteen characters are cut to ten, which leaves no filler, so the whole record matches
    // Record(4, "0123456789").
    const QByteArray longer = OptionsRecord::Encode(4, QStringLiteral("0123456789ABC"));
    ASSERT_EQ(longer.size(), 12);
    EXPECT_EQ(longer, Record(4, "0123456789"));

    // Round trips through Encode and Decode: empty, one character, characters above 0x7F, and
    // exactly ten.
    for (const QString& pw :
         {QString(), QStringLiteral("x"), QString::fromLatin1("\xff\xb0~"), QStringLiteral("0123456789")}) {
        SCOPED_TRACE(pw.toStdString());
        uint8_t language = 0;
        QString back;
        ASSERT_TRUE(OptionsRecord::Decode(OptionsRecord::Encode(3, pw), language, back));
        EXPECT_EQ(language, 3);
        EXPECT_EQ(back, pw);
    }
}

// Each test gets a fresh temporary folder holding config.cfg. Put replaces the file's bytes, and
// Held reads them back, giving empty when the file is missing.
class OptionsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(dir.isValid());
    }
    QString Path() const { return dir.filePath(QStringLiteral("config.cfg")); }
    void Put(const QByteArray& bytes) {
        QFile f(Path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QByteArray Held() const {
        QFile f(Path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
};

TEST_F(OptionsFileTest, WrittenRecordReadsBack) {
    ASSERT_TRUE(WriteOptionsFile(Path(), 4, QStringLiteral("pw")));
    // Language 4, length 2 and the two shifted characters, then eight zero bytes of filler.
    EXPECT_EQ(Held(), Record(4, "pw").left(4) + QByteArray(8, '\0'));
    uint8_t language = 0;
    QString password;
    ASSERT_TRUE(ReadOptionsFile(Path(), language, password));
    EXPECT_EQ(language, 4);
    EXPECT_EQ(password, QStringLiteral("pw"));
}

// A longer file is read by its first twelve bytes; anything else unreadable changes nothing.
TEST_F(OptionsFileTest, ReadTakesTheFirstTwelveBytesOrNothing) {
    uint8_t language = 42;
    QString password = QStringLiteral("kept");
    EXPECT_FALSE(ReadOptionsFile(Path(), language, password)) << "missing file";
    // Seven bytes: too short, so the values from before stay.
    Put(Record(1, "").left(7));
    EXPECT_FALSE(ReadOptionsFile(Path(), language, password)) << "short file";
    EXPECT_EQ(language, 42);
    EXPECT_EQ(password, QStringLiteral("kept"));

    // Seventeen bytes; only the first twelve are read.
    Put(Record(2, "ab") + "extra");
    ASSERT_TRUE(ReadOptionsFile(Path(), language, password));
    EXPECT_EQ(language, 2);
    EXPECT_EQ(password, QStringLiteral("ab"));
}

TEST_F(OptionsFileTest, AFailedWriteSaysWhyAndLeavesNoFile) {
    // A folder named config.cfg makes the write fail. The checks that follow make sure it still
    // stands and no other file was left beside it.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("config.cfg")));
    QString why;
    EXPECT_FALSE(WriteOptionsFile(Path(), 1, QString(), &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_TRUE(QFileInfo(Path()).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList()) << "no temporary file left";
}

// The disk fills while the new record is written: the write fails and the old file stays byte
// for byte.
TEST_F(OptionsFileTest, AFullDiskKeepsTheOldFile) {
    // The write runs under RunWithFileSizeLimit(5, ...), below the twelve bytes of a record. Its
    // result comes back as 1 or 0.
    const QByteArray old = Record(3, "old");
    Put(old);
    const int wrote =
        RunWithFileSizeLimit(5, [&] { return WriteOptionsFile(Path(), 4, QStringLiteral("newer")) ? 1 : 0; });
    EXPECT_EQ(wrote, 0) << "1: reported success";
    EXPECT_EQ(Held(), old);
    // Only config.cfg remains: no temporary file from the failed write.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("config.cfg")});
}

// "label.cfg": each key read on its own, so a damaged value falls back to its default alone.
TEST(LabelOptionsText, ReadsEachKeyAndIgnoresWhatIsOutOfRange) {
    // Keys are read line by line with CR or LF endings, and the printer name is trimmed. A size is
    // kept only when it is a number from 15 to 200; "5O" with a letter is not one. Anything else
    // falls back to its default alone.
    const struct {
        const char* what;
        QByteArray text;
        int width, height;
        LabelLayout layout;
        QString printer;
        bool afterWrite;
    } cases[] = {
        {"empty: the defaults", "", 50, 25, LabelLayout::Side, QString(), true},
        {"every key", "width=62\r\nheight=29\nlayout=stacked\nprinter= Zebra_ZD421 \nafter_write=no\n", 62,
         29, LabelLayout::Stacked, QStringLiteral("Zebra_ZD421"), false},
        {"sizes outside 15..200 mm", "width=14\nheight=201\n", 50, 25, LabelLayout::Side, QString(), true},
        {"not numbers, unknown layout and answer", "width=5O\nheight=\nlayout=diagonal\nafter_write=maybe\n",
         50, 25, LabelLayout::Side, QString(), true},
        {"the smallest and largest sizes", "width=200\nheight=15\n", 200, 15, LabelLayout::Side, QString(),
         true},
        {"lines without a key, unknown keys", "=7\nwidth\ncolour=red\nheight=40\n", 50, 40, LabelLayout::Side,
         QString(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LabelOptions o = ParseLabelOptions(c.text);
        EXPECT_EQ(o.WidthMm, c.width);
        EXPECT_EQ(o.HeightMm, c.height);
        EXPECT_EQ(o.Layout, c.layout);
        EXPECT_EQ(o.Printer, c.printer);
        EXPECT_EQ(o.AfterWrite, c.afterWrite);
    }
}

TEST_F(OptionsFileTest, LabelOptionsReadBackAndBadOnesAreRefusedWithTheOldFileKept) {
    const QString path = dir.filePath(QStringLiteral("label.cfg"));
    // With no file, ReadLabelOptions gives the defaults of 50 by 25.
    const LabelOptions missing = ReadLabelOptions(path);
    EXPECT_EQ(missing.WidthMm, 50);
    EXPECT_EQ(missing.HeightMm, 25);

    LabelOptions o;
    o.WidthMm = 100;
    o.HeightMm = 60;
    o.Layout = LabelLayout::Stacked;
    o.Printer = QStringLiteral("Label printer");
    o.AfterWrite = false;
    QString why;
    ASSERT_TRUE(WriteLabelOptions(path, o, &why)) << why.toStdString();
    const LabelOptions back = ReadLabelOptions(path);
    EXPECT_EQ(back.WidthMm, 100);
    EXPECT_EQ(back.HeightMm, 60);
    EXPECT_EQ(back.Layout, LabelLayout::Stacked);
    EXPECT_EQ(back.Printer, o.Printer);
    EXPECT_FALSE(back.AfterWrite);

    // The bytes of the good file, which every refused write below must leave as they are.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray kept = f.readAll();
    // Widths and heights just outside 15..200. The printer name holds a line break that would
    // write a line of its own, "width=999".
    const struct {
        const char* what;
        int width, height;
        QString printer;
    } bad[] = {
        {"too narrow", 14, 25, QString()},
        {"too high", 50, 201, QString()},
        {"a printer name over two lines", 50, 25, QStringLiteral("a\nwidth=999")},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        LabelOptions w;
        w.WidthMm = b.width;
        w.HeightMm = b.height;
        w.Printer = b.printer;
        why.clear();
        // WriteLabelOptions must refuse the options and give a reason.
        EXPECT_FALSE(WriteLabelOptions(path, w, &why));
        EXPECT_FALSE(why.isEmpty());
        QFile g(path);
        ASSERT_TRUE(g.open(QIODevice::ReadOnly));
        EXPECT_EQ(g.readAll(), kept);
    }
}

} // namespace
