#pragma once
// Helpers shared by the test programs: the one application object, programs beside the test
// binary, qlm-sim as a child process, pseudo-terminals and waiting while events are processed.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <ostream>

class QApplication;
class QCoreApplication;

// Readable failure messages for Qt strings. Global, next to QString, so that gtest finds them.
void PrintTo(const QString& s, std::ostream* os);
void PrintTo(const QStringList& l, std::ostream* os);

// The process's application, created on first use and named after the test program. A test
// program that makes widgets calls GuiApp() before anything calls CoreApp().
QCoreApplication& CoreApp();
// Never deleted: destroying a QApplication among the exit-time statics crashes in Qt.
QApplication& GuiApp();

// Constructed before the widget members of a fixture that derives from it.
struct WithGuiApp {
    WithGuiApp() { GuiApp(); }
};

// For a run of the windowed program: settings in a temporary directory of their own, and the
// program directory beside the test binary, where the build puts the language tables. Both are
// unset again when this goes. Needs the application object first.
class ProgramDirs {
  public:
    ProgramDirs();
    ~ProgramDirs();
    ProgramDirs(const ProgramDirs&) = delete;
    ProgramDirs& operator=(const ProgramDirs&) = delete;

    bool isValid() const { return settings_.isValid(); }
    QString SettingsPath() const { return settings_.path(); }

  private:
    QTemporaryDir settings_;
};

// A program built into the same directory as the running test.
QString BinPath(const QString& name);
// A program in another folder: a hard link where the file system allows (the kernel names the
// folder it was started from), else a copy, which is slow for a program of tens of megabytes.
bool PlaceProgram(const QString& from, const QString& to);

struct ProcessResult {
    int code = -1; // -1: did not start or timed out; -2: crashed
    QString out;
    QString err;
};

// What an independent Data Matrix reader (dmtxread, package dmtx-utils) finds in a PNG, or in a
// PDF's first page as pdftoppm rasterises it at 300 dpi: its bytes as Latin-1 text. Empty, with
// the reason in *error, when a tool is missing or fails. `MissingLabelTools` names the first
// missing tool, empty when all are there.
QString ReadDataMatrix(const QString& file, QString* error);
QString MissingLabelTools();

// Runs a program to its end with standard input closed; a time-out kills it and says so in err.
ProcessResult RunProgram(const QString& program, const QStringList& args, int timeoutMs = 60000);
// The same with these variables set (an empty value removes one).
ProcessResult RunProgram(const QString& program, const QStringList& args,
                         const QList<QPair<QString, QString>>& environment, int timeoutMs = 60000);

// qlm-sim as a child process, reached through a symlink in a temporary directory; stopped when
// this goes.
class SimProcess {
  public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts it with `args` and --link; true once it has printed its pty and the link exists.
    bool Start(const QStringList& args = {});
    // Sends one command line to the simulator's standard input.
    void Command(const QByteArray& line);

    const QString& LinkPath() const { return link_; }
    const QString& PtyPath() const { return pty_; }

  private:
    QTemporaryDir dir_;
    QProcess proc_;
    QString link_, pty_;
};

// The lock files the port library keeps for the port at `path` that name `pid` as their owner.
// Only that port's own name is looked at: a leftover lock of a long-dead program can carry the
// same, reused, process number.
QStringList PortLockFiles(const QString& path, qint64 pid);
// Removes them, for a test that killed their owner on purpose.
void RemovePortLockFiles(const QString& path, qint64 pid);

// A pseudo-terminal in raw mode: the code under test opens the slave by its path, the test
// reads and writes the non-blocking master.
class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ >= 0 && !path_.isEmpty(); }
    int master() const { return master_; }
    int slave() const { return slave_; }
    const QString& path() const { return path_; }

    void CloseMaster();
    void CloseSlave();

  private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
};

// Puts a terminal in raw mode: bytes pass unchanged and unbuffered.
void MakeRaw(int fd);

// Processes events until `condition` holds or the time is up; true when it held. Ports,
// receivers and timers only move while the event loop turns.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 2000);
// Processes events for `ms`.
void PumpFor(int ms);

class QWidget;
// Minimises a shown window and restores it through the window-state API, as the window system
// does: the window sees a spontaneous hide and show, and stays open in between.
void MinimiseAndRestore(QWidget* window);

// Ends a test that needs something this machine lacks (a tool, a server): a failure when CI is
// set, where the build's packages are all installed, a skip otherwise.
#define QLM_MISSING(why)                                                                                     \
    do {                                                                                                     \
        if (!qEnvironmentVariableIsEmpty("CI")) FAIL() << why;                                               \
        GTEST_SKIP() << why;                                                                                 \
    } while (0)
