#pragma once
// "config.cfg": the 12-byte options record (language, password length, ten password bytes each
// shifted by a fixed offset). The windowed program and qlm-cli read it through here.
#include <QByteArray>
#include <QString>
#include <cstdint>

struct OptionsRecord {
    static constexpr int Size = 12;
    static constexpr uint8_t PasswordOffset = 0x5A;
    static bool Decode(const QByteArray& bytes, uint8_t& language, QString& password);
    static QByteArray Encode(uint8_t language, const QString& password);
};

// Where the record lives: the settings folder.
QString OptionsFilePath();
// False when the file is missing, short or damaged; the outputs are then untouched.
bool ReadOptionsFile(const QString& path, uint8_t& language, QString& password);
bool WriteOptionsFile(const QString& path, uint8_t language, const QString& password,
                      QString* error = nullptr);
