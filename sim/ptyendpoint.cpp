/*
 * Opens a raw pseudo-terminal, optionally links a path to its slave, and runs a thread that polls
 * the master and a wake pipe. Bytes read from the master go to hooks.received. Before each poll
 * the thread calls hooks.due, which both does the timed work and returns the poll timeout. Other
 * threads nudge the thread through wake(), which writes one byte into the pipe. stop() sets
 * stopFlag_, wakes and joins the thread, then closes the descriptors. transmit writes on the
 * master, optionally paced per byte, and gives up once stopFlag_ is set.
 */
#include "ptyendpoint.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <pty.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace qlmsim {

namespace {

using std::chrono::milliseconds;

bool fail(QString* error, const QString& message) {
    if (error) *error = message;
    return false;
}

QString errnoText() {
    return QString::fromLocal8Bit(strerror(errno));
}

// readlink does not add a terminating NUL, so the result is built from the returned length. It is
// empty when the path is not a symlink or cannot be read.
QString readLinkTarget(const QString& link) {
    char buf[PATH_MAX];
    const QByteArray l = QFile::encodeName(link);
    const ssize_t n = ::readlink(l.constData(), buf, sizeof buf - 1);
    return n > 0 ? QFile::decodeName(QByteArray(buf, static_cast<int>(n))) : QString();
}

} // namespace

bool OpenRawPty(int& master, int& slave, QString& path, QString* error) {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return fail(error, QStringLiteral("cannot open a pseudo-terminal: %1").arg(errnoText()));
    char name[256];
    // On failure both ends are closed and set to -1, so a later closeFds does not close them a
    // second time.
    if (::ttyname_r(slave, name, sizeof name) != 0) {
        ::close(master);
        ::close(slave);
        master = slave = -1;
        return fail(error, QStringLiteral("cannot name the pseudo-terminal"));
    }
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    // CLOCAL makes the line ignore modem-control lines and CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    path = QString::fromLocal8Bit(name);
    return true;
}

PtyEndpoint::~PtyEndpoint() {
    stop();
}

bool PtyEndpoint::start(const QString& linkPath, Hooks hooks, QString* error) {
    std::lock_guard<std::mutex> life(lifeLock_);
    if (running_) return fail(error, QStringLiteral("it is already running"));
    QString path;
    if (!OpenRawPty(master_, slave_, path, error)) return false;
    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        const QString why = errnoText();
        // Closes the pty just opened; the pipe descriptors are still -1.
        closeFds();
        return fail(error, QStringLiteral("cannot create a pipe: %1").arg(why));
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    link_.clear();
    if (!linkPath.isEmpty()) {
        const QByteArray link = QFile::encodeName(linkPath);
        // A link left behind by an earlier run is replaced; anything else is not ours to remove.
        if (!readLinkTarget(linkPath).isEmpty()) ::unlink(link.constData());
        if (::symlink(path.toLocal8Bit().constData(), link.constData()) != 0) {
            const QString why = errnoText();
            closeFds();
            return fail(error, QStringLiteral("cannot create the link %1: %2").arg(linkPath, why));
        }
        link_ = linkPath;
    }
    path_ = path;
    hooks_ = std::move(hooks);
    stopFlag_ = false;
    // Runs last, so path_, hooks_ and the descriptors are in place before the thread reads them
    // without the lock.
    thread_ = std::thread([this] { run(); });
    running_ = true;
    return true;
}

void PtyEndpoint::stop() {
    std::lock_guard<std::mutex> life(lifeLock_);
    if (!running_) return;
    stopFlag_ = true;
    // Wakes the thread so that its poll returns now instead of after up to the timeout due() gave.
    // The join comes before closeFds so the thread never polls a closed descriptor.
    wake();
    thread_.join();
    closeFds();
    // Removes the link only while it still points at this pty, so a link that another run has
    // since replaced is kept.
    if (!link_.isEmpty() && readLinkTarget(link_) == path_) ::unlink(QFile::encodeName(link_).constData());
    link_.clear();
    running_ = false;
}

