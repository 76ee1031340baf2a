/*
 * Simulates a Hayes-style GSM modem on a pseudo-terminal. Bytes from the line go through
 * Impl::receive: in command mode it collects a line and runs what follows "AT", and in a call it
 * watches for the "+++" escape and the handshake byte. Every answer is appended to an outbox under
 * the state mutex m and sent later by flush, outside that mutex and under writeLock, paced at the
 * current baud. PtyEndpoint drives two hooks: received for incoming bytes, and due, which
 * completes a pending escape and returns how many milliseconds it wants to wait before the next
 * call. The public methods lock the same mutex, change state or queue a result, and then flush.
 */
#include "modem.h"

#include "ptyendpoint.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <pty.h>
#include <string>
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

// commandByteLocked clears the buffered line on its 257th byte, so collection starts over from
// whatever follows.
constexpr int kMaxLine = 256; // a longer command line is dropped, as a modem's buffer overflows

// Always returns false, so a caller can write "return fail(error, ...)".
bool fail(QString* error, const QString& message) {
    if (error) *error = message;
    return false;
}

// The values are the numeric codes sent after ATV0; resultLocked writes int(r).
enum Result { OK = 0, CONNECT = 1, RING = 2, NO_CARRIER = 3, ERROR = 4 };

const char* resultWord(Result r) {
    switch (r) {
    case OK:
        return "OK";
    case CONNECT:
        return "CONNECT";
    case RING:
        return "RING";
    case NO_CARRIER:
        return "NO CARRIER";
    case ERROR:
        return "ERROR";
    }
    // Reached only by a value outside the enum, which then reads as ERROR.
    return "ERROR";
}

} // namespace

QString modemBehaviourDescription() {
    return QStringLiteral(
        "--modem: a Hayes GSM modem instead of the controller. It starts in command mode with\n"
        "result words (\"\\r\\nOK\\r\\n\"); ATV0 switches to numeric codes (\"0\\r\": 0 OK,\n"
        "1 CONNECT, 2 RING, 3 NO CARRIER, 4 ERROR), ATV1 back, ATE0/ATE1 switch the echo, ATZ\n"
        "and AT&F put back the start-up state. A command line is what follows \"AT\" up to the\n"
        "CR; anything before \"AT\" is ignored. Basic commands and S registers are accepted.\n"
        "GSM: AT+CREG? gives \"+CREG: 0,<stat>\", AT+COPS? \"+COPS: 0,0,\\\"<name>\\\"\" while\n"
        "registered (1 or 5), AT+CSQ \"+CSQ: <rssi>,<ber>\", each line ended by CR LF before\n"
        "the result; AT+COPS=... and other settings answer OK.\n"
        "Calls: \"ring\" sends RING; ATA is answered with CONNECT and the line goes to the\n"
        "caller, who answers the handshake byte \"U\" with \"U\". \"+++\" with the guard time of\n"
        "silence before and after brings the modem back to command mode (OK); ATH or a caller\n"
        "hanging up (\"hangup\") ends the call. A pseudo-terminal has no DTR line, so a DTR\n"
        "drop goes unnoticed. --baud paces what the modem sends, as for the controller.");
}

struct ModemSimulator::Impl {
    // Live settings start from the options; start() resets them again.
    explicit Impl(ModemOptions o) : opt(std::move(o)) { resetSettingsLocked(); }

    // The start-up state that ATZ, AT&F and start() go back to. The set* methods change only the
    // live copies, which the next reset overwrites.
    const ModemOptions opt;

