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
    ms ReceiverIdle{1000};  // the receiver's longest sleep; bytes, a new channel and its flags end it at once
    std::chrono::microseconds ReceiverStreamWait{
        50};                  // after a large chunk, looks for the next this long before sleeping
    ms LanguageRecheck{1000}; // a cached language table is compared with its file at most this often
    ms AnswerTick{3};         // a transaction's wait looks at its answer at least this often
    ms FileLockWait{5000};    // longest wait for another program to finish updating a log
    ms FileLockPoll{10};      // how often a waiting update looks at that lock again
    ms TraceFlush{1000};      // a trace file gets the newest entries at least this often
    ms TraceRefresh{100};     // the Trace window shows new entries this often
    ms ChartSample{100};      // the analog chart looks for a new monitor frame this often
    ms ViewRefresh{300};      // a device view shows what the receiver stored this often
    ms ViewOpen{100};         // the main window opens a view asked for this long after the request

    // The Tester's loop and the commissioning test.
    ms TesterTick{100};             // one output command or poll per tick
    ms TesterNoAnswer{3000};        // no inputs answer for this long: the Tester shows the error
    ms TesterCountersPeriod{10000}; // the Tester reads the counters this often
    ms ResetSettle{1000};           // a device just reset is asked for its type only after this
    ms CommissioningSecond{1000};   // one second of the commissioning test's on-time setting
    ms CommissioningPause{300};     // between the commissioning test's steps
    ms CommissioningCheck{25};      // how often an output's on-time looks at the stop button

    // Modem: the Hayes guard times and the waits of its state machine.
    ms ModemPoll{100};         // the modem thread's pause between two steps
    ms ModemGuard{3000};       // silence on the line before the escape sequence
    ms ModemEscapePause{1000}; // after "+++", before DTR is dropped
    ms ModemDtrDrop{2000};     // DTR held off to reset the modem
    ms ModemDtrSettle{1000};   // after DTR is raised again
    ms ModemCommand{3000};     // result code of one initialisation command
    ms ModemAnswer{60000};     // CONNECT after "ATA"
    ms ModemHandshake{10000};  // the caller's handshake byte after CONNECT
    ms ModemLinkSecond{1000};  // one second of the stored remote-link duration
    ms ModemTestWait{20000};   // the modem test's wait for the ready state
    ms ModemPump{1};           // one turn of a wait on the modem; also after each byte read
    // Modem signal test.
    ms SignalCycle{1000};     // pause between two measurements
    ms SignalCopsSettle{300}; // after the operator format command
    ms SignalAnswer{5000};    // each answer of the modem

    // The line server.
    ms ServerConnect{5000}; // longest wait for the server to accept a connection (whole seconds, at least 2)
    ms ServerSync{60000};   // the outbox is offered to the server at least this often
    ms ServerSoon{50};      // a save offers the outbox this soon; a burst of saves makes one round
    ms ServerBackoffMax{600000}; // after failures the wait doubles up to this
};

// The record in force. Set it before the link starts (tests, benchmarks).
const TimingRecord& Timing();
void SetTiming(const TimingRecord& timing);
// Puts back the defaults.
void ResetTiming();
