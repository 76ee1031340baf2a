// The Serialization view against the built-in simulated device: the numbers it proposes, the log
// it keeps beside the device, and what it refuses.
#include "core/language.h"
#include "core/timing.h"
#include "files/serialfile.h"
#include "line/lineserver.h"
#include "line/serials.h"
#include "protocol/devicestate.h"
#include "shell/mainfrm.h"
#include "simulator.h"
#include "support/pgcluster.h"
#include "support/scopedtiming.h"
#include "support/viewsession.h"
#include "views/monitorfrm.h"
#include "views/serializzazionefrm.h"
#include "widgets/led.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString T(const char* key) {
    return LanguageText(QString::fromLatin1(key));
}

class SerializzazioneTest : public ViewsTest {
  protected:
    void SetUp() override {
        ViewsTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        sim()->setSerialization(Initial());
    }
    // What the device carries at the start: serial 1000, customer 2, 05/03/25.
    static SerializationData Initial() {
        SerializationData d;
        d.SerialNumber = 1000;
        d.CustomerCode = 2;
        d.ProductionDay = 5;
        d.ProductionMonth = 3;
        d.ProductionYear = 25;
        return d;
    }
    void TearDown() override {
        if (Ser()->isVisible()) Ser()->reject();
        Ser()->SerializationFilePath.clear();
        ViewsTest::TearDown();
    }
    static TSerializzazioneFrm* Ser() {
        return static_cast<TSerializzazioneFrm*>(session->View(ViewId::Serializzazione));
    }
    // Shows the view and waits until the device is identified again (the view forgets the type).
    void Open() {
        Ser()->show();
        ASSERT_TRUE(WaitUntil([] { return DeviceState.DeviceType == 8; }, 5000));
    }
    void Read() {
        Ser()->ReadSerializBtnClick();
        ASSERT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
        dialogs.shown.clear();
    }
    void Write() { Ser()->WriteSerializBtnClick(); }
    QString Log() const { return dir.path() + QStringLiteral("/batch.csv"); }
    // The view open on the device it has read, with the log of `content` in use.
    void OpenWithLog(const QByteArray& content) {
        QFile f(Log());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(content), content.size());
        f.close();
        Open();
        Read();
        Ser()->SerializationFilePath = Log();
    }

    QTemporaryDir dir;
};

TEST_F(SerializzazioneTest, WritesWithoutALogProposeTheNextNumbersInTurn) {
    Open();
    Read();
    EXPECT_EQ(Ser()->EditSerialNumber->value(), 1000);
    Ser()->EditGiorno->setValue(10);
    for (int i = 1; i <= 3; ++i) {
        Write();
        EXPECT_EQ(sim()->serialization().SerialNumber, 1000 + i - 1);
        EXPECT_EQ(Ser()->EditSerialNumber->value(), 1000 + i) << "after write " << i;
    }
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")).size(), 3);
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
}

TEST_F(SerializzazioneTest, EachWriteAddsOneRowAndMovesTheNextRow) {
    Open();
    Read();
    dialogs.fileNames = {Log()};
    Ser()->CreaFileSerBtnClick();
    ASSERT_EQ(Ser()->SerializationFilePath, Log());
    Ser()->EditNote->setText(QStringLiteral("LOT 7"));
    for (int i = 0; i < 3; ++i) Write();
    ASSERT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());

    const QList<QByteArray> rows = ReadAll(Log()).split('\n');
    // Header, three devices, NEXT, and the empty piece after the last CR LF.
    ASSERT_EQ(rows.size(), 6) << ReadAll(Log()).constData();
    EXPECT_TRUE(rows[1].startsWith("QLM M8,2,1000,\"LOT 7"));
    EXPECT_TRUE(rows[3].startsWith("QLM M8,2,1002,"));
    EXPECT_EQ(rows[4], "QLM M8,2,1003,,NEXT\r");
    EXPECT_EQ(Ser()->EditSerialNumber->value(), 1003);
}

