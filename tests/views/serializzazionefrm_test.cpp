// The Serialization view against the built-in simulated device: the numbers it proposes, the log
// it keeps beside the device, and what it refuses.
#include "core/language.h"
#include "core/optionsrecord.h"
#include "core/timing.h"
#include "files/customers.h"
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
#include <QPushButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <utility>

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

// Each write shows the number written; the next one, with the field left so, takes the number
// after it.
TEST_F(SerializzazioneTest, WritesWithoutALogProposeTheNextNumbersInTurn) {
    Open();
    Read();
    EXPECT_EQ(Ser()->EditSerialNumber->value(), 1000);
    Ser()->EditGiorno->setValue(10);
    for (int i = 1; i <= 3; ++i) {
        Write();
        EXPECT_EQ(sim()->serialization().SerialNumber, 1000 + i - 1);
        EXPECT_EQ(Ser()->EditSerialNumber->value(), 1000 + i - 1) << "after write " << i;
    }
    EXPECT_EQ(dialogs.texts(QStringLiteral("ask")).last(), T("STRPAR_INVIAREPARAM") + "?\n" +
                                                               T("STRSER_NUMERO_SEGUENTE").arg(1002) + "\n" +
                                                               T("STRSER_SOSTITUISCE").arg(1001));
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
    EXPECT_EQ(Ser()->EditSerialNumber->value(), 1002);
}

TEST_F(SerializzazioneTest, ALogThatCannotBeCreatedSaysWhereThenThatNoneWasMade) {
    Open();
    Read();
    const QString name = dir.path() + QStringLiteral("/missing/batch.csv");
    dialogs.fileNames = {name};
    Ser()->CreaFileSerBtnClick();
    const QStringList errors = dialogs.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 2) << errors.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(
        errors[0].startsWith(T("STRGLOBAL_ERRORE_WRITE") + QLatin1Char(' ') + name + QLatin1Char('\n')))
        << errors[0].toStdString();
    EXPECT_EQ(errors[1], T("STRSER_CREAKO") + QStringLiteral("!!!"));
    EXPECT_TRUE(Ser()->SerializationFilePath.isEmpty());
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

// Runs `action` at the first question, as if another bench acted while the technician reads it.
class AskHook : public ScriptedDialogs {
  public:
    std::function<void()> atAsk;
    bool AskYesNo(const QString& text) override {
        if (atAsk) std::exchange(atAsk, nullptr)();
        return ScriptedDialogs::AskYesNo(text);
    }
};

// Another bench took the number the view asked about: the view names it, shows the next free one
// and asks again; the question about the shown NEXT row comes once more only then.
TEST_F(SerializzazioneTest, WriteAfterAnotherBenchTookTheNumberAsksAgainWithTheNextOne) {
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes);
        AskHook hook;
        DialogsGuard hooked(&hook);
        OpenWithLog(SerializationHeaderLine() + NextRowLine(8, 2, 1000));
        ASSERT_EQ(Ser()->EditSerialNumber->value(), 1000);
        hook.atAsk = [&] {
            SerialLogSession other(Log());
            ASSERT_TRUE(other.Open(8));
            SerializedDevice d;
            d.DeviceType = 8;
            d.CustomerCode = 2;
            d.SerialNumber = 1000;
            d.Note = QStringLiteral("OTHER BENCH");
            ASSERT_TRUE(other.Spend(d));
            ASSERT_TRUE(other.Confirm());
        };
        hook.answers = {true, yes};
        Write();
        const QStringList asked = hook.texts(QStringLiteral("ask"));
        ASSERT_EQ(asked.size(), 2);
        EXPECT_EQ(asked[0], T("STRPAR_INVIAREPARAM") + "?\n" + T("STRSER_NUMERO_LOG").arg(1000) + "\n" +
                                T("STRSER_SOSTITUISCE").arg(1000));
        EXPECT_EQ(asked[1], T("STRSER_NUMEROPRESO").arg(1000).arg(1001) + QLatin1Char('?'));
        const QByteArray log = ReadAll(Log());
        EXPECT_EQ(log.count(",1000,"), 1) << log.constData();
        EXPECT_EQ(Ser()->EditSerialNumber->value(), 1001);
        if (yes) {
            EXPECT_EQ(sim()->serialization().SerialNumber, 1001);
            EXPECT_TRUE(log.contains("QLM M8,2,1001,\"")) << log.constData();
            EXPECT_TRUE(log.endsWith("QLM M8,2,1002,,NEXT\r\n")) << log.constData();
            EXPECT_EQ(hook.texts(QStringLiteral("error")), QStringList());
        } else {
            EXPECT_EQ(sim()->serialization().SerialNumber, 1000); // as the device was
            EXPECT_TRUE(log.endsWith("QLM M8,2,1001,,NEXT\r\n")) << log.constData();
        }
        Ser()->reject();
        Ser()->SerializationFilePath.clear();
        sim()->setSerialization(Initial());
    }
}

