/*
 * Simulates a QLM controller on a pseudo-terminal. A Device sits behind mutex m, and a PtyEndpoint
 * thread does all the work on the line. receive() collects request frames, from a request letter
 * to CR. handleFrame() logs each frame, applies the faults, asks the Device for a reply and sends
 * it no earlier than the request would have crossed the line. due(), run before each poll, applies
 * script events, input steps, monitor frames and raw bytes queued by sendRaw, and completes sync()
 * calls. Public setters change state under m and wake the thread when timers or queued bytes
 * change. Sending happens outside m, so slow pacing does not hold up the setters.
 */
#include "simulator.h"

#include "device.h"
#include "ptyendpoint.h"
#include "script.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <pty.h>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace qlmsim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The oldest logged request is dropped once the list would exceed this.
constexpr int kMaxRequestsKept = 200000;
constexpr std::size_t kMaxFrame = 128; // no request is longer than 63 characters

bool fail(QString* error, const QString& message) {
    if (error) *error = message;
    return false;
}

template <class F> auto locked(std::mutex& m, F f) {
    std::lock_guard<std::mutex> l(m);
    return f();
}

// Keeps a periodic schedule without drift; ticks missed while busy are skipped, not bunched.
Clock::time_point nextTick(Clock::time_point due, int periodMs, Clock::time_point now) {
    // With a period of 100 ms due at 1000: at now 1050 the next tick is 1100, but at now 1250 the
    // next is 1350 rather than 1100.
    due += milliseconds(periodMs);
    return due <= now ? now + milliseconds(periodMs) : due;
}

} // namespace

QString behaviourDescription() {
    return QStringLiteral(
        "Emulates one QLM controller of model 1..9 on a pseudo-terminal and prints the path of\n"
        "its slave side (/dev/pts/N) on the first line of standard output. It answers every\n"
        "request of its generation (models 1..5 upper-case letters, 6..9 lower-case; T, U, R, W\n"
        "for both) and keeps quiet on anything else.\n"
        "\n"
        "Defaults of a fresh device: numeric parameter k = 10*k, boolean parameter k on when k is\n"
        "even, counter k = 1000*k, analog inputs 128 (all only for channels the model has, the\n"
        "others 0); outputs, inputs and alarms off; serialization all zero with a note of 22\n"
        "spaces. Channels the model lacks stay off; commands for them are still acknowledged.\n"
        "\n"
        "Counters: every rising edge of a present input (from --toggle-ms, --script or a command)\n"
        "adds 1 to every present counter, wrapping from 65535 to 0.\n"
        "Partial counters: the even-numbered counters 2, 4, 6 and 8; the request z zeroes them.\n"
        "\n"
        "--analog K=V[~N]: analog input K starts at V (0..255); with ~N each reply and monitor\n"
        "frame reads V plus a whole number drawn evenly from -N..N (same sequence every run).\n"
        "--counter K=V: counter K starts at V (0..65535). --refuse-param K: the device does not\n"
        "take parameter K (1..17): a write is acknowledged but the old value stays.\n"
        "\n"
        "--toggle-ms N: every N ms the present inputs, taken in channel order as the bits of a\n"
        "binary number, count up by one, and each present analog input k moves by 8*k (mod 256).\n"
        "\n"
        "--technician: the inputs follow a technician during a commissioning test instead: each\n"
        "present input in turn, in channel order, is off for two steps and on for the third while\n"
        "all others are off, one step every --toggle-ms (500 ms unless given).\n"
        "\n"
        "--script FILE: one event per line, \"<ms> input <k> <0|1>\", \"<ms> analog <k> <0..255>\"\n"
        "or \"<ms> alarm <k> <0|1>\", applied <ms> milliseconds after the start (k is 1..16, or\n"
        "1..4 for analog). Blank lines and lines starting with # are ignored; any other line is\n"
        "an error and the simulator does not start.\n"
        "\n"
        "Faults: --silent reads but answers nothing and sends no monitor frames; --drop-first\n"
        "answers a request only when the request frame just before it was the same, so each\n"
        "transaction needs exactly two attempts; --noise puts 1..3 bytes that start no frame\n"
        "before every frame sent; --wrong-index makes the R, W, L, l, B, b and F replies name the\n"
        "next index (the last wraps to 1); --lf sends LF after every CR.\n"
        "\n"
        "With --baud B every byte takes 10/B s on the line, and a reply starts only once its\n"
        "request would have crossed the line.");
}

