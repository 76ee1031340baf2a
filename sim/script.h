#pragma once
// Input scripts: timed changes of inputs, analog inputs and alarms.
#include <QString>
#include <vector>

namespace qlmsim {

struct ScriptEvent {
    enum Kind { Input, Analog, Alarm };
    long long atMs = 0; // since the simulator started
    Kind kind = Input;
    int channel = 0;
    int value = 0;
};

// Reads "<ms> input|analog|alarm <k> <value>" lines; blank lines and lines starting with '#'
// are skipped. The events come back ordered by time (lines with the same time keep their
// order). False, with the file, line and reason in *error, on the first bad line.
bool parseScript(const QString& text, const QString& fileName, std::vector<ScriptEvent>& events,
                 QString* error);
bool loadScript(const QString& path, std::vector<ScriptEvent>& events, QString* error);

} // namespace qlmsim
