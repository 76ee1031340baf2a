/*
 * The shared test helpers: one application object made on demand, settings and program directories
 * set for a ProgramDirs' lifetime, programs run to their end or kept running as qlm-sim, Data
 * Matrix reading through outside tools, lookup of port lock files, raw pseudo-terminals, and waits
 * that keep the event loop turning. ProgramDirs, BinPath and SimProcess read the application
 * directory, so CoreApp() or GuiApp() must have run before them.
 */
#include "support/testsupport.h"

#include "ptyendpoint.h"

#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '{';
    // Each entry is quoted and followed by a space, so an empty list prints as {} and a one-entry
    // list as {"a" }.
    for (const QString& s : l) *os << '"' << s.toStdString() << "\" ";
    *os << '}';
}

namespace {

// Qt keeps argc and argv for the application's lifetime; the name is the test program's own.
int appArgc = 1;
char* appArgv[] = {program_invocation_short_name, nullptr};

} // namespace

QCoreApplication& CoreApp() {
    // An application that already exists, such as one GuiApp() made, is returned, so no second
    // instance is made; only when there is none is the function-local static made.
    if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;
    static QCoreApplication app(appArgc, appArgv);
    return app;
}

ProgramDirs::ProgramDirs() {
    SetSettingsDir(settings_.path());
    SetProgramDir(QCoreApplication::applicationDirPath());
}

ProgramDirs::~ProgramDirs() {
    // Empty strings unset both directories, so nothing later points into the deleted temporary
    // folder.
    SetSettingsDir(QString());
    SetProgramDir(QString());
}

QString BinPath(const QString& name) {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

bool PlaceProgram(const QString& from, const QString& to) {
    // link() fails across file systems or when the target already exists; QFile::copy is tried
    // next, and it also refuses to overwrite an existing target.
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ||
           QFile::copy(from, to);
}

QString MissingLabelTools() {
    // The tools are checked in this order and only the first one absent from PATH is named, e.g.
    // with only pdfinfo missing the result is "pdfinfo (packages dmtx-utils, poppler-utils)".
    for (const char* tool : {"dmtxread", "pdftoppm", "pdftotext", "pdfinfo"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return QStringLiteral("%1 (packages dmtx-utils, poppler-utils)").arg(QLatin1String(tool));
    return QString();
}

QString ReadDataMatrix(const QString& file, QString* error) {
    QString png = file;
    if (file.endsWith(QLatin1String(".pdf"))) {
        // pdftoppm takes an output prefix and with -singlefile writes prefix.png, so label.pdf is
        // rendered to label-page.png; the suffix is appended after the run for that reason.
        png = file.chopped(4) + QStringLiteral("-page");
        const ProcessResult r = RunProgram(
            QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"),
                                         QStringLiteral("-singlefile"), file, png});
        png += QStringLiteral(".png");
        if (r.code != 0) {
            *error = QStringLiteral("pdftoppm: ") + r.err;
            return QString();
        }
    }
    // Its output is the code's bytes, not UTF-8: read raw.
    QProcess p;
    p.start(QStringLiteral("dmtxread"), {QStringLiteral("-N1"), png});
    p.closeWriteChannel();
    // A hang past sixty seconds or a crash is a failure; the process is killed and waited for
    // before it goes out of scope.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
        *error = QStringLiteral("dmtxread did not end: ") + p.errorString();
        p.kill();
        p.waitForFinished();
        return QString();
    }
    const QByteArray out = p.readAllStandardOutput();
    // No output sets *error but still returns the empty string, so a caller may test either one.
    if (out.isEmpty()) *error = QStringLiteral("dmtxread found no code in ") + png;
    // Latin-1 maps each byte to the character of the same value, so no byte is lost or merged.
    return QString::fromLatin1(out);
}

ProcessResult RunProgram(const QString& program, const QStringList& args, int timeoutMs) {
    return RunProgram(program, args, {}, timeoutMs);
}

ProcessResult RunProgram(const QString& program, const QStringList& args,
                         const QList<QPair<QString, QString>>& environment, int timeoutMs) {
    QProcess p;
    // Without overrides the child inherits the environment as it is; with any, the system
    // environment is copied and edited, where an empty value removes the variable.
    if (!environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : environment) {
            if (value.isEmpty())
                env.remove(name);
            else
                env.insert(name, value);
        }
        p.setProcessEnvironment(env);
    }
    p.setProgram(program);
    p.setArguments(args);
    p.start();
    ProcessResult r;
    // A program that never starts leaves code at -1, with Qt's error text in err.
    if (!p.waitForStarted(10000)) {
        r.err = p.errorString();
        return r;
    }
    p.closeWriteChannel();
    // On a time-out the child is killed and reaped, and code stays at -1.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("timed out");
        return r;
    }
    // The exit code is used only after a normal exit; a crash gives -2, which keeps it apart from
    // any exit code.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