struct Simulator::Impl {
    // Copies the options that can change later into guarded fields, so opt keeps what was given. A
    // negative analog or counter start keeps the device default; noise and refused parameters are
    // set for every channel.
    explicit Impl(Options o) : opt(std::move(o)), dev(opt.model) {
        faults = opt.faults;
        monitorMs = std::max(0, opt.monitorMs);
        toggleMs = std::max(0, opt.toggleMs);
        technician = opt.technician;
        analogWave = opt.analogWave;
        for (int k = 1; k <= 4; ++k) {
            if (opt.analog[k] >= 0) dev.setAnalog(k, opt.analog[k]);
            dev.setAnalogNoise(k, opt.analogNoise[k]);
        }
        for (int k = 1; k <= 8; ++k)
            if (opt.counters[k] >= 0) dev.setCounter(k, opt.counters[k]);
        for (int k = 1; k <= 17; ++k) dev.setParameterRefused(k, opt.refusedParameters[k]);
    }

    // Never changes, so baud, linkPath and scriptPath are read without m.
    const Options opt;

    // Guarded by m: the device and everything the other threads may change.
    mutable std::mutex m;
    Device dev;
    Faults faults;
    int monitorMs = 0;
    int toggleMs = 0;
    bool technician = false;
    bool analogWave = false;
    // Starts true so that the first due() schedules the timers.
    bool timersChanged = true;
    QStringList requests;
    QStringList ignoredPrefixes;
    // Bytes from sendRaw, sent whole on the next due() pass.
    std::string pendingRaw;
    std::string lastFrame;
    bool lastFrameDropped = false;
    // A fixed seed gives the same noise sequence each run. start does not reset it, so a restarted
    // simulator goes on from where the last run left off.
    unsigned noiseState = 12345;
    // sync(): the calls asked for, and the last one the thread has gone through.
    quint64 syncAsked = 0, syncDone = 0;
    std::condition_variable synced;

    // Atomic, so bytesHandled and bytesSent read them without m.
    std::atomic<qint64> handled{0}, sent{0};

    // The line; its thread runs due() and receive().
    PtyEndpoint line;
    // Script times count from t0, set by start.
    Clock::time_point t0;
    Clock::time_point nextMonitor, nextToggle;
    // The thread's own copies of the periods; a difference from monitorMs or toggleMs shows a
    // change.
    int curMonitor = 0, curToggle = 0;

    // Set before the thread starts, then used by the thread only.
    std::vector<ScriptEvent> script;
    std::size_t scriptPos = 0;
    std::string frame;
    bool inFrame = false;
    Clock::time_point frameStart;

    // Called with m held. line.wake only writes to the pipe and does not take m.
    void wakeLocked() { line.wake(); }

    // Noise, the frame, CR and the optional LF, as it goes on the line.
    std::string wireLocked(const std::string& payload) {
        // None of these is a letter the receiver takes for a frame start, nor CR.
        static const char noise[] = {'#', '&', '\x01', '\xA5', '!', '*', '~', '\x7F', '$', '%'};
        std::string s;
        if (faults.noise) {
            // A linear congruential step; its upper bits choose 1..3 noise bytes and then each
            // byte.
            noiseState = noiseState * 1103515245u + 12345u;
            const unsigned count = 1 + (noiseState >> 16) % 3;
            for (unsigned i = 0; i < count; ++i) {
                noiseState = noiseState * 1103515245u + 12345u;
                s += noise[(noiseState >> 16) % sizeof noise];
            }
        }
        s += payload;
        s += '\r';
        if (faults.lfAfterCr) s += '\n';
        return s;
    }

    void applyLocked(const ScriptEvent& e) {
        switch (e.kind) {
        case ScriptEvent::Input:
            // Any non-zero value means on.
            dev.setInput(e.channel, e.value != 0);
            break;
        case ScriptEvent::Analog:
            dev.setAnalog(e.channel, e.value);
            break;
        case ScriptEvent::Alarm:
            dev.setAlarm(e.channel, e.value != 0);
            break;
        }
    }

