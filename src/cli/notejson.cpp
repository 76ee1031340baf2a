/*
 * Builds one NoteRecord as a single JSON line. The model and label texts are derived from the type
 * and from the customer and serial, and every string goes through JsonString.
 */
#include "cli/notejson.h"

#include "core/jsonstring.h"
#include "notes/archive.h"
#include "notes/note.h"

#include <QStringList>

// Fixed key order, which QJsonObject would sort. Joined, not .arg()-ed: a title may hold "%1".
QString NoteJson(const NoteRecord& n) {
    QStringList counters;
    // Counters 1..8 print as bare numbers, so an unread counter shows as -1.
    for (int k = 1; k <= 8; ++k) counters << QString::number(n.Counters[k]);
    return QStringLiteral("{\"id\":") + QString::number(n.NoteId) + QStringLiteral(",\"type\":") +
           QString::number(n.DeviceType) + QStringLiteral(",\"model\":") +
           JsonString(NoteModelText(n.DeviceType)) + QStringLiteral(",\"customer\":") +
           QString::number(n.CustomerCode) + QStringLiteral(",\"serial\":") +
           QString::number(n.SerialNumber) + QStringLiteral(",\"label\":") +
           JsonString(NoteSerialText(n.CustomerCode, n.SerialNumber)) + QStringLiteral(",\"datetime\":") +
           JsonString(n.DateTime) + QStringLiteral(",\"title\":") + JsonString(n.Title) +
           QStringLiteral(",\"note\":") + JsonString(n.Text) + QStringLiteral(",\"counters\":[") +
           counters.join(QLatin1Char(',')) + QStringLiteral("]}");
}
