#include "appdevice.h"

namespace qlmsim {

bool AppDevice::Start(int model, QString* error) {
    Options o;
    o.model = model;
    o.monitorMs = 200;
    // A technician at the bench works the inputs, so that a commissioning test can pass.
    o.technician = true;
    o.toggleMs = 500;
    // Analog inputs that move, so that the analog chart has something to draw.
    o.analogWave = true;
    sim_ = std::make_unique<Simulator>(o);
    if (sim_->start(error)) return true;
    sim_.reset();
    return false;
}

QString AppDevice::PortPath() const {
    return sim_ ? sim_->portPath() : QString();
}

void AppDevice::Stop() {
    if (sim_) sim_->stop();
    sim_.reset();
}

std::unique_ptr<SimulatedDevice> MakeAppDevice() {
    return std::make_unique<AppDevice>();
}

} // namespace qlmsim
