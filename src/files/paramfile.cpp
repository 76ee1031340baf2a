/*
 * Reads and writes the parameter file behind DeviceState.Parameters[1..17] and
 * BoolParameters[1..12]. Both directions load the whole file, split it into lines, classify each
 * line and locate the two sections and their keys without regard to ASCII case. A missing file
 * counts as empty, and a leading UTF-8 mark is set aside. Writing rebuilds the text line by line
 * with CRLF ends: located keys are replaced in place, missing keys go after their section's last
 * non-blank line, and a missing section is appended at the end. The whole text then goes to
 * WriteFileDurably.
 */
#include "paramfile.h"

#include "core/durablefile.h"
#include "core/paths.h"
#include "protocol/devicestate.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <vector>

namespace {

// A parameter file is a few hundred bytes; anything far larger is not one, and refusing it keeps
// a damaged file from exhausting memory.
constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

constexpr int NumericCount = 17;
constexpr int BoolCount = 12;

const QByteArray Utf8Bom("\xEF\xBB\xBF");
const QByteArray Crlf("\r\n");

QByteArray numericKey(int k) {
    return "PARAM_" + ZeroPadDecimal(k, 2).toLatin1();
}
// Unlike numericKey, there is no padding: k = 3 gives "PARAM_B_3".
QByteArray boolKey(int k) {
    return "PARAM_B_" + QByteArray::number(k);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView v) {
    while (!v.isEmpty() && isBlank(v.front())) v = v.sliced(1);
    while (!v.isEmpty() && (isBlank(v.back()) || v.back() == '\r')) v.chop(1);
    return v;
}

// ASCII-only: section and key names are ASCII, and other bytes must compare as they are.
bool sameName(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

enum class Kind { Blank, Comment, Section, Key, Other };

struct Line {
    Kind kind = Kind::Other;
    QByteArrayView name;  // section or key name, trimmed
    QByteArrayView value; // key value, trimmed, quotes kept
};

// The tests run in this order, so "; a=1" is a comment and "[a=1]" is a section. A line whose
// first "=" is at position 0 has no name and stays Other, which locate ignores. Example: "
// PARAM_01 = \"5\" " gives name PARAM_01 and value "\"5\"".
Line parseLine(QByteArrayView raw) {
    Line l;
    const QByteArrayView t = trimmed(raw);
    if (t.isEmpty()) {
        l.kind = Kind::Blank;
    } else if (t.front() == ';' || t.front() == '#') {
        l.kind = Kind::Comment;
    } else if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
        l.kind = Kind::Section;
        l.name = trimmed(t.sliced(1, t.size() - 2));
    } else if (const qsizetype eq = t.indexOf('='); eq > 0) {
        l.kind = Kind::Key;
        l.name = trimmed(t.first(eq));
        l.value = trimmed(t.sliced(eq + 1));
    }
    return l;
}

// The file's lines without their ends; a final line end does not start another line.
std::vector<QByteArrayView> splitLines(QByteArrayView text) {
    // The views point into `text`, which must outlive them. "a\r\nb\r\n" gives "a" and "b",
    // "a\n\nb" gives "a", "" and "b", and an empty text gives no lines.
    std::vector<QByteArrayView> lines;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0) end = text.size();
        QByteArrayView line = text.sliced(start, end - start);
        if (!line.isEmpty() && line.back() == '\r') line.chop(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Only a matching pair is removed: "'5'" gives 5, while "'5\"" stays as it is.
QByteArrayView unquoted(QByteArrayView v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.sliced(1, v.size() - 2);
    return v;
}

bool parseInt32(QByteArrayView v, int32_t& out) {
    bool negative = false;
    if (!v.isEmpty() && (v.front() == '-' || v.front() == '+')) {
        negative = v.front() == '-';
        v = v.sliced(1);
    }
    if (v.isEmpty()) return false;
    long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
        // n stops growing once it is above INT_MAX + 1, so it cannot overflow. That one extra
        // value lets "-2147483648" pass, while "2147483648" fails the range check below. Blanks,
        // or a sign with no digits, fail.
        if (n > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (negative) n = -n;
    if (n < INT_MIN || n > INT_MAX) return false;
    out = static_cast<int32_t>(n);
    return true;
}

// Loads the whole file without a leading UTF-8 mark (reported in *bom); a missing file is an
// empty one. False when it exists but cannot be read.
bool loadFile(const QString& path, QByteArray& text, bool* bom = nullptr, QString* error = nullptr) {
    text.clear();
    if (bom) *bom = false;
    if (!QFileInfo::exists(path)) return true;
    QFile f(path);
    const auto failed = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (!f.open(QIODevice::ReadOnly)) return failed(f.errorString());
    // The size is checked before and after reading. read() takes at most one byte past the limit,
    // so a file that grows after the first check is still refused without being read whole.
    if (f.size() > MaxFileSize)
        return failed(QStringLiteral("the file is too large for a parameter file (over %1 MiB)")
                          .arg(MaxFileSize / (1024 * 1024)));
    text = f.read(MaxFileSize + 1);
    if (f.error() != QFileDevice::NoError) return failed(f.errorString());
    if (text.size() > MaxFileSize)
        return failed(QStringLiteral("the file is too large for a parameter file (over %1 MiB)")
                          .arg(MaxFileSize / (1024 * 1024)));
    if (text.startsWith(Utf8Bom)) {
        text.remove(0, Utf8Bom.size());
        if (bom) *bom = true;
    }
    return true;
}

// Where one of our sections and its keys are in an existing file. Only the first block of a
// section counts, and the first occurrence of a key in it, both for reading and replacing.
struct SectionPlace {
    qsizetype header = -1;        // line index of the header, -1 when missing
    qsizetype lastNonBlank = -1;  // where missing keys go after
    std::vector<qsizetype> keyAt; // line index of key k, -1 when missing
};

SectionPlace locate(const std::vector<Line>& lines, QByteArrayView section,
                    const std::vector<QByteArray>& keys) {
    SectionPlace p;
    p.keyAt.assign(keys.size(), -1);
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const Line& l = lines[i];
        if (p.header < 0) {
            if (l.kind == Kind::Section && sameName(l.name, section)) p.header = p.lastNonBlank = i;
            continue;
        }
        if (l.kind == Kind::Section) break;
        // Only lines after the first matching header count, up to the next section header.
        // lastNonBlank starts at the header and moves to every non-blank line, comments included,
        // so missing keys go after a trailing comment of the section.
        if (l.kind != Kind::Blank) p.lastNonBlank = i;
        if (l.kind != Kind::Key) continue;
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (p.keyAt[k] < 0 && sameName(l.name, keys[k])) p.keyAt[k] = i;
    }
    return p;
}

struct Names {
    std::vector<QByteArray> numeric, boolean;
    Names() {
        for (int k = 1; k <= NumericCount; ++k) numeric.push_back(numericKey(k));
        for (int k = 1; k <= BoolCount; ++k) boolean.push_back(boolKey(k));
    }
};

const Names& names() {
    static const Names n;
    return n;
}

const QByteArray SectionNumeric("Parametri");
const QByteArray SectionBool("ParametriBool");

} // namespace

bool ReadParameterFile(const QString& path, QString* error, ParamFileCheck check) {
    QByteArray text;
    // A missing file reads as empty and succeeds here; only a file that exists but cannot be read
    // fails.
    if (!loadFile(path, text, nullptr, error)) {
        ClearParameters();
        return false;
    }
    const std::vector<QByteArrayView> raw = splitLines(text);
    std::vector<Line> lines;
    lines.reserve(raw.size());
    for (QByteArrayView r : raw) lines.push_back(parseLine(r));

    const SectionPlace num = locate(lines, SectionNumeric, names().numeric);
    // With Lenient, a missing file or section leaves every keyAt at -1, so all 17 values read as 0
    // and the call succeeds.
    if (check == ParamFileCheck::RequireSection && num.header < 0) {
        if (error)
            *error = QFileInfo::exists(path) ? QStringLiteral("the file has no [Parametri] section")
                                             : QStringLiteral("the file does not exist");
        ClearParameters();
        return false;
    }
    bool success = true;
    for (int k = 1; k <= NumericCount; ++k) {
        const qsizetype at = num.keyAt[k - 1];
        int32_t v = 0;
        if (at >= 0 && !parseInt32(unquoted(lines[at].value), v)) {
            // Only the first bad key is named in *error. Later keys are still parsed, but the
            // clearing below undoes every value written in this loop.
            if (success && error)
                *error = QStringLiteral("%1 is not a number").arg(QString::fromLatin1(numericKey(k)));
            success = false;
            v = 0;
        }
        DeviceState.Parameters[k] = v;
    }
    const SectionPlace boo = locate(lines, SectionBool, names().boolean);
    for (int k = 1; k <= BoolCount; ++k) {
        const qsizetype at = boo.keyAt[k - 1];
        // Only a leading '1' counts as true: "1" and "10" are true, while "true", "0" and an empty
        // value are false. The bool section is never required.
        DeviceState.BoolParameters[k] = at >= 0 && unquoted(lines[at].value).startsWith('1');
    }
    if (!success) ClearParameters();
    return success;
}

bool WriteParameterFile(const QString& path, QString* error) {
    // An existing file that cannot be read is not ours to replace: its other content would be lost.
    QByteArray old;
    bool bom = false;
    if (!loadFile(path, old, &bom, error)) return false;
    const std::vector<QByteArrayView> raw = splitLines(old);
    std::vector<Line> lines;
    lines.reserve(raw.size());
    for (QByteArrayView r : raw) lines.push_back(parseLine(r));

    std::vector<QByteArray> numericLines, boolLines;
    for (int k = 1; k <= NumericCount; ++k)
        numericLines.push_back(numericKey(k) + '=' + QByteArray::number(int(DeviceState.Parameters[k])));
    for (int k = 1; k <= BoolCount; ++k)
        boolLines.push_back(boolKey(k) + '=' + (DeviceState.BoolParameters[k] ? '1' : '0'));

    const SectionPlace places[2] = {locate(lines, SectionNumeric, names().numeric),
                                    locate(lines, SectionBool, names().boolean)};
    const std::vector<QByteArray>* values[2] = {&numericLines, &boolLines};
    const QByteArray* sections[2] = {&SectionNumeric, &SectionBool};

    // Per line: its replacement (one of our keys) and the missing keys that follow it.
    std::vector<const QByteArray*> replace(lines.size(), nullptr);
    std::vector<std::vector<const QByteArray*>> after(lines.size());
    // A key found in its section is replaced in its own line. A missing key is queued after the
    // section's last non-blank line, in key order. A section without a header gets nothing here
    // and is appended whole below.
    for (int s = 0; s < 2; ++s) {
        if (places[s].header < 0) continue;
        for (std::size_t k = 0; k < values[s]->size(); ++k) {
            const qsizetype at = places[s].keyAt[k];
            if (at >= 0)
                replace[at] = &(*values[s])[k];
            else
                after[places[s].lastNonBlank].push_back(&(*values[s])[k]);
        }
    }

    QByteArray out;
    out.reserve(old.size() + 1024);
    if (bom) out += Utf8Bom;
    bool anyLine = false, lastBlank = false;
    // put always adds CRLF, so every kept line gets CRLF whatever its old end, and a last line
    // without one gains it. anyLine and lastBlank give an appended section exactly one blank
    // separator, and none at the start of an empty file.
    const auto put = [&](QByteArrayView line) {
        out += line;
        out += Crlf;
        anyLine = true;
        lastBlank = trimmed(line).isEmpty();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        put(replace[i] ? QByteArrayView(*replace[i]) : raw[i]);
        for (const QByteArray* l : after[i]) put(*l);
    }
    // Example: a file holding only "[Parametri]" and "PARAM_01=4" comes out with PARAM_01 replaced
    // and PARAM_02..PARAM_17 after it. Then come one blank line, "[ParametriBool]" and its 12
    // keys.
    for (int s = 0; s < 2; ++s) {
        if (places[s].header >= 0) continue;
        if (anyLine && !lastBlank) put({});
        put('[' + *sections[s] + ']');
        for (const QByteArray& l : *values[s]) put(l);
    }

    return WriteFileDurably(path, out, error);
}

QString DefaultParameterFilePath(int deviceType) {
    return DataDir() + QStringLiteral("def/DEF_") + ZeroPadDecimal(deviceType, 2) + QStringLiteral(".d_i");
}

// Only a dot exactly four characters from the end counts: "set.txt" is kept, "set" becomes
// "set.ini", and "set.json" becomes "set.json.ini".
QString ParameterFileName(const QString& name) {
    if (name.size() >= 4 && name.at(name.size() - 4) == QLatin1Char('.')) return name;
    return name + QStringLiteral(".ini");
}
