#include "line/lineserver.h"

#include "core/stationsettings.h"
#include "core/timing.h"

#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>

namespace {

std::atomic<int> connectionCount{0};

// Each step brings the schema from the version before it; a server at version N has run 1..N.
const char* const kVersion1[] = {
    "CREATE TABLE station (station_id uuid PRIMARY KEY, name text NOT NULL, last_seen timestamptz)",
    "CREATE TABLE note (station_id uuid NOT NULL, local_id integer NOT NULL, device_type smallint NOT NULL, "
    "customer_code integer, serial_number integer NOT NULL, note_datetime text, "
    "counters integer[] NOT NULL, title text NOT NULL, body text NOT NULL, "
    "received_at timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (station_id, local_id))",
    "CREATE INDEX note_datetime_idx ON note (note_datetime)",
    // The next number to give for each model; a row is made on the first reservation.
    "CREATE TABLE serial_counter (device_type smallint PRIMARY KEY CHECK (device_type BETWEEN 1 AND 9), "
    "next_serial bigint NOT NULL CHECK (next_serial BETWEEN 0 AND 2147483648))",
    // One row per number given: reserved first, written once the device confirmed it.
    "CREATE TABLE serialized_device (device_type smallint NOT NULL, serial_number integer NOT NULL, "
    "state text NOT NULL CHECK (state IN ('reserved', 'written')), customer_code integer NOT NULL, "
    "station_id uuid NOT NULL, station_name text NOT NULL, reserved_at timestamptz NOT NULL DEFAULT now(), "
    "written_at timestamptz, production_day smallint, production_month smallint, production_year smallint, "
    "note text, UNIQUE (device_type, serial_number))",
};
const char* const kVersion2[] = {
    "CREATE TABLE test_record (station_id uuid NOT NULL, local_id integer NOT NULL, "
    "serial_number integer, device_type smallint, model text, customer_code integer, station_name text NOT "
    "NULL, "
    "program_version text, param_file_name text, param_file_sha256 text, seconds_per_output integer, "
    "pump_mode boolean, started_at timestamptz NOT NULL, started_utc_offset integer NOT NULL, "
    "ended_at timestamptz, ended_utc_offset integer, "
    "outcome text NOT NULL CHECK (outcome IN ('pass', 'fail', 'aborted', 'error')), message text, "
    "received_at timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (station_id, local_id))",
    "CREATE TABLE test_step (station_id uuid NOT NULL, record_id integer NOT NULL, step_no integer NOT NULL, "
    "kind text NOT NULL, channel integer, confirmed boolean, measured_ms integer, since_start_ms integer, "
    "PRIMARY KEY (station_id, record_id, step_no), FOREIGN KEY (station_id, record_id) "
    "REFERENCES test_record (station_id, local_id) ON DELETE CASCADE)",
};
// The output a step switched with the one under test in pump mode (0: none).
const char* const kVersion3[] = {
    "ALTER TABLE test_step ADD COLUMN pump_for integer NOT NULL DEFAULT 0",
    "CREATE INDEX test_record_started_idx ON test_record (started_at)",
};

// A text the server could not store as it was is stored repaired, and says so.
const char* const kVersion4[] = {
    "ALTER TABLE note ADD COLUMN repaired boolean NOT NULL DEFAULT false",
    "ALTER TABLE test_record ADD COLUMN repaired boolean NOT NULL DEFAULT false",
};

struct Step {
    const char* const* statements;
    size_t count;
};
const Step kSteps[] = {
    {kVersion1, std::size(kVersion1)},
    {kVersion2, std::size(kVersion2)},
    {kVersion3, std::size(kVersion3)},
    {kVersion4, std::size(kVersion4)}};
static_assert(std::size(kSteps) == kLineSchemaVersion, "one step per schema version");

// Any fixed number: benches running "server init" at once take turns on it.
constexpr qint64 kInitLock = 0x514C4D6C696E65;

QString serverText(const QSqlError& e) {
    QString t = e.databaseText().trimmed();
    if (t.isEmpty()) t = e.driverText().trimmed();
    if (t.isEmpty()) t = e.text().trimmed();
    return t.isEmpty() ? QStringLiteral("unknown error") : t.simplified();
}

bool connectFailure(const QString& t) {
    static const char* const signs[] = {"could not connect",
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

bool loginFailure(const QString& t) {
    static const char* const signs[] = {
        "password authentication failed", "no password supplied", "authentication failed",
        "no pg_hba.conf entry",           "does not exist",       "permission denied for database"};
    return std::any_of(std::begin(signs), std::end(signs),
                       [&](const char* s) { return t.contains(QLatin1String(s), Qt::CaseInsensitive); });
}

} // namespace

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
            len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            c = b & (0x7F >> len);
            for (int k = 1; k < len; ++k) {
                if (i + k >= n || (p[i + k] & 0xC0) != 0x80) {
                    len = 0;
                    break;
                }
                c = (c << 6) | (p[i + k] & 0x3F);
            }
            // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
            static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (len && (c < least[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)) len = 0;
        }
        if (len == 0) {
            out += QChar(char16_t(b)); // Latin-1
            changed = true;
            ++i;
        } else if (c == 0) {
            out += QChar(QChar::ReplacementCharacter);
            changed = true;
            ++i;
        } else {
            out += QString::fromUcs4(&c, 1);
            i += len;
        }
    }
    if (repaired) *repaired = changed;
    return out.isNull() ? QStringLiteral("") : out;
}

