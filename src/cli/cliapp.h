#pragma once
// qlm-cli's command line: reads the options and hands the command to its module.
#include "cli/cliout.h"

#include <QStringList>

// Runs one command line (without the program name); returns the exit code.
int RunCli(const QStringList& args);
