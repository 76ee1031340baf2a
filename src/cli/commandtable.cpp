/*
 * Lists every qlm-cli command once, as a row of kCommands holding its name, usage, port kind, run
 * function and help text. FindCliCommand matches a command line's first two words against the
 * rows' names. CliHelpText builds --help from kHelpHead, one block per row in table order, and
 * kHelpFoot. The small run functions adapt a CliCall to each command's module: where they parse,
 * they parse the words before contacting the device, so a usage or file error exits before any
 * frame is sent. Each returns an exit code, 0 when the command succeeded, and stops at the first
 * nonzero one.
 */
#include "cli/commandtable.h"

#include "cli/commissioncmd.h"
#include "cli/devicecmd.h"
#include "cli/modemcmd.h"
#include "cli/notescmd.h"
#include "cli/paramscmd.h"
#include "cli/recordscmd.h"
#include "cli/serialcmd.h"
#include "cli/servercmd.h"

namespace {

// The help's opening part, kept as a raw string so its line breaks and indentation print as
// written. It describes the global options and ends with the "Commands" heading and a newline,
// because CliHelpText appends the command rows right after it.
const char kHelpHead[] =
    R"(Usage: qlm-cli [--port DEVICE] [--baud N] [--trace FILE] [--station NAME] [--server CONNINFO] COMMAND

Talks to one QLM controller over a serial line. Without --port the cable port stored in
"configcom.cfg" (beside the program, as the setup dialog saves it) is used; --baud defaults
to 9600 (8 data bits, no parity, one stop bit). An option's value follows it as the next word or
after "=" (--port=/dev/ttyUSB0), for the commands' options as well.

--trace FILE appends every frame sent and received to FILE, one line each, with the time in
seconds since the start, > for sent and < for received, the frame and its meaning:
  12.345 > R05  read parameter 5
  12.362 < R05:0120  parameter 5 = 120

--station NAME names this bench on the test records of this run instead of the name kept in
"station.cfg" (the host name unless set); it is not saved.

--server CONNINFO names the line server (PostgreSQL) for this run, as a libpq connection string
("host=... dbname=... user=..." or "service=..."; sslmode and the other libpq keys pass through).
Without it QLM_SERVER, then the one stored in "station.cfg" (options window) is used. A
connection string holding a password is refused: libpq reads it from ~/.pgpass, PGPASSFILE or a
service file. QLM_SETTINGS_DIR points station.cfg, db.db and the other settings at another folder.

Commands (each prints one JSON object per line on stdout):
)";

// Appended after the last command row. Its exit code numbers are written out in the text, not
// taken from CliExit, so they read the same as the enum only as long as both are kept alike.
const char kHelpFoot[] = R"(
Commands whose request depends on the model first identify the device (4 attempts).
Exit codes: 0 done; 1 wrong usage; 2 a file or the notes database could not be read or written;
3 the device did not answer or is not identified; 4 the port could not be opened; 5 the line
server cannot be reached, refused the login or has another schema.
Errors go to stderr as one sentence naming the port or file.
)";

// The help's column where a command's description starts; a longer usage stands on its own line.
constexpr int kDescriptionColumn = 25;

// A listing needs no device; a note to add has its database open before the port.
int runNotes(CliCall& call) {
    // Filled by StartNotesCommand and used again by FinishNotesAdd once the device is identified,
    // so the parsed title, text and database travel across the contact.
    NotesCommand notes;
    // A returned value means the command ended there with that exit code, for a listing, a sync or
    // a refused word alike; only an empty optional goes on to contact the device.
    if (const std::optional<int> rc = StartNotesCommand(call.Args(), notes)) return *rc;
    // Zero once the device answered and was identified; any other value is already the exit code,
    // and FinishNotesAdd is not reached.
    if (const int rc = call.ConnectAndIdentify()) return rc;
    return FinishNotesAdd(notes, call.Port());
}

int runSerial(CliCall& call) {
    // The forms IsServerSerialCommand recognises are handed over with the words alone: no
    // SerialCommand is parsed here and this function touches no port for them.
    if (IsServerSerialCommand(call.Args())) return RunServerSerialCommand(call.Args());
    SerialCommand serial;
    // Parsing comes before contact, so a bad option or a refused log file ends with its exit code
    // without any frame sent.
    if (const int rc = ParseSerialCommand(call.Args(), &serial)) return rc;
    if (const int rc = call.ConnectAndIdentify()) return rc;
    // The port is the one ConnectAndIdentify just opened and identified.
    return RunSerialCommand(serial, call.Port());
}

