// The Serialization view against the built-in simulated device: the numbers it proposes, the log
// it keeps beside the device, and what it refuses.
#include "core/language.h"
#include "files/serialfile.h"
#include "protocol/devicestate.h"
#include "shell/mainfrm.h"
#include "simulator.h"
#include "support/viewsession.h"
#include "views/monitorfrm.h"
#include "views/serializzazionefrm.h"
#include "widgets/led.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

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
        SerializationData d;
        d.SerialNumber = 1000;
        d.CustomerCode = 2;
        d.ProductionDay = 5;
        d.ProductionMonth = 3;
        d.ProductionYear = 25;
        sim()->setSerialization(d);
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

TEST_F(SerializzazioneTest, ALogWithoutNextRowReportsTheFailureAndProposesTheSameNumber) {
    QFile f(Log());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(SerializationHeaderLine());
    f.close();
    Open();
    Read();
    Ser()->SerializationFilePath = Log();
    Write();
    EXPECT_EQ(sim()->serialization().SerialNumber, 1000); // the device was written
    const QStringList errors = dialogs.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(T("STRSER_SALVAKO") + QStringLiteral("!!!")));
    EXPECT_EQ(Ser()->EditSerialNumber->value(), 1000);
    EXPECT_EQ(ReadAll(Log()), SerializationHeaderLine());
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
    Open();
    Read();
    Ser()->EditCliente->setCurrentIndex(4);
    Ser()->EditNote->setText(QStringLiteral("edited"));
    MinimiseAndRestore(Ser());
    PumpFor(400);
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
    sim()->setMonitorMs(0);
    PumpFor(100);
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
    sim()->setMonitorMs(200);
    EXPECT_EQ(Ser()->SerializationFilePath, Log());
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(SerializzazioneTest, TheChosenLogIsForgottenBeforeTheTester) {
    Ser()->SerializationFilePath = Log();
    session->Main()->ForgetSerializationFile();
    EXPECT_TRUE(Ser()->SerializationFilePath.isEmpty());
}

} // namespace
