/*
 * Turns a device's serialization row, parameter writes, commissioning records and notes into
 * HistoryEvent values, and prints those as text lines or JSON objects. Each HistoryOf function
 * fills the shared fields (When for ordering, At for display, Station, Id, CustomerCode) and then
 * the fields of its own kind. The formatters switch on What and read only that kind's fields.
 * LocalDeviceHistory gathers the four sources for one device type and serial number, converts them
 * and orders them with SortHistory.
 */
#include "records/devicehistory.h"

#include "core/jsonstring.h"
#include "notes/archive.h"
#include "notes/dm.h"
#include "records/recordstore.h"

#include <QStringList>
#include <algorithm>

// Gives the fixed lowercase key used as the kind column in text lines and as the "event" value in
// JSON; a value outside the switch yields an empty string.
QString HistoryKindName(HistoryEvent::Kind k) {
    switch (k) {
    case HistoryEvent::Kind::Serialized:
        return QStringLiteral("serialized");
    case HistoryEvent::Kind::ParametersWritten:
        return QStringLiteral("parameters");
    case HistoryEvent::Kind::Commissioning:
        return QStringLiteral("commissioning");
    case HistoryEvent::Kind::Note:
        return QStringLiteral("note");
    }
    return QString();
}

// For a parameter write it lists e.Changes, not e.Values, so parameters that stayed the same and
// were confirmed are left out.
QString HistoryEventSummary(const HistoryEvent& e) {
    switch (e.What) {
    case HistoryEvent::Kind::Serialized:
        return QStringLiteral("customer %1").arg(e.CustomerCode);
    case HistoryEvent::Kind::ParametersWritten: {
        QStringList values;
        // Each change shows name, before, after and a state suffix that appears only when not
        // confirmed. Index 5, before 120, after 130, confirmed gives "p5 120 -> 130"; an unread
        // before with state unconfirmed gives "p5 not read -> 130 (unconfirmed)".
        for (const ParameterChange& c : e.Changes)
            values << QStringLiteral("%1 %2 -> %3%4")
                          .arg(ParameterName(c),
                               c.BeforeRead ? QString::number(c.Before) : QStringLiteral("not read"))
                          .arg(c.After)
                          .arg(c.Outcome == ParameterChange::State::Confirmed
                                   ? QString()
                                   : QStringLiteral(" (%1)").arg(ChangeStateName(c.Outcome)));
        const QString changed =
            values.isEmpty() ? QStringLiteral("no value changed") : values.join(QStringLiteral(", "));
        return QStringLiteral("%1 from %2%3")
            .arg(changed, e.Source, e.Confirmed ? QString() : QStringLiteral(", not all confirmed"));
    }
    // The plan part is dropped when no plan is named; the record id always follows.
    case HistoryEvent::Kind::Commissioning:
        return QStringLiteral("%1%2, record %3")
            .arg(e.Outcome, e.Plan.isEmpty() ? QString() : QStringLiteral(", plan ") + e.Plan)
            .arg(e.Id);
    case HistoryEvent::Kind::Note:
        return QStringLiteral("\"%1\" (note %2)").arg(e.Title).arg(e.Id);
    }
    return QString();
}

// Joins time, kind and summary with two spaces, then adds the station in brackets only when it is
// known.
QString HistoryEventLine(const HistoryEvent& e) {
    return QStringLiteral("%1  %2  %3%4")
        .arg(e.At, HistoryKindName(e.What), HistoryEventSummary(e),
             e.Station.isEmpty() ? QString() : QStringLiteral("  [%1]").arg(e.Station));
}

// Builds the JSON object by hand: the common fields first, then the kind's fields in extra, which
// starts with a comma so it can follow station directly. An empty station or plan and an unread
// before value become null.
QString HistoryEventJson(const HistoryEvent& e) {
    QString extra;
    switch (e.What) {
    case HistoryEvent::Kind::Serialized:
        extra = QStringLiteral(",\"customer\":%1").arg(e.CustomerCode);
        break;
    case HistoryEvent::Kind::ParametersWritten: {
        QStringList values;
        for (const ParameterChange& c : e.Changes)
            values << QStringLiteral("{\"parameter\":%1,\"before\":%2,\"after\":%3,\"state\":%4}")
                          .arg(JsonString(ParameterName(c)),
                               c.BeforeRead ? QString::number(c.Before) : QStringLiteral("null"))
                          .arg(c.After)
                          .arg(JsonString(ChangeStateName(c.Outcome)));
        extra = QStringLiteral(",\"source\":%1,\"confirmed\":%2,\"changed\":[%3]")
                    .arg(JsonString(e.Source), e.Confirmed ? QStringLiteral("true") : QStringLiteral("false"),
                         values.join(QLatin1Char(',')));
        break;
    }
    case HistoryEvent::Kind::Commissioning:
        extra =
            QStringLiteral(",\"outcome\":%1,\"plan\":%2")
                .arg(JsonString(e.Outcome), e.Plan.isEmpty() ? QStringLiteral("null") : JsonString(e.Plan));
        break;
    case HistoryEvent::Kind::Note:
        extra = QStringLiteral(",\"title\":%1").arg(JsonString(e.Title));
        break;
    }
    // Each arg call fills the lowest remaining placeholders: %1 and %2 first, then the id as %3,
    // then station and extra as %4 and %5.
    return QStringLiteral("{\"at\":%1,\"event\":%2,\"id\":%3,\"station\":%4%5}")
        .arg(JsonString(e.At), JsonString(HistoryKindName(e.What)))
        .arg(e.Id)
        .arg(e.Station.isEmpty() ? QStringLiteral("null") : JsonString(e.Station), extra);
}

