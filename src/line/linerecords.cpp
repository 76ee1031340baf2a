/*
 * Reads test records, measurements and measurement names from the line server. All three go
 * through execFiltered, which appends the shared record filters to the caller's SELECT and binds
 * their values by position.
 */
#include "line/linerecords.h"

#include "line/lineserver.h"
#include "line/recordtables.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The list's filters on test_record r, bound in order after `first` when there is one.
bool execFiltered(LineServer& server, QSqlQuery& q, QString sql, const RecordFilters& f, const QString& tail,
                  const QVariant& first, QString* error) {
    // The day filters compare the bench's local day, as the local listing does.
    const QString localStart =
        QStringLiteral("(r.started_at AT TIME ZONE 'UTC') + make_interval(secs => r.started_utc_offset)");
    // Placeholders are '?' and bound by position, so each value must be pushed in the order its
    // clause is appended. `first` goes first because it fills the '?' already in the caller's SQL.
    QVariantList values;
    if (first.isValid()) values << first;
    // A serial number or device type of 0 or less means no filter on it.
    if (f.SerialNumber > 0) sql += QStringLiteral(" AND r.serial_number = ?"), values << f.SerialNumber;
    if (f.DeviceType > 0) sql += QStringLiteral(" AND r.device_type = ?"), values << f.DeviceType;
    // localStart turns the stored UTC instant into the bench's wall-clock time by adding its
    // offset in seconds, so day bounds compare against the day as the bench saw it.
    if (f.From.isValid())
        sql += QStringLiteral(" AND %1 >= CAST(? AS timestamp)").arg(localStart),
            values << f.From.toString(Qt::ISODate);
    // To is inclusive: the bound is the start of the following day, compared with '<'.
    if (f.To.isValid())
        sql += QStringLiteral(" AND %1 < CAST(? AS timestamp)").arg(localStart),
            values << f.To.addDays(1).toString(Qt::ISODate);
    if (f.ByOutcome) sql += QStringLiteral(" AND r.outcome = ?"), values << OutcomeName(f.Outcome);
    q.setForwardOnly(true);
    q.prepare(sql + QLatin1Char(' ') + tail);
    for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
    if (q.exec()) return true;
    server.Fail(q.lastError(), error);
    return false;
}

} // namespace

bool ListLineRecords(LineServer& server, const RecordFilters& f, std::vector<TestRecord>* rows,
                     QString* error) {
    rows->clear();
    QSqlQuery q(server.Db());
    if (!execFiltered(server, q, TestRecordSelect() + QStringLiteral(" WHERE true"), f,
                      QStringLiteral("ORDER BY r.started_at DESC, r.station_name, r.local_id DESC"),
                      QVariant(), error))
        return false;
    while (q.next()) {
        TestRecord r;
        ReadTestRecord(q, r);
        // Rows read back from the server are already there, so they are marked sent and not to
        // send.
        r.ToSend = false;
        r.Sent = true;
        rows->push_back(std::move(r));
    }
    return true;
}

bool ListLineMeasured(LineServer& server, const RecordFilters& f, const QString& name,
                      std::vector<MeasuredValue>* rows, QString* error) {
    rows->clear();
    QSqlQuery q(server.Db());
    // The measurement name is the first bound value; the filter values follow it.
    if (!execFiltered(server, q, MeasuredSelect() + QStringLiteral(" WHERE m.name = ?"), f,
                      QStringLiteral("ORDER BY r.started_at, r.station_name, r.local_id, m.seq"), name,
                      error))
        return false;
    while (q.next()) {
        MeasuredValue v;
        ReadMeasured(q, v);
        rows->push_back(std::move(v));
    }
    return true;
}

bool LineMeasurementNames(LineServer& server, const RecordFilters& f, QStringList* names, QString* error) {
    names->clear();
    QSqlQuery q(server.Db());
    if (!execFiltered(server, q,
                      QStringLiteral("SELECT DISTINCT m.name FROM test_measurement m JOIN test_record r ON "
                                     "r.station_id = m.station_id AND r.local_id = m.record_id WHERE true"),
                      f, QStringLiteral("ORDER BY 1"), QVariant(), error))
        return false;
    while (q.next()) *names << q.value(0).toString();
    return true;
}
