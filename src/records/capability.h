#pragma once
// A measurement's statistics over many runs: how it spreads, how much of it fell outside its
// limits, and the process capability Cpk against those limits.
#include "records/testrecord.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

struct Capability {
    QString Name, Unit; // the unit of the newest value
    int Count = 0;      // values that are numbers
    int NoValue = 0;    // measurements without a number, left out of every figure
    double Mean = 0, Min = 0, Max = 0;
    std::optional<double> StdDev; // the sample's (n - 1); none below two values
    int Outside = 0;              // values outside the limits stored with each of them
    double OutsideShare = 0;      // Outside / Count
    // The limits Cpk is taken against: those of the newest measurement. LimitsVary: the
    // measurements were held to more than one pair of limits.
    std::optional<double> Low, High;
    bool LimitsVary = false;
    // min(High - mean, mean - Low) / 3s; with one limit, that side's index alone. None without a
    // limit, or without a spread (fewer than two values, or all equal): CpkNote says which.
    std::optional<double> Cpk;
    QString CpkNote;
};

// `values` oldest first, as RecordStore::Measured gives them.
Capability CapabilityOf(const QString& name, const std::vector<MeasuredValue>& values);
// One JSON object: {"measurement":..,"unit":..,"count":..,"no_value":..,"mean":..,"stddev":..,
// "min":..,"max":..,"outside":..,"outside_share":..,"low":..,"high":..,"limits_vary":..,
// "cpk":..,"cpk_note":..}; a figure there is none of is null.
QByteArray CapabilityJson(const Capability& c);
