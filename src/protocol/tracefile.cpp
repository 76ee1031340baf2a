/*
 * Writes the protocol trace to a file from a background thread that sleeps on a self-pipe and
 * wakes on each flush period, on stop, or when a termination signal arrives. Start checks the
 * file, switches the trace on and installs the handlers before it starts the thread. Flush turns
 * new entries into lines and appends them, keeping the text for the next try when the append
 * fails. The signal handler only notes the signal and writes a byte to the pipe. The thread then
 * flushes, restores the former handlers and raises the signal again.
 */
#include "tracefile.h"

#include "core/durablefile.h"
#include "core/timing.h"
#include "trace.h"

#include <QFile>
#include <csignal>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Above this much unwritten text (a full disk for a long time) the oldest is dropped.
constexpr qsizetype kMaxPending = 16 * 1024 * 1024;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The signal handler may only write to the writer's pipe: the writer does the rest.
std::atomic<int> signalPipe{-1};
volatile std::sig_atomic_t caughtSignal = 0;
struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];

extern "C" void onTerminationSignal(int signo) {
    caughtSignal = signo;
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const char c = 's';
        [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1);
    }
}

void installHandlers(int fd) {
    signalPipe.store(fd);
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        ::sigaction(kSignals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler == SIG_IGN) continue; // nohup and the like keep their choice
        struct sigaction sa {};
        sa.sa_handler = onTerminationSignal;
        sigemptyset(&sa.sa_mask);
        // With SA_RESTART, system calls that the signal interrupts in other threads are restarted
        // instead of failing with EINTR.
        sa.sa_flags = SA_RESTART;
        ::sigaction(kSignals[i], &sa, nullptr);
    }
}

void restoreHandlers() {
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    signalPipe.store(-1);
}

} // namespace

bool TraceFileWriter::Start(const QString& path, QString* error) {
    if (thread_.joinable()) {
        if (error) *error = QStringLiteral("the trace is already written to %1").arg(path_);
        return false;
    }
    // An empty append checks up front that the path takes appends, so Start fails before anything
    // is switched on.
    if (!AppendFileDurably(path, QByteArray(), error)) return false;
    // Non-blocking, so the handler's write never stalls and the thread can drain the pipe until a
    // read fails.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error) *error = QStringLiteral("cannot start the trace writer");
        return false;
    }
    path_ = path;
    Trace().SetEnabled(true);
    reader_ = TraceReader(TraceReader::FromOldest);
    installHandlers(wake_[1]);
    thread_ = std::thread([this] { run(); });
    return true;
}

TraceFileWriter::~TraceFileWriter() {
    if (!thread_.joinable()) return;
    // The handlers come off first, so a signal during shutdown takes its former action instead of
    // waking a thread that is about to stop.
    restoreHandlers();
    stop_ = true;
    const char c = 'q';
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
    thread_.join();
    Flush();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

bool TraceFileWriter::Flush(QString* error) {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<TraceEntry> entries;
    if (reader_.Read(entries) > 0)
        pending_ += "# some entries were overwritten before they could be written\n";
    for (const TraceEntry& e : entries) {
        pending_ += QByteArray::fromStdString(FormatTraceLine(e));
        pending_ += '\n';
    }
    if (pending_.isEmpty()) return true;
    QString why;
    if (AppendFileDurably(path_, pending_, &why)) {
        pending_.clear();
        failing_ = false;
        return true;
    }
    // With 20 MiB pending, the search for a newline starts 8 MiB before the end and only the text
    // after it is kept, so the front never holds half a line. If no newline follows, nothing is
    // kept.
    if (pending_.size() > kMaxPending) {
        const qsizetype cut = pending_.indexOf('\n', pending_.size() - kMaxPending / 2);
        pending_ = "# older entries were dropped while the file could not be written\n" +
                   pending_.mid(cut < 0 ? pending_.size() : cut + 1);
    }
    // Only the first failure of a run is printed; a successful write clears failing_.
    if (!failing_) std::fprintf(stderr, "trace: %s; retrying\n", qPrintable(why));
    failing_ = true;
    if (error) *error = why;
    return false;
}

void TraceFileWriter::run() {
    pollfd p{wake_[0], POLLIN, 0};
    const int period = static_cast<int>(Timing().TraceFlush.count());
    while (!stop_.load()) {
        const int ready = ::poll(&p, 1, period);
        if (ready > 0) {
            char buf[16];
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
        const int signo = caughtSignal;
        if (signo != 0) {
            // The file gets everything, then the signal ends the program as it would have.
            Flush();
            restoreHandlers();
            // The former handler is back in place, so the raised signal gets the action it had
            // before this writer started.
            std::raise(signo);
            return;
        }
        Flush();
    }
}
