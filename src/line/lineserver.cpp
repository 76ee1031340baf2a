/*
 * Opens a named Qt QPSQL connection to the PostgreSQL line server, sorts its errors into a
 * ServerFailure kind with a worded message, and checks, builds or repairs the schema described by
 * schemaTables, kIndexes and kChanges. Open parses the connection string with ParseConnInfo, adds
 * a connect timeout and application name, and routes every failure through Fail, which uses
 * description_ from DescribeServer. CheckSchema compares schema_version and the catalog with the
 * tables a version needs, and InitSchema creates whatever is missing inside one transaction under
 * an advisory lock. RedactConnInfo and the two StorableText overloads keep passwords out of
 * descriptions and turn text into a form the server can store. RegisterStation records the bench
 * under its station id and refuses a copy of another bench's settings.
 */
#include "line/lineserver.h"

#include "core/messages.h"
#include "core/stationsettings.h"
#include "core/timing.h"
#include "line/recordtables.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// Each LineServer takes the next number for its connection name, so every instance gets its own
// QSqlDatabase connection. It is atomic so instances made on different threads never get the same
// name.
std::atomic<int> connectionCount{0};

// The schema as it stands at kLineSchemaVersion, each part with the version that brought it. Init
// makes whatever of it is missing, so a schema someone damaged by hand is repaired the same way
// an older one is brought up to date.
struct TableDef {
    const char* name;
    // The schema version that brought the table: tables whose version is above the target are
    // neither checked nor created.
    int since;
    // Each column carries its own version, so a later version can add a column to an older table,
    // as fingerprint (4) was added to station (1).
    std::vector<ColumnDef> columns;
    // An empty string adds no constraint clause to the CREATE TABLE.
    const char* keys; // table constraints after the columns; may be empty
};
struct IndexDef {
    const char* name;
    // The text after ON in CREATE INDEX: the table, then its columns in parentheses.
    const char* definition;
    int since;
};

// A function-local static, built on the first call, so TestRecordColumns() and the other column
// lists are called then. The order matters: InitSchema creates tables in this order, so a table
// named by a foreign key (test_record, param_write) must stand before the table that refers to it.
const std::vector<TableDef>& schemaTables() {
    static const std::vector<TableDef> tables = {
        {"station",
         1,
         {{"station_id", "uuid PRIMARY KEY"},
          {"name", "text NOT NULL"},
          {"last_seen", "timestamptz"},
          // Where the bench that holds the id runs: a copy elsewhere is refused (NULL: not known yet).
          {"fingerprint", "text", 4}},
         ""},
        {"note",
         1,
         {{"station_id", "uuid NOT NULL"},
          {"local_id", "integer NOT NULL"},
          {"device_type", "smallint NOT NULL"},
          {"customer_code", "integer"},
          {"serial_number", "integer NOT NULL"},
          {"note_datetime", "text"},
          {"counters", "integer[] NOT NULL"},
          {"title", "text NOT NULL"},
          {"body", "text NOT NULL"},
          {"received_at", "timestamptz NOT NULL DEFAULT now()"},
          // A text the server could not store as it was is stored repaired, and says so.
          {"repaired", "boolean NOT NULL DEFAULT false", 4}},
         "PRIMARY KEY (station_id, local_id)"},
        // The next number to give for each model; a row is made on the first reservation.
        {"serial_counter",
         1,
         {{"device_type", "smallint PRIMARY KEY CHECK (device_type BETWEEN 1 AND 9)"},
          {"next_serial", "bigint NOT NULL CHECK (next_serial BETWEEN 0 AND 2147483648)"}},
         ""},
        // One row per number given: reserved first, written once the device confirmed it.
        {"serialized_device",
         1,
         {{"device_type", "smallint NOT NULL"},
          {"serial_number", "integer NOT NULL"},
          {"state", "text NOT NULL CHECK (state IN ('reserved', 'written'))"},
          {"customer_code", "integer NOT NULL"},
          {"station_id", "uuid NOT NULL"},
          {"station_name", "text NOT NULL"},
          {"reserved_at", "timestamptz NOT NULL DEFAULT now()"},
          {"written_at", "timestamptz"},
          {"production_day", "smallint"},
          {"production_month", "smallint"},
          {"production_year", "smallint"},
          {"note", "text"}},
         "UNIQUE (device_type, serial_number)"},
        {"test_record", 2, TestRecordColumns(), "PRIMARY KEY (station_id, local_id)"},
        {"test_step", 2, TestStepColumns(),
         "PRIMARY KEY (station_id, record_id, step_no), FOREIGN KEY (station_id, record_id) "
         "REFERENCES test_record (station_id, local_id) ON DELETE CASCADE"},
        // A test plan's measurements.
        {"test_measurement", 5, TestMeasurementColumns(),
         "PRIMARY KEY (station_id, record_id, seq), FOREIGN KEY (station_id, record_id) "
         "REFERENCES test_record (station_id, local_id) ON DELETE CASCADE"},
        // Every parameter write of every bench, with each parameter's value before and after.
        {"param_write",
         6,
         {{"station_id", "uuid NOT NULL", 6},
          {"local_id", "integer NOT NULL", 6},
          {"station_name", "text NOT NULL", 6},
          {"program_version", "text", 6},
          {"written_at", "timestamptz NOT NULL", 6},
          {"written_utc_offset", "integer NOT NULL", 6},
          {"device_type", "smallint NOT NULL", 6},
          {"model", "text", 6},
          {"serial_number", "integer", 6},
          {"customer_code", "integer", 6},
          {"source_kind", "text NOT NULL", 6},
          {"source_name", "text NOT NULL", 6},
          {"file_name", "text", 6},
          {"file_sha256", "text", 6},
          {"confirmed", "boolean NOT NULL", 6},
          {"received_at", "timestamptz NOT NULL DEFAULT now()", 6},
          {"repaired", "boolean NOT NULL DEFAULT false", 6}},
         "PRIMARY KEY (station_id, local_id)"},
        {"param_write_value",
         6,
         {{"station_id", "uuid NOT NULL", 6},
          {"write_id", "integer NOT NULL", 6},
          {"seq", "integer NOT NULL", 6},
          {"is_bool", "boolean NOT NULL", 6},
          {"idx", "integer NOT NULL", 6},
          // NULL: the device did not give it before the write.
          {"value_before", "integer", 6},
          {"value_after", "integer NOT NULL", 6},
          {"state", "text NOT NULL CHECK (state IN ('confirmed', 'unconfirmed', 'not sent'))", 6}},
         "PRIMARY KEY (station_id, write_id, seq), FOREIGN KEY (station_id, write_id) "
         "REFERENCES param_write (station_id, local_id) ON DELETE CASCADE"},
    };
    return tables;
}