    mutable std::mutex m; // everything below, and every write to the line
    bool echo = false;
    // When set, results stay in words even after ATV0; resultLocked, infoLocked and numeric() all
    // test it.
    bool wordsOnly = false;
    bool numericCodes = false;
    int registration = 1;
    std::string operatorName;
    int rssi = 17, ber = 99;
    // When off, ATA gets no reply at all.
    bool answerConnects = true;
    bool callerHandshake = true;
    // While set, writeLocked drops every answer; only sendRaw gets bytes past it.
    bool silent = false;
    int baud = 0;
    bool carrier = false;  // a call is up
    bool dataMode = false; // the line belongs to the caller
    // Command-mode bytes since the last CR, with LFs left out.
    std::string line;
    // Plain strings, copied out on request: nothing is shared with the caller's thread.
    std::vector<std::string> commands;
    std::string received;
    // Escape detection in a call.
    Clock::time_point lastByte;
    // '+' bytes of a possible escape; 3 means the guard time after them is running until
    // escapeDue.
    int pluses = 0;
    Clock::time_point escapeDue;
    // What waits to go on the line: written outside the state lock, so that pacing it holds up
    // no caller and a stop cuts it short.
    std::string outbox;
    std::mutex writeLock; // one writer on the line at a time, in the order the bytes were queued
    // Bytes received and answered; read by handledBytes without taking m.
    std::atomic<qint64> handled{0};
    PtyEndpoint pty;

    // Leaves carrier, dataMode, the partial line, the outbox and silent untouched; result codes
    // always go back to words.
    void resetSettingsLocked() {
        echo = opt.echo;
        wordsOnly = opt.wordsOnly;
        numericCodes = false;
        registration = opt.registration;
        operatorName = opt.operatorName.toStdString();
        rssi = opt.rssi;
        ber = opt.ber;
        answerConnects = opt.answerConnects;
        callerHandshake = opt.callerHandshake;
        baud = opt.baud;
    }

    // Dropped here, so answers made while silent are never sent later either.
    void writeLocked(const std::string& s) {
        if (!silent) outbox += s;
    }

    // Sends what was queued; on any thread, without the state lock held.
    void flush() {
        // writeLock is taken before m and held through transmit, so a second flush waits and
        // batches leave in queue order; m is held only for the swap, so other threads can queue
        // during a slow paced send. Nothing that holds m may call flush.
        std::lock_guard<std::mutex> w(writeLock);
        std::string bytes;
        int rate = 0;
        {
            std::lock_guard<std::mutex> l(m);
            bytes.swap(outbox);
            rate = baud;
        }
        pty.transmit(bytes, rate);
    }

    void resultLocked(Result r) {
        // ATV0 gives "0\r"; words give "\r\nOK\r\n".
        if (numericCodes && !wordsOnly)
            writeLocked(std::to_string(int(r)) + "\r");
        else
            writeLocked(std::string("\r\n") + resultWord(r) + "\r\n");
    }

    // Numeric mode drops the leading CR LF: "+CSQ: 17,99\r\n" followed by "0\r".
    void infoLocked(const std::string& text) {
        if (numericCodes && !wordsOnly)
            writeLocked(text + "\r\n");
        else
            writeLocked("\r\n" + text + "\r\n");
    }

    // Resetting pluses and lastByte means a "+++" needs a full guard time of silence counted from
    // the connect.
    void goOnlineLocked() {
        resultLocked(CONNECT);
        carrier = true;
        dataMode = true;
        pluses = 0;
        lastByte = Clock::now();
    }

    // "+CREG?", "+COPS?", "+CSQ", "+COPS=3,0", ...: the rest of the line is one command.
    Result extendedLocked(const std::string& cmd) {
        // In 3GPP terms, stat 1 is registered at home and 5 is registered roaming.
        const bool registered = registration == 1 || registration == 5;
        if (cmd == "+CREG?") {
            infoLocked("+CREG: 0," + std::to_string(registration));
        } else if (cmd == "+COPS?") {
            // An unregistered modem reports "+COPS: 0" with no operator name.
            infoLocked(registered ? "+COPS: 0,0,\"" + operatorName + "\"" : "+COPS: 0");
        } else if (cmd == "+CSQ") {
            infoLocked("+CSQ: " + std::to_string(rssi) + "," + std::to_string(ber));
        } else if (cmd.find('=') == std::string::npos && cmd.find('?') == std::string::npos) {
            return ERROR;
        }
        return OK;
    }

