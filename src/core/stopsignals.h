#pragma once
// SIGINT, SIGTERM and SIGHUP turned into a call on the event loop, so that a program ended by a
// logout, Ctrl+C or a closed terminal runs its normal ending (ports closed, lock files removed)
// instead of dying where it stands. The handler only writes one byte into a pipe. One at a time;
// the previous handlers come back when it goes. Also ignores SIGPIPE and SIGXFSZ while it lives:
// a reader that went away or a file past the size limit becomes a failed write with its reason.
#include <functional>
#include <memory>

class QSocketNotifier;

class StopSignals {
  public:
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
