/*
 * Helpers shared by the qlm-sim mains: the usage-error message, range-checked integer options, and
 * the loop that feeds standard-input lines to a command until a signal arrives.
 */
#include "simmain.h"

#include <QCommandLineParser>
#include <cerrno>
#include <cstdio>
#include <string>

#include <poll.h>
#include <unistd.h>

int UsageError(const QString& message) {
    std::fprintf(stderr, "qlm-sim: %s\nTry 'qlm-sim --help'.\n", qPrintable(message));
    return 1;
}

bool ReadNumberOption(const QCommandLineParser& p, const QString& name, int lo, int hi, int& out,
                      QString* error) {
    // An absent option leaves `out` unchanged, so the caller's default stands.
    if (!p.isSet(name)) return true;
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    // "--rssi 120" with 0..99, or "12x", gives false, and `out` is not changed.
    if (!ok || v < lo || v > hi) {
        if (error)
            *error = QStringLiteral("--%1 must be a number %2..%3, not \"%4\"")
                         .arg(name)
                         .arg(lo)
                         .arg(hi)
                         .arg(p.value(name));
        return false;
    }
    out = v;
    return true;
}

void RunCommandLines(int signalFd, const std::function<void(const QString&)>& command) {
    bool stdinOpen = true;
    std::string pending;
    for (;;) {
        // Once stdinOpen is false the descriptor becomes -1, which poll skips, and only the signal
        // can end the wait.
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        // Errors other than EINTR end the loop just as a signal does.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The signal is checked before standard input, so lines still unread when it comes are not
        // run.
        if (fds[0].revents & POLLIN) break;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[256];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                stdinOpen = false; // no commands any more; keep running until a signal
                continue;
            }
            pending.append(buf, static_cast<std::size_t>(n));
            // A line without its '\n' waits in pending and is run only once the newline arrives.
            // The handed line excludes the '\n' but keeps any CR.
            for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1))
                command(QString::fromLocal8Bit(pending.data(), static_cast<int>(eol)));
        }
    }
}
