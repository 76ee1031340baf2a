/*
 * Keeps the English wording of each message key and turns a text written from that wording back
 * into the current language. The first call to matchers builds, for each entry, an anchored regex
 * with a lazy group per %n and, when the wording holds no digits, a shape with each placeholder as
 * \x01. localise tries the shape first, taking the text's numbers as values, then the regexes;
 * translate fetches the key's text through LanguageText, falls back to English, and fills each
 * placeholder with its value, itself localised up to three levels deep. A text that fits nothing
 * comes back unchanged.
 */
#include "core/messages.h"

#include "core/language.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>

// Built once, on the first call; each key maps to English wording with %1, %2 for its values.
const std::vector<CatalogueMessage>& MessageCatalogue() {
    static const std::vector<CatalogueMessage> messages = {
        // Why a commissioning run failed, as its record keeps it.
        {"STRMSG_NOCONTACT", "the device did not answer the type request"},
        {"STRMSG_NOTRECOGNISED", "the device reported type %1, which is not a known model"},
        {"STRMSG_OUTPUTON", "the device did not confirm output %1 on"},
        {"STRMSG_OUTPUTOFF", "the device did not confirm output %1 off"},
        {"STRMSG_STOPPED", "stopped before the end"},
        {"STRMSG_ENDRESET", "the device did not confirm the reset at the end"},
        {"STRMSG_INPUTSSILENT", "the device stopped answering during the test of input %1"},
        {"STRMSG_LINKLOST", "the link to the device was lost: %1"},
        // The line server.
        {"STRMSG_SRV", "the line server"},
        {"STRMSG_SRVSERVICE", "the line server (service %1)"},
        {"STRMSG_SRVAT", "the line server (%1)"},
        {"STRMSG_SRVSTATEMENT", "%1 refused a statement"},
        {"STRMSG_SRVLOST", "the connection was lost"},
        {"STRMSG_SRVLOGIN",
         "%1 refused the login: %2 (passwords belong in ~/.pgpass, PGPASSFILE or a service file)"},
        {"STRMSG_SRVUNREACHABLE", "%1 cannot be reached: %2"},
        {"STRMSG_SRVREPORTED", "%1 reported: %2"},
        {"STRMSG_SRVCONNINFO", "the line server's connection string is refused: %1"},
        {"STRMSG_SRVDRIVER",
         "the PostgreSQL driver of Qt (QPSQL, Debian package libqt6sql6-psql) is not installed"},
        {"STRMSG_CIPASSWORD",
         "the connection string holds a password: keep passwords out of it, in ~/.pgpass, the "
         "file PGPASSFILE names, or a service file"},
        {"STRMSG_CIURI",
         "write the connection string as key=value pairs (host=... dbname=... user=...), not as a URI"},
        {"STRMSG_CINOVALUE", "a word in the connection string has no value (key=value)"},
        {"STRMSG_CIQUOTE", "a quote in the connection string is not closed"},
        {"STRMSG_CINOKEY", "the connection string has a value without a key"},
        {"STRMSG_CISEMICOLON", "the connection string may not contain a semicolon"},
        {"STRMSG_CIEMPTY", "the connection string is empty"},
        {"STRMSG_SERNONELEFT",
         "the line server has no serial numbers left for %1: the last one, %2, has been given"},
        {"STRMSG_SERNORESERVATION",
         "the line server holds no reservation of serial number %1 for this station"},
        {"STRMSG_SEROUTSIDE", "serial number %1 is outside the device's serial numbers %2"},
        {"STRMSG_SERGIVEN",
         "serial number %1 of %2 has been given already: the next number must be above it"},
        // What a traced frame means.
        {"STRMSG_TRCTYPEREQ", "type request"},
        {"STRMSG_TRCRESET", "reset"},
        {"STRMSG_TRCREADPAR", "read parameter %1"},
        {"STRMSG_TRCWRITEPAR", "write parameter %1 = %2"},
        {"STRMSG_TRCINPUTSREQ", "inputs request"},
        {"STRMSG_TRCCOUNTERSREQ", "counters request"},
        {"STRMSG_TRCOUTON", "output %1 on"},
        {"STRMSG_TRCOUTOFF", "output %1 off"},
        {"STRMSG_TRCREADBOOL", "read boolean parameter %1"},
        {"STRMSG_TRCWRITEBOOL", "write boolean parameter %1 = %2"},
        {"STRMSG_TRCRESETCOUNTERS", "reset partial counters"},
        {"STRMSG_TRCSERREQ", "serialization request"},
        {"STRMSG_TRCWRITESER", "write serialization, serial number %1"},
        {"STRMSG_TRCREQUEST", "request"},
        {"STRMSG_TRCREJEMPTY", "rejected: empty frame"},
        {"STRMSG_TRCREJUNKNOWN", "rejected: unknown frame"},
        {"STRMSG_TRCREJTYPE", "rejected: device type not known yet"},
        {"STRMSG_TRCREJGENERATION", "rejected: not a reply of this device's generation"},
        {"STRMSG_TRCREJLENGTH", "rejected: bad length"},
        {"STRMSG_TRCREJFIELD", "rejected: bad field"},
        {"STRMSG_TRCDEVTYPE", "type %1"},
        {"STRMSG_TRCRESETDONE", "reset done"},
        {"STRMSG_TRCACK", "acknowledged"},
        {"STRMSG_TRCMONITOR", "monitor frame, type %1"},
        {"STRMSG_TRCPAR", "parameter %1 = %2"},
        {"STRMSG_TRCPARWRITTEN", "parameter %1 written"},
        {"STRMSG_TRCINPUTSANSWER", "inputs"},
        {"STRMSG_TRCCOUNTERSVAL", "counters %1, %2"},
        {"STRMSG_TRCCOUNTERSANSWER", "counters"},
        {"STRMSG_TRCSWITCHED", "output %1 switched"},
        {"STRMSG_TRCBOOL", "boolean parameter %1 = %2"},
        {"STRMSG_TRCBOOLWRITTEN", "boolean parameter %1 written"},
        {"STRMSG_TRCCOUNTERSRESET", "partial counters reset"},
        {"STRMSG_TRCSERWRITTEN", "serialization written"},
        {"STRMSG_TRCSERDATA", "serialization data, serial number %1"},
        {"STRMSG_TRCREPLY", "reply"},
    };
    return messages;
}

