/*
 * Runs a TestPlan against the connected device. One Commissioning object handles contact, outputs,
 * inputs and the final reset, while this file adds steps for parameters, analog sampling, counters
 * and operator checks. Each result is recorded through measure, which numbers it and turns a
 * failing or marginal value into the plan outcome through failWith. The outcome can only get
 * worse, in the order Pass, Marginal, Fail, Error, Aborted. Run always does the contact phase
 * first, under step 0, then runs steps from index 1 up to a Reset step, and ends with the end
 * phase only when the last step is Reset.
 */
#include "planrunner.h"

#include "core/messages.h"
#include "core/timing.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"

#include <QScopeGuard>
#include <algorithm>
#include <cmath>

namespace {

// Up to ten significant digits: 0.1 gives "0.1" and 1e12 gives "1e+12".
QString number(double v) {
    return QString::number(v, 'g', 10);
}

int rank(PlanOutcome o) {
    switch (o) {
    case PlanOutcome::Pass:
        return 0;
    case PlanOutcome::Marginal:
        return 1;
    case PlanOutcome::Fail:
        return 2;
    case PlanOutcome::Error:
        return 3;
    case PlanOutcome::Aborted:
        return 4;
    }
    // Reached only for a value outside the enum; it ranks like Pass.
    return 0;
}

} // namespace

QString PlanOutcomeName(PlanOutcome o) {
    switch (o) {
    case PlanOutcome::Pass:
        return QStringLiteral("pass");
    case PlanOutcome::Marginal:
        return QStringLiteral("marginal");
    case PlanOutcome::Fail:
        return QStringLiteral("fail");
    case PlanOutcome::Error:
        return QStringLiteral("error");
    case PlanOutcome::Aborted:
        return QStringLiteral("aborted");
    }
    return QString();
}

// The limits are inclusive and are checked before the margins. With low 0, high 100 and marginLow
// 10: a value of 5 is Marginal, -1 is Fail, and 10 is Pass.
MeasurementOutcome ClassifyMeasurement(double value, const std::optional<double>& low,
                                       const std::optional<double>& high,
                                       const std::optional<double>& marginLow,
                                       const std::optional<double>& marginHigh) {
    if ((low && value < *low) || (high && value > *high)) return MeasurementOutcome::Fail;
    if ((marginLow && value < *marginLow) || (marginHigh && value > *marginHigh))
        return MeasurementOutcome::Marginal;
    return MeasurementOutcome::Pass;
}

// Only the first Outputs step's settings are used here; commissioningPhase applies each step's own
// settings when that step runs.
PlanRunner::PlanRunner(TestPlan plan) : plan_(std::move(plan)) {
    // The record shows the output test's settings, as for the plain commissioning.
    for (const PlanStep& s : plan_.Steps)
        if (s.Kind == PlanStepKind::Outputs) {
            procedure_.Seconds = s.Seconds;
            procedure_.PumpMode = s.Pump;
            break;
        }
}

void PlanRunner::Stop() {
    if (!running_) return;
    stopRequested_ = true;
    // The commissioning is stopped too, so a running phase ends at its next check.
    procedure_.Stop();
}

void PlanRunner::failWith(PlanOutcome o, const QString& why) {
    // The worst outcome decides; among equals the first message stays.
    if (rank(o) > rank(outcome_)) {
        outcome_ = o;
        message_ = why;
    }
}

