/*
 * Parses and runs the commission command in two forms: the fixed test with seconds, pump mode and
 * an optional parameter file, or a test plan whose operator checks are answered on the command
 * line. It also checks and prints a plan for plans check. ParseCommissionCommand checks every word
 * and loads the plan or parameter file into the CommissionCommand before any port is opened.
 * RunCommissionCommand then opens the records database, writes the parameters if given, runs the
 * recorded test, and prints one JSON line per event and a final result line. A failed test exits 3
 * even when keeping the record also failed; a passed one exits 2 when its record or parameter
 * entry was not kept.
 */
#include "commissioncmd.h"

#include "cliout.h"
#include "core/durablefile.h"
#include "core/stationsettings.h"
#include "core/stopsignals.h"
#include "files/paramfile.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "records/paramwritelog.h"
#include "records/recorder.h"
#include "records/testrecord.h"
#include "recordscmd.h"
#include "station/commissioning.h"
#include "station/identify.h"
#include "station/planrunner.h"

#include <QFileInfo>
#include <cstdio>
#include <functional>

namespace {

// Appended to every usage error, so a refused word always shows both forms of the command.
const char kUsage[] =
    "usage: commission [--seconds S] [--pump] [--params FILE] [--db FILE] [--record-json "
    "FILE], with S from 1 to 99, or commission --plan FILE [--answer NAME=yes|no]... [--db FILE] "
    "[--record-json FILE]";

// Returns the value with its JSON quotes already in place, so callers insert it without
// JsonString.
QString onOff(bool on) {
    return on ? QStringLiteral("\"on\"") : QStringLiteral("\"off\"");
}

// Always returns ExitUsage, for `return usage(...)`.
int usage(const QString& message) {
    return CliFail(ExitUsage, message + QStringLiteral("; ") + QString::fromLatin1(kUsage));
}

// Ten significant digits in the shortest form: 4.1 prints as "4.1", 0.000001 as "1e-06"; the
// output is always a valid JSON number for finite values.
QString number(double v) {
    return QString::number(v, 'g', 10);
}

// An absent limit prints as JSON null, meaning that side is open.
QString optionalNumber(const std::optional<double>& v) {
    return v ? number(*v) : QStringLiteral("null");
}

// The commissioning's progress lines, the same with or without a plan.
void printEvent(const CommissioningEvent& e) {
    // Event kinds not handled below print nothing.
    switch (e.kind) {
    case CommissioningEvent::Contact:
        // For Contact the channel field carries the device type, which is also looked up for the
        // name.
        CliOut(QStringLiteral("{\"phase\":\"contact\",\"type\":%1,\"name\":%2}")
                   .arg(e.channel)
                   .arg(JsonString(DeviceTypeName(static_cast<uint8_t>(e.channel)))));
        break;
    case CommissioningEvent::OutputSwitched:
        CliOut(QStringLiteral("{\"phase\":\"output\",\"output\":%1,\"state\":%2%3}")
                   .arg(e.channel)
                   .arg(onOff(e.on))
                   .arg(e.pumpFor ? QStringLiteral(",\"pump_for\":%1").arg(e.pumpFor) : QString()));
        break;
    case CommissioningEvent::InputSeen:
        CliOut(
            QStringLiteral("{\"phase\":\"input\",\"input\":%1,\"seen\":%2}").arg(e.channel).arg(onOff(e.on)));
        break;
    case CommissioningEvent::ResetDone:
        CliOut(QStringLiteral("{\"phase\":\"reset\",\"ok\":%1}")
                   .arg(e.on ? QStringLiteral("true") : QStringLiteral("false")));
        break;
    default:
        break;
    }
}

// --answer NAME=yes|no
bool parseAnswer(const QString& value, QString* name, bool* yes) {
    // Rejects a value with no '=' (indexOf gives -1) and one starting with '=' (an empty name).
    const int eq = value.indexOf(QLatin1Char('='));
    if (eq < 1) return false;
    *name = value.left(eq);
    // The answer word is compared without case, the name is kept as given: "Seal=YES" gives name
    // "Seal" and yes true; "Seal=y" is refused.
    const QString word = value.mid(eq + 1).toLower();
    if (word != QLatin1String("yes") && word != QLatin1String("no")) return false;
    *yes = word == QLatin1String("yes");
    return true;
}

// The plan's words checked against the rest of the command line, before the port is opened.
int checkPlan(const QString& file, CommissionCommand* command, bool plainOptions) {
    // The plan sets seconds, pump mode and parameter file itself, so any of --seconds, --pump or
    // --params is refused before the plan file is even read.
    if (plainOptions)
        return usage(
            QStringLiteral("--plan gives its own seconds, pump mode and parameter file: --seconds, --pump "
                           "and --params go without it"));
    TestPlan plan;
    QString why;
    if (!LoadTestPlan(file, &plan, &why))
        return CliFail(ExitFile, QStringLiteral("test plan %1 is refused: %2").arg(file, why));
    const QStringList checks = plan.CheckNames();
    // Every answer given must name a check of the plan, and below every check of the plan must
    // have an answer; together they leave AskOperator nothing to guess.
    for (auto it = command->answers.cbegin(); it != command->answers.cend(); ++it)
        if (!checks.contains(it.key()))
            return usage(
                QStringLiteral("the plan %1 has no operator check named \"%2\"").arg(plan.Name, it.key()));
    for (const QString& c : checks)
        if (!command->answers.contains(c))
            return usage(
                QStringLiteral("the plan %1 asks the operator check \"%2\": give --answer %2=yes or %2=no")
                    .arg(plan.Name, c));
    // --operator wins; station.cfg's operator is used only when it is empty.
    command->operatorName = CliOperatorOverride();
    if (command->operatorName.isEmpty()) command->operatorName = LoadStationSettings().Operator;
    // An empty operator name is accepted unless the plan requires one.
    if (plan.OperatorRequired && command->operatorName.isEmpty())
        return usage(
            QStringLiteral("the plan %1 needs the operator's name: give --operator NAME or set it in the "
                           "options window")
                .arg(plan.Name));
    // Storing the plan is what makes RunCommissionCommand take the plan path.
    command->plan = plan;
    return 0;
}

// After the run: the record's fate told, and --record-json written. False when either failed.
bool keepRecord(const CommissionCommand& command, const TestRecord& record, const QString& database,
                const QString& storeError) {
    // Both failures are reported on stderr, and --record-json is still written when the store
    // failed, so the record is not lost.
    bool kept = storeError.isEmpty();
    if (!kept)
        CliFail(ExitFile, QStringLiteral("the test record was not kept in %1: %2").arg(database, storeError));
    QString why;
    if (!command.recordJson.isEmpty() &&
        !WriteFileDurably(command.recordJson, RecordJson(record, true).toUtf8() + '\n', &why)) {
        CliFail(ExitFile, QStringLiteral("cannot write %1: %2").arg(command.recordJson, why));
        kept = false;
    }
    return kept;
}

void printMeasurement(const Measurement& m) {
    // All eight values are filled by one multi-argument arg, so a step name or detail holding "%2"
    // is not substituted again.
    CliOut(QStringLiteral("{\"phase\":\"measurement\",\"step\":%1,\"name\":%2,\"value\":%3,\"unit\":%4,"
                          "\"low\":%5,\"high\":%6,\"outcome\":\"%7\",\"detail\":%8}")
               .arg(JsonString(m.Step), JsonString(m.Name), number(m.Value), JsonString(m.Unit),
                    optionalNumber(m.Low), optionalNumber(m.High), MeasurementOutcomeName(m.Outcome),
                    JsonString(m.Detail)));
}

int runPlan(const CommissionCommand& command, const QString& port, RecordStore& store,
            const QString& database) {
    PlanRunner run(*command.plan);
    // Ctrl+C, SIGINT or SIGTERM call run.Stop while this object lives, for the whole run below.
    StopSignals stopSignals([&] { run.Stop(); });
    run.Operator = command.operatorName;
    run.AskOperator = [&](const PlanStep& s) -> std::optional<bool> {
        // value() gives false for a missing name, but checkPlan has ensured each check has an
        // answer.
        const bool yes = command.answers.value(s.CheckName);
        CliOut(QStringLiteral("{\"phase\":\"operator\",\"check\":%1,\"question\":%2,\"answer\":\"%3\"}")
                   .arg(JsonString(s.CheckName), JsonString(s.Question),
                        yes ? QStringLiteral("yes") : QStringLiteral("no")));
        return yes;
    };
    run.OnStep = [](int index, const PlanStep& s) {
        CliOut(QStringLiteral("{\"phase\":\"step\",\"step\":%1,\"kind\":\"%2\",\"name\":%3}")
                   .arg(index + 1)
                   .arg(PlanStepKindName(s.Kind), JsonString(s.Name)));
    };
    run.OnMeasurement = printMeasurement;
    run.Procedure().OnEvent = printEvent;
    // Each failure is told on stderr as it happens, naming the port; the result line follows at
    // the end.
    run.Procedure().OnFailure = [&](CommissioningFailure why, int channel) {
        std::fprintf(stderr, "qlm-cli: %s on %s\n", qPrintable(CommissioningFailureText(why, channel)),
                     qPrintable(port));
    };
    TestRecord record;
    QString why;
    const PlanOutcome outcome = RunPlanRecorded(run, &store, CliStationOverride(), &record, &why);
    const bool recordKept = keepRecord(command, record, database, why);
    // A marginal outcome counts as passed: result OK and, with the record kept, exit 0.
    const bool passed = outcome == PlanOutcome::Pass || outcome == PlanOutcome::Marginal;
    CliOut(QStringLiteral("{\"result\":\"%1\",\"outcome\":\"%2\",\"plan\":%3,\"reason\":%4}")
               .arg(passed ? QStringLiteral("OK") : QStringLiteral("KO"), PlanOutcomeName(outcome),
                    JsonString(command.plan->Name), JsonString(run.Message())));
    // A failed plan exits ExitDevice even when the record was not kept; keepRecord has already
    // reported that on stderr.
    if (!passed) {
        CliFail(ExitDevice, QStringLiteral("test plan %1 on %2 ended %3: %4")
                                .arg(command.plan->Name, port, PlanOutcomeName(outcome), run.Message()));
        return ExitDevice;
    }
    return recordKept ? ExitOk : ExitFile;
}

} // namespace

