#pragma once
#include <QString>

// The program's directory, with a trailing separator; the language tables and default sets
// live in its "def" subdirectory.
QString ProgramDir();
// Where settings files and the notes database go: the program's directory when it is writable,
// otherwise the per-user application data directory (an install under /usr).
QString SettingsDir();
// Tests and the simulator mode point both at a directory of their own.
void SetProgramDir(const QString& dir);
void SetSettingsDir(const QString& dir);