    // One command line, from after "AT" to before the CR.
    void executeLocked(std::string body) {
        // Uppercasing lets "ate0" work, and it also uppercases the arguments of extended commands.
        for (char& ch : body) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        std::size_t i = 0;
        // Takes one digit if one follows; otherwise returns fallback and consumes nothing, so a
        // bare "E" means E0 and a bare "V" means V0.
        const auto digit = [&](int fallback) {
            if (i < body.size() && body[i] >= '0' && body[i] <= '9') return body[i++] - '0';
            return fallback;
        };
        // Basic commands run one after another on one line: "E0V0" sets both, then a single result
        // follows.
        while (i < body.size()) {
            const char c = body[i++];
            switch (c) {
            case ' ':
                break;
            case '+':
                // The rest of the line is one extended command, so "+CSQ;E0" matches nothing, has
                // no '=' or '?', and gives ERROR.
                resultLocked(extendedLocked("+" + body.substr(i)));
                return;
            case 'E':
                echo = digit(0) == 1;
                break;
            case 'V':
                // V0 means numeric codes; V1, or any other digit, means words.
                numericCodes = digit(0) == 0;
                break;
            case 'Z':
                digit(0);
                carrier = false;
                // The reset happens in the middle of the line, so later commands still apply:
                // "ZE1" ends with echo on.
                resetSettingsLocked();
                break;
            case 'H':
                digit(0);
                // Ends the call with no NO CARRIER; the line's OK follows.
                carrier = false;
                break;
            case '&':
                if (i < body.size()) {
                    const char what = body[i++];
                    digit(0);
                    // Only &F resets; any other '&' letter consumes its digit and does nothing.
                    if (what == 'F') resetSettingsLocked();
                }
                break;
            case 'Q':
            case 'X':
            case 'L':
            case 'M':
                digit(0);
                break;
            // S registers are not stored; each query answers "000", and an assignment only skips
            // its digits.
            case 'S':
                // S<n>=<v> or S<n>?
                while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i;
                if (i < body.size() && body[i] == '?') {
                    ++i;
                    infoLocked("000");
                } else if (i < body.size() && body[i] == '=') {
                    ++i;
                    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i;
                }
                break;
            case 'A':
                // Answer: the result is CONNECT (or nothing, when the caller has gone).
                if (answerConnects) goOnlineLocked();
                // The rest of the line is ignored and no OK follows. With answerConnects off the
                // modem stays silent.
                return;
            case 'O':
                // After an escape, "ATO" returns to the call while the carrier is up.
                if (carrier) return goOnlineLocked();
                resultLocked(NO_CARRIER);
                return;
            case 'D':
                // Dialling never connects.
                resultLocked(NO_CARRIER);
                return;
            default:
                // Any other character, for example the 'I' of "ATI", gives ERROR and ends the
                // line.
                resultLocked(ERROR);
                return;
            }
        }
        // Sent once all the commands are done, and also for a bare "AT".
        resultLocked(OK);
    }

    void commandByteLocked(char c) {
        // Echo comes before the CR test, so the CR and any LF are echoed too.
        if (echo) writeLocked(std::string(1, c));
        if (c == '\r') {
            // What precedes "AT" is not part of the command (the escape sequence, noise).
            std::size_t at = std::string::npos;
            // Finds the first "AT" in any case: "xxatH0" records "atH0" and runs "H0".
            for (std::size_t k = 0; k + 1 < line.size(); ++k)
                if (std::toupper(static_cast<unsigned char>(line[k])) == 'A' &&
                    std::toupper(static_cast<unsigned char>(line[k + 1])) == 'T') {
                    at = k;
                    break;
                }
            if (at != std::string::npos) {
                // The log keeps the original case and the "AT" prefix.
                commands.push_back(line.substr(at));
                executeLocked(line.substr(at + 2));
            }
            // A line with no "AT" is dropped without any result.
            line.clear();
        } else if (c != '\n') {
            line += c;
            if (line.size() > kMaxLine) line.clear();
        }
    }

