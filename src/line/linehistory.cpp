/*
 * Assembles one device's history from the line server's database: serial-number assignments,
 * parameter writes with their value changes, test records and notes. Each kind becomes
 * HistoryEvent entries, and the entries are then sorted together. LineDeviceHistory runs the
 * queries in turn on one LineServer connection. It stops at the first query that fails, giving the
 * reason through server.Fail.
 */
#include "line/linehistory.h"

#include "line/linenotes.h"
#include "line/linerecords.h"
#include "line/lineserver.h"

#include <QSqlQuery>
#include <QTimeZone>
#include <QVariant>
#include <map>

namespace {

// The instant in the bench's own offset when known, else in this machine's time zone.
QDateTime serverTime(const QVariant& epoch, const QVariant& offset) {
    // Epoch seconds are read as UTC. offset, when present, is a UTC offset in seconds for
    // QTimeZone's integer constructor, so an offset of 3600 shows the instant one hour ahead of
    // UTC.
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(epoch.toLongLong(), QTimeZone(0));
    return offset.isNull() ? utc.toLocalTime() : utc.toTimeZone(QTimeZone(offset.toInt()));
}

// Only rows in state 'written' count. The time is written_at, or reserved_at when written_at is
// null, cut to whole seconds. No offset is passed, so it is shown in this machine's zone.
bool serializations(LineServer& server, int type, int serial, std::vector<HistoryEvent>* events,
                    QString* error) {
    QSqlQuery q(server.Db());
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT CAST(floor(extract(epoch FROM coalesce(written_at, reserved_at))) AS bigint), "
                       "customer_code, station_name FROM serialized_device WHERE device_type = :type AND "
                       "serial_number = :serial AND state = 'written'"));
    q.bindValue(QStringLiteral(":type"), type);
    q.bindValue(QStringLiteral(":serial"), serial);
    if (!q.exec()) return server.Fail(q.lastError(), error), false;
    while (q.next()) {
        HistoryEvent e;
        e.What = HistoryEvent::Kind::Serialized;
        e.When = serverTime(q.value(0), QVariant());
        e.At = IsoWithOffset(e.When);
        e.CustomerCode = q.value(1).toInt();
        e.Station = q.value(2).toString();
        events->push_back(e);
    }
    return true;
}

bool paramWrites(LineServer& server, int type, int serial, std::vector<HistoryEvent>* events,
                 QString* error) {
    QSqlQuery q(server.Db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT CAST(w.station_id AS text), w.local_id, w.station_name, CAST(extract(epoch FROM "
        "w.written_at) AS "
        "bigint), w.written_utc_offset, w.device_type, w.model, w.serial_number, w.customer_code, "
        "w.source_kind, "
        "w.source_name, w.file_name, w.file_sha256, w.confirmed, v.is_bool, v.idx, v.value_before, "
        "v.value_after, v.state FROM param_write w LEFT JOIN param_write_value v ON v.station_id = "
        "w.station_id "
        "AND v.write_id = w.local_id WHERE w.device_type = :type AND w.serial_number = :serial ORDER BY "
        "w.written_at, w.station_id, w.local_id, v.seq"));
    q.bindValue(QStringLiteral(":type"), type);
    q.bindValue(QStringLiteral(":serial"), serial);
    if (!q.exec()) return server.Fail(q.lastError(), error), false;
    std::vector<ParamWrite> writes;
    QString lastKey;
    // The LEFT JOIN yields one row per value change, or a single row with null value columns for a
    // write without changes. The ORDER BY keeps a write's rows together, so a new station/local_id
    // key starts a new ParamWrite and the following rows append to writes.back().
    while (q.next()) {
        const QString key = q.value(0).toString() + QLatin1Char('/') + q.value(1).toString();
        if (key != lastKey) {
            lastKey = key;
            ParamWrite w;
            w.StationId = q.value(0).toString();
            w.Id = q.value(1).toLongLong();
            w.StationName = q.value(2).toString();
            w.WrittenAt = IsoWithOffset(serverTime(q.value(3), q.value(4)));
            w.DeviceType = q.value(5).toInt();
            w.Model = q.value(6).toString();
            w.SerialNumber = q.value(7).toInt();
            // A null customer code is kept apart from every real code as -1.
            w.CustomerCode = q.value(8).isNull() ? -1 : q.value(8).toInt();
            w.SourceKind = q.value(9).toString();
            w.SourceName = q.value(10).toString();
            w.FileName = q.value(11).toString();
            w.FileSha256 = q.value(12).toString();
            w.Confirmed = q.value(13).toBool();
            writes.push_back(w);
        }
        if (q.value(14).isNull()) continue;
        ParameterChange c;
        c.Boolean = q.value(14).toBool();
        c.Index = q.value(15).toInt();
        // BeforeRead records whether value_before was stored; when it is null, Before is left at
        // toInt's 0.
        c.BeforeRead = !q.value(16).isNull();
        c.Before = q.value(16).toInt();
        c.After = q.value(17).toInt();
        const QString state = q.value(18).toString();
        // Any state string matching neither Confirmed's nor NotSent's name, a null one included,
        // reads as Unconfirmed.
        c.Outcome =
            state == ChangeStateName(ParameterChange::State::Confirmed) ? ParameterChange::State::Confirmed
            : state == ChangeStateName(ParameterChange::State::NotSent) ? ParameterChange::State::NotSent
                                                                        : ParameterChange::State::Unconfirmed;
        writes.back().Changes.push_back(c);
    }
    for (const ParamWrite& w : writes) events->push_back(HistoryOfWrite(w));
    return true;
}

} // namespace

bool LineDeviceHistory(LineServer& server, int deviceType, int serialNumber,
                       std::vector<HistoryEvent>* events, QString* error) {
    // events is cleared first. On a failure it keeps whatever was gathered before the failing
    // query. The order of gathering does not matter, since SortHistory orders everything at the
    // end.
    events->clear();
    if (!serializations(server, deviceType, serialNumber, events, error) ||
        !paramWrites(server, deviceType, serialNumber, events, error))
        return false;
    RecordFilters f;
    f.DeviceType = deviceType;
    f.SerialNumber = serialNumber;
    std::vector<TestRecord> records;
    if (!ListLineRecords(server, f, &records, error)) return false;
    for (const TestRecord& r : records) events->push_back(HistoryOfRecord(r));
    ArchiveFilters a;
    a.FilterByType = true;
    a.FilterTypeCode = deviceType;
    a.FilterBySerial = true;
    a.FilterSerialNumber = serialNumber;
    std::vector<LineNote> notes;
    if (!ListLineNotes(server, a, &notes, error)) return false;
    // The station name comes from the server's station table and replaces whatever HistoryOfNote
    // set.
    for (const LineNote& n : notes) {
        HistoryEvent e = HistoryOfNote(n.Note);
        e.Station = n.StationName;
        events->push_back(e);
    }
    SortHistory(*events);
    return true;
}
