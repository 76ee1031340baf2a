// qlmtester ended by a signal (a logout, Ctrl+C, a closed terminal) ends as its own close does:
// the port is closed and its lock file removed. The real program on a copy of its folder, against
// qlm-sim. Its help comes without any display.
#include "core/optionsrecord.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

TEST(QlmtesterSignals, EndsLikeItsOwnCloseWithPortAndLockGone) {
    CoreApp();
    ASSERT_TRUE(QFile::exists(BinPath(QStringLiteral("qlmtester")))) << "build qlmtester first";
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // A folder of its own, so that its settings files land there.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString program = folder.filePath(QStringLiteral("qlmtester"));
        ASSERT_TRUE(PlaceProgram(BinPath(QStringLiteral("qlmtester")), program));
        ASSERT_TRUE(QFile::link(BinPath(QStringLiteral("def")), folder.filePath(QStringLiteral("def"))));
        ASSERT_TRUE(WriteOptionsFile(folder.filePath(QStringLiteral("config.cfg")), 1, QString()));
        SimProcess sim;
        ASSERT_TRUE(sim.Start());

        QProcess tester;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QLM_STARTUP_PROBE"), QStringLiteral("1"));
        tester.setProcessEnvironment(env);
        tester.start(program, {QStringLiteral("--port"), sim.LinkPath()});
        ASSERT_TRUE(tester.waitForStarted());
        // Up and running: its main window shown and the port open under its lock file.
        QString err;
        QStringList locks;
        ASSERT_TRUE(WaitUntil(
            [&] {
                err += QString::fromUtf8(tester.readAllStandardError());
                locks = PortLockFiles(sim.LinkPath(), tester.processId());
                return err.contains(QStringLiteral("main window shown")) && locks.size() == 1;
            },
            30000))
            << err.toStdString();

        ::kill(static_cast<pid_t>(tester.processId()), signal);
        ASSERT_TRUE(WaitUntil([&] { return tester.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(tester.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tester.exitCode(), 0) << tester.readAllStandardError().toStdString();
        EXPECT_FALSE(QFile::exists(locks[0])) << locks[0].toStdString();
    }
}

TEST(QlmtesterCommandLine, HelpNeedsNoDisplay) {
    CoreApp();
    const ProcessResult r = RunProgram(BinPath(QStringLiteral("qlmtester")), {QStringLiteral("--help")},
                                       {{QStringLiteral("QT_QPA_PLATFORM"), QString()},
                                        {QStringLiteral("DISPLAY"), QString()},
                                        {QStringLiteral("WAYLAND_DISPLAY"), QString()}});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QLatin1String("Usage: qlmtester"))) << r.out.toStdString();
}

} // namespace