void PlanRunner::measure(Measurement m) {
    // Numbers start at 1 and follow the order in which results are recorded.
    m.Seq = static_cast<int>(measurements_.size()) + 1;
    measurements_.push_back(m);
    if (m.Outcome == MeasurementOutcome::Fail) {
        const QString unit = m.Unit.isEmpty() ? QString() : QLatin1Char(' ') + m.Unit;
        const QString value = number(m.Value) + unit;
        // The wording with the detail is a message of its own, so that a window translates both.
        const bool detail = !m.Detail.isEmpty();
        QString why;
        // When Low equals High, an exact value was required, e.g. a parameter written 12 and read
        // 13. Otherwise a value under Low is "below" and anything else is "above", with an empty
        // limit text when there is no High.
        if (m.Low && m.High && *m.Low == *m.High)
            why = EnglishMessage(detail ? "STRMSG_PLANEXPECTEDWHY" : "STRMSG_PLANEXPECTED")
                      .arg(m.Name, value, number(*m.Low) + unit);
        else if (m.Low && m.Value < *m.Low)
            why = EnglishMessage(detail ? "STRMSG_PLANBELOWWHY" : "STRMSG_PLANBELOW")
                      .arg(m.Name, value, number(*m.Low) + unit);
        else
            why = EnglishMessage(detail ? "STRMSG_PLANABOVEWHY" : "STRMSG_PLANABOVE")
                      .arg(m.Name, value, m.High ? number(*m.High) + unit : QString());
        // The WHY variants carry a fourth placeholder, which is filled with the detail after the
        // three shared ones.
        if (detail) why = why.arg(m.Detail);
        failWith(PlanOutcome::Fail, why);
    } else if (m.Outcome == MeasurementOutcome::Marginal) {
        failWith(PlanOutcome::Marginal, EnglishMessage("STRMSG_PLANMARGINAL").arg(m.Name));
    }
    // The callback receives the stored copy, which has its Seq set.
    if (OnMeasurement) OnMeasurement(measurements_.back());
}

bool PlanRunner::commissioningPhase(const PlanStep& s) {
    procedure_.Seconds = s.Seconds;
    procedure_.PumpMode = s.Pump;
    // A failure is detected by a change in FailureCount, since the phases return nothing.
    const int before = procedure_.FailureCount();
    if (s.Kind == PlanStepKind::Outputs)
        procedure_.OutputPhase();
    else
        procedure_.InputPhase();
    // No new failure means success unless a stop was requested.
    if (procedure_.FailureCount() == before) return !stopped();
    failWith(PlanOutcome::Fail,
             CommissioningFailureText(procedure_.LastFailure(), procedure_.LastFailureChannel()));
    return false;
}

bool PlanRunner::parameters(const PlanStep& s) {
    // The step's values go into DeviceState, which is what the write sends.
    for (int k = 1; k <= 17; ++k) DeviceState.Parameters[k] = s.Parameters[k];
    for (int k = 1; k <= 12; ++k) DeviceState.BoolParameters[k] = s.BoolParameters[k];
    // The WriteParameters callback is used if set; otherwise WriteLoadedParameters adjusts the
    // values to what can be sent and resets the device.
    if (!(WriteParameters ? WriteParameters(s) : WriteLoadedParameters())) {
        failWith(PlanOutcome::Fail, EnglishMessage("STRMSG_PLANPARAMSNOTCONFIRMED").arg(s.ParamFile));
        return false;
    }
    if (!s.Verify) return true;
    // What went out, as the writing held it to what the device takes.
    int32_t written[18];
    bool writtenBool[13];
    for (int k = 1; k <= 17; ++k) written[k] = DeviceState.Parameters[k];
    for (int k = 1; k <= 12; ++k) writtenBool[k] = DeviceState.BoolParameters[k];
    const CapabilitySet caps = CapabilitiesSnapshot();
    if (!ReadAllParameters()) {
        failWith(PlanOutcome::Fail, EnglishMessage("STRMSG_PLANNOREADBACK"));
        return false;
    }
    int checked = 0;
    bool same = true;
    // Each mismatch becomes a Fail measurement, with the value read against Low = High = the value
    // written.
    auto compare = [&](const QString& name, int w, int r) {
        ++checked;
        if (w == r) return;
        same = false;
        Measurement m;
        m.Step = s.Name;
        m.Name = name;
        m.Value = r;
        m.Low = m.High = w;
        m.Outcome = MeasurementOutcome::Fail;
        m.Detail = EnglishMessage("STRMSG_PLANWRITTENREAD").arg(w).arg(r);
        measure(m);
    };
    for (int k = 1; k <= 17; ++k)
        if (caps.ParameterPresent[k])
            compare(EnglishMessage("STRMSG_PLANPARAM").arg(k), written[k], DeviceState.Parameters[k]);
    for (int k = 1; k <= 12; ++k)
        if (caps.BoolParameterPresent[k])
            compare(EnglishMessage("STRMSG_PLANBOOLPARAM").arg(k), writtenBool[k] ? 1 : 0,
                    DeviceState.BoolParameters[k] ? 1 : 0);
    // When everything matches, one summary measurement with the count passes, because its value
    // equals its limits. With no present parameter the count is 0, and it still passes.
    if (same) {
        Measurement m;
        m.Step = s.Name;
        m.Name = EnglishMessage("STRMSG_PLANREADBACKOK");
        m.Value = checked;
        m.Low = m.High = checked;
        m.Detail = EnglishMessage("STRMSG_PLANASWRITTEN").arg(checked);
        measure(m);
    }
    return same;
}

