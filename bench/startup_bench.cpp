// Whole-process figures, the programs started as a user starts them, each run several times
// (min, median, max):
//   qlmtester --simulate (offscreen): exec to "main window shown", to "first frame parsed", and
//     from that frame to the end of the process when it is told to quit there;
//   qlm-cli --port P identify against qlm-cli --help;
//   qlm-cli params read on a model 8 against the time its bytes need on the line, at 9600 and
//     115200 Bd (qlm-sim --baud paces the line);
//   qlm-cli watch on a quiet line: processor time and wake-ups per second.
// Goals: window shown within 0.25 s; identify within 5 x --help; params read within 1.15 x the
// wire time at 9600 Bd and 2.5 x at 115200 Bd; an idle watch below 0.1 % of one core.
#include "core/optionsrecord.h"
#include "protocol/devicestate.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats {
    double min = 0, median = 0, max = 0;
};

Stats Summary(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

void PrintRow(const char* what, const Stats& s) {
    std::printf("  %-44s median %8.1f ms   min %8.1f   max %8.1f\n", what, s.median, s.min, s.max);
}

// A started program with its standard output and error as pipes; standard input is empty.
struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;
    Clock::time_point started;
};

Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    // Everything the child needs is made before the fork: it only redirects and executes.
    std::vector<std::string> envStrings = env; // first, so that they win over inherited ones
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    std::vector<char*> envp, argv;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = args;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || null < 0) {
        std::perror("pipe");
        std::exit(1);
    }
    Child c;
    c.started = Clock::now();
    c.pid = fork();
    if (c.pid == 0) {
        dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(null);
    close(out[1]);
    close(err[1]);
    c.out = out[0];
    c.err = err[0];
    return c;
}

struct Finished {
    int status = -1;
    double ms = 0;
    std::string out, err;
    // When each complete line of standard error arrived, from the start.
    std::vector<std::pair<std::string, double>> errLines;
};

// Reads both pipes to their end, then reaps the child. Kills it after `limitMs`.
Finished Wait(Child& c, double limitMs = 20000) {
    Finished f;
    std::string errPending;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[2] = {{outOpen ? c.out : -1, POLLIN, 0}, {errOpen ? c.err : -1, POLLIN, 0}};
        const double left = limitMs - Ms(Clock::now() - c.started);
        if (left <= 0) {
            kill(c.pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left) + 1) < 0 && errno != EINTR) break;
        char buf[4096];
        if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
            const ssize_t n = read(c.out, buf, sizeof buf);
            if (n <= 0)
                outOpen = false;
            else
                f.out.append(buf, static_cast<size_t>(n));
        }
        if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            const ssize_t n = read(c.err, buf, sizeof buf);
            const double at = Ms(Clock::now() - c.started);
            if (n <= 0) {
                errOpen = false;
            } else {
                f.err.append(buf, static_cast<size_t>(n));
                errPending.append(buf, static_cast<size_t>(n));
                for (size_t nl; (nl = errPending.find('\n')) != std::string::npos;) {
                    f.errLines.emplace_back(errPending.substr(0, nl), at);
                    errPending.erase(0, nl + 1);
                }
            }
        }
    }
    waitpid(c.pid, &f.status, 0);
    f.ms = Ms(Clock::now() - c.started);
    close(c.out);
    close(c.err);
    return f;
}

bool ExitedWith(const Finished& f, int code) {
    return WIFEXITED(f.status) && WEXITSTATUS(f.status) == code;
}

// A simulated device for the qlm-cli runs; stops with the object.
class Sim {
  public:
    Sim(const std::string& bin, const std::vector<std::string>& options) {
        std::vector<std::string> args{bin + "qlm-sim"};
        args.insert(args.end(), options.begin(), options.end());
        child_ = Spawn(args);
        std::string line;
        char ch;
        while (read(child_.out, &ch, 1) == 1 && ch != '\n') line += ch;
        port_ = line;
    }
    ~Sim() {
        kill(child_.pid, SIGTERM);
        Wait(child_, 5000);
    }
    const std::string& Port() const { return port_; }

  private:
    Child child_;
    std::string port_;
};

std::vector<double> TimeRuns(int runs, const std::vector<std::string>& args, bool* failed) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        Child c = Spawn(args);
        const Finished f = Wait(c);
        if (!ExitedWith(f, 0)) {
            std::fprintf(stderr, "%s failed: %s", args[0].c_str(), f.err.c_str());
            *failed = true;
            return t;
        }
        t.push_back(f.ms);
    }
    return t;
}

// Processor time (clock ticks) and times scheduled, summed over the threads of a process.
struct ProcessLoad {
    double cpuSeconds = 0;
    long long scheduled = 0;
};

ProcessLoad LoadOf(pid_t pid) {
    ProcessLoad l;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(base.c_str());
    if (!d) return l;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream sched(base + "/" + e->d_name + "/schedstat");
        double runNs = 0, waitNs = 0;
        long long slices = 0;
        if (sched >> runNs >> waitNs >> slices) {
            l.cpuSeconds += runNs / 1e9;
            l.scheduled += slices;
        }
    }
    closedir(d);
    return l;
}

