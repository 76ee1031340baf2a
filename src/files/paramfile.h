#pragma once
// Parameter files: an ini text with the sections "Parametri" (PARAM_01..PARAM_17) and
// "ParametriBool" (PARAM_B_1..PARAM_B_12), read into and written from DeviceState.
#include <QString>

// Fills Parameters[1..17] and BoolParameters[1..12]. A value that is not a number fails the
// read and clears all 29; a missing file or key reads as 0 / false.
bool ReadParameterFile(const QString& path);
// Writes the 29 values; other sections, keys and comments of an existing file stay. Never
// leaves a half-written file: the new text replaces the old one whole.
bool WriteParameterFile(const QString& path);
// def/DEF_nn.d_i under the program's directory.
QString DefaultParameterFilePath(int deviceType);
// Adds ".ini" unless the name's fourth character from the end is a dot.
QString ParameterFileName(const QString& name);