QString StorableText(const QString& text, bool* repaired) {
    QString out = text.isNull() ? QStringLiteral("") : text;
    bool changed = false;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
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
    if (s.startsWith(QLatin1String("postgresql://")) || s.startsWith(QLatin1String("postgres://")))
        return fail(
            QStringLiteral("write the connection string as key=value pairs (host=... dbname=... user=...), "
                           "not as a URI"));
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
            return fail(QStringLiteral("\"%1\" in the connection string has no value (key=value)").arg(key));
        ++i;
        skipSpace();
        QString value;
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
            if (!closed) return fail(QStringLiteral("a quote in the connection string is not closed"));
        } else {
            while (i < n && !s.at(i).isSpace()) {
                if (s.at(i) == QLatin1Char('\\') && i + 1 < n) ++i;
                value += s.at(i++);
            }
        }
        const QString k = key.toLower();
        if (k.isEmpty()) return fail(QStringLiteral("the connection string has a value without a key"));
        if (k == QLatin1String("password"))
            return fail(QStringLiteral("the connection string holds a password; keep passwords out of it, in "
                                       "~/.pgpass, the file PGPASSFILE names, or a service file"));
        out.insert(k, value);
    }
    if (conninfo.contains(QLatin1Char(';')))
        return fail(QStringLiteral("the connection string may not contain ';'"));
    if (out.isEmpty()) return fail(QStringLiteral("the connection string is empty"));
    if (keys) *keys = out;
    return true;
}

QString DescribeServer(const QString& conninfo) {
    QMap<QString, QString> k;
    if (!ParseConnInfo(conninfo, &k, nullptr)) return QStringLiteral("the line server");
    if (k.contains(QStringLiteral("service")))
        return QStringLiteral("the line server (service %1)").arg(k.value(QStringLiteral("service")));
    QStringList parts;
    for (const char* key : {"host", "hostaddr", "port", "dbname"})
        if (k.contains(QLatin1String(key)))
            parts << QStringLiteral("%1 %2").arg(QLatin1String(key), k.value(QLatin1String(key)));
    return parts.isEmpty() ? QStringLiteral("the line server")
                           : QStringLiteral("the line server (%1)").arg(parts.join(QLatin1Char(' ')));
}

QString ResolveServerConnInfo(const StationSettings& station, const QString& commandLine) {
    if (!commandLine.trimmed().isEmpty()) return commandLine.trimmed();
    const QString env = qEnvironmentVariable("QLM_SERVER").trimmed();
    if (!env.isEmpty()) return env;
    return station.Server.trimmed();
}

LineServer::LineServer() : name_(QStringLiteral("qlm_line_%1").arg(++connectionCount)) {}

LineServer::~LineServer() {
    Close();
}

QSqlDatabase LineServer::Db() const {
    return QSqlDatabase::database(name_, false);
}

bool LineServer::IsOpen() const {
    return QSqlDatabase::contains(name_) && Db().isOpen();
}