int runSerialLabel(CliCall& call) {
    // The label uses the same parser and SerialCommand as the serial forms, since model, serial
    // and customer are read alike, but it never contacts a device.
    SerialCommand label;
    if (const int rc = ParseSerialCommand(call.Args(), &label)) return rc;
    return RunSerialLabelCommand(label);
}

int runServer(CliCall& call) {
    // A pass-through: the module reads every word, the subcommand included, and opens no cable
    // port from here.
    return RunServerCommand(call.Args());
}

int runRecords(CliCall& call) {
    // A pass-through like runServer; the records module picks the subcommand from the words.
    return RunRecordsCommand(call.Args());
}

// It makes its own contact, and reports a silent device as a failed test.
int runCommission(CliCall& call) {
    CommissionCommand commission;
    // The plan or parameter file is loaded and checked while parsing, so a refused file exits
    // here, before the port is opened.
    if (const int rc = ParseCommissionCommand(call.Args(), &commission)) return rc;
    // Connect only opens the port; the commission run makes its own contact and identification.
    if (const int rc = call.Connect()) return rc;
    return RunCommissionCommand(commission, call.Port());
}

int runModem(CliCall& call) {
    // The port and baud are passed as the call holds them; the modem module handles both modem
    // subcommands and their options itself.
    return RunModemCommand(call.Args(), call.Port(), call.Baud());
}

