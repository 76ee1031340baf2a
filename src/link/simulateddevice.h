#pragma once
// A device simulated on a pseudo-terminal for one run of the windowed program. The program
// itself carries no simulator: the executable hands a factory to start-up.
#include <QString>
#include <memory>

class SimulatedDevice {
  public:
    virtual ~SimulatedDevice() = default;
    // False, with the reason, when the device could not start.
    virtual bool Start(int model, QString* error) = 0;
    virtual QString PortPath() const = 0;
    virtual void Stop() = 0;
};

using SimulatedDeviceFactory = std::unique_ptr<SimulatedDevice> (*)();
