/*
 * Describes the server's test_record, test_step and test_measurement tables as three static column
 * tables, where each entry gives the schema definition, how a bench value is bound for writing and
 * how a listing row is read back. The schema lists come from these definitions through defsOf.
 * UpsertTestRecord builds one INSERT ... ON CONFLICT statement once and binds the record's columns
 * in table order. It then replaces the steps and the measurements, each with a DELETE followed by
 * one INSERT from unnested array literals. One Sending object goes through every value function,
 * carrying the station id and the sticky repair flag. The listing helpers walk the same tables and
 * skip columns without a reader, so the selected columns and the read indices stay in step.
 */
#include "line/recordtables.h"

#include "line/lineserver.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTimeZone>
#include <QVariant>
#include <cmath>
#include <limits>

namespace {

// What a record's send knows beyond the record: the station, and whether a text had to be
// repaired to be stored.
struct Sending {
    // Bound into station_id: the station comes from the caller, not from the record.
    QString StationId;
    // Sticky: once any Text call repairs a text, it stays true for the rest of this send.
    bool Repaired = false;
    // Every text column must go through here before the repaired column's value is taken, so the
    // repaired entry has to stay after the record's text columns in recordColumns.
    QString Text(const QString& t) {
        bool changed = false;
        const QString storable = StorableText(t, &changed);
        Repaired = Repaired || changed;
        return storable;
    }
};

// Used for NOT NULL text elements: a null string would become NULL in arrayOf, so it is turned
// into an empty string, which is sent quoted as "".
QString nonNull(const QString& s) {
    return s.isNull() ? QStringLiteral("") : s;
}
// A typed null, so the driver binds NULL with that column's type instead of an invalid value.
QVariant nullOf(QMetaType::Type t) {
    return QVariant(QMetaType(t));
}
// An empty text is stored as NULL rather than as an empty string.
QVariant orNull(const QString& s) {
    return s.isEmpty() ? nullOf(QMetaType::QString) : QVariant(s);
}

// The bench's own wall-clock time, as its local listing shows it, from "<epoch> <offset>".
QString benchTime(const QVariant& v) {
    // The value comes from timeSelect as "<epoch seconds> <offset seconds>"; an offset of 3600
    // gives a time zone of UTC+01:00, so the ISO text shows the bench's own clock with +01:00.
    const QStringList parts = v.toString().split(QLatin1Char(' '));
    // In PostgreSQL, || with NULL gives NULL, so a missing time (such as an unset ended_at)
    // arrives null; it reads back as a null QString, meaning no time.
    if (v.isNull() || parts.size() != 2) return QString();
    return IsoWithOffset(QDateTime::fromSecsSinceEpoch(parts[0].toLongLong(), QTimeZone(parts[1].toInt())));
}
// For "started" this reads r.started_at as whole epoch seconds, joined by a space to
// r.started_utc_offset.
QString timeSelect(const char* column) {
    return QStringLiteral("CAST(extract(epoch FROM r.%1_at) AS bigint) || ' ' || r.%1_utc_offset")
        .arg(QLatin1String(column));
}

// The bench's local time as the server keeps it: the instant, and the offset from UTC in seconds.
QVariant instant(const QString& iso) {
    // Valid ISO text is passed on unchanged and cast by the server's CAST(? AS timestamptz). Empty
    // or unparsable text becomes NULL, which the NOT NULL on started_at rejects, failing the
    // upsert.
    return QDateTime::fromString(iso, Qt::ISODate).isValid() ? QVariant(iso) : nullOf(QMetaType::QString);
}
// A timestamptz keeps only the instant, so the bench's offset is stored on its own; "+02:00" gives
// 7200. An invalid time gives NULL.
QVariant offset(const QString& iso) {
    const QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
    return t.isValid() ? QVariant(t.offsetFromUtc()) : nullOf(QMetaType::Int);
}

// A column of test_record: the INSERT's value expression ("?" bound with `value`, or a fixed
// expression without it; null: not sent), and the listing's expression read back with `read`
// (null: not read).
struct RecordColumn {
    ColumnDef def;
    // The placeholder or fixed expression in VALUES; a column with no param is left out of the
    // INSERT and its UPDATE.
    const char* param;
    // Null for a fixed expression such as now(): no value is bound, so binding indices only
    // advance for columns that have one, and they must match the "?" in param.
    QVariant (*value)(const TestRecord&, Sending&);
    // Empty together with a null read: the column is not part of TestRecordSelect.
    QString select;
    void (*read)(const QVariant&, TestRecord&);
};

// The order of this table is the INSERT column order, the binding order and the listing's column
// order at once.
const std::vector<RecordColumn>& recordColumns() {
    using R = TestRecord;
    using S = Sending;
    static const std::vector<RecordColumn> columns = {
        {{"station_id", "uuid NOT NULL"},
         "CAST(? AS uuid)",
         [](const R&, S& s) { return QVariant(s.StationId); },
         QStringLiteral("CAST(r.station_id AS text)"),
         [](const QVariant& v, R& r) { r.StationId = v.toString(); }},
        {{"local_id", "integer NOT NULL"},
         "?",
         [](const R& r, S&) { return QVariant(r.Id); },
         QStringLiteral("r.local_id"),
         [](const QVariant& v, R& r) { r.Id = v.toLongLong(); }},
        {{"serial_number", "integer"},
         "?",
         [](const R& r, S&) {
             // A serial of 0 means none, so the column is NULL; the reader turns NULL back into 0.
             return r.SerialNumber != 0 ? QVariant(r.SerialNumber) : nullOf(QMetaType::Int);
         },
         QStringLiteral("r.serial_number"),
         [](const QVariant& v, R& r) { r.SerialNumber = v.isNull() ? 0 : v.toInt(); }},
        {{"device_type", "smallint"},
         "?",
         [](const R& r, S&) { return QVariant(r.DeviceType); },
         QStringLiteral("coalesce(r.device_type, 0)"),
         [](const QVariant& v, R& r) { r.DeviceType = v.toInt(); }},
        {{"model", "text"},
         "?",
         [](const R& r, S& s) { return orNull(s.Text(r.Model)); },
         QStringLiteral("r.model"),
         [](const QVariant& v, R& r) { r.Model = v.toString(); }},
        {{"customer_code", "integer"},
         "?",
         [](const R& r, S&) {
             // A customer code is sent only with a serial set and only when it is not negative;
             // NULL reads back as -1, the same value the other way.
             return r.SerialNumber != 0 && r.CustomerCode >= 0 ? QVariant(r.CustomerCode)
                                                               : nullOf(QMetaType::Int);
         },
         QStringLiteral("r.customer_code"),
         [](const QVariant& v, R& r) { r.CustomerCode = v.isNull() ? -1 : v.toInt(); }},
        // The station's name as the record was made, as the local listing and the certificate show it.
        {{"station_name", "text NOT NULL"},
         "?",
         [](const R& r, S& s) { return QVariant(s.Text(r.StationName)); },
         QStringLiteral("r.station_name"),
         [](const QVariant& v, R& r) { r.StationName = v.toString(); }},
        {{"program_version", "text"},
         "?",
         [](const R& r, S& s) { return QVariant(s.Text(r.ProgramVersion)); },
         QStringLiteral("coalesce(r.program_version, '')"),
         [](const QVariant& v, R& r) { r.ProgramVersion = v.toString(); }},
        {{"param_file_name", "text"},
         "?",
         [](const R& r, S& s) { return orNull(s.Text(r.ParamFile)); },
         QStringLiteral("r.param_file_name"),
         [](const QVariant& v, R& r) { r.ParamFile = v.toString(); }},
        {{"param_file_sha256", "text"},
         "?",
         [](const R& r, S& s) { return orNull(s.Text(r.ParamSha256)); },
         QStringLiteral("r.param_file_sha256"),
         [](const QVariant& v, R& r) { r.ParamSha256 = v.toString(); }},
        {{"seconds_per_output", "integer"},
         "?",
         [](const R& r, S&) { return QVariant(r.Seconds); },
         QStringLiteral("coalesce(r.seconds_per_output, 0)"),
         [](const QVariant& v, R& r) { r.Seconds = v.toInt(); }},
        {{"pump_mode", "boolean"},
         "?",
         [](const R& r, S&) { return QVariant(r.PumpMode); },
         QStringLiteral("coalesce(r.pump_mode, false)"),
         [](const QVariant& v, R& r) { r.PumpMode = v.toBool(); }},
        {{"started_at", "timestamptz NOT NULL"},
         "CAST(? AS timestamptz)",
         [](const R& r, S&) { return instant(r.StartedAt); },
         timeSelect("started"),
         [](const QVariant& v, R& r) { r.StartedAt = benchTime(v); }},
        {{"started_utc_offset", "integer NOT NULL"},
         "?",
         [](const R& r, S&) { return offset(r.StartedAt); },
         QString(),
         nullptr},
        {{"ended_at", "timestamptz"},
         "CAST(? AS timestamptz)",
         [](const R& r, S&) { return instant(r.EndedAt); },
         timeSelect("ended"),
         [](const QVariant& v, R& r) { r.EndedAt = benchTime(v); }},
        {{"ended_utc_offset", "integer"},
         "?",
         [](const R& r, S&) { return offset(r.EndedAt); },
         QString(),
         nullptr},
        {{"outcome", "text NOT NULL CHECK (outcome IN ('pass', 'fail', 'aborted', 'error', 'marginal'))"},
         "?",
         [](const R& r, S&) { return QVariant(OutcomeName(r.Outcome)); },
         QStringLiteral("r.outcome"),
         [](const QVariant& v, R& r) {
             // An outcome name that cannot be parsed reads back as Error.
             if (!OutcomeFromName(v.toString(), &r.Outcome)) r.Outcome = RecordOutcome::Error;
         }},
        {{"message", "text"},
         "?",
         [](const R& r, S& s) { return QVariant(s.Text(r.Message)); },
         QStringLiteral("coalesce(r.message, '')"),
         [](const QVariant& v, R& r) { r.Message = v.toString(); }},
        {{"received_at", "timestamptz NOT NULL DEFAULT now()"}, "now()", nullptr, QString(), nullptr},
        {{"operator_name", "text", 5},
         "?",
         [](const R& r, S& s) { return orNull(s.Text(r.Operator)); },
         QStringLiteral("r.operator_name"),
         [](const QVariant& v, R& r) { r.Operator = v.toString(); }},
        {{"plan_name", "text", 5},
         "?",
         [](const R& r, S& s) { return orNull(s.Text(r.PlanName)); },
         QStringLiteral("r.plan_name"),
         [](const QVariant& v, R& r) { r.PlanName = v.toString(); }},
        {{"plan_sha256", "text", 5},
         "?",
         [](const R& r, S& s) { return orNull(s.Text(r.PlanSha256)); },
         QStringLiteral("r.plan_sha256"),
         [](const QVariant& v, R& r) { r.PlanSha256 = v.toString(); }},
        // After every text: a text the server could not store as it was is stored repaired, and says so.
        {{"repaired", "boolean NOT NULL DEFAULT false", 4},
         "?",
         [](const R&, S& s) { return QVariant(s.Repaired); },
         QString(),
         nullptr},
    };
    return columns;
}

// A column of a record's parts, sent for all of them at once as one array: its PostgreSQL array
// type and each part's element (a null string: NULL).
template <class T> struct PartColumn {
    // ColumnDef of the part column; replaceParts puts station_id and the record column before it.
    ColumnDef def;
    // The PostgreSQL array type the whole column's literal is cast to, such as "integer[]".
    const char* array;
    // One part's element text; a null QString becomes an unquoted NULL in the array.
    QString (*element)(const T&, Sending&);
    QString select;
    void (*read)(const QVariant&, T&);
};

// 17 significant digits let a double read back unchanged (0.1 becomes "0.10000000000000001"); NaN
// and infinities become NULL.
QString number(double v) {
    return std::isfinite(v) ? QString::number(v, 'g', 17) : QString();
}
// An absent limit is sent as NULL; limitOf turns NULL back into an absent limit.
QString limitText(const std::optional<double>& v) {
    return v ? number(*v) : QString();
}
std::optional<double> limitOf(const QVariant& v) {
    return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
}

// No step column has a reader: steps are only written here.
const std::vector<PartColumn<TestStep>>& stepColumns() {
    using T = TestStep;
    using S = Sending;
    static const std::vector<PartColumn<T>> columns = {
        {{"step_no", "integer NOT NULL"},
         "integer[]",
         [](const T& t, S&) { return QString::number(t.Seq); },
         QString(),
         nullptr},
        {{"kind", "text NOT NULL"},
         "text[]",
         [](const T& t, S&) { return StepKindName(t.Kind); },
         QString(),
         nullptr},
        // The reset switches no channel.
        {{"channel", "integer"},
         "integer[]",
         [](const T& t, S&) { return t.Kind == StepKind::Reset ? QString() : QString::number(t.Channel); },
         QString(),
         nullptr},
        // The output a step switched with the one under test in pump mode (0: none).
        {{"pump_for", "integer NOT NULL DEFAULT 0", 3},
         "integer[]",
         [](const T& t, S&) { return QString::number(t.PumpFor); },
         QString(),
         nullptr},
        {{"confirmed", "boolean"},
         "boolean[]",
         [](const T& t, S&) { return t.Ok ? QStringLiteral("t") : QStringLiteral("f"); },
         QString(),
         nullptr},
        {{"measured_ms", "integer"},
         "integer[]",
         [](const T& t, S&) { return t.OnMs >= 0 ? QString::number(t.OnMs) : QString(); },
         QString(),
         nullptr},
        {{"since_start_ms", "integer"},
         "integer[]",
         [](const T& t, S&) { return QString::number(t.AtMs); },
         QString(),
         nullptr},
    };
    return columns;
}

// Its order is also the start of MeasuredSelect's row, and ReadMeasured reads the record's columns
// right after these.
const std::vector<PartColumn<Measurement>>& measurementColumns() {
    using T = Measurement;
    using S = Sending;
    static const std::vector<PartColumn<T>> columns = {
        {{"seq", "integer NOT NULL", 5},
         "integer[]",
         [](const T& m, S&) { return QString::number(m.Seq); },
         QStringLiteral("m.seq"),
         [](const QVariant& v, T& m) { m.Seq = v.toInt(); }},
        {{"step", "text NOT NULL", 5},
         "text[]",
         [](const T& m, S& s) { return nonNull(s.Text(m.Step)); },
         QStringLiteral("m.step"),
         [](const QVariant& v, T& m) { m.Step = v.toString(); }},
        {{"name", "text NOT NULL", 5},
         "text[]",
         [](const T& m, S& s) { return nonNull(s.Text(m.Name)); },
         QStringLiteral("m.name"),
         [](const QVariant& v, T& m) { m.Name = v.toString(); }},
        {{"value", "double precision", 5},
         "double precision[]",
         [](const T& m, S&) { return number(m.Value); },
         QStringLiteral("m.value"),
         [](const QVariant& v, T& m) {
             // NULL reads back as NaN, matching number(), which sends NaN as NULL.
             m.Value = v.isNull() ? std::numeric_limits<double>::quiet_NaN() : v.toDouble();
         }},
        {{"unit", "text", 5},
         "text[]",
         [](const T& m, S& s) { return m.Unit.isEmpty() ? QString() : s.Text(m.Unit); },
         QStringLiteral("m.unit"),
         [](const QVariant& v, T& m) { m.Unit = v.toString(); }},
        {{"low", "double precision", 5},
         "double precision[]",
         [](const T& m, S&) { return limitText(m.Low); },
         QStringLiteral("m.low"),
         [](const QVariant& v, T& m) { m.Low = limitOf(v); }},
        {{"high", "double precision", 5},
         "double precision[]",
         [](const T& m, S&) { return limitText(m.High); },
         QStringLiteral("m.high"),
         [](const QVariant& v, T& m) { m.High = limitOf(v); }},
        {{"margin_low", "double precision", 5},
         "double precision[]",
         [](const T& m, S&) { return limitText(m.MarginLow); },
         QStringLiteral("m.margin_low"),
         [](const QVariant& v, T& m) { m.MarginLow = limitOf(v); }},
        {{"margin_high", "double precision", 5},
         "double precision[]",
         [](const T& m, S&) { return limitText(m.MarginHigh); },
         QStringLiteral("m.margin_high"),
         [](const QVariant& v, T& m) { m.MarginHigh = limitOf(v); }},
        {{"outcome", "text NOT NULL CHECK (outcome IN ('pass', 'marginal', 'fail'))", 5},
         "text[]",
         [](const T& m, S&) { return MeasurementOutcomeName(m.Outcome); },
         QStringLiteral("m.outcome"),
         [](const QVariant& v, T& m) {
             // An outcome name that cannot be parsed reads back as Fail.
             if (!MeasurementOutcomeFromName(v.toString(), &m.Outcome)) m.Outcome = MeasurementOutcome::Fail;
         }},
        {{"detail", "text", 5},
         "text[]",
         [](const T& m, S& s) { return m.Detail.isEmpty() ? QString() : s.Text(m.Detail); },
         QStringLiteral("m.detail"),
         [](const QVariant& v, T& m) { m.Detail = v.toString(); }},
    };
    return columns;
}

// The head columns (the key columns replaceParts fills itself) come first, then the table's own
// columns in order.
template <class C> std::vector<ColumnDef> defsOf(const std::vector<C>& columns, std::vector<ColumnDef> head) {
    for (const C& c : columns) head.push_back(c.def);
    return head;
}

// A PostgreSQL array literal: every element quoted, so any text goes; a null string is NULL.
template <class T>
QString arrayOf(const std::vector<T>& parts, QString (*element)(const T&, Sending&), Sending& s) {
    // Elements are quoted so that commas, braces, spaces or the word NULL inside a text don't
    // change the array; backslashes are escaped before quotes so each escape added stays single.
    QStringList items;
    for (const T& p : parts) {
        const QString e = element(p, s);
        if (e.isNull()) {
            items << QStringLiteral("NULL");
            continue;
        }
        QString quoted = e;
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('"'), QLatin1String("\\\""));
        items << QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    // For elements a"b and a null string: {"a\"b",NULL}.
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
}

// The parts are replaced as a whole: a record sent again never keeps a stale one. All parts in
// one statement: the arrays are zipped row by row.
template <class T>
bool replaceParts(QSqlQuery& q, const char* table, const char* recordColumn,
                  const std::vector<PartColumn<T>>& columns, const std::vector<T>& parts,
                  const QString& stationId, qint64 id, Sending& s) {
    // The DELETE runs even when there are no parts, so a record sent again with fewer parts keeps
    // none of the old ones.
    q.prepare(QStringLiteral("DELETE FROM %1 WHERE station_id = CAST(? AS uuid) AND %2 = ?")
                  .arg(QLatin1String(table), QLatin1String(recordColumn)));
    q.bindValue(0, stationId);
    q.bindValue(1, id);
    if (!q.exec()) return false;
    if (parts.empty()) return true;
    QStringList names, arrays;
    // Names and casts are built in the same table order, so each unnest column lands in the column
    // of the same name.
    for (const PartColumn<T>& c : columns) {
        names << QLatin1String(c.def.name);
        arrays << QStringLiteral("CAST(? AS %1)").arg(QLatin1String(c.array));
    }
    // unnest over several arrays yields one row per index, taking the i-th element of each array;
    // every array here has parts.size() elements, so the rows line up.
    q.prepare(
        QStringLiteral("INSERT INTO %1 (station_id, %2, %3) SELECT CAST(? AS uuid), ?, * FROM unnest(%4)")
            .arg(QLatin1String(table), QLatin1String(recordColumn), names.join(QStringLiteral(", ")),
                 arrays.join(QStringLiteral(", "))));
    q.bindValue(0, stationId);
    q.bindValue(1, id);
    // Placeholders 0 and 1 are the station and the record id, so the arrays start at 2.
    for (size_t i = 0; i < columns.size(); ++i)
        q.bindValue(int(i) + 2, arrayOf(parts, columns[i].element, s));
    return q.exec();
}

} // namespace

