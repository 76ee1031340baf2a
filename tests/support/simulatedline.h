#pragma once
// The simulated controller on a pseudo-terminal as the current channel, reached through the real
// serial channel and receiver thread: what the transaction and procedure tests talk to.
#include "link/serialchannel.h"
#include "protocol/threadcom.h"
#include "simulator.h"

#include <memory>

class SimulatedLine {
  public:
    SimulatedLine() = default;
    ~SimulatedLine() { Disconnect(); }
    SimulatedLine(const SimulatedLine&) = delete;
    SimulatedLine& operator=(const SimulatedLine&) = delete;

    // A fresh device with these options on the line (the one before gone first), the device state
    // cleared and the receiver on; a failed assertion when any of it cannot start.
    void Connect(const qlmsim::Options& options);
    // The receiver first, then the channel (no longer current), then the device.
    void Disconnect();

    std::unique_ptr<qlmsim::Simulator> sim;
    std::unique_ptr<SerialChannel> channel;
    std::unique_ptr<TThreadCom> thread;
};
