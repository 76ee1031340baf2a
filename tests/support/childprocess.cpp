/*
 * Runs a piece of a test in a forked child and turns how it ended into an exit code. StartChild
 * forks and WaitChild reaps, and the other helpers are built on that pair. Codes from 101 mark the
 * harness's own failures: 101 an escaped exception, 102 setrlimit, 103 and 104 the switch to the
 * unprivileged user.
 */
#include "support/childprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t StartChild(const std::function<int()>& body) {
    std::fflush(nullptr); // buffered output would be written twice
    const pid_t pid = ::fork();
    // The parent returns the child's pid here, and a failed fork returns -1; only the child goes
    // on.
    if (pid != 0) return pid;
    int code = 100;
    try {
        code = body();
    } catch (...) {
        code = 101;
    }
    ::_exit(code); // no exit-time destructors of the parent's objects in the child
}

int WaitChild(pid_t pid) {
    if (pid < 0) return -1;
    int status = 0;
    // Retries when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunInChild(const std::function<int()>& body) {
    return WaitChild(StartChild(body));
}

int RunWithFileSizeLimit(long bytes, const std::function<int()>& body) {
    // The limit is set inside the child, so the test process keeps its own.
    return RunInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 102;
        return body();
    });
}

bool ChownTree(const QString& path, uid_t uid, gid_t gid) {
    if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0) return false;
    const QDir d(path);
    for (const QFileInfo& fi : d.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (fi.isDir() && !fi.isSymLink()) {
            if (!ChownTree(fi.filePath(), uid, gid)) return false;
        } else if (::chown(QFile::encodeName(fi.filePath()).constData(), uid, gid) != 0) {
            return false;
        }
    }
    return true;
}

int RunUnprivileged(const QString& handOver, const std::function<void()>& body) {
    const passwd* pw = ::getpwnam("nobody");
    // As root, the folder must first belong to nobody; with no such user or a failed chown, this
    // returns 103 before any fork.
    if (::geteuid() == 0 && (!pw || !ChownTree(handOver, pw->pw_uid, pw->pw_gid))) return 103;
    const uid_t uid = pw ? pw->pw_uid : 0;
    const gid_t gid = pw ? pw->pw_gid : 0;
    const int code = RunInChild([&] {
        // Groups and gid are dropped before setuid, because after setuid the child may no longer
        // change them.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            return 104;
        body();
        // The parent never sees the child's gtest assertions, so their outcome is passed back as
        // the exit code.
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    // The folder goes back, so that the test's cleanup may remove it.
    if (::geteuid() == 0) ChownTree(handOver, 0, 0);
    return code;
}
