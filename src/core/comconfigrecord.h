#pragma once
// "configcom.cfg": the 111-byte connection record. ViaCavo, two 20-character port names, four
// 16-character modem commands, each text behind a length byte. The setup dialog and qlm-cli
// read it through here.
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

class ComConfigRecord {
  public:
    static constexpr int Size = 111;
    // Longest port name kept whole, and the most the file may hold after the record.
    static constexpr int MaxPortName = 1024;
    static constexpr int MaxTail = 4 + 2 * (2 + 4 * MaxPortName);
    enum Field { CablePort, ModemPort, InitStr1, InitStr2, InitStr3, DialStr };

    uint8_t ViaCavo() const { return bytes[0]; }
    void SetViaCavo(uint8_t v) { bytes[0] = v; }
    // A length byte above the field's capacity (a damaged file) reads as the capacity. A port
    // name stored whole with SetPortName reads whole.
    QString Text(Field f) const;
    void SetText(Field f, const QString& text); // cut to the capacity
    // A port name longer than its field (a /dev/serial/by-id path) is kept whole after the
    // record; the field holds its first 20 characters, a port that a reader of the bare record
    // does not know.
    void SetPortName(Field f, const QString& name);
    static int Capacity(Field f) { return f <= ModemPort ? 20 : 16; }
    static int Offset(Field f);

    // What follows the 111 bytes in the file: empty unless a port name is longer than its field.
    QByteArray PortNameTail() const;
    // Takes the long port names from what followed the record in a file of which
    // `leadingBytes` filled the record. A damaged tail is ignored: the fields' texts stand.
    void TakePortNameTail(const QByteArray& tail, qint64 leadingBytes);

    std::array<uint8_t, Size> bytes{};

  private:
    bool longNameHolds(Field f) const;
    QString longPort_[2];
};

// A short file fills only the leading bytes; the rest keeps what the record held. False when
// the file cannot be opened or read.
bool ReadComConfigFile(const QString& path, ComConfigRecord& record);
bool WriteComConfigFile(const QString& path, const ComConfigRecord& record, QString* error = nullptr);