    void callByteLocked(char c, Clock::time_point now) {
        const milliseconds guard(opt.guardMs);
        // The first '+' counts only after guard ms of silence; the second and third count at any
        // time. A fourth '+' or any other byte sets the count back to 0. With a guard of 1000 ms:
        // one second of silence, then "+++", puts escapeDue one second later.
        if (c == '+' && ((pluses == 0 && now - lastByte >= guard) || (pluses > 0 && pluses < 3))) {
            if (++pluses == 3) escapeDue = now + guard;
        } else {
            pluses = 0;
            // Only 'U' gets a reply; all other call bytes are swallowed.
            if (c == 'U' && callerHandshake) writeLocked("U");
        }
        // Updated for every byte, pluses included, so the silence before a new escape is counted
        // from the last byte of any kind.
        lastByte = now;
    }

    void receive(const char* p, ssize_t n) {
        std::lock_guard<std::mutex> l(m);
        const auto now = Clock::now();
        // The mode is tested for each byte: an ATA or ATO CR in a chunk switches the bytes after
        // it to call handling.
        for (ssize_t i = 0; i < n; ++i) {
            // The log holds every byte, in both modes.
            received += p[i];
            if (dataMode)
                callByteLocked(p[i], now);
            else
                commandByteLocked(p[i]);
        }
    }

    // Milliseconds until the escape sequence completes, or -1 when none is pending.
    int escapeCheck() {
        std::lock_guard<std::mutex> l(m);
        if (!dataMode || pluses != 3) return -1;
        const auto now = Clock::now();
        // Rounded up, so a pending escape never reports 0 before it is due: 0.3 ms left gives 1.
        if (now < escapeDue)
            return static_cast<int>(std::chrono::ceil<milliseconds>(escapeDue - now).count());
        dataMode = false; // the call stays up until ATH
        pluses = 0;
        // Bytes from before the escape do not join the next command.
        line.clear();
        resultLocked(OK);
        return -1;
    }
};

ModemSimulator::ModemSimulator(ModemOptions o) : d(std::make_unique<Impl>(std::move(o))) {}

ModemSimulator::~ModemSimulator() {
    // Stopping in the destructor body ends the pty while d still exists, which the hooks need
    // because they capture this.
    stop();
}

bool ModemSimulator::start(QString* error) {
    if (d->pty.running()) return fail(error, QStringLiteral("the modem is already running"));
    {
        // Call state, partial command, pending output and settings are reset, but the received and
        // commands logs are kept; clearReceived empties those.
        std::lock_guard<std::mutex> l(d->m);
        d->carrier = false;
        d->dataMode = false;
        d->line.clear();
        d->outbox.clear();
        d->resetSettingsLocked();
    }
    PtyEndpoint::Hooks hooks;
    // Called by PtyEndpoint with each chunk read; its timestamp is not used.
    hooks.received = [this](const char* p, ssize_t n, PtyEndpoint::Clock::time_point) {
        d->receive(p, n);
        d->flush(); // waits for a flush on another thread that took these answers along
        // Counted after the flush, so a rise in handledBytes means the answers to these bytes have
        // already been sent.
        d->handled.fetch_add(n);
    };
    hooks.due = [this] {
        const int escapeMs = d->escapeCheck();
        d->flush();
        // Returns the time left before the escape completes, or 500 ms when none is pending. Each
        // call also sends the OK of an escape that has just completed.
        return escapeMs >= 0 ? escapeMs : 500;
    };
    return d->pty.start(d->opt.linkPath, hooks, error);
}

void ModemSimulator::stop() {
    d->pty.stop();
}

bool ModemSimulator::running() const {
    return d->pty.running();
}

