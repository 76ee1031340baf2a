#include "transactions.h"

#include "core/timing.h"
#include "devicestate.h"
#include "senders.h"
#include "threadcom.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <utility>

bool WaitProcessingEvents(std::chrono::milliseconds limit, std::chrono::milliseconds tick,
                          const std::function<bool()>& done) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    QCoreApplication* app = QCoreApplication::instance();
    const bool pump = app && QThread::currentThread() == app->thread();
    // Without a tick nothing here ticks: received bytes, the receiver's wake-up after an accepted
    // frame and the deadline end each wait. A tick bounds each one as well.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(tick.count() <= 0);
    for (;;) {
        // Off the GUI thread the count is noted before the look, so an answer after it ends the sleep.
        const uint64_t seen = pump ? 0 : AcceptedFrameEvents().Current();
        if (done && done()) return true;
        const auto now = Clock::now();
        if (now >= deadline) return done && done();
        // Whole milliseconds, rounded up: a timer that fired a little early is simply armed again.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (tick.count() > 0) left = std::min(left, std::max(tick, std::chrono::milliseconds(1)));
        if (pump) {
            if (!timer.isActive()) timer.start(left);
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        } else {
            AcceptedFrameEvents().WaitPast(seen, static_cast<int>(left.count()));
        }
    }
}

bool AwaitAnswer(const std::function<bool()>& answered) {
    return WaitProcessingEvents(Timing().Attempt, std::chrono::milliseconds(0), answered);
}

namespace {
// The gate: a wait processes events, so a click or a timer could start a second transaction
// that purges the channel and clears answer fields under the first.
bool g_transactionRunning = false;
} // namespace

bool TransactionRunning() {
    return g_transactionRunning;
}

bool RunTransaction(int attempts, const std::function<void()>& send, const std::function<bool()>& answered,
                    const std::function<void()>& consume) {
    if (g_transactionRunning) return false;
    g_transactionRunning = true;
    const auto release = qScopeGuard([] { g_transactionRunning = false; });
    for (int i = 0; i < attempts; ++i) {
        send();
        if (AwaitAnswer(answered)) {
            consume();
            return true;
        }
    }
    return false;
}

bool ResetDevice() {
    return RunTransaction(
        6, RequestReset, [] { return bool(DeviceState.ResetAcknowledged); },
        [] { DeviceState.ResetAcknowledged = false; });
}

bool SetOutput(bool on, int output) {
    return RunTransaction(
        4, [=] { on ? RequestOutputOn(output) : RequestOutputOff(output); },
        [=] { return DeviceState.OutputAcknowledged == output; }, [] { DeviceState.OutputAcknowledged = 0; });
}

bool IdentifyDevice() {
    return RunTransaction(
        4, RequestType, [] { return bool(DeviceState.TypeReceived); },
        [] { DeviceState.TypeReceived = false; });
}

bool ReadParameter(int k) {
    return RunTransaction(
        4, [=] { RequestParameter(k); }, [=] { return DeviceState.ParameterReadIndex == k; },
        [] { DeviceState.ParameterReadIndex = 0; });
}

bool ReadBoolParameter(int k) {
    return RunTransaction(
        4, [=] { RequestBoolParameter(k); }, [=] { return DeviceState.BoolParameterReadIndex == k; },
        [] { DeviceState.BoolParameterReadIndex = 0; });
}

bool WriteParameter(int k) {
    return RunTransaction(
        4, [=] { RequestWriteParameter(DeviceState.Parameters[k], k); },
        [=] { return DeviceState.ParameterWrittenIndex == k; },
        [] { DeviceState.ParameterWrittenIndex = 0; });
}

bool WriteBoolParameter(int k) {
    return RunTransaction(
        4, [=] { RequestWriteBoolParameter(DeviceState.BoolParameters[k], k); },
        [=] { return DeviceState.BoolParameterWrittenIndex == k; },
        [] { DeviceState.BoolParameterWrittenIndex = 0; });
}

bool ReadSerialization() {
    return RunTransaction(
        4, RequestSerialization, [] { return bool(DeviceState.SerializationReceived); },
        [] { DeviceState.SerializationReceived = false; });
}

namespace {
NoteIdentity g_noteIdentity;
} // namespace

void SetNoteIdentity(const NoteIdentity& identity) {
    g_noteIdentity = identity;
}

bool ReadSerialIdentity() {
    UpdateCapabilities();
    const bool has = CapabilitiesSnapshot().HasSerialization;
    if (has && ReadSerialization()) return true;
    // A model that keeps no serialization is known by the note last opened for its model; a
    // note of another model says nothing about this device.
    const bool byNote = !has && g_noteIdentity.DeviceType != DeviceTypeNotRecognised &&
                        g_noteIdentity.DeviceType == DeviceState.DeviceType;
    DeviceState.SerialNumber = byNote ? g_noteIdentity.SerialNumber : 0;
    DeviceState.CustomerCode = byNote ? g_noteIdentity.CustomerCode : -1;
    return !has;
}

bool WriteSerialization() {
    return RunTransaction(
        4, RequestWriteSerialization, [] { return bool(DeviceState.SerializationWritten); },
        [] { DeviceState.SerializationWritten = false; });
}

bool ResetPartialCounters() {
    return RunTransaction(
        3, RequestResetPartialCounters, [] { return bool(DeviceState.PartialCountersReset); },
        [] { DeviceState.PartialCountersReset = false; });
}

bool ReadInputs() {
    return RunTransaction(
        4, RequestInputs, [] { return bool(DeviceState.InputsReceived); },
        [] { DeviceState.InputsReceived = false; });
}

bool ReadCounters() {
    return RunTransaction(
        4, RequestCounters, [] { return bool(DeviceState.CountersReceived); },
        [] { DeviceState.CountersReceived = false; });
}

namespace {
SequenceObserver g_sequenceObserver;
} // namespace

bool EachPresentParameter(const CapabilitySet& c, const std::function<bool(bool boolean, int k)>& one) {
    int steps = 0, step = 0;
    for (int k = 1; k <= 17; ++k) steps += c.ParameterPresent[k] ? 1 : 0;
    for (int k = 1; k <= 12; ++k) steps += c.BoolParameterPresent[k] ? 1 : 0;
    const auto next = [&](bool boolean, int k) {
        ++step;
        return (!g_sequenceObserver || g_sequenceObserver(step, steps)) && one(boolean, k);
    };
    for (int k = 1; k <= 17; ++k)
        if (c.ParameterPresent[k] && !next(false, k)) return false;
    for (int k = 1; k <= 12; ++k)
        if (c.BoolParameterPresent[k] && !next(true, k)) return false;
    return true;
}

void SetSequenceObserver(SequenceObserver observer) {
    g_sequenceObserver = std::move(observer);
}

// One snapshot of the capabilities for the whole sequence: monitor frames keep arriving and
// must not change which parameters it sends.
bool ReadAllParameters() {
    return EachPresentParameter(CapabilitiesSnapshot(), [](bool boolean, int k) {
        return boolean ? ReadBoolParameter(k) : ReadParameter(k);
    });
}

bool WriteAllParameters() {
    return EachPresentParameter(CapabilitiesSnapshot(), [](bool boolean, int k) {
        return boolean ? WriteBoolParameter(k) : WriteParameter(k);
    });
}
