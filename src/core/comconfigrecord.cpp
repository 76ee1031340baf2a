#include "core/comconfigrecord.h"

#include "core/durablefile.h"

#include <QFile>
#include <algorithm>

namespace {
const QByteArray kTailMark = QByteArrayLiteral("QLMP");
}

int ComConfigRecord::Offset(Field f) {
    static const int kOffsets[] = {1, 22, 43, 60, 77, 94};
    return kOffsets[f];
}

// The whole name stands only while the field still holds its first characters: a record
// written over by a program that knows only the 111 bytes drops it.
bool ComConfigRecord::longNameHolds(Field f) const {
    if (f > ModemPort || longPort_[f].isEmpty()) return false;
    const int off = Offset(f);
    const int cap = Capacity(f);
    return bytes[off] == cap && longPort_[f].left(cap).toLatin1() ==
                                    QByteArray(reinterpret_cast<const char*>(bytes.data()) + off + 1, cap);
}

QString ComConfigRecord::Text(Field f) const {
    if (longNameHolds(f)) return longPort_[f];
    const int off = Offset(f);
    const int len = std::min<int>(bytes[off], Capacity(f));
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()) + off + 1, len);
}

void ComConfigRecord::SetText(Field f, const QString& text) {
    if (f <= ModemPort) longPort_[f].clear();
    const QByteArray b = text.left(Capacity(f)).toLatin1();
    const int off = Offset(f);
    bytes[off] = static_cast<uint8_t>(b.size());
    // Bytes past the length keep whatever they held; readers ignore them.
    std::copy(b.begin(), b.end(), bytes.begin() + off + 1);
}

void ComConfigRecord::SetPortName(Field f, const QString& name) {
    SetText(f, name);
    if (f <= ModemPort && name.size() > Capacity(f)) longPort_[f] = name.left(MaxPortName);
}

// "QLMP", then for the cable and the modem port a 16-bit little-endian length and the name in
// UTF-8 (length 0: the field's own text stands).
QByteArray ComConfigRecord::PortNameTail() const {
    if (!longNameHolds(CablePort) && !longNameHolds(ModemPort)) return {};
    QByteArray tail = kTailMark;
    for (Field f : {CablePort, ModemPort}) {
        const QByteArray name = longNameHolds(f) ? longPort_[f].toUtf8() : QByteArray();
        tail.append(static_cast<char>(name.size() & 0xff));
        tail.append(static_cast<char>((name.size() >> 8) & 0xff));
        tail.append(name);
    }
    return tail;
}

void ComConfigRecord::TakePortNameTail(const QByteArray& tail, qint64 leadingBytes) {
    // A field the file filled has no long name unless the tail gives one.
    for (Field f : {CablePort, ModemPort})
        if (leadingBytes >= Offset(f) + 1 + Capacity(f)) longPort_[f].clear();
    if (!tail.startsWith(kTailMark)) return;
    QString names[2];
    qsizetype pos = kTailMark.size();
    for (QString& name : names) {
        if (pos + 2 > tail.size()) return;
        const int len = static_cast<uint8_t>(tail[pos]) | (static_cast<uint8_t>(tail[pos + 1]) << 8);
        pos += 2;
        if (len > tail.size() - pos) return;
        name = QString::fromUtf8(tail.constData() + pos, len).left(MaxPortName);
        pos += len;
    }
    for (Field f : {CablePort, ModemPort})
        if (names[f].size() > Capacity(f)) longPort_[f] = names[f];
}

bool ReadComConfigFile(const QString& path, ComConfigRecord& record) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QByteArray data(ComConfigRecord::Size + ComConfigRecord::MaxTail, '\0');
    const qint64 n = f.read(data.data(), data.size());
    if (n < 0) return false;
    const qint64 leading = std::min<qint64>(n, ComConfigRecord::Size);
    std::copy(data.constBegin(), data.constBegin() + leading, record.bytes.begin());
    record.TakePortNameTail(n > leading ? data.mid(leading, n - leading) : QByteArray(), leading);
    return true;
}

bool WriteComConfigFile(const QString& path, const ComConfigRecord& record, QString* error) {
    QByteArray file(reinterpret_cast<const char*>(record.bytes.data()), ComConfigRecord::Size);
    file += record.PortNameTail();
    return WriteFileDurably(path, file, error);
}