QString ModemSimulator::portPath() const {
    return d->pty.portPath();
}

void ModemSimulator::ring() {
    {
        std::lock_guard<std::mutex> l(d->m);
        // RING is sent only in command mode; during a call nothing is queued.
        if (!d->dataMode) d->resultLocked(RING);
    }
    d->flush();
}

void ModemSimulator::connect() {
    {
        std::lock_guard<std::mutex> l(d->m);
        // Goes online with CONNECT without waiting for ATA, also when a call is held in command
        // mode after an escape.
        if (!d->dataMode) d->goOnlineLocked();
    }
    d->flush();
}

void ModemSimulator::hangUp() {
    {
        std::lock_guard<std::mutex> l(d->m);
        // Without a carrier nothing happens, so a second hang-up sends nothing.
        if (!d->carrier) return;
        d->carrier = false;
        d->dataMode = false;
        d->pluses = 0;
        d->resultLocked(NO_CARRIER);
    }
    d->flush();
}

void ModemSimulator::sendRaw(const QByteArray& bytes) {
    {
        std::lock_guard<std::mutex> l(d->m);
        const bool silent = std::exchange(d->silent, false); // raw bytes go out regardless
        d->writeLocked(bytes.toStdString());
        d->silent = silent;
    }
    d->flush();
}

void ModemSimulator::setEcho(bool on) {
    std::lock_guard<std::mutex> l(d->m);
    d->echo = on;
}
void ModemSimulator::setWordsOnly(bool on) {
    std::lock_guard<std::mutex> l(d->m);
    d->wordsOnly = on;
}
void ModemSimulator::setRegistration(int stat) {
    std::lock_guard<std::mutex> l(d->m);
    d->registration = stat;
}
void ModemSimulator::setOperator(const QString& name) {
    std::lock_guard<std::mutex> l(d->m);
    d->operatorName = name.toStdString();
}
void ModemSimulator::setSignal(int rssi, int ber) {
    std::lock_guard<std::mutex> l(d->m);
    d->rssi = rssi;
    d->ber = ber;
}
void ModemSimulator::setSilent(bool on) {
    std::lock_guard<std::mutex> l(d->m);
    d->silent = on;
}
void ModemSimulator::setBaud(int baud) {
    std::lock_guard<std::mutex> l(d->m);
    // Negative rates count as 0, which means unpaced.
    d->baud = std::max(0, baud);
}
void ModemSimulator::setAnswerConnects(bool on) {
    std::lock_guard<std::mutex> l(d->m);
    d->answerConnects = on;
}
void ModemSimulator::setCallerHandshake(bool on) {
    std::lock_guard<std::mutex> l(d->m);
    d->callerHandshake = on;
}
bool ModemSimulator::online() const {
    std::lock_guard<std::mutex> l(d->m);
    return d->dataMode;
}
bool ModemSimulator::numeric() const {
    std::lock_guard<std::mutex> l(d->m);
    // The same test resultLocked uses to choose the result form.
    return d->numericCodes && !d->wordsOnly;
}
QStringList ModemSimulator::commands() const {
    std::lock_guard<std::mutex> l(d->m);
    QStringList out;
    // fromLatin1 maps each byte to one character, so any byte value survives.
    for (const std::string& c : d->commands) out << QString::fromLatin1(c.data(), static_cast<int>(c.size()));
    return out;
}
QByteArray ModemSimulator::received() const {
    std::lock_guard<std::mutex> l(d->m);
    return QByteArray(d->received.data(), static_cast<int>(d->received.size()));
}
void ModemSimulator::clearReceived() {
    std::lock_guard<std::mutex> l(d->m);
    // Empties both logs; the handled count is kept.
    d->commands.clear();
    d->received.clear();
}

qint64 ModemSimulator::handledBytes() const {
    // Atomic, so no lock is taken.
    return d->handled.load();
}

} // namespace qlmsim