// In the order of the help. A command with two forms of its words has a row for each.
const CliCommand kCommands[] = {
    {"identify", "identify", CliPort::Cable, RunIdentifyCommand, "{\"type\":8,\"name\":\"QLM M8\"}"},
    {"watch", "watch --seconds S", CliPort::Cable, RunWatchCommand,
     "one line per monitor frame for S seconds (0.5 for half a second):\n"
     "{\"type\":8,\"inputs\":[16 x 0/1],\"outputs\":[...],\"alarms\":[...],\"analog\":[4 x 0..255]}"},
    {"inputs", "inputs", CliPort::Cable, RunInputsCommand, "{\"inputs\":[16 x 0/1],\"analog\":[4 x 0..255]}"},
    {"counters", "counters", CliPort::Cable, RunCountersCommand,
     "{\"counters\":[8 integers, -1 where the model does not send it]}"},
    {"output", "output K on|off", CliPort::Cable, RunOutputCommand,
     "switches output K (1..16): {\"ok\":true}"},
    {"reset", "reset", CliPort::Cable, RunResetCommand, "resets the device: {\"ok\":true}"},
    {"reset-partial", "reset-partial", CliPort::Cable, RunResetPartialCommand,
     "resets the partial counters (models 6..9): {\"ok\":true}"},
    {"params read", "params read [--out FILE]", CliPort::Cable, RunParamsCommand,
     "the parameters the model has, numeric ones in increasing order:\n"
     "{\"params\":{\"1\":42,...},\"bool\":{\"2\":true,...}}; with --out also saves them\n"
     "as a parameter file (the ones the model lacks as 0 / false)"},
    {"params write", "params write FILE", CliPort::Cable, RunParamsCommand,
     "writes the parameter file's values that the model has into the device,\n"
     "then resets it: {\"ok\":true}. As in the Parameters window, 0 disables a\n"
     "parameter and other values are limited to 1..9999. A missing or invalid\n"
     "file is refused before the port is opened"},
    {"notes list",
     "notes list [--db FILE] [--type T] [--serial N] [--from DD/MM/YY] [--to DD/MM/YY]\n"
     "           [--order date|serial]",
     CliPort::None, runNotes,
     "the notes, needs no device; one line per note:\n"
     "{\"id\":7,\"type\":8,\"model\":\"QLM M8\",\"customer\":2,\"serial\":1234,\"label\":\"C00001234\",\n"
     "\"datetime\":\"2025-03-03 09:05:07\",\"title\":\"...\",\"note\":\"...\",\"counters\":[8 x, -1 "
     "unread]}\n"
     "--from and --to include the whole day; sorted by date and time (default) or by\n"
     "customer, serial number and date. A database that does not exist is an\n"
     "error (exit 2); nothing is created"},
    {"notes list",
     "notes list --server [--type T] [--serial N] [--from DD/MM/YY] [--to DD/MM/YY] [--order ...]",
     CliPort::None, runNotes,
     "every station's notes from the line server, with \"station\" (its name)\n"
     "and \"station_id\" added to each line"},
    {"notes sync", "notes sync [--db FILE]", CliPort::None, runNotes,
     "sends every note waiting for the line server:\n"
     "{\"sent\":N,\"backlog\":{\"notes\":M,\"records\":K}}; a failed round counts one\n"
     "attempt more on each waiting note (exit 5)"},
    {"notes add", "notes add [--db FILE] --title T [--text X]", CliPort::Cable, runNotes,
     "a new note on the connected device with its serialization and counters: {\"id\":N}\n"
     "Without --db the program's notes database \"db.db\" is used; a missing one is created"},
    {"serial read", "serial read", CliPort::Cable, runSerial,
     "the serialization of a model 7..9:\n"
     "{\"serial\":1008,\"customer\":2,\"day\":5,\"month\":3,\"year\":25,\"note\":\"LOTTO 7\"}\n"
     "(note bytes below 32 shown as spaces, trailing spaces dropped)"},
    {"serial new-log", "serial new-log FILE --serial N --customer C [--overwrite]", CliPort::Cable, runSerial,
     "starts a serialization log for the connected model: the header and the\n"
     "NEXT row with serial number N and customer C: {\"next\":N,\"customer\":C}.\n"
     "An existing FILE is refused (exit 2) unless --overwrite is given"},
    {"serial write",
     "serial write [--customer C] [--date DD/MM/YY] [--note TEXT] (--serial N | --file LOG)\n"
     "             [--label-pdf FILE | --label-printer NAME]",
     CliPort::Cable, runSerial,
     "writes serial number, customer, production date (default today) and\n"
     "note (at most 21 characters) into the device as the Serialization window\n"
     "does: {\"serial\":N}. With --file the serial number and, unless --customer\n"
     "is given, the customer come from the log's NEXT row, which must name the\n"
     "connected model. Under the log's lock (other writers wait, up to 5 s)\n"
     "the number is first recorded as an UNCONFIRMED row with the NEXT row one\n"
     "number on, then written to the device, then its row confirmed; a run that\n"
     "fails between leaves the number unconfirmed, never to be given again.\n"
     "With --serial, --customer is needed. The date must be day 1..31,\n"
     "month 1..12, year 25..75\n"
     "C: a customer code 0..12, its letter A..M, or -1 for none.\n"
     "--label-pdf or --label-printer: once the device confirmed the number, its\n"
     "label as serial label makes it (a second line)"},
    {"serial write", "serial write --server-serial --customer C [--date DD/MM/YY] [--note TEXT]",
     CliPort::Cable, runSerial,
     "as above with the next serial number of the model from the line server:\n"
     "the number is reserved there first (never given twice), then written,\n"
     "then recorded as the device's. A device that does not confirm leaves the\n"
     "number reserved (exit 3)"},
    {"serial label", "serial label --model M --serial N [--customer C] [--pdf FILE | --printer NAME]",
     CliPort::None, runSerialLabel,
     "the serial-number label of a device of model M (1..9), needs no device:\n"
     "a Data Matrix code holding \"MODEL;SERIAL;CODE;NAME\" (QLM M8;1234;A;name of\n"
     "customer A; the last two empty without --customer) and the same as text,\n"
     "of the size and layout in label.cfg (default 50 x 25 mm), written as a\n"
     "PDF or sent to a system printer (without either: label.cfg's printer):\n"
     "{\"label\":\"QLM M8;1234;A;...\",\"pdf\":\"FILE\"} or {...,\"printer\":\"NAME\"}.\n"
     "A PDF that cannot be written or a printer that is not there: exit 2"},
    {"serial export", "serial export --model M FILE", CliPort::None, runSerial,
     "the line server's devices of model M (1..9) as a serialization log: the\n"
     "header, one row per written device, the NEXT row:\n"
     "{\"model\":8,\"written\":N,\"reserved\":K,\"next\":X}; needs no device. With\n"
     "every number given, \"next\" is null and the log has no NEXT row"},
    {"serial set-next", "serial set-next --model M --serial N", CliPort::None, runSerial,
     "the number the line server gives next for model M (1..2147483647);\n"
     "refused at or below a number already given"},
    {"server init", "server init", CliPort::None, runServer,
     "creates or updates the line server's schema, and makes again whatever tables\n"
     "or columns of it are missing (safe to run again): {\"schema\":4,\"was\":0}"},
    {"server check", "server check [--db FILE]", CliPort::None, runServer,
     "{\"server\":\"...\",\"reachable\":true,\"login\":true,\"schema\":4,\"expected\":4,\n"
     "\"missing\":[],\"station\":\"NAME\",\"station_id\":\"...\",\"backlog\":{\"notes\":N,\"records\":K}};\n"
     "\"login\":false when the server answered but refused the login, \"missing\" the\n"
     "tables and columns it lacks; exit 5 when the server cannot be used"},
    {"server new-id", "server new-id", CliPort::None, runServer,
     "gives this bench a new station id, for a bench whose settings were copied\n"
     "from another one (the line server refuses a second bench with one id):\n"
     "{\"station_id\":\"...\",\"was\":\"...\"}"},
    {"commission", "commission [--seconds S] [--pump] [--params FILE] [--db FILE] [--record-json FILE]",
     CliPort::Cable, runCommission,
     "the commissioning test: every output the model has on for S seconds\n"
     "(1..99, default 3) and off, then every input must be seen off and then on\n"
     "(work the inputs at the device; a device silent for 4 s ends it KO), then\n"
     "a reset. One line per step:\n"
     "{\"phase\":\"contact\",\"type\":8,\"name\":\"QLM M8\"}\n"
     "{\"phase\":\"output\",\"output\":3,\"state\":\"on\"} (with \"pump_for\":3 for the pump\n"
     "outputs that --pump switches with outputs 2, 3 and 9)\n"
     "{\"phase\":\"input\",\"input\":2,\"seen\":\"off\"}  {\"phase\":\"reset\",\"ok\":true}\n"
     "and last {\"result\":\"OK\"} (exit 0) or {\"result\":\"KO\",\"reason\":\"...\"} (exit 3).\n"
     "--params first writes the parameter file into the device and resets it,\n"
     "as the commissioning window does; a missing file or one without a\n"
     "[Parametri] section is refused (exit 2) before anything is sent.\n"
     "Ctrl+C, SIGINT or SIGTERM stop the test as the window's stop button: the\n"
     "output under test is switched off, the device is reset, the result is KO.\n"
     "Every run leaves a test record in the database (--db, default \"db.db\");\n"
     "--record-json also writes the finished record as records show prints it"},
    {"records list",
     "records list [--db FILE] [--serial N] [--type T] [--from DD/MM/YY] [--to DD/MM/YY]\n"
     "             [--outcome pass|fail|aborted|error|running]",
     CliPort::None, runRecords,
     "the commissioning test records, newest first, one line each (no device):\n"
     "{\"id\":3,\"station_id\":\"...\",\"station\":\"BENCH-2\",\"version\":\"25.7\",\"type\":7,\n"
     "\"model\":\"QLM M7\",\"serial\":1234,\"customer\":2,\"label\":\"C00001234\",\n"
     "\"param_file\":null,\"param_sha256\":null,\"seconds\":3,\"pump\":false,\n"
     "\"started\":\"2026-12-16T19:20:31+01:00\",\"ended\":\"...\",\"outcome\":\"pass\",\"message\":\"\"}\n"
     "--from and --to include the whole day"},
    {"records show", "records show ID [--db FILE]", CliPort::None, runRecords,
     "one record with its steps: ...\"steps\":[{\"step\":1,\"kind\":\"output_on\",\n"
     "\"channel\":1,\"pump_for\":0,\"ok\":true,\"at_ms\":412,\"on_ms\":null},...],\n"
     "\"operator\":null,\"plan\":null,\"plan_sha256\":null,\"measurements\":[{\"seq\":1,\n"
     "\"step\":\"analog 2\",\"name\":\"AI2 mean\",\"value\":4.1,\"unit\":\"V\",\"low\":0.5,\n"
     "\"high\":9.5,\"margin_low\":1,\"margin_high\":9,\"outcome\":\"pass\",\"detail\":null},...]}\n"
     "kinds: output_on, output_off (on_ms: how long it was on), input_off,\n"
     "input_on, reset; a limit that is null is open on that side"},
    {"records export", "records export ID (--pdf FILE | --json FILE) [--db FILE]", CliPort::None, runRecords,
     "the test certificate (one A4 page, in the stored language) or the JSON\n"
     "of records show: {\"ok\":true}"},
    {"records list",
     "records list --server [--serial N] [--type T] [--from DD/MM/YY] [--to DD/MM/YY] [--outcome ...]",
     CliPort::None, runRecords,
     "every station's records from the line server, as records list prints\n"
     "them, \"station\" being the station's name there and \"id\" its own record id"},
    {"records stats",
     "records stats --measurement NAME [--db FILE | --server] [--serial N] [--type T]\n"
     "             [--from DD/MM/YY] [--to DD/MM/YY] [--outcome ...]",
     CliPort::None, runRecords,
     "one measurement over the records that pass the filters (the whole line's\n"
     "with --server): {\"measurement\":\"AI2 mean\",\"unit\":\"V\",\"count\":N,\n"
     "\"no_value\":0,\"mean\":..,\"stddev\":..,\"min\":..,\"max\":..,\"outside\":K,\n"
     "\"outside_share\":..,\"low\":..,\"high\":..,\"limits_vary\":false,\"cpk\":..,\n"
     "\"cpk_note\":null}; stddev is the sample's (n-1); outside counts values beyond\n"
     "the limits stored with each; Cpk is taken against the newest limits, one\n"
     "side's index when only one limit is stored, null without a limit or a\n"
     "spread (cpk_note says which)"},
    {"records sync", "records sync [--db FILE]", CliPort::None, runRecords,
     "sends every finished test record (with its steps) waiting for the line\n"
     "server: {\"sent\":N,\"backlog\":{\"notes\":M,\"records\":K}}; a running record\n"
     "waits for its end; a failed round counts one attempt more on each\n"
     "waiting record (exit 5)"},
    {"modem test", "modem test [--init CMD]...", CliPort::Modem, runModem,
     "brings the modem on the modem port into command mode (guard time,\n"
     "\"+++\", DTR drop) and sends the initialisation commands (--init, up to\n"
     "three, in order; otherwise the stored ones), which must switch it to\n"
     "numeric result codes (ATV0); waits up to 20 s for it:\n"
     "{\"ready\":true}, or {\"ready\":false} and exit code 3"},
    {"modem signal", "modem signal [--init CMD]... [--seconds S]", CliPort::Modem, runModem,
     "as modem test, then measures the GSM network every second for S\n"
     "seconds (default 5, decimals allowed), one line per measurement:\n"
     "{\"registered\":true,\"operator\":\"NAME\",\"signal\":17,\"errorRate\":99}\n"
     "(signal 0..31, 0 when not detectable; errorRate the bit error rate\n"
     "as the modem reports it, 99 unknown). Exit code 3 when the\n"
     "modem does not get ready or its port is lost. Without --port the modem commands use the\n"
     "stored modem port, at the modem's line settings (300 baud unless\n"
     "--baud is given)"},
};

} // namespace