int ParseCommissionCommand(const QStringList& argsIn, CommissionCommand* command) {
    // Worked on a copy, since options are taken off the front one at a time.
    QStringList args = argsIn;
    QString planFile;
    bool plainOptions = false;
    while (!args.isEmpty()) {
        const QString opt = args.takeFirst();
        // --pump, --seconds and --params set plainOptions, which checkPlan refuses alongside
        // --plan.
        if (opt == QLatin1String("--pump")) {
            command->pump = true;
            plainOptions = true;
        } else if (opt == QLatin1String("--plan") || opt == QLatin1String("--answer")) {
            if (args.isEmpty()) return usage(QStringLiteral("%1 needs a value").arg(opt));
            const QString value = args.takeFirst();
            if (opt == QLatin1String("--plan")) {
                if (value.isEmpty()) return usage(QStringLiteral("the plan file name is empty"));
                planFile = value;
                continue;
            }
            QString name;
            bool yes = false;
            if (!parseAnswer(value, &name, &yes))
                return usage(QStringLiteral("--answer needs NAME=yes or NAME=no, not \"%1\"").arg(value));
            // A repeated check name is refused rather than letting the later answer overwrite the
            // earlier one.
            if (command->answers.contains(name))
                return usage(QStringLiteral("--answer %1 is given twice").arg(name));
            command->answers.insert(name, yes);
        } else if (opt == QLatin1String("--seconds") || opt == QLatin1String("--params") ||
                   opt == QLatin1String("--db") || opt == QLatin1String("--record-json")) {
            if (args.isEmpty()) return usage(QStringLiteral("%1 needs a value").arg(opt));
            const QString value = args.takeFirst();
            if (opt == QLatin1String("--seconds") || opt == QLatin1String("--params")) plainOptions = true;
            if (opt == QLatin1String("--db") || opt == QLatin1String("--record-json")) {
                if (value.isEmpty()) return usage(QStringLiteral("%1 needs a file name").arg(opt));
                (opt == QLatin1String("--db") ? command->database : command->recordJson) = value;
                continue;
            }
            if (opt == QLatin1String("--params")) {
                if (value.isEmpty()) return usage(QStringLiteral("the parameter file name is empty"));
                command->paramsFile = value;
                continue;
            }
            bool ok = false;
            // toInt refuses "3.5" and "3s"; the accepted range is 1 to 99 seconds.
            command->seconds = value.toInt(&ok);
            if (!ok || command->seconds < 1 || command->seconds > 99)
                return usage(QStringLiteral("--seconds must be 1..99, not \"%1\"").arg(value));
        } else {
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(opt));
        }
    }
    // With --plan the plan check decides the result; the parameter file code below is not reached.
    if (!planFile.isEmpty()) return checkPlan(planFile, command, plainOptions);
    if (!command->answers.isEmpty()) return usage(QStringLiteral("--answer goes with --plan"));
    if (command->paramsFile.isEmpty()) return 0;
    // Refused before the port is opened: a bad file sends nothing.
    const QString& file = command->paramsFile;
    if (!QFileInfo(file).isFile())
        return CliFail(ExitFile,
                       QStringLiteral("parameter file %1 does not exist or is not a file").arg(file));
    QString why;
    // Reading the file fills DeviceState's parameters, which are copied into the command next.
    if (!ReadParameterFile(file, &why, ParamFileCheck::RequireSection))
        return CliFail(ExitFile, QStringLiteral("parameter file %1 is refused: %2").arg(file, why));
    // Indices 1 to 17 and 1 to 12 are copied. RunCommissionCommand copies them back into
    // DeviceState after identifying the device, right before the write.
    for (int k = 1; k <= 17; ++k) command->parameters[k] = DeviceState.Parameters[k];
    for (int k = 1; k <= 12; ++k) command->boolParameters[k] = DeviceState.BoolParameters[k];
    return 0;
}

