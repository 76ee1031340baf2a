#pragma once
// Blocking transactions on the GUI thread: send, wait up to 1 s for the answer while events
// are processed, try again a fixed number of times.
#include "protocol/devicestate.h"

#include <chrono>
#include <functional>

bool AwaitAnswer(const std::function<bool()>& answered);
// Waits until `done` holds or `limit` has passed, looking at least every `tick` and processing
// the application's events meanwhile (on its thread). True when `done` held.
bool WaitProcessingEvents(std::chrono::milliseconds limit, std::chrono::milliseconds tick,
                          const std::function<bool()>& done = {});

// The common loop: `send` (a request sender), wait for `answered`, then `consume`. Only one runs
// at a time: started while another waits, it fails at once without touching the channel.
bool TransactionRunning();
bool RunTransaction(int attempts, const std::function<void()>& send, const std::function<bool()>& answered,
                    const std::function<void()>& consume);

bool ResetDevice();                  // 6 attempts
bool SetOutput(bool on, int output); // 4 attempts
bool IdentifyDevice();               // 4 attempts; leaves the type in DeviceState
bool ReadParameter(int k);           // 4 attempts each
bool ReadBoolParameter(int k);
bool WriteParameter(int k);     // sends DeviceState.Parameters[k]
bool WriteBoolParameter(int k); // sends DeviceState.BoolParameters[k]
bool ReadSerialization();
// The serial number and customer of the device on the line, for what is filed under it: read
// from a model that has a serialization; a model without one takes the number of the note last
// opened for its model; otherwise (a device that does not answer, no such note) serial number 0
// and no customer (-1), never a value from before. False when a model
// with a serialization did not answer.
bool ReadSerialIdentity();
// The identity the last opened note gave the state (type 0: none). Set when a note is opened,
// cleared with the device state.
struct NoteIdentity {
    int DeviceType = 0;
    int CustomerCode = 0;
    int SerialNumber = 0;
};
void SetNoteIdentity(const NoteIdentity& identity);
bool WriteSerialization();
bool ResetPartialCounters(); // 3 attempts
bool ReadInputs();           // 4 attempts
bool ReadCounters();         // 4 attempts

// Every present numeric parameter 1..17, then every present boolean parameter 1..12, stopping
// at the first failure. The capabilities must be current. Each step is told to the sequence
// observer first.
bool ReadAllParameters();
bool WriteAllParameters();
// The same walk with `one` for each present parameter of `c` (numeric ones first); stops at the
// first false.
bool EachPresentParameter(const CapabilitySet& c, const std::function<bool(bool boolean, int k)>& one);

// Told before each transaction of a sequence of several: step n (1-based) of `steps`. Its false
// stops the sequence there, as failed; a transaction under way always finishes first. One
// observer at a time, set by whoever runs the sequence (a window's job); none: every step runs.
using SequenceObserver = std::function<bool(int step, int steps)>;
void SetSequenceObserver(SequenceObserver observer);