void LineServer::Close() {
    if (!QSqlDatabase::contains(name_)) return;
    {
        QSqlDatabase db = Db();
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

QString LineServer::Fail(const QSqlError& e, QString* error) {
    const QString t = serverText(e);
    QString message;
    // libpq words a refused login as a failed connection too: the login is looked for first.
    if (loginFailure(t)) {
        failure_ = ServerFailure::Login;
        message = QStringLiteral("%1 refused the login: %2 (passwords belong in ~/.pgpass, PGPASSFILE or a "
                                 "service file)")
                      .arg(description_, t);
    } else if (connectFailure(t)) {
        failure_ = ServerFailure::Unreachable;
        message = QStringLiteral("%1 cannot be reached: %2").arg(description_, t);
    } else {
        failure_ = ServerFailure::Query;
        message = QStringLiteral("%1 reported: %2").arg(description_, t);
    }
    if (error) *error = message;
    return message;
}

bool LineServer::Open(const QString& conninfo, QString* error) {
    Close();
    failure_ = ServerFailure::None;
    description_ = DescribeServer(conninfo);
    QMap<QString, QString> keys;
    QString why;
    if (!ParseConnInfo(conninfo, &keys, &why)) {
        failure_ = ServerFailure::BadConnInfo;
        if (error) *error = QStringLiteral("the line server's connection string is refused: %1").arg(why);
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        failure_ = ServerFailure::NoDriver;
        if (error)
            *error =
                QStringLiteral("the PostgreSQL driver of Qt (QPSQL, Debian package libqt6sql6-psql) is not "
                               "installed");
        return false;
    }
    QString options = conninfo.trimmed();
    // libpq waits for ever on a host that does not answer; a bench must not.
    if (!keys.contains(QStringLiteral("connect_timeout"))) {
        const auto seconds = std::max<qint64>(2, (Timing().ServerConnect.count() + 999) / 1000);
        options += QStringLiteral(" connect_timeout=%1").arg(seconds);
    }
    if (!keys.contains(QStringLiteral("application_name")))
        options += QStringLiteral(" application_name=qlm");
    bool ok;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
        db.setConnectOptions(options);
        ok = db.open();
        if (!ok) Fail(db.lastError(), error);
    }
    if (!ok) Close();
    return ok;
}

bool LineServer::OpenChecked(const QString& conninfo, QString* error) {
    if (!Open(conninfo, error)) return false;
    if (CheckSchema(error)) return true;
    Close();
    return false;
}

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

bool LineServer::CheckSchema(QString* error) {
    const int v = SchemaVersion(error);
    if (v < 0) return false;
    if (v == kLineSchemaVersion) return true;
    QString message;
    if (v == 0) {
        failure_ = ServerFailure::NoSchema;
        message = QStringLiteral("%1 has no schema of this program yet; run \"qlm-cli server init\" once")
                      .arg(description_);
    } else if (v < kLineSchemaVersion) {
        failure_ = ServerFailure::OldSchema;
        message = QStringLiteral("%1 has the older schema version %2, this program needs version %3; run "
                                 "\"qlm-cli server init\" to bring it up to date")
                      .arg(description_)
                      .arg(v)
                      .arg(kLineSchemaVersion);
    } else {
        failure_ = ServerFailure::NewSchema;
        message =
            QStringLiteral("%1 has the schema version %2, newer than this program's %3; update this bench")
                .arg(description_)
                .arg(v)
                .arg(kLineSchemaVersion);
    }
    if (error) *error = message;
    return false;
}

bool LineServer::InitSchema(QString* error, int target) {
    return InTransaction(
        [&](QSqlDatabase& db, QString& message) {
            QSqlQuery q(db);
            auto run = [&](const QString& sql) {
                if (q.exec(sql)) return true;
                message = Fail(q.lastError(), nullptr);
                return false;
            };
            if (!run(QStringLiteral("SET LOCAL client_min_messages = warning")) ||
                !run(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kInitLock)) ||
                !run(
                    QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)")) ||
                !run(QStringLiteral("SELECT coalesce(max(version), 0) FROM schema_version")) || !q.next()) {
                if (message.isEmpty()) message = Fail(q.lastError(), nullptr);
                return false;
            }
            const int current = q.value(0).toInt();
            if (current > kLineSchemaVersion) {
                message =
                    QStringLiteral("%1 has the schema version %2, newer than this program's %3; update this "
                                   "bench")
                        .arg(description_)
                        .arg(current)
                        .arg(kLineSchemaVersion);
                return false;
            }
            for (int v = current + 1; v <= target; ++v) {
                const Step& step = kSteps[v - 1];
                for (size_t k = 0; k < step.count; ++k)
                    if (!run(QString::fromLatin1(step.statements[k]))) return false;
            }
            if (target > current)
                return run(QStringLiteral("DELETE FROM schema_version")) &&
                       run(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(target));
            return true;
        },
        error);
}

bool LineServer::RegisterStation(const QString& stationId, const QString& name, QString* error) {
    QSqlQuery q(Db());
    q.prepare(
        QStringLiteral("INSERT INTO station (station_id, name, last_seen) VALUES (CAST(:id AS uuid), :name, "
                       "now()) ON CONFLICT (station_id) DO UPDATE SET name = EXCLUDED.name, "
                       "last_seen = EXCLUDED.last_seen"));
    q.bindValue(QStringLiteral(":id"), stationId);
    // A name the server cannot store (a U+0000 in station.cfg) must not keep the bench off the line.
    q.bindValue(QStringLiteral(":name"), StorableText(name, nullptr));
    if (q.exec()) return true;
    Fail(q.lastError(), error);
    return false;
}
