// A start and close of the whole windowed program: the options window opened from the main
// window, and a run against the built-in simulated device from start to shutdown.
#include "core/language.h"
#include "core/stationsettings.h"
#include "line/linesender.h"
#include "line/lineserver.h"
#include "link/channel.h"
#include "notes/dm.h"
#include "protocol/devicelink.h"
#include "protocol/devicestate.h"
#include "protocol/threadcom.h"
#include "shell/application.h"
#include "shell/mainfrm.h"
#include "shell/opzionifrm.h"
#include "shell/orbmodcomfrm.h"
#include "simulator.h"
#include "support/appsession.h"
#include "support/pgcluster.h"
#include "support/shelltest.h"
#include "views/historyfrm.h"
#include "views/tracefrm.h"
#include "widgets/deviceview.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVariant>
#include <gtest/gtest.h>

#include <atomic>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The program, started and stopped by each test.
class ProgramTest : public ShellTest {
  protected:
    // TearDown runs after the test body even when an ASSERT ended it early, so the program is
    // always stopped before the shell fixture is torn down. The close test calls Stop itself, so
    // for that test this is a second call.
    void TearDown() override {
        session.Stop();
        ShellTest::TearDown();
    }
    // This field holds the running program. Main(), Options() and View() read from it, and after
    // Stop the close test expects Main(), Options() and Simulated() to return null.
    AppSession session;
};

TEST_F(ProgramTest, ChoosingGermanInTheOptionsRenamesTheMainWindowsButtons) {
    // The language is written into config.cfg before the program starts, so it begins in table 1.
    // The caption check below compares against table 1 for that reason.
    WriteAll(SettingsFile("config.cfg"), OptionsFile(1, ""));
    ASSERT_TRUE(session.Start(AppOptions{}));
    TMainFrm* mainFrm = session.Main();
    TOpzioniFrm* options = session.Options();
    ASSERT_NE(mainFrm, nullptr);
    ASSERT_NE(options, nullptr);
    mainFrm->show();
    EXPECT_EQ(mainFrm->ParametriBtn->text(), TableText(QStringLiteral("STRPAR_TITOLO"), 1));

    bool receivingWhileOpen = true;
    bool optionsWasShown = false;
    // The click below does not return until the options window has closed, so the work done inside
    // the window must be queued before the click. This zero-delay timer fires in the window's own
    // event loop. It records that the window is visible and that receiving is paused. It then
    // picks language item 4 and saves, and saving closes the window.
    QTimer::singleShot(0, options, [&] {
        optionsWasShown = options->isVisible();
        receivingWhileOpen = mainFrm->Link().Receiver()->ReceiveEnabled.load();
        options->LinguaCb->setCurrentIndex(4);
        options->SaveBtnClick();
    });
    mainFrm->OptionBtn->click();

    EXPECT_TRUE(optionsWasShown);
    // While the options window was open, the receiver had stopped receiving. After it closed,
    // receiving is enabled again.
    EXPECT_FALSE(receivingWhileOpen);
    EXPECT_TRUE(mainFrm->Link().Receiver()->ReceiveEnabled.load());
    EXPECT_FALSE(options->isVisible());
    // The first byte of config.cfg holds the language index, so after choosing item 4 it reads 4.
    EXPECT_EQ(static_cast<uint8_t>(ReadAll(SettingsFile("config.cfg"))[0]), 4);
    // Each button is paired with its table key, and each caption must now equal that key's text in
    // table 4.
    const std::pair<QPushButton*, const char*> captions[] = {
        {mainFrm->MonitorBtn, "STRMON_TITOLO"},   {mainFrm->TesterBtn, "STRTEST_TITOLO"},
        {mainFrm->ParametriBtn, "STRPAR_TITOLO"}, {mainFrm->OptionBtn, "STROPZIONI_TITOLO"},
        {mainFrm->CollaudoBtn, "STRCOL_TITOLO"},  {mainFrm->CloseBtn, "STRGLOBAL_CHIUDI"},
    };
    for (const auto& [button, key] : captions)
        EXPECT_EQ(button->text(), TableText(QString::fromLatin1(key), 4)) << key;
    // These two are checked as literal strings, apart from the TableText lookup. The notes-archive
    // button keeps its Italian caption in language 4.
    EXPECT_EQ(mainFrm->ArchivioNoteBtn->text(), QStringLiteral("Archivio Note"));
    EXPECT_EQ(mainFrm->ParametriBtn->text(), QStringLiteral("Parameter"));
    // No box with the error title appeared while the language was switched.
    EXPECT_TRUE(dialogs.texts(QStringLiteral("error")).isEmpty());
}

