// The one JSON string escaper writes what Qt's JSON writer writes, for every character that
// matters, and what a JSON reader reads back as the same text; its UTF-8 form the same bytes.
#include "core/jsonstring.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

QString QtWrites(const QString& s) {
    const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

TEST(JsonStringTest, WritesWhatQtsJsonWriterWrites) {
    QStringList cases = {QString(),
                         QStringLiteral("plain"),
                         QStringLiteral("it's \"%1\" \\ /"),
                         QStringLiteral("Città ü € \U0001F600"),
                         QStringLiteral("line\r\nnext\ttab"),
                         QStringLiteral("\"ü\n€\"\u0001\U0001F600\\")};
    for (char16_t u = 0; u < 0x80; ++u) cases << QString(QChar(u));
    cases << QString(QChar(0x2028)) << QString(QChar(0xd800)); // a lone surrogate
    for (const QString& s : cases) {
        SCOPED_TRACE(s.isEmpty() ? 0 : s[0].unicode());
        if (s.size() == 1 && s[0].isSurrogate()) {
            QByteArray utf8;
            AppendJsonString(utf8, s);
            EXPECT_EQ(utf8, JsonString(s).toUtf8());
            // Qt writes it replaced; a reader must at least get a valid string back.
            const QJsonDocument d = QJsonDocument::fromJson("[" + JsonString(s).toUtf8() + "]");
            EXPECT_TRUE(d.isArray());
            continue;
        }
        EXPECT_EQ(JsonString(s).toStdString(), QtWrites(s).toStdString());
        QByteArray utf8("x");
        AppendJsonString(utf8, s);
        EXPECT_EQ(utf8, "x" + JsonString(s).toUtf8());
        const QJsonDocument d = QJsonDocument::fromJson("[" + JsonString(s).toUtf8() + "]");
        EXPECT_EQ(d.array().at(0).toString(), s);
    }
}

} // namespace
