#include "support/childprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t StartChild(const std::function<int()>& body) {
    std::fflush(nullptr); // buffered output would be written twice
    const pid_t pid = ::fork();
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
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunInChild(const std::function<int()>& body) {
    return WaitChild(StartChild(body));
}

int RunWithFileSizeLimit(long bytes, const std::function<int()>& body) {
    return RunInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 102;
        return body();
    });
}
