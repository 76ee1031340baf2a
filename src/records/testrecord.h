#pragma once
// One commissioning run as kept in db.db: who tested what, where, when, with which settings, how
// it ended, and one step per output, input and the final reset. The fields are plain values so
// that they map one to one onto a server table later.
#include "station/measurement.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <cstdint>
#include <vector>

// How a run ended. `Running` is only seen on a record whose run has not ended (yet). `Marginal`:
// a plan's measurements all within their limits, one or more outside a marginal band.
enum class RecordOutcome { Running, Pass, Fail, Aborted, Error, Marginal };

QString OutcomeName(RecordOutcome o); // "running", "pass", "fail", "aborted", "error", "marginal"
// False for a word that is none of them.
bool OutcomeFromName(const QString& name, RecordOutcome* outcome);

QString MeasurementOutcomeName(MeasurementOutcome o); // "pass", "marginal", "fail"
bool MeasurementOutcomeFromName(const QString& name, MeasurementOutcome* outcome);

enum class StepKind { OutputOn, OutputOff, InputOff, InputOn, Reset };
QString StepKindName(StepKind k); // "output_on", "output_off", "input_off", "input_on", "reset"
bool StepKindFromName(const QString& name, StepKind* kind);

struct TestStep {
    int Seq = 0; // 1, 2, ... in the order of the run
    StepKind Kind = StepKind::Reset;
    int Channel = 0;  // output or input 1..16; 0 for the reset
    int PumpFor = 0;  // the output under test when this one was switched with it in pump mode
    bool Ok = false;  // confirmed by the device, or seen
    qint64 AtMs = 0;  // since the start of the run
    qint64 OnMs = -1; // output_off: how long the output really was on; -1 none
};

struct TestRecord {
    qint64 Id = 0;
    QString StationId, StationName, ProgramVersion;
    int DeviceType = 0; // 0 until the device answered
    QString Model;
    int SerialNumber = 0;           // 0: none (not serialized, or a model without serialization)
    int CustomerCode = -1;          // -1: none
    QString ParamFile, ParamSha256; // the parameter file written before the test; empty: none
    int Seconds = 3;
    bool PumpMode = false;
    QString StartedAt, EndedAt; // ISO 8601 with the UTC offset; EndedAt empty while running
    RecordOutcome Outcome = RecordOutcome::Running;
    QString Message; // what ended it, empty for a pass
    // The process that writes the record while it runs: a record left running by a process that
    // is gone is marked aborted by the next program that opens the database.
    qint64 OwnerPid = 0;
    QString OwnerHost, OwnerBoot, OwnerStart;
    // For a later line server, as the notes have them: waiting to be sent, sent, attempts.
    bool ToSend = true;
    bool Sent = false;
    int SendAttempts = 0;
    std::vector<TestStep> Steps;
    // A test plan's run: who ran it, the plan's name and the SHA-256 of its file, what it
    // measured. Empty for the default plan (the plain commissioning).
    QString Operator;
    QString PlanName, PlanSha256;
    std::vector<Measurement> Measurements;
};

// "C00001234" for a serialized device, empty otherwise.
QString RecordSerialText(const TestRecord& r);
// "2026-12-16T19:20:31+01:00".
QString IsoWithOffset(const QDateTime& t);
// The record as one JSON object in a fixed key order; with its steps, operator, plan and
// measurements when `withSteps`.
QString RecordJson(const TestRecord& r, bool withSteps);
// The same object appended to `out` as UTF-8.
void AppendRecordJson(QByteArray& out, const TestRecord& r, bool withSteps);

// What `records list` and the Records window narrow the list by.
struct RecordFilters {
    int SerialNumber = 0; // 0: any
    int DeviceType = 0;   // 0: any
    QDate From, To;       // null: open; the whole end day is inside
    bool ByOutcome = false;
    RecordOutcome Outcome = RecordOutcome::Pass;
};

// One measurement with the record it came from, for the line's statistics and charts.
struct MeasuredValue {
    qint64 RecordId = 0;
    QString StationName;
    QString StartedAt;
    int SerialNumber = 0;
    Measurement Value;
};
