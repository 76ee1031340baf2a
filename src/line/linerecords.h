#pragma once
// The test records of the whole line, as the server holds them, with the filters of the local
// listing.
#include "records/testrecord.h"

#include <vector>

class LineServer;

// Every station's records that pass the filters, newest first, without their steps. Id is the
// station's own record id; StationName the station's name on the server.
bool ListLineRecords(LineServer& server, const RecordFilters& filters, std::vector<TestRecord>* rows,
                     QString* error);
