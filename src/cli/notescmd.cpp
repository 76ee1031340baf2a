/*
 * Handles `notes list`, `notes add` and `notes sync`. StartNotesCommand parses the words and does
 * everything that needs no device: listing, syncing, opening the database. It returns an exit
 * code, or nullopt for add. For add it leaves the open database in cmd.dm and the title and text
 * in cmd. FinishNotesAdd then reads serialization and counters from the device already reached,
 * builds the note from DeviceState and saves it.
 */
#include "notescmd.h"

#include "cli/notejson.h"
#include "cli/servercmd.h"
#include "cliout.h"
#include "core/language.h"
#include "core/paths.h"
#include "notes/archive.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"

#include <QFileInfo>
#include <cstdio>

namespace {

// The range is inclusive. out is written even when the value is rejected.
bool intOption(const QString& value, int lo, int hi, int& out) {
    bool ok = false;
    out = value.toInt(&ok);
    return ok && out >= lo && out <= hi;
}

const char kListUsage[] =
    "usage: notes list [--db FILE | --server] [--type T] [--serial N] [--from DD/MM/YY] "
    "[--to DD/MM/YY] [--order date|serial]";
const char kSyncUsage[] = "usage: notes sync [--db FILE]";
const char kAddUsage[] = "usage: notes add [--db FILE] --title T [--text X]";

} // namespace

// An exit code means the command is finished. nullopt comes back only for add, with cmd.dm open,
// and tells the caller to continue with FinishNotesAdd.
std::optional<int> StartNotesCommand(const QStringList& argsIn, NotesCommand& cmd) {
    QStringList args = argsIn;
    const QString sub = args.isEmpty() ? QString() : args.takeFirst();
    const bool list = sub == QLatin1String("list");
    const bool sync = sub == QLatin1String("sync");
    if (!list && !sync && sub != QLatin1String("add"))
        return CliFail(ExitUsage,
                       QStringLiteral("usage: notes list ... | notes add ... | notes sync; see --help"));
    const QString usage = QString::fromLatin1(list ? kListUsage : sync ? kSyncUsage : kAddUsage);
    bool fromServer = false;

    // The default database is db.db in the settings folder, replaced by --db.
    QString dbPath = SettingsDir() + QStringLiteral("db.db");
    ArchiveFilters filters;
    filters.Order = ArchiveOrder::DateTime;
    bool haveTitle = false;
    while (!args.isEmpty()) {
        const QString opt = args.takeFirst();
        // --server takes no value and is accepted only by list. For add or sync it is treated as
        // an option whose value is the next word, and then rejected.
        if (list && opt == QLatin1String("--server")) {
            fromServer = true;
            continue;
        }
        if (args.isEmpty()) return CliFail(ExitUsage, usage);
        const QString value = args.takeFirst();
        if (opt == QLatin1String("--db")) {
            if (value.isEmpty())
                return CliFail(ExitUsage, QStringLiteral("notes: the database name is empty"));
            dbPath = value;
        } else if (list && opt == QLatin1String("--type")) {
            // The flag is set before the value is checked, which is harmless because a bad value
            // returns at once.
            filters.FilterByType = true;
            if (!intOption(value, 1, 9, filters.FilterTypeCode))
                return CliFail(ExitUsage,
                               QStringLiteral("notes list: --type must be 1..9, not \"%1\"").arg(value));
        } else if (list && opt == QLatin1String("--serial")) {
            filters.FilterBySerial = true;
            if (!intOption(value, 1, 99999999, filters.FilterSerialNumber))
                return CliFail(
                    ExitUsage,
                    QStringLiteral("notes list: --serial must be 1..99999999, not \"%1\"").arg(value));
        } else if (list && (opt == QLatin1String("--from") || opt == QLatin1String("--to"))) {
            // Days are given as DD/MM/YY. An unparsable day gives an invalid QDate and a usage
            // error.
            const QDate d = ParsePeriodField(value);
            if (!d.isValid())
                return CliFail(
                    ExitUsage,
                    QStringLiteral("notes list: %1 needs a day as DD/MM/YY, not \"%2\"").arg(opt, value));
            (opt == QLatin1String("--from") ? filters.PeriodFrom : filters.PeriodTo) = d;
        } else if (list && opt == QLatin1String("--order")) {
            if (value == QLatin1String("date"))
                filters.Order = ArchiveOrder::DateTime;
            else if (value == QLatin1String("serial"))
                filters.Order = ArchiveOrder::CustomerSerialDate;
            else
                return CliFail(
                    ExitUsage,
                    QStringLiteral("notes list: --order must be date or serial, not \"%1\"").arg(value));
        } else if (!list && !sync && opt == QLatin1String("--title")) {
            cmd.title = value;
            haveTitle = true;
        } else if (!list && !sync && opt == QLatin1String("--text")) {
            cmd.text = value;
        } else {
            return CliFail(ExitUsage, usage);
        }
    }
    if (!list && !sync && !haveTitle) return CliFail(ExitUsage, usage);
    // sync uses only the database path and returns before anything is opened here.
    if (sync) return RunNotesSync(dbPath);
    // A server listing ignores --db, even when both are given.
    if (fromServer) return RunLineNotesList(filters);

    // Listing reads: a mistyped name must not leave an empty database behind.
    if (list && !QFileInfo::exists(dbPath))
        return CliFail(ExitFile, QStringLiteral("the notes database %1 does not exist").arg(dbPath));
    // The database is opened only for list and add.
    cmd.dm = std::make_unique<TDm>();
    QString error;
    if (!cmd.dm->Open(dbPath, &error))
        return CliFail(ExitFile, QStringLiteral("cannot open the notes database %1: %2").arg(dbPath, error));
    if (!list) return std::nullopt;

    // NoteJson's model and label texts follow the global LanguageIndex, which is set to 1 before
    // listing.
    LanguageIndex = 1;
    std::vector<NoteRecord> rows;
    // The filters become one statement. Order is by date unless --order serial was given.
    if (!cmd.dm->ListNotes(BuildArchiveStatement(filters), rows, &error))
        return CliFail(ExitFile, QStringLiteral("cannot list the notes of %1: %2").arg(dbPath, error));
    for (const NoteRecord& n : rows) CliOut(NoteJson(n));
    return ExitOk;
}

