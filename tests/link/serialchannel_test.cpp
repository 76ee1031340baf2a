// The serial channel over a real pseudo-terminal: the receive ring, sending, opening and
// closing, a far end that hangs up, and the current-channel shorthands. The test holds the
// master side and plays the device.
#include "support/ptychannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace {

std::string Sequence(int n, int start = 0) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>(1 + (start + i) % 250); // a run that shows order and loss
    return s;
}

std::string TakeAll(SerialChannel& ch) {
    std::string s;
    for (int b; (b = ch.RxByte()) >= 0;) s += static_cast<char>(b);
    return s;
}
TEST_F(ChannelTest, NewChannelHasNothingToRead) {
    EXPECT_EQ(ch.RxByte(), -1);
    EXPECT_EQ(ch.Unread(), 0);
}

TEST_F(ChannelTest, BytesOfOneNotificationComeOutInOrderThenEmpty) {
    Open();
    Receive("AB\r", 3);
    EXPECT_EQ(ch.RxByte(), 65);
    EXPECT_EQ(ch.RxByte(), 66);
    EXPECT_EQ(ch.RxByte(), 13);
    EXPECT_EQ(ch.RxByte(), -1);
}

TEST_F(ChannelTest, HighBytesAreReturnedUnsigned) {
    Open();
    Receive("\xA5\xFF", 2);
    EXPECT_EQ(ch.RxByte(), 0xA5);
    EXPECT_EQ(ch.RxByte(), 0xFF);
}

TEST_F(ChannelTest, OrderIsKeptAcrossTheEndOfTheRing) {
    Open();
    // 999 in and out leaves both indices at the last slot; the next bytes wrap to slot 0.
    const std::string first = Sequence(999);
    Receive(first, 999);
    EXPECT_EQ(TakeAll(ch), first);
    const std::string across = Sequence(600, 7);
    Receive(across, 600);
    EXPECT_EQ(TakeAll(ch), across);
    EXPECT_EQ(ch.RxByte(), -1);
}

TEST_F(ChannelTest, FloodKeepsTheOldestBytesAndDropsTheRest) {
    Open();
    const std::string flood = Sequence(5000);
    pty.Write(flood);
    ASSERT_TRUE(WaitUntil([&] { return ch.Unread() + ch.DroppedBytes() == 5000; }, 5000))
        << "unread " << ch.Unread() << " dropped " << ch.DroppedBytes();
    EXPECT_EQ(ch.Unread(), SerialChannel::RingSize - 1);
    EXPECT_EQ(TakeAll(ch), flood.substr(0, SerialChannel::RingSize - 1));
    // Once drained the ring takes bytes again.
    Receive("T05\r", 4);
    EXPECT_EQ(TakeAll(ch), "T05\r");
}

TEST_F(ChannelTest, PurgeOnClosedPortEmptiesTheRing) {
    Open();
    Receive("R07:0042\r", 9);
    ch.Close();
    ASSERT_FALSE(ch.IsOpen());
    EXPECT_EQ(ch.Unread(), 9); // closing keeps what was received
    ch.PurgeCom();
    EXPECT_EQ(ch.RxByte(), -1);
}

TEST_F(ChannelTest, TxCharOnClosedPortSendsNothingAndReturnsTheByte) {
    Open();
    ch.Close();
    EXPECT_EQ(ch.TxChar('Z'), 'Z');
    EXPECT_EQ(ch.TxChar(0xA5), 0xA5);
    EXPECT_EQ(pty.Fenced(), "");

    SerialChannel never; // a channel that was never opened behaves the same
    EXPECT_EQ(never.TxChar('Q'), 'Q');
}

TEST_F(ChannelTest, TxCharOnOpenPortSendsExactlyTheByte) {
    Open();
    EXPECT_EQ(ch.TxChar('Q'), 'Q');
    EXPECT_EQ(ch.TxChar('\r'), '\r');
    EXPECT_EQ(pty.Fenced(), "Q\r");
}

TEST_F(ChannelTest, OpenNoneWhileOpenClosesAndEmpties) {
    Open();
    Receive("T05\r", 4);
    ch.OpenPort(QStringLiteral("None"), br__9600, pNone, db8bits, sbOne);
    EXPECT_FALSE(ch.IsOpen());
    EXPECT_EQ(ch.RxByte(), -1);
    pty.Write("U\r");
    // Once they wait in the driver, a port still reading would take them within a few turns.
    ASSERT_TRUE(WaitUntil([&] { return pty.PendingAtSlave() == 2; }));
    PumpFor(20);
    EXPECT_EQ(pty.PendingAtSlave(), 2);
    EXPECT_EQ(ch.RxByte(), -1) << "a closed port must not feed the ring";
}

