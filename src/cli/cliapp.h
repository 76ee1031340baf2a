#pragma once
// qlm-cli's command line: reads the global options and hands the command to its row of the
// command table.
#include "cli/cliout.h"

#include <QStringList>

// Runs one command line (without the program name); returns the exit code.
int RunCli(const QStringList& args);
// A command's words with every "--name=value" as "--name" "value"; the word after an option that
// takes a value is that value whatever it looks like.
QStringList SplitOptionValues(const QStringList& args);
