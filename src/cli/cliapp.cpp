#include "cliapp.h"

#include "cli/commissioncmd.h"
#include "cli/modemcmd.h"
#include "cli/notescmd.h"
#include "cli/recordscmd.h"
#include "cli/serialcmd.h"
#include "cli/servercmd.h"
#include "core/language.h"
#include "core/optionsrecord.h"
#include "core/paths.h"
#include "files/paramfile.h"
#include "link/comconfig.h"
#include "link/serialchannel.h"
#include "protocol/devicelink.h"
#include "protocol/devicestate.h"
#include "protocol/tracefile.h"
#include "protocol/transactions.h"
#include "station/identify.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

const char kHelp[] = R"(Usage: qlm-cli [--port DEVICE] [--baud N] [--trace FILE] [--station NAME] [--server CONNINFO] COMMAND

Talks to one QLM controller over a serial line. Without --port the cable port stored in
"configcom.cfg" (beside the program, as the setup dialog saves it) is used; --baud defaults
to 9600 (8 data bits, no parity, one stop bit).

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
  identify               {"type":8,"name":"QLM M8"}
  watch --seconds S      one line per monitor frame for S seconds (0.5 for half a second):
                         {"type":8,"inputs":[16 x 0/1],"outputs":[...],"alarms":[...],"analog":[4 x 0..255]}
  inputs                 {"inputs":[16 x 0/1],"analog":[4 x 0..255]}
  counters               {"counters":[8 integers, -1 where the model does not send it]}
  output K on|off        switches output K (1..16): {"ok":true}
  reset                  resets the device: {"ok":true}
  reset-partial          resets the partial counters (models 6..9): {"ok":true}
  params read [--out FILE]
                         the parameters the model has, numeric ones in increasing order:
                         {"params":{"1":42,...},"bool":{"2":true,...}}; with --out also saves them
                         as a parameter file (the ones the model lacks as 0 / false)
  params write FILE      writes the parameter file's values that the model has into the device,
                         then resets it: {"ok":true}. As in the Parameters window, 0 disables a
                         parameter and other values are limited to 1..9999. A missing or invalid
                         file is refused before the port is opened
  notes list [--db FILE] [--type T] [--serial N] [--from DD/MM/YY] [--to DD/MM/YY]
             [--order date|serial]
                         the notes, needs no device; one line per note:
                         {"id":7,"type":8,"model":"QLM M8","customer":2,"serial":1234,"label":"C00001234",
                         "datetime":"2025-03-03 09:05:07","title":"...","note":"...","counters":[8 x, -1 unread]}
                         --from and --to include the whole day; sorted by date and time (default) or by
                         customer, serial number and date. A database that does not exist is an
                         error (exit 2); nothing is created
  notes list --server [--type T] [--serial N] [--from DD/MM/YY] [--to DD/MM/YY] [--order ...]
                         every station's notes from the line server, with "station" (its name)
                         and "station_id" added to each line
  notes sync [--db FILE] sends every note waiting for the line server:
                         {"sent":N,"backlog":{"notes":M,"records":K}}; a failed round counts one
                         attempt more on each waiting note (exit 5)
  notes add [--db FILE] --title T [--text X]
                         a new note on the connected device with its serialization and counters: {"id":N}
                         Without --db the program's notes database "db.db" is used; a missing one is created
  serial read            the serialization of a model 7..9:
                         {"serial":1008,"customer":2,"day":5,"month":3,"year":25,"note":"LOTTO 7"}
                         (note bytes below 32 shown as spaces, trailing spaces dropped)
  serial new-log FILE --serial N --customer C [--overwrite]
                         starts a serialization log for the connected model: the header and the
                         NEXT row with serial number N and customer C: {"next":N,"customer":C}.
                         An existing FILE is refused (exit 2) unless --overwrite is given
  serial write [--customer C] [--date DD/MM/YY] [--note TEXT] (--serial N | --file LOG)
                         writes serial number, customer, production date (default today) and
                         note (at most 21 characters) into the device as the Serialization window
                         does: {"serial":N}. With --file the serial number and, unless --customer
                         is given, the customer come from the log's NEXT row, which must name the
                         connected model. Under the log's lock (other writers wait, up to 5 s)
                         the number is first recorded as an UNCONFIRMED row with the NEXT row one
                         number on, then written to the device, then its row confirmed; a run that
                         fails between leaves the number unconfirmed, never to be given again.
                         With --serial, --customer is needed. The date must be day 1..31,
                         month 1..12, year 25..75
                         C: a customer code 0..12, its letter A..M, or -1 for none
  serial write --server-serial --customer C [--date DD/MM/YY] [--note TEXT]
                         as above with the next serial number of the model from the line server:
                         the number is reserved there first (never given twice), then written,
                         then recorded as the device's. A device that does not confirm leaves the
                         number reserved (exit 3)
  serial export --model M FILE
                         the line server's devices of model M (1..9) as a serialization log: the
                         header, one row per written device, the NEXT row:
                         {"model":8,"written":N,"reserved":K,"next":X}; needs no device. With
                         every number given, "next" is null and the log has no NEXT row
  serial set-next --model M --serial N
                         the number the line server gives next for model M (1..2147483647);
                         refused at or below a number already given
  server init            creates or updates the line server's schema, and makes again whatever tables
                         or columns of it are missing (safe to run again): {"schema":4,"was":0}
  server check [--db FILE]
                         {"server":"...","reachable":true,"login":true,"schema":4,"expected":4,
                         "missing":[],"station":"NAME","station_id":"...","backlog":{"notes":N,"records":K}};
                         "login":false when the server answered but refused the login, "missing" the
                         tables and columns it lacks; exit 5 when the server cannot be used
  server new-id          gives this bench a new station id, for a bench whose settings were copied
                         from another one (the line server refuses a second bench with one id):
                         {"station_id":"...","was":"..."}
  commission [--seconds S] [--pump] [--params FILE] [--db FILE] [--record-json FILE]
                         the commissioning test: every output the model has on for S seconds
                         (1..99, default 3) and off, then every input must be seen off and then on
                         (work the inputs at the device; a device silent for 4 s ends it KO), then
                         a reset. One line per step:
                         {"phase":"contact","type":8,"name":"QLM M8"}
                         {"phase":"output","output":3,"state":"on"} (with "pump_for":3 for the pump
                         outputs that --pump switches with outputs 2, 3 and 9)
                         {"phase":"input","input":2,"seen":"off"}  {"phase":"reset","ok":true}
                         and last {"result":"OK"} (exit 0) or {"result":"KO","reason":"..."} (exit 3).
                         --params first writes the parameter file into the device and resets it,
                         as the commissioning window does; a missing file or one without a
                         [Parametri] section is refused (exit 2) before anything is sent.
                         Ctrl+C, SIGINT or SIGTERM stop the test as the window's stop button: the
                         output under test is switched off, the device is reset, the result is KO.
                         Every run leaves a test record in the database (--db, default "db.db");
                         --record-json also writes the finished record as records show prints it
  records list [--db FILE] [--serial N] [--type T] [--from DD/MM/YY] [--to DD/MM/YY]
               [--outcome pass|fail|aborted|error|running]
                         the commissioning test records, newest first, one line each (no device):
                         {"id":3,"station_id":"...","station":"BENCH-2","version":"25.7","type":7,
                         "model":"QLM M7","serial":1234,"customer":2,"label":"C00001234",
                         "param_file":null,"param_sha256":null,"seconds":3,"pump":false,
                         "started":"2026-12-16T19:20:31+01:00","ended":"...","outcome":"pass","message":""}
                         --from and --to include the whole day
  records show ID [--db FILE]
                         one record with its steps: ..."steps":[{"step":1,"kind":"output_on",
                         "channel":1,"pump_for":0,"ok":true,"at_ms":412,"on_ms":null},...]}
                         kinds: output_on, output_off (on_ms: how long it was on), input_off,
                         input_on, reset
  records export ID (--pdf FILE | --json FILE) [--db FILE]
                         the test certificate (one A4 page, in the stored language) or the JSON
                         of records show: {"ok":true}
  records list --server [--serial N] [--type T] [--from DD/MM/YY] [--to DD/MM/YY] [--outcome ...]
                         every station's records from the line server, as records list prints
                         them, "station" being the station's name there and "id" its own record id
  records sync [--db FILE]
                         sends every finished test record (with its steps) waiting for the line
                         server: {"sent":N,"backlog":{"notes":M,"records":K}}; a running record
                         waits for its end; a failed round counts one attempt more on each
                         waiting record (exit 5)
  modem test [--init CMD]...
                         brings the modem on the modem port into command mode (guard time,
                         "+++", DTR drop) and sends the initialisation commands (--init, up to
                         three, in order; otherwise the stored ones), which must switch it to
                         numeric result codes (ATV0); waits up to 20 s for it:
                         {"ready":true}, or {"ready":false} and exit code 3
  modem signal [--init CMD]... [--seconds S]
                         as modem test, then measures the GSM network every second for S
                         seconds (default 5, decimals allowed), one line per measurement:
                         {"registered":true,"operator":"NAME","signal":17,"errorRate":99}
                         (signal 0..31, 0 when not detectable; errorRate the bit error rate
                         as the modem reports it, 99 unknown). Exit code 3 when the
                         modem does not get ready or its port is lost. Without --port the modem commands use the
                         stored modem port, at the modem's line settings (300 baud unless
                         --baud is given)

