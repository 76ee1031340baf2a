// qlm-cli --trace end to end: the trace file of a parameter read, a file that is complete when
// the program is terminated by a signal, and a trace file that cannot be written.
#include "support/testsupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

class TraceCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(dir.isValid());
        tracePath = dir.filePath(QStringLiteral("t.txt"));
    }
    QStringList TraceLines() const {
        QFile f(tracePath);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir dir;
    QString tracePath;
    SimProcess sim;
};

TEST_F(TraceCliTest, AParameterReadLeavesEveryRequestAndReplyInOrder) {
    ASSERT_TRUE(sim.Start());
    // Something from an earlier run stays: the trace is appended.
    {
        QFile f(tracePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier\n");
    }
    const ProcessResult r = RunProgram(BinPath(QStringLiteral("qlm-cli")),
                                       {QStringLiteral("--port"), sim.LinkPath(), QStringLiteral("--trace"),
                                        tracePath, QStringLiteral("params"), QStringLiteral("read")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();

    QStringList lines = TraceLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("earlier"));
    // The device sends monitor frames on its own; they may fall anywhere between.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString& l) { return l.contains(QLatin1String("monitor frame")); }),
                lines.end());
    const QRegularExpression shape(QStringLiteral(R"(^\d+\.\d{3} [<>] \S+  \S.*$)"));
    for (const QString& l : lines) EXPECT_TRUE(shape.match(l).hasMatch()) << l.toStdString();

    // Model 8: type, then numeric parameters 1..17 except 12, then boolean parameters.
    QStringList expected = {QStringLiteral("> T  type request"), QStringLiteral("< T08  type 8")};
    for (int k = 1; k <= 17; ++k) {
        if (k == 12) continue;
        const QString kk = QString::number(k).rightJustified(2, QLatin1Char('0'));
        expected << QStringLiteral("> R%1  read parameter %2").arg(kk).arg(k)
                 << QStringLiteral("< R%1:%2  parameter %3 = %4")
                        .arg(kk, QString::number(10 * k).rightJustified(4, QLatin1Char('0')))
                        .arg(k)
                        .arg(10 * k);
    }
    // On a busy machine an answer may come after its attempt ran out: the request is then sent
    // again, and the late answer may follow too. Each such repeat is one line here.
    QStringList got;
    for (const QString& l : lines) {
        const QString untimed = l.mid(l.indexOf(QLatin1Char(' ')) + 1);
        if (untimed.contains(QLatin1String("rejected")) || (!got.isEmpty() && got.last() == untimed))
            continue;
        got << untimed;
    }
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(got.mid(0, expected.size()), expected);
    // The boolean parameters follow, each request answered.
    const QStringList rest = got.mid(expected.size());
    EXPECT_FALSE(rest.isEmpty());
    for (int i = 0; i + 1 < rest.size(); i += 2) {
        EXPECT_TRUE(rest[i].startsWith(QLatin1String("> l"))) << rest[i].toStdString();
        EXPECT_TRUE(rest[i + 1].startsWith(QLatin1String("< l"))) << rest[i + 1].toStdString();
    }
    EXPECT_EQ(rest.size() % 2, 0);
}

TEST_F(TraceCliTest, TheTraceIsCompleteWhenTheProgramIsTerminated) {
    ASSERT_TRUE(sim.Start({QStringLiteral("--monitor-ms"), QStringLiteral("20")}));
    QProcess cli;
    cli.start(BinPath(QStringLiteral("qlm-cli")),
              {QStringLiteral("--port"), sim.LinkPath(), QStringLiteral("--trace"), tracePath,
               QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("60")});
    ASSERT_TRUE(cli.waitForStarted());
    QByteArray out;
    ASSERT_TRUE(WaitUntil(
        [&] {
            cli.waitForReadyRead(50);
            out += cli.readAllStandardOutput();
            return out.count('\n') >= 5;
        },
        20000))
        << "no monitor frames printed";
    // Frames that arrive once the signal is on its way may or may not make it; every one printed
    // before it must be in the trace.
    const int printed = static_cast<int>(out.count('\n'));
    const qint64 pid = cli.processId();
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(cli.waitForFinished(10000));
    // Ended where it stood, it leaves its port's lock file for the next program to take over.
    RemovePortLockFiles(sim.LinkPath(), pid);
    EXPECT_EQ(cli.exitStatus(), QProcess::CrashExit) << "it ends as the signal says";

    // Every frame the program had printed is in the trace.
    int traced = 0;
    for (const QString& l : TraceLines())
        if (l.contains(QLatin1String("monitor frame, type 8"))) ++traced;
    EXPECT_GE(traced, printed);
}

TEST_F(TraceCliTest, AnUnwritableTraceFileIsRefusedBeforeThePortOpens) {
    const ProcessResult r = RunProgram(
        BinPath(QStringLiteral("qlm-cli")),
        {QStringLiteral("--port"), QStringLiteral("/dev/nonexistent-port"), QStringLiteral("--trace"),
         dir.filePath(QStringLiteral("missing/t.txt")), QStringLiteral("identify")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QLatin1String("missing/t.txt"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("nonexistent-port"))) << r.err.toStdString();
}

} // namespace