// Whatever can be checked before the device is written is: a log that cannot take the row leaves
// the device alone.
TEST_F(SerializzazioneTest, ALogWithoutNextRowIsRefusedBeforeTheDeviceIsWritten) {
    OpenWithLog(SerializationHeaderLine());
    Ser()->EditSerialNumber->setValue(1001);
    Write();
    EXPECT_EQ(sim()->serialization().SerialNumber, 1000); // not written
    const QStringList errors = dialogs.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(T("STRSER_FILENONUSABILE") + QStringLiteral("!!!")))
        << errors[0].toStdString();
    EXPECT_EQ(Ser()->EditSerialNumber->value(), 1001);
    EXPECT_EQ(ReadAll(Log()), SerializationHeaderLine());
}

// A log that opened but cannot take the row (a full disk) leaves the device alone: writing it
// would give a number the log still offers as NEXT. The device is simulated on a thread of this
// process, which a forked child would not have: the limit is lowered here, for the write alone.
TEST_F(SerializzazioneTest, ALogThatCannotTakeTheRowLeavesTheDeviceAlone) {
    const QByteArray content = SerializationHeaderLine() + NextRowLine(8, 2, 1001);
    OpenWithLog(content);
    Ser()->EditSerialNumber->setValue(1001);
    {
        rlimit was{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit full = was;
        full.rlim_cur = rlim_t(content.size()); // the disk is full at the log's present size
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
        Write();
        ::setrlimit(RLIMIT_FSIZE, &was);
        ::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_EQ(sim()->serialization().SerialNumber, 1000); // not written
    const QStringList errors = dialogs.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(T("STRSER_FILENONUSABILE") + QStringLiteral("!!!")))
        << errors[0].toStdString();
    EXPECT_EQ(ReadAll(Log()), content);
    EXPECT_EQ(Ser()->EditSerialNumber->value(), 1001);
}

// Another bench took the number the view shows: it shows the next free one and asks again.
TEST_F(SerializzazioneTest, WriteAfterAnotherBenchTookTheNumberAsksAgainWithTheNextOne) {
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes);
        OpenWithLog(SerializationHeaderLine() + NextRowLine(8, 2, 1000));
        ASSERT_EQ(Ser()->EditSerialNumber->value(), 1000);
        {
            SerialLogSession other(Log());
            ASSERT_TRUE(other.Open(8));
            SerializedDevice d;
            d.DeviceType = 8;
            d.CustomerCode = 2;
            d.SerialNumber = 1000;
            d.Note = QStringLiteral("OTHER BENCH");
            ASSERT_TRUE(other.Spend(d));
            ASSERT_TRUE(other.Confirm());
        }
        dialogs.answers = {true, yes};
        Write();
        const QStringList asked = dialogs.texts(QStringLiteral("ask"));
        ASSERT_EQ(asked.size(), 2);
        EXPECT_EQ(asked[1], T("STRSER_NUMEROPRESO") + QLatin1Char('?'));
        const QByteArray log = ReadAll(Log());
        EXPECT_EQ(log.count(",1000,"), 1) << log.constData();
        if (yes) {
            EXPECT_EQ(sim()->serialization().SerialNumber, 1001);
            EXPECT_TRUE(log.contains("QLM M8,2,1001,\"")) << log.constData();
            EXPECT_TRUE(log.endsWith("QLM M8,2,1002,,NEXT\r\n")) << log.constData();
            EXPECT_EQ(Ser()->EditSerialNumber->value(), 1002);
            EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
        } else {
            EXPECT_EQ(sim()->serialization().SerialNumber, 1000); // as the device was
            EXPECT_TRUE(log.endsWith("QLM M8,2,1001,,NEXT\r\n")) << log.constData();
            EXPECT_EQ(Ser()->EditSerialNumber->value(), 1001);
        }
        Ser()->reject();
        Ser()->SerializationFilePath.clear();
        dialogs.shown.clear();
        sim()->setSerialization(Initial());
    }
}

