#include "core/language.h"

#include "core/dialogs.h"
#include "core/paths.h"

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cstdio>

uint8_t LanguageIndex = 0;

namespace {
constexpr int kSlots = 10;
const QString kMissing = QStringLiteral("...");

// Whole file, or the errno of the failed open/read.
bool readAll(const QString& path, QByteArray& out, int& error) {
    errno = 0;
    std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f) {
        error = errno ? errno : EIO;
        return false;
    }
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, static_cast<qsizetype>(n));
    const bool bad = std::ferror(f) != 0;
    if (bad) error = errno ? errno : EIO;
    std::fclose(f);
    return !bad;
}
} // namespace

QString LookupText(const QString& tablePath, const QString& key) {
    QByteArray data;
    int error = 0;
    if (!readAll(tablePath, data, error)) {
        Dialogs().Error(QStringLiteral("FILE LINGUA NON TROVATO: Error %1").arg(error));
        return QString();
    }
    QString result = kMissing;
    QString columns[kSlots];
    for (auto& s : columns) s = kMissing;
    int counter = 0;

    qsizetype pos = 0;
    const qsizetype size = data.size();
    while (pos < size) {
        qsizetype end = pos;
        while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
        const QString line = QString::fromUtf8(data.constData() + pos, end - pos);
        // CR LF, LF and CR all end a line.
        pos = end + 1;
        if (end + 1 < size && data[end] == '\r' && data[end + 1] == '\n') ++pos;

        if (!line.startsWith(key, Qt::CaseSensitive)) continue;
        const qsizetype semi = line.indexOf(QLatin1Char(';'));
        const QString rest = semi < 0 ? line : line.mid(semi + 1);
        for (const QString& field : rest.split(QLatin1Char(';'))) {
            if (counter < kSlots) columns[counter++] = field;
        }
        if (LanguageIndex <= 9) {
            result = columns[LanguageIndex];
            result.remove(QLatin1Char('&'));
        }
    }
    if (result == kMissing) Dialogs().Information(QStringLiteral("Stringa %1 non trovata").arg(key));
    return result;
}

QString LanguageText(const QString& key) {
    return LookupText(ProgramDir() + QStringLiteral("def/Lingue.csv"), key);
}

QString DeviceText(const QString& key) {
    return LookupText(ProgramDir() + QStringLiteral("def/LingueQLM.csv"), key);
}
