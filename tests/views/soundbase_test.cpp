// The views and transactions when things happen at awkward moments: a close or a reset during a
// read, monitor frames during a sequence, a port that hangs up, values not yet known, and a
// language table missing at start-up.
#include "core/paths.h"
#include "files/paramfile.h"
#include "link/serialchannel.h"
#include "protocol/devicelink.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "shell/mainfrm.h"
#include "simulator.h"
#include "support/appsession.h"
#include "support/scopedtiming.h"
#include "support/viewsession.h"
#include "views/monitorfrm.h"
#include "views/parametrifrm.h"
#include "widgets/viewbase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// The indices of the requests matching `pattern` (its first group), in the order sent.
std::vector<int> SentIndices(const QStringList& requests, const QString& pattern) {
    const QRegularExpression re(pattern);
    std::vector<int> out;
    for (const QString& r : requests)
        if (const auto m = re.match(r); m.hasMatch()) out.push_back(m.captured(1).toInt());
    return out;
}

TEST_F(ViewsTest, ClosingParametriDuringAReadIsRefusedAndItsTimerRunsAgainAfterwards) {
    Par()->show();
    ASSERT_TRUE(Par()->TimerRicezione->isActive());
    bool ran = false, running = false, timerDuringRead = true, visibleAfterReject = false,
         visibleAfterClose = false;
    QTimer::singleShot(0, [&] {
        ran = true;
        running = Par()->JobRunning();
        timerDuringRead = Par()->TimerRicezione->isActive();
        Par()->reject();
        visibleAfterReject = Par()->isVisible();
        Par()->close();
        visibleAfterClose = Par()->isVisible();
    });
    ASSERT_NO_FATAL_FAILURE(ReadFromDevice());

    ASSERT_TRUE(ran) << "the close came after the read";
    EXPECT_TRUE(running);
    EXPECT_FALSE(timerDuringRead);
    EXPECT_TRUE(visibleAfterReject);
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_TRUE(Par()->isVisible());
    EXPECT_FALSE(Par()->JobRunning());
    EXPECT_TRUE(Par()->TimerRicezione->isActive());
    // Once the read is over the view closes as usual.
    Par()->reject();
    EXPECT_FALSE(Par()->isVisible());
}

TEST_F(ViewsTest, AResetDuringAReadSendsNothing) {
    Par()->show();
    bool ran = false, gateClosed = false, resetResult = true;
    qsizetype boxesBefore = -1, boxesAfter = -1;
    QTimer::singleShot(0, [&] {
        ran = true;
        gateClosed = TransactionRunning();
        resetResult = ResetDevice(); // the transaction gate
        boxesBefore = dialogs.shown.size();
        Par()->ResetBtnClick(); // the view's own button
        boxesAfter = dialogs.shown.size();
    });
    ASSERT_NO_FATAL_FAILURE(ReadFromDevice());

    ASSERT_TRUE(ran);
    EXPECT_TRUE(gateClosed);
    EXPECT_FALSE(resetResult);
    EXPECT_EQ(boxesAfter, boxesBefore) << "the reset question came up during the read";
    const QStringList requests = sim()->requests();
    EXPECT_FALSE(requests.contains(QStringLiteral("U"))) << testing::PrintToString(requests);
    EXPECT_FALSE(TransactionRunning());
    // The read itself went through to its last parameter.
    EXPECT_TRUE(requests.contains(QStringLiteral("R17"))) << testing::PrintToString(requests);
}

TEST_F(ViewsTest, FrequentMonitorFramesDoNotDropParametersFromASequence) {
    const CapabilitySet caps = CapabilitiesOf(8);
    std::vector<int> params, bools;
    for (int k = 1; k <= 17; ++k)
        if (caps.ParameterPresent[k]) params.push_back(k);
    for (int k = 1; k <= 12; ++k)
        if (caps.BoolParameterPresent[k]) bools.push_back(k);
    ASSERT_FALSE(params.empty());
    ASSERT_FALSE(bools.empty());

    sim()->setMonitorMs(10);
    PumpFor(100);
    sim()->clearRequests();
    const bool read = ReadAllParameters();
    const bool written = WriteAllParameters();
    sim()->setMonitorMs(kViewsMonitorMs);

    EXPECT_TRUE(read);
    EXPECT_TRUE(written);
    const QStringList requests = sim()->requests();
    SCOPED_TRACE(testing::PrintToString(requests));
    EXPECT_EQ(SentIndices(requests, QStringLiteral("^R(\\d\\d)$")), params);
    EXPECT_EQ(SentIndices(requests, QStringLiteral("^W(\\d\\d):\\d+$")), params);
    EXPECT_EQ(SentIndices(requests, QStringLiteral("^[lL](\\d+)$")), bools);
    EXPECT_EQ(SentIndices(requests, QStringLiteral("^[bB](\\d+):[01]$")), bools);
}

