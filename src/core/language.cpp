/*
 * Looks up texts by key in semicolon-separated table files, keeping each parsed table per path
 * behind one mutex. A table is read on first use and when the language changes; otherwise, once
 * the recheck interval has passed, it is read again only when its size or modification time
 * differ. LookupText takes the column LanguageIndex selects from the lines starting with the key,
 * and reports an unreadable table or a missing key as a dialog the first time per table and on
 * stderr after, always with the mutex released.
 */
#include "core/language.h"

#include "core/dialogs.h"
#include "core/paths.h"
#include "core/timing.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

uint8_t LanguageIndex = 0;

namespace {
constexpr int kSlots = 10;
const QString kMissing = QStringLiteral("...");

// Whole file, or the errno of the failed open/read.
bool readAll(const QString& path, QByteArray& out, int& error) {
    // Cleared first, so a failure that sets no errno is reported as EIO rather than as a stale
    // code.
    errno = 0;
    std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f) {
        error = errno ? errno : EIO;
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, static_cast<qsizetype>(n));
    const bool bad = std::ferror(f) != 0;
    if (bad) error = errno ? errno : EIO;
    std::fclose(f);
    return !bad;
}

struct Line {
    QString text;        // the whole line, matched by prefix
    QStringList columns; // the fields after the first ';' (the whole line when there is none)
};

struct Table {
    bool loaded = false;
    bool readable = false;
    int error = 0;
    qint64 size = -1;
    QDateTime modified;
    uint8_t language = 0;
    QElapsedTimer checked;
    std::vector<Line> lines;
    bool reported = false; // one message box per table and run; later failures go to stderr
};

QMutex g_mutex;
std::map<QString, Table> g_tables;

// "K;Ciao;Hello" gives text "K;Ciao;Hello" and columns ["Ciao", "Hello"]; an empty line between
// two breaks gives an empty Line, while a break at the very end adds none.
void parse(const QByteArray& data, std::vector<Line>& lines) {
    lines.clear();
    qsizetype pos = 0;
    const qsizetype size = data.size();
    while (pos < size) {
        qsizetype end = pos;
        while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
        Line l;
        l.text = QString::fromUtf8(data.constData() + pos, end - pos);
        // CR LF, LF and CR all end a line.
        pos = end + 1;
        if (end + 1 < size && data[end] == '\r' && data[end + 1] == '\n') ++pos;
        const qsizetype semi = l.text.indexOf(QLatin1Char(';'));
        l.columns = (semi < 0 ? l.text : l.text.mid(semi + 1)).split(QLatin1Char(';'));
        lines.push_back(std::move(l));
    }
}

// Reads the file again when it is new to us, changed on disk or the language changed.
Table& table(const QString& path) {
    // A path seen for the first time gets a default Table with loaded false, so it is always read.
    Table& t = g_tables[path];
    const bool due = !t.loaded || t.language != LanguageIndex || !t.checked.isValid() ||
                     t.checked.elapsed() >= Timing().LanguageRecheck.count();
    if (!due) return t;
    t.checked.start();
    const QFileInfo info(path);
    // Same size and modification time as the last good read of this language: the parsed lines
    // stay and the file is not read.
    if (t.loaded && t.readable && t.language == LanguageIndex && info.exists() && info.size() == t.size &&
        info.lastModified() == t.modified)
        return t;
    QByteArray data;
    t.error = 0;
    t.readable = readAll(path, data, t.error);
    t.size = info.size();
    t.modified = info.lastModified();
    t.language = LanguageIndex;
    t.loaded = true;
    // An unreadable file empties the lines, so no text of an older read is served.
    if (t.readable)
        parse(data, t.lines);
    else
        t.lines.clear();
    return t;
}

// Called without the lock: a message box runs the event loop, which may look up more texts.
void report(bool firstFailure, const QString& text, bool error) {
    if (!firstFailure) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return;
    }
    if (error)
        Dialogs().Error(text);
    else
        Dialogs().Information(text);
}
} // namespace

QString LookupText(const QString& tablePath, const QString& key) {
    QMutexLocker lock(&g_mutex);
    Table& t = table(tablePath);
    if (!t.readable) {
        const QString text = QStringLiteral("FILE LINGUA NON TROVATO: Error %1").arg(t.error);
        // exchange sets the mark and returns the old one: only the first failure of this table
        // gets a dialog.
        const bool first = !std::exchange(t.reported, true);
        lock.unlock();
        report(first, text, true);
        // An empty string, unlike "...", means the table itself could not be read.
        return QString();
    }
    QString result = kMissing;
    QString columns[kSlots];
    for (auto& s : columns) s = kMissing;
    int counter = 0;
    for (const Line& line : t.lines) {
        // Matching is by prefix, so key "OK" also matches a line "OKAY;...".
        if (!line.text.startsWith(key, Qt::CaseSensitive)) continue;
        // counter is not reset between matching lines: a later line starting with the key fills
        // only the slots earlier ones left, and result is taken again after each. For "K;a;b" and
        // LanguageIndex 1, result is "b".
        for (const QString& field : line.columns) {
            if (counter < kSlots) columns[counter++] = field;
        }
        if (LanguageIndex <= 9) {
            result = columns[LanguageIndex];
            result.remove(QLatin1Char('&'));
        }
    }
    if (result == kMissing) {
        const bool first = !std::exchange(t.reported, true);
        lock.unlock();
        report(first, QStringLiteral("Stringa %1 non trovata").arg(key), false);
    }
    return result;
}

void ForgetLanguageTables() {
    QMutexLocker lock(&g_mutex);
    g_tables.clear();
}

QString LanguageText(const QString& key) {
    return LookupText(DataDir() + QStringLiteral("def/Lingue.csv"), key);
}

QString DeviceText(const QString& key) {
    return LookupText(DataDir() + QStringLiteral("def/LingueQLM.csv"), key);
}