TEST_F(ProgramTest, EveryTitleNamesTheProgramOnceInItsSpelling) {
    QString why;
    // The program starts against simulated model 8, so the main title names "simulated QLM M8".
    ASSERT_TRUE(session.Start(SimulatedAppOptions(8), &why)) << why.toStdString();
    EXPECT_EQ(ProgramName(), QStringLiteral("Tester QLM"));
    // As the window system shows a title: the application's display name is added unless the
    // title ends with it already.
    auto shown = [](const QString& title) {
        // Example: "Monitor" is shown as "Monitor — Tester QLM", while "simulated QLM M8 — Tester
        // QLM" stays as it is. The count below then catches any title that names the program
        // itself and is still given the suffix, because that title would hold "Tester Q" twice.
        return title.endsWith(ProgramName()) ? title : title + QStringLiteral(" \u2014 ") + ProgramName();
    };
    // SetCaptions is called before the title is read, so the title checked is the one it builds
    // now that the simulated device is known.
    session.Main()->SetCaptions();
    EXPECT_EQ(shown(session.Main()->windowTitle()), QStringLiteral("simulated QLM M8 \u2014 Tester QLM"));
    for (ViewId id : {ViewId::Monitor, ViewId::Tester, ViewId::Parametri, ViewId::ParametriBool,
                      ViewId::Serializzazione, ViewId::Collaudo, ViewId::ArchivioNote, ViewId::EditNota}) {
        QDialog* v = session.View(id);
        ASSERT_NE(v, nullptr);
        const QString title = shown(v->windowTitle());
        EXPECT_EQ(title.count(QStringLiteral("Tester Q"), Qt::CaseInsensitive), 1) << title.toStdString();
    }
}