std::vector<ColumnDef> TestRecordColumns() {
    // test_record has no head columns: station_id is its first entry.
    return defsOf(recordColumns(), {});
}

std::vector<ColumnDef> TestStepColumns() {
    // The key columns are given explicitly here since they have no part column of their own.
    return defsOf(stepColumns(), {{"station_id", "uuid NOT NULL"}, {"record_id", "integer NOT NULL"}});
}

std::vector<ColumnDef> TestMeasurementColumns() {
    // Schema version 5 on every column, including the key columns, so the whole table comes in
    // with that version.
    return defsOf(measurementColumns(),
                  {{"station_id", "uuid NOT NULL", 5}, {"record_id", "integer NOT NULL", 5}});
}

bool UpsertTestRecord(QSqlQuery& q, const QString& stationId, const TestRecord& r, QString* code) {
    // Built once from the static table. station_id and local_id are the conflict key, so they are
    // inserted but never updated.
    static const QString statement = [] {
        QStringList names, params, updates;
        for (const RecordColumn& c : recordColumns()) {
            if (!c.param) continue;
            const QString name = QLatin1String(c.def.name);
            names << name;
            params << QLatin1String(c.param);
            if (name != QLatin1String("station_id") && name != QLatin1String("local_id"))
                updates << QStringLiteral("%1 = EXCLUDED.%1").arg(name);
        }
        return QStringLiteral(
                   "INSERT INTO test_record (%1) VALUES (%2) ON CONFLICT (station_id, local_id) DO "
                   "UPDATE SET %3")
            .arg(names.join(QStringLiteral(", ")), params.join(QStringLiteral(", ")),
                 updates.join(QStringLiteral(", ")));
    }();
    // A fresh Sending per call: the repair flag starts false for each record.
    Sending s{stationId};
    q.prepare(statement);
    int at = 0;
    // Only columns with a value function bind; received_at's now() takes no placeholder.
    for (const RecordColumn& c : recordColumns())
        if (c.value) q.bindValue(at++, c.value(r, s));
    // Short-circuit: the parts are replaced only once the record row is written. The same q is
    // prepared again for each statement.
    const bool ok = q.exec() &&
                    replaceParts(q, "test_step", "record_id", stepColumns(), r.Steps, stationId, r.Id, s) &&
                    replaceParts(q, "test_measurement", "record_id", measurementColumns(), r.Measurements,
                                 stationId, r.Id, s);
    // Later statements don't run after a failure, so q's last error is the failing statement's.
    if (!ok && code) *code = q.lastError().nativeErrorCode();
    return ok;
}