    // Bytes of one frame, paced as on a line of opt.baud; notBefore is when the line may start.
    void transmit(const std::string& s, Clock::time_point notBefore) {
        line.transmit(s, opt.baud, notBefore);
        // Counts the whole string even when a stop cut the sending short.
        sent += static_cast<qint64>(s.size());
    }
    Clock::time_point requestOnLine(std::size_t length, Clock::time_point firstByte) const {
        // When the last byte of a request would have arrived. At 9600 baud, 4 letters plus CR give
        // 5 bytes, about 5.2 ms after the first byte.
        if (opt.baud <= 0) return firstByte;
        return firstByte + std::chrono::ceil<Clock::duration>(
                               std::chrono::duration<double>(10.0 * double(length) / opt.baud));
    }

    void handleFrame() {
        std::string wire;
        {
            std::lock_guard<std::mutex> l(m);
            // Every frame is logged, including those then silenced, ignored or dropped.
            requests.append(QString::fromLatin1(frame.data(), static_cast<int>(frame.size())));
            if (requests.size() > kMaxRequestsKept) requests.removeFirst();
            const QString& logged = requests.last();
            const auto ignored = [&](const QString& p) { return logged.startsWith(p); };
            // Prefixes are matched against the logged Latin-1 text of the frame, without its CR.
            bool heard =
                !faults.silent && std::none_of(ignoredPrefixes.cbegin(), ignoredPrefixes.cend(), ignored);
            if (heard && faults.dropFirst) {
                // The second of two identical frames gets through; the next one starts over.
                heard = lastFrameDropped && lastFrame == frame;
                lastFrameDropped = !heard;
                lastFrame = frame;
            }
            std::string reply;
            // When there is no reply, wire stays empty and the transmit below sends nothing.
            if (heard && dev.answer(frame, faults.wrongIndex, reply)) wire = wireLocked(reply);
        }
        // The +1 counts the CR that ended the frame.
        transmit(wire, requestOnLine(frame.size() + 1, frameStart));
    }

    void receive(const char* p, ssize_t n, Clock::time_point at) {
        for (ssize_t i = 0; i < n; ++i) {
            const char c = p[i];
            // A request letter always starts a new frame, so an unfinished frame before it is
            // thrown away.
            if (isRequestLetter(c)) {
                frame.assign(1, c);
                inFrame = true;
                frameStart = at;
            } else if (!inFrame) {
                continue; // noise between frames
            } else if (c == '\r') {
                inFrame = false;
                handleFrame();
            } else {
                frame += c;
                // Past kMaxFrame characters collection stops, and the bytes up to the next request
                // letter are ignored.
                if (frame.size() > kMaxFrame) inFrame = false;
            }
        }
        handled += n; // after the replies, which a waiting test then finds counted
    }