// A device that does not confirm may still have taken the number: it is never offered again.
TEST_F(SerializzazioneTest, AnUnconfirmedWriteSpendsTheNumberVisibly) {
    OpenWithLog(SerializationHeaderLine() + NextRowLine(8, 2, 1000));
    // The device answers the look at what it holds, not the write.
    sim()->setIgnoredRequests({QStringLiteral("p")});
    Watcher shorten(
        [] {
            const QStringList sent = sim()->requests();
            return std::any_of(sent.begin(), sent.end(), [](const QString& r) { return r.startsWith('p'); });
        },
        [] { SetAttempt(std::chrono::milliseconds(20)); });
    Write();
    sim()->setIgnoredRequests({});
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

// The question names the number the device will get and where it comes from, and the number the
// device already carries; after the write the field shows the number written.
TEST_F(SerializzazioneTest, TheQuestionNamesTheNumberItsSourceAndTheNumberReplaced) {
    struct Case {
        const char* what;
        bool log;
        int32_t held, typed; // typed 0: the field as the view filled it
        QString source;
        int32_t written;
    };
    const Case cases[] = {
        {"typed, no log", false, 1000, 1500, T("STRSER_NUMERO_DIGITATO").arg(1500), 1500},
        {"a blank device", false, 0, 1500, T("STRSER_NUMERO_DIGITATO").arg(1500), 1500},
        {"the log's NEXT row", true, 1000, 0, T("STRSER_NUMERO_LOG").arg(2000), 2000},
        {"typed above NEXT, with a log", true, 1000, 2500, T("STRSER_NUMERO_DIGITATO").arg(2500), 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerializationData initial = Initial();
        initial.SerialNumber = c.held;
        sim()->setSerialization(initial);
        if (c.log) {
            OpenWithLog(SerializationHeaderLine() + NextRowLine(8, 2, 2000));
            ASSERT_TRUE(ReadNextRow(Log()));
            Ser()->ShowSerialization();
        } else {
            Open();
            Read();
        }
        if (c.typed) Ser()->EditSerialNumber->setValue(c.typed);
        for (const bool yes : {false, true}) {
            dialogs.shown.clear();
            dialogs.answers = {yes};
            Write();
            QString question = T("STRPAR_INVIAREPARAM") + "?\n" + c.source;
            if (c.held != 0) question += "\n" + T("STRSER_SOSTITUISCE").arg(c.held);
            EXPECT_EQ(dialogs.texts(QStringLiteral("ask")), QStringList{question});
            EXPECT_EQ(sim()->serialization().SerialNumber, yes ? c.written : c.held);
        }
        EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
        EXPECT_EQ(Ser()->EditSerialNumber->value(), c.written);
        if (c.log) {
            const QByteArray log = ReadAll(Log());
            EXPECT_TRUE(log.endsWith(NextRowLine(8, 2, c.written + 1))) << log.constData();
        }
        Ser()->reject();
        Ser()->SerializationFilePath.clear();
    }
}

// A typed number the log has given, or one below its NEXT row, is refused with the number and the
// reason; nothing reaches the device or the log.
TEST_F(SerializzazioneTest, ATypedNumberTheLogCannotGiveIsRefusedWithItsReason) {
    const QByteArray content =
        SerializationHeaderLine() + "QLM M8,2,1500,\"old\",\"01/01/25\"\r\n" + NextRowLine(8, 2, 2000);
    struct Case {
        int32_t typed;
        QString error;
    };
    const Case cases[] = {
        {1500, T("STRSER_NUMERONELFILE").arg(1500).arg(2) + "!!!"},
        {1700, T("STRSER_NUMEROSOTTONEXT").arg(1700).arg(2000) + "!!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        OpenWithLog(content);
        Ser()->EditSerialNumber->setValue(c.typed);
        Write();
        EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList{c.error});
        EXPECT_EQ(dialogs.texts(QStringLiteral("ask")), QStringList());
        EXPECT_EQ(sim()->serialization().SerialNumber, 1000);
        EXPECT_EQ(ReadAll(Log()), content);
        Ser()->reject();
        Ser()->SerializationFilePath.clear();
        dialogs.shown.clear();
    }
}

// The device pads its note with spaces: the field holds the note without them, so typing goes in,
// and the row carries what qlm-cli's would.
TEST_F(SerializzazioneTest, TheNoteIsShownAndRecordedWithoutTheDevicesPadding) {
    SerializationData blank = Initial();
    blank.SerialNote.fill(' ');
    sim()->setSerialization(blank);
    OpenWithLog(SerializationHeaderLine() + NextRowLine(8, 2, 1000));
    EXPECT_EQ(Ser()->EditNote->text(), QString());
    Ser()->EditNote->setFocus();
    QTest::keyClicks(Ser()->EditNote, QStringLiteral("LOT 7 BENCH 2"));
    EXPECT_EQ(Ser()->EditNote->text(), QStringLiteral("LOT 7 BENCH 2"));
    Write();
    ASSERT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    const auto sent = sim()->serialization().SerialNote;
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(sent.data()), 22),
              QByteArray("LOT 7 BENCH 2         "));
    SerializedDevice cli = SerializedDeviceFromState(QStringLiteral("LOT 7 BENCH 2"));
    EXPECT_TRUE(ReadAll(Log()).contains(DataRowLine(cli))) << ReadAll(Log()).constData();
    // Read back, the note shows as written.
    Read();
    EXPECT_EQ(Ser()->EditNote->text(), QStringLiteral("LOT 7 BENCH 2"));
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
    Ser()->EditSerialNumber->setValue(1002);
    for (int i = 0; i < 2; ++i) {
        dialogs.shown.clear();
        Write();
        // The number the device gets is the one asked about, whatever the field showed before.
        EXPECT_EQ(dialogs.texts(QStringLiteral("ask")),
                  QStringList{T("STRPAR_INVIAREPARAM") + "?\n" + T("STRSER_NUMERO_SERVER").arg(5000 + i) +
                              "\n" + T("STRSER_SOSTITUISCE").arg(i == 0 ? 1000 : 5000)});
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

// label.cfg in the suite's settings folder for one test.
class LabelOptionsFile {
  public:
    explicit LabelOptionsFile(const QByteArray& text) {
        QFile f(LabelOptionsPath());
        if (f.open(QIODevice::WriteOnly)) f.write(text);
    }
    ~LabelOptionsFile() { QFile::remove(LabelOptionsPath()); }
};

// The Label button labels what the device carries, not a number typed but not written; a
// confirmed write makes its label unasked, through the file dialog when no printer is set.
TEST_F(SerializzazioneTest, TheLabelNamesTheNumberTheDeviceCarries) {
    if (const QString missing = MissingLabelTools(); !missing.isEmpty())
        QLM_MISSING("missing: " << missing.toStdString());
    const QString customer = QStringLiteral(";C;") + CustomerTable()[2].Name;
    Open();
    Read();
    Ser()->EditSerialNumber->setValue(4321);
    const QString button = dir.filePath(QStringLiteral("button.pdf"));
    dialogs.fileNames = {button};
    ASSERT_TRUE(Ser()->LabelBtn->isVisible());
    Ser()->LabelBtn->click();
    ASSERT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    QString why;
    EXPECT_EQ(ReadDataMatrix(button, &why), QStringLiteral("QLM M8;1000") + customer) << why.toStdString();
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")).last(), T("STRLABEL_SALVATA") + ": " + button + "!");
    EXPECT_EQ(Ser()->EditSerialNumber->value(), 1000) << "the fields show what was labelled";

    Ser()->EditSerialNumber->setValue(4321);
    const QString written = dir.filePath(QStringLiteral("written.pdf"));
    dialogs.fileNames = {written};
    dialogs.shown.clear();
    Write();
    ASSERT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    EXPECT_EQ(sim()->serialization().SerialNumber, 4321);
    EXPECT_EQ(ReadDataMatrix(written, &why), QStringLiteral("QLM M8;4321") + customer) << why.toStdString();
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")),
              (QStringList{T("STRPAR_TXOK") + "!", T("STRLABEL_SALVATA") + ": " + written + "!"}));
}

// What keeps a label from being made is said, and nothing else changes.
TEST_F(SerializzazioneTest, ALabelThatCannotBeMadeSaysWhy) {
    const QString none = dir.filePath(QStringLiteral("none/label.pdf"));
    const struct {
        const char* what;
        QByteArray options;
        bool unserialized; // the device carries serial number 0
        bool write;        // a confirmed write instead of the Label button
        QString error;     // empty: no error and no label
    } cases[] = {
        {"a folder that is not there", "", false, false, T("STRLABEL_KO") + "!!!\n" + none},
        {"a printer that is not there", "printer=qlm-no-such-printer\n", false, false,
         T("STRLABEL_KO") + "!!!\nthere is no printer named \"qlm-no-such-printer\""},
        {"a device without a serial number", "", true, false, T("STRLABEL_NONSERIALIZZATO") + "!!!"},
        {"labels after writes turned off", "after_write=no\n", false, true, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LabelOptionsFile options(c.options);
        SerializationData d = Initial();
        if (c.unserialized) d.SerialNumber = 0;
        sim()->setSerialization(d);
        Open();
        Read();
        dialogs.fileNames = {none};
        if (c.write)
            Write();
        else
            Ser()->LabelBtnClick();
        const QStringList errors = dialogs.texts(QStringLiteral("error"));
        if (c.error.isEmpty()) {
            EXPECT_EQ(errors, QStringList());
            EXPECT_EQ(dialogs.texts(QStringLiteral("save")), QStringList()) << "no label was asked for";
        } else {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].startsWith(c.error)) << errors[0].toStdString();
        }
        EXPECT_FALSE(QFile::exists(none));
        EXPECT_TRUE(Ser()->LabelBtn->isEnabled());
        dialogs.shown.clear();
        Ser()->reject();
    }
}

} // namespace
