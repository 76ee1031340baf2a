#pragma once
// Runs a test plan against the device on the line, step by step, on the thread that owns the
// application object. The output and input tests, the contact and the final reset are the
// commissioning's own phases; the other steps make measurements held to the plan's limits.
#include "station/commissioning.h"
#include "station/measurement.h"
#include "station/testplan.h"

#include <functional>
#include <optional>
#include <vector>

enum class PlanOutcome { Pass, Marginal, Fail, Error, Aborted };

QString PlanOutcomeName(PlanOutcome o); // "pass", "marginal", "fail", "error", "aborted"

// Pass inside the marginal band, marginal between it and a limit, fail outside a limit.
MeasurementOutcome ClassifyMeasurement(double value, const std::optional<double>& low,
                                       const std::optional<double>& high,
                                       const std::optional<double>& marginLow,
                                       const std::optional<double>& marginHigh);

class PlanRunner {
  public:
    explicit PlanRunner(TestPlan plan);

    // Who runs it: recorded with every operator check's answer.
    QString Operator;
    // Puts an operator check's question; nothing (no answer to be had) ends the run as an error.
    std::function<std::optional<bool>(const PlanStep& step)> AskOperator;
    // Before each step (index into the plan's steps).
    std::function<void(int index, const PlanStep& step)> OnStep;
    // Every measurement as it is made.
    std::function<void(const Measurement&)> OnMeasurement;
    // Writes a parameters step's values, which DeviceState holds by then; true when the device
    // confirmed them and the reset after them. Unset: written as the commissioning writes them.
    // The caller puts the write on record here.
    std::function<bool(const PlanStep& step)> WriteParameters;

    // The commissioning's events and failures (contact, outputs, inputs, reset) come through it.
    Commissioning& Procedure() { return procedure_; }
    const TestPlan& Plan() const { return plan_; }

    PlanOutcome Run();
    // As the commissioning's stop button: the running step ends at its next check.
    void Stop();
    bool Running() const { return running_; }

    PlanOutcome Outcome() const { return outcome_; }
    // What ended it, or the first failure; empty for a pass.
    const QString& Message() const { return message_; }
    const std::vector<Measurement>& Measurements() const { return measurements_; }

  private:
    bool runStep(const PlanStep& s);
    bool parameters(const PlanStep& s);
    bool analog(const PlanStep& s);
    bool counters(const PlanStep& s);
    bool operatorCheck(const PlanStep& s);
    bool commissioningPhase(const PlanStep& s);
    void measure(Measurement m);
    void failWith(PlanOutcome o, const QString& why);
    bool stopped() const { return stopRequested_; }

    TestPlan plan_;
    Commissioning procedure_;
    bool running_ = false;
    bool stopRequested_ = false;
    PlanOutcome outcome_ = PlanOutcome::Pass;
    QString message_;
    std::vector<Measurement> measurements_;
    int baseCounters_[9] = {};
};
