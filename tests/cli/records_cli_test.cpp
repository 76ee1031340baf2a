// Test records end to end: qlm-cli commission against the simulated device and its simulated
// technician leaves one record per run, whatever ended it; records list/show/export read them.
#include "core/timingscale.h"
#include "simulator.h"
#include "support/measuredrecords.h"
#include "support/testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <memory>
#include <sys/types.h>

namespace {

// records list and other commands print one JSON object per line; SkipEmptyParts drops the empty
// piece after the final newline, so empty output gives an empty list rather than one blank entry.
QStringList Lines(const QString& out) {
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Text that is not a JSON object gives a null document whose object() is empty, so a malformed
// line surfaces as failed field checks rather than a crash.
QJsonObject Object(const QString& line) {
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

// "output_on 1 ok" ... one word list per step, for comparing the steps at a glance.
QStringList Steps(const QJsonObject& record) {
    // Each step becomes "kind channel ok|KO". A step without a channel reads as 0 through toInt(),
    // which is why the reset step appears as "reset 0 ok".
    QStringList out;
    for (const QJsonValue& v : record[QStringLiteral("steps")].toArray()) {
        const QJsonObject s = v.toObject();
        out << QStringLiteral("%1 %2 %3")
                   .arg(s[QStringLiteral("kind")].toString())
                   .arg(s[QStringLiteral("channel")].toInt())
                   .arg(s[QStringLiteral("ok")].toBool() ? QStringLiteral("ok") : QStringLiteral("KO"));
    }
    return out;
}

// Each test gets its own temporary folder and database file, so records written by one test never
// appear in another test's list or stats.
class RecordsCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        // This stops early with a hint when the executable has not been built, instead of failing
        // later on every command.
        ASSERT_TRUE(QFile::exists(BinPath(QStringLiteral("qlm-cli")))) << "build qlm-cli first";
        ASSERT_TRUE(dir.isValid());
        // Only the path is chosen here. Every records and commission command receives it through
        // --db, so each test reads back exactly what its own runs stored.
        db = dir.filePath(QStringLiteral("db.db"));
    }
    // Model 7 (outputs 1 and 4, input 2), serialized as C00001234.
    void StartSim(bool technician) {
        qlmsim::Options o;
        o.model = 7;
        o.technician = technician;
        // The toggle time is set only when the technician is on. Otherwise it is 0.
        o.toggleMs = technician ? 20 : 0;
        sim = std::make_unique<qlmsim::Simulator>(o);
        QString why;
        // start() can fail, and the reason comes back in why. With ASSERT the test stops here,
        // because every later step needs the port.
        ASSERT_TRUE(sim->start(&why)) << why.toStdString();
        SerializationData s;
        s.SerialNumber = 1234;
        s.CustomerCode = 2;
        // The serialization is set after start() and before any commission, so every run in the
        // test finds serial 1234 and customer 2 on the device.
        sim->setSerialization(s);
    }
    QStringList CommissionArgs(const QStringList& extra) const {
        // --port and --station come before the commission subcommand, and --db and the caller's
        // extras come after it. BENCH-7 is the station that records list later reports.
        return QStringList{QStringLiteral("--port"),
                           sim->portPath(),
                           QStringLiteral("--station"),
                           QStringLiteral("BENCH-7"),
                           QStringLiteral("commission"),
                           QStringLiteral("--db"),
                           db} +
               extra;
    }
    ProcessResult Cli(const QStringList& args) {
        // Runs qlm-cli to completion and returns its exit code, stdout and stderr.
        return RunProgram(BinPath(QStringLiteral("qlm-cli")), args);
    }
    QJsonObject Show(qint64 id) {
        // records show prints one record as one JSON line. The trailing newline is trimmed before
        // parsing.
        const ProcessResult r = Cli({QStringLiteral("records"), QStringLiteral("show"), QString::number(id),
                                     QStringLiteral("--db"), db});
        // EXPECT rather than ASSERT: a failed show still returns, as an empty object, so the
        // caller's field checks report what is missing.
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return Object(r.out.trimmed());
    }
    QStringList List(const QStringList& filters = {}) {
        const ProcessResult r =
            Cli(QStringList{QStringLiteral("records"), QStringLiteral("list"), QStringLiteral("--db"), db} +
                filters);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return Lines(r.out);
    }
    // Starts a commission in the background and waits until `line` is printed.
    void StartBackground(QProcess& cli, const QStringList& extra, const QString& line) {
        cli.start(BinPath(QStringLiteral("qlm-cli")), CommissionArgs(extra));
        ASSERT_TRUE(cli.waitForStarted());
        // readAllStandardOutput drains what has arrived so far, so output is added to background
        // across polls. That way a line split over two reads is still found. The caller must clear
        // background between runs, or the previous run's text satisfies the wait at once.
        ASSERT_TRUE(WaitUntil(
            [&] {
                background += QString::fromUtf8(cli.readAllStandardOutput());
                return background.contains(line);
            },
            30000))
            << background.toStdString();
    }

    // The fields are destroyed in reverse order: sim first, then the strings, and the temporary
    // folder with the database last.
    QTemporaryDir dir;
    QString db, background;
    // This stays null until StartSim, which only the commission tests call.
    std::unique_ptr<qlmsim::Simulator> sim;
};

TEST_F(RecordsCliTest, APassingRunLeavesItsRecordShownListedAndCertified) {
    // The technician is on here. The passing steps below include input 2 seen off and then on.
    StartSim(true);
    const QString json = dir.filePath(QStringLiteral("record.json"));
    // --seconds 1 holds each output on for one second. --record-json also writes the run's record
    // to a file, which is compared later with what records show prints.
    const ProcessResult r = RunProgram(BinPath(QStringLiteral("qlm-cli")),
                                       CommissionArgs({QStringLiteral("--seconds"), QStringLiteral("1"),
                                                       QStringLiteral("--record-json"), json}));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();

    // Only the serial filter is given, and exactly one record must match it, since this test made
    // one run on a fresh database.
    const QStringList listed = List({QStringLiteral("--serial"), QStringLiteral("1234")});
    ASSERT_EQ(listed.size(), 1);
    const QJsonObject head = Object(listed[0]);
    EXPECT_EQ(head[QStringLiteral("outcome")].toString(), QStringLiteral("pass"));
    EXPECT_EQ(head[QStringLiteral("label")].toString(), QStringLiteral("C00001234"));
    EXPECT_EQ(head[QStringLiteral("model")].toString(), QStringLiteral("QLM M7"));
    EXPECT_EQ(head[QStringLiteral("station")].toString(), QStringLiteral("BENCH-7"));
    EXPECT_EQ(head[QStringLiteral("seconds")].toInt(), 1);
    // The start time must be local time with a numeric offset (sign, hours, minutes), not a
    // trailing Z and not fractional seconds.
    EXPECT_TRUE(head[QStringLiteral("started")].toString().contains(
        QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)"))));
    // A different serial and a different outcome must each give an empty list, so the filters
    // really exclude records.
    EXPECT_TRUE(List({QStringLiteral("--serial"), QStringLiteral("1235")}).isEmpty());
    EXPECT_TRUE(List({QStringLiteral("--outcome"), QStringLiteral("fail")}).isEmpty());

    // toInteger keeps the full 64-bit id, which toInt() would clamp to int.
    const qint64 id = head[QStringLiteral("id")].toInteger();
    const ProcessResult show = Cli(
        {QStringLiteral("records"), QStringLiteral("show"), QString::number(id), QStringLiteral("--db"), db});
    ASSERT_EQ(show.code, 0);
    QFile f(json);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The stored record and the file written during the run must be the same bytes, including the
    // final newline.
    EXPECT_EQ(show.out, QString::fromUtf8(f.readAll()));

    const QJsonObject rec = Object(show.out.trimmed());
    // Both outputs are switched on and off in order, then the input is seen off and then on, and a
    // reset ends every run.
    EXPECT_EQ(Steps(rec), (QStringList{"output_on 1 ok", "output_off 1 ok", "output_on 4 ok",
                                       "output_off 4 ok", "input_off 2 ok", "input_on 2 ok", "reset 0 ok"}));
    // The measured on-time of an output held for one second, in the programs' scaled time.
    double scale = 1.0;
    // scale starts at 1.0. With scale 1.0 the accepted on-time is 950 ≤ onMs < 6000. With scale
    // 2.0 it is 1900 ≤ onMs < 11000.
    ParseTimingScale(qgetenv(kTimingScaleVariable).constData(), scale);
    // Index 1 is the "output_off 1" step in the order checked above. on_ms is read from that step.
    const int onMs = rec[QStringLiteral("steps")].toArray()[1].toObject()[QStringLiteral("on_ms")].toInt();
    EXPECT_GE(onMs, int(950 * scale));
    EXPECT_LT(onMs, int(5000 * scale) + 1000);

    // qlm-cli draws certificates through its module: without it beside the program, one line says
    // so and no file is written.
    QTemporaryDir alone;
    const QString program = alone.filePath(QStringLiteral("qlm-cli"));
    // The copy is the only program in its folder. Only def is linked beside it, so the certificate
    // module cannot be found next to this copy.
    ASSERT_TRUE(PlaceProgram(BinPath(QStringLiteral("qlm-cli")), program));
    ASSERT_TRUE(QFile::link(BinPath(QStringLiteral("def")), alone.filePath(QStringLiteral("def"))));
    const QString none = dir.filePath(QStringLiteral("none.pdf"));
    const ProcessResult missing =
        RunProgram(program, {QStringLiteral("records"), QStringLiteral("export"), QString::number(id),
                             QStringLiteral("--pdf"), none, QStringLiteral("--db"), db});
    // Exit code 2, exactly one line on stderr, and no PDF left behind.
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err.count(QLatin1Char('\n')), 1) << missing.err.toStdString();
    EXPECT_TRUE(missing.err.contains(QLatin1String("certificate module cannot be loaded")))
        << missing.err.toStdString();
    EXPECT_FALSE(QFile::exists(none));

    // Reading the certificate back as text needs pdftotext.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QLM_MISSING("no pdftotext (poppler-utils)");
    const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
    const ProcessResult exp = Cli({QStringLiteral("records"), QStringLiteral("export"), QString::number(id),
                                   QStringLiteral("--pdf"), pdf, QStringLiteral("--db"), db});
    ASSERT_EQ(exp.code, 0) << exp.err.toStdString();
    // "-" as the output name makes pdftotext print the text to stdout, where the serial label and
    // PASSED are looked for.
    const ProcessResult text = RunProgram(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    EXPECT_TRUE(text.out.contains(QLatin1String("C00001234"))) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QLatin1String("PASSED"))) << text.out.toStdString();
}

