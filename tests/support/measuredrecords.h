#pragma once
// Finished test records of a plan, each with one or more measurements, written straight into a
// records database: the seeded sets that the statistics are checked against.
#include "records/testrecord.h"

#include <QString>
#include <vector>

struct SeededValue {
    const char* name;
    double value; // NaN: a measurement without a number
    std::optional<double> low, high;
    int serial; // one record per distinct serial number, in the order they first appear
};

// Writes the records to `dbPath` as station `stationId` named `stationName`; false with the
// reason in *error.
bool SeedMeasuredRecords(const QString& dbPath, const QString& stationId, const QString& stationName,
                         const std::vector<SeededValue>& values, QString* error);
