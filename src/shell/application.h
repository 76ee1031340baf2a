#pragma once
// Start-up and shutdown of the windowed program: options, the built-in simulated device, the
// windows in their fixed order.
#include <QString>
#include <QStringList>
#include <memory>

namespace qlmsim {
class Simulator;
}

struct AppOptions {
    int SimulateModel = 0; // 0: no simulated device
    QString Port;          // a device path added to the port list and used for this run
};

// Parses the command line (without the program name). False with a message for bad usage;
// `help` is set when the user asked for it.
bool ParseAppOptions(const QStringList& args, AppOptions& out, QString& message, bool& help);
QString AppHelpText();

class AppSession {
  public:
    AppSession();
    ~AppSession();
    // Starts the simulator when asked, then creates every window. False when the simulator
    // could not start (the message says why).
    bool Start(const AppOptions& options, QString* error = nullptr);
    // Stops the receiver, destroys the windows (closing the port), stops the simulator.
    void Stop();
    qlmsim::Simulator* Simulator() const { return sim_.get(); }

  private:
    std::unique_ptr<qlmsim::Simulator> sim_;
    bool started_ = false;
};
