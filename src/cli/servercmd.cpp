/*
 * Runs the command-line program's line-server commands: server init, check and new-id, notes and
 * records sync, the line-wide note, record, history and statistics listings, serial export and
 * set-next, and a serialization write whose number comes from the server. Nearly every entry point
 * first calls lineSettings to load the station and resolve the connection string, opens a
 * LineServer and prints its result as JSON through CliOut. Local notes and records are read
 * through outbox objects wrapped around TDm and RecordStore, and their backlogs are reported as
 * counts, or null when a store cannot be read. Failures return the exit code that CliFail gives
 * back.
 */
#include "servercmd.h"

#include "cli/historycmd.h"
#include "cli/notejson.h"
#include "cliout.h"
#include "core/durablefile.h"
#include "core/paths.h"
#include "core/stationsettings.h"
#include "line/linehistory.h"
#include "line/linenotes.h"
#include "line/linerecords.h"
#include "line/lineserver.h"
#include "line/outbox.h"
#include "line/paramwriteoutbox.h"
#include "line/serials.h"
#include "notes/dm.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "records/capability.h"
#include "records/recordstore.h"

#include <cstdio>

namespace {

// Set by SetCliServerOverride and read by lineSettings on each run, so it must be set before any
// command runs; empty leaves the choice to ResolveServerConnInfo.
QString serverOverride;

// The station and its server; false (with the message printed and `rc` set) when there is none.
bool lineSettings(StationSettings* station, QString* conninfo, int* rc) {
    // LoadStationSettings fills this only when the station's id could not be saved; any text here
    // stops the command.
    QString why;
    *station = LoadStationSettings(&why);
    // An id that was not kept would be another station on the server at every run.
    if (!why.isEmpty()) {
        *rc = CliFail(
            ExitFile,
            QStringLiteral("the station's id cannot be kept in %1: %2").arg(StationSettingsPath(), why));
        return false;
    }
    *conninfo = ResolveServerConnInfo(*station, serverOverride);
    if (conninfo->isEmpty()) {
        *rc = CliFail(ExitUsage, QStringLiteral("no line server is configured; give --server CONNINFO, set "
                                                "QLM_SERVER or store it in the options window"));
        return false;
    }
    QString bad;
    // The string is checked for form before any connection is tried, so a malformed one is a usage
    // error, not a server error.
    if (!ParseConnInfo(*conninfo, nullptr, &bad)) {
        *rc =
            CliFail(ExitUsage, QStringLiteral("the line server's connection string is refused: %1").arg(bad));
        return false;
    }
    return true;
}

// Takes a number 1..9 or a device type name matched case-insensitively against
// DeviceTypeName(1..9): "5" gives 5 and true; "12" stores 12 but returns false, so the caller must
// not use `type` after a false result.
bool modelOption(const QString& value, int* type) {
    bool ok = false;
    *type = value.toInt(&ok);
    if (ok) return *type >= 1 && *type <= 9;
    for (int t = 1; t <= 9; ++t)
        if (value.compare(DeviceTypeName(uint8_t(t)), Qt::CaseInsensitive) == 0) return (*type = t), true;
    return false;
}

// Returns ExitOk on success; callers return any non-zero result at once, so ExitOk means "go on".
int openNotes(TDm& dm, const QString& dbPath) {
    QString error;
    if (!dm.Open(dbPath, &error))
        return CliFail(ExitFile, QStringLiteral("cannot open the notes database %1: %2").arg(dbPath, error));
    return ExitOk;
}

int openRecords(RecordStore& store, const QString& dbPath) {
    QString error;
    if (!store.Open(dbPath, &error))
        return CliFail(ExitFile, QStringLiteral("cannot open the test records in %1: %2").arg(dbPath, error));
    return ExitOk;
}

// A store opened only for its backlog: one that cannot be read shows null and stops nothing.
int backlogOf(bool open, Outbox& box) {
    // -1 stands for a store that did not open; backlogJson prints it as null.
    return open ? box.Backlog(nullptr) : -1;
}

// {"notes":N,"records":M,"param_writes":K}; null for a count the local database could not give.
QString backlogJson(int notes, int records, int paramWrites) {
    // Negative counts become null: backlogJson(3, -1, 0) gives
    // {"notes":3,"records":null,"param_writes":0}.
    const auto count = [](int n) { return n < 0 ? QStringLiteral("null") : QString::number(n); };
    return QStringLiteral("{\"notes\":%1,\"records\":%2,\"param_writes\":%3}")
        .arg(count(notes), count(records), count(paramWrites));
}

// One round of `notes sync` or `records sync` (the test records and the parameter writes): that
// kind is sent, every backlog is reported.
int runSync(const QString& dbPath, bool records) {
    StationSettings station;
    QString conninfo;
    int rc = ExitOk;
    if (!lineSettings(&station, &conninfo, &rc)) return rc;
    TDm dm;
    RecordStore store;
    bool haveNotes, haveRecords;
    // The store of the kind being synced must open or the command fails; the other is opened only
    // to report its backlog, so its failure is tolerated.
    if (records) {
        if (const int r = openRecords(store, dbPath)) return r;
        haveRecords = true;
        haveNotes = dm.Open(dbPath);
    } else {
        if (const int r = openNotes(dm, dbPath)) return r;
        haveNotes = true;
        haveRecords = store.Open(dbPath);
    }
    NotesOutbox notes(dm);
    RecordsOutbox recordsBox(store);
    ParamWritesOutbox writesBox(store);
    // Records sync sends the test records and the parameter writes together; notes sync sends only
    // the notes.
    const SyncResult r =
        SyncOutboxes(records ? std::vector<Outbox*>{&recordsBox, &writesBox} : std::vector<Outbox*>{&notes},
                     conninfo, station);
    int sent = 0;
    // Sums over every outbox sent: 4 records and 2 parameter writes give "sent":6.
    for (const OutboxResult& o : r.Outboxes) sent += o.Sent;
    CliOut(QStringLiteral("{\"sent\":%1,\"backlog\":%2}")
               .arg(sent)
               .arg(backlogJson(backlogOf(haveNotes, notes), backlogOf(haveRecords, recordsBox),
                                backlogOf(haveRecords, writesBox))));
    // The counts are printed even when the sync failed, and then the failure is returned as
    // ExitServer.
    return r.Ok ? ExitOk : CliFail(ExitServer, r.Error);
}

} // namespace