Commands whose request depends on the model first identify the device (4 attempts).
Exit codes: 0 done; 1 wrong usage; 2 a file or the notes database could not be read or written;
3 the device did not answer or is not identified; 4 the port could not be opened; 5 the line
server cannot be reached, refused the login or has another schema.
Errors go to stderr as one sentence naming the port or file.
)";

QString boolArray(const ChannelBits& a, int n) {
    QStringList v;
    for (int k = 1; k <= n; ++k) v << (a[k] ? QStringLiteral("1") : QStringLiteral("0"));
    return QLatin1Char('[') + v.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString analogArray() {
    QStringList v;
    for (int k = 1; k <= 4; ++k) v << QString::number(DeviceState.AnalogInputs[k]);
    return QLatin1Char('[') + v.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString openErrorReason(const SerialChannel& ch) {
    switch (ch.LastOpenError()) {
    case QSerialPort::PermissionError:
        return QStringLiteral(
            "permission denied or the port is in use (the user must be in the group that owns "
            "the device, usually 'dialout', and no other program may hold it)");
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("no such device");
    case QSerialPort::OpenError:
        return QStringLiteral("it is already open");
    default:
        return ch.LastOpenErrorText().isEmpty() ? QStringLiteral("unknown error") : ch.LastOpenErrorText();
    }
}

// The session: an open channel and a running receiver.
struct Session {
    DeviceLink link;
    QString port;
};

int noTypeAnswer(const QString& port) {
    return CliFail(ExitDevice, QStringLiteral("the device on %1 did not answer the type request").arg(port));
}

int identify(Session& s) {
    switch (IdentifyAndCheckModel()) {
    case ModelCheck::NoAnswer:
        return noTypeAnswer(s.port);
    case ModelCheck::UnknownType:
        return CliFail(ExitDevice, QStringLiteral("the device on %1 reported an unknown type %2")
                                       .arg(s.port)
                                       .arg(int(DeviceState.DeviceType)));
    case ModelCheck::Known:
        break;
    }
    return ExitOk;
}

} // namespace

int RunCli(const QStringList& argsIn) {
    QStringList args = argsIn;
    QString port;
    BaudRate baud = br__9600;
    bool baudGiven = false;
    QString tracePath;
    SetCliStationOverride(QString());
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kHelp, stdout);
        return ExitOk;
    }
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString opt = args.takeFirst();
        if (args.isEmpty())
            return CliFail(ExitUsage, QStringLiteral("option %1 needs a value; see --help").arg(opt));
        const QString value = args.takeFirst();
        if (opt == QLatin1String("--port")) {
            port = value;
        } else if (opt == QLatin1String("--baud")) {
            bool ok = false;
            if (!BaudRateFromValue(value.toInt(&ok), baud) || !ok)
                return CliFail(ExitUsage, QStringLiteral("unsupported baud rate %1").arg(value));
            baudGiven = true;
        } else if (opt == QLatin1String("--trace")) {
            tracePath = value;
        } else if (opt == QLatin1String("--station")) {
            if (value.trimmed().isEmpty() || value.contains(QLatin1Char('\n')) ||
                value.contains(QLatin1Char('\r')))
                return CliFail(ExitUsage, QStringLiteral("--station needs a name on one line"));
            SetCliStationOverride(value.trimmed());
        } else if (opt == QLatin1String("--server")) {
            SetCliServerOverride(value);
        } else {
            return CliFail(ExitUsage, QStringLiteral("unknown option %1; see --help").arg(opt));
        }
    }
    if (args.isEmpty()) return CliFail(ExitUsage, QStringLiteral("no command given; see --help"));
    // Declared before any link, so that it writes the last frames after the receiver stopped.
    TraceFileWriter traceWriter;
    QString traceError;
    if (!tracePath.isEmpty() && !traceWriter.Start(tracePath, &traceError))
        return CliFail(ExitFile, traceError);
    const QString command = args.takeFirst();
    // Several benches on one computer: each its own station.cfg and db.db.
    const QString settingsDir = qEnvironmentVariable("QLM_SETTINGS_DIR");
    if (!settingsDir.isEmpty()) {
        // A new bench's folder is made on its first run; one that cannot be made shows in the
        // messages of the files that are then missing.
        QDir().mkpath(settingsDir);
        SetSettingsDir(settingsDir);
    }
    // Records left running by a program that was killed are closed at every start.
    MarkAbandonedRecords(DefaultRecordsDatabase());
    // The stored language, as the windows use it; English when none is stored.
    uint8_t language = 1;
    QString password;
    LanguageIndex = ReadOptionsFile(OptionsFilePath(), language, password) ? language : 1;
    if (command == QLatin1String("records")) return RunRecordsCommand(args);
    if (command == QLatin1String("server")) return RunServerCommand(args);
    if (command == QLatin1String("serial") && IsServerSerialCommand(args))
        return RunServerSerialCommand(args);
    if (command == QLatin1String("modem"))
        return RunModemCommand(args, port, baudGiven ? std::optional<BaudRate>(baud) : std::nullopt);

    // Check the command line completely before touching the port.
    std::chrono::milliseconds watchTime{0};
    int output = 0;
    bool on = false;
    QString paramsFile;
    bool paramsWrite = false;
    int32_t fileParameters[18] = {};
    bool fileBoolParameters[13] = {};
    NotesCommand notes;
    SerialCommand serial;
    CommissionCommand commission;
    if (command == QLatin1String("watch")) {
        if (args.size() != 2 || args[0] != QLatin1String("--seconds") || !ParseCliSeconds(args[1], &watchTime))
            return CliFail(ExitUsage, QStringLiteral("usage: watch --seconds S"));
    } else if (command == QLatin1String("output")) {
        bool ok = false;
        if (args.size() != 2 || (output = args[0].toInt(&ok), !ok) || output < 1 || output > 16 ||
            (args[1] != QLatin1String("on") && args[1] != QLatin1String("off")))
            return CliFail(ExitUsage, QStringLiteral("usage: output K on|off, with K from 1 to 16"));
        on = args[1] == QLatin1String("on");
    } else if (command == QLatin1String("params")) {
        const bool read = args.size() == 1 && args[0] == QLatin1String("read");
        const bool readOut =
            args.size() == 3 && args[0] == QLatin1String("read") && args[1] == QLatin1String("--out");
        paramsWrite = args.size() == 2 && args[0] == QLatin1String("write");
        if (!read && !readOut && !paramsWrite)
            return CliFail(ExitUsage, QStringLiteral("usage: params read [--out FILE] | params write FILE"));
        if (readOut || paramsWrite) paramsFile = args.last();
        if (paramsFile.isEmpty() && !read)
            return CliFail(ExitUsage, QStringLiteral("params: the file name is empty"));
        // The file is checked before the device is touched: a bad file writes nothing.
        if (paramsWrite) {
            if (!QFileInfo(paramsFile).isFile())
                return CliFail(
                    ExitFile,
                    QStringLiteral("parameter file %1 does not exist or is not a file").arg(paramsFile));
            QString why;
            if (!ReadParameterFile(paramsFile, &why, ParamFileCheck::RequireSection))
                return CliFail(ExitFile,
                               QStringLiteral("parameter file %1 is refused: %2").arg(paramsFile, why));
            for (int k = 1; k <= 17; ++k) fileParameters[k] = DeviceState.Parameters[k];
            for (int k = 1; k <= 12; ++k) fileBoolParameters[k] = DeviceState.BoolParameters[k];
        }
    } else if (command == QLatin1String("notes")) {
        // A listing needs no device; a note to add has its database open before the port.
        if (const std::optional<int> rc = StartNotesCommand(args, notes)) return *rc;
    } else if (command == QLatin1String("serial")) {
        if (const int rc = ParseSerialCommand(args, &serial)) return rc;
    } else if (command == QLatin1String("commission")) {
        if (const int rc = ParseCommissionCommand(args, &commission)) return rc;
    } else if (command == QLatin1String("identify") || command == QLatin1String("inputs") ||
               command == QLatin1String("counters") || command == QLatin1String("reset") ||
               command == QLatin1String("reset-partial")) {
        if (!args.isEmpty()) return CliFail(ExitUsage, QStringLiteral("%1 takes no arguments").arg(command));
    } else {
        return CliFail(ExitUsage, QStringLiteral("unknown command %1; see --help").arg(command));
    }

    if (port.isEmpty()) {
        const QString path = SettingsDir() + TOrbModCom().FileSaveCfg;
        ComConfigRecord rec;
        if (!ReadComConfigFile(path, rec))
            return CliFail(ExitFile, QStringLiteral("cannot read %1; give the port with --port").arg(path));
        port = rec.Text(ComConfigRecord::CablePort);
        if (port.isEmpty() || port == QLatin1String("None"))
            return CliFail(
                ExitPort,
                QStringLiteral("no cable port is chosen in %1; give the port with --port").arg(path));
    }

    Session s;
    s.port = port;
    SerialChannel& channel = s.link.Channel();
    channel.OpenPort(port, baud, pNone, db8bits, sbOne);
    if (!channel.IsOpen())
        return CliFail(ExitPort,
                       QStringLiteral("cannot open port %1: %2").arg(port, openErrorReason(channel)));
    channel.RaiseModemLines();
    s.link.SetReceiving(true);
    s.link.WaitUntilListening(1000);

    if (command == QLatin1String("identify")) {
        if (!IdentifyDevice()) return noTypeAnswer(port);
        const int type = DeviceState.DeviceType;
        CliOut(QStringLiteral("{\"type\":%1,\"name\":%2}")
                   .arg(type)
                   .arg(JsonString(DeviceTypeName(DeviceState.DeviceType))));
        return (type >= 1 && type <= 9)
                   ? ExitOk
                   : CliFail(ExitDevice, QStringLiteral("the device on %1 is not a known model").arg(port));
    }
    if (command == QLatin1String("watch")) {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + watchTime;
        int frames = 0;
        bool lost = false;
        QString lostReason;
        QObject::connect(&s.link, &DeviceLink::portLost, [&](const QString&, const QString& reason) {
            lost = true;
            lostReason = reason;
        });
        // Sleeps until something happens: the receiver wakes this thread for every frame, the
        // port for a hang-up, the timer at the end.
        QTimer endTimer;
        endTimer.setSingleShot(true);
        endTimer.setTimerType(Qt::PreciseTimer);
        bool over = false;
        // A timer may fire a little early: it is armed again for the rest, an hour at most at a
        // time (a timer's interval is an int of milliseconds).
        const auto arm = [&] {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() > 0)
                endTimer.start(std::min<std::chrono::milliseconds>(left, std::chrono::hours(1)));
            else
                over = true;
        };
        QObject::connect(&endTimer, &QTimer::timeout, arm);
        arm();
        while (!over) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (lost) return CliFail(ExitDevice, QStringLiteral("port lost: %1 (%2)").arg(port, lostReason));
            if (DeviceState.MonitorFrameReceived) {
                DeviceState.MonitorFrameReceived = false;
                ++frames;
                CliOut(
                    QStringLiteral("{\"type\":%1,\"inputs\":%2,\"outputs\":%3,\"alarms\":%4,\"analog\":%5}")
                        .arg(int(DeviceState.DeviceType))
                        .arg(boolArray(DeviceState.Inputs, 16), boolArray(DeviceState.Outputs, 16),
                             boolArray(DeviceState.Alarms, 16), analogArray()));
            }
        }
        if (frames == 0 && watchTime.count() > 0)
            return CliFail(ExitDevice,
                           QStringLiteral("no monitor frame arrived on %1 in %2 s").arg(port, args[1]));
        return ExitOk;
    }
    if (command == QLatin1String("reset")) {
        if (!ResetDevice())
            return CliFail(ExitDevice,
                           QStringLiteral("the device on %1 did not confirm the reset").arg(port));
        CliOut(QStringLiteral("{\"ok\":true}"));
        return ExitOk;
    }

    // It makes its own contact, and reports a silent device as a failed test.
    if (command == QLatin1String("commission")) return RunCommissionCommand(commission, port);
    // The rest depend on the generation.
    if (const int rc = identify(s)) return rc;
    if (command == QLatin1String("notes")) return FinishNotesAdd(notes, port);
    if (command == QLatin1String("serial")) return RunSerialCommand(serial, port);
    if (command == QLatin1String("inputs")) {
        if (!ReadInputs())
            return CliFail(ExitDevice, QStringLiteral("the device on %1 did not send its inputs").arg(port));
        CliOut(QStringLiteral("{\"inputs\":%1,\"analog\":%2}")
                   .arg(boolArray(DeviceState.Inputs, 16), analogArray()));
        return ExitOk;
    }
    if (command == QLatin1String("counters")) {
        for (int k = 1; k <= 8; ++k) DeviceState.Counters[k] = -1;
        if (!ReadCounters())
            return CliFail(ExitDevice,
                           QStringLiteral("the device on %1 did not send its counters").arg(port));
        QStringList v;
        for (int k = 1; k <= 8; ++k) v << QString::number(DeviceState.Counters[k]);
        CliOut(QStringLiteral("{\"counters\":[%1]}").arg(v.join(QLatin1Char(','))));
        return ExitOk;
    }
    if (command == QLatin1String("output")) {
        if (!SetOutput(on, output))
            return CliFail(
                ExitDevice,
                QStringLiteral("the device on %1 did not confirm output %2").arg(port).arg(output));
        CliOut(QStringLiteral("{\"ok\":true}"));
        return ExitOk;
    }
    if (command == QLatin1String("params")) {
        const CapabilitySet caps = CapabilitiesSnapshot();
        if (paramsWrite) {
            // What the Parameters window's edits would send: 0 disables, otherwise 1..9999.
            for (int k = 1; k <= 17; ++k) DeviceState.Parameters[k] = SendableParameter(fileParameters[k]);
            for (int k = 1; k <= 12; ++k) DeviceState.BoolParameters[k] = fileBoolParameters[k];
            if (!WriteAllParameters())
                return CliFail(
                    ExitDevice,
                    QStringLiteral("the device on %1 did not confirm a parameter write").arg(port));
            if (!ResetDevice())
                return CliFail(
                    ExitDevice,
                    QStringLiteral("the device on %1 did not confirm the reset after the write").arg(port));
            CliOut(QStringLiteral("{\"ok\":true}"));
            return ExitOk;
        }
        ClearParameters();
        if (!ReadAllParameters())
            return CliFail(ExitDevice,
                           QStringLiteral("the device on %1 did not send its parameters").arg(port));
        QStringList numeric, boolean;
        for (int k = 1; k <= 17; ++k) {
            if (caps.ParameterPresent[k])
                numeric << QStringLiteral("\"%1\":%2").arg(k).arg(int(DeviceState.Parameters[k]));
            else
                DeviceState.Parameters[k] = 0;
        }
        for (int k = 1; k <= 12; ++k) {
            if (caps.BoolParameterPresent[k])
                boolean << QStringLiteral("\"%1\":%2")
                               .arg(k)
                               .arg(DeviceState.BoolParameters[k] ? QStringLiteral("true")
                                                                  : QStringLiteral("false"));
            else
                DeviceState.BoolParameters[k] = false;
        }
        // The values are printed even when the file cannot be written: they are not lost.
        CliOut(QStringLiteral("{\"params\":{%1},\"bool\":{%2}}")
                   .arg(numeric.join(QLatin1Char(',')), boolean.join(QLatin1Char(','))));
        QString why;
        if (!paramsFile.isEmpty() && !WriteParameterFile(paramsFile, &why))
            return CliFail(ExitFile,
                           QStringLiteral("cannot write parameter file %1: %2").arg(paramsFile, why));
        return ExitOk;
    }
    // reset-partial
    if (!IsSecondGeneration())
        return CliFail(ExitDevice, QStringLiteral("the %1 on %2 has no partial counters")
                                       .arg(DeviceTypeName(DeviceState.DeviceType), port));
    if (!ResetPartialCounters())
        return CliFail(ExitDevice,
                       QStringLiteral("the device on %1 did not confirm the partial reset").arg(port));
    CliOut(QStringLiteral("{\"ok\":true}"));
    return ExitOk;
}
