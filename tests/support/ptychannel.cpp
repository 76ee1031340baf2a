/*
 * Plays the device end of a pseudo-terminal. It writes to the master and reads from it what the
 * channel sent, and writes only the marker to the slave. Every read polls with short 5 ms waits
 * until a steady-clock deadline, so each call is bounded by its `ms`.
 */
#include "support/ptychannel.h"

#include <cerrno>
#include <chrono>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

// Bytes from `fd` up to and including `stop`, or what came within `ms`; `found` says which.
std::string ReadUntil(int fd, char stop, int ms, bool& found) {
    std::string out;
    found = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        char c;
        // Reading one byte at a time means nothing after `stop` is taken from the line.
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) {
            out += c;
            if (c == stop) {
                found = true;
                break;
            }
            continue;
        }
        // When no byte came, poll waits up to 5 ms for input before the deadline is checked again.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 5);
    }
    return out;
}
} // namespace

void DevicePty::Write(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(master(), s.data() + done, s.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        else
            PumpFor(2);
    }
}

std::string DevicePty::ReadFrame(int ms) {
    bool found;
    // `found` is ignored, so a read that times out returns whatever bytes came, even without a CR.
    return ReadUntil(master(), '\r', ms, found);
}

std::string DevicePty::Drain(int ms) {
    std::string out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    // Drain always uses up the whole window, even after the data have stopped.
    while (Clock::now() < deadline) {
        char buf[256];
        const ssize_t n = ::read(master(), buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        pollfd p{master(), POLLIN, 0};
        ::poll(&p, 1, 5);
    }
    return out;
}

std::string DevicePty::Fenced(int ms) {
    // A byte no sender or channel test sends.
    constexpr char kMarker = '\x1D';
    // A byte written on the slave reaches the master's read queue behind everything the channel
    // wrote before it.
    if (::write(slave(), &kMarker, 1) != 1) return "(no marker: " + Drain(ms) + ")";
    bool found;
    std::string out = ReadUntil(master(), kMarker, ms, found);
    if (!found) return out + "(marker lost)";
    // The marker itself is removed, leaving only the channel's bytes.
    out.pop_back();
    return out;
}

int DevicePty::PendingAtSlave() const {
    int n = 0;
    // The result is -1 when the ioctl fails.
    return ::ioctl(slave(), FIONREAD, &n) == 0 ? n : -1;
}
