#pragma once
#include <QStringList>

enum CliExit { ExitOk = 0, ExitUsage = 1, ExitFile = 2, ExitDevice = 3, ExitPort = 4 };

// Runs one command line (without the program name); returns the exit code.
int RunCli(const QStringList& args);