// InitSchema runs CREATE INDEX IF NOT EXISTS for each entry at or below the target. CheckSchema
// looks only at tables and columns, so a missing index is not reported as damage.
const IndexDef kIndexes[] = {
    {"note_datetime_idx", "note (note_datetime)", 1},
    {"test_record_started_idx", "test_record (started_at)", 3},
    {"param_write_device_idx", "param_write (device_type, serial_number)", 6},
    {"test_measurement_name_idx", "test_measurement (name)", 5},
};

// What a version changed beyond new tables, columns and indexes, run once when a server is
// brought past it.
struct ChangeDef {
    // The statements run only when a server goes from below this version to this version or
    // beyond.
    int version;
    std::vector<const char*> statements;
};
// The constraint is dropped with IF EXISTS, so the pair runs whether or not the older check is
// still there.
const ChangeDef kChanges[] = {
    // The marginal outcome of a test plan's run.
    {5,
     {"ALTER TABLE test_record DROP CONSTRAINT IF EXISTS test_record_outcome_check",
      "ALTER TABLE test_record ADD CONSTRAINT test_record_outcome_check CHECK (outcome IN ('pass', 'fail', "
      "'aborted', 'error', 'marginal'))"}},
};

// Builds CREATE TABLE with the columns whose version is at or below the target. At target 3,
// station is made without fingerprint (version 4), which a later init then adds with ALTER TABLE.
QString createTable(const TableDef& t, int target) {
    QStringList parts;
    for (const ColumnDef& c : t.columns)
        if (c.since <= target)
            parts << QStringLiteral("%1 %2").arg(QLatin1String(c.name), QLatin1String(c.type));
    if (*t.keys) parts << QLatin1String(t.keys);
    return QStringLiteral("CREATE TABLE %1 (%2)")
        .arg(QLatin1String(t.name), parts.join(QStringLiteral(", ")));
}

// Any fixed number: benches running "server init" at once take turns on it.
constexpr qint64 kInitLock = 0x514C4D6C696E65;

// Prefers the server's own text, then the driver's, then Qt's combined text. simplified()
// collapses the server's line breaks so the message stays on one line. The "unknown error"
// fallback is a wording Fail looks for.
QString serverText(const QSqlError& e) {
    QString t = e.databaseText().trimmed();
    if (t.isEmpty()) t = e.driverText().trimmed();
    if (t.isEmpty()) t = e.text().trimmed();
    return t.isEmpty() ? QStringLiteral("unknown error") : t.simplified();
}