int RunCommissionCommand(const CommissionCommand& command, const QString& port) {
    Commissioning test;
    // Set by a stop signal, so the steps before the test starts can end with a Stopped KO.
    bool stopped = false;
    StopSignals stopSignals([&] {
        stopped = true;
        test.Stop();
    });
    // Tells the reason on stderr and as a KO result line, and returns ExitDevice.
    auto ko = [&](const QString& reason) {
        CliFail(ExitDevice, QStringLiteral("commissioning on %1 failed: %2").arg(port, reason));
        CliOut(QStringLiteral("{\"result\":\"KO\",\"reason\":%1}").arg(JsonString(reason)));
        return int(ExitDevice);
    };

    // The record's database first: a run that could not be recorded does not touch the device.
    RecordStore store;
    const QString database = command.database.isEmpty() ? DefaultRecordsDatabase() : command.database;
    QString why;
    if (!store.Open(database, &why))
        return CliFail(ExitFile, QStringLiteral("cannot open the test records in %1: %2").arg(database, why));
    // The plan path uses the opened store and does its own contact; nothing below runs for it.
    if (command.plan) return runPlan(command, port, store, database);

    bool paramsKept = true; // the parameter write's entry, when there was one
    if (!command.paramsFile.isEmpty()) {
        switch (IdentifyAndCheckModel()) {
        case ModelCheck::NoAnswer:
            return ko(CommissioningFailureText(CommissioningFailure::NoContact, 0));
        case ModelCheck::UnknownType:
            return ko(CommissioningFailureText(CommissioningFailure::NotRecognised, DeviceState.DeviceType));
        case ModelCheck::Known:
            break;
        }
        // A stop during identification ends the run before any parameter is sent.
        if (stopped) return ko(CommissioningFailureText(CommissioningFailure::Stopped, 0));
        for (int k = 1; k <= 17; ++k) DeviceState.Parameters[k] = command.parameters[k];
        for (int k = 1; k <= 12; ++k) DeviceState.BoolParameters[k] = command.boolParameters[k];
        QString notKept;
        // The write and its reset are recorded in the store with the command as the source;
        // notKept receives the reason when the entry could not be stored.
        const bool written = RunRecordedParameterWrite(
            &store, ParamWriteSource::Command(QStringLiteral("qlm-cli commission"), command.paramsFile),
            CliStationOverride(), [](ParameterWriteRun* run) { return WriteLoadedParameters(run); },
            &notKept);
        // A lost entry does not stop the test, but it turns a later pass into exit 2.
        paramsKept = notKept.isEmpty();
        if (!paramsKept)
            CliFail(ExitFile,
                    QStringLiteral("the parameter write was not kept in %1: %2").arg(database, notKept));
        if (!written)
            return ko(
                QStringLiteral("the device did not confirm the parameters of %1 or the reset after them")
                    .arg(command.paramsFile));
        CliOut(QStringLiteral("{\"phase\":\"params\",\"file\":%1,\"state\":\"written\"}")
                   .arg(JsonString(command.paramsFile)));
    }
    // Stopped before the test began (while the values went in, the device took them and was
    // reset): nothing is switched.
    if (stopped) return ko(CommissioningFailureText(CommissioningFailure::Stopped, 0));

    test.Seconds = command.seconds;
    test.PumpMode = command.pump;
    test.OnEvent = printEvent;
    test.OnFailure = [&](CommissioningFailure why, int channel) {
        std::fprintf(stderr, "qlm-cli: %s on %s\n", qPrintable(CommissioningFailureText(why, channel)),
                     qPrintable(port));
    };

    TestRecord record;
    // The parameter file's name goes into the record; the test's result and the store's error come
    // back separately.
    const bool passed = RunRecorded(test, &store, command.paramsFile, CliStationOverride(), &record, &why);
    const bool recordKept = keepRecord(command, record, database, why) && paramsKept;
    if (passed) {
        CliOut(QStringLiteral("{\"result\":\"OK\"}"));
        return recordKept ? ExitOk : ExitFile;
    }
    // The reason is the test's first failure and its channel; exit 3 whatever became of the
    // record.
    CliOut(QStringLiteral("{\"result\":\"KO\",\"reason\":%1}")
               .arg(JsonString(CommissioningFailureText(test.FirstFailure(), test.FirstFailureChannel()))));
    return ExitDevice;
}