TEST_F(RecordsCliTest, EachWayARunEndsLeavesTheRightOutcomeAndSteps) {
    // The technician starts off, and the loop below resets it and the ignored requests before
    // every case. Only the first case turns the technician on.
    StartSim(false);
    struct Case {
        const char* what;
        // Each case sets the simulator up, starts the run and, for the Stop and link cases, ends
        // it from outside.
        std::function<void(QProcess&)> run; // drives the run to its end
        const char* outcome;
        QStringList steps;
    };
    const Case cases[] = {
        {"an output not confirmed on",
         [&](QProcess& cli) {
             sim->setTechnician(true);
             // The device is told to ignore this request. The expected steps then show output 4
             // not confirmed on, while the run still switches it off and resets.
             sim->setIgnoredRequests({QStringLiteral("s04")});
             cli.start(BinPath(QStringLiteral("qlm-cli")),
                       CommissionArgs({QStringLiteral("--seconds"), "1"}));
         },
         "fail",
         {"output_on 1 ok", "output_off 1 ok", "output_on 4 KO", "output_off 4 ok", "reset 0 ok"}},
        {"an input never seen on, then Stop",
         [&](QProcess& cli) {
             // With no technician, input 2 never goes on. The wait is for the line reporting it
             // seen off, and SIGTERM then plays the part of Stop, which ends the run as aborted.
             StartBackground(cli, {QStringLiteral("--seconds"), "1"},
                             QStringLiteral(R"({"phase":"input","input":2,"seen":"off"})"));
             ::kill(static_cast<pid_t>(cli.processId()), SIGTERM);
         },
         "aborted",
         {"output_on 1 ok", "output_off 1 ok", "output_on 4 ok", "output_off 4 ok", "input_off 2 ok",
          "input_on 2 KO", "reset 0 ok"}},
        {"Stop during an output",
         [&](QProcess& cli) {
             // 99 seconds keeps output 1 on well past the wait, so SIGINT arrives during the
             // on-time. The record still holds the off step and the reset.
             StartBackground(cli, {QStringLiteral("--seconds"), "99"},
                             QStringLiteral(R"({"phase":"output","output":1,"state":"on"})"));
             ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
         },
         "aborted",
         {"output_on 1 ok", "output_off 1 ok", "reset 0 ok"}},
        {"the link lost during an output",
         [&](QProcess& cli) {
             // The on-time runs out; then nothing answers any more.
             StartBackground(cli, {QStringLiteral("--seconds"), "3"},
                             QStringLiteral(R"({"phase":"output","output":1,"state":"on"})"));
             // After the simulator stops, the off and reset requests get no answer. Both are
             // recorded KO, and the outcome is error rather than aborted.
             sim->stop();
         },
         "error",
         {"output_on 1 ok", "output_off 1 KO", "reset 0 KO"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim->setTechnician(false);
        sim->setIgnoredRequests({});
        // The last case stops the simulator, so it is started again if the loop continues.
        if (!sim->running()) {
            QString why;
            ASSERT_TRUE(sim->start(&why)) << why.toStdString();
        }
        // Without clearing, the previous case's output would already contain the awaited line.
        background.clear();
        QProcess cli;
        c.run(cli);
        ASSERT_TRUE(cli.waitForFinished(60000));
        // All four endings exit with code 3, whatever the outcome stored.
        EXPECT_EQ(cli.exitCode(), 3) << cli.readAllStandardError().toStdString();
        // This takes the first listed record as this case's run, relying on records list putting
        // the latest run first.
        const QJsonObject rec = Show(Object(List().first())[QStringLiteral("id")].toInteger());
        EXPECT_EQ(rec[QStringLiteral("outcome")].toString(), QString::fromLatin1(c.outcome));
        EXPECT_EQ(Steps(rec), c.steps);
        // Every non-pass ending must store a reason and an end time.
        EXPECT_FALSE(rec[QStringLiteral("message")].toString().isEmpty());
        EXPECT_FALSE(rec[QStringLiteral("ended")].isNull());
    }
}

TEST_F(RecordsCliTest, AKilledRunIsAbortedAtTheNextStartButARunningOneIsLeftAlone) {
    StartSim(false);
    QProcess cli;
    // 99 seconds keeps the run on output 1 while the checks below happen.
    StartBackground(cli, {QStringLiteral("--seconds"), "99"},
                    QStringLiteral(R"({"phase":"output","output":1,"state":"on"})"));
    // Another program started beside a live run does not touch its record.
    QStringList listed = List();
    // records list, started beside the live run, still sees it as running. Only a run whose
    // process is gone is marked aborted.
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(Object(listed[0])[QStringLiteral("outcome")].toString(), QStringLiteral("running"));
    const qint64 id = Object(listed[0])[QStringLiteral("id")].toInteger();

    ::kill(static_cast<pid_t>(cli.processId()), SIGKILL);
    ASSERT_TRUE(cli.waitForFinished(30000));
    // Show is itself a new start of qlm-cli. By then the dead run's record must read aborted.
    const QJsonObject rec = Show(id);
    EXPECT_EQ(rec[QStringLiteral("outcome")].toString(), QStringLiteral("aborted"));
    // The steps done before the kill are kept.
    EXPECT_EQ(Steps(rec), QStringList{"output_on 1 ok"});
    EXPECT_EQ(rec[QStringLiteral("label")].toString(), QStringLiteral("C00001234"));
}

TEST_F(RecordsCliTest, RefusedRecordCommands) {
    // In order: no subcommand, show without an id, a non-numeric id, export without --pdf, an
    // outcome that is not one of the stored values, and a date with day 32.
    const QStringList bad[] = {
        {QStringLiteral("records")},
        {QStringLiteral("records"), QStringLiteral("show")},
        {QStringLiteral("records"), QStringLiteral("show"), QStringLiteral("x")},
        {QStringLiteral("records"), QStringLiteral("export"), QStringLiteral("1")},
        {QStringLiteral("records"), QStringLiteral("list"), QStringLiteral("--outcome"),
         QStringLiteral("good")},
        {QStringLiteral("records"), QStringLiteral("list"), QStringLiteral("--from"),
         QStringLiteral("32/01/26")},
    };
    for (const QStringList& args : bad) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const ProcessResult r = Cli(args + QStringList{QStringLiteral("--db"), db});
        // Usage errors exit with 1 and print nothing on stdout.
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.out.isEmpty());
    }
    const ProcessResult missing = Cli(
        {QStringLiteral("records"), QStringLiteral("show"), QStringLiteral("5"), QStringLiteral("--db"), db});
    EXPECT_EQ(missing.code, 2);
    EXPECT_TRUE(missing.err.contains(QLatin1String("no test record 5"))) << missing.err.toStdString();
}

