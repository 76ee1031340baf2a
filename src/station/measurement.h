#pragma once
// One measured value of a test plan run, with the limits it was held to. The plan runner makes
// them, the recorder keeps them with the run's record, the certificate and qlm-cli show them.
#include <QString>
#include <optional>

enum class MeasurementOutcome { Pass, Marginal, Fail };

struct Measurement {
    int Seq = 0;  // 1, 2, ... in the order of the run
    QString Step; // the plan step that made it, as the plan names it
    QString Name; // what was measured, e.g. "AI2 mean", "parameter 5"
    double Value = 0;
    QString Unit;                                // empty: none (a raw value or a count)
    std::optional<double> Low, High;             // the limits; unset: open on that side
    std::optional<double> MarginLow, MarginHigh; // inner band: outside it but within limits is marginal
    MeasurementOutcome Outcome = MeasurementOutcome::Pass;
    QString Detail; // free text, e.g. "written 12, read 13" or who answered an operator check
};