bool PlanRunner::analog(const PlanStep& s) {
    const int k = s.Input;
    // The sampling time is spread over the samples. SampleSeconds 2 with 10 samples waits
    // CommissioningSecond × 0.2 between reads.
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(Timing().CommissioningSecond *
                                                                                s.SampleSeconds / s.Samples);
    double sum = 0;
    // Start at the extremes so that any first sample in 0..255 sets both.
    int lo = 255, hi = 0;
    for (int i = 0; i < s.Samples; ++i) {
        // The wait happens only between samples and ends early on a stop.
        if (i > 0) WaitProcessingEvents(interval, Timing().CommissioningCheck, [this] { return stopped(); });
        if (stopped()) return false;
        if (!ReadInputs()) {
            failWith(PlanOutcome::Fail, EnglishMessage("STRMSG_PLANNOINPUTS").arg(s.Name));
            return false;
        }
        const int raw = DeviceState.AnalogInputs[k];
        sum += raw;
        lo = std::min(lo, raw);
        hi = std::max(hi, raw);
    }
    const double rawMean = sum / s.Samples;
    auto scaled = [&](double raw) { return s.Scaled ? raw * s.Factor + s.Offset : raw; };
    const double a = scaled(lo), b = scaled(hi);
    const QString samples = EnglishMessage("STRMSG_PLANSAMPLES").arg(s.Samples).arg(number(s.SampleSeconds));
    struct Row {
        const char* what;
        double value;
        double raw;
    };
    // A negative factor reverses the order. With factor -1, lo 10 and hi 20, a is -10 and b is
    // -20, so min is -20, which comes from raw 20.
    const Row rows[] = {{"mean", scaled(rawMean), rawMean},
                        {"min", std::min(a, b), s.Factor < 0 && s.Scaled ? double(hi) : double(lo)},
                        {"max", std::max(a, b), s.Factor < 0 && s.Scaled ? double(lo) : double(hi)}};
    bool ok = true;
    for (const Row& r : rows) {
        Measurement m;
        m.Step = s.Name;
        m.Name = s.Name + QLatin1Char(' ') + QLatin1String(r.what);
        m.Value = r.value;
        m.Unit = s.Scaled ? s.Unit : QString();
        m.Low = s.Low;
        m.High = s.High;
        m.MarginLow = s.MarginLow;
        m.MarginHigh = s.MarginHigh;
        m.Outcome = ClassifyMeasurement(m.Value, m.Low, m.High, m.MarginLow, m.MarginHigh);
        m.Detail = s.Scaled ? EnglishMessage("STRMSG_PLANRAW").arg(number(r.raw), samples) : samples;
        // A marginal value is recorded but does not fail the step.
        ok = ok && m.Outcome != MeasurementOutcome::Fail;
        measure(m);
    }
    return ok;
}

