#pragma once
// qlm-cli params read | write: the device's parameters, printed or saved as a parameter file,
// or a parameter file written into the device.
#include "cli/clicall.h"

int RunParamsCommand(CliCall& call);