TEST_F(ProgramTest, StartAndCloseWithTheSimulatedDevice) {
    const ScopedTiming timing(ShortPortPauses()); // saving the setup reconnects
    QString why;
    ASSERT_TRUE(session.Start(SimulatedAppOptions(8), &why)) << why.toStdString();
    TMainFrm* mainFrm = session.Main();
    TOpzioniFrm* options = session.Options();
    ASSERT_NE(mainFrm, nullptr);
    ASSERT_NE(options, nullptr);
    // This is the simulated device behind the session. Its period and port path are used below.
    qlmsim::Simulator* sim = SessionSimulator(session);
    ASSERT_NE(sim, nullptr);
    TOrbModComFrm* com = options->ComForm;
    ASSERT_NE(com, nullptr);

    // It sends frames by itself; the first after the showing comes sooner at a shorter period.
    EXPECT_GT(sim->monitorMs(), 0);
    sim->setMonitorMs(20);
    // LinkLost is set by hand, so the wait below ends only when a frame arriving after this point
    // clears it.
    DeviceState.LinkLost = true;
    mainFrm->show();
    EXPECT_TRUE(WaitUntil([] { return !DeviceState.LinkLost; }, 10000))
        << "no frame from the simulated device";
    // The cable-port box selects the simulator's port, SIM-M8, which is item 1 of the list.
    EXPECT_EQ(com->ComViaCavo->currentText(), QStringLiteral("SIM-M8"));
    EXPECT_EQ(com->ComViaCavo->itemText(1), QStringLiteral("SIM-M8"));
    EXPECT_TRUE(com->Channel().IsOpen());
    // The program's current channel is the com form's own Channel object, not a copy.
    EXPECT_EQ(CurrentChannel(), static_cast<Channel*>(&com->Channel()));

    // Saving while the simulated device is chosen must not store it.
    com->SaveBtn->click();
    // The channel is still open after saving, so saving did not drop the simulated link.
    EXPECT_TRUE(com->Channel().IsOpen());

    TThreadCom* thread = mainFrm->Link().Receiver();
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(thread->isRunning());
    // QThread::finished is emitted from the receiving thread, and a functor connected without a
    // context object runs in the emitting thread. That is why this flag is atomic. Both flags are
    // read only after Stop returns.
    std::atomic<bool> finished{false};
    bool destroyed = false;
    QObject::connect(thread, &QThread::finished, [&] { finished = true; });
    QObject::connect(thread, &QObject::destroyed, [&] { destroyed = true; });
    // Our own end of the simulator's line, to see it hang up.
    const QByteArray simPath = sim->portPath().toLocal8Bit();
    // O_NONBLOCK keeps the open from waiting on the line, and O_NOCTTY keeps it from becoming the
    // controlling terminal. The descriptor is used only to see the hang-up.
    const int simLine = ::open(simPath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(simLine, 0) << simPath.constData();

    // Stop must finish and delete the receiver thread, clear the channel and drop the simulator
    // before it returns. The checks that follow do not wait.
    session.Stop();

    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(session.Main(), nullptr);
    EXPECT_EQ(session.Options(), nullptr);
    EXPECT_EQ(CurrentChannel(), nullptr);
    EXPECT_EQ(session.Simulated(), nullptr);
    // The poll waits up to one second for an event on the descriptor opened above. Once the
    // simulator's side has closed, it must report exactly one ready descriptor, with POLLHUP set.
    pollfd p{simLine, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    ::close(simLine);

    // configcom.cfg is a 111-byte record. The simulated port name must not be in it, and the
    // stored cable port reads "None".
    const QByteArray stored = ReadAll(SettingsFile("configcom.cfg"));
    ASSERT_EQ(stored.size(), 111);
    EXPECT_FALSE(stored.contains("SIM-M8"));
    EXPECT_EQ(StoredCablePort(stored), QStringLiteral("None"));
}

// A fresh settings folder: no box greets the newcomer, and where a port is missing the windows
// say so and where to choose one.
TEST_F(ProgramTest, FirstStartWithoutAPortSaysSoAndWhereToChooseOne) {
    ASSERT_TRUE(session.Start(AppOptions{}));
    TMainFrm* mainFrm = session.Main();
    mainFrm->show();
    // QList::value(0) gives an empty entry when no box was shown, so the failure message can be
    // built safely either way.
    EXPECT_EQ(dialogs.shown.size(), 0) << dialogs.shown.value(0).text.toStdString();
    const QString noPort = LanguageText(QStringLiteral("STRGLOBAL_NESSUNAPORTA"));
    // The choose-port text is STRGLOBAL_SCEGLIPORTA from table 1, with its two placeholders filled
    // by the options window's title and the serial-port label from the same table.
    EXPECT_EQ(ChoosePortText(), TableText(QStringLiteral("STRGLOBAL_SCEGLIPORTA"), 1)
                                    .arg(TableText(QStringLiteral("STROPZIONI_TITOLO"), 1),
                                         TableText(QStringLiteral("STROPZIONI_PORTASERIALE"), 1)));
    // The status line begins with "<no port>: <choose port text>", and the tooltip carries the
    // whole status text.
    EXPECT_TRUE(mainFrm->StatusText().startsWith(noPort + QStringLiteral(": ") + ChoosePortText()))
        << mainFrm->StatusText().toStdString();
    EXPECT_EQ(mainFrm->StatusLine->toolTip(), mainFrm->StatusText());
    auto* monitor = qobject_cast<TDeviceViewFrm*>(session.View(ViewId::Monitor));
    ASSERT_NE(monitor, nullptr);
    monitor->show();
    // The monitor reports the missing port through its communication-error label. The label shows
    // the short no-port text, and its tooltip says where to choose a port.
    EXPECT_TRUE(WaitUntil([&] { return monitor->LabelErrorComunicaz->isVisible(); }, 5000));
    EXPECT_EQ(monitor->LabelErrorComunicaz->text(), noPort);
    EXPECT_EQ(monitor->LabelErrorComunicaz->toolTip(), ChoosePortText());
    monitor->reject();
}

// The windows beside the design's open from a small menu that names their keys; the status line
// names the port, the device and the line server, and the design's buttons stay where they were.
TEST_F(ProgramTest, TheMainWindowOffersTheOtherWindowsAndSaysWhatItUses) {
    QString why;
    ASSERT_TRUE(session.Start(SimulatedAppOptions(8), &why)) << why.toStdString();
    TMainFrm* mainFrm = session.Main();
    // At a 640 by 480 window, the design's buttons must keep their fixed positions. Only the tools
    // button is added.
    mainFrm->resize(640, 480);
    mainFrm->show();
    EXPECT_EQ(mainFrm->MonitorBtn->pos(), QPoint(64, 60));
    EXPECT_EQ(mainFrm->CloseBtn->pos(), QPoint(404, 330));
    ASSERT_TRUE(mainFrm->ToolsBtn->isVisible());
    // The tools menu holds four actions in a fixed order: recording, trace, graph and history.
    // Each text is the caption, a tab, then the shortcut, and the tools button's tooltip names
    // every shortcut.
    const QList<QAction*> actions = mainFrm->ToolsBtn->menu()->actions();
    ASSERT_EQ(actions.size(), 4);
    const struct {
        const char* caption;
        const char* keys;
    } expected[] = {{"STRREC_TITOLO", "Ctrl+R"},
                    {"STRTRACE_CAPTION", "Ctrl+T"},
                    {"STRGRAF_CAPTION", "Ctrl+G"},
                    {"STRHIST_TITOLO", "Ctrl+H"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(actions[i]->text(), LanguageText(QString::fromLatin1(expected[i].caption)) +
                                          QLatin1Char('\t') + QLatin1String(expected[i].keys));
        EXPECT_TRUE(mainFrm->ToolsBtn->toolTip().contains(QLatin1String(expected[i].keys)));
    }
    actions[1]->trigger();
    ASSERT_NE(session.TraceWindow(), nullptr);
    EXPECT_TRUE(session.TraceWindow()->isVisible());
    session.TraceWindow()->close();

    // The history window is opened only after a frame has arrived. The serial number is then set
    // by hand, so the window's device label must end with 4321.
    ASSERT_TRUE(WaitUntil([] { return !DeviceState.LinkLost; }, 10000))
        << "no frame from the simulated device";
    DeviceState.SerialNumber = 4321;
    // The connected device's history.
    actions[3]->trigger();
    ASSERT_NE(session.HistoryWindow(), nullptr);
    EXPECT_TRUE(session.HistoryWindow()->isVisible());
    EXPECT_TRUE(session.HistoryWindow()->DeviceLabel->text().endsWith(QLatin1String("4321")));
    session.HistoryWindow()->close();
    // UpdateStatusLine is called so the status text reflects the serial number set by hand.
    mainFrm->UpdateStatusLine();
    const QString status = mainFrm->StatusText();
    EXPECT_TRUE(status.contains(QStringLiteral("SIM-M8"))) << status.toStdString();
    EXPECT_TRUE(status.contains(DeviceTypeName(8) + QLatin1Char(' ') +
                                LanguageText(QStringLiteral("STRSER_SERIAL_NUMBER")) +
                                QStringLiteral(" 4321")))
        << status.toStdString();
    EXPECT_FALSE(status.contains(LanguageText(QStringLiteral("STROPZIONI_SERVER"))))
        << "no server configured";
    // The line is down with 3 waiting. Example: the status must end with "<server>: <KO>, "
    // followed by STRMAIN_INATTESA with its %1 filled by 3.
    mainFrm->SetLineState(false, 3);
    EXPECT_TRUE(mainFrm->StatusText().endsWith(
        LanguageText(QStringLiteral("STROPZIONI_SERVER")) + QStringLiteral(": ") +
        LanguageText(QStringLiteral("STRMAIN_SERVERKO")) + QStringLiteral(", ") +
        LanguageText(QStringLiteral("STRMAIN_INATTESA")).arg(3)))
        << mainFrm->StatusText().toStdString();
    // DeviceState is shared program state, so the serial number set here is put back to 0.
    DeviceState.SerialNumber = 0;
}

// With a line server configured, a note saved in the program reaches the server's notes table by
// the sender's thread, and the local row shows it sent.
TEST_F(ProgramTest, ASavedNoteReachesTheLineServerAndIsMarkedSent) {
    PgCluster pg;
    QLM_REQUIRE_POSTGRES(pg);
    QString why;
    // A fresh line database is created. The admin connection later reads the server's tables
    // directly.
    const QString conninfo = pg.NewLineDatabase(&why);
    ASSERT_FALSE(conninfo.isEmpty()) << why.toStdString();
    LineServer admin;
    ASSERT_TRUE(admin.Open(conninfo, &why)) << why.toStdString();
    // The station name and server are saved before the program starts, so the started program has
    // a sender (checked just below) and posts under this station's name.
    StationSettings st = LoadStationSettings();
    st.Name = QStringLiteral("window bench");
    st.Server = conninfo;
    ASSERT_TRUE(SaveStationSettings(st, &why)) << why.toStdString();

    ASSERT_TRUE(session.Start(SimulatedAppOptions(8), &why)) << why.toStdString();
    ASSERT_NE(session.Sender(), nullptr);
    NoteRecord n;
    n.DeviceType = 8;
    n.SerialNumber = 1008;
    n.Title = QStringLiteral("saved in the window");
    ASSERT_TRUE(session.Notes()->SaveNote(n, true, &why)) << why.toStdString();
    // The lambda reads the local row's two flags as "to send/sent". A note waiting to go reads
    // "1/0", and a sent one reads "0/1". It gives "?" when the query fails or finds no row. The
    // query uses the NoteId that SaveNote set on n.
    auto flags = [&] {
        QSqlQuery q(session.Notes()->Connection());
        return q.exec(QStringLiteral(
                          "SELECT NoteFlagDaInviareServer, NoteFlagInviatoServer FROM Note WHERE NoteId = %1")
                          .arg(n.NoteId)) &&
                       q.next()
                   ? QStringLiteral("%1/%2").arg(q.value(0).toInt()).arg(q.value(1).toInt())
                   : QStringLiteral("?");
    };
    EXPECT_TRUE(WaitUntil([&] { return flags() == QStringLiteral("0/1"); }, 20000)) << flags().toStdString();
    // The main window's status line says the server is reachable.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return session.Main()->StatusText().contains(TableText(QStringLiteral("STRMAIN_SERVEROK"), 1));
        },
        20000))
        << session.Main()->StatusText().toStdString();
    // The note table is joined with the station table on the server. There must be exactly one
    // row, holding the note's title and the station's name.
    QSqlQuery q(admin.Db());
    ASSERT_TRUE(
        q.exec(QStringLiteral("SELECT n.title, s.name FROM note n JOIN station s USING (station_id)")) &&
        q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("saved in the window"));
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("window bench"));
    EXPECT_FALSE(q.next());
}

} // namespace