// records stats against figures worked out by hand from the seeded values.
TEST_F(RecordsCliTest, StatsGiveTheHandComputedFigures) {
    // A NaN value is a measurement taken without a value. It counts in no_value and stays out of
    // mean, deviation and Cpk.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QString why;
    // Each row gives a name, value, lower limit, upper limit and serial. "AI2 mean" has limits
    // 3..5, "counter 1" only a lower limit of 10, and "free" none.
    ASSERT_TRUE(SeedMeasuredRecords(db, QStringLiteral("7f1c9a52-8f0e-4c1e-9a57-2b8f3f0d2a11"),
                                    QStringLiteral("BENCH-7"),
                                    {{"AI2 mean", 4.0, 3.0, 5.0, 1},
                                     {"AI2 mean", 4.2, 3.0, 5.0, 2},
                                     {"AI2 mean", 4.4, 3.0, 5.0, 3},
                                     {"AI2 mean", nan, 3.0, 5.0, 4},
                                     {"counter 1", 10, 10.0, std::nullopt, 1},
                                     {"counter 1", 12, 10.0, std::nullopt, 2},
                                     {"counter 1", 17, 10.0, std::nullopt, 3},
                                     {"free", 2, std::nullopt, std::nullopt, 1},
                                     {"free", 3, std::nullopt, std::nullopt, 2}},
                                    &why))
        << why.toStdString();
    struct Case {
        const char* what;
        QStringList args;
        int count, noValue;
        // A NaN expectation means the JSON field must be null.
        double mean, stddev, min, max; // NaN: null
        int outside;
        double cpk; // NaN: null
        const char* note;
    };
    const Case cases[] = {
        // mean 12.6 / 3; deviations -0.2, 0, 0.2: s = sqrt(0.08 / 2); Cpk = min(5 - 4.2, 4.2 - 3) / 0.6.
        {"both limits", {"--measurement", "AI2 mean"}, 3, 1, 4.2, 0.2, 4.0, 4.4, 0, 0.8 / 0.6, nullptr},
        {"one value",
         {"--measurement", "AI2 mean", "--serial", "2"},
         1,
         0,
         4.2,
         nan,
         4.2,
         4.2,
         0,
         nan,
         "needs two or more values that differ"},
        // mean 13; deviations -3, -1, 4: s = sqrt(26 / 2); the lower index (13 - 10) / 3s.
        {"lower limit only",
         {"--measurement", "counter 1"},
         3,
         0,
         13,
         std::sqrt(13.0),
         10,
         17,
         0,
         3 / (3 * std::sqrt(13.0)),
         "lower limit only: Cpk is the lower index"},
        {"no limits",
         {"--measurement", "free"},
         2,
         0,
         2.5,
         std::sqrt(0.5),
         2,
         3,
         0,
         nan,
         "no limits stored with the measurement"},
        {"unknown", {"--measurement", "nothing"}, 0, 0, nan, nan, nan, nan, 0, nan, "no values"},
    };
    const auto expectNear = [nan](const QJsonObject& o, const char* key, double want) {
        const QJsonValue v = o[QString::fromLatin1(key)];
        if (std::isnan(want))
            EXPECT_TRUE(v.isNull()) << key;
        else
            EXPECT_NEAR(v.toDouble(nan), want, 1e-9) << key;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r =
            Cli(QStringList{QStringLiteral("records"), QStringLiteral("stats"), QStringLiteral("--db"), db} +
                c.args);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const QJsonObject o = Object(r.out);
        // The default of -1 makes a missing count fail rather than read as 0.
        EXPECT_EQ(o[QStringLiteral("count")].toInt(-1), c.count);
        EXPECT_EQ(o[QStringLiteral("no_value")].toInt(-1), c.noValue);
        expectNear(o, "mean", c.mean);
        expectNear(o, "stddev", c.stddev);
        expectNear(o, "min", c.min);
        expectNear(o, "max", c.max);
        EXPECT_EQ(o[QStringLiteral("outside")].toInt(-1), c.outside);
        expectNear(o, "cpk", c.cpk);
        EXPECT_EQ(o[QStringLiteral("cpk_note")].toString(), QString::fromLatin1(c.note));
    }
    const ProcessResult bare =
        Cli({QStringLiteral("records"), QStringLiteral("stats"), QStringLiteral("--db"), db});
    EXPECT_EQ(bare.code, 1);
    EXPECT_TRUE(bare.err.contains(QLatin1String("--measurement"))) << bare.err.toStdString();
}

} // namespace
