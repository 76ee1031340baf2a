/*
 * Starts a fresh simulator, opens its pseudo-terminal at 9600 baud through the real serial
 * channel, makes that channel current and turns the receiver on; Disconnect undoes this in
 * reverse, receiver first.
 */
#include "support/simulatedline.h"

#include "protocol/devicestate.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

void SimulatedLine::Connect(const qlmsim::Options& options) {
    Disconnect();
    // Makes the application object if none exists yet, before the simulator starts.
    CoreApp();
    sim = std::make_unique<qlmsim::Simulator>(options);
    QString error;
    ASSERT_TRUE(sim->start(&error)) << error.toStdString();
    channel = std::make_unique<SerialChannel>();
    channel->OpenPort(sim->portPath(), br__9600, pNone, db8bits, sbOne);
    ASSERT_TRUE(channel->IsOpen()) << channel->LastOpenErrorText().toStdString();
    SetCurrentChannel(channel.get());
    // Cleared before the receiver thread exists, so no frame can arrive while the state is reset.
    ClearDeviceState();
    thread = std::make_unique<TThreadCom>();
    thread->ReceiveEnabled = true;
}

void SimulatedLine::Disconnect() {
    thread.reset();
    if (channel) SetCurrentChannel(nullptr);
    channel.reset();
    sim.reset();
}