int Runs(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string bin = QCoreApplication::applicationDirPath().toStdString() + "/";
    const int runs = Runs("QLM_BENCH_RUNS", 10);
    bool failed = false;

    // Start-up as on a workstation that has run the program before: its settings exist.
    uint8_t language = 0;
    QString password;
    if (!ReadOptionsFile(OptionsFilePath(), language, password)) {
        QString why;
        if (!WriteOptionsFile(OptionsFilePath(), 1, QString(), &why)) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(OptionsFilePath()), qPrintable(why));
            return 1;
        }
        std::printf("(wrote %s, English, so that start-up shows no first-run message)\n",
                    qPrintable(OptionsFilePath()));
    }

    std::printf("qlmtester --simulate, offscreen, %d runs\n", runs);
    std::vector<double> shown, frame, shutdown;
    for (int i = 0; i < runs + 1; ++i) {
        Child c =
            Spawn({bin + "qlmtester", "--simulate"}, {"QT_QPA_PLATFORM=offscreen", "QLM_STARTUP_PROBE=quit"});
        const Finished f = Wait(c);
        double s = -1, fr = -1;
        for (const auto& [line, at] : f.errLines) {
            if (line.find("main window shown") != std::string::npos) s = at;
            if (line.find("first frame parsed") != std::string::npos) fr = at;
        }
        if (s < 0 || fr < 0 || !ExitedWith(f, 0)) {
            std::fprintf(stderr, "qlmtester did not report its start-up:\n%s", f.err.c_str());
            return 1;
        }
        if (i == 0) continue; // the first run warms the file cache and writes configcom.cfg
        shown.push_back(s);
        frame.push_back(fr);
        shutdown.push_back(f.ms - fr);
    }
    const Stats shownStats = Summary(shown);
    PrintRow("exec to main window shown", shownStats);
    PrintRow("exec to first frame parsed", Summary(frame));
    PrintRow("first frame to process end (quit, shutdown)", Summary(shutdown));
    std::printf("  main window shown: %s (goal <= 250 ms)\n\n", shownStats.median <= 250 ? "met" : "NOT met");

    {
        Sim sim(bin, {"--model", "8"});
        std::printf("qlm-cli identify against qlm-cli --help, %d runs each\n", 2 * runs);
        const Stats help = Summary(TimeRuns(2 * runs, {bin + "qlm-cli", "--help"}, &failed));
        const Stats identify =
            Summary(TimeRuns(2 * runs, {bin + "qlm-cli", "--port", sim.Port(), "identify"}, &failed));
        if (failed) return 1;
        PrintRow("qlm-cli --help", help);
        PrintRow("qlm-cli --port P identify", identify);
        std::printf("  ratio of medians %.2f (goal <= 5)\n\n", identify.median / help.median);
    }

    // Bytes of one params read on a model 8 as they cross the line, CR included: the type
    // request and reply, then each present parameter's request and reply.
    const CapabilitySet caps = CapabilitiesOf(8);
    long bytes = 2 + 4;                                                              // "T", "T08"
    for (int k = 1; k <= 17; ++k) bytes += caps.ParameterPresent[k] ? 4 + 9 : 0;     // "R07", "R07:0070"
    for (int k = 1; k <= 12; ++k) bytes += caps.BoolParameterPresent[k] ? 4 + 6 : 0; // "l02", "l02:1"
    const struct {
        int baud;
        double goal;
    } lines[] = {{9600, 1.15}, {115200, 2.5}};
    for (const auto& line : lines) {
        Sim sim(bin, {"--model", "8", "--baud", std::to_string(line.baud)});
        const double wireMs = 1000.0 * double(bytes) * 10.0 / line.baud;
        std::printf("qlm-cli params read, model 8 at %d Bd, %d runs\n", line.baud, runs);
        const Stats read = Summary(TimeRuns(
            runs,
            {bin + "qlm-cli", "--port", sim.Port(), "--baud", std::to_string(line.baud), "params", "read"},
            &failed));
        if (failed) return 1;
        PrintRow("whole process", read);
        std::printf(
            "  wire time %.1f ms (%ld bytes at 10 bits each); ratio of the median %.2f (goal <= %.2f)\n\n",
            wireMs, bytes, read.median / wireMs, line.goal);
    }

    {
        Sim sim(bin, {"--model", "8"}); // sends nothing unasked
        const int seconds = 10;
        std::printf("qlm-cli watch on a quiet line, %d s after the first second\n", seconds);
        Child c =
            Spawn({bin + "qlm-cli", "--port", sim.Port(), "watch", "--seconds", std::to_string(seconds + 2)});
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const ProcessLoad before = LoadOf(c.pid);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const ProcessLoad after = LoadOf(c.pid);
        const double wall = Ms(Clock::now() - t0) / 1000.0;
        kill(c.pid, SIGTERM); // the figures are taken; its own end is not what is measured
        Wait(c, 5000);
        const double cpu = 100.0 * (after.cpuSeconds - before.cpuSeconds) / wall;
        std::printf("  processor %.3f %% of one core, %.1f wake-ups/s over all threads (goal <= 0.1 %%)\n",
                    cpu, double(after.scheduled - before.scheduled) / wall);
    }
    return 0;
}
