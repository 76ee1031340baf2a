#pragma once
#include "core/jsonstring.h"

#include <QStringList>

enum CliExit { ExitOk = 0, ExitUsage = 1, ExitFile = 2, ExitDevice = 3, ExitPort = 4, ExitServer = 5 };

// What every command shares: one JSON object per line on stdout, written at once; one sentence
// per error on stderr.
void CliOut(const QString& line);
// Prints the message and returns `code`, for `return CliFail(...)`.
int CliFail(int code, const QString& message);

// The station name given with --station for this run; empty: the one in station.cfg.
const QString& CliStationOverride();

// Runs one command line (without the program name); returns the exit code.
int RunCli(const QStringList& args);
