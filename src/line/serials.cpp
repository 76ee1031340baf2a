/*
 * Gives out, confirms, sets and exports device serial numbers on the line server, each step inside
 * LineServer::InTransaction. Per device type, serial_counter holds the next number, and
 * serialized_device holds every number given with its state, 'reserved' until the device confirms
 * it as 'written'. WriteServerSerial runs the full sequence on its own connection: open, register
 * the station, reserve, optional approval, write the device, then confirm, with one reconnect. The
 * export and the peek only read the counter and the rows.
 */
#include "line/serials.h"

#include "core/messages.h"
#include "core/stationsettings.h"
#include "line/lineserver.h"
#include "protocol/devicestate.h"

#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <climits>

namespace {

// Lets server.Fail turn the query's error into the message, and returns false so a caller can end
// the transaction body with `return queryFail(...)`.
bool queryFail(LineServer& server, const QSqlQuery& q, QString* message) {
    server.Fail(q.lastError(), message);
    return false;
}

} // namespace

// On first use of a type the row starts at 2 and 1 is returned. When next_serial is 5 it becomes 6
// and 5 is returned. A counter past kLastSerial is not updated and returns no row.
bool ReserveSerial(LineServer& server, const StationSettings& station, int deviceType, int customerCode,
                   int32_t* serial, QString* error) {
    return server.InTransaction(
        [&](QSqlDatabase& db, QString& message) {
            QSqlQuery q(db);
            // One statement takes the counter's row lock: racing benches queue here.
            // Past the last number the counter stays where it is and no row comes back.
            q.prepare(
                QStringLiteral("INSERT INTO serial_counter (device_type, next_serial) VALUES (:type, 2) "
                               "ON CONFLICT (device_type) DO UPDATE SET next_serial = "
                               "serial_counter.next_serial + 1 WHERE serial_counter.next_serial <= :last "
                               "RETURNING next_serial - 1"));
            q.bindValue(QStringLiteral(":type"), deviceType);
            q.bindValue(QStringLiteral(":last"), kLastSerial);
            if (!q.exec()) return queryFail(server, q, &message);
            // No row is mapped to kLastSerial + 1, so the one check below covers an exhausted
            // counter.
            const qint64 given = q.next() ? q.value(0).toLongLong() : qint64(kLastSerial) + 1;
            if (given > kLastSerial) {
                message = EnglishMessage("STRMSG_SERNONELEFT")
                              .arg(DeviceTypeName(uint8_t(deviceType)))
                              .arg(kLastSerial);
                return false;
            }
            // The reservation keeps the station, because ConfirmSerial only accepts a 'reserved'
            // row of the same station.
            QSqlQuery r(db);
            r.prepare(
                QStringLiteral("INSERT INTO serialized_device (device_type, serial_number, state, "
                               "customer_code, station_id, station_name) VALUES (:type, :serial, 'reserved', "
                               ":customer, CAST(:station AS uuid), :name)"));
            r.bindValue(QStringLiteral(":type"), deviceType);
            r.bindValue(QStringLiteral(":serial"), int(given));
            r.bindValue(QStringLiteral(":customer"), customerCode);
            r.bindValue(QStringLiteral(":station"), station.Id);
            r.bindValue(QStringLiteral(":name"), station.Name);
            if (!r.exec()) return queryFail(server, r, &message);
            *serial = int32_t(given);
            return true;
        },
        error);
}

