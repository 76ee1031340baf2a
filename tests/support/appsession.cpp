#include "support/appsession.h"

#include "appdevice.h"

AppOptions SimulatedAppOptions(int model) {
    AppOptions options;
    options.SimulateModel = model;
    options.MakeSimulatedDevice = qlmsim::MakeAppDevice;
    return options;
}

qlmsim::Simulator* SessionSimulator(const AppSession& session) {
    // Only SimulatedAppOptions starts a device, and it always makes an AppDevice.
    auto* device = static_cast<qlmsim::AppDevice*>(session.Simulated());
    return device ? device->simulator() : nullptr;
}
