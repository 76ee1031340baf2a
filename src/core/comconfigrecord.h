#pragma once
// "configcom.cfg": the 111-byte connection record. ViaCavo, two 20-character port names, four
// 16-character modem commands, each text behind a length byte. The setup dialog and qlm-cli
// read it through here.
#include <QString>
#include <array>
#include <cstdint>

class ComConfigRecord {
  public:
    static constexpr int Size = 111;
    enum Field { CablePort, ModemPort, InitStr1, InitStr2, InitStr3, DialStr };

    uint8_t ViaCavo() const { return bytes[0]; }
    void SetViaCavo(uint8_t v) { bytes[0] = v; }
    // A length byte above the field's capacity (a damaged file) reads as the capacity.
    QString Text(Field f) const;
    void SetText(Field f, const QString& text); // cut to the capacity
    static int Capacity(Field f) { return f <= ModemPort ? 20 : 16; }
    static int Offset(Field f);

    std::array<uint8_t, Size> bytes{};
};

// A short file fills only the leading bytes; the rest keeps what the record held. False when
// the file cannot be opened or read.
bool ReadComConfigFile(const QString& path, ComConfigRecord& record);
bool WriteComConfigFile(const QString& path, const ComConfigRecord& record, QString* error = nullptr);
