#include "core/liveness.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The /proc/PID/stat field after the command name (which may hold spaces and parentheses).
QByteArray statField(qint64 pid, int index) {
#ifdef Q_OS_LINUX
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    const QByteArray stat = f.readAll();
    const int close = stat.lastIndexOf(')');
    if (close < 0) return QByteArray();
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.value(index);
#else
    Q_UNUSED(pid);
    Q_UNUSED(index);
    return QByteArray();
#endif
}

// Field 22 of /proc/PID/stat, the start time in clock ticks since boot: a pid used again by
// another process has another one.
QString processStart(qint64 pid) {
    return QString::fromLatin1(statField(pid, 19));
}

// The start as a time of day, to compare with a file's; invalid when it cannot be known.
QDateTime processStartTime(qint64 pid) {
#ifdef Q_OS_LINUX
    bool ok = false;
    const qint64 ticks = statField(pid, 19).toLongLong(&ok);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || perSecond <= 0) return QDateTime();
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly)) return QDateTime();
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith("btime ")) continue;
        const qint64 boot = line.mid(6).trimmed().toLongLong(&ok);
        if (!ok) return QDateTime();
        return QDateTime::fromMSecsSinceEpoch(boot * 1000 + ticks * 1000 / perSecond);
    }
#else
    Q_UNUSED(pid);
#endif
    return QDateTime();
}

// False when no process has this number; a process of another user (EPERM) is there.
bool pidInUse(qint64 pid) {
#ifdef Q_OS_UNIX
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
#else
    Q_UNUSED(pid);
    return true;
#endif
}

} // namespace

ProcessIdentity ThisProcess() {
    ProcessIdentity p;
    p.Pid = QCoreApplication::applicationPid();
    p.Host = QSysInfo::machineHostName();
    p.Boot = QString::fromLatin1(QSysInfo::bootUniqueId());
    p.Start = processStart(p.Pid);
    return p;
}

bool ProcessMayBeAlive(const ProcessIdentity& owner) {
    const ProcessIdentity me = ThisProcess();
    // Another machine's process (a database on a shared folder) cannot be looked at.
    if (owner.Host != me.Host) return true;
    if (!owner.Boot.isEmpty() && !me.Boot.isEmpty() && owner.Boot != me.Boot) return false;
    if (!pidInUse(owner.Pid)) return false;
    const QString start = processStart(owner.Pid);
    if (!owner.Start.isEmpty() && !start.isEmpty() && start != owner.Start) return false;
    return true;
}

bool FileWriterMayBeAlive(qint64 pid, const QDateTime& written) {
    if (!pidInUse(pid)) return false;
    const QDateTime started = processStartTime(pid);
    // The boot time is given in whole seconds: a start within two seconds of the write may be
    // the writer's own.
    return !started.isValid() || !written.isValid() || started <= written.addSecs(2);
}