int FinishNotesAdd(NotesCommand& cmd, const QString& port) {
    // Devices without serialization are filed with serial 0 and customer -1. These values must be
    // set, because NoteFromDeviceState reads whatever DeviceState holds.
    if (DeviceState.Capabilities.HasSerialization) {
        if (!ReadSerialization())
            return CliFail(ExitDevice,
                           QStringLiteral("the device on %1 did not send its serialization").arg(port));
    } else {
        // No serial number to file it under, and no customer.
        DeviceState.SerialNumber = 0;
        DeviceState.CustomerCode = -1;
    }
    // Counters are preset to -1, so any counter the reply leaves untouched is stored as -1 rather
    // than a stale value.
    for (int k = 1; k <= 8; ++k) DeviceState.Counters[k] = -1;
    if (!ReadCounters())
        return CliFail(ExitDevice, QStringLiteral("the device on %1 did not send its counters").arg(port));

    // Must come after both reads: the note takes the serial, customer and counters from
    // DeviceState.
    NoteRecord note = NoteFromDeviceState();
    note.Title = cmd.title;
    note.Text = cmd.text;
    QString error;
    if (!cmd.dm->SaveNote(note, true, &error))
        return CliFail(ExitFile,
                       QStringLiteral("cannot save the note in %1: %2").arg(cmd.dm->DatabasePath(), error));
    // Prints the note's id as it stands after SaveNote.
    CliOut(QStringLiteral("{\"id\":%1}").arg(note.NoteId));
    return ExitOk;
}
