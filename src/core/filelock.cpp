/*
 * Implements FileLock twice: on Windows over QLockFile, elsewhere over flock on a lock file opened
 * with O_CREAT. Acquire first lets go of whatever this object holds, then returns Acquired, Busy
 * once `wait` has passed while another holds the lock, or Failed on any other error; the
 * destructor releases. On the POSIX path Release unlinks the lock file before closing it, and
 * Acquire keeps only a lock whose descriptor is still the file now at the path.
 */
#include "core/filelock.h"

#include "core/timing.h"

#include <QtGlobal>
#include <algorithm>
#include <thread>

#ifdef Q_OS_WIN

#include <QLockFile>

FileLock::FileLock(const QString& lockPath) : path_(lockPath) {}

FileLock::~FileLock() {
    Release();
}

FileLock::Result FileLock::Acquire(std::chrono::milliseconds wait, QString* reason) {
    Release();
    auto* lock = new QLockFile(path_);
    // tryLock waits up to `wait` milliseconds; the QLockFile is kept only when it succeeds.
    if (lock->tryLock(int(wait.count()))) {
        qtLock_ = lock;
        return Result::Acquired;
    }
    // LockFailedError means another holder and becomes Busy; any other error is Failed.
    const bool busy = lock->error() == QLockFile::LockFailedError;
    delete lock;
    if (reason) *reason = QStringLiteral("the lock file %1 cannot be created").arg(path_);
    return busy ? Result::Busy : Result::Failed;
}

void FileLock::Release() {
    delete static_cast<QLockFile*>(qtLock_);
    qtLock_ = nullptr;
}

#else

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

FileLock::FileLock(const QString& lockPath) : path_(lockPath) {}

FileLock::~FileLock() {
    Release();
}

FileLock::Result FileLock::Acquire(std::chrono::milliseconds wait, QString* reason) {
    using Clock = std::chrono::steady_clock;
    Release();
    const QByteArray name = QFile::encodeName(path_);
    const auto deadline = Clock::now() + wait;
    for (;;) {
        // O_CREAT makes the file when missing; O_CLOEXEC keeps the descriptor out of child
        // processes.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (reason)
                *reason = QStringLiteral("the lock file %1 cannot be created (%2)")
                              .arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
            return Result::Failed;
        }
        // LOCK_NB returns at once, so the loop keeps its own deadline instead of blocking in
        // flock.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The previous holder removes the file as it lets go: a lock on a removed file
            // guards nothing, so take the one now in its place.
            struct stat held {
            }, current{};
            if (::fstat(fd, &held) == 0 && ::stat(name.constData(), &current) == 0 &&
                held.st_dev == current.st_dev && held.st_ino == current.st_ino) {
                fd_ = fd;
                return Result::Acquired;
            }
            ::close(fd);
        } else {
            const int err = errno;
            ::close(fd);
            // EWOULDBLOCK (someone holds it) and EINTR are retried until the deadline; any other
            // error ends the wait.
            if (err != EWOULDBLOCK && err != EINTR) {
                if (reason)
                    *reason = QStringLiteral("the lock file %1 cannot be locked (%2)")
                                  .arg(path_, QString::fromLocal8Bit(std::strerror(err)));
                return Result::Failed;
            }
        }
        const auto now = Clock::now();
        // A zero `wait` makes exactly one attempt before returning Busy.
        if (now >= deadline) return Result::Busy;
        // Never sleeps past the deadline: with 20 ms left and a longer poll interval, it sleeps 20
        // ms.
        std::this_thread::sleep_for(std::min<Clock::duration>(Timing().FileLockPoll, deadline - now));
    }
}

void FileLock::Release() {
    if (fd_ < 0) return;
    // Removed while still held, so that a waiter never locks a file nobody else will see.
    ::unlink(QFile::encodeName(path_).constData());
    ::close(fd_);
    fd_ = -1;
}

#endif
