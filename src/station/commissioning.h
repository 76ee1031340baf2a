#pragma once
// The commissioning test without a window: contact, every output on for a while and off again,
// every input seen off and then on with the technician's help, a reset at the end. The
// commissioning window and qlm-cli drive the same sequence; both run it on the thread that owns
// the application object, and every wait processes events so that a stop request arrives.
#include <QString>
#include <chrono>
#include <functional>
#include <vector>

// What happens as the test goes, for the progress line of the window and the lines of qlm-cli.
struct CommissioningEvent {
    enum Kind {
        Starting,       // before the contact
        Contact,        // the device answered its type (DeviceState.DeviceType)
        OutputTest,     // `channel` is the output about to be tested
        OutputSwitched, // `channel` confirmed `on`; `pumpFor` the tested output when it is a pump
        InputTest,      // `channel` is the input the technician must switch off and on
        InputRead,      // an inputs answer showed `channel` `on` or off
        InputSeen,      // `channel` seen off (on false) and then on (on true, the input is done)
        Ending,         // the end phase: the device is reset
        ResetDone,      // the final reset confirmed (`on`) or not
    };
    Kind kind = Starting;
    int channel = 0;
    bool on = false;
    int pumpFor = 0;
};

enum class CommissioningFailure {
    None,
    NoContact,     // no answer to the type request
    NotRecognised, // the device answered with a type that is not a known model
    OutputOn,      // `channel` not confirmed on
    OutputOff,     // `channel` not confirmed off
    Stopped,       // the technician stopped the test
    EndReset,      // the final reset not confirmed
    InputsSilent,  // no inputs answer during the test of input `channel` (silent device, port gone)
};

class Commissioning {
  public:
    int Seconds = 3; // each output's on-time, 1..99; 0.3 of it bounds each inputs request
    bool PumpMode = false;
    std::function<void(const CommissioningEvent&)> OnEvent;
    // Every failure, as it happens; the window shows its message here and the sequence waits.
    std::function<void(CommissioningFailure, int channel)> OnFailure;

    // Runs the four phases; true when nothing failed and nobody stopped it. The end phase runs
    // in every case, and an output that was commanded on is always commanded off again.
    bool Run();
    // The same phases one at a time, for a test plan that puts other steps between them:
    // StartPhases, then any of the others, then FinishPhases. Run() is exactly these in order.
    void StartPhases();
    bool ContactPhase(); // false when the device did not answer or is no known model
    void OutputPhase();  // every present output, until a failure or a stop
    void InputPhase();   // every present input, until a failure or a stop
    void EndPhase();     // the reset, whatever happened before
    void FinishPhases();
    // After a failed phase that the plan goes on from: the next phase runs (a stop stays).
    void ClearAbort();
    // The stop button: the running step ends at its next check; a transaction already waiting
    // for its answer finishes first.
    void Stop();
    bool Running() const { return running_; }
    bool AbortRequested() const { return abortRequested_; }
    bool TestFailed() const { return testFailed_; }
    // The first reason the test failed, and its channel.
    CommissioningFailure FirstFailure() const { return firstFailure_; }
    int FirstFailureChannel() const { return firstFailureChannel_; }
    // Failures since StartPhases, and the latest one, for a plan that asks phase by phase.
    int FailureCount() const { return failureCount_; }
    CommissioningFailure LastFailure() const { return lastFailure_; }
    int LastFailureChannel() const { return lastFailureChannel_; }

  private:
    void fail(CommissioningFailure why, int channel);
    void notify(CommissioningEvent::Kind kind, int channel = 0, bool on = false, int pumpFor = 0);
    bool contact();
    void testOutput(int k);
    void testInput(int k);
    void pause();

    bool running_ = false;
    bool abortRequested_ = false;
    bool testFailed_ = false;
    CommissioningFailure firstFailure_ = CommissioningFailure::None;
    int firstFailureChannel_ = 0;
    int failureCount_ = 0;
    CommissioningFailure lastFailure_ = CommissioningFailure::None;
    int lastFailureChannel_ = 0;
    bool stopped_ = false;
};

// A sentence for qlm-cli's result line.
QString CommissioningFailureText(CommissioningFailure why, int channel);

// Writes DeviceState's parameters, as a parameter file filled them, for the ones the connected
// model has (0 disables a parameter, any other value is held to 1..9999, as the Parameters window
// would send it), then resets the device so that it starts with them. False at the first value
// or the reset not confirmed. Each value is read from the device just before it is written; `run`,
// when given, receives what was read and written, for the record.
struct ParameterWriteRun;
bool WriteLoadedParameters(ParameterWriteRun* run = nullptr);
