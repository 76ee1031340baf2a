#pragma once
// The simulated device as the windowed program's --simulate mode runs it: monitor frames every
// 200 ms, inputs that a technician works one after the other and analog inputs on a slow wave.
#include "link/simulateddevice.h"
#include "simulator.h"

namespace qlmsim {

class AppDevice : public SimulatedDevice {
  public:
    bool Start(int model, QString* error) override;
    QString PortPath() const override;
    void Stop() override;
    Simulator* simulator() const { return sim_.get(); }

  private:
    std::unique_ptr<Simulator> sim_;
};

std::unique_ptr<SimulatedDevice> MakeAppDevice();

} // namespace qlmsim