bool PlanRunner::counters(const PlanStep& s) {
    if (!ReadCounters()) {
        failWith(PlanOutcome::Fail, EnglishMessage("STRMSG_PLANNOCOUNTERS"));
        return false;
    }
    bool ok = true;
    for (const CounterCheck& c : s.Counters) {
        const int now = DeviceState.Counters[c.Counter];
        Measurement m;
        m.Step = s.Name;
        switch (c.Relation) {
        case CounterRelation::EqualTo:
            m.Name = EnglishMessage("STRMSG_PLANCOUNTER").arg(c.Counter);
            m.Value = now;
            m.Low = m.High = c.Value;
            break;
        case CounterRelation::AtLeast:
            m.Name = EnglishMessage("STRMSG_PLANCOUNTER").arg(c.Counter);
            m.Value = now;
            m.Low = c.Value;
            break;
        case CounterRelation::ChangedBy:
            m.Name = EnglishMessage("STRMSG_PLANCOUNTERCHANGE").arg(c.Counter);
            // The device's counters are 16 bits wide: a wrap is still a change forward.
            m.Value = (now - baseCounters_[c.Counter]) & 0xFFFF;
            m.Low = m.High = c.Value;
            m.Detail = EnglishMessage("STRMSG_PLANFROMTO").arg(baseCounters_[c.Counter]).arg(now);
            break;
        }
        m.Outcome = ClassifyMeasurement(m.Value, m.Low, m.High, std::nullopt, std::nullopt);
        // There are no margins, so only a Pass keeps the step good.
        ok = ok && m.Outcome == MeasurementOutcome::Pass;
        measure(m);
    }
    return ok;
}

bool PlanRunner::operatorCheck(const PlanStep& s) {
    // When there is no callback or no answer, the result is Error, not Fail, because nothing was
    // judged.
    const std::optional<bool> yes = AskOperator ? AskOperator(s) : std::nullopt;
    if (!yes) {
        failWith(PlanOutcome::Error, EnglishMessage("STRMSG_PLANNOANSWER").arg(s.CheckName));
        return false;
    }
    Measurement m;
    m.Step = s.Name;
    m.Name = s.CheckName;
    m.Value = *yes ? 1 : 0;
    m.Low = m.High = 1;
    // A "no" is recorded as 0 against a required 1.
    m.Outcome = *yes ? MeasurementOutcome::Pass : MeasurementOutcome::Fail;
    const QString who = Operator.isEmpty() ? EnglishMessage("STRMSG_PLANNONAME") : Operator;
    m.Detail = EnglishMessage(*yes ? "STRMSG_PLANANSWEREDYES" : "STRMSG_PLANANSWEREDNO").arg(who);
    measure(m);
    return *yes;
}

bool PlanRunner::runStep(const PlanStep& s) {
    switch (s.Kind) {
    case PlanStepKind::Identify:
    // Contact and the final reset are done by Run itself, not here.
    case PlanStepKind::Reset:
        return true;
    case PlanStepKind::Parameters:
        return parameters(s);
    case PlanStepKind::Outputs:
    case PlanStepKind::Inputs:
        return commissioningPhase(s);
    case PlanStepKind::Analog:
        return analog(s);
    case PlanStepKind::Counters:
        return counters(s);
    case PlanStepKind::OperatorCheck:
        return operatorCheck(s);
    }
    return true;
}