// Changes the row only while it is still 'reserved' by this station. A second confirm, another
// station's number or an unknown number changes no row and gives an error.
bool ConfirmSerial(LineServer& server, const StationSettings& station, const SerializedDevice& d,
                   QString* error) {
    return server.InTransaction(
        [&](QSqlDatabase& db, QString& message) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral(
                "UPDATE serialized_device SET state = 'written', written_at = now(), customer_code = "
                ":customer, "
                "production_day = :day, production_month = :month, production_year = :year, note = :note "
                "WHERE device_type = :type AND serial_number = :serial AND station_id = CAST(:station AS "
                "uuid) "
                "AND state = 'reserved'"));
            q.bindValue(QStringLiteral(":customer"), d.CustomerCode);
            q.bindValue(QStringLiteral(":day"), int(d.ProductionDay));
            q.bindValue(QStringLiteral(":month"), int(d.ProductionMonth));
            q.bindValue(QStringLiteral(":year"), int(d.ProductionYear));
            q.bindValue(QStringLiteral(":note"), d.Note);
            q.bindValue(QStringLiteral(":type"), int(d.DeviceType));
            q.bindValue(QStringLiteral(":serial"), d.SerialNumber);
            q.bindValue(QStringLiteral(":station"), station.Id);
            if (!q.exec()) return queryFail(server, q, &message);
            // Device type plus serial identify one device, so anything other than one row means
            // there is no reservation to confirm.
            if (q.numRowsAffected() != 1) {
                message = EnglishMessage("STRMSG_SERNORESERVATION").arg(d.SerialNumber);
                return false;
            }
            return true;
        },
        error);
}

bool SetNextSerial(LineServer& server, int deviceType, int32_t next, QString* error) {
    // Checked before any connection work: numbers below the first serial are never accepted.
    if (next < kFirstSerial) {
        if (error) *error = EnglishMessage("STRMSG_SEROUTSIDE").arg(next).arg(SerialRangeText());
        return false;
    }
    return server.InTransaction(
        [&](QSqlDatabase& db, QString& message) {
            QSqlQuery q(db);
            // The counter's row (made when missing) is locked first, so no reservation slips between
            // the check and the change.
            q.prepare(
                QStringLiteral("INSERT INTO serial_counter (device_type, next_serial) VALUES (:type, 1) "
                               "ON CONFLICT (device_type) DO UPDATE SET next_serial = "
                               "serial_counter.next_serial"));
            q.bindValue(QStringLiteral(":type"), deviceType);
            if (!q.exec()) return queryFail(server, q, &message);
            q.prepare(
                QStringLiteral("SELECT max(serial_number) FROM serialized_device WHERE device_type = :type"));
            q.bindValue(QStringLiteral(":type"), deviceType);
            if (!q.exec() || !q.next()) return queryFail(server, q, &message);
            // A NULL max means no number has been given for this type. Otherwise the new next must
            // be above it: with 120 given, 100 is refused and 121 accepted.
            if (!q.value(0).isNull() && q.value(0).toLongLong() >= next) {
                message = EnglishMessage("STRMSG_SERGIVEN")
                              .arg(q.value(0).toLongLong())
                              .arg(DeviceTypeName(uint8_t(deviceType)));
                return false;
            }
            q.prepare(
                QStringLiteral("UPDATE serial_counter SET next_serial = :next WHERE device_type = :type"));
            q.bindValue(QStringLiteral(":next"), next);
            q.bindValue(QStringLiteral(":type"), deviceType);
            // Returns true when the update runs; otherwise the error goes into message and false
            // is returned.
            return q.exec() || queryFail(server, q, &message);
        },
        error);
}

