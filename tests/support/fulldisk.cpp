/*
 * Runs one write in a forked child under a file-size limit and maps the child's exit code to a
 * verdict.
 */
#include "support/fulldisk.h"

#include <csignal>
#include <cstdio>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

ChildVerdict WriteOnFullDisk(long limitBytes, const std::function<bool()>& write) {
    std::fflush(nullptr); // nothing buffered may be written twice
    const pid_t pid = ::fork();
    // A failed fork is reported as Died, the same as a crash.
    if (pid < 0) return ChildVerdict::Died;
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(limitBytes), static_cast<rlim_t>(limitBytes)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        ::_exit(write() ? 1 : 0);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return ChildVerdict::Died;
    // Exit code 3 from a failed setrlimit, or any code other than 0 and 1, counts as Died.
    switch (WEXITSTATUS(status)) {
    case 1:
        return ChildVerdict::ReturnedTrue;
    case 0:
        return ChildVerdict::ReturnedFalse;
    default:
        return ChildVerdict::Died;
    }
}
