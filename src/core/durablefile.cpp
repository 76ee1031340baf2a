#include "core/durablefile.h"

#include "core/liveness.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <QSaveFile>

bool WriteFileDurably(const QString& path, const QByteArray& content, QString* error) {
    QSaveFile f(path);
    const auto fail = [&] {
        if (error) *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        f.cancelWriting();
        return false;
    };
    if (!f.open(QIODevice::WriteOnly)) return fail();
    if (f.write(content) != content.size() || !f.flush()) return fail();
    if (!f.commit()) {
        if (error) *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

bool AppendFileDurably(const QString& path, const QByteArray& content, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::Append) || f.write(content) != content.size() || !f.flush()) {
        if (error) *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

int RemoveStaleTempFiles(const QString&) {
    return 0; // QSaveFile cleans up after itself
}

void SetDurableStepHook(DurableStepHook) {}

#else

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<unsigned> tempCounter{0};
std::atomic<DurableStepHook> stepHook{nullptr};

void reached(DurableStep step) {
    if (const DurableStepHook hook = stepHook.load()) hook(step);
}

QString tempPrefix(const QString& fileName) {
    return QLatin1Char('.') + fileName + QLatin1String(".tmp-");
}

bool fail(QString* error, const QString& text) {
    if (error) *error = text;
    return false;
}

QString reason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// Returns 0 or the errno of the write that failed.
int writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO; // a regular file that takes nothing would loop for ever
        data += n;
        size -= n;
    }
    return 0;
}

} // namespace

bool WriteFileDurably(const QString& path, const QByteArray& content, QString* error) {
    if (path.isEmpty()) return fail(error, QStringLiteral("cannot write a file without a name"));

    // A link stays a link: the file it points to is the one replaced.
    QFileInfo info(path);
    if (info.isSymLink()) info = QFileInfo(info.symLinkTarget());
    if (info.isDir()) return fail(error, QStringLiteral("cannot write %1: it is a folder").arg(path));
    const QString dir = info.absolutePath();
    const QFileInfo dirInfo(dir);
    if (!dirInfo.exists())
        return fail(error, QStringLiteral("cannot write %1: the folder %2 does not exist").arg(path, dir));
    if (!dirInfo.isDir())
        return fail(error, QStringLiteral("cannot write %1: %2 is not a folder").arg(path, dir));

    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    struct stat old {};
    const bool hasOld = ::stat(target.constData(), &old) == 0;
    if (hasOld && !S_ISREG(old.st_mode))
        return fail(error, QStringLiteral("cannot write %1: it is not a regular file").arg(path));
    // A file the user made read-only is not replaced behind their back.
    if (hasOld && ::access(target.constData(), W_OK) != 0)
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, reason(errno)));

    // A unique name beside the target, so the rename stays within one file system.
    const QByteArray base = QFile::encodeName(dir + QLatin1Char('/') + tempPrefix(info.fileName()));
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = base + QByteArray::number(qint64(::getpid())) + '-' +
               QByteArray::number(tempCounter.fetch_add(1)) + '-' +
               QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) return fail(error, QStringLiteral("cannot write %1: %2").arg(path, reason(errno)));

    const auto abandon = [&](int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.constData());
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, reason(err)));
    };
    // The replacement keeps the permissions of the file it replaces; a new file gets the umask's.
    if (hasOld && ::fchmod(fd, old.st_mode & 07777) != 0) return abandon(errno);
    if (const int err = writeAll(fd, content.constData(), content.size())) return abandon(err);
    reached(DurableStep::TempWritten);
    if (::fsync(fd) != 0) return abandon(errno);
    reached(DurableStep::TempSynced);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0 && errno != EINTR) return abandon(errno);
    if (::rename(temp.constData(), target.constData()) != 0) return abandon(errno);
    reached(DurableStep::Renamed);

    // Without this the rename itself may not survive a power cut.
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return true; // a folder we may write but not read: nothing more can be done
    const bool synced = ::fsync(dirFd) == 0 || errno == EINVAL;
    const int syncErr = errno;
    ::close(dirFd);
    if (synced) reached(DurableStep::FolderSynced);
    if (!synced)
        return fail(error, QStringLiteral("%1 was written, but its folder could not be flushed to disk (%2): "
                                          "the change may not survive a power cut")
                               .arg(path, reason(syncErr)));
    return true;
}

int RemoveStaleTempFiles(const QString& path) {
    QFileInfo info(path);
    if (info.isSymLink()) info = QFileInfo(info.symLinkTarget());
    const QString prefix = tempPrefix(info.fileName());
    QDir dir(info.absolutePath());
    int removed = 0;
    for (const QString& name :
         dir.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System)) {
        // The name goes on with the writer's process number and a dash.
        const QString rest = name.mid(prefix.size());
        bool ok = false;
        const qint64 pid = rest.left(rest.indexOf(QLatin1Char('-'))).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == qint64(::getpid())) continue;
        // Still running, or not ours to judge; a number taken since by a later process is not.
        if (FileWriterMayBeAlive(pid, QFileInfo(dir.filePath(name)).lastModified())) continue;
        if (QFile::remove(dir.filePath(name))) ++removed;
    }
    return removed;
}

void SetDurableStepHook(DurableStepHook hook) {
    stepHook.store(hook);
}

bool AppendFileDurably(const QString& path, const QByteArray& content, QString* error) {
    if (path.isEmpty()) return fail(error, QStringLiteral("cannot write a file without a name"));
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(error, QStringLiteral("cannot write %1: %2").arg(path, reason(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, reason(err)));
    }
    int err = writeAll(fd, content.constData(), content.size());
    // A terminal or a pipe (--trace /dev/stderr) cannot be synced, and needs not be.
    if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL) err = errno;
    if (err != 0) {
        // Only this program appends to the file, so its old end is where this append began.
        if (S_ISREG(st.st_mode) && ::ftruncate(fd, st.st_size) == 0) ::fsync(fd);
        ::close(fd);
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, reason(err)));
    }
    if (::close(fd) != 0 && errno != EINTR)
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, reason(errno)));
    return true;
}

#endif