// A case-insensitive substring match against wordings that mean the connection could not be made
// or was lost. Fail and Worded both use it.
bool connectFailure(const QString& t) {
    static const char* const signs[] = {"could not connect",
                                        "the connection was lost",
                                        "Connection refused",
                                        "timeout expired",
                                        "could not translate host name",
                                        "No route to host",
                                        "Network is unreachable",
                                        "No such file or directory",
                                        "server closed the connection",
                                        "no connection to the server",
                                        "terminating connection",
                                        "the database system is shutting down",
                                        "the database system is starting up",
                                        "connection to server"};
    return std::any_of(std::begin(signs), std::end(signs),
                       [&](const char* s) { return t.contains(QLatin1String(s), Qt::CaseInsensitive); });
}

// Login refusals. The "does not exist" test is case-sensitive and needs a quoted role or database
// name with it, while the list below matches in any case.
bool loginFailure(const QString& t) {
    static const char* const signs[] = {"password authentication failed", "no password supplied",
                                        "authentication failed", "no pg_hba.conf entry",
                                        "permission denied for database"};
    // A missing role or database refuses the login; a missing table is a query's failure.
    if (t.contains(QLatin1String("does not exist")) &&
        (t.contains(QLatin1String("role \"")) || t.contains(QLatin1String("database \""))))
        return true;
    return std::any_of(std::begin(signs), std::end(signs),
                       [&](const char* s) { return t.contains(QLatin1String(s), Qt::CaseInsensitive); });
}

// Qt's PostgreSQL driver warns on its own when a connection is gone mid-round (a prepared
// statement it cannot free, a transaction on a closed connection): lines beside the one message
// that names the server. Those are dropped; everything else goes on to the handler before.
QtMessageHandler previousHandler = nullptr;

// Drops only warnings that match the pattern. Every other message, and every other warning, goes
// to the handler that was installed before, or is formatted to stderr when there was none.
void dropServerNotices(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    static const QRegularExpression notice(
        QStringLiteral("^(?:(?:FATAL|PANIC|ERROR|WARNING|NOTICE|INFO|LOG|DEBUG):\\s|message type 0x|"
                       "server closed the connection|Unable to free statement|QPSQLDriver::|QPSQLResult::)"));
    if (type == QtWarningMsg && notice.match(message).hasMatch()) return;
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

// Removes each password key together with its value and the spaces after it, so "host=a password=x
// dbname=b" becomes "host=a dbname=b". The lookbehind lets a match start only at the beginning of
// a key, so "sslpassword" is removed whole.
QString RedactConnInfo(const QString& conninfo) {
    // Any key ending in "password" (sslpassword too), in any case, wherever it stands: at the top,
    // inside a quoted value (a dbname may hold a whole connection string) or in a URI's query; its
    // value quoted, quoted with escaped quotes inside an outer value, or bare.
    static const QRegularExpression pair(
        QStringLiteral(R"((?<![A-Za-z0-9_])[A-Za-z0-9_]*password\s*=\s*)"
                       R"(('(?:[^'\\]|\\.)*'?|\\'(?:[^'\\]|\\[^'])*(?:\\')?|[^\s']*)\s*)"),
        QRegularExpression::CaseInsensitiveOption);
    // The password of a URI's user part, up to the last '@' before the host.
    static const QRegularExpression userinfo(
        QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.-]*://[^/?#\s:@']*):[^/?#\s']*@)"));
    QString s = conninfo;
    s.replace(pair, QString());
    s.replace(userinfo, QStringLiteral("\\1@"));
    return s;
}

// Decodes UTF-8 one sequence at a time. A byte that does not start a valid sequence is taken as
// one Latin-1 character, and a zero byte becomes U+FFFD; either case sets *repaired. The bytes C3
// A9 give U+00E9 unchanged. A lone E9 followed by 'x' fails the continuation test, so the E9 also
// gives U+00E9 but counts as a repair.
QString StorableText(const QByteArray& stored, bool* repaired) {
    QString out;
    out.reserve(stored.size());
    const auto* p = reinterpret_cast<const unsigned char*>(stored.constData());
    const qsizetype n = stored.size();
    bool changed = false;
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        // The length of a valid UTF-8 sequence starting here, and its code point; 0 when invalid.
        int len = 0;
        char32_t c = 0;
        if (b < 0x80) {
            len = 1;
            c = b;
        } else if (b >= 0xC2 && b <= 0xF4) {
            // C0 and C1 can only begin overlong forms, and bytes from F5 up would start code
            // points past U+10FFFF, so only C2..F4 can lead a sequence. Their value gives the
            // length: below E0 two bytes, below F0 three, otherwise four.
            len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            // Keeps the lead byte's payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three,
            // 0x07 for four.
            c = b & (0x7F >> len);
            for (int k = 1; k < len; ++k) {
                // A sequence cut off at the end, or one broken by a byte that is not 10xxxxxx, is
                // invalid. Only its lead byte is consumed, so the bytes after it are examined
                // again as new starts.
                if (i + k >= n || (p[i + k] & 0xC0) != 0x80) {
                    len = 0;
                    break;
                }
                c = (c << 6) | (p[i + k] & 0x3F);
            }
            // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
            static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            // Example: E0 80 80 decodes to 0, below the least three-byte value 0x800, so it is
            // rejected. ED A0 80 decodes to U+D800, a surrogate, and is rejected too.
            if (len && (c < least[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)) len = 0;
        }
        if (len == 0) {
            // Byte values 0x80..0xFF map to the same code points in Latin-1, so the byte becomes
            // the character directly.
            out += QChar(char16_t(b)); // Latin-1
            changed = true;
            ++i;
        } else if (c == 0) {
            out += QChar(QChar::ReplacementCharacter);
            changed = true;
            ++i;
        } else {
            // fromUcs4 makes a surrogate pair for code points above U+FFFF, so those take two
            // QChars.
            out += QString::fromUcs4(&c, 1);
            i += len;
        }
    }
    if (repaired) *repaired = changed;
    // Empty input gives an empty string that is not null, as the QString overload does.
    return out.isNull() ? QStringLiteral("") : out;
}

// Works in place and keeps the length: well-formed surrogate pairs are kept, while U+0000 and any
// unpaired surrogate become U+FFFD and set *repaired. A null input gives an empty string that is
// not null.
QString StorableText(const QString& text, bool* repaired) {
    QString out = text.isNull() ? QStringLiteral("") : text;
    bool changed = false;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        // A high surrogate followed by a low one is a valid pair; both are stepped over.
        const bool pair = c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate();
        if (pair) {
            ++i;
        } else if (c.isNull() || c.isSurrogate()) {
            out[i] = QChar::ReplacementCharacter;
            changed = true;
        }
    }
    if (repaired) *repaired = changed;
    return out;
}

