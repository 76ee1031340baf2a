/*
 * Keeps a TestRecord of a commissioning run or a test plan's run by wrapping the procedure's
 * callbacks. Begin saves the OnEvent and OnFailure already set (and OnMeasurement for a plan) and
 * installs lambdas that call the saved one first and then the recorder. End puts them back,
 * settles the outcome and message, and finish writes the whole record. Steps and measurements are
 * written as they happen; the first failed write clears stored_, keeps its reason, and stops every
 * later write. recordRun joins station settings, Begin, the run and End for both kinds.
 */
#include "records/recorder.h"

#include "core/messages.h"
#include "core/stationsettings.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "records/paramwritelog.h"
#include "station/paramwrite.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#ifndef QLM_VERSION
// Used only as the record's ProgramVersion when the build gives no version.
#define QLM_VERSION "0"
#endif

// Hashes the file as it reads it; an open or read failure gives an empty string, which the record
// stores as NULL.
QString FileSha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!h.addData(&f)) return QString();
    return QString::fromLatin1(h.result().toHex());
}

CommissioningRecorder::~CommissioningRecorder() {
    // A run left without End (an exception) must not leave our callbacks behind.
    if (test_) unhook(*test_);
    // Set only by the plan's Begin; End clears run_, so a normal end does not restore twice.
    if (run_) run_->OnMeasurement = chainedMeasurement_;
}

// Clearing test_ keeps the destructor from restoring the callbacks a second time.
void CommissioningRecorder::unhook(Commissioning& test) {
    test.OnEvent = chainedEvent_;
    test.OnFailure = chainedFailure_;
    test_ = nullptr;
}

// The commissioning Begin runs first: it resets record_ and gets record_.Id from the store, which
// onMeasurement needs before the first measurement arrives.
void CommissioningRecorder::Begin(PlanRunner& run, const RecorderSetup& setup) {
    Begin(run.Procedure(), setup);
    run_ = &run;
    chainedMeasurement_ = run.OnMeasurement;
    run.OnMeasurement = [this](const Measurement& m) {
        if (chainedMeasurement_) chainedMeasurement_(m);
        onMeasurement(m);
    };
}

// The measurement always stays in memory, so Finish can write it again even after an earlier write
// failed.
void CommissioningRecorder::onMeasurement(const Measurement& m) {
    record_.Measurements.push_back(m);
    // Written as it is made, as the steps are.
    if (stored_) {
        QString why;
        keep(store_.AddMeasurement(record_.Id, m, &why), why);
    }
}

// The measurement hook goes back before the outcome is read; each PlanOutcome maps to the
// RecordOutcome of the same name.
bool CommissioningRecorder::End(PlanRunner& run) {
    run.OnMeasurement = chainedMeasurement_;
    run_ = nullptr;
    unhook(run.Procedure());
    switch (run.Outcome()) {
    case PlanOutcome::Pass:
        record_.Outcome = RecordOutcome::Pass;
        break;
    case PlanOutcome::Marginal:
        record_.Outcome = RecordOutcome::Marginal;
        break;
    case PlanOutcome::Fail:
        record_.Outcome = RecordOutcome::Fail;
        break;
    case PlanOutcome::Error:
        record_.Outcome = RecordOutcome::Error;
        break;
    case PlanOutcome::Aborted:
        record_.Outcome = RecordOutcome::Aborted;
        break;
    }
    record_.Message = run.Message();
    return finish();
}

// Finish rewrites the row and replaces its steps and measurements with those in memory. The result
// is true only when every write since Begin succeeded.
bool CommissioningRecorder::finish() {
    record_.EndedAt = IsoWithOffset(QDateTime::currentDateTime());
    if (stored_) {
        QString why;
        keep(store_.Finish(record_, &why), why);
    }
    return stored_;
}

// Only the first failure's reason is kept; with stored_ false, callers skip every later write.
void CommissioningRecorder::keep(bool ok, const QString& why) {
    if (!ok && stored_) {
        stored_ = false;
        error_ = why;
    }
}

