#pragma once
// The test records of the whole line, as the server holds them, with the filters of the local
// listing.
#include "records/testrecord.h"

#include <QStringList>
#include <vector>

class LineServer;

// Every station's records that pass the filters, newest first, without their steps. Id is the
// station's own record id; StationName the station's name on the server.
bool ListLineRecords(LineServer& server, const RecordFilters& filters, std::vector<TestRecord>* rows,
                     QString* error);
// Every measurement called `name` of the line's records that pass the filters, oldest run first.
bool ListLineMeasured(LineServer& server, const RecordFilters& filters, const QString& name,
                      std::vector<MeasuredValue>* rows, QString* error);
// The names measured in the line's records that pass the filters, sorted.
bool LineMeasurementNames(LineServer& server, const RecordFilters& filters, QStringList* names,
                          QString* error);
