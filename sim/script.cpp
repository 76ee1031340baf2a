/*
 * Turns the text of an input script into ScriptEvents. Each line that is not blank or a comment is
 * split on whitespace into exactly four fields: time, kind, channel and value. The channel and
 * value are range-checked by kind. The events are stably sorted by time and replace `events` only
 * when every line parsed, so on an error the caller's vector is untouched. loadScript reads a file
 * as UTF-8 and passes it on.
 */
#include "script.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>

namespace qlmsim {

namespace {
bool fail(QString* error, const QString& message) {
    if (error) *error = message;
    return false;
}
} // namespace

bool parseScript(const QString& text, const QString& fileName, std::vector<ScriptEvent>& events,
                 QString* error) {
    std::vector<ScriptEvent> out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QRegularExpression space(QStringLiteral("\\s+"));
    for (int i = 0; i < lines.size(); ++i) {
        // trimmed also removes the CR that a CRLF file leaves before each '\n'.
        const QString line = lines[i].trimmed();
        // A '#' counts only at the start of a line. Later on a line it makes extra fields, and the
        // line is rejected.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QString where = QStringLiteral("%1:%2: ").arg(fileName).arg(i + 1);
        const QStringList w = line.split(space);
        if (w.size() != 4)
            return fail(
                error,
                where +
                    QStringLiteral("expected \"<ms> input|analog|alarm <k> <value>\", got \"%1\"").arg(line));
        bool ok = false;
        ScriptEvent e;
        e.atMs = w[0].toLongLong(&ok);
        if (!ok || e.atMs < 0) return fail(error, where + QStringLiteral("bad time \"%1\"").arg(w[0]));
        // Input and alarm take channels 1..16 with value 0 or 1; analog narrows this to 1..4 and
        // 0..255.
        int maxChannel = 16, maxValue = 1;
        if (w[1] == QLatin1String("input")) {
            e.kind = ScriptEvent::Input;
        } else if (w[1] == QLatin1String("analog")) {
            e.kind = ScriptEvent::Analog;
            maxChannel = 4;
            maxValue = 255;
        } else if (w[1] == QLatin1String("alarm")) {
            e.kind = ScriptEvent::Alarm;
        } else {
            return fail(error,
                        where + QStringLiteral("unknown kind \"%1\" (input, analog or alarm)").arg(w[1]));
        }
        e.channel = w[2].toInt(&ok);
        if (!ok || e.channel < 1 || e.channel > maxChannel)
            return fail(error,
                        where + QStringLiteral("channel \"%1\" is not 1..%2").arg(w[2]).arg(maxChannel));
        e.value = w[3].toInt(&ok);
        if (!ok || e.value < 0 || e.value > maxValue)
            return fail(error, where + QStringLiteral("value \"%1\" is not 0..%2").arg(w[3]).arg(maxValue));
        out.push_back(e);
    }
    // Stable, so events with the same time keep their file order. With "100 input 1 1" followed by
    // "100 input 1 0", input 1 ends off.
    std::stable_sort(out.begin(), out.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.atMs < b.atMs; });
    events = std::move(out);
    return true;
}

bool loadScript(const QString& path, std::vector<ScriptEvent>& events, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(error, QStringLiteral("cannot read script %1: %2").arg(path, f.errorString()));
    return parseScript(QString::fromUtf8(f.readAll()), path, events, error);
}

} // namespace qlmsim