// A device that does not confirm may still have taken the number: it is never offered again.
TEST_F(SerializzazioneTest, AnUnconfirmedWriteSpendsTheNumberVisibly) {
    OpenWithLog(SerializationHeaderLine() + NextRowLine(8, 2, 1000));
    SetAttempt(std::chrono::milliseconds(20)); // nothing can answer
    sim()->stopAnswering(true);
    Write();
    sim()->stopAnswering(false);
    SetAttempt(ViewsTiming().Attempt);
    const QStringList errors = dialogs.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(T("STRSER_NONCONFERMATO"))) << errors[0].toStdString();
    QByteArray log = ReadAll(Log());
    EXPECT_TRUE(log.contains("QLM M8,2,1000,\"UNCONFIRMED")) << log.constData();
    EXPECT_TRUE(log.endsWith("QLM M8,2,1001,,NEXT\r\n")) << log.constData();

    // The next write gives the number after it, whatever the field still shows.
    ASSERT_TRUE(WaitUntil([] { return !DeviceState.LinkLost; }, 5000));
    dialogs.shown.clear();
    Write();
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    EXPECT_EQ(sim()->serialization().SerialNumber, 1001);
    log = ReadAll(Log());
    EXPECT_EQ(log.count(",1000,"), 1) << log.constData();
    EXPECT_TRUE(log.endsWith("QLM M8,2,1002,,NEXT\r\n")) << log.constData();
}

TEST_F(SerializzazioneTest, ALogOfAnotherModelIsRefusedAndForgottenWhenAppliedAtShow) {
    QFile f(Log());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(SerializationHeaderLine() + NextRowLine(7, 1, 500));
    f.close();
    Ser()->SerializationFilePath = Log();
    Open();
    ASSERT_TRUE(WaitUntil([] { return Ser()->SerializationFilePath.isEmpty(); }, 3000));
    EXPECT_TRUE(dialogs.texts(QStringLiteral("error")).join('\n').contains(T("STRSER_QLMNONCORRISPONDENTE")));
    EXPECT_NE(Ser()->EditSerialNumber->value(), 500);
}

TEST_F(SerializzazioneTest, ATwentyOneCharacterNoteReachesTheDeviceWithATrailingSpace) {
    Open();
    Read();
    const QString note = QStringLiteral("ABCDEFGHIJKLMNOPQRSTU");
    Ser()->EditNote->setText(note);
    Write();
    const auto sent = sim()->serialization().SerialNote;
    QByteArray got(reinterpret_cast<const char*>(sent.data()), 22);
    EXPECT_EQ(got, note.toLatin1() + ' ');
}

TEST_F(SerializzazioneTest, AnImpossibleDateAsksFirstAndNoMeansNothingIsSent) {
    Open();
    Read();
    sim()->clearRequests();
    Ser()->EditGiorno->setValue(32);
    dialogs.answers = {true, false}; // send? yes; the date is wrong, send anyway? no
    Write();
    const QStringList asked = dialogs.texts(QStringLiteral("ask"));
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1], T("STRSER_DATAERRATA_INVIARE") + QLatin1Char('?'));
    EXPECT_EQ(sim()->serialization().SerialNumber, 1000);
    for (const QString& r : sim()->requests())
        EXPECT_FALSE(r.startsWith(QLatin1Char('p'))) << r.toStdString();
}

TEST_F(SerializzazioneTest, ARestoreFromMinimisedKeepsTheFieldsAsEdited) {
    // Frames and refreshes every 10 ms: the refreshes after the restore come soon.
    const ScopedMonitorPeriod frames(sim(), 10);
    SetTiming(ViewsTiming(std::chrono::milliseconds(10)));
    Open();
    Read();
    Ser()->EditCliente->setCurrentIndex(4);
    Ser()->EditNote->setText(QStringLiteral("edited"));
    MinimiseAndRestore(Ser());
    // A few refreshes that each had a new frame to show (they run after the view's own slot).
    uint32_t seen = DeviceState.MonitorFrames;
    int refreshes = 0;
    const QMetaObject::Connection tick = QObject::connect(Ser()->TimerRicezione, &QTimer::timeout, [&] {
        if (DeviceState.MonitorFrames == seen) return;
        seen = DeviceState.MonitorFrames;
        ++refreshes;
    });
    EXPECT_TRUE(WaitUntil([&] { return refreshes >= 3; }, 5000));
    QObject::disconnect(tick);
    EXPECT_EQ(Ser()->EditCliente->currentIndex(), 4);
    EXPECT_EQ(Ser()->EditNote->text(), QStringLiteral("edited"));
    EXPECT_TRUE(Ser()->ParametriGB->isVisibleTo(Ser()));
}

