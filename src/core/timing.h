#pragma once
// Every wait the program makes takes its length from here. The defaults are the values the
// device and the serial hardware need; tests shorten them so that a timeout costs milliseconds.
#include <chrono>

struct TimingRecord {
    using ms = std::chrono::milliseconds;
    ms Attempt{1000};       // one transaction attempt waits this long for its answer
    ms PortOpenSettle{300}; // pause before reopening a port that was just closed
    ms PortListSettle{500}; // pause before listing ports after closing the open one
    ms ThreadStop{500};     // longest wait for the receiver thread to end at shutdown
    ms ReceiverExit{100};   // the receiver's pause after its loop ends
    ms ReceiverIdle{3};     // the receiver's sleep when nothing is waiting
    ms FileLockWait{5000};  // longest wait for another program to finish updating a log
    ms FileLockPoll{10};    // how often a waiting update looks at that lock again
};

// The record in force. Set it before the link starts (tests, benchmarks).
const TimingRecord& Timing();
void SetTiming(const TimingRecord& timing);
// Puts back the defaults.
void ResetTiming();
