#pragma once
// What every qlm-cli command prints and returns: one JSON object per line on stdout, written at
// once; one sentence per error on stderr; the exit codes.
#include "core/jsonstring.h"

#include <QString>

#include <chrono>

struct SignalMeasurement;

enum CliExit { ExitOk = 0, ExitUsage = 1, ExitFile = 2, ExitDevice = 3, ExitPort = 4, ExitServer = 5 };

void CliOut(const QString& line);
// Prints the message and returns `code`, for `return CliFail(...)`.
int CliFail(int code, const QString& message);
// A duration given in seconds on the command line: a whole number or one with decimals ("0.5"),
// at most a year; false for anything else (a sign, an exponent, a comma).
bool ParseCliSeconds(const QString& text, std::chrono::milliseconds* duration);
// One modem signal measurement as a compact JSON object.
QString SignalMeasurementJson(const SignalMeasurement& m);

// The station name given with --station for this run; empty: the one in station.cfg.
const QString& CliStationOverride();
void SetCliStationOverride(const QString& name);
// The technician given with --operator for this run; empty: the one in station.cfg.
const QString& CliOperatorOverride();
void SetCliOperatorOverride(const QString& name);
