#include "core/jsonstring.h"

namespace {

// The escape of one UTF-16 unit as QJsonDocument writes it, into `buf`; 0 when it stands as it is.
int escapeOf(char16_t u, char* buf) {
    static const char hex[] = "0123456789abcdef";
    buf[0] = '\\';
    switch (u) {
    case u'"':
        buf[1] = '"';
        return 2;
    case u'\\':
        buf[1] = '\\';
        return 2;
    case u'\b':
        buf[1] = 'b';
        return 2;
    case u'\f':
        buf[1] = 'f';
        return 2;
    case u'\n':
        buf[1] = 'n';
        return 2;
    case u'\r':
        buf[1] = 'r';
        return 2;
    case u'\t':
        buf[1] = 't';
        return 2;
    default:
        if (u >= 0x20) return 0;
        buf[1] = 'u';
        buf[2] = '0';
        buf[3] = '0';
        buf[4] = hex[u >> 4];
        buf[5] = hex[u & 0xf];
        return 6;
    }
}

} // namespace

// Escapes as QJsonDocument writes a string (quote, backslash and control characters; the rest
// as it is), without building a document per string: a listing writes millions of them.
QString JsonString(const QString& s) {
    QString out;
    out.reserve(s.size() + 2);
    out += QLatin1Char('"');
    char buf[6];
    for (const QChar c : s) {
        const int n = escapeOf(c.unicode(), buf);
        if (n == 0)
            out += c;
        else
            out += QLatin1String(buf, n);
    }
    out += QLatin1Char('"');
    return out;
}

void AppendJsonString(QByteArray& out, const QString& s) {
    const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
    const char16_t* const end = p + s.size();
    // Plain ASCII, nearly every field, is narrowed in one pass.
    const char16_t* plain = p;
    while (plain < end && *plain >= 0x20 && *plain < 0x80 && *plain != u'"' && *plain != u'\\') ++plain;
    if (plain == end) {
        const qsizetype at = out.size();
        out.resize(at + s.size() + 2);
        char* o = out.data() + at;
        *o++ = '"';
        for (; p < end; ++p) *o++ = char(*p);
        *o = '"';
        return;
    }
    out += '"';
    char buf[6];
    // The rest of ASCII goes across escaped; after it, Qt's encoder. Only ASCII is escaped, and
    // no UTF-8 sequence holds an ASCII byte.
    for (; p < end; ++p) {
        const char16_t u = *p;
        if (u >= 0x80) break;
        const int n = escapeOf(u, buf);
        if (n == 0)
            out += char(u);
        else
            out.append(buf, n);
    }
    if (p < end) {
        const QByteArray utf8 = QStringView(p, end - p).toUtf8();
        for (const char c : utf8) {
            const int n = escapeOf(static_cast<unsigned char>(c), buf);
            if (n == 0)
                out += c;
            else
                out.append(buf, n);
        }
    }
    out += '"';
}