bool SimProcess::Start(const QStringList& args) {
    link_ = dir_.path() + QStringLiteral("/qlm");
    proc_.setProgram(BinPath(QStringLiteral("qlm-sim")));
    proc_.setArguments(QStringList{QStringLiteral("--link"), link_} + args);
    proc_.start();
    if (!proc_.waitForStarted(10000)) return false;
    // The simulator's first output line is its pty path; each wait for more output lasts up to ten
    // seconds, and the loop runs until a whole line is there.
    while (!proc_.canReadLine())
        if (!proc_.waitForReadyRead(10000)) return false;
    pty_ = QString::fromLocal8Bit(proc_.readLine()).trimmed();
    // Succeeds only when that line looks like a device path and the symlink exists.
    return pty_.startsWith(QLatin1String("/dev/")) && QFile::exists(link_);
}

void SimProcess::Command(const QByteArray& line) {
    proc_.write(line + '\n');
    proc_.waitForBytesWritten(1000);
}

SimProcess::~SimProcess() {
    if (proc_.state() == QProcess::NotRunning) return;
    // A polite stop first, with five seconds' grace, then a kill.
    proc_.terminate();
    if (!proc_.waitForFinished(5000)) {
        proc_.kill();
        proc_.waitForFinished();
    }
}

void MakeRaw(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

QStringList PortLockFiles(const QString& path, qint64 pid) {
    // The port library's name for it: "/dev/" left out, '/' as '_'.
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    QStringList found;
    for (const QString& folder : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"),
                                  QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QDir::tempPath()}) {
        QFile file(QDir(folder).filePath(QStringLiteral("LCK..") + name));
        // A file counts only when its first line, trimmed, is the pid in decimal.
        if (file.open(QIODevice::ReadOnly) && file.readLine().trimmed() == QByteArray::number(pid))
            found << QFileInfo(file).canonicalFilePath();
    }
    // QDir::tempPath() can equal /tmp, and one lock folder can be a symlink to another; canonical
    // paths plus removeDuplicates list each real file once.
    found.removeDuplicates();
    return found;
}

void RemovePortLockFiles(const QString& path, qint64 pid) {
    for (const QString& f : PortLockFiles(path, pid)) QFile::remove(f);
}

PtyPair::PtyPair() {
    // Raw both ways, the master non-blocking: a test that writes a lot must be able to let the
    // reader run when the line is full.
    if (!qlmsim::OpenRawPty(master_, slave_, path_, nullptr)) master_ = slave_ = -1;
}

PtyPair::~PtyPair() {
    CloseMaster();
    CloseSlave();
}

void PtyPair::CloseMaster() {
    // Reset to -1 so that a second call, or the destructor after an explicit close, closes
    // nothing.
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

void PtyPair::CloseSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Events are processed before each check, so the condition is tested at least once even
        // with a zero time-out; the 1 ms sleep keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QThread::msleep(1);
    }
}

void PumpFor(int ms) {
    // A condition that never holds makes the wait run out its whole time while events are
    // processed.
    WaitUntil([] { return false; }, ms);
}