// When the store is closed or its Begin fails, stored_ is false from the start and error_ says
// why; the run still goes on and is recorded in memory.
void CommissioningRecorder::Begin(Commissioning& test, const RecorderSetup& setup) {
    test_ = &test;
    chainedEvent_ = test.OnEvent;
    chainedFailure_ = test.OnFailure;
    test.OnEvent = [this](const CommissioningEvent& e) {
        if (chainedEvent_) chainedEvent_(e);
        onEvent(e);
    };
    test.OnFailure = [this](CommissioningFailure why, int channel) {
        if (chainedFailure_) chainedFailure_(why, channel);
        onFailure(why, channel);
    };

    record_ = TestRecord();
    const ProcessIdentity me = ThisProcess();
    record_.StationId = setup.StationId;
    record_.StationName = setup.StationName;
    record_.Operator = setup.Operator;
    record_.PlanName = setup.PlanName;
    record_.PlanSha256 = setup.PlanSha256;
    record_.ProgramVersion = QStringLiteral(QLM_VERSION);
    record_.Seconds = test.Seconds;
    record_.PumpMode = test.PumpMode;
    if (!setup.ParamFile.isEmpty()) {
        record_.ParamFile = QFileInfo(setup.ParamFile).fileName();
        record_.ParamSha256 = FileSha256(setup.ParamFile);
    }
    record_.StartedAt = IsoWithOffset(QDateTime::currentDateTime());
    record_.OwnerPid = me.Pid;
    record_.OwnerHost = me.Host;
    record_.OwnerBoot = me.Boot;
    record_.OwnerStart = me.Start;
    // Slots 1 to 16 are the outputs; slot 0 is never used.
    for (qint64& t : onSince_) t = -1;
    inputUnderTest_ = 0;
    failureText_.clear();
    clock_.start();
    error_.clear();
    stored_ = store_.IsOpen();
    if (!stored_)
        error_ = QStringLiteral("the records database is not open");
    else
        stored_ = store_.Begin(record_, &error_);
}

void CommissioningRecorder::addStep(StepKind kind, int channel, bool ok, int pumpFor, qint64 onMs) {
    TestStep t;
    // Seq counts the steps in memory from 1, so the third step gets Seq 3; AtMs is the time in
    // milliseconds since Begin started the clock.
    t.Seq = static_cast<int>(record_.Steps.size()) + 1;
    t.Kind = kind;
    t.Channel = channel;
    t.PumpFor = pumpFor;
    t.Ok = ok;
    t.AtMs = clock_.elapsed();
    t.OnMs = onMs;
    record_.Steps.push_back(t);
    // Written as it happens, so that a run killed midway keeps what it did.
    if (stored_) {
        QString why;
        keep(store_.AddStep(record_.Id, t, &why), why);
    }
}

void CommissioningRecorder::onEvent(const CommissioningEvent& e) {
    switch (e.kind) {
    case CommissioningEvent::Contact: {
        // A Contact event carries the device type in its channel field.
        record_.DeviceType = e.channel;
        record_.Model = DeviceTypeName(static_cast<uint8_t>(e.channel));
        // The identity as the device holds it now, not as a window last showed it. What the
        // views hold is theirs: it is put back after the reading.
        ReadDeviceIdentity(&record_.SerialNumber, &record_.CustomerCode);
        if (stored_) {
            QString why;
            keep(store_.Update(record_, &why), why);
        }
        break;
    }
    case CommissioningEvent::OutputSwitched: {
        const int k = e.channel;
        // Channels outside 1 to 16 are ignored, because onSince_ has 17 slots.
        if (k < 1 || k > 16) break;
        if (e.on) {
            onSince_[k] = clock_.elapsed();
            addStep(StepKind::OutputOn, k, true, e.pumpFor);
        } else {
            // For example, on at 1200 ms and off at 4700 ms gives 3500. An off with no on before
            // it gives -1, which is stored as NULL.
            const qint64 onMs = onSince_[k] >= 0 ? clock_.elapsed() - onSince_[k] : -1;
            onSince_[k] = -1;
            addStep(StepKind::OutputOff, k, true, e.pumpFor, onMs);
        }
        break;
    }
    case CommissioningEvent::InputTest:
        // A new input under test clears both seen flags, so Ending judges only this input.
        inputUnderTest_ = e.channel;
        inputSeenOff_ = inputSeenOn_ = false;
        break;
    case CommissioningEvent::InputSeen:
        addStep(e.on ? StepKind::InputOn : StepKind::InputOff, e.channel, true);
        (e.on ? inputSeenOn_ : inputSeenOff_) = true;
        break;
    case CommissioningEvent::Ending:
        // The input under test when the run was stopped was not seen: it says so.
        if (inputUnderTest_ != 0 && !inputSeenOn_) {
            // Neither seen gives failed off and on steps; off seen alone gives only the failed on
            // step.
            if (!inputSeenOff_) addStep(StepKind::InputOff, inputUnderTest_, false);
            addStep(StepKind::InputOn, inputUnderTest_, false);
        }
        inputUnderTest_ = 0;
        break;
    case CommissioningEvent::ResetDone:
        addStep(StepKind::Reset, 0, e.on);
        break;
    default:
        break;
    }
}

// failureText_ keeps only the first failure's text. Only output failures become failed steps;
// other kinds add no step here.
void CommissioningRecorder::onFailure(CommissioningFailure why, int channel) {
    if (failureText_.isEmpty()) failureText_ = CommissioningFailureText(why, channel);
    if (why == CommissioningFailure::OutputOn || why == CommissioningFailure::OutputOff) {
        const bool on = why == CommissioningFailure::OutputOn;
        const int k = channel >= 1 && channel <= 16 ? channel : 0;
        // Computed as in onEvent, but only for a failed off on a valid channel; a failed on gets
        // -1.
        const qint64 onMs = !on && k && onSince_[k] >= 0 ? clock_.elapsed() - onSince_[k] : -1;
        if (!on && k) onSince_[k] = -1;
        addStep(on ? StepKind::OutputOn : StepKind::OutputOff, channel, false, 0, onMs);
    }
    // The end reset's failure comes as the ResetDone event.
}

