// The connection settings record, its file "configcom.cfg" and the port lists, driven through
// the same logic the setup dialog uses, with plain controls and a fixed list of system ports.
#include "core/paths.h"
#include "link/comconfig.h"
#include "link/serialchannel.h"
#include "support/ptychannel.h"
#include "support/testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

// What the system reports as its serial ports, for the list source.
QString systemPorts;
// Each test sets `systemPorts` before filling the lists, so the lists always offer exactly that
// text as the system's ports.
QString FixedPortList() {
    return systemPorts;
}

// One byte per value, in order; used for the connection flag and for length bytes followed by
// text.
QByteArray Bytes(std::initializer_list<int> v) {
    QByteArray b;
    for (int x : v) b.append(static_cast<char>(x));
    return b;
}

// A length byte and the text, padded to the field's capacity.
QByteArray Field(const QByteArray& text, int capacity, int lengthByte = -1) {
    QByteArray b;
    // A given length byte is written as is, even above the capacity, while the text itself is
    // always cut to the capacity; tests use this to build out-of-range length bytes.
    b.append(static_cast<char>(lengthByte >= 0 ? lengthByte : text.size()));
    b.append(text.left(capacity));
    // Zero padding fills the field to exactly 1 + capacity bytes; for an over-long text the count
    // clamps to zero. Example: Field("AT", 16) is 0x02, 'A', 'T' and 14 zeros, 17 bytes.
    b.append(QByteArray(capacity - std::min<int>(capacity, text.size()), '\0'));
    return b;
}

// Builds a whole file: the flag at offset 0, cable port at 1 (21 bytes), modem port at 22, then
// the four commands at 43, 60, 77 and 94 (17 bytes each), 111 bytes in all.
QByteArray Record(int viaCavo, const QByteArray& cable, const QByteArray& modem, const QByteArray& init1 = {},
                  const QByteArray& init2 = {}, const QByteArray& init3 = {}, const QByteArray& dial = {}) {
    QByteArray r = Bytes({viaCavo});
    r += Field(cable, 20) + Field(modem, 20) + Field(init1, 16) + Field(init2, 16) + Field(init3, 16) +
         Field(dial, 16);
    return r;
}

