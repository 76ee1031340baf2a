#pragma once
// A test plan: the steps of an end-of-line test, in the order the plan file writes them, each
// from a fixed vocabulary with its own settings. Read from a JSON file and checked whole before
// any device is touched.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

enum class PlanStepKind { Identify, Parameters, Outputs, Inputs, Analog, Counters, OperatorCheck, Reset };

// The word a plan file uses for the step: "identify", "parameters", ... "operator", "reset".
QString PlanStepKindName(PlanStepKind kind);

enum class CounterRelation { EqualTo, AtLeast, ChangedBy };

struct CounterCheck {
    int Counter = 0; // 1..8
    CounterRelation Relation = CounterRelation::EqualTo;
    int Value = 0; // ChangedBy: the change since the device was identified
};

struct PlanStep {
    PlanStepKind Kind = PlanStepKind::Identify;
    QString Name;                          // as the plan names it, or the step's word
    std::optional<bool> ContinueOnFailure; // unset: the plan's own setting

    // parameters: the file as the plan writes it, where it was found, its values; verify reads
    // every parameter back and compares.
    QString ParamFile, ParamPath;
    int32_t Parameters[18] = {};
    bool BoolParameters[13] = {};
    bool Verify = true;

    // outputs and inputs: seconds per output (also the inputs' polling), pump mode
    int Seconds = 3;
    bool Pump = false;

    // analog: input 1..4, N samples over T seconds; scaled = raw * factor + offset when a scale
    // is given, and the limits then hold for the scaled value.
    int Input = 0;
    int Samples = 10;
    double SampleSeconds = 1;
    bool Scaled = false;
    double Factor = 1, Offset = 0;
    QString Unit;
    std::optional<double> Low, High, MarginLow, MarginHigh;

    std::vector<CounterCheck> Counters;

    // operator: the check's name (what --answer NAME=yes names) and the question
    QString CheckName, Question;
};

struct TestPlan {
    QString Name;
    QString Path;            // the file it came from; empty when parsed from text
    QString Sha256;          // of the file's bytes
    std::vector<int> Models; // device type codes it fits
    bool OperatorRequired = false;
    bool ContinueOnFailure = false;
    std::vector<PlanStep> Steps; // the first is always the identification

    bool Fits(int deviceType) const;
    bool HasStep(PlanStepKind kind) const;
    // The operator checks' names, in plan order.
    QStringList CheckNames() const;
};

// Parses a plan's text. Parameter files are looked for relative to `baseDir`. False with the
// reason in *error: a malformed text names its line and column; a valid text with a wrong step
// names the step.
bool ParseTestPlan(const QByteArray& text, const QString& baseDir, TestPlan* plan, QString* error);
// Reads and parses a plan file (at most 1 MiB).
bool LoadTestPlan(const QString& path, TestPlan* plan, QString* error);
// The plan in words, one line per step, for `plans check` and the window.
QStringList DescribeTestPlan(const TestPlan& plan);
// def/plans/ in the data folder.
QString TestPlansDir();
// The plans in `dir` (default TestPlansDir()) that fit `deviceType`, by file name; plans that do
// not load are left out and named in *problems.
std::vector<TestPlan> PlansForModel(int deviceType, QStringList* problems = nullptr, const QString& dir = {});

// 1-based line and column of a byte offset in a UTF-8 text; the column counts characters.
void LineAndColumn(const QByteArray& text, int offset, int* line, int* column);