namespace {
// Only columns with a reader are selected, in table order, the same skip that readBack makes.
template <class C> QStringList selected(const std::vector<C>& columns) {
    QStringList list;
    for (const C& c : columns)
        if (c.read) list << c.select;
    return list;
}
// `first` is the row index of the first selected column; the index advances only for columns with
// a reader, matching selected().
template <class C, class T>
void readBack(const std::vector<C>& columns, const QSqlQuery& q, int first, T& row) {
    int at = first;
    for (const C& c : columns)
        if (c.read) c.read(q.value(at++), row);
}
} // namespace

QString TestRecordSelect() {
    return QStringLiteral("SELECT %1 FROM test_record r")
        .arg(selected(recordColumns()).join(QStringLiteral(", ")));
}

void ReadTestRecord(const QSqlQuery& q, TestRecord& r) {
    // The select has only record columns, so they start at index 0.
    readBack(recordColumns(), q, 0, r);
}

QString MeasuredSelect() {
    // Its column order is fixed: the measurement columns, then local_id, station_name, the start
    // time and serial_number. ReadMeasured reads them by position.
    return QStringLiteral(
               "SELECT %1, r.local_id, r.station_name, %2, r.serial_number FROM test_measurement m "
               "JOIN test_record r ON r.station_id = m.station_id AND r.local_id = m.record_id")
        .arg(selected(measurementColumns()).join(QStringLiteral(", ")), timeSelect("started"));
}

void ReadMeasured(const QSqlQuery& q, MeasuredValue& v) {
    readBack(measurementColumns(), q, 0, v.Value);
    // n counts every measurement column, which matches the selected count only because each
    // measurement column has a reader.
    const int n = int(measurementColumns().size());
    v.RecordId = q.value(n).toLongLong();
    v.StationName = q.value(n + 1).toString();
    v.StartedAt = benchTime(q.value(n + 2));
    // A NULL serial reads as 0, as in the record's own reader.
    v.SerialNumber = q.value(n + 3).isNull() ? 0 : q.value(n + 3).toInt();
}