    // What is due on the line now: script events, input steps, a monitor frame, raw bytes.
    // Returns how long the line may rest.
    int due() {
        const auto now = Clock::now();
        std::vector<std::string> out;
        quint64 syncing = 0;
        {
            std::lock_guard<std::mutex> l(m);
            // Snapshot of the sync calls made so far; they count as done once this pass has sent
            // its bytes.
            syncing = syncAsked;
            if (timersChanged) {
                // A timer restarts only when its period really changed, so setting the same value
                // again keeps its phase. Going from 0 to 200 ms gives the first monitor frame 200
                // ms later.
                if (monitorMs != curMonitor) nextMonitor = now + milliseconds(monitorMs);
                if (toggleMs != curToggle) nextToggle = now + milliseconds(toggleMs);
                curMonitor = monitorMs;
                curToggle = toggleMs;
                timersChanged = false;
            }
            // Applies, in order, every event whose time has passed, several in one pass when the
            // thread is late.
            for (; scriptPos < script.size() && t0 + milliseconds(script[scriptPos].atMs) <= now; ++scriptPos)
                applyLocked(script[scriptPos]);
            // At most one step per pass, however many periods were missed; nextTick skips the
            // rest.
            if (curToggle > 0 && now >= nextToggle) {
                if (technician)
                    dev.technicianStep();
                else
                    dev.toggleStep();
                nextToggle = nextTick(nextToggle, curToggle, now);
            }
            if (curMonitor > 0 && now >= nextMonitor) {
                if (analogWave) dev.analogWaveStep();
                // While silent, the wave and the schedule still advance; only the frame is
                // withheld.
                if (!faults.silent) out.push_back(wireLocked(dev.monitorFrame()));
                nextMonitor = nextTick(nextMonitor, curMonitor, now);
            }
            if (!pendingRaw.empty()) out.push_back(std::exchange(pendingRaw, {}));
        }
        // Sent after m is released, the monitor frame before the raw bytes.
        for (const auto& o : out) transmit(o, Clock::now());
        // syncDone moves up to the snapshot, and waiters whose ticket it reaches are woken.
        if (syncing != locked(m, [&] { return std::exchange(syncDone, syncing); })) synced.notify_all();
        // The line rests at most 500 ms, or less when a monitor frame, toggle step or script event
        // is due sooner.
        auto deadline = Clock::now() + milliseconds(500);
        if (curMonitor > 0) deadline = std::min(deadline, nextMonitor);
        if (curToggle > 0) deadline = std::min(deadline, nextToggle);
        if (scriptPos < script.size())
            deadline = std::min(deadline, t0 + milliseconds(script[scriptPos].atMs));
        return static_cast<int>(
            std::max<long long>(0, std::chrono::ceil<milliseconds>(deadline - Clock::now()).count()));
    }
};

Simulator::Simulator(Options o) : d(std::make_unique<Impl>(std::move(o))) {}

Simulator::~Simulator() {
    // Joins the line thread before Impl is freed, since the hooks use d.
    stop();
}

bool Simulator::start(QString* error) {
    if (d->line.running()) return fail(error, QStringLiteral("the simulator is already running"));
    if (model() < 1 || model() > 9) return fail(error, QStringLiteral("model %1 is not 1..9").arg(model()));
    if (d->opt.baud < 0) return fail(error, QStringLiteral("baud rate %1 is negative").arg(d->opt.baud));
    d->script.clear();
    // A bad script stops the start; its error is already in *error.
    if (!d->opt.scriptPath.isEmpty() && !loadScript(d->opt.scriptPath, d->script, error)) return false;
    {
        std::lock_guard<std::mutex> l(d->m);
        d->timersChanged = true;
    }
    // Set without m because the thread is not running yet. curMonitor and curToggle at 0 make the
    // first due() reschedule any non-zero period.
    d->curMonitor = d->curToggle = 0;
    d->scriptPos = 0;
    d->frame.clear();
    d->inFrame = false;
    d->handled = d->sent = 0;
    d->t0 = Clock::now();
    PtyEndpoint::Hooks hooks;
    // The hooks capture this and reach d, which stays alive until the destructor has stopped the
    // line.
    hooks.due = [this] { return d->due(); };
    hooks.received = [this](const char* p, ssize_t n, Clock::time_point at) { d->receive(p, n, at); };
    return d->line.start(d->opt.linkPath, hooks, error);
}

void Simulator::stop() {
    d->line.stop();
}

bool Simulator::running() const {
    return d->line.running();
}

QString Simulator::portPath() const {
    return d->line.portPath();
}

int Simulator::model() const {
    std::lock_guard<std::mutex> l(d->m);
    return d->dev.model();
}

void Simulator::setModel(int model) {
    // A model outside 1..9 is ignored.
    if (model < 1 || model > 9) return;
    std::lock_guard<std::mutex> l(d->m);
    d->dev.reset(model);
}

Faults Simulator::faults() const {
    std::lock_guard<std::mutex> l(d->m);
    return d->faults;
}

void Simulator::setFaults(const Faults& f) {
    std::lock_guard<std::mutex> l(d->m);
    d->faults = f;
    // Restarts the dropFirst pairing, so the next heard frame is dropped.
    d->lastFrameDropped = false;
}

void Simulator::stopAnswering(bool off) {
    std::lock_guard<std::mutex> l(d->m);
    d->faults.silent = off;
}

void Simulator::setIgnoredRequests(const QStringList& framePrefixes) {
    locked(d->m, [&] { d->ignoredPrefixes = framePrefixes; });
}