PlanOutcome PlanRunner::Run() {
    // A nested call returns Error and leaves the running plan's state as it is.
    if (running_) return PlanOutcome::Error;
    running_ = true;
    stopRequested_ = false;
    outcome_ = PlanOutcome::Pass;
    message_.clear();
    measurements_.clear();
    const auto done = qScopeGuard([this] { running_ = false; });

    if (plan_.OperatorRequired && Operator.trimmed().isEmpty()) {
        // Refused before the device is touched.
        failWith(PlanOutcome::Error, EnglishMessage("STRMSG_PLANNOOPERATOR").arg(plan_.Name));
        return outcome_;
    }

    procedure_.StartPhases();
    const auto finish = qScopeGuard([this] { procedure_.FinishPhases(); });
    // Only the last step decides the end reset; a Reset step earlier only stops the loop.
    const bool reset = plan_.Steps.back().Kind == PlanStepKind::Reset;
    // Step 0 is reported for the contact phase, whatever its kind.
    if (OnStep) OnStep(0, plan_.Steps.front());
    if (!procedure_.ContactPhase()) {
        const CommissioningFailure why = procedure_.LastFailure();
        // No contact means nothing was tested, so it is Error; an unknown type is a Fail.
        failWith(why == CommissioningFailure::NoContact ? PlanOutcome::Error : PlanOutcome::Fail,
                 CommissioningFailureText(why, procedure_.LastFailureChannel()));
    } else if (!plan_.Fits(DeviceState.DeviceType)) {
        // Nothing but the type request reached a device the plan is not written for.
        failWith(PlanOutcome::Error,
                 EnglishMessage("STRMSG_PLANNOTFOR")
                     .arg(plan_.Name, DeviceTypeName(static_cast<uint8_t>(DeviceState.DeviceType))));
        // Returns before the end phase, so the device is not reset. The guards still finish the
        // phases and clear running_.
        return outcome_;
    } else {
        bool haveBase = true;
        // The base counters are read only when some step checks ChangedBy.
        if (std::any_of(plan_.Steps.begin(), plan_.Steps.end(), [](const PlanStep& s) {
                return std::any_of(s.Counters.begin(), s.Counters.end(), [](const CounterCheck& c) {
                    return c.Relation == CounterRelation::ChangedBy;
                });
            })) {
            haveBase = ReadCounters();
            // They are copied even when the read failed.
            for (int k = 1; k <= 8; ++k) baseCounters_[k] = DeviceState.Counters[k];
            if (!haveBase) failWith(PlanOutcome::Fail, EnglishMessage("STRMSG_PLANNOCOUNTERS"));
        }
        // If the base read failed, every step is skipped, but the end reset still runs.
        bool goOn = haveBase;
        for (std::size_t i = 1; i < plan_.Steps.size() && goOn && !stopped(); ++i) {
            const PlanStep& s = plan_.Steps[i];
            if (s.Kind == PlanStepKind::Reset) break;
            if (OnStep) OnStep(static_cast<int>(i), s);
            // A stop is not treated as a failure here; the loop condition ends the run.
            if (runStep(s) || stopped()) continue;
            // A step's own ContinueOnFailure overrides the plan's, and a lost link always ends the
            // loop.
            goOn = s.ContinueOnFailure.value_or(plan_.ContinueOnFailure) && !DeviceState.LinkLost;
            // The next phase of the commissioning must not see this one's failure as a stop.
            if (goOn) procedure_.ClearAbort();
        }
    }
    if (reset) {
        if (OnStep) OnStep(static_cast<int>(plan_.Steps.size()) - 1, plan_.Steps.back());
        const int before = procedure_.FailureCount();
        procedure_.EndPhase();
        // As in commissioningPhase, a failure of the end phase shows only as a change in the
        // count.
        if (procedure_.FailureCount() != before)
            failWith(PlanOutcome::Fail, CommissioningFailureText(CommissioningFailure::EndReset, 0));
    }
    // This raises only a Fail to Error; an Error or Aborted already in place keeps its message.
    if (DeviceState.LinkLost && rank(outcome_) >= rank(PlanOutcome::Fail))
        failWith(PlanOutcome::Error, EnglishMessage("STRMSG_LINKLOST").arg(message_));
    // A stop outranks every other outcome.
    if (stopped()) failWith(PlanOutcome::Aborted, CommissioningFailureText(CommissioningFailure::Stopped, 0));
    return outcome_;
}
