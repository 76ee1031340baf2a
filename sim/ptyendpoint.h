#pragma once
// One end of a simulated serial line on a pseudo-terminal, under both the controller and the
// modem simulator: the pty in raw mode with an optional link to it, a thread that polls the line
// and a wake pipe, and a paced transmitter that a stop cuts short.
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace qlmsim {

// Opens a pseudo-terminal in raw mode both ways (no echo, no CR/LF translation, no signals from
// the bytes), the master non-blocking, both ends closed on exec. False with the reason.
bool OpenRawPty(int& master, int& slave, QString& path, QString* error);

class PtyEndpoint {
  public:
    using Clock = std::chrono::steady_clock;
    struct Hooks {
        // Bytes read from the line, with the time they were read; on the endpoint's thread.
        std::function<void(const char* bytes, ssize_t n, Clock::time_point at)> received;
        // Before each poll, on the endpoint's thread: what is due now; returns how long the poll
        // may sleep at most, in milliseconds.
        std::function<int()> due;
    };

    PtyEndpoint() = default;
    ~PtyEndpoint(); // stops
    PtyEndpoint(const PtyEndpoint&) = delete;
    PtyEndpoint& operator=(const PtyEndpoint&) = delete;

    // Opens the pty, creates `linkPath` (when given; a link left by an earlier run is replaced)
    // and starts the thread. False with the reason when any of that fails or it already runs.
    bool start(const QString& linkPath, Hooks hooks, QString* error);
    // Joins the thread, closes the pty (the other end sees a hang-up) and removes the link.
    void stop();
    bool running() const;
    QString portPath() const;
    // The thread looks at what is due at once.
    void wake();
    // Writes `bytes` on the line. With a rate, each byte arrives once its ten bits would have
    // crossed a line of `baud`, the first no earlier than `notBefore`. False when a stop cut it short.
    bool transmit(const std::string& bytes, int baud, Clock::time_point notBefore = Clock::time_point());

  private:
    void run();
    void writeBytes(const char* p, std::size_t n);
    bool sleepUntil(Clock::time_point t);
    void closeFds();

    mutable std::mutex lifeLock_; // start, stop, and what they set
    bool running_ = false;
    QString path_, link_;
    Hooks hooks_;
    std::thread thread_;
    std::atomic<bool> stopFlag_{false};
    std::atomic<int> wakeWrite_{-1};
    int master_ = -1, slave_ = -1, wakeRead_ = -1;
};

} // namespace qlmsim