const CliCommand* CliCommandsBegin() {
    return std::begin(kCommands);
}

const CliCommand* CliCommandsEnd() {
    return std::end(kCommands);
}

// Example: ("notes", "add") builds "notes add" and returns that row; ("identify", "--x") matches
// on the word alone; ("notes", "purge") has no exact match and gets the first "notes" row, notes
// list; ("bogus", "") gets nullptr.
const CliCommand* FindCliCommand(const QString& word, const QString& sub) {
    // With an empty sub this is "notes ", which no name equals, so a bare family word gets its
    // family's first row.
    const QString withSub = word + QLatin1Char(' ') + sub;
    const CliCommand* family = nullptr;
    for (const CliCommand& c : kCommands) {
        const QLatin1String name(c.name);
        // An exact match returns at once, even after a family row was noted. Where two rows share
        // a name (notes list, serial write, records list) the first is returned; both carry the
        // same run function, so the second serves only the help.
        if (name == word || name == withSub) return &c;
        // Only the first row of a family is remembered; later rows of the same family can still
        // win through an exact match.
        if (!family && QString(name).startsWith(word + QLatin1Char(' '))) family = &c;
    }
    return family;
}

QString CliHelpText() {
    QString text = QString::fromUtf8(kHelpHead);
    for (const CliCommand& c : kCommands) {
        const QString usage = QString::fromUtf8(c.usage);
        QStringList description = QString::fromUtf8(c.description).split(QLatin1Char('\n'));
        // A one-line usage of at most 22 characters shares its line with the first description
        // line. "identify" is padded to 23 characters after the two-space indent, so its
        // description starts at column 25. "params read [--out FILE]" has 24 characters and gets a
        // line of its own.
        if (!usage.contains(QLatin1Char('\n')) && usage.size() <= kDescriptionColumn - 3) {
            // leftJustified pads without cutting; since the usage has at most 22 characters, at
            // least one space always separates it from the description.
            text += QStringLiteral("  ") + usage.leftJustified(kDescriptionColumn - 2) +
                    description.takeFirst() + QLatin1Char('\n');
        } else {
            // Each usage line gets the two-space indent; the table's continuation lines already
            // carry their own spaces to align under the first word.
            for (const QString& line : usage.split(QLatin1Char('\n')))
                text += QStringLiteral("  ") + line + QLatin1Char('\n');
        }
        // The description lines still left, or all of them after a usage on its own lines, are
        // indented by 25 spaces to the description column.
        for (const QString& line : description)
            text += QString(kDescriptionColumn, QLatin1Char(' ')) + line + QLatin1Char('\n');
    }
    return text + QString::fromUtf8(kHelpFoot);
}