// Linear search by key; an unknown key gives an empty string.
QString EnglishMessage(const char* key) {
    for (const CatalogueMessage& m : MessageCatalogue())
        if (qstrcmp(m.key, key) == 0) return QString::fromLatin1(m.english);
    return QString();
}

namespace {

const QRegularExpression& placeholder() {
    // One digit only, %0 to %9, which is what byNumber in translate can hold.
    static const QRegularExpression re(QStringLiteral("%(\\d)"));
    return re;
}
const QRegularExpression& number() {
    // An optional minus and a run of digits, so "-2" is one value.
    static const QRegularExpression re(QStringLiteral("-?\\d+"));
    return re;
}

struct Pattern {
    const char* key;
    std::vector<int> order; // the placeholder numbers in the order they appear
};

// Two ways to recognise a message. Most have only numbers for values (the trace's meanings, a
// channel): the text with its numbers blanked is looked up at once, which keeps a trace of ten
// thousand lines cheap. The others are matched in turn, the longest fixed wording first.
struct Matchers {
    QHash<QString, Pattern> byShape;
    std::vector<std::pair<QRegularExpression, Pattern>> patterns;
};

// Each number becomes one \x01, so "output 12 on" and the wording "output %1 on" share the shape
// "output \x01 on".
QString shapeOf(const QString& text) {
    QString s = text;
    s.replace(number(), QStringLiteral("\x01"));
    return s;
}

const Matchers& matchers() {
    static const Matchers m = [] {
        Matchers out;
        std::vector<std::pair<int, std::pair<QRegularExpression, Pattern>>> ordered;
        for (const CatalogueMessage& c : MessageCatalogue()) {
            const QString english = QString::fromLatin1(c.english);
            Pattern p{c.key, {}};
            QString regex = QStringLiteral("^");
            QString shape;
            // Counts the literal characters of the wording, the sort key of the regex list.
            int fixed = 0;
            qsizetype at = 0;
            auto it = placeholder().globalMatch(english);
            while (it.hasNext()) {
                const QRegularExpressionMatch h = it.next();
                const QString literal = english.mid(at, h.capturedStart() - at);
                // Lazy, and anchored by ^ and $, so each value takes only what the following
                // literal leaves; every value needs at least one character.
                regex += QRegularExpression::escape(literal) + QStringLiteral("(.+?)");
                shape += literal + QStringLiteral("\x01");
                fixed += static_cast<int>(literal.size());
                // For "write parameter %1 = %2" order becomes {1, 2}; a wording naming them the
                // other way round gives {2, 1}.
                p.order.push_back(h.captured(1).toInt());
                at = h.capturedEnd();
            }
            const QString tail = english.mid(at);
            regex += QRegularExpression::escape(tail) + QStringLiteral("$");
            shape += tail;
            fixed += static_cast<int>(tail.size());
            // Digits of the wording itself would be taken for values.
            if (!shape.contains(number())) out.byShape.insert(shape, p);
            ordered.push_back({fixed, {QRegularExpression(regex), p}});
        }
        // Longest fixed wording first, equal lengths in catalogue order (stable sort), so where
        // two wordings fit, the one with more fixed text is tried first.
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (auto& o : ordered) out.patterns.push_back(std::move(o.second));
        return out;
    }();
    return m;
}

QString translate(const Pattern& p, const QStringList& values, int depth);

QString localise(const QString& text, int depth) {
    // The depth limit ends nesting: values are localised in turn, up to three levels below the top
    // text.
    if (text.isEmpty() || depth > 3) return text;
    const Matchers& m = matchers();
    const auto shaped = m.byShape.constFind(shapeOf(text));
    if (shaped != m.byShape.cend()) {
        QStringList values;
        // Equal shapes mean the text holds one number where each placeholder stands; they are
        // taken in order, so "counters 5, -2" gives ["5", "-2"].
        auto it = number().globalMatch(text);
        while (it.hasNext()) values << it.next().captured(0);
        return translate(*shaped, values, depth);
    }
    for (const auto& [regex, p] : m.patterns) {
        const QRegularExpressionMatch hit = regex.match(text);
        // capturedTexts starts with the whole match; mid(1) leaves the groups in the order the
        // placeholders appear.
        if (hit.hasMatch()) return translate(p, hit.capturedTexts().mid(1), depth);
    }
    return text;
}

QString translate(const Pattern& p, const QStringList& values, int depth) {
    // LanguageText gives an empty string for an unreadable table and "..." for a missing key.
    QString out = LanguageText(QString::fromLatin1(p.key));
    // A language file without the key (or none at all): the English wording.
    if (out.isEmpty() || out == QLatin1String("...")) out = EnglishMessage(p.key);
    // Indexed by the placeholder's digit; one without a value stays empty.
    QString byNumber[10];
    // Values pair with placeholders by position in the English wording: values beyond them are
    // dropped, and placeholders beyond the values stay empty.
    for (size_t i = 0; i < p.order.size() && i < static_cast<size_t>(values.size()); ++i)
        byNumber[p.order[i]] = localise(values[static_cast<qsizetype>(i)], depth + 1);
    // One pass, so that a value holding "%2" is not taken for a placeholder.
    QString result;
    qsizetype at = 0;
    auto it = placeholder().globalMatch(out);
    while (it.hasNext()) {
        const QRegularExpressionMatch h = it.next();
        // Each %n of the translated text takes the value of that number, so a translation may put
        // them in another order: with order {1, 2} and values ["5", "-2"], "%2 / %1" becomes "-2 /
        // 5".
        result += out.mid(at, h.capturedStart() - at) + byNumber[h.captured(1).toInt()];
        at = h.capturedEnd();
    }
    // The text after the last placeholder; a translation with none comes back whole.
    return result + out.mid(at);
}

} // namespace

QString LocalisedMessage(const QString& text) {
    // Depth 0 is the top text; its values start at depth 1.
    return localise(text, 0);
}
