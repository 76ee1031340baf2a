#pragma once
// Every wait the program makes takes its length from here. The defaults are the values the
// device and the serial hardware need; tests shorten them so that a timeout costs milliseconds.
#include <chrono>

struct TimingRecord {
    using ms = std::chrono::milliseconds;
    ms Attempt{1000};       // one transaction attempt waits this long for its answer
    ms PortOpenSettle{300}; // a port closed less than this ago is opened again only after it
    ms PortListSettle{500}; // pause before listing ports after closing the open one
    ms PortCloseDrain{25};  // lets the last bytes go before a port is closed
    ms ThreadStop{500};     // longest wait for the receiver thread to end at shutdown
    ms ReceiverIdle{20};    // the receiver's longest sleep with nothing to read; new bytes end it
    ms AnswerTick{3};       // a transaction's wait looks at its answer at least this often
    ms FileLockWait{5000};  // longest wait for another program to finish updating a log
    ms FileLockPoll{10};    // how often a waiting update looks at that lock again
};

// The record in force. Set it before the link starts (tests, benchmarks).
const TimingRecord& Timing();
void SetTiming(const TimingRecord& timing);
// Puts back the defaults.
void ResetTiming();
