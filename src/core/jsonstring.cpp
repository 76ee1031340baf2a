#include "core/jsonstring.h"

#include <QJsonArray>
#include <QJsonDocument>

QString JsonString(const QString& s) {
    const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}
