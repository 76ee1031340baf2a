/*
 * Turns stop signals into a call on the Qt event loop. The signal handler writes one byte into a
 * non-blocking pipe, and a QSocketNotifier on the pipe's read end drains it and calls onStop. The
 * original actions are kept in Saved and put back by the destructor. On Windows the class does
 * nothing.
 */
#include "core/stopsignals.h"

#include <QSocketNotifier>
#include <QtGlobal>

#ifdef Q_OS_WIN

struct StopSignals::Saved {};
StopSignals::StopSignals(std::function<void()>) {}
StopSignals::~StopSignals() = default;

#else

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kStopSignals[3] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kIgnored[2] = {SIGPIPE, SIGXFSZ};
// The pipe is global because a signal handler can reach only global state.
int g_stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int) {
    // write may change errno, and the interrupted code must see its own errno afterwards.
    const int saved = errno;
    const char c = 1;
    // The write end is non-blocking, so a full pipe drops the byte instead of blocking inside the
    // handler.
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &c, 1);
    errno = saved;
}

} // namespace

struct StopSignals::Saved {
    struct sigaction stop[3]{};
    struct sigaction ignored[2]{};
    bool installed = false;
};

StopSignals::StopSignals(std::function<void()> onStop) : saved_(std::make_unique<Saved>()) {
    // If the pipe cannot be made, nothing is installed, and `installed` stays false so the
    // destructor restores nothing.
    if (::pipe2(g_stopPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [onStop] {
        char buf[64];
        // All waiting bytes are drained, so several signals that arrive together lead to a single
        // onStop call.
        while (::read(g_stopPipe[0], buf, sizeof buf) > 0) {
        }
        onStop();
    });
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &sa, &saved_->stop[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < 2; ++i) ::sigaction(kIgnored[i], &ignore, &saved_->ignored[i]);
    saved_->installed = true;
}

StopSignals::~StopSignals() {
    // Handlers are restored before the pipe closes, so the handler never writes to a closed
    // descriptor.
    if (saved_->installed) {
        for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &saved_->stop[i], nullptr);
        for (int i = 0; i < 2; ++i) ::sigaction(kIgnored[i], &saved_->ignored[i], nullptr);
    }
    notifier_.reset();
    for (int& fd : g_stopPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

#endif
