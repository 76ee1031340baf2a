#include "core/comconfigrecord.h"

#include "core/durablefile.h"

#include <QFile>
#include <algorithm>

int ComConfigRecord::Offset(Field f) {
    static const int kOffsets[] = {1, 22, 43, 60, 77, 94};
    return kOffsets[f];
}

QString ComConfigRecord::Text(Field f) const {
    const int off = Offset(f);
    const int len = std::min<int>(bytes[off], Capacity(f));
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()) + off + 1, len);
}

void ComConfigRecord::SetText(Field f, const QString& text) {
    const QByteArray b = text.left(Capacity(f)).toLatin1();
    const int off = Offset(f);
    bytes[off] = static_cast<uint8_t>(b.size());
    // Bytes past the length keep whatever they held; readers ignore them.
    std::copy(b.begin(), b.end(), bytes.begin() + off + 1);
}

bool ReadComConfigFile(const QString& path, ComConfigRecord& record) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    return f.read(reinterpret_cast<char*>(record.bytes.data()), ComConfigRecord::Size) >= 0;
}

bool WriteComConfigFile(const QString& path, const ComConfigRecord& record, QString* error) {
    return WriteFileDurably(
        path, QByteArray(reinterpret_cast<const char*>(record.bytes.data()), ComConfigRecord::Size), error);
}
