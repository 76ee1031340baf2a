#include "core/optionsrecord.h"

#include "core/durablefile.h"
#include "core/paths.h"

#include <QFile>

bool OptionsRecord::Decode(const QByteArray& bytes, uint8_t& language, QString& password) {
    if (bytes.size() != Size) return false;
    const int len = static_cast<uint8_t>(bytes[1]);
    // More than ten characters cannot be in a ten-byte field: the file is damaged.
    if (len > 10) return false;
    QByteArray plain;
    for (int i = 0; i < len; ++i)
        plain += static_cast<char>(static_cast<uint8_t>(bytes[2 + i]) - PasswordOffset);
    language = static_cast<uint8_t>(bytes[0]);
    password = QString::fromLatin1(plain);
    return true;
}

QByteArray OptionsRecord::Encode(uint8_t language, const QString& password) {
    QByteArray out(Size, '\0');
    const QByteArray plain = password.left(10).toLatin1();
    out[0] = static_cast<char>(language);
    out[1] = static_cast<char>(plain.size());
    for (int i = 0; i < plain.size(); ++i)
        out[2 + i] = static_cast<char>(static_cast<uint8_t>(plain[i]) + PasswordOffset);
    return out;
}

QString OptionsFilePath() {
    return SettingsDir() + QStringLiteral("config.cfg");
}

bool ReadOptionsFile(const QString& path, uint8_t& language, QString& password) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    return OptionsRecord::Decode(f.read(OptionsRecord::Size), language, password);
}

bool WriteOptionsFile(const QString& path, uint8_t language, const QString& password, QString* error) {
    return WriteFileDurably(path, OptionsRecord::Encode(language, password), error);
}