bool CommissioningRecorder::End(Commissioning& test) {
    unhook(test);

    const CommissioningFailure first = test.FirstFailure();
    // Checked in this order: no failure is Pass; a lost link or no contact is Error, even when the
    // run was stopped; Stopped is Aborted; anything else is Fail.
    if (!test.TestFailed())
        record_.Outcome = RecordOutcome::Pass;
    else if (DeviceState.LinkLost || first == CommissioningFailure::NoContact)
        record_.Outcome = RecordOutcome::Error; // no conversation with the device
    else if (first == CommissioningFailure::Stopped)
        record_.Outcome = RecordOutcome::Aborted;
    else
        record_.Outcome = RecordOutcome::Fail;
    record_.Message = record_.Outcome == RecordOutcome::Pass
                          ? QString()
                          : CommissioningFailureText(first, test.FirstFailureChannel());
    // A lost link wraps the first failure's text in its own message. NoContact keeps its plain
    // text.
    if (DeviceState.LinkLost && record_.Outcome == RecordOutcome::Error &&
        first != CommissioningFailure::NoContact)
        record_.Message = EnglishMessage("STRMSG_LINKLOST").arg(record_.Message);
    return finish();
}

namespace {

// One recorded run of either kind: the station from station.cfg, the record begun, the run, the
// record completed and handed out. `run` runs the test; `complete` asks the recorder to end it.
template <class Test, class Result, class Run>
Result recordRun(Test& test, RecordStore* store, RecorderSetup setup, const QString& stationName,
                 TestRecord* record, QString* recordError, Run run) {
    RecordStore none;
    QString stationError;
    const StationSettings station = LoadStationSettings(&stationError);
    // Declared after `none`, so it is destroyed first. If the run throws, its destructor puts the
    // callbacks back.
    CommissioningRecorder recorder(store ? *store : none);
    setup.StationId = station.Id;
    setup.StationName = stationName.isEmpty() ? station.Name : stationName;
    recorder.Begin(test, setup);
    const Result result = run();
    const bool kept = recorder.End(test);
    if (record) *record = recorder.Record();
    if (recordError) {
        recordError->clear();
        if (!kept && store) *recordError = recorder.LastError();
    }
    // The id holds for this run; the next run would get another.
    if (!stationError.isEmpty()) qWarning("station.cfg: %s", qPrintable(stationError));
    return result;
}

} // namespace

bool RunRecorded(Commissioning& test, RecordStore* store, const QString& paramFile,
                 const QString& stationName, TestRecord* record, QString* recordError) {
    RecorderSetup setup;
    setup.ParamFile = paramFile;
    return recordRun<Commissioning, bool>(test, store, setup, stationName, record, recordError,
                                          [&test] { return test.Run(); });
}

PlanOutcome RunPlanRecorded(PlanRunner& run, RecordStore* store, const QString& stationName,
                            TestRecord* record, QString* recordError) {
    RecorderSetup setup;
    // Only the first Parameters step's file goes into the record's ParamFile and ParamSha256.
    for (const PlanStep& s : run.Plan().Steps)
        if (s.Kind == PlanStepKind::Parameters) {
            setup.ParamFile = s.ParamPath;
            break;
        }
    setup.Operator = run.Operator;
    setup.PlanName = run.Plan().Name;
    setup.PlanSha256 = run.Plan().Sha256;
    // A plan's parameter file goes on record as every other parameter write does.
    QString writeNotKept;
    const auto ownWrite = run.WriteParameters;
    if (!ownWrite)
        run.WriteParameters = [&](const PlanStep& s) {
            QString why;
            const bool written = RunRecordedParameterWrite(
                store,
                ParamWriteSource::FromFile(QStringLiteral("test plan ") + run.Plan().Name, s.ParamPath),
                stationName, [](ParameterWriteRun* w) { return WriteLoadedParameters(w); }, &why);
            // Only the first kept-entry failure is reported; later writes still run.
            if (writeNotKept.isEmpty()) writeNotKept = why;
            return written;
        };
    const PlanOutcome outcome = recordRun<PlanRunner, PlanOutcome>(run, store, setup, stationName, record,
                                                                   recordError, [&run] { return run.Run(); });
    run.WriteParameters = ownWrite;
    // A failure to keep the test record takes precedence; the parameter write's reason is reported
    // only when the record itself was kept.
    if (recordError && recordError->isEmpty() && !writeNotKept.isEmpty())
        *recordError = QStringLiteral("the parameter write: ") + writeNotKept;
    return outcome;
}
