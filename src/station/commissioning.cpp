#include "commissioning.h"

#include "core/messages.h"
#include "core/timing.h"
#include "identify.h"
#include "paramwrite.h"
#include "protocol/devicestate.h"
#include "protocol/senders.h"
#include "protocol/transactions.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace {

void processEventsOnce() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

} // namespace

void Commissioning::notify(CommissioningEvent::Kind kind, int channel, bool on, int pumpFor) {
    if (!OnEvent) return;
    CommissioningEvent e;
    e.kind = kind;
    e.channel = channel;
    e.on = on;
    e.pumpFor = pumpFor;
    OnEvent(e);
}

void Commissioning::fail(CommissioningFailure why, int channel) {
    abortRequested_ = true;
    testFailed_ = true;
    if (firstFailure_ == CommissioningFailure::None) {
        firstFailure_ = why;
        firstFailureChannel_ = channel;
    }
    ++failureCount_;
    lastFailure_ = why;
    lastFailureChannel_ = channel;
    if (OnFailure) OnFailure(why, channel);
}

void Commissioning::Stop() {
    if (!running_) return;
    abortRequested_ = true;
    stopped_ = true;
    testFailed_ = true;
    if (firstFailure_ == CommissioningFailure::None) firstFailure_ = CommissioningFailure::Stopped;
}

void Commissioning::ClearAbort() {
    if (!stopped_) abortRequested_ = false;
}

void Commissioning::pause() {
    WaitProcessingEvents(Timing().CommissioningPause, Timing().AnswerTick);
}

bool Commissioning::contact() {
    const ModelCheck model = IdentifyAndCheckModel();
    if (model == ModelCheck::NoAnswer) {
        fail(CommissioningFailure::NoContact, 0);
        return false;
    }
    // Asked once more so that the device keeps talking to us; the answer is not awaited.
    RequestType();
    const int type = DeviceState.DeviceType;
    notify(CommissioningEvent::Contact, type);
    // Nothing of an unknown model can be tested: it must not pass.
    if (model == ModelCheck::UnknownType) {
        fail(CommissioningFailure::NotRecognised, type);
        return false;
    }
    return true;
}

void Commissioning::testOutput(int k) {
    notify(CommissioningEvent::OutputTest, k);
    processEventsOnce();
    const std::vector<int> pumps = PumpMode ? PumpOutputsFor(k) : std::vector<int>{};
    std::vector<int> commanded;
    bool failed = false;
    auto switchOutput = [&](bool on, int output) {
        if (on) commanded.push_back(output);
        if (SetOutput(on, output)) {
            notify(CommissioningEvent::OutputSwitched, output, on, output == k ? 0 : k);
        } else if (!failed) {
            failed = true;
            fail(on ? CommissioningFailure::OutputOn : CommissioningFailure::OutputOff, output);
        } else {
            // One message per tested output: a dead device would otherwise give one per command.
            testFailed_ = true;
        }
    };
    switchOutput(true, k);
    // After a failure nothing more is switched on: each would only wait for its own failure.
    for (int p : pumps)
        if (!failed) switchOutput(true, p);
    if (!abortRequested_) {
        const auto onTime = Timing().CommissioningSecond * Seconds;
        WaitProcessingEvents(onTime, Timing().CommissioningCheck, [this] { return abortRequested_; });
    }
    // Off again, every output commanded on, whatever happened since: a stop, or an on that the
    // device may have carried out without its confirmation reaching us.
    for (int output : commanded) switchOutput(false, output);
    pause();
}

