#pragma once
// One device's history as the line server holds it, from every station: its serialization (the
// server's serial numbers), parameter writes, commissioning runs and notes.
#include "records/devicehistory.h"

#include <vector>

class LineServer;

bool LineDeviceHistory(LineServer& server, int deviceType, int serialNumber,
                       std::vector<HistoryEvent>* events, QString* error);
