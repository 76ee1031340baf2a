/*
 * Lists every station's notes from the server's note table, filtered and ordered as the local
 * archive does, each with its station's name and id.
 */
#include "line/linenotes.h"

#include "line/lineserver.h"

#include <QSqlQuery>
#include <QVariant>

bool ListLineNotes(LineServer& server, const ArchiveFilters& f, std::vector<LineNote>* rows, QString* error) {
    rows->clear();
    // 'WHERE true' lets each filter below be appended as ' AND ...' whether or not an earlier one
    // was. The LEFT JOIN with coalesce gives an empty name for a station missing from the station
    // table.
    QString sql =
        QStringLiteral("SELECT n.local_id, n.device_type, n.customer_code, n.serial_number, "
                       "n.note_datetime, array_to_string(n.counters, ','), n.title, n.body, "
                       "coalesce(s.name, ''), CAST(n.station_id AS text) FROM note n LEFT JOIN station s "
                       "ON s.station_id = n.station_id WHERE true");
    if (f.FilterByType) sql += QStringLiteral(" AND n.device_type = :type");
    if (f.FilterBySerial) sql += QStringLiteral(" AND n.serial_number = :serial");
    if (f.PeriodFrom.isValid()) sql += QStringLiteral(" AND n.note_datetime >= :from");
    // Before the next day, as the local archive does.
    if (f.PeriodTo.isValid()) sql += QStringLiteral(" AND n.note_datetime < :to");
    switch (f.Order) {
    case ArchiveOrder::DateTime:
        // Station name, then the station's own note id, orders notes that share a time.
        sql += QStringLiteral(" ORDER BY n.note_datetime, s.name, n.local_id");
        break;
    case ArchiveOrder::CustomerSerialDate:
        sql += QStringLiteral(" ORDER BY n.customer_code, n.serial_number, n.note_datetime, s.name");
        break;
    case ArchiveOrder::None:
        break;
    }
    QSqlQuery q(server.Db());
    q.setForwardOnly(true);
    q.prepare(sql);
    // Each named placeholder is bound under the same condition that put it into the SQL.
    if (f.FilterByType) q.bindValue(QStringLiteral(":type"), f.FilterTypeCode);
    if (f.FilterBySerial) q.bindValue(QStringLiteral(":serial"), f.FilterSerialNumber);
    if (f.PeriodFrom.isValid()) q.bindValue(QStringLiteral(":from"), FormatFilterDate(f.PeriodFrom));
    if (f.PeriodTo.isValid()) q.bindValue(QStringLiteral(":to"), FormatFilterDate(f.PeriodTo.addDays(1)));
    if (!q.exec()) {
        server.Fail(q.lastError(), error);
        return false;
    }
    while (q.next()) {
        LineNote n;
        n.Note.NoteId = q.value(0).toInt();
        n.Note.DeviceType = q.value(1).toInt();
        n.Note.CustomerCode = q.value(2).toInt();
        n.Note.SerialNumber = q.value(3).toInt();
        n.Note.DateTime = q.value(4).toString();
        const QStringList counters = q.value(5).toString().split(QLatin1Char(','));
        // counters arrives comma-joined. Slots 1 to 8 take its entries in order, and -1 where
        // there are fewer, so "5,7" gives 5 and 7, then -1 for slots 3 to 8.
        for (int k = 1; k <= 8; ++k) n.Note.Counters[k] = k <= counters.size() ? counters[k - 1].toInt() : -1;
        n.Note.Title = q.value(6).toString();
        n.Note.Text = q.value(7).toString();
        n.StationName = q.value(8).toString();
        n.StationId = q.value(9).toString();
        rows->push_back(n);
    }
    return true;
}