bool ParseConnInfo(const QString& conninfo, QMap<QString, QString>* keys, QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const QString s = conninfo.trimmed();
    // Any text RedactConnInfo would change holds a password, so it is refused before parsing
    // begins.
    if (RedactConnInfo(s) != s) return fail(EnglishMessage("STRMSG_CIPASSWORD"));
    static const QRegularExpression uri(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (uri.match(s).hasMatch()) return fail(EnglishMessage("STRMSG_CIURI"));
    QMap<QString, QString> out;
    int i = 0;
    const int n = s.size();
    auto skipSpace = [&] {
        while (i < n && s.at(i).isSpace()) ++i;
    };
    while (true) {
        skipSpace();
        if (i >= n) break;
        QString key;
        while (i < n && !s.at(i).isSpace() && s.at(i) != QLatin1Char('=')) key += s.at(i++);
        skipSpace();
        if (i >= n || s.at(i) != QLatin1Char('='))
            // The word is not repeated: a stray word may well be a password.
            return fail(EnglishMessage("STRMSG_CINOVALUE"));
        ++i;
        skipSpace();
        QString value;
        // A quoted value may hold spaces; a backslash takes the next character literally, so \'
        // puts a quote in the value. A quote left open fails the whole string.
        if (i < n && s.at(i) == QLatin1Char('\'')) {
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar c = s.at(i++);
                if (c == QLatin1Char('\\') && i < n) {
                    value += s.at(i++);
                } else if (c == QLatin1Char('\'')) {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            if (!closed) return fail(EnglishMessage("STRMSG_CIQUOTE"));
        } else {
            while (i < n && !s.at(i).isSpace()) {
                if (s.at(i) == QLatin1Char('\\') && i + 1 < n) ++i;
                value += s.at(i++);
            }
        }
        const QString k = key.toLower();
        // Reached by input like "=x", which has no key before the '='.
        if (k.isEmpty()) return fail(EnglishMessage("STRMSG_CINOKEY"));
        out.insert(k, value);
    }
    // Checked on the original text after parsing, so a semicolon anywhere is refused, even inside
    // a quoted value. Earlier failures are reported first.
    if (conninfo.contains(QLatin1Char(';'))) return fail(EnglishMessage("STRMSG_CISEMICOLON"));
    // A blank or whitespace-only string parses to no keys and is refused.
    if (out.isEmpty()) return fail(EnglishMessage("STRMSG_CIEMPTY"));
    if (keys) *keys = out;
    return true;
}

// Parses the redacted text, so a password in the string does not make parsing fail. Only host,
// hostaddr, port and dbname are shown, and user is left out: "host=db port=5432 user=u" is worded
// with "host db port 5432". A service name takes the place of all of them, and unparsable text
// such as a URI gets the plain STRMSG_SRV wording.
QString DescribeServer(const QString& conninfo) {
    QMap<QString, QString> k;
    if (!ParseConnInfo(RedactConnInfo(conninfo), &k, nullptr)) return EnglishMessage("STRMSG_SRV");
    if (k.contains(QStringLiteral("service")))
        return EnglishMessage("STRMSG_SRVSERVICE").arg(k.value(QStringLiteral("service")));
    QStringList parts;
    for (const char* key : {"host", "hostaddr", "port", "dbname"})
        if (k.contains(QLatin1String(key)))
            parts << QStringLiteral("%1 %2").arg(QLatin1String(key), k.value(QLatin1String(key)));
    return parts.isEmpty() ? EnglishMessage("STRMSG_SRV")
                           : EnglishMessage("STRMSG_SRVAT").arg(parts.join(QLatin1Char(' ')));
}

// The first non-blank source wins: the command line, then QLM_SERVER, then the station settings.
// The result is trimmed, and it is empty when all three are blank.
QString ResolveServerConnInfo(const StationSettings& station, const QString& commandLine) {
    if (!commandLine.trimmed().isEmpty()) return commandLine.trimmed();
    const QString env = qEnvironmentVariable("QLM_SERVER").trimmed();
    if (!env.isEmpty()) return env;
    return station.Server.trimmed();
}

// The message handler is installed once per process, however many instances are made. The handler
// it replaces is kept so dropServerNotices can pass messages on to it.
LineServer::LineServer() : name_(QStringLiteral("qlm_line_%1").arg(++connectionCount)) {
    static std::once_flag installed;
    std::call_once(installed, [] { previousHandler = qInstallMessageHandler(dropServerNotices); });
}

LineServer::~LineServer() {
    Close();
}

// Looks the connection up without opening it.
QSqlDatabase LineServer::Db() const {
    return QSqlDatabase::database(name_, false);
}

bool LineServer::IsOpen() const {
    return QSqlDatabase::contains(name_) && Db().isOpen();
}

// The handle is destroyed at the end of the inner block, before removeDatabase, because Qt warns
// when a connection is removed while a handle to it still exists.
void LineServer::Close() {
    if (!QSqlDatabase::contains(name_)) return;
    {
        QSqlDatabase db = Db();
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

// An empty message gets the generic statement wording. Messages that already begin with the server
// description, or that do not read as a connection failure, are returned unchanged. Raw
// connection-failure text goes through Fail, which words it and also sets failure_.
QString LineServer::Worded(const QString& message) {
    if (message.isEmpty()) return EnglishMessage("STRMSG_SRVSTATEMENT").arg(description_);
    // The program's own messages (no numbers left, no reservation) stay as they are.
    if (message.startsWith(description_) || !connectFailure(message)) return message;
    return Fail(QSqlError(QString(), message), nullptr);
}

// Sorts the error into failure_ and words it with description_. A login is tested first, then the
// connection, and anything else counts as a query failure reported by the server. It returns the
// message and also stores it in *error when one is given.
QString LineServer::Fail(const QSqlError& e, QString* error) {
    QString t = serverText(e);
    // The driver says nothing when libpq has no connection left to ask.
    if (t == QLatin1String("unknown error") || t == QLatin1String("Could not begin transaction"))
        t = EnglishMessage("STRMSG_SRVLOST");
    QString message;
    // libpq words a refused login as a failed connection too: the login is looked for first.
    if (loginFailure(t)) {
        failure_ = ServerFailure::Login;
        message = EnglishMessage("STRMSG_SRVLOGIN").arg(description_, t);
    } else if (connectFailure(t)) {
        failure_ = ServerFailure::Unreachable;
        message = EnglishMessage("STRMSG_SRVUNREACHABLE").arg(description_, t);
    } else {
        failure_ = ServerFailure::Query;
        message = EnglishMessage("STRMSG_SRVREPORTED").arg(description_, t);
    }
    if (error) *error = message;
    return message;
}

// Any earlier connection is closed and failure_ is reset first, so a failed Open leaves nothing
// open and failure_ shows why. description_ is set before parsing, so even a refused string gets a
// description.
bool LineServer::Open(const QString& conninfo, QString* error) {
    Close();
    failure_ = ServerFailure::None;
    description_ = DescribeServer(conninfo);
    QMap<QString, QString> keys;
    QString why;
    if (!ParseConnInfo(conninfo, &keys, &why)) {
        failure_ = ServerFailure::BadConnInfo;
        if (error) *error = EnglishMessage("STRMSG_SRVCONNINFO").arg(why);
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        failure_ = ServerFailure::NoDriver;
        if (error) *error = EnglishMessage("STRMSG_SRVDRIVER");
        return false;
    }
    // Keys the caller wrote win: a timeout or application name is added only when the string has
    // none.
    QString options = conninfo.trimmed();
    // libpq waits for ever on a host that does not answer; a bench must not.
    if (!keys.contains(QStringLiteral("connect_timeout"))) {
        // The count divided by 1000 and rounded up, never below 2: a count of 2500 gives 3 and a
        // count of 500 gives 2.
        const auto seconds = std::max<qint64>(2, (Timing().ServerConnect.count() + 999) / 1000);
        options += QStringLiteral(" connect_timeout=%1").arg(seconds);
    }
    if (!keys.contains(QStringLiteral("application_name")))
        options += QStringLiteral(" application_name=qlm");
    bool ok;
    {
        // The handle leaves scope before Close runs on failure, so removeDatabase does not find it
        // still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
        db.setConnectOptions(options);
        ok = db.open();
        if (!ok) Fail(db.lastError(), error);
    }
    // The connection of a failed open is removed, while failure_ keeps the kind Fail set, since
    // Close does not touch it.
    if (!ok) Close();
    return ok;
}

// Succeeds only with an open connection and a schema at exactly this program's version with
// nothing missing. Otherwise the connection is closed again and *error says why.
bool LineServer::OpenChecked(const QString& conninfo, QString* error) {
    if (!Open(conninfo, error)) return false;
    if (CheckSchema(error)) return true;
    Close();
    return false;
}

// Returns -1 on a failed query, 0 when there is no schema_version table or the table is empty, and
// otherwise the highest version stored.
int LineServer::SchemaVersion(QString* error) {
    QSqlQuery q(Db());
    if (!q.exec(QStringLiteral("SELECT to_regclass('schema_version') IS NOT NULL"))) {
        Fail(q.lastError(), error);
        return -1;
    }
    if (!q.next() || !q.value(0).toBool()) return 0;
    if (!q.exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM schema_version")) || !q.next()) {
        Fail(q.lastError(), error);
        return -1;
    }
    return q.value(0).toInt();
}

namespace {

// "table" and "table.column" of every ordinary table of the schema new tables go to.
bool presentParts(QSqlDatabase db, QSet<QString>* parts, QSqlError* failed) {
    // relkind 'r' and 'p' take ordinary and partitioned tables only. attnum > 0 leaves out system
    // columns, and dropped columns are skipped. current_schema() is where the unqualified CREATE
    // TABLE statements of InitSchema put their tables.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral(
            "SELECT c.relname, a.attname FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid "
            "WHERE c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) "
            "AND c.relkind IN ('r', 'p') "
            "AND a.attnum > 0 AND NOT a.attisdropped"))) {
        *failed = q.lastError();
        return false;
    }
    // Each row adds both its table name and "table.column"; the set takes the repeated table names
    // only once.
    while (q.next()) {
        parts->insert(q.value(0).toString());
        parts->insert(q.value(0).toString() + QLatin1Char('.') + q.value(1).toString());
    }
    return true;
}

// What of the schema at `target` is not in `present`, in the words of a message.
QStringList missingParts(const QSet<QString>& present, int target) {
    // schema_version is always required. A missing table is named once, without listing its
    // columns.
    QStringList missing;
    if (!present.contains(QStringLiteral("schema_version")))
        missing << QStringLiteral("the table schema_version");
    for (const TableDef& t : schemaTables()) {
        if (t.since > target) continue;
        const QString table = QLatin1String(t.name);
        if (!present.contains(table)) {
            missing << QStringLiteral("the table %1").arg(table);
            continue;
        }
        for (const ColumnDef& c : t.columns)
            if (c.since <= target && !present.contains(table + QLatin1Char('.') + QLatin1String(c.name)))
                missing << QStringLiteral("the column %1.%2").arg(table, QLatin1String(c.name));
    }
    return missing;
}

} // namespace

bool LineServer::CheckSchema(QString* error) {
    missing_.clear();
    const int v = SchemaVersion(error);
    if (v < 0) return false;
    QSet<QString> present;
    QSqlError failed;
    if (!presentParts(Db(), &present, &failed)) {
        Fail(failed, error);
        return false;
    }
    // The target is held between 1 and this program's version: a version of 0 is checked as 1, and
    // a newer server is checked against this program's version.
    const QStringList missing = missingParts(present, std::min(std::max(v, 1), kLineSchemaVersion));
    QString message;
    // A newer server is reported before anything that might be missing.
    if (v > kLineSchemaVersion) {
        failure_ = ServerFailure::NewSchema;
        message =
            QStringLiteral("%1 has the schema version %2, newer than this program's %3; update this bench")
                .arg(description_)
                .arg(v)
                .arg(kLineSchemaVersion);
    } else if (v == 0 &&
               missing.size() == 1 + int(std::count_if(schemaTables().begin(), schemaTables().end(),
                                                       [](const TableDef& t) { return t.since == 1; }))) {
        // Chosen when the missing list has exactly one entry more than there are version-1 tables,
        // as when schema_version and every version-1 table are all absent. A version-1 schema that
        // is only partly there is reported as Damaged instead.
        failure_ = ServerFailure::NoSchema;
        message = QStringLiteral("%1 has no schema of this program yet; run \"qlm-cli server init\" once")
                      .arg(description_);
    } else if (!missing.isEmpty()) {
        // Parts dropped by hand (or a version without its tables): init makes them again.
        missing_ = missing;
        // missing_ keeps the list for callers; it was cleared at the start, so it is empty unless
        // the schema is damaged.
        failure_ = ServerFailure::Damaged;
        message =
            QStringLiteral("%1 lacks %2 of this program's schema; run \"qlm-cli server init\" to repair it")
                .arg(description_, missing.join(QStringLiteral(", ")));
    } else if (v < kLineSchemaVersion) {
        // Reached only when nothing the stored version needs is missing.
        failure_ = ServerFailure::OldSchema;
        message = QStringLiteral("%1 has the older schema version %2, this program needs version %3; run "
                                 "\"qlm-cli server init\" to bring it up to date")
                      .arg(description_)
                      .arg(v)
                      .arg(kLineSchemaVersion);
    } else {
        // Only a schema at exactly kLineSchemaVersion, with every table and column present,
        // passes.
        return true;
    }
    if (error) *error = message;
    return false;
}

// Runs inside InTransaction, and *was receives the version found. The version written is never
// lower than the one found, so running with an older target does not lower it.
bool LineServer::InitSchema(QString* error, int target, int* was) {
    return InTransaction(
        [&](QSqlDatabase& db, QString& message) {
            QSqlQuery q(db);
            auto run = [&](const QString& sql) {
                if (q.exec(sql)) return true;
                message = Fail(q.lastError(), nullptr);
                return false;
            };
            // SET LOCAL quiets the notices from IF NOT EXISTS for this transaction only. The
            // advisory lock is a transaction lock and is released when the transaction ends, so
            // concurrent inits run one after another.
            if (!run(QStringLiteral("SET LOCAL client_min_messages = warning")) ||
                !run(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kInitLock)) ||
                !run(
                    QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)")) ||
                !run(QStringLiteral("SELECT coalesce(max(version), 0) FROM schema_version")) || !q.next()) {
                // When q.next() fails, no message has been set yet, so the query's last error
                // supplies one.
                if (message.isEmpty()) message = Fail(q.lastError(), nullptr);
                return false;
            }
            // Read under the lock: of benches running init at once, only the first finds it missing.
            const int current = q.value(0).toInt();
            if (was) *was = current;
            // A newer schema is refused before anything is changed.
            if (current > kLineSchemaVersion) {
                message =
                    QStringLiteral("%1 has the schema version %2, newer than this program's %3; update this "
                                   "bench")
                        .arg(description_)
                        .arg(current)
                        .arg(kLineSchemaVersion);
                return false;
            }
            // The catalog is read after the lock is taken and after schema_version exists, so it
            // reflects any init that finished first.
            QSet<QString> present;
            QSqlError failed;
            if (!presentParts(db, &present, &failed)) {
                message = Fail(failed, nullptr);
                return false;
            }
            for (const TableDef& t : schemaTables()) {
                if (t.since > target) continue;
                const QString table = QLatin1String(t.name);
                if (!present.contains(table)) {
                    // A missing table is created whole at the target, so its columns need no
                    // ALTER.
                    if (!run(createTable(t, target))) return false;
                    continue;
                }
                for (const ColumnDef& c : t.columns) {
                    if (c.since > target ||
                        present.contains(table + QLatin1Char('.') + QLatin1String(c.name)))
                        continue;
                    const QString type = QLatin1String(c.type);
                    // A column every row must fill cannot be made up for rows already there.
                    if ((type.contains(QLatin1String("NOT NULL")) ||
                         type.contains(QLatin1String("PRIMARY KEY"))) &&
                        !type.contains(QLatin1String("DEFAULT"))) {
                        if (!run(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(table)) || !q.next())
                            return false;
                        if (q.value(0).toBool()) {
                            message = QStringLiteral(
                                          "%1 cannot repair its schema: the table %2 lacks the column %3, "
                                          "which every row must fill, and it holds rows already; "
                                          "nothing was changed, restore the table from a backup")
                                          .arg(description_, table, QLatin1String(c.name));
                            return false;
                        }
                    }
                    // The whole column type text, CHECK clauses included, is placed into the ALTER
                    // TABLE.
                    if (!run(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                 .arg(table, QLatin1String(c.name), type)))
                        return false;
                }
            }
            // A change runs only when it is crossed: going from 4 to 6 runs version 5's
            // statements, while a server already at 5 skips them. They run after the columns, so
            // the test_record they alter exists.
            for (const ChangeDef& c : kChanges)
                if (current < c.version && c.version <= target)
                    for (const char* statement : c.statements)
                        if (!run(QLatin1String(statement))) return false;
            // Indexes come last, so their tables and columns exist by then.
            for (const IndexDef& i : kIndexes)
                if (i.since <= target && !run(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2")
                                                  .arg(QLatin1String(i.name), QLatin1String(i.definition))))
                    return false;
            const int version = std::max(current, target);
            // Afterwards schema_version holds exactly one row, the version written.
            return run(QStringLiteral("DELETE FROM schema_version")) &&
                   run(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(version));
        },
        error);
}

