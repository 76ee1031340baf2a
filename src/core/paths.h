#pragma once
#include <QString>

// The program's directory, with a trailing separator.
QString ProgramDir();
// True when the program runs installed: its executable in bin/ with ../share/qlmtester/def/
// beside it.
bool IsInstalled();
// The folder that holds "def/" (language tables, default parameter sets, customer names): the
// program's directory in a build tree, share/qlmtester/ when installed.
QString DataDir();
// Where config.cfg, configcom.cfg and db.db live: the program's directory in a build tree (the
// per-user data folder when that is not writable), always the per-user data folder when
// installed.
QString SettingsDir();
// Where the file dialogs start: the program's directory in a build tree, the home folder when
// installed.
QString FileDialogDir();
// Tests and the simulator mode point the folders at directories of their own.
void SetProgramDir(const QString& dir);
void SetSettingsDir(const QString& dir);