bool PtyEndpoint::running() const {
    std::lock_guard<std::mutex> life(lifeLock_);
    return running_;
}

QString PtyEndpoint::portPath() const {
    std::lock_guard<std::mutex> life(lifeLock_);
    return path_;
}

void PtyEndpoint::wake() {
    // Reads the atomic once; after closeFds it holds -1 and nothing is written.
    const int fd = wakeWrite_;
    if (fd < 0) return;
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &c, 1); // a full pipe already wakes it
}

void PtyEndpoint::closeFds() {
    for (int* fd : {&master_, &slave_, &wakeRead_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    // exchange takes the descriptor and leaves -1 in one step, so a later wake finds -1 and writes
    // nothing.
    const int w = wakeWrite_.exchange(-1);
    if (w >= 0) ::close(w);
}

// Returns true once t has come and false as soon as a stop is asked. It sleeps at most 50 ms at a
// time, so at 10 baud, where one byte takes 1 s, a stop still waits only about 50 ms.
bool PtyEndpoint::sleepUntil(Clock::time_point t) {
    // In slices, so that a stop is not held up by a slow baud rate.
    while (!stopFlag_.load()) {
        const auto now = Clock::now();
        if (now >= t) return true;
        std::this_thread::sleep_until(std::min(t, now + milliseconds(50)));
    }
    return false;
}

// Retries partial writes and EINTR. On the first EAGAIN it discards the bytes waiting on the slave
// side and tries again. A second EAGAIN, or any other error, drops the rest of the bytes.
void PtyEndpoint::writeBytes(const char* p, std::size_t n) {
    bool flushed = false;
    while (n > 0 && master_ >= 0) {
        const ssize_t w = ::write(master_, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && errno == EAGAIN && !flushed) {
            // Nobody has read the line for a long while: forget what waits there rather than
            // block, as bytes sent to an unplugged cable are lost.
            ::tcflush(slave_, TCIFLUSH);
            flushed = true;
        } else {
            return;
        }
    }
}

bool PtyEndpoint::transmit(const std::string& s, int baud, Clock::time_point notBefore) {
    if (s.empty()) return true;
    if (baud <= 0) {
        writeBytes(s.data(), s.size());
        return true;
    }
    // The default notBefore is the clock's epoch, so pacing then starts now. At 9600 baud, 3 bytes
    // leave about 1.04 ms, 2.08 ms and 3.13 ms after start.
    const auto start = std::max(Clock::now(), notBefore);
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A byte reaches the other end once its last bit has crossed the line.
        const auto due = start + std::chrono::ceil<Clock::duration>(
                                     std::chrono::duration<double>(10.0 * double(i + 1) / baud));
        // A stop partway through drops the remaining bytes and returns false.
        if (!sleepUntil(due)) return false;
        writeBytes(&s[i], 1);
    }
    return true;
}

void PtyEndpoint::run() {
    char buf[512];
    while (!stopFlag_.load()) {
        // Without a due hook the poll wakes every 500 ms. A negative result is clamped to 0, since
        // poll would wait forever on -1.
        const int waitMs = hooks_.due ? std::max(0, hooks_.due()) : 500;
        pollfd fds[2] = {{master_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int r = ::poll(fds, 2, waitMs);
        if (r < 0) {
            // Any error other than EINTR backs off 10 ms so that a failing poll does not spin.
            if (errno != EINTR) std::this_thread::sleep_for(milliseconds(10));
            continue;
        }
        if (fds[1].revents & POLLIN)
            while (::read(wakeRead_, buf, sizeof buf) > 0) {
            }
        if (fds[0].revents & POLLIN) {
            // One read of at most 512 bytes per pass, so due() also runs between the reads of a
            // long burst.
            const ssize_t got = ::read(master_, buf, sizeof buf);
            if (got > 0) {
                if (hooks_.received) hooks_.received(buf, got, Clock::now());
            } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
                std::this_thread::sleep_for(milliseconds(20)); // EIO: no slave side right now
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            std::this_thread::sleep_for(milliseconds(20)); // poll would return at once again
        }
    }
}

} // namespace qlmsim
