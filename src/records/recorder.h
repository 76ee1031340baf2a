#pragma once
// Keeps the record of one commissioning run as it goes. It watches the run through the
// procedure's own event and failure callbacks (the ones the window or qlm-cli set stay called
// first), so the procedure itself knows nothing of records.
#include "records/recordstore.h"
#include "station/commissioning.h"
#include "station/planrunner.h"

#include <QElapsedTimer>
#include <QString>

struct RecorderSetup {
    QString StationId, StationName;
    QString ParamFile;            // written into the device before the test; empty: none
    QString Operator;             // the technician who runs it; empty: not named
    QString PlanName, PlanSha256; // the test plan; empty: the default plan
};

class CommissioningRecorder {
  public:
    // `store` may be closed: the record is then kept in memory only, and LastError says why.
    explicit CommissioningRecorder(RecordStore& store) : store_(store) {}
    ~CommissioningRecorder();
    CommissioningRecorder(const CommissioningRecorder&) = delete;
    CommissioningRecorder& operator=(const CommissioningRecorder&) = delete;

    // Call right before test.Run(): opens the record (outcome running) and hooks the callbacks.
    void Begin(Commissioning& test, const RecorderSetup& setup);
    // Call right after test.Run(): puts the callbacks back and completes the record. True when
    // every write reached the database.
    bool End(Commissioning& test);
    // The same for a test plan's run: its commissioning phases as above, and every measurement
    // kept in the record as it is made.
    void Begin(PlanRunner& run, const RecorderSetup& setup);
    bool End(PlanRunner& run);

    const TestRecord& Record() const { return record_; }
    bool Stored() const { return stored_; }
    const QString& LastError() const { return error_; }

  private:
    void onEvent(const CommissioningEvent& e);
    void onFailure(CommissioningFailure why, int channel);
    void addStep(StepKind kind, int channel, bool ok, int pumpFor = 0, qint64 onMs = -1);
    void keep(bool ok, const QString& why);
    void onMeasurement(const Measurement& m);
    void unhook(Commissioning& test);
    bool finish();

    RecordStore& store_;
    Commissioning* test_ = nullptr;
    std::function<void(const CommissioningEvent&)> chainedEvent_;
    std::function<void(CommissioningFailure, int)> chainedFailure_;
    PlanRunner* run_ = nullptr;
    std::function<void(const Measurement&)> chainedMeasurement_;
    TestRecord record_;
    QElapsedTimer clock_;
    qint64 onSince_[17] = {}; // when each output was confirmed on, -1 when off
    int inputUnderTest_ = 0;
    bool inputSeenOff_ = false, inputSeenOn_ = false;
    bool stored_ = false;
    QString error_;
    QString failureText_;
};

// One recorded run, as the window and qlm-cli make it: the station from station.cfg (its name
// replaced by `stationName` unless empty), the record begun in `store`, the test run, the record
// completed. Returns what test.Run() returned; the record in *record; *recordError says why it
// did not reach an open store. A null `store` keeps the record in memory only, without error.
bool RunRecorded(Commissioning& test, RecordStore* store, const QString& paramFile,
                 const QString& stationName, TestRecord* record, QString* recordError);

// A test plan's run recorded the same way, with the plan's name and SHA-256, the runner's
// operator and its measurements on the record.
PlanOutcome RunPlanRecorded(PlanRunner& run, RecordStore* store, const QString& stationName,
                            TestRecord* record, QString* recordError);

// The SHA-256 of a file in hex; empty when it cannot be read.
QString FileSha256(const QString& path);
