#include "orbmodem.h"

#include "core/timing.h"
#include "serialchannel.h"

#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <deque>

// ---- ModemWake ----

void ModemWake::RequestStop() {
    stop_.store(true);
    Notify();
}

void ModemWake::Notify() {
    // Taking the lock orders this wake after a waiter's last look at its condition.
    { std::lock_guard<std::mutex> lock(m_); }
    cv_.notify_all();
}

bool ModemWake::Wait(const std::function<bool()>& until) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return stop_.load() || until(); });
    return !stop_.load();
}

bool ModemWake::WaitFor(std::chrono::milliseconds d, const std::function<bool()>& until) {
    std::unique_lock<std::mutex> lock(m_);
    return !cv_.wait_for(lock, d, [&] { return stop_.load() || (until && until()); });
}

// ---- SerialModemPort ----

// Runs calls on the channel's thread in the order they were posted. The calls pass through a
// queue of our own under a standard mutex, so the hand-over is plain to see for the thread
// checker; Qt's event only says that there is work.
class ModemCallRelay : public QObject {
    Q_OBJECT
  public:
    explicit ModemCallRelay(QThread* home) { moveToThread(home); }

    void Post(std::function<void()> call) {
        {
            std::lock_guard<std::mutex> lock(m_);
            calls_.push_back(std::move(call));
        }
        QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
    }

    Q_INVOKABLE void Drain() {
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> lock(m_);
            calls.swap(calls_);
        }
        for (const auto& call : calls) call();
    }

  private:
    std::mutex m_;
    std::deque<std::function<void()>> calls_;
};

SerialModemPort::SerialModemPort(SerialChannel& channel, std::shared_ptr<ModemWake> wake)
    : channel_(channel), wake_(std::move(wake)), relay_(std::make_unique<ModemCallRelay>(channel.thread())) {}

SerialModemPort::~SerialModemPort() = default;

bool SerialModemPort::onChannelThread(const std::function<bool(SerialChannel&)>& f) {
    if (QThread::currentThread() == channel_.thread()) return f(channel_);
    if (wake_->StopRequested()) return false;
    struct Result {
        std::atomic<bool> done{false};
        bool value = false;
    };
    auto result = std::make_shared<Result>();
    // The call holds its own references: it may run after a stop has ended this wait.
    relay_->Post([result, wake = wake_, f, ch = &channel_] {
        result->value = f(*ch);
        result->done.store(true, std::memory_order_release);
        wake->Notify();
    });
    if (!wake_->Wait([&] { return result->done.load(std::memory_order_acquire); })) return false;
    return result->value;
}

int SerialModemPort::RxByte() {
    // The ring has its own read lock; no need to bother the port's thread.
    return channel_.RxByte();
}

void SerialModemPort::TxChar(uint8_t c) {
    onChannelThread([c](SerialChannel& ch) {
        ch.TxChar(c);
        return true;
    });
}

void SerialModemPort::PurgeCom() {
    onChannelThread([](SerialChannel& ch) {
        ch.PurgeCom();
        return true;
    });
}

bool SerialModemPort::IsOpen() {
    return onChannelThread([](SerialChannel& ch) { return ch.IsOpen(); });
}

void SerialModemPort::SetDtr(bool on) {
    // A pseudo-terminal has no DTR line ("Inappropriate ioctl"); the modem then relies on the
    // escape sequence alone.
    onChannelThread([on](SerialChannel& ch) { return ch.SetDtr(on); });
}

// ---- TOrbModem ----

TOrbModem::TOrbModem(ModemPort& port, const TOrbModCom& props, std::shared_ptr<ModemWake> wake)
    : port_(port), wake_(std::move(wake)), answerCalls_(props.AbilitaConnectRemoto),
      linkOnSec_(std::max(0, props.ModemTimeoutLinkOnSec)) {
    // Cable until told otherwise: an unconfigured machine is never polled.
    config_.SetViaCavo(1);
}

void TOrbModem::SetComConfig(const ComConfigRecord& config) {
    std::lock_guard<std::mutex> lock(configLock_);
    config_ = config;
}

bool TOrbModem::ModemSelected() const {
    std::lock_guard<std::mutex> lock(configLock_);
    return config_.ViaCavo() == 0;
}

QString TOrbModem::initCommand(int index) const {
    static const ComConfigRecord::Field fields[] = {ComConfigRecord::InitStr1, ComConfigRecord::InitStr2,
                                                    ComConfigRecord::InitStr3};
    std::lock_guard<std::mutex> lock(configLock_);
    return config_.Text(fields[index]);
}

void TOrbModem::Reset() {
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        generation_.fetch_add(1);
        state_.store(Start);
    }
    wake_->Notify();
}

bool TOrbModem::setState(TState s) {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (generation_.load() != stepGeneration_) return false;
    state_.store(s);
    return true;
}