HistoryEvent HistoryOfSerialization(const SerializedDevice& d) {
    HistoryEvent e;
    e.What = HistoryEvent::Kind::Serialized;
    // The log keeps the year as an offset from 2000. Numbers that make no valid date leave When
    // invalid, and At falls back to the raw day/month/year.
    const QDate day(2000 + d.ProductionYear, d.ProductionMonth, d.ProductionDay);
    e.When = day.startOfDay();
    e.At = day.isValid()
               ? day.toString(Qt::ISODate)
               : QStringLiteral("%1/%2/%3").arg(d.ProductionDay).arg(d.ProductionMonth).arg(d.ProductionYear);
    e.CustomerCode = d.CustomerCode;
    return e;
}

HistoryEvent HistoryOfWrite(const ParamWrite& w) {
    HistoryEvent e;
    e.What = HistoryEvent::Kind::ParametersWritten;
    // WrittenAt is parsed only for ordering and kept as written for display; text that cannot be
    // parsed leaves When invalid.
    e.When = QDateTime::fromString(w.WrittenAt, Qt::ISODate);
    e.At = w.WrittenAt;
    e.Station = w.StationName;
    e.Id = w.Id;
    e.CustomerCode = w.CustomerCode;
    // The file name and its SHA-256 are added only when the write came from a file.
    e.Source = w.SourceKind + QLatin1Char(' ') + w.SourceName +
               (w.FileName.isEmpty() ? QString()
                                     : QStringLiteral(" (%1, SHA-256 %2)").arg(w.FileName, w.FileSha256));
    e.Changes = ChangedParameters(w);
    e.Values = w.Changes;
    e.Confirmed = w.Confirmed;
    return e;
}

HistoryEvent HistoryOfRecord(const TestRecord& r) {
    HistoryEvent e;
    e.What = HistoryEvent::Kind::Commissioning;
    e.When = QDateTime::fromString(r.StartedAt, Qt::ISODate);
    e.At = r.StartedAt;
    e.Station = r.StationName;
    e.Id = r.Id;
    e.CustomerCode = r.CustomerCode;
    e.Outcome = OutcomeName(r.Outcome);
    e.Plan = r.PlanName;
    return e;
}

HistoryEvent HistoryOfNote(const NoteRecord& n) {
    HistoryEvent e;
    e.What = HistoryEvent::Kind::Note;
    // Note times have a space and no zone, so they are parsed with this explicit format instead of
    // ISO.
    e.When = QDateTime::fromString(n.DateTime, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    e.At = n.DateTime;
    e.Id = n.NoteId;
    e.CustomerCode = n.CustomerCode;
    e.Title = n.Title;
    return e;
}

void SortHistory(std::vector<HistoryEvent>& events) {
    // In whole seconds: the benches' times have no fraction, the line server's own may have one,
    // and a serialization in the same second as the write after it must still come first.
    std::stable_sort(events.begin(), events.end(), [](const HistoryEvent& a, const HistoryEvent& b) {
        const qint64 as = a.When.toSecsSinceEpoch(), bs = b.When.toSecsSinceEpoch();
        if (as != bs) return as < bs;
        // Within one second the enumerator order decides (serialization, write, run, note), then
        // the id. stable_sort keeps full ties in the order they were gathered.
        if (a.What != b.What) return a.What < b.What;
        return a.Id < b.Id;
    });
}

bool LocalDeviceHistory(const QString& database, int deviceType, int serialNumber, const QString& serialLog,
                        std::vector<HistoryEvent>* events, QString* error) {
    events->clear();
    // Every failure empties events, so the caller never gets a partial history, and it prefixes
    // the reason with the source that failed.
    const auto fail = [&](const QString& what, const QString& why) {
        if (error) *error = QStringLiteral("%1: %2").arg(what, why);
        events->clear();
        return false;
    };
    QString why;
    if (!serialLog.isEmpty()) {
        std::vector<SerializedDevice> rows;
        // The log is read for the device type only; rows are matched on serial number here.
        if (!ReadSerializedDevices(serialLog, uint8_t(deviceType), &rows, &why))
            return fail(QStringLiteral("the serialization log"), why);
        for (const SerializedDevice& d : rows)
            if (d.SerialNumber == serialNumber) events->push_back(HistoryOfSerialization(d));
    }
    RecordStore store;
    if (!store.Open(database, &why)) return fail(QStringLiteral("the test records in %1").arg(database), why);
    std::vector<ParamWrite> writes;
    if (!ParamWriteLog(store).ForDevice(deviceType, serialNumber, &writes, &why))
        return fail(QStringLiteral("the parameter writes in %1").arg(database), why);
    for (const ParamWrite& w : writes) events->push_back(HistoryOfWrite(w));
    RecordFilters f;
    f.DeviceType = deviceType;
    f.SerialNumber = serialNumber;
    std::vector<TestRecord> records;
    if (!store.List(f, records, &why))
        return fail(QStringLiteral("the test records in %1").arg(database), why);
    for (const TestRecord& r : records) events->push_back(HistoryOfRecord(r));
    TDm dm;
    if (!dm.Open(database, &why)) return fail(QStringLiteral("the notes in %1").arg(database), why);
    // Notes are picked by both type and serial number through the archive's filter statement.
    ArchiveFilters a;
    a.FilterByType = true;
    a.FilterTypeCode = deviceType;
    a.FilterBySerial = true;
    a.FilterSerialNumber = serialNumber;
    std::vector<NoteRecord> notes;
    if (!dm.ListNotes(BuildArchiveStatement(a), notes, &why))
        return fail(QStringLiteral("the notes in %1").arg(database), why);
    for (const NoteRecord& n : notes) events->push_back(HistoryOfNote(n));
    SortHistory(*events);
    return true;
}