TEST_F(SerializzazioneTest, ClosedItReadsNoFileShowsNothingAndLeavesEveryFrameToTheMonitor) {
    Open();
    Ser()->reject();
    EXPECT_FALSE(Ser()->TimerRicezione->isActive());
    // A log of another model: read, it would show an error and be forgotten.
    QFile f(Log());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(SerializationHeaderLine() + NextRowLine(7, 1, 500));
    f.close();
    Ser()->SerializationFilePath = Log();
    // No more frames, and the answer to a request comes after every frame already sent.
    sim()->setMonitorMs(0);
    SyncWithDevice();
    Mon()->show();
    dialogs.shown.clear();
    for (const bool on : {true, false, true}) {
        // A monitor frame, then a tick of the closed view before the Monitor's.
        DeviceState.Inputs[1] = on;
        DeviceState.MonitorFrames = DeviceState.MonitorFrames + 1;
        DeviceState.MonitorFrameReceived = true;
        Ser()->TimerRicezioneTimer();
        Mon()->TimerRicezioneTimer();
        EXPECT_EQ(Mon()->InputLed[1]->LedOn(), on);
    }
    sim()->setMonitorMs(kViewsMonitorMs);
    EXPECT_EQ(Ser()->SerializationFilePath, Log());
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(SerializzazioneTest, TheChosenLogIsForgottenBeforeTheTester) {
    Ser()->SerializationFilePath = Log();
    session->Main()->ForgetSerializationFile();
    EXPECT_TRUE(Ser()->SerializationFilePath.isEmpty());
}

// With a line server the view offers its numbers beside the file: each write takes the next one
// there, the device gets it, and the server records the device; without the server nothing is sent.
TEST_F(SerializzazioneTest, TheServerChoiceTakesEachNumberFromTheLineServer) {
    PgCluster pg;
    QLM_REQUIRE_POSTGRES(pg);
    QString why;
    const QString conninfo = pg.NewLineDatabase(&why);
    ASSERT_FALSE(conninfo.isEmpty()) << why.toStdString();
    LineServer admin;
    ASSERT_TRUE(admin.Open(conninfo, &why) && SetNextSerial(admin, 8, 5000, &why)) << why.toStdString();
    Open();
    Read();
    EXPECT_FALSE(Ser()->ServerSerialCB->isVisible());
    Ser()->reject();
    qputenv("QLM_SERVER", conninfo.toUtf8());
    Open();
    Read();
    ASSERT_TRUE(Ser()->ServerSerialCB->isVisible());
    EXPECT_FALSE(Ser()->ServerSerialCB->isChecked()); // the file stays the default
    Ser()->ServerSerialCB->setChecked(true);
    for (int i = 0; i < 2; ++i) {
        Write();
        EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
        EXPECT_EQ(sim()->serialization().SerialNumber, 5000 + i);
        EXPECT_EQ(Ser()->EditSerialNumber->value(), 5000 + i);
    }
    QSqlQuery q(admin.Db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM serialized_device WHERE state = 'written'")) &&
                q.next());
    EXPECT_EQ(q.value(0).toInt(), 2);
    admin.Close();

    ASSERT_TRUE(pg.Stop());
    dialogs.shown.clear();
    Write();
    const QStringList errors = dialogs.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QLatin1String("cannot be reached"))) << errors[0].toStdString();
    EXPECT_EQ(sim()->serialization().SerialNumber, 5001);
    qunsetenv("QLM_SERVER");
}

} // namespace