int RunPlansCommand(const QStringList& argsIn) {
    QStringList args = argsIn;
    // Exactly "check FILE" is accepted, and a FILE starting with "--" counts as a misplaced
    // option.
    if (args.value(0) != QLatin1String("check") || args.size() != 2 ||
        args[1].startsWith(QLatin1String("--")))
        return CliFail(ExitUsage, QStringLiteral("usage: plans check FILE"));
    const QString file = args[1];
    TestPlan plan;
    QString why;
    if (!LoadTestPlan(file, &plan, &why))
        return CliFail(ExitFile, QStringLiteral("test plan %1 is refused: %2").arg(file, why));
    const QStringList words = DescribeTestPlan(plan);
    QStringList models;
    for (int m : plan.Models) models << QString::number(m);
    // The first three lines of DescribeTestPlan form the plan's "text"; the lines after them
    // belong to the steps, one each.
    CliOut(QStringLiteral("{\"plan\":%1,\"models\":[%2],\"sha256\":\"%3\",\"steps\":%4,\"text\":%5}")
               .arg(JsonString(plan.Name), models.join(QLatin1Char(',')), plan.Sha256)
               .arg(plan.Steps.size())
               .arg(JsonString(words.mid(0, 3).join(QStringLiteral("; ")))));
    // Step i gets description line i + 3; value() gives an empty text when the description has
    // fewer lines.
    for (std::size_t i = 0; i < plan.Steps.size(); ++i)
        CliOut(QStringLiteral("{\"step\":%1,\"kind\":\"%2\",\"text\":%3}")
                   .arg(i + 1)
                   .arg(PlanStepKindName(plan.Steps[i].Kind), JsonString(words.value(int(i) + 3))));
    return ExitOk;
}