int Simulator::monitorMs() const {
    return locked(d->m, [&] { return d->monitorMs; });
}

void Simulator::setMonitorMs(int ms) {
    std::lock_guard<std::mutex> l(d->m);
    // Negative becomes 0, which turns the monitor off. The wake lets the new period take effect
    // without waiting up to 500 ms.
    d->monitorMs = std::max(0, ms);
    d->timersChanged = true;
    d->wakeLocked();
}

void Simulator::setToggleMs(int ms) {
    std::lock_guard<std::mutex> l(d->m);
    d->toggleMs = std::max(0, ms);
    d->timersChanged = true;
    d->wakeLocked();
}

void Simulator::setTechnician(bool on) {
    locked(d->m, [&] { d->technician = on; });
}

bool Simulator::technician() const {
    return locked(d->m, [&] { return d->technician; });
}

void Simulator::setAnalogWave(bool on) {
    locked(d->m, [&] { d->analogWave = on; });
}

void Simulator::setInput(int k, bool on) {
    locked(d->m, [&] { d->dev.setInput(k, on); });
}
void Simulator::setAnalog(int k, int value) {
    locked(d->m, [&] { d->dev.setAnalog(k, value); });
}
void Simulator::setAnalogNoise(int k, int noise) {
    locked(d->m, [&] { d->dev.setAnalogNoise(k, noise); });
}
void Simulator::setParameterRefused(int k, bool refused) {
    locked(d->m, [&] { d->dev.setParameterRefused(k, refused); });
}
void Simulator::setAlarm(int k, bool on) {
    locked(d->m, [&] { d->dev.setAlarm(k, on); });
}
bool Simulator::input(int k) const {
    return locked(d->m, [&] { return d->dev.input(k); });
}
int Simulator::analog(int k) const {
    return locked(d->m, [&] { return d->dev.analog(k); });
}
bool Simulator::alarm(int k) const {
    return locked(d->m, [&] { return d->dev.alarm(k); });
}
bool Simulator::output(int k) const {
    return locked(d->m, [&] { return d->dev.output(k); });
}
int Simulator::parameter(int k) const {
    return locked(d->m, [&] { return d->dev.parameter(k); });
}
void Simulator::setParameter(int k, int v) {
    locked(d->m, [&] { d->dev.setParameter(k, v); });
}
bool Simulator::boolParameter(int k) const {
    return locked(d->m, [&] { return d->dev.boolParameter(k); });
}
void Simulator::setBoolParameter(int k, bool v) {
    locked(d->m, [&] { d->dev.setBoolParameter(k, v); });
}
int Simulator::counter(int k) const {
    return locked(d->m, [&] { return d->dev.counter(k); });
}
void Simulator::setCounter(int k, int v) {
    locked(d->m, [&] { d->dev.setCounter(k, v); });
}
SerializationData Simulator::serialization() const {
    return locked(d->m, [&] { return d->dev.serialization; });
}
void Simulator::setSerialization(const SerializationData& s) {
    locked(d->m, [&] { d->dev.serialization = s; });
}
QStringList Simulator::requests() const {
    return locked(d->m, [&] { return d->requests; });
}
void Simulator::clearRequests() {
    locked(d->m, [&] { d->requests.clear(); });
}

qint64 Simulator::bytesHandled() const {
    return d->handled;
}

qint64 Simulator::bytesSent() const {
    return d->sent;
}

// True once the line thread has finished a due() pass that took its snapshot after this call. Raw
// bytes and timer changes made before the call have then been dealt with. False when not running
// or when the timeout passes.
bool Simulator::sync(int timeoutMs) {
    if (!running()) return false;
    std::unique_lock<std::mutex> l(d->m);
    const quint64 ticket = ++d->syncAsked;
    d->wakeLocked();
    // wait_for releases m while waiting, so the thread can take it.
    return d->synced.wait_for(l, milliseconds(timeoutMs), [&] { return d->syncDone >= ticket; });
}

void Simulator::sendRaw(const QByteArray& bytes) {
    std::lock_guard<std::mutex> l(d->m);
    // Appended to any bytes still queued and sent as they are, without noise, CR or LF.
    d->pendingRaw.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    d->wakeLocked();
}

} // namespace qlmsim