bool LineServer::RegisterStation(const StationSettings& station, QString* error) {
    // A fingerprint from the settings is used as it is; otherwise this bench's own is computed.
    const QString fingerprint = station.Fingerprint.isEmpty() ? StationFingerprint() : station.Fingerprint;
    QSqlQuery q(Db());
    // A row without a fingerprint (made before benches had one) is taken by the first bench that
    // comes; one with another fingerprint is another bench's and is left as it is.
    q.prepare(QStringLiteral(
        "INSERT INTO station (station_id, name, last_seen, fingerprint) VALUES (CAST(:id AS uuid), :name, "
        "now(), :fingerprint) ON CONFLICT (station_id) DO UPDATE SET name = EXCLUDED.name, "
        "last_seen = EXCLUDED.last_seen, fingerprint = EXCLUDED.fingerprint "
        "WHERE station.fingerprint IS NULL OR station.fingerprint = EXCLUDED.fingerprint RETURNING 1"));
    q.bindValue(QStringLiteral(":id"), station.Id);
    // A name the server cannot store (a U+0000 in station.cfg) must not keep the bench off the line.
    q.bindValue(QStringLiteral(":name"), StorableText(station.Name, nullptr));
    q.bindValue(QStringLiteral(":fingerprint"), fingerprint);
    if (!q.exec()) {
        Fail(q.lastError(), error);
        return false;
    }
    // A returned row means the station row was inserted or updated. No row means the WHERE kept
    // the update back, because the row carries another bench's fingerprint.
    if (q.next()) return true;
    QString other;
    // This lookup only adds detail to the message: when it fails, `other` stays empty and the
    // station is still refused.
    q.prepare(QStringLiteral("SELECT name, to_char(last_seen, 'YYYY-MM-DD HH24:MI') FROM station "
                             "WHERE station_id = CAST(:id AS uuid)"));
    q.bindValue(QStringLiteral(":id"), station.Id);
    if (q.exec() && q.next())
        other = QStringLiteral(" (\"%1\", last seen %2)").arg(q.value(0).toString(), q.value(1).toString());
    // Only this path sets Clone; a failed query earlier goes through Fail instead.
    failure_ = ServerFailure::Clone;
    if (error)
        *error =
            QStringLiteral("%1 knows the station id %2 from another bench%3: this bench's settings are a "
                           "copy of that bench's, so nothing of this bench was sent and nothing there "
                           "was changed. Give this bench an id of its own with \"qlm-cli server new-id\" "
                           "or the options window's \"New id\" button, then send again")
                .arg(description_, station.Id, other);
    return false;
}
