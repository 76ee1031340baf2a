#pragma once
// The windowed program's start-up as the tests run it: with the built-in simulated device the
// executable hands over, and a way back to that simulator to script it.
#include "shell/application.h"

namespace qlmsim {
class Simulator;
}

// Options of a run against a simulated device of `model`, as `qlmtester --simulate=<model>`.
AppOptions SimulatedAppOptions(int model);

// The simulator behind a session started with SimulatedAppOptions; null when none runs.
qlmsim::Simulator* SessionSimulator(const AppSession& session);
