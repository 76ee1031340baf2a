// "configcom.cfg": the 111-byte connection record (ViaCavo, two 20-character port names, four
// 16-character modem commands, each text behind its length byte) and its file.
#include "core/comconfigrecord.h"
#include "support/childprocess.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using F = ComConfigRecord;

// Where each text's length byte sits in the file, and how many characters follow it.
const struct {
    F::Field field;
    const char* name;
    int lengthByte, capacity;
} kLayout[] = {
    {F::CablePort, "cable port", 1, 20}, {F::ModemPort, "modem port", 22, 20},
    {F::InitStr1, "init 1", 43, 16},     {F::InitStr2, "init 2", 60, 16},
    {F::InitStr3, "init 3", 77, 16},     {F::DialStr, "dial", 94, 16},
};

QByteArray Bytes(const F& r) {
    return QByteArray(reinterpret_cast<const char*>(r.bytes.data()), F::Size);
}

TEST(ComConfigRecordCodec, EachTextSitsBehindItsLengthByteWithoutTouchingTheOthers) {
    // Every field full, each of its own letter, so that a field written over another shows.
    auto letter = [](F::Field f) { return static_cast<char>('A' + f); };
    F r;
    r.SetViaCavo(1);
    for (const auto& f : kLayout) r.SetText(f.field, QString(f.capacity, QLatin1Char(letter(f.field))));
    const QByteArray b = Bytes(r);
    EXPECT_EQ(b[0], 1);
    for (const auto& f : kLayout) {
        SCOPED_TRACE(f.name);
        const QByteArray text(f.capacity, letter(f.field));
        EXPECT_EQ(static_cast<uint8_t>(b[f.lengthByte]), f.capacity);
        EXPECT_EQ(b.mid(f.lengthByte + 1, f.capacity), text);
        EXPECT_EQ(r.Text(f.field), QString::fromLatin1(text));
    }
    EXPECT_EQ(kLayout[5].lengthByte + 1 + kLayout[5].capacity, F::Size) << "the dial command ends the record";
}

TEST(ComConfigRecordCodec, TextsAreCutToTheirCapacity) {
    for (const auto& f : kLayout) {
        SCOPED_TRACE(f.name);
        F r;
        r.SetText(f.field, QString(f.capacity + 5, QLatin1Char('X')));
        EXPECT_EQ(r.Text(f.field), QString(f.capacity, QLatin1Char('X')));
        EXPECT_EQ(r.bytes[f.lengthByte], f.capacity);
        // The next field's length byte is untouched.
        if (f.lengthByte + 1 + f.capacity < F::Size) {
            EXPECT_EQ(r.bytes[f.lengthByte + 1 + f.capacity], 0);
        }
    }
}

// A shorter text leaves old characters behind its length; they are never read.
TEST(ComConfigRecordCodec, OnlyTheLengthDecidesTheText) {
    F r;
    r.SetText(F::CablePort, QStringLiteral("/dev/ttyUSB0"));
    r.SetText(F::CablePort, QStringLiteral("COM1"));
    EXPECT_EQ(r.Text(F::CablePort), QStringLiteral("COM1"));
    r.SetText(F::DialStr, QString());
    EXPECT_EQ(r.Text(F::DialStr), QString());
}

// A damaged length byte above the capacity reads as the capacity, never into the next field.
TEST(ComConfigRecordCodec, DamagedLengthBytesReadAsTheCapacity) {
    for (const auto& f : kLayout) {
        SCOPED_TRACE(f.name);
        F r;
        std::fill(r.bytes.begin(), r.bytes.end(), static_cast<uint8_t>('Z'));
        for (int length : {f.capacity + 1, 200, 255}) {
            r.bytes[f.lengthByte] = static_cast<uint8_t>(length);
            EXPECT_EQ(r.Text(f.field), QString(f.capacity, QLatin1Char('Z'))) << length;
        }
    }
}

class ComConfigFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(dir.isValid());
    }
    QString Path() const { return dir.filePath(QStringLiteral("configcom.cfg")); }
    void Put(const QByteArray& bytes) {
        QFile f(Path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QByteArray Held() const {
        QFile f(Path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static F Sample() {
        F r;
        r.SetViaCavo(1);
        r.SetText(F::CablePort, QStringLiteral("/dev/ttyUSB0"));
        r.SetText(F::ModemPort, QStringLiteral("None"));
        r.SetText(F::InitStr1, QStringLiteral("ATZ"));
        r.SetText(F::DialStr, QStringLiteral("ATD0123"));
        return r;
    }
    QTemporaryDir dir;
};

TEST_F(ComConfigFileTest, WrittenRecordReadsBackByteForByte) {
    const F written = Sample();
    ASSERT_TRUE(WriteComConfigFile(Path(), written));
    EXPECT_EQ(Held(), Bytes(written));
    F read;
    ASSERT_TRUE(ReadComConfigFile(Path(), read));
    EXPECT_EQ(read.bytes, written.bytes);
}

// A short file fills the leading bytes; the rest keeps what the record held.
TEST_F(ComConfigFileTest, AShortFileFillsOnlyTheLeadingBytes) {
    Put(Bytes(Sample()).left(30));
    F r;
    r.SetText(F::InitStr1, QStringLiteral("PREV1"));
    r.SetText(F::DialStr, QStringLiteral("PREVDIAL"));
    ASSERT_TRUE(ReadComConfigFile(Path(), r));
    EXPECT_EQ(r.ViaCavo(), 1);
    EXPECT_EQ(r.Text(F::CablePort), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(r.Text(F::InitStr1), QStringLiteral("PREV1"));
    EXPECT_EQ(r.Text(F::DialStr), QStringLiteral("PREVDIAL"));
}

TEST_F(ComConfigFileTest, AMissingOrUnreadableFileIsRefused) {
    F r = Sample();
    const auto before = r.bytes;
    EXPECT_FALSE(ReadComConfigFile(Path(), r));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("configcom.cfg")));
    EXPECT_FALSE(ReadComConfigFile(Path(), r));
    EXPECT_EQ(r.bytes, before);
    QString why;
    EXPECT_FALSE(WriteComConfigFile(Path(), r, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_TRUE(QFileInfo(Path()).isDir());
}

// The disk fills while the new record is written: the write fails and the old file stays byte
// for byte.
TEST_F(ComConfigFileTest, AFullDiskKeepsTheOldFile) {
    F old = Sample();
    old.SetText(F::CablePort, QStringLiteral("COM3"));
    Put(Bytes(old));
    const int wrote = RunWithFileSizeLimit(50, [&] { return WriteComConfigFile(Path(), Sample()) ? 1 : 0; });
    EXPECT_EQ(wrote, 0) << "1: reported success";
    EXPECT_EQ(Held(), Bytes(old));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("configcom.cfg")});
}

// A stable port name (/dev/serial/by-id/...) is longer than the field: it is kept whole after
// the 111 bytes, while the field holds its first 20 characters for readers of the bare record.
const QString kStableName = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

TEST_F(ComConfigFileTest, ALongPortNameIsKeptWholeAfterTheRecord) {
    F written = Sample();
    written.SetPortName(F::CablePort, kStableName);
    written.SetPortName(F::ModemPort, QStringLiteral("ttyS0"));
    EXPECT_EQ(written.Text(F::CablePort), kStableName);
    ASSERT_TRUE(WriteComConfigFile(Path(), written));

    const QByteArray file = Held();
    ASSERT_GT(file.size(), F::Size);
    EXPECT_EQ(static_cast<uint8_t>(file[1]), 20);
    EXPECT_EQ(file.mid(2, 20), kStableName.left(20).toLatin1());
    EXPECT_EQ(file.mid(23, 5), QByteArray("ttyS0"));
    EXPECT_EQ(file.mid(43, 4), QByteArray("\x03"
                                          "ATZ"));

    F read;
    ASSERT_TRUE(ReadComConfigFile(Path(), read));
    EXPECT_EQ(read.Text(F::CablePort), kStableName);
    EXPECT_EQ(read.Text(F::ModemPort), QStringLiteral("ttyS0"));
    EXPECT_EQ(read.Text(F::DialStr), QStringLiteral("ATD0123"));

    // Written again with a short name, the file is the bare record once more.
    read.SetPortName(F::CablePort, QStringLiteral("ttyUSB0"));
    ASSERT_TRUE(WriteComConfigFile(Path(), read));
    EXPECT_EQ(Held().size(), F::Size);
}

// What follows the record cannot be trusted: a damaged tail, or one left behind by a program
// that rewrote only the 111 bytes, leaves the field's own text.
TEST_F(ComConfigFileTest, ADamagedOrStaleTailLeavesTheFieldsText) {
    F full = Sample();
    full.SetPortName(F::CablePort, kStableName);
    const QByteArray record = Bytes(full);
    const QByteArray tail = full.PortNameTail();
    ASSERT_FALSE(tail.isEmpty());
    F other = full;
    other.SetText(F::CablePort, QStringLiteral("COM3"));
    const struct {
        const char* what;
        QByteArray file;
        QString cable;
    } cases[] = {
        {"cut short", record + tail.left(tail.size() - 5), kStableName.left(20)},
        {"no mark", record + QByteArray("XXXX") + tail.mid(4), kStableName.left(20)},
        {"length past the end", record + tail.left(4) + QByteArray("\xff\xff", 2), kStableName.left(20)},
        {"mark only", record + tail.left(4), kStableName.left(20)},
        {"record rewritten", Bytes(other) + tail, QStringLiteral("COM3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.file);
        F r = full; // a long name held before the load must not survive it
        ASSERT_TRUE(ReadComConfigFile(Path(), r));
        EXPECT_EQ(r.Text(F::CablePort), c.cable);
        EXPECT_EQ(r.Text(F::ModemPort), QStringLiteral("None"));
    }
}

TEST(ComConfigRecordCodec, SetTextDropsAWholePortName) {
    F r;
    r.SetPortName(F::CablePort, kStableName);
    r.SetText(F::CablePort, kStableName);
    EXPECT_EQ(r.Text(F::CablePort), kStableName.left(20));
    EXPECT_TRUE(r.PortNameTail().isEmpty());
}

} // namespace
