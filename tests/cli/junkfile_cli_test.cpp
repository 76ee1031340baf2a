// qlm-cli params with files it cannot use: nothing reaches the device from a file that is not a
// parameter file, and a save that fails on a full disk keeps the old file and still prints.
#include "simulator.h"
#include "support/childprocess.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

class JunkFileCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(files.isValid());
        QString why;
        ASSERT_TRUE(sim.start(&why)) << why.toStdString();
    }
    QString Put(const QString& name, const QByteArray& bytes) {
        const QString path = files.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QTemporaryDir files;
    qlmsim::Simulator sim;
};

// Asks the simulated device who it is, on its port, and waits for the answer: the device handles
// its line in order, so whatever reached it before has been logged by then.
std::string AskIdentity(const QString& port) {
    const int fd = ::open(QFile::encodeName(port).constData(), O_RDWR | O_NOCTTY);
    if (fd < 0) return "no port";
    MakeRaw(fd);
    std::string reply;
    if (::write(fd, "T\r", 2) == 2) {
        char c = 0;
        pollfd p{fd, POLLIN, 0};
        while (reply.find('\r') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(fd, &c, 1) == 1)
            reply += c;
    }
    ::close(fd);
    return reply;
}

QByteArray RandomBytes(int n) {
    QByteArray b(n, '\0');
    QRandomGenerator gen(20240613); // fixed, so that a failure can be repeated
    for (char& c : b) c = static_cast<char>(gen.bounded(256));
    return b;
}

TEST_F(JunkFileCliTest, AFileWithoutParametersIsRefusedBeforeAnythingIsSent) {
    const int before = sim.parameter(1);
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", {}},
        {"random bytes", RandomBytes(600)},
        {"keys without the section", "PARAM_01=5\r\nPARAM_02=6\r\n"},
        {"another section", "[Altro]\r\nPARAM_01=5\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = Put(QStringLiteral("junk.ini"), c.bytes);
        sim.clearRequests();
        const ProcessResult r = RunProgram(BinPath(QStringLiteral("qlm-cli")),
                                           {QStringLiteral("--port"), sim.portPath(),
                                            QStringLiteral("params"), QStringLiteral("write"), path});
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(path)) << r.err.toStdString();
        // Anything the program sent comes before this request, or makes a junk frame of it.
        EXPECT_EQ(AskIdentity(sim.portPath()), "T08\r");
        EXPECT_EQ(sim.requests(), QStringList{QStringLiteral("T")});
        EXPECT_EQ(sim.parameter(1), before);
    }
}

// Runs qlm-cli under a file-size limit with its output in `outFile` opened before the limit.
int RunCliWithFileSizeLimit(long bytes, const QStringList& args, int outFd) {
    const QByteArray program = QFile::encodeName(BinPath(QStringLiteral("qlm-cli")));
    QList<QByteArray> argBytes{program};
    for (const QString& a : args) argBytes << a.toLocal8Bit();
    return RunWithFileSizeLimit(bytes, [&]() -> int {
        std::vector<char*> argv;
        for (QByteArray& a : argBytes) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(outFd, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        return 127;
    });
}

TEST(JunkFileCli, ASaveOnAFullDiskPrintsTheValuesAndKeepsTheOldFile) {
    CoreApp();
    QTemporaryDir files;
    SimProcess sim; // a separate process, as the program meets a real device
    ASSERT_TRUE(sim.Start({QStringLiteral("--model"), QStringLiteral("8")}));
    const QByteArray old = "[Parametri]\r\nPARAM_01=4321\r\n";
    const QString target = files.filePath(QStringLiteral("f.ini"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    // The output goes to a pipe: a file would be cut by the limit too.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int code =
        RunCliWithFileSizeLimit(150,
                                {QStringLiteral("--port"), sim.LinkPath(), QStringLiteral("params"),
                                 QStringLiteral("read"), QStringLiteral("--out"), target},
                                fds[1]);
    ::close(fds[1]);
    QByteArray printed;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<int>(n));
    ::close(fds[0]);

    EXPECT_EQ(code, 2) << printed.toStdString();
    EXPECT_TRUE(printed.contains("{\"params\":{\"1\":")) << printed.toStdString();
    EXPECT_TRUE(printed.contains(target.toLocal8Bit())) << printed.toStdString();
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    EXPECT_EQ(QDir(files.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f.ini")});
}

} // namespace