bool TOrbModem::sleep(std::chrono::milliseconds d) {
    const uint64_t gen = stepGeneration_;
    return wake_->WaitFor(d, [this, gen] { return generation_.load() != gen; });
}

void TOrbModem::SendLine(const QString& text) {
    for (const char c : text.toLatin1()) port_.TxChar(static_cast<uint8_t>(c));
    port_.TxChar('\r');
}

bool TOrbModem::ResultCode(char digit) {
    const int b = port_.RxByte();
    // An empty ring ends nothing: the rest of the line may still be on the wire.
    if (b == -1) return false;
    if (b == '\r') {
        const bool match = LineStart == digit && LineBytes == 1;
        // Every carriage return ends a line, so that an echoed command or an information
        // line does not hide the result code that follows it.
        startLine();
        return match;
    }
    // Information lines end in CR LF; their line feed starts no line of its own.
    if (b == '\n' && LineBytes == 0) return false;
    if (LineBytes == 0) LineStart = b;
    LineBytes = std::min(LineBytes + 1, 2); // one byte or more than one is all that counts
    return false;
}

void TOrbModem::startLine() {
    LineStart = '\r';
    LineBytes = 0;
}

void TOrbModem::purge() {
    port_.PurgeCom();
    startLine(); // the rest of a line begun before is gone with the ring
}

TOrbModem::TResult TOrbModem::SendCommand(const QString& command) {
    if (CommandStep == 0) {
        Deadline = Clock::now() + Timing().ModemCommand;
        SendLine(command);
        CommandStep = 1;
        return Pending;
    }
    if (ResultCode('0')) {
        CommandStep = 0;
        return Ok;
    }
    if (Clock::now() >= Deadline) {
        CommandStep = 0;
        return Timeout;
    }
    return Pending;
}

namespace {
// Leading and trailing spaces and control characters do not make a command.
bool blankCommand(const QString& s) {
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 33; });
}
} // namespace

TOrbModem::TResult TOrbModem::InitStep() {
    const TResult r = SendCommand(initCommand(InitIndex));
    if (r == Ok) {
        ++InitIndex;
        if (InitIndex > 2 || blankCommand(initCommand(InitIndex))) {
            InitIndex = 0;
            return Ok;
        }
        return Pending;
    }
    if (r == Timeout) {
        InitIndex = 0;
        return Timeout;
    }
    return Pending;
}

void TOrbModem::EscapeAndReset() {
    const TimingRecord& t = Timing();
    for (int i = 0; i < 3; ++i) port_.TxChar('+');
    if (sleep(t.ModemEscapePause) && port_.IsOpen()) {
        port_.SetDtr(false);
        const bool dropped = sleep(t.ModemDtrDrop);
        port_.SetDtr(true); // raised again even when cut short, so the port is left usable
        if (dropped && sleep(t.ModemDtrSettle)) purge();
    }
    InitIndex = 0;
}

void TOrbModem::Poll() {
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        const uint64_t gen = generation_.load();
        if (gen != stepGeneration_) {
            // Restarted from outside: nothing of the old run is outstanding.
            stepGeneration_ = gen;
            CommandStep = 0;
            InitIndex = 0;
            startLine();
        }
    }
    const Clock::time_point now = Clock::now();
    switch (State()) {
    case Start:
        if (port_.IsOpen()) {
            Deadline = now + Timing().ModemGuard;
            purge();
            setState(GuardWait);
        }
        break;
    case GuardWait:
        if (now >= Deadline && setState(Init)) EscapeAndReset();
        break;
    case Init:
        switch (InitStep()) {
        case Ok:
            setState(Ready);
            break;
        case Timeout:
            setState(Start);
            break;
        case Pending:
            break;
        }
        break;
    case Ready:
        // With answering off not a byte is taken: the line may be someone else's.
        if (answerCalls_ && ResultCode('2')) {
            SendLine(QStringLiteral("ATA"));
            Deadline = Clock::now() + Timing().ModemAnswer;
            setState(Answering);
        }
        break;
    case Answering:
        if (ResultCode('1')) {
            port_.TxChar('U');
            Deadline = Clock::now() + Timing().ModemHandshake;
            setState(AnswerHandshake);
        } else if (now >= Deadline) {
            setState(Start);
        }
        break;
    case AnswerHandshake: {
        const int b = port_.RxByte();
        if (b == 'U') {
            for (int i = 0; i < 5; ++i) port_.TxChar('*');
            LinkedAt = Clock::now();
            setState(Linked);
        } else if (now >= Deadline) {
            setState(Start);
        }
        break;
    }
    case Linked:
        if (now >= LinkedAt + linkOnSec_ * Timing().ModemLinkSecond) setState(Start);
        break;
    }
}

#include "orbmodem.moc"
