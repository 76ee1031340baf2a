/*
 * Queries a GSM modem over the channel by polling single bytes. Each command is sent and a
 * deadline is set; scanFor then finds the answer's tag and readByte reads the fields after it,
 * processing events and sleeping ModemPump between polls. The PollPaused flag keeps the modem
 * thread off the line: Start and Measure set it, and it is cleared at the end of Measure, by Stop
 * when no measurement runs, or by the destructor. closing_ cuts every wait short.
 */
#include "modemsignal.h"

#include "channel.h"
#include "comconfig.h"
#include "core/timing.h"
#include "orbthreadcom.h"

#include <QCoreApplication>
#include <QThread>

namespace {

using Clock = std::chrono::steady_clock;

void pump() {
    QCoreApplication::processEvents();
}

void gap() {
    QThread::msleep(static_cast<unsigned long>(Timing().ModemPump.count()));
}

bool isDigit(int c) {
    return c >= '0' && c <= '9';
}

} // namespace

QString NoNetworkText(const TOrbModCom& props) {
    return props.StrNoNetwork.isEmpty() ? QStringLiteral("No Network") : props.StrNoNetwork;
}

ModemSignalTest::ModemSignalTest(Channel& channel, TOrbThreadCom& thread, const QString& noNetworkText)
    : channel_(channel), thread_(thread), noNetworkText_(noNetworkText) {}

ModemSignalTest::~ModemSignalTest() {
    if (paused_) thread_.PollPaused = false;
}

void ModemSignalTest::send(const char* command) {
    for (const char* p = command; *p; ++p) channel_.TxChar(static_cast<uint8_t>(*p));
    channel_.TxChar('\r');
}

void ModemSignalTest::Start() {
    // This is reset so that a window opened again can measure. With the modem not ready nothing is
    // paused, and paused_ stays false.
    closing_ = false;
    if (!thread_.Modem().IsReady()) return;
    thread_.PollPaused = true;
    paused_ = true;
    channel_.PurgeCom();
    send("AT+COPS=3,0");
    QThread::msleep(static_cast<unsigned long>(Timing().SignalCopsSettle.count()));
}

void ModemSignalTest::Stop() {
    closing_ = true;
    // Closed before the first measurement: the pause of Start must not outlive the window.
    if (!measuring_ && paused_) {
        thread_.PollPaused = false;
        paused_ = false;
    }
}

bool ModemSignalTest::waitOver() const {
    return closing_ || Clock::now() >= deadline_;
}

bool ModemSignalTest::scanFor(const QByteArray& tag) {
    QByteArray window;
    while (!waitOver()) {
        pump();
        const int c = channel_.RxByte();
        gap();
        if (c == -1) continue;
        // Before each append the window holds at most tag.size()-1 recent bytes, so it equals the
        // tag only when the tag's bytes arrive in a row; for "+CSQ:" it holds four bytes between
        // reads.
        window += static_cast<char>(c);
        if (window == tag) return true;
        if (window.size() >= tag.size()) window = window.right(tag.size() - 1);
    }
    return false;
}

int ModemSignalTest::readByte() {
    // The rest of a matched answer may still be on the line (at 300 baud a byte takes 33 ms):
    // wait for it up to the answer's deadline rather than read a gap as the end.
    for (;;) {
        pump();
        const int c = channel_.RxByte();
        if (c != -1 || waitOver()) return c;
        gap();
    }
}

SignalMeasurement ModemSignalTest::Measure() {
    SignalMeasurement m;
    if (measuring_) return m; // a second tick from inside a wait
    measuring_ = true;
    const TimingRecord& t = Timing();
    if (thread_.Modem().IsReady()) {
        thread_.PollPaused = true;

        // Registration: "+CREG: <n>,<stat>", registered for 1 (home) and 5 (roaming).
        channel_.PurgeCom();
        send("AT+CREG?");
        pump();
        deadline_ = Clock::now() + t.SignalAnswer;
        pump();
        // For "+CREG: 0,1" the two skipped bytes are the space and the 0; the comma follows, and
        // the 1 counts as registered. A space after the comma is skipped too.
        if (scanFor(QByteArrayLiteral("+CREG:"))) {
            readByte();
            readByte();
            int c = readByte();
            if (c == ',') {
                c = readByte();
                if (c == ' ') c = readByte();
                m.Registered = c == '1' || c == '5';
            }
        }
        m.Operator = noNetworkText_;

        // Operator: "+COPS: <mode>,<format>,"<name>"", the name cut to 16 characters.
        if (m.Registered) {
            // No purge comes before this command; scanFor passes over any bytes left from the
            // registration answer.
            send("AT+COPS?");
            pump();
            deadline_ = Clock::now() + t.SignalAnswer;
            pump();
            if (scanFor(QByteArrayLiteral("+COPS:"))) {
                gap();
                // This skips " 0,0," of "+COPS: 0,0,"Name"", so the next byte is the opening
                // quote; any other layout leaves the no-network text.
                for (int i = 0; i < 5; ++i) readByte();
                if (readByte() == '"') {
                    QByteArray name;
                    while (name.size() < 16 && !waitOver()) {
                        const int c = readByte();
                        if (c == '"') break;
                        if (c != -1) name += static_cast<char>(c);
                    }
                    m.Operator = QString::fromLatin1(name);
                }
            }
        }

        // Signal: "+CSQ: <rssi>,<ber>"; 99 is "not known".
        channel_.PurgeCom();
        send("AT+CSQ");
        pump();
        deadline_ = Clock::now() + t.SignalAnswer;
        pump();
        if (scanFor(QByteArrayLiteral("+CSQ:"))) {
            readByte();
            const int d1 = readByte();
            const int d2 = readByte();
            // For "+CSQ: 17,99", d1 and d2 give 17 and the comma is read next; for "+CSQ: 9,99",
            // d2 is already the comma. A missing byte reads as -1, which falls outside 1..31 and,
            // like 99, shows as 0.
            m.Signal = isDigit(d2) ? (d1 - '0') * 10 + (d2 - '0') : d1 - '0';
            if (m.Signal < 1 || m.Signal > 31) m.Signal = 0;
            if (d2 != ',') readByte();
            const int e1 = readByte();
            const int e2 = readByte();
            // "99" gives 99, while a non-digit first byte, such as -1 past the deadline, gives 0.
            if (!isDigit(e1))
                m.ErrorRate = 0;
            else if (isDigit(e2))
                m.ErrorRate = (e1 - '0') * 10 + (e2 - '0');
            else
                m.ErrorRate = e1 - '0';
        }
    }
    // This resumes the modem thread even when the modem was not ready, and it also undoes the
    // pause set by Start.
    thread_.PollPaused = false;
    paused_ = false;
    measuring_ = false;
    return m;
}