void Commissioning::testInput(int k) {
    notify(CommissioningEvent::InputTest, k);
    processEventsOnce();
    using Clock = std::chrono::steady_clock;
    const auto answerLimit = Timing().CommissioningSecond * Seconds * 3 / 10;
    // The technician may take as long as they like; a device that stops answering (or a port that
    // is gone) ends the test after as long as a four-attempt inputs transaction would wait. Only
    // the time spent waiting for the device counts: a slow disk under the test record or a busy
    // machine must not pass for a silent device.
    const auto silenceLimit = Timing().Attempt * 4;
    auto silentFor = Clock::duration::zero();
    bool seenOff = false;
    while (!abortRequested_) {
        const auto left = silenceLimit - silentFor;
        if (left <= Clock::duration::zero()) {
            fail(CommissioningFailure::InputsSilent, k);
            break;
        }
        RequestInputs();
        const auto asked = Clock::now();
        const bool answered =
            WaitProcessingEvents(std::min(answerLimit, std::chrono::ceil<std::chrono::milliseconds>(left)),
                                 Timing().AnswerTick, [] { return bool(DeviceState.InputsReceived); });
        if (!answered) {
            silentFor += Clock::now() - asked;
            continue;
        }
        silentFor = Clock::duration::zero();
        DeviceState.InputsReceived = false;
        const bool on = DeviceState.Inputs[k];
        notify(CommissioningEvent::InputRead, k, on);
        if (!on && !seenOff) {
            seenOff = true;
            notify(CommissioningEvent::InputSeen, k, false);
        } else if (on && seenOff) {
            notify(CommissioningEvent::InputSeen, k, true);
            break;
        }
    }
    pause();
}

void Commissioning::StartPhases() {
    running_ = true;
    abortRequested_ = false;
    testFailed_ = false;
    firstFailure_ = CommissioningFailure::None;
    firstFailureChannel_ = 0;
    failureCount_ = 0;
    lastFailure_ = CommissioningFailure::None;
    lastFailureChannel_ = 0;
    stopped_ = false;
    Seconds = std::clamp(Seconds, 1, 99);
    notify(CommissioningEvent::Starting);
}

bool Commissioning::ContactPhase() {
    return contact();
}

void Commissioning::OutputPhase() {
    // One table for the whole phase: monitor frames keep arriving meanwhile.
    const CapabilitySet caps = CapabilitiesSnapshot();
    for (int k = 1; k <= 16 && !abortRequested_; ++k)
        if (caps.OutputPresent[k]) testOutput(k);
}

void Commissioning::InputPhase() {
    const CapabilitySet caps = CapabilitiesSnapshot();
    for (int k = 1; k <= 16 && !abortRequested_; ++k)
        if (caps.InputPresent[k]) testInput(k);
}

void Commissioning::EndPhase() {
    notify(CommissioningEvent::Ending);
    processEventsOnce();
    pause();
    const bool reset = ResetDevice();
    if (!reset) {
        testFailed_ = true;
        if (firstFailure_ == CommissioningFailure::None) firstFailure_ = CommissioningFailure::EndReset;
        ++failureCount_;
        lastFailure_ = CommissioningFailure::EndReset;
        lastFailureChannel_ = 0;
        if (OnFailure) OnFailure(CommissioningFailure::EndReset, 0);
    }
    notify(CommissioningEvent::ResetDone, 0, reset);
}

void Commissioning::FinishPhases() {
    running_ = false;
}

bool Commissioning::Run() {
    if (running_) return false;
    StartPhases();
    const auto done = qScopeGuard([this] { FinishPhases(); });
    if (ContactPhase()) {
        OutputPhase();
        InputPhase();
    }
    EndPhase();
    return !testFailed_;
}

QString CommissioningFailureText(CommissioningFailure why, int channel) {
    switch (why) {
    case CommissioningFailure::None:
        return QString();
    case CommissioningFailure::NoContact:
        return EnglishMessage("STRMSG_NOCONTACT");
    case CommissioningFailure::NotRecognised:
        return EnglishMessage("STRMSG_NOTRECOGNISED").arg(channel);
    case CommissioningFailure::OutputOn:
        return EnglishMessage("STRMSG_OUTPUTON").arg(channel);
    case CommissioningFailure::OutputOff:
        return EnglishMessage("STRMSG_OUTPUTOFF").arg(channel);
    case CommissioningFailure::Stopped:
        return EnglishMessage("STRMSG_STOPPED");
    case CommissioningFailure::EndReset:
        return EnglishMessage("STRMSG_ENDRESET");
    case CommissioningFailure::InputsSilent:
        return EnglishMessage("STRMSG_INPUTSSILENT").arg(channel);
    }
    return QString();
}

bool WriteLoadedParameters(ParameterWriteRun* run) {
    for (int k = 1; k <= 17; ++k) DeviceState.Parameters[k] = SendableParameter(DeviceState.Parameters[k]);
    UpdateCapabilities();
    ParameterWriteRun local;
    return WriteParametersReadingBefore(run ? run : &local) && ResetDevice();
}
