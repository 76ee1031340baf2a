// Reading every parameter of a model 8 device against the simulator paced at 9600 baud, compared
// with the time the bytes alone need on the line; then the processor time of an idle link.
// Goals: full read within 1.10 x the wire time; idle link below 1 % of one core.
#include "link/serialchannel.h"
#include "protocol/devicelink.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "simulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Paces the simulator and sets the wire-time bound below; the port is opened with the separate
// br__9600 constant, so both must name the same rate.
constexpr int kBaud = 9600;
// Timed reads after the warm-up; with 10, the median taken at index size/2 is the sixth fastest.
constexpr int kReads = 10;
constexpr int kIdleSeconds = 10;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Left-pads with zeros to width and leaves a wider number as it is: Decimal(7, 2) gives "07",
// Decimal(12345, 4) gives "12345".
std::string Decimal(int n, int width) {
    std::string s = std::to_string(n);
    return std::string(width > int(s.size()) ? width - s.size() : 0, '0') + s;
}

// Every byte of one full read as it crosses the line, CR included: request and reply of each
// present numeric and boolean parameter.
long WireBytes(const qlmsim::Simulator& sim) {
    long bytes = 0;
    // A numeric transaction is "Rkk\r" out and "Rkk:vvvv\r" back, 4 + 9 = 13 bytes while the value
    // fits four digits; the presence rows are only filled by UpdateCapabilities, so call this
    // after it.
    for (int k = 1; k <= 17; ++k) {
        if (!DeviceState.Capabilities.ParameterPresent[k]) continue;
        const std::string request = "R" + Decimal(k, 2) + "\r";
        const std::string reply = "R" + Decimal(k, 2) + ":" + Decimal(sim.parameter(k), 4) + "\r";
        bytes += long(request.size() + reply.size());
    }
    for (int k = 1; k <= 12; ++k) {
        if (!DeviceState.Capabilities.BoolParameterPresent[k]) continue;
        // A boolean transaction is "lkk\r" and "lkk:b\r", 4 + 6 = 10 bytes.
        const std::string request = "l" + Decimal(k, 2) + "\r";
        const std::string reply = "l" + Decimal(k, 2) + ":" + (sim.boolParameter(k) ? "1" : "0") + "\r";
        bytes += long(request.size() + reply.size());
    }
    return bytes;
}

double ProcessCpuSeconds() {
    // Sums user and system time of the whole process, every thread included, so the idle figure
    // below covers the receiver thread too.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Time on the processor of each thread, from the scheduler's own accounting (nanoseconds).
std::map<QString, double> ThreadCpuSeconds() {
    std::map<QString, double> out;
    const QString base = QStringLiteral("/proc/self/task");
    // Each entry under /proc/self/task is one thread; a thread that exits between the listing and
    // the open is skipped by the open check.
    for (const QString& tid : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(base + QLatin1Char('/') + tid + QStringLiteral("/schedstat"));
        QFile comm(base + QLatin1Char('/') + tid + QStringLiteral("/comm"));
        if (!stat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly)) continue;
        // The first field of schedstat is the nanoseconds run on a processor; comm ends in a
        // newline, hence the trim, and the thread id in the key keeps same-named threads apart.
        const double ns = QString::fromLatin1(stat.readAll()).split(QLatin1Char(' ')).value(0).toDouble();
        out[QString::fromLatin1(comm.readAll()).trimmed() + QLatin1Char('/') + tid] = ns / 1e9;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    qlmsim::Options o;
    o.model = 8;
    o.baud = kBaud;
    qlmsim::Simulator sim(o);
    QString error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 1;
    }
    DeviceLink link;
    SerialChannel& channel = link.Channel();
    // 8 data bits, no parity and one stop bit give the 10 bits per byte that the wire bound
    // assumes.
    channel.OpenPort(sim.portPath(), br__9600, pNone, db8bits, sbOne);
    if (!channel.IsOpen()) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(sim.portPath()),
                     qPrintable(channel.LastOpenErrorText()));
        return 1;
    }
    // The state is cleared and the receiver listening before IdentifyDevice, and
    // UpdateCapabilities must follow the identified type before any read or WireBytes uses the
    // presence rows.
    ClearDeviceState();
    link.SetReceiving(true);
    link.WaitUntilListening(1000);
    if (!IdentifyDevice() || DeviceState.DeviceType != 8) {
        std::fprintf(stderr, "the simulated device did not identify itself as model 8\n");
        return 1;
    }
    UpdateCapabilities();
    // The first full read is left out of the timings.
    if (!ReadAllParameters()) { // warm-up
        std::fprintf(stderr, "reading the parameters failed\n");
        return 1;
    }

    std::vector<double> times;
    for (int i = 0; i < kReads; ++i) {
        const auto t0 = Clock::now();
        if (!ReadAllParameters()) {
            std::fprintf(stderr, "reading the parameters failed in round %d\n", i + 1);
            return 1;
        }
        times.push_back(Seconds(Clock::now() - t0));
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const long bytes = WireBytes(sim);
    // Example: 1000 bytes at 9600 baud take 1000 * 10 / 9600 = 1.04 s.
    const double wire = double(bytes) * 10.0 / kBaud;
    int numeric = 0, boolean = 0;
    for (int k = 1; k <= 17; ++k) numeric += DeviceState.Capabilities.ParameterPresent[k] ? 1 : 0;
    for (int k = 1; k <= 12; ++k) boolean += DeviceState.Capabilities.BoolParameterPresent[k] ? 1 : 0;

    std::printf("full parameter read, model 8 at %d baud: %d numeric + %d boolean transactions\n", kBaud,
                numeric, boolean);
    std::printf("  measured per read   median %.2f ms   min %.2f ms   max %.2f ms   (%d reads)\n",
                median * 1e3, times.front() * 1e3, times.back() * 1e3, kReads);
    std::printf("  wire-time bound     %.2f ms   (%ld bytes at 10 bits each)\n", wire * 1e3, bytes);
    std::printf("  ratio               %.3f   (goal <= 1.10)\n", median / wire);
    // Whatever the median exceeds the bare line time by is spread evenly over the transactions of
    // one read.
    std::printf("  overhead per transaction %.3f ms\n", (median - wire) * 1e3 / (numeric + boolean));

    // Idle link: nothing arrives, the GUI thread sleeps, the receiver keeps cycling.
    const auto threadsBefore = ThreadCpuSeconds();
    const double cpuBefore = ProcessCpuSeconds();
    const auto w0 = Clock::now();
    const auto idleEnd = w0 + std::chrono::seconds(kIdleSeconds);
    while (Clock::now() < idleEnd) QThread::msleep(100);
    const double wall = Seconds(Clock::now() - w0);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const auto threadsAfter = ThreadCpuSeconds();
    std::printf(
        "idle link for %.1f s: process processor time %.1f ms = %.3f %% of one core   (goal < 1 %%)\n", wall,
        cpu * 1e3, 100.0 * cpu / wall);
    for (const auto& [name, after] : threadsAfter) {
        const auto before = threadsBefore.find(name);
        // A thread started during the window counts from zero; one that ended during it is not
        // listed, since only threadsAfter is walked.
        const double used = after - (before == threadsBefore.end() ? 0.0 : before->second);
        std::printf("  thread %-24s %.3f %%\n", qPrintable(name), 100.0 * used / wall);
    }

    return 0;
}
