#pragma once
// Parameter files: an ini text with the sections "Parametri" (PARAM_01..PARAM_17) and
// "ParametriBool" (PARAM_B_1..PARAM_B_12), read into and written from DeviceState.
#include <QString>

enum class ParamFileCheck {
    Lenient,        // a missing file or section reads as 0 / false
    RequireSection, // the file must have a "Parametri" section: it is about to reach a device
};

// Fills Parameters[1..17] and BoolParameters[1..12]. A value that is not a number fails the
// read and clears all 29; a missing key reads as 0 / false. A file that cannot be read, is too
// large, or (with RequireSection) is no parameter file fails the same way. *error says why.
bool ReadParameterFile(const QString& path, QString* error = nullptr,
                       ParamFileCheck check = ParamFileCheck::Lenient);
// Writes the 29 values; other sections, keys and comments of an existing file stay. Never
// leaves a half-written file: the new text replaces the old one whole, or the old file stays
// byte for byte and *error says why (full disk, read-only folder ...).
bool WriteParameterFile(const QString& path, QString* error = nullptr);
// def/DEF_nn.d_i under the program's directory.
QString DefaultParameterFilePath(int deviceType);
// Adds ".ini" unless the name's fourth character from the end is a dot.
QString ParameterFileName(const QString& name);
