#pragma once
// qlm-cli's device commands: identify, watch, inputs, counters, output, reset and reset-partial,
// each reading its words first and then talking to the controller on the cable port.
#include "cli/clicall.h"

int RunIdentifyCommand(CliCall& call);
int RunWatchCommand(CliCall& call);
int RunInputsCommand(CliCall& call);
int RunCountersCommand(CliCall& call);
int RunOutputCommand(CliCall& call);
int RunResetCommand(CliCall& call);
int RunResetPartialCommand(CliCall& call);