void SetCliServerOverride(const QString& conninfo) {
    serverOverride = conninfo;
}

namespace {

// A copied bench takes an id of its own; what it has already sent stays with the old id.
int runNewId() {
    // `before` is loaded only so that the old id can be shown as "was"; its own load error is not
    // checked.
    QString why;
    const StationSettings before = LoadStationSettings(&why);
    StationSettings after;
    if (!NewStationId(&after, &why))
        return CliFail(
            ExitFile,
            QStringLiteral("the station's new id cannot be kept in %1: %2").arg(StationSettingsPath(), why));
    CliOut(QStringLiteral("{\"station_id\":%1,\"was\":%2}").arg(JsonString(after.Id), JsonString(before.Id)));
    return ExitOk;
}

QString jsonBool(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

int RunServerCommand(const QStringList& argsIn) {
    QStringList args = argsIn;
    const QString sub = args.isEmpty() ? QString() : args.takeFirst();
    // The default notes and records database in the settings folder; only "check" accepts another
    // one.
    QString dbPath = SettingsDir() + QStringLiteral("db.db");
    // --db FILE is recognised only after "check" and only as exactly these two words.
    if (args.size() == 2 && args[0] == QLatin1String("--db") && sub == QLatin1String("check")) {
        dbPath = args[1];
        args.clear();
    }
    // new-id needs no connection string and no server.
    if (sub == QLatin1String("new-id") && args.isEmpty()) return runNewId();
    if ((sub != QLatin1String("init") && sub != QLatin1String("check")) || !args.isEmpty())
        return CliFail(ExitUsage,
                       QStringLiteral("usage: server init | server check [--db FILE] | server new-id"));
    StationSettings station;
    QString conninfo, error;
    int rc = ExitOk;
    if (!lineSettings(&station, &conninfo, &rc)) return rc;
    LineServer server;
    // init creates or upgrades the schema; `was` is the version the server held before.
    if (sub == QLatin1String("init")) {
        int was = 0;
        if (!server.Open(conninfo, &error) || !server.InitSchema(&error, kLineSchemaVersion, &was))
            return CliFail(ExitServer, error);
        CliOut(QStringLiteral("{\"schema\":%1,\"was\":%2}").arg(kLineSchemaVersion).arg(was));
        return ExitOk;
    }
    TDm dm;
    // check needs the notes database; the records store is optional and shows null when it cannot
    // be opened.
    if (const int r = openNotes(dm, dbPath)) return r;
    RecordStore store;
    const bool haveRecords = store.Open(dbPath);
    NotesOutbox notes(dm);
    RecordsOutbox recordsBox(store);
    ParamWritesOutbox writesBox(store);
    // The backlogs are read before the server is contacted, so they are reported even when it
    // cannot be reached.
    const int notesBacklog = notes.Backlog(&error);
    const int recordsBacklog = backlogOf(haveRecords, recordsBox);
    const int writesBacklog = backlogOf(haveRecords, writesBox);
    const bool opened = server.Open(conninfo, &error);
    // A server that answered and refused the login was reached.
    const bool refused = !opened && server.LastFailure() == ServerFailure::Login;
    // -1 when there is no connection; it is printed as null.
    const int schema = opened ? server.SchemaVersion(&error) : -1;
    // The && chain stops at the first failure, so the station is registered only after the schema
    // has been read and checked.
    const bool ok =
        opened && schema >= 0 && server.CheckSchema(&error) && server.RegisterStation(station, &error);
    QStringList missing;
    // Keeps the last space-separated word of each entry: an entry "a b c" is reported as "c".
    for (const QString& m : server.Missing()) missing << JsonString(m.section(QLatin1Char(' '), -1));
    // "reachable" is true when the server opened or refused the login; "login" is null when it was
    // never reached.
    CliOut(QStringLiteral("{\"server\":%1,\"reachable\":%2,\"login\":%3,\"schema\":%4,\"expected\":%5,"
                          "\"missing\":[%6],\"station\":%7,\"station_id\":%8,\"backlog\":%9}")
               .arg(JsonString(DescribeServer(conninfo)), jsonBool(opened || refused),
                    opened || refused ? jsonBool(opened) : QStringLiteral("null"),
                    schema >= 0 ? QString::number(schema) : QStringLiteral("null"))
               .arg(kLineSchemaVersion)
               .arg(missing.join(QLatin1Char(',')), JsonString(station.Name), JsonString(station.Id),
                    backlogJson(notesBacklog, recordsBacklog, writesBacklog)));
    return ok ? ExitOk : CliFail(ExitServer, error);
}

int RunNotesSync(const QString& dbPath) {
    return runSync(dbPath, false);
}

int RunRecordsSync(const QString& dbPath) {
    return runSync(dbPath, true);
}

int RunLineNotesList(const ArchiveFilters& filters) {
    StationSettings station;
    QString conninfo, error;
    int rc = ExitOk;
    if (!lineSettings(&station, &conninfo, &rc)) return rc;
    LineServer server;
    std::vector<LineNote> rows;
    if (!server.OpenChecked(conninfo, &error) || !ListLineNotes(server, filters, &rows, &error))
        return CliFail(ExitServer, error);
    for (const LineNote& n : rows) {
        // NoteJson's object loses its closing brace so the station's name and id go inside the
        // same object; this relies on that text ending in '}'.
        QString line = NoteJson(n.Note);
        line.chop(1);
        CliOut(line + QStringLiteral(",\"station\":") + JsonString(n.StationName) +
               QStringLiteral(",\"station_id\":") + JsonString(n.StationId) + QLatin1Char('}'));
    }
    return ExitOk;
}

int RunLineDeviceHistory(int deviceType, int serialNumber, bool json) {
    StationSettings station;
    QString conninfo, error;
    int rc = ExitOk;
    if (!lineSettings(&station, &conninfo, &rc)) return rc;
    LineServer server;
    std::vector<HistoryEvent> events;
    if (!server.OpenChecked(conninfo, &error) ||
        !LineDeviceHistory(server, deviceType, serialNumber, &events, &error))
        return CliFail(ExitServer, error);
    PrintHistory(events, json);
    return ExitOk;
}

int RunLineRecordsList(const RecordFilters& filters) {
    StationSettings station;
    QString conninfo, error;
    int rc = ExitOk;
    if (!lineSettings(&station, &conninfo, &rc)) return rc;
    LineServer server;
    std::vector<TestRecord> rows;
    if (!server.OpenChecked(conninfo, &error) || !ListLineRecords(server, filters, &rows, &error))
        return CliFail(ExitServer, error);
    // All records are gathered into one buffer, one JSON object per line, and written to stdout as
    // raw bytes instead of through CliOut.
    QByteArray out;
    for (const TestRecord& r : rows) {
        AppendRecordJson(out, r, false);
        out += '\n';
    }
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    return ExitOk;
}

int RunLineRecordsStats(const RecordFilters& filters, const QString& name) {
    StationSettings station;
    QString conninfo, error;
    int rc = ExitOk;
    if (!lineSettings(&station, &conninfo, &rc)) return rc;
    LineServer server;
    std::vector<MeasuredValue> values;
    if (!server.OpenChecked(conninfo, &error) || !ListLineMeasured(server, filters, name, &values, &error))
        return CliFail(ExitServer, error);
    // Only the values of the measurement `name` are fetched; CapabilityOf reduces them to the
    // statistics that are printed.
    CliOut(QString::fromUtf8(CapabilityJson(CapabilityOf(name, values))));
    return ExitOk;
}

bool IsServerSerialCommand(const QStringList& args) {
    return !args.isEmpty() && (args[0] == QLatin1String("export") || args[0] == QLatin1String("set-next"));
}

int RunServerSerialCommand(const QStringList& argsIn) {
    QStringList args = argsIn;
    // takeFirst needs a non-empty list; IsServerSerialCommand having returned true guarantees one
    // word.
    const bool exporting = args.takeFirst() == QLatin1String("export");
    const QString usage = exporting ? QStringLiteral("usage: serial export --model M FILE")
                                    : QStringLiteral("usage: serial set-next --model M --serial N");
    int type = 0;
    QString file;
    qint64 next = -1;
    // Options may come in any order; a repeated --model or --serial replaces the earlier value.
    while (!args.isEmpty()) {
        const QString opt = args.takeFirst();
        if (opt == QLatin1String("--model") && !args.isEmpty()) {
            if (!modelOption(args.takeFirst(), &type))
                return CliFail(ExitUsage, QStringLiteral("--model must be 1..9 or a name like \"QLM M8\""));
        } else if (!exporting && opt == QLatin1String("--serial") && !args.isEmpty()) {
            bool ok = false;
            const QString value = args.takeFirst();
            next = value.toLongLong(&ok);
            // The number must lie within kFirstSerial..kLastSerial, so the int32_t cast below
            // cannot overflow.
            if (!ok || next < kFirstSerial || next > kLastSerial)
                return CliFail(
                    ExitUsage,
                    QStringLiteral("the serial number %1 is outside the device's serial numbers %2")
                        .arg(value, SerialRangeText()));
        } else if (exporting && !opt.startsWith(QLatin1String("--")) && file.isEmpty()) {
            file = opt;
        } else {
            return CliFail(ExitUsage, usage);
        }
    }
    // --model is always required, plus the file for export; for set-next, `next` is still -1 when
    // --serial was not given.
    if (type == 0 || (exporting ? file.isEmpty() : next < 0)) return CliFail(ExitUsage, usage);
    StationSettings station;
    QString conninfo, error;
    int rc = ExitOk;
    if (!lineSettings(&station, &conninfo, &rc)) return rc;
    LineServer server;
    if (!server.OpenChecked(conninfo, &error)) return CliFail(ExitServer, error);
    if (!exporting) {
        if (!SetNextSerial(server, type, int32_t(next), &error)) return CliFail(ExitServer, error);
        CliOut(QStringLiteral("{\"model\":%1,\"next\":%2}").arg(type).arg(next));
        return ExitOk;
    }
    SerialExport out;
    if (!ExportSerialLog(server, type, &out, &error)) return CliFail(ExitServer, error);
    // The log is written through WriteFileDurably, which replaces the file in one step.
    if (!WriteFileDurably(file, out.Log, &error))
        return CliFail(ExitFile, QStringLiteral("cannot write %1: %2").arg(file, error));
    CliOut(QStringLiteral("{\"model\":%1,\"written\":%2,\"reserved\":%3,\"next\":%4}")
               .arg(type)
               .arg(out.Written)
               .arg(out.Reserved)
               .arg(out.Next <= kLastSerial ? QString::number(out.Next) : QStringLiteral("null")));
    return ExitOk;
}

int RunServerSerialWrite(const QString& note, const QString& port) {
    StationSettings station;
    QString conninfo;
    int rc = ExitOk;
    if (!lineSettings(&station, &conninfo, &rc)) return rc;
    const ServerSerialWrite w =
        WriteServerSerial(conninfo, station, note, [] { return WriteSerialization(); });
    switch (w.Result) {
    case ServerSerialWrite::Written:
        CliOut(QStringLiteral("{\"serial\":%1}").arg(w.Serial));
        return ExitOk;
    case ServerSerialWrite::NotReserved:
        return CliFail(
            ExitServer,
            QStringLiteral("no serial number was taken, nothing was written to the device: %1").arg(w.Error));
    case ServerSerialWrite::Declined:
        return CliFail(ExitServer,
                       QStringLiteral("serial number %1 stays reserved on the line server, nothing "
                                      "was written to the device")
                           .arg(w.Serial));
    // The device was asked but did not confirm; the number is not given again, and this is the
    // only outcome reported as ExitDevice.
    case ServerSerialWrite::DeviceSilent:
        return CliFail(ExitDevice,
                       QStringLiteral("the device on %1 did not confirm the serialization write; serial "
                                      "number %2 stays reserved on the line server and is not given again")
                           .arg(port)
                           .arg(w.Serial));
    case ServerSerialWrite::NotRecorded:
        // The device holds the number, but the server still shows it reserved; the message after
        // the switch reports this case.
        break;
    }
    return CliFail(ExitServer,
                   QStringLiteral("the device on %1 now carries serial number %2, but the line server "
                                  "still shows it as reserved: %3")
                       .arg(port)
                       .arg(w.Serial)
                       .arg(w.Error));
}