// What the port sent to the far end: waits up to `ms` for the first bytes, then takes what
// follows closely.
std::string ReadFromPty(const PtyPair& pty, int ms) {
    std::string out;
    // Only the master side is read; the channel under test writes to the slave path.
    pollfd p{pty.master(), POLLIN, 0};
    while (::poll(&p, 1, ms) > 0) {
        char buf[64];
        const ssize_t n = ::read(pty.master(), buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // After the first read the wait drops to 20 ms, so the loop ends once the line stays quiet
        // that long; a poll time-out or error also ends it.
        ms = 20;
    }
    return out;
}

class ComConfigTest : public ::testing::Test {
  protected:
    // Settings go to a fresh temporary folder, so each test starts with no "configcom.cfg" unless
    // it writes one.
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(dir.isValid());
        SetSettingsDir(dir.path());
        // `systemPorts` is a global that outlives a test, so it is reset here before any test
        // changes it.
        systemPorts = QStringLiteral("COM1,COM3");
        link.PortListSource = FixedPortList;
        link.ByIdFolder = nullptr; // the machine's own adapters stay out of these lists
    }
    void TearDown() override { SetSettingsDir(QString()); }

    QString FilePath() const { return dir.path() + QStringLiteral("/configcom.cfg"); }
    void WriteFile(const QByteArray& bytes) {
        QFile f(FilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QByteArray ReadFile() const {
        QFile f(FilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString Selected(ComControls::PortList l) const {
        const int i = controls.PortIndex(l);
        return i >= 0 && i < controls.ports[l].size() ? controls.ports[l][i] : QStringLiteral("<none>");
    }
    // Start-up of the setup dialog: the lists, then the stored settings.
    bool StartUp() {
        // The lists are filled first so the load can find the stored port names in them and select
        // them.
        link.FillPortLists();
        return link.LoadComConfig();
    }

    // Members are built in this order and destroyed in reverse, so `link` is built last and goes
    // first, after the props, channel and controls it holds.
    const ScopedTiming pauses{ShortChannelPauses()};
    QTemporaryDir dir;
    TOrbModCom props;
    SerialChannel channel;
    ComControlsModel controls;
    ComLink link{props, channel, controls};
};

TEST_F(ComConfigTest, NoFileWritesTheDefaults) {
    StartUp();
    const QByteArray file = ReadFile();
    ASSERT_EQ(file.size(), ComConfigRecord::Size);
    // Bytes past a length byte carry no meaning; compare the meaningful ones.
    EXPECT_EQ(file[0], 1);
    // Offset 1 is the cable port's length byte, offset 22 the modem port's; "None" has length 4.
    EXPECT_EQ(file.mid(1, 5), Bytes({4}) + "None");
    EXPECT_EQ(file.mid(22, 5), Bytes({4}) + "None");
    // The length bytes of the four commands; defaults leave every command empty.
    for (int off : {43, 60, 77, 94}) EXPECT_EQ(file[off], 0) << "length byte at " << off;
    EXPECT_EQ(Selected(ComControls::CableList), "None");
    EXPECT_EQ(Selected(ComControls::ModemList), "None");
    EXPECT_FALSE(channel.IsOpen());
}

// A first start on the run's own port: the defaults go to the file, the port is opened once
// (opening it again at once would only wait for it to settle).
TEST_F(ComConfigTest, AFirstStartOnTheSessionPortOpensItOnceAndStoresNone) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    link.ExtraPorts = QStringList{pty.path()};
    link.SessionPort = pty.path();
    int connects = 0;
    link.Reconnected = [&] { ++connects; };
    // With no file the load falls back to the defaults and reports false, yet the session port is
    // still selected and connected once.
    EXPECT_FALSE(StartUp());
    EXPECT_EQ(connects, 1);
    EXPECT_TRUE(channel.IsOpen()) << channel.LastOpenErrorText().toStdString();
    EXPECT_EQ(Selected(ComControls::CableList), pty.path());
    EXPECT_EQ(ReadFile().mid(1, 5), Bytes({4}) + "None");
}

TEST_F(ComConfigTest, ShortFileFillsOnlyTheLeadingFields) {
    // What was in the record before the load.
    link.ComConfig.SetText(ComConfigRecord::InitStr1, QStringLiteral("PREV1"));
    link.ComConfig.SetText(ComConfigRecord::InitStr2, QStringLiteral("PREV2"));
    link.ComConfig.SetText(ComConfigRecord::InitStr3, QStringLiteral("PREV3"));
    link.ComConfig.SetText(ComConfigRecord::DialStr, QStringLiteral("ATD123"));
    // 50 bytes: the two ports, then the length byte and six characters of the first command.
    const QByteArray file = Record(1, "COM3", "COM1", "AT").left(50);
    ASSERT_EQ(file.size(), 50);
    WriteFile(file);

    EXPECT_TRUE(StartUp());
    EXPECT_EQ(link.ComConfig.ViaCavo(), 1);
    EXPECT_EQ(link.ComConfig.Text(ComConfigRecord::CablePort), "COM3");
    EXPECT_EQ(link.ComConfig.Text(ComConfigRecord::ModemPort), "COM1");
    EXPECT_EQ(link.ComConfig.Text(ComConfigRecord::InitStr1), "AT");
    // Fields past the end of the short file keep what the record held before the load.
    EXPECT_EQ(link.ComConfig.Text(ComConfigRecord::InitStr2), "PREV2");
    EXPECT_EQ(link.ComConfig.Text(ComConfigRecord::InitStr3), "PREV3");
    EXPECT_EQ(link.ComConfig.Text(ComConfigRecord::DialStr), "ATD123");
    EXPECT_EQ(Selected(ComControls::CableList), "COM3");
    EXPECT_EQ(Selected(ComControls::ModemList), "COM1");
    // The command controls show the record after the load, so the unread fields appear there too.
    EXPECT_EQ(controls.commands[1], "PREV2");
    EXPECT_EQ(controls.commands[3], "ATD123");
    EXPECT_EQ(ReadFile().size(), 50) << "a readable file is not rewritten by loading";
}

TEST_F(ComConfigTest, LengthBytesAboveCapacityAreCut) {
    QByteArray file =
        Record(1, QByteArray(20, 'P'), "None", QByteArray(16, 'A'), {}, {}, QByteArray(16, 'D'));
    // Lengths of 200, 99 and 255 against capacities of 20, 16 and 16; the load must cut each to
    // its capacity.
    file[1] = char(200);  // cable port
    file[43] = char(99);  // first command
    file[94] = char(255); // dial command
    WriteFile(file);
    // The 20-character name is offered by the system, so the stored cable port is found and
    // selected.
    systemPorts = QStringLiteral("COM1,") + QString(20, QLatin1Char('P'));

    EXPECT_TRUE(StartUp());
    EXPECT_EQ(link.ComConfig.Text(ComConfigRecord::CablePort), QString(20, QLatin1Char('P')));
    EXPECT_EQ(Selected(ComControls::CableList), QString(20, QLatin1Char('P')));
    EXPECT_EQ(controls.commands[0], QString(16, QLatin1Char('A')));
    EXPECT_EQ(controls.commands[3], QString(16, QLatin1Char('D')));

    link.SaveComConfig();
    const QByteArray saved = ReadFile();
    ASSERT_EQ(saved.size(), ComConfigRecord::Size);
    // Saving writes the cut lengths, not the ones read from the file.
    EXPECT_EQ(uint8_t(saved[1]), 20);
    EXPECT_EQ(uint8_t(saved[43]), 16);
    EXPECT_EQ(uint8_t(saved[94]), 16);
}

TEST_F(ComConfigTest, ModemRecordWithoutModemFallsBackToDefaults) {
    WriteFile(Record(0, "COM1", "COM3", "ATZ"));
    // A record with flag 0 (modem) under the fixture's default props is rejected: the load returns
    // false and the file is rewritten with the cable defaults.
    EXPECT_FALSE(StartUp());
    const QByteArray file = ReadFile();
    ASSERT_EQ(file.size(), ComConfigRecord::Size);
    EXPECT_EQ(file[0], 1);
    EXPECT_EQ(file.mid(1, 5), Bytes({4}) + "None");
    EXPECT_EQ(file.mid(22, 5), Bytes({4}) + "None");
    EXPECT_EQ(file[43], 0);
    // Connection index 0 is the cable choice, matching the flag value 1 in the file.
    EXPECT_EQ(controls.ConnectionIndex(), 0);
    EXPECT_EQ(Selected(ComControls::CableList), "None");
    EXPECT_EQ(controls.commands[0], "");
}

TEST_F(ComConfigTest, StoredPortMissingFromTheSystemSelectsNoneAndClosesThePort) {
    PtyPair pty; // its slave stands for a real port in the list
    ASSERT_FALSE(pty.path().isEmpty());
    // The port is opened directly, so the load must close it when the stored port is not offered.
    channel.OpenPort(pty.path(), br__9600, pNone, db8bits, sbOne);
    ASSERT_TRUE(channel.IsOpen());
    // "COM7" is not among the system ports "COM1,COM3".
    WriteFile(Record(1, "COM7", "None"));

    EXPECT_TRUE(StartUp());
    EXPECT_EQ(Selected(ComControls::CableList), "None");
    EXPECT_EQ(link.ComConfig.Text(ComConfigRecord::CablePort), "None");
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_EQ(ReadFile().mid(1, 5), Bytes({4}) + "COM7") << "the file keeps the old name until a save";
}

TEST_F(ComConfigTest, StoredPortPresentInTheSystemIsOpened) {
    PtyPair pty;
    ASSERT_FALSE(pty.path().isEmpty());
    // The cable port field holds at most 20 characters, so a longer path could not be stored
    // whole.
    ASSERT_LE(pty.path().size(), 20);
    // Extra ports come right after "None" and before the system ports, as the list below shows.
    link.ExtraPorts = QStringList{pty.path()};
    WriteFile(Record(1, pty.path().toLatin1(), "None"));

    EXPECT_TRUE(StartUp());
    EXPECT_EQ(Selected(ComControls::CableList), pty.path());
    EXPECT_EQ(
        controls.PortItems(ComControls::CableList),
        (QStringList{QStringLiteral("None"), pty.path(), QStringLiteral("COM1"), QStringLiteral("COM3")}));
    ASSERT_TRUE(channel.IsOpen()) << channel.LastOpenErrorText().toStdString();
    // DTR and RTS cannot be set on a pseudo-terminal; the attempt must leave the port usable.
    channel.TxChar('T');
    channel.TxChar('\r');
    EXPECT_EQ(ReadFromPty(pty, 500), "T\r");
}

TEST_F(ComConfigTest, SavedCommandsKeepTheirLengthUpToTheCapacity) {
    StartUp();
    // Each text is paired with the length the file must hold: 15 stays 15, 16 stays 16, 21 is cut
    // to 16 and empty stays 0.
    const std::vector<std::pair<QString, int>> cases = {
        {QStringLiteral("AT+CGDCONT=1,\"I"), 15},
        {QString(16, QLatin1Char('X')), 16},
        {QString(21, QLatin1Char('Y')), 16},
        {QString(), 0},
    };
    for (const auto& [text, stored] : cases) {
        SCOPED_TRACE(text.toStdString());
        for (int i = 0; i < 4; ++i) controls.commands[i] = text;
        link.SaveComConfig();
        const QByteArray file = ReadFile();
        ASSERT_EQ(file.size(), ComConfigRecord::Size);
        for (int off : {43, 60, 77, 94}) {
            EXPECT_EQ(uint8_t(file[off]), stored) << "length byte at " << off;
            // Only the stored characters are compared; bytes past the length carry no meaning.
            EXPECT_EQ(file.mid(off + 1, stored), text.left(stored).toLatin1());
        }
    }
}

TEST_F(ComConfigTest, SaveTakesTheSelectedPortsFromTheControls) {
    StartUp();
    // Indexes into the list "None", "COM1", "COM3".
    controls.SetPortIndex(ComControls::CableList, 2); // COM3
    controls.SetPortIndex(ComControls::ModemList, 1); // COM1
    link.SaveComConfig();
    const QByteArray file = ReadFile();
    EXPECT_EQ(file[0], 1);
    EXPECT_EQ(file.mid(1, 5), Bytes({4}) + "COM3");
    EXPECT_EQ(file.mid(22, 5), Bytes({4}) + "COM1");
}

TEST_F(ComConfigTest, DefaultsChangeOnlyTheRecord) {
    WriteFile(Record(1, "COM1", "COM3", "ATZ"));
    StartUp();
    // Resets only the record in memory; the file and the command controls keep "ATZ".
    link.DefaultComConfig();
    EXPECT_EQ(link.ComConfig.Text(ComConfigRecord::CablePort), "None");
    EXPECT_EQ(link.ComConfig.Text(ComConfigRecord::InitStr1), "");
    EXPECT_EQ(ReadFile().mid(1, 5), Bytes({4}) + "COM1");
    EXPECT_EQ(controls.commands[0], "ATZ");
}

TEST_F(ComConfigTest, PortListsOfferNoneThenTheSystemPorts) {
    systemPorts = QStringLiteral("COM1,COM3");
    link.FillPortLists();
    const QStringList expected{QStringLiteral("None"), QStringLiteral("COM1"), QStringLiteral("COM3")};
    EXPECT_EQ(controls.PortItems(ComControls::CableList), expected);
    EXPECT_EQ(controls.PortItems(ComControls::ModemList), expected);
    // Filling the lists alone selects nothing and opens no port.
    EXPECT_EQ(controls.PortIndex(ComControls::CableList), -1);
    EXPECT_FALSE(channel.IsOpen());
}

struct SplitCase {
    const char* text;
    std::vector<const char*> pieces;
};

// The rule shown by the cases: every piece before a comma is kept, even an empty one, while the
// text after the last comma is kept only when longer than three characters, so "COM1,abc" gives
// only "COM1" and "COM10" gives "COM10".
TEST(PortListSplit, PiecesBeforeACommaAlwaysTheLastOnlyWhenLongerThanThree) {
    const std::vector<SplitCase> cases = {
        {"COM1,COM3", {"COM1", "COM3"}},
        {"COM1,", {"COM1"}},
        {"abc", {}},
        {"", {}},
        {"a,,bcde", {"a", "", "bcde"}},
        {"COM1,abc", {"COM1"}},
        {"COM10", {"COM10"}},
        {",", {""}},
        {"/dev/ttyS0,/dev/ttyUSB0", {"/dev/ttyS0", "/dev/ttyUSB0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QStringList expected;
        for (const char* p : c.pieces) expected << QString::fromLatin1(p);
        EXPECT_EQ(SplitPortListText(QString::fromLatin1(c.text)), expected);
    }
}

} // namespace