TEST_F(ViewsTest, WriteIsOfferedOnlyForValuesMeantForThisDevice) {
    QTemporaryDir files;
    const QString file = files.filePath(QStringLiteral("p.ini"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Parametri]\r\nPARAM_01=5\r\nPARAM_02=6\r\n");
    }
    const struct {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"a read", [&] { ReadFromDevice(); }},
        {"a file load",
         [&] {
             dialogs.answers = {true};
             dialogs.fileNames = {file};
             Par()->LetturaDaFileBtnClick();
         }},
        {"the defaults",
         [&] {
             dialogs.answers = {true};
             Par()->DefaultParametriBtnClick();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Par()->show();
        EXPECT_FALSE(Par()->WriteParameterBtn->isEnabled());
        sim()->clearRequests();
        dialogs.shown.clear();
        Par()->WriteParameterBtnClick(); // nothing is known yet: neither a question nor a request
        EXPECT_TRUE(dialogs.shown.isEmpty());
        EXPECT_EQ(sim()->requests().filter(QRegularExpression(QStringLiteral("^W"))), QStringList());

        c.act();
        EXPECT_TRUE(Par()->WriteParameterBtn->isEnabled());
        Par()->reject();
        dialogs.shown.clear();
    }

    // Another model on the line: what was read belongs to the previous device.
    Par()->show();
    ASSERT_NO_FATAL_FAILURE(ReadFromDevice());
    ASSERT_TRUE(Par()->WriteParameterBtn->isEnabled());
    SetToModel(4);
    EXPECT_TRUE(WaitUntil([&] { return !Par()->WriteParameterBtn->isEnabled(); }, 3000));
    sim()->clearRequests();
    Par()->WriteParameterBtnClick();
    SyncWithDevice(); // anything the click sent is in the log before its type request
    EXPECT_EQ(sim()->requests(), QStringList{QStringLiteral("T")});
}

// Last in this program: it stops the simulated device and puts a new one on the line. One view
// at a time, as the program shows them.
TEST_F(ViewsTest, AHungUpPortShowsTheErrorUntilFramesComeBackOnTheReopenedPort) {
    auto errorShown = [](TViewFrm* v) {
        QLabel* l = v->findChild<QLabel*>(QStringLiteral("LabelErrorComunicaz"));
        return l && l->isVisibleTo(v);
    };
    const struct {
        const char* what;
        TViewFrm* view;
    } cases[] = {{"Monitor", Mon()}, {"Parametri", Par()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.view->show();
        ASSERT_FALSE(errorShown(c.view));

        sim()->stop(); // the peer hangs up
        EXPECT_TRUE(WaitUntil([&] { return errorShown(c.view); }, 5000));
        EXPECT_TRUE(DeviceState.LinkLost);

        QString why;
        ASSERT_TRUE(sim()->start(&why)) << why.toStdString();
        // As the setup dialog reopens the run's port, now on the new pseudo-terminal.
        SerialChannel::SetPortAlias(QStringLiteral("SIM-M8"), sim()->portPath());
        session->Link()->Channel().OpenPort(QStringLiteral("SIM-M8"), br__9600, pNone, db8bits, sbOne);
        ASSERT_TRUE(session->Link()->Channel().IsOpen())
            << session->Link()->Channel().LastOpenErrorText().toStdString();
        EXPECT_TRUE(WaitUntil([&] { return !DeviceState.LinkLost && !errorShown(c.view); }, 5000));
        c.view->reject();
    }
}

// A program directory with def/ copied from beside the test binary, less one file.
class ProgramDirLacking {
  public:
    explicit ProgramDirLacking(const QString& fileName) {
        const QDir from(QCoreApplication::applicationDirPath() + QStringLiteral("/def"));
        QDir(dir_.path()).mkdir(QStringLiteral("def"));
        for (const QString& f : from.entryList(QDir::Files))
            if (f != fileName) QFile::copy(from.filePath(f), dir_.path() + QStringLiteral("/def/") + f);
        SetProgramDir(dir_.path());
    }
    ~ProgramDirLacking() { SetProgramDir(QCoreApplication::applicationDirPath()); }

  private:
    QTemporaryDir dir_;
};

// The message boxes of one first start of the program.
QList<ScriptedDialogs::Shown> BoxesOfAStart(const QString& lacking) {
    ProgramDirs dirs;
    std::unique_ptr<ProgramDirLacking> program;
    if (!lacking.isEmpty()) program = std::make_unique<ProgramDirLacking>(lacking);
    ScriptedDialogs dialogs;
    DialogsGuard guard(&dialogs);
    // The views refreshed every 40 ms: a box that came again with each lookup of a text would
    // come again within two refreshes.
    const ScopedTiming timing(ViewsTiming());
    QList<ScriptedDialogs::Shown> boxes;
    {
        AppSession session;
        QString why;
        EXPECT_TRUE(session.Start(SimulatedAppOptions(8), &why)) << why.toStdString();
        if (session.Main()) session.Main()->show();
        PumpFor(2 * kViewsMonitorMs);
    }
    for (const auto& s : dialogs.shown)
        if (s.kind == QLatin1String("error") || s.kind == QLatin1String("info")) boxes << s;
    return boxes;
}

TEST(StartUp, AMissingLanguageTableShowsOneMessage) {
    GuiApp();
    const QList<ScriptedDialogs::Shown> usual = BoxesOfAStart({});
    const QList<ScriptedDialogs::Shown> lacking = BoxesOfAStart(QStringLiteral("Lingue.csv"));
    int aboutTheTable = 0;
    for (const auto& s : lacking) aboutTheTable += s.text.contains(QStringLiteral("LINGUA"));
    EXPECT_EQ(aboutTheTable, 1);
    EXPECT_EQ(lacking.size(), usual.size() + 1);
}

} // namespace
