#include "line/linerecords.h"

#include "line/lineserver.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QTimeZone>
#include <QVariant>

namespace {

// The bench's own wall-clock time, as its local listing shows it.
QString benchTime(const QVariant& epoch, const QVariant& offset) {
    if (epoch.isNull()) return QString();
    return IsoWithOffset(QDateTime::fromSecsSinceEpoch(epoch.toLongLong(), QTimeZone(offset.toInt())));
}

} // namespace

bool ListLineRecords(LineServer& server, const RecordFilters& f, std::vector<TestRecord>* rows,
                     QString* error) {
    rows->clear();
    // The day filters compare the bench's local day, as the local listing does.
    const QString localStart =
        QStringLiteral("(r.started_at AT TIME ZONE 'UTC') + make_interval(secs => r.started_utc_offset)");
    QString sql = QStringLiteral(
        // The station's name as the record was made, as the local listing and the certificate show it.
        "SELECT r.local_id, CAST(r.station_id AS text), r.station_name, "
        "coalesce(r.program_version, ''), coalesce(r.device_type, 0), r.model, r.serial_number, "
        "r.customer_code, r.param_file_name, r.param_file_sha256, coalesce(r.seconds_per_output, 0), "
        "coalesce(r.pump_mode, false), CAST(extract(epoch FROM r.started_at) AS bigint), "
        "r.started_utc_offset, CAST(extract(epoch FROM r.ended_at) AS bigint), r.ended_utc_offset, "
        "r.outcome, coalesce(r.message, '') FROM test_record r WHERE true");
    if (f.SerialNumber > 0) sql += QStringLiteral(" AND r.serial_number = :serial");
    if (f.DeviceType > 0) sql += QStringLiteral(" AND r.device_type = :type");
    if (f.From.isValid()) sql += QStringLiteral(" AND %1 >= CAST(:from AS timestamp)").arg(localStart);
    if (f.To.isValid()) sql += QStringLiteral(" AND %1 < CAST(:to AS timestamp)").arg(localStart);
    if (f.ByOutcome) sql += QStringLiteral(" AND r.outcome = :outcome");
    sql += QStringLiteral(" ORDER BY r.started_at DESC, 3, r.local_id DESC");
    QSqlQuery q(server.Db());
    q.setForwardOnly(true);
    q.prepare(sql);
    if (f.SerialNumber > 0) q.bindValue(QStringLiteral(":serial"), f.SerialNumber);
    if (f.DeviceType > 0) q.bindValue(QStringLiteral(":type"), f.DeviceType);
    if (f.From.isValid()) q.bindValue(QStringLiteral(":from"), f.From.toString(Qt::ISODate));
    if (f.To.isValid()) q.bindValue(QStringLiteral(":to"), f.To.addDays(1).toString(Qt::ISODate));
    if (f.ByOutcome) q.bindValue(QStringLiteral(":outcome"), OutcomeName(f.Outcome));
    if (!q.exec()) {
        server.Fail(q.lastError(), error);
        return false;
    }
    while (q.next()) {
        TestRecord r;
        r.Id = q.value(0).toLongLong();
        r.StationId = q.value(1).toString();
        r.StationName = q.value(2).toString();
        r.ProgramVersion = q.value(3).toString();
        r.DeviceType = q.value(4).toInt();
        r.Model = q.value(5).toString();
        r.SerialNumber = q.value(6).isNull() ? 0 : q.value(6).toInt();
        r.CustomerCode = q.value(7).isNull() ? -1 : q.value(7).toInt();
        r.ParamFile = q.value(8).toString();
        r.ParamSha256 = q.value(9).toString();
        r.Seconds = q.value(10).toInt();
        r.PumpMode = q.value(11).toBool();
        r.StartedAt = benchTime(q.value(12), q.value(13));
        r.EndedAt = benchTime(q.value(14), q.value(15));
        if (!OutcomeFromName(q.value(16).toString(), &r.Outcome)) r.Outcome = RecordOutcome::Error;
        r.Message = q.value(17).toString();
        r.ToSend = false;
        r.Sent = true;
        rows->push_back(std::move(r));
    }
    return true;
}
