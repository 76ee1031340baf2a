#pragma once
// qlm-cli device history: one device's events, oldest first, from this bench or the line server.
#include "cli/clicall.h"
#include "records/devicehistory.h"

#include <vector>

int RunDeviceHistoryCommand(CliCall& call);
// One line per event: text, or one JSON object each.
void PrintHistory(const std::vector<HistoryEvent>& events, bool json);
