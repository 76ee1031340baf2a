#pragma once
// "Is the process that left this behind still running?" for a running test record, a serial
// port's lock file and a durable write's temporary file. A process number alone is not enough:
// after the owner ended, the number may name another process, so its start (and the machine's
// boot) are compared as well.
#include <QDateTime>
#include <QString>

// Who owns something: this process on this host since this boot.
struct ProcessIdentity {
    qint64 Pid = 0;
    QString Host, Boot, Start; // Start: the process's start in clock ticks since boot
};
ProcessIdentity ThisProcess();
// False only when the process is known to be gone (or its pid now names another process).
bool ProcessMayBeAlive(const ProcessIdentity& owner);
// For a file of this machine that names only its writer's process number: false when no process
// has that number, or the one that has it started after the file was last written (`written`).
bool FileWriterMayBeAlive(qint64 pid, const QDateTime& written);