TEST_F(ChannelTest, OpenMissingDeviceLeavesPortClosedWithReason) {
    Open();
    ch.OpenPort(QStringLiteral("/dev/qlm-no-such-port"), br__9600, pNone, db8bits, sbOne);
    EXPECT_FALSE(ch.IsOpen());
    EXPECT_NE(ch.LastOpenError(), QSerialPort::NoError);
    EXPECT_FALSE(ch.LastOpenErrorText().isEmpty());
    EXPECT_EQ(ch.RxByte(), -1);
    EXPECT_EQ(ch.TxChar('T'), 'T');
}

TEST_F(ChannelTest, SuccessfulOpenClearsTheLastOpenError) {
    ch.OpenPort(QStringLiteral("/dev/qlm-no-such-port"), br__9600, pNone, db8bits, sbOne);
    ASSERT_NE(ch.LastOpenError(), QSerialPort::NoError);
    Open();
    EXPECT_EQ(ch.LastOpenError(), QSerialPort::NoError);
}

// A program killed at the wrong moment leaves its port's lock file behind: nobody owns it, so
// the next program takes the port over. A lock of a live program is kept.
TEST_F(ChannelTest, APortLockFileWithoutALiveOwnerIsTakenOver) {
    Open();
    const QString lock = PortLockFiles(pty.path(), ::getpid()).value(0);
    ASSERT_FALSE(lock.isEmpty()) << "no lock file of this process";
    ch.Close();
    ASSERT_FALSE(QFile::exists(lock));
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const QByteArray self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    struct Case {
        const char* what;
        QByteArray content;
        bool takenOver;
        time_t age = 10; // seconds since the file was written
    };
    const QByteArray mine = QByteArray::number(::getpid()) + '\n' + self + '\n' + host + '\n';
    const Case cases[] = {
        {"empty", QByteArray(), true},
        {"owner gone", QByteArray::number(dead) + "\nqlmtester\n" + host + "\n", true},
        {"owner alive", mine, false, 0},
        // Written a day before the process that has its number now started: that is not its owner.
        {"owner's number taken since", mine, true, 24 * 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            QFile f(lock);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        const utimbuf old{::time(nullptr) - c.age, ::time(nullptr) - c.age};
        ASSERT_EQ(::utime(QFile::encodeName(lock).constData(), &old), 0);
        ch.OpenPort(pty.path(), br__9600, pNone, db8bits, sbOne);
        EXPECT_EQ(ch.IsOpen(), c.takenOver) << ch.LastOpenErrorText().toStdString();
        ch.Close();
        EXPECT_EQ(QFile::exists(lock), !c.takenOver);
        QFile::remove(lock);
    }
}

TEST_F(ChannelTest, FarEndHangUpClosesThePortOnceAndLaterCallsAreHarmless) {
    Open();
    int lost = 0;
    QObject::connect(&ch, &SerialChannel::portLost, [&] { ++lost; });
    Receive("X\r", 2);
    pty.CloseSlave();
    pty.CloseMaster();
    // The hung-up line must be noticed and closed, not polled forever.
    EXPECT_TRUE(WaitUntil([&] { return !ch.IsOpen(); }, 2000));
    PumpFor(25); // a second report would be a queued call, run in the next turns
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(ch.TxChar('T'), 'T');
    EXPECT_EQ(TakeAll(ch), "X\r"); // what arrived before the hang-up is still there
    ch.PurgeCom();
    EXPECT_EQ(ch.RxByte(), -1);
    ch.OpenPort(QStringLiteral("None"), br__9600, pNone, db8bits, sbOne);
    EXPECT_FALSE(ch.IsOpen());
}

TEST_F(ChannelTest, CurrentChannelShorthands) {
    SetCurrentChannel(nullptr);
    EXPECT_EQ(RxByte(), -1);
    TxChar('T'); // no channel: nothing happens
    PurgeCom();
    Open();
    SetCurrentChannel(&ch);
    Receive("U\r", 2);
    EXPECT_EQ(RxByte(), 'U');
    PurgeCom();
    EXPECT_EQ(RxByte(), -1);
    TxChar('T');
    EXPECT_EQ(pty.Fenced(), "T");
    SetCurrentChannel(nullptr);
}

TEST_F(ChannelTest, DestroyedChannelIsNoLongerCurrent) {
    auto other = std::make_unique<SerialChannel>();
    SetCurrentChannel(other.get());
    other.reset();
    EXPECT_EQ(CurrentChannel(), nullptr);
    EXPECT_EQ(RxByte(), -1);
}

} // namespace
