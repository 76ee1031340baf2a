/*
 * Helpers for the shell tests: they read entries of the language table beside the executable, read
 * and write files, build the bytes of an options file and read the port stored in a file.
 * ShellTest resets the global LanguageIndex and Password before and after each test.
 * MainWindowTest builds a DeviceLink, then a TMainFrm over it, and destroys them in the reverse
 * order.
 */
#include "support/shelltest.h"

#include "core/language.h"
#include "core/optionsrecord.h"
#include "protocol/devicelink.h"
#include "shell/mainfrm.h"
#include "shell/opzionifrm.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

QString TableText(const QString& key, int language) {
    QFile f(QCoreApplication::applicationDirPath() + QStringLiteral("/def/Lingue.csv"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<no table>");
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const QStringList fields = line.split(QLatin1Char(';'));
        // Column 0 holds the key and column language + 1 holds the text, so language 1 reads
        // fields[2]; lines with too few fields are skipped, and every '&' is removed.
        if (fields.size() > language + 1 && fields[0] == key)
            return QString(fields[language + 1]).remove(QLatin1Char('&'));
    }
    return QStringLiteral("<no key>");
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // An ASSERT in a void function returns at once, so a failed open skips the write.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray Bytes(std::initializer_list<int> v) {
    QByteArray b;
    for (int x : v) b.append(static_cast<char>(x));
    return b;
}

QByteArray OptionsFile(int language, const QByteArray& password) {
    // The first byte is the language and the second the password length; each password byte is
    // then shifted by PasswordOffset. With a three-byte password, the 2 + 3 bytes are padded with
    // 7, giving 12 in all.
    QByteArray b = Bytes({language, static_cast<int>(password.size())});
    for (char c : password)
        b.append(static_cast<char>(static_cast<uint8_t>(c) + OptionsRecord::PasswordOffset));
    b.append(QByteArray(10 - password.size(), '\x77')); // leftovers that carry no meaning
    return b;
}

QString StoredCablePort(const QByteArray& file) {
    if (file.size() < 22) return QStringLiteral("<short>");
    // Byte 1 holds the port name's length and the name starts at byte 2; if file[1] is 4, this
    // reads bytes 2 to 5.
    return QString::fromLatin1(file.mid(2, static_cast<uint8_t>(file[1])));
}

void ShellTest::SetUp() {
    ASSERT_TRUE(dirs.isValid());
    LanguageIndex = 0;
    Password.clear();
}

void ShellTest::TearDown() {
    LanguageIndex = 0;
    Password.clear();
}

QString ShellTest::SettingsFile(const char* name) const {
    return dirs.SettingsPath() + QLatin1Char('/') + QLatin1String(name);
}

void MainWindowTest::SetUp() {
    ShellTest::SetUp();
    link = std::make_unique<DeviceLink>();
    // The window is built over *link, so the link is made first.
    main = std::make_unique<TMainFrm>(*link);
}

void MainWindowTest::TearDown() {
    // The window goes before the link it refers to.
    main.reset();
    link.reset();
    ShellTest::TearDown();
}
