/*
 * Loads the installation's customer names once, on the first call that needs the table, and keeps
 * them in a function-local static for the rest of the run. The file is decoded as strict UTF-8 and
 * must give each code A to M exactly one line. Only a wholly valid file replaces the table. On any
 * failure the table falls back to "Customer A" to "Customer M", and one error dialog names the
 * path and the first problem found.
 */
#include "files/customers.h"

#include "core/dialogs.h"
#include "core/language.h"
#include "core/paths.h"

#include <QFile>
#include <QStringDecoder>

namespace {

constexpr int NamedCustomers = 13; // "A" to "M"
constexpr int MaxNameLength = 25;

// Entries 0..12 get codes A..M, so k = 2 gives code "C" and name "Customer C"; entry 13 keeps an
// empty code and name.
CustomerTableType defaultTable() {
    CustomerTableType t;
    for (int k = 0; k < NamedCustomers; ++k) {
        t[k].Code = QChar(QLatin1Char(char('A' + k)));
        t[k].Name = QStringLiteral("Customer ") + t[k].Code;
    }
    return t;
}

// Every code A..M exactly once; blank lines are allowed, anything else makes the file damaged.
bool parseTable(const QByteArray& bytes, CustomerTableType* out, QString* problem) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        *problem = QStringLiteral("it is not UTF-8 text");
        return false;
    }
    // A leading byte-order mark is dropped so that it does not become part of the first code.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    CustomerTableType t;
    bool seen[NamedCustomers] = {};
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        const QString line = lines[n].trimmed();
        if (line.isEmpty()) continue;
        const QString where = QStringLiteral("line %1: ").arg(n + 1);
        const int semicolon = line.indexOf(QLatin1Char(';'));
        const QString code = line.left(semicolon).trimmed();
        const QString name = semicolon < 0 ? QString() : line.mid(semicolon + 1).trimmed();
        // Only a single upper-case letter gives a usable index: "C;Acme" gives k = 2, while "c"
        // gives 34 and "AB" gives -1, and both are refused below. A name may itself hold
        // semicolons, since only the first one splits the line.
        const int k = code.size() == 1 ? code[0].unicode() - 'A' : -1;
        if (semicolon < 0 || k < 0 || k >= NamedCustomers) {
            *problem = where + QStringLiteral("expected a code A to M, a semicolon and a name");
            return false;
        }
        if (seen[k]) {
            *problem = where + QStringLiteral("code %1 appears a second time").arg(code);
            return false;
        }
        if (name.isEmpty() || name.size() > MaxNameLength) {
            *problem = where + QStringLiteral("the name must have 1 to %1 characters").arg(MaxNameLength);
            return false;
        }
        seen[k] = true;
        t[k] = {code, name};
    }
    // A code with no line fails the whole file. *out is assigned only after every check has
    // passed, so a failed parse leaves the caller's table as it was.
    for (int k = 0; k < NamedCustomers; ++k)
        if (!seen[k]) {
            *problem = QStringLiteral("there is no line for code %1").arg(QLatin1Char(char('A' + k)));
            return false;
        }
    *out = t;
    return true;
}

struct Loaded {
    CustomerTableType table;
    bool done = false;
};

Loaded& loaded() {
    static Loaded l;
    return l;
}

void load(const QString& pathIn) {
    const QString path = pathIn.isEmpty() ? DataDir() + QStringLiteral("def/Clienti.csv") : pathIn;
    Loaded& l = loaded();
    // done is set before reading, so a failed load is reported once and CustomerTable does not try
    // again; only ReloadCustomerTable reads the file anew.
    l.done = true;
    QString problem;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        problem = f.errorString();
    } else {
        const QByteArray bytes = f.readAll();
        if (f.error() != QFileDevice::NoError)
            problem = f.errorString();
        else if (parseTable(bytes, &l.table, &problem))
            return;
    }
    l.table = defaultTable();
    Dialogs().Error(LanguageText(QStringLiteral("STRGLOBAL_ERRORE_READ")) + QStringLiteral(": ") + path +
                    QLatin1Char('\n') + problem +
                    QStringLiteral("; the customers are shown as \"Customer A\" to \"Customer M\"."));
}

} // namespace

const CustomerTableType& CustomerTable() {
    if (!loaded().done) load(QString());
    return loaded().table;
}

QString CustomerCodeLetter(int customerCode) {
    if (customerCode < 0 || customerCode >= CustomerCount) return QString();
    return CustomerTable()[customerCode].Code;
}

QString CustomerItemText(int customerCode) {
    if (customerCode < 0 || customerCode >= CustomerCount) return QString();
    const CustomerEntry& e = CustomerTable()[customerCode];
    return e.Code + QStringLiteral(" = ") + e.Name;
}

void ReloadCustomerTable(const QString& path) {
    load(path);
}