bool ExportSerialLog(LineServer& server, int deviceType, SerialExport* out, QString* error) {
    *out = SerialExport{};
    // One snapshot: the rows and the counter agree even while benches go on.
    return server.InTransaction(
        [&](QSqlDatabase& db, QString& message) {
            QSqlQuery q(db);
            // PostgreSQL takes the isolation level only before the transaction's first query, so
            // this must stay the first statement.
            if (!q.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ")))
                return queryFail(server, q, &message);
            q.setForwardOnly(true);
            q.prepare(QStringLiteral(
                "SELECT serial_number, state, customer_code, production_day, production_month, "
                "production_year, note FROM serialized_device WHERE device_type = :type "
                "ORDER BY serial_number"));
            q.bindValue(QStringLiteral(":type"), deviceType);
            if (!q.exec()) return queryFail(server, q, &message);
            // The customer code of the highest-numbered row of any state, used for the NEXT row; 0
            // with no rows.
            int32_t lastCustomer = 0;
            out->Log = SerializationHeaderLine();
            while (q.next()) {
                lastCustomer = q.value(2).toInt();
                // Reserved rows are only counted, never written into the log.
                if (q.value(1).toString() != QLatin1String("written")) {
                    ++out->Reserved;
                    continue;
                }
                SerializedDevice d;
                d.DeviceType = uint8_t(deviceType);
                d.SerialNumber = q.value(0).toInt();
                d.CustomerCode = q.value(2).toInt();
                d.ProductionDay = uint8_t(q.value(3).toInt());
                d.ProductionMonth = uint8_t(q.value(4).toInt());
                d.ProductionYear = uint8_t(q.value(5).toInt());
                d.Note = q.value(6).toString();
                out->Log += DataRowLine(d);
                ++out->Written;
            }
            QSqlQuery c(db);
            c.prepare(QStringLiteral("SELECT next_serial FROM serial_counter WHERE device_type = :type"));
            c.bindValue(QStringLiteral(":type"), deviceType);
            if (!c.exec()) return queryFail(server, c, &message);
            // With no counter row the next number is 1, the number ReserveSerial would give first.
            out->Next = c.next() ? c.value(0).toLongLong() : 1;
            // With every number given there is no NEXT row: a bench reading the log then refuses
            // it instead of giving the last number again.
            if (out->Next <= kLastSerial)
                out->Log += NextRowLine(uint8_t(deviceType), lastCustomer, int32_t(out->Next));
            return true;
        },
        error);
}

bool PeekServerSerial(const QString& conninfo, int deviceType, int32_t* next, QString* error) {
    // A connection of its own, closed with this function; it does not share a caller's server.
    LineServer server;
    if (!server.OpenChecked(conninfo, error)) return false;
    return server.InTransaction(
        [&](QSqlDatabase& db, QString& message) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT next_serial FROM serial_counter WHERE device_type = :type"));
            q.bindValue(QStringLiteral(":type"), deviceType);
            if (!q.exec()) return queryFail(server, q, &message);
            *next = q.next() ? int32_t(std::min<qint64>(q.value(0).toLongLong(), INT32_MAX)) : 1;
            return true;
        },
        error);
}

// The Result tells how far it got: not reserved, declined by approve, device silent, not recorded,
// or written with r.Serial.
ServerSerialWrite WriteServerSerial(const QString& conninfo, const StationSettings& station,
                                    const QString& note, const std::function<bool()>& writeDevice,
                                    const std::function<bool(int32_t)>& approve) {
    ServerSerialWrite r;
    LineServer server;
    int32_t serial = 0;
    if (!server.OpenChecked(conninfo, &r.Error) || !server.RegisterStation(station, &r.Error) ||
        !ReserveSerial(server, station, DeviceState.DeviceType, DeviceState.CustomerCode, &serial,
                       &r.Error)) {
        r.Result = ServerSerialWrite::NotReserved;
        return r;
    }
    r.Serial = serial;
    // A null approve asks no one. A declined number stays reserved.
    if (approve && !approve(serial)) {
        r.Result = ServerSerialWrite::Declined;
        return r;
    }
    // Placed in the device state before writeDevice, and SerializedDeviceFromState reads that
    // state after the write.
    DeviceState.SerialNumber = serial;
    if (!writeDevice()) {
        // The number stays reserved: the device may have taken it without its answer arriving.
        r.Result = ServerSerialWrite::DeviceSilent;
        return r;
    }
    const SerializedDevice device = SerializedDeviceFromState(note);
    // The connection may have dropped while the device was written: one fresh try.
    if (!ConfirmSerial(server, station, device, &r.Error) &&
        !(server.OpenChecked(conninfo, nullptr) && ConfirmSerial(server, station, device, &r.Error))) {
        r.Result = ServerSerialWrite::NotRecorded;
        return r;
    }
    // A failed first confirm may have left a message, so it is cleared on success.
    r.Error.clear();
    r.Result = ServerSerialWrite::Written;
    return r;
}
