// Test plans: what the reader refuses and where, how a value is held to its limits and marginal
// band, and whole plans run against the simulated controller on a pseudo-terminal through the
// real channel and receiver thread, on a fiftieth of the real waits.
#include "core/timing.h"
#include "protocol/devicestate.h"
#include "records/recorder.h"
#include "station/planrunner.h"
#include "station/testplan.h"
#include "support/scopedtiming.h"
#include "support/simulatedline.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

using std::chrono::milliseconds;

// Parameter 5 is 22 in the file; the simulator's fresh device holds 50 there.
const char kParams[] = "[Parametri]\nPARAM_01=7\nPARAM_05=22\nPARAM_13=300\n[ParametriBool]\nPARAM_B_2=1\n";

// A model 8 plan in the shape of the shipped example: raw 0..255 as 0..10.2 bar.
QByteArray RichPlan(const char* models = "[8]", const char* extra = "") {
    // Builds the plan text around the caller's pieces: `models` becomes the JSON array after
    // "models", and `extra` goes straight after its comma, so any extra keys must end with their
    // own comma. The steps run identify, parameters, analog, counters, operator, reset, which are
    // indices 0 to 5 for the runs' `atStep`. With a factor of 0.04, raw 200 reads as 8 bar, above
    // the high limit 7, and raw 85 reads as 3.4 bar, between the limit 3 and the marginal edge
    // 3.5.
    return QByteArray(R"({
  "name": "bench plan",
  "models": )") +
           models + R"(,)" + extra + R"(
  "steps": [
    {"step": "identify"},
    {"step": "parameters", "file": "params.ini"},
    {"step": "analog", "name": "pressure", "input": 1, "samples": 4, "seconds": 1,
     "scale": {"factor": 0.04, "unit": "bar"},
     "low": 3.0, "high": 7.0, "marginal_low": 3.5, "marginal_high": 6.5},
    {"step": "counters", "checks": [{"counter": 1, "at_least": 1000}, {"counter": 2, "changed_by": 0}]},
    {"step": "operator", "check": "leds", "question": "Do the LEDs light?"},
    {"step": "reset"}
  ]
})";
}

// The plans' parameter file, beside them in `dir`.
void WriteParams(const QTemporaryDir& dir) {
    // A failed ASSERT here returns only from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop their own SetUp as well.
    ASSERT_TRUE(dir.isValid());
    // The name must match the "file" of RichPlan's parameters step, because the reader resolves it
    // against the directory it is given.
    QFile f(dir.filePath(QStringLiteral("params.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The QFile closes when it goes out of scope at the end of the function, so the contents are
    // on disk before any plan is parsed.
    f.write(kParams);
}

// Each test gets a fresh temporary directory that already holds params.ini.
class PlanFiles : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(WriteParams(dir)); }
    // Passes the temporary directory as the plan's base, so relative "file" names in the plan
    // resolve beside params.ini.
    bool Parse(const QByteArray& text, TestPlan* plan, QString* error) {
        return ParseTestPlan(text, dir.path(), plan, error);
    }
    QTemporaryDir dir;
};

// Each text must be refused, and the error must contain the `says` fragment, which gives a
// position for JSON faults and a step, key or model for plan faults. It is a substring check, so
// wording around the fragment is free.
TEST_F(PlanFiles, TheReaderRefusesWhatIsWrongAndSaysWhere) {
    struct Case {
        const char* name;
        QByteArray text;
        const char* says;
    };
    const Case cases[] = {
        {"a missing comma", "{\n  \"name\": \"x\"\n  \"models\": [8]\n}", "line 3, column 4"},
        {"a cut-off text", "{\"name\": \"é\",\n\"models\": [", "line 2, column 12"},
        {"text after the object", "{}\n\n  x", "line 3, column 3"},
        {"no object", "[1, 2]", "one JSON object"},
        {"an unknown step", R"({"name":"x","models":[8],"steps":[{"step":"identify"},{"step":"dance"}]})",
         "step 2: unknown step \"dance\""},
        {"a misspelt limit",
         R"({"name":"x","models":[8],"steps":[{"step":"identify"},{"step":"analog","input":1,"hihg":3}]})",
         "step 2 (analog): unknown key \"hihg\""},
        {"a marginal band outside the limits",
         R"({"name":"x","models":[8],"steps":[{"step":"identify"},
            {"step":"analog","input":1,"low":1,"high":5,"marginal_high":6}]})",
         "\"marginal_high\" must lie within the limits"},
        {"an analog input the model lacks",
         R"({"name":"x","models":[8,7],"steps":[{"step":"identify"},{"step":"analog","input":1,"low":1}]})",
         "QLM M7 has no analog input 1"},
        {"a counter check with two relations",
         R"({"name":"x","models":[8],"steps":[{"step":"identify"},
            {"step":"counters","checks":[{"counter":1,"equal_to":3,"at_least":2}]}]})",
         "check 1: needs exactly one of"},
        {"no identification first", R"({"name":"x","models":[8],"steps":[{"step":"reset"}]})",
         "a plan starts with \"identify\""},
        {"a reset before the end",
         R"({"name":"x","models":[8],"steps":[{"step":"identify"},{"step":"reset"},{"step":"outputs"}]})",
         "the reset can only be the last step"},
        {"a parameter file that is not there",
         R"({"name":"x","models":[8],"steps":[{"step":"identify"},{"step":"parameters","file":"none.ini"}]})",
         "none.ini does not exist"},
        {"a model that does not exist", R"({"name":"x","models":[10],"steps":[{"step":"identify"}]})",
         "no type code 1..9"},
        {"two checks of one name",
         R"({"name":"x","models":[8],"steps":[{"step":"identify"},
            {"step":"operator","check":"a","question":"?"},{"step":"operator","check":"a","question":"?"}]})",
         "a check named \"a\" comes earlier"},
    };
    // SCOPED_TRACE labels any failure with the case name. A fresh plan and error string are made
    // for every case, so no result carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlan plan;
        QString error;
        EXPECT_FALSE(Parse(c.text, &plan, &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
    }
}

// 1234 is a marker: the file sets parameter 5 to 22, so if parsing wrote into the shared
// DeviceState, the marker would be gone.
TEST_F(PlanFiles, TheReaderKeepsEverySettingAndLeavesTheDeviceStateAlone) {
    DeviceState.Parameters[5] = 1234;
    TestPlan plan;
    QString error;
    ASSERT_TRUE(Parse(RichPlan("[8]", R"("operator_required": true,)"), &plan, &error))
        << error.toStdString();
    EXPECT_EQ(DeviceState.Parameters[5], 1234) << "reading the plan changed the windows' parameters";
    EXPECT_TRUE(plan.OperatorRequired);
    EXPECT_TRUE(plan.Fits(8));
    EXPECT_FALSE(plan.Fits(7));
    ASSERT_EQ(plan.Steps.size(), 6u);
    // Step 1 is the parameters step; 22 comes from PARAM_05 in kParams and the bool from
    // PARAM_B_2=1.
    EXPECT_EQ(plan.Steps[1].Parameters[5], 22);
    EXPECT_TRUE(plan.Steps[1].BoolParameters[2]);
    const PlanStep& a = plan.Steps[2];
    EXPECT_EQ(a.Name, QStringLiteral("pressure"));
    EXPECT_TRUE(a.Scaled);
    EXPECT_EQ(a.Unit, QStringLiteral("bar"));
    EXPECT_EQ(a.MarginLow, 3.5);
    EXPECT_EQ(plan.Steps[3].Counters.size(), 2u);
    // Only the operator step names a check, so "leds" is the only name.
    EXPECT_EQ(plan.CheckNames(), QStringList{QStringLiteral("leds")});
    // 64 is the length of a SHA-256 digest written as hex, 32 bytes at two characters each.
    EXPECT_EQ(plan.Sha256.size(), 64);
    // Leaves parameter 5 at 0 for the tests that follow.
    DeviceState.Parameters[5] = 0;
}

// Inside the marginal band, edges included, is pass. Between the band and the limits, the limits
// included, is marginal. Beyond the limits is fail. So 3 is marginal and 2.99 fails.
TEST(PlanLimits, AValueIsPassMarginalOrFail) {
    struct Case {
        double value;
        MeasurementOutcome expected;
    };
    // Limits 3..7, marginal band 3.5..6.5; the limits and band edges themselves are inside.
    const Case cases[] = {
        {5, MeasurementOutcome::Pass},     {3.5, MeasurementOutcome::Pass},
        {6.5, MeasurementOutcome::Pass},   {3.4, MeasurementOutcome::Marginal},
        {3, MeasurementOutcome::Marginal}, {6.9, MeasurementOutcome::Marginal},
        {2.99, MeasurementOutcome::Fail},  {7.01, MeasurementOutcome::Fail},
    };
    // The arguments are value, low, high, marginal low and marginal high.
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyMeasurement(c.value, 3.0, 7.0, 3.5, 6.5), c.expected) << c.value;
    // An open side holds nothing; no band means no marginal.
    EXPECT_EQ(ClassifyMeasurement(1e9, 3.0, std::nullopt, std::nullopt, std::nullopt),
              MeasurementOutcome::Pass);
    // Without a band, a value just above the low limit is still a plain pass.
    EXPECT_EQ(ClassifyMeasurement(3.1, 3.0, 7.0, std::nullopt, std::nullopt), MeasurementOutcome::Pass);
}

struct RunCase {
    const char* name;
    const char* models;
    // Spliced after the models array like RichPlan's `extra`, so it must end with a comma or be
    // empty.
    const char* extra; // more plan keys
    std::function<void(qlmsim::Simulator&)> setUp;
    // As step `index` (0-based) starts: a stop, a change at the device.
    std::function<void(int index, PlanRunner&, qlmsim::Simulator&)> atStep;
    bool answer; // the operator's answer to "leds"
    PlanOutcome outcome;
    // An empty fragment is contained in every message, so "" leaves the message unchecked.
    const char* message; // contained in the run's message
    // Measurement names with their outcomes, as "name=pass", in order; empty: not checked.
    const char* measurements;
};

const RunCase kRuns[] = {
    {"everything within its limits passes", "[8]", "", nullptr, nullptr, true, PlanOutcome::Pass, "",
     "parameters read back=pass pressure mean=pass pressure min=pass pressure max=pass counter 1=pass "
     "counter 2 change=pass leds=pass"},
    {"an analog input outside its limits fails naming the measurement", "[8]", "",
     [](qlmsim::Simulator& s) { s.setAnalog(1, 200); }, nullptr, true, PlanOutcome::Fail,
     "pressure mean is 8 bar, above its high limit 7 bar",
     "parameters read back=pass pressure mean=fail pressure min=fail pressure max=fail"},
    {"inside the marginal band is marginal", "[8]", "", [](qlmsim::Simulator& s) { s.setAnalog(1, 85); },
     nullptr, true, PlanOutcome::Marginal, "pressure mean is marginal", ""},
    {"a device that does not take parameter 5 fails naming it with both values", "[8]", "",
     [](qlmsim::Simulator& s) { s.setParameterRefused(5, true); }, nullptr, true, PlanOutcome::Fail,
     "parameter 5 is 50, expected 22 (written 22, read 50)", "parameter 5=fail"},
    {"a plan that goes on after a failure still measures the rest", "[8]", R"("continue_on_failure": true,)",
     [](qlmsim::Simulator& s) { s.setParameterRefused(5, true); }, nullptr, true, PlanOutcome::Fail,
     "parameter 5",
     "parameter 5=fail pressure mean=pass pressure min=pass pressure max=pass counter 1=pass "
     "counter 2 change=pass leds=pass"},
    {"the operator's no fails the check", "[8]", "", nullptr, nullptr, false, PlanOutcome::Fail,
     "leds is 0, expected 1", ""},
    {"a counter that moved by another count fails its changed-by check", "[8]", "", nullptr,
     [](int index, PlanRunner&, qlmsim::Simulator& s) {
         // Index 3 is the counters step in RichPlan's order; the case expects counter 2 to go from
         // 2000 to 2001.
         if (index == 3) s.setInput(1, true); // a rising edge counts on every counter
     },
     true, PlanOutcome::Fail, "counter 2 change is 1, expected 0 (from 2000 to 2001)", ""},
    {"a stop while the analog input is sampled ends aborted, with the reset", "[8]", "", nullptr,
     [](int index, PlanRunner& run, qlmsim::Simulator&) {
         // Index 2 is the analog step, so the stop comes after the parameters were read back; that
         // is why only that measurement is expected.
         if (index == 2) run.Stop();
     },
     true, PlanOutcome::Aborted, "stopped before the end", "parameters read back=pass"},
    {"a device that stops answering is an error of the line", "[8]", "",
     [](qlmsim::Simulator& s) { s.stopAnswering(true); }, nullptr, true, PlanOutcome::Error,
     "did not answer the type request", ""},
    {"a plan for another model is refused after the type request", "[1]", "", nullptr, nullptr, true,
     PlanOutcome::Error, "the plan bench plan is not for QLM M8", ""},
};

// Each run gets its own parameter file and its own simulated line.
class PlanRun : public ::testing::TestWithParam<RunCase> {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(WriteParams(dir)); }
    QTemporaryDir dir;
    SimulatedLine line;
};

// kOutcome is indexed by the enum's integer value, so the array has to follow the order pass,
// marginal, fail.
QString Words(const std::vector<Measurement>& ms) {
    static const char* kOutcome[] = {"pass", "marginal", "fail"};
    QStringList w;
    for (const Measurement& m : ms) w << m.Name + QLatin1Char('=') + QLatin1String(kOutcome[int(m.Outcome)]);
    return w.join(QLatin1Char(' '));
}

TEST_P(PlanRun, EndsAsTheDeviceDeserves) {
    const RunCase& c = GetParam();
    TimingRecord t;
    t.Attempt = milliseconds(60);
    t.CommissioningSecond = milliseconds(40);
    t.CommissioningPause = milliseconds(5);
    t.CommissioningCheck = milliseconds(2);
    // The shortened waits apply only while this object lives, which is the rest of this test body.
    const ScopedTiming timing(t);
    qlmsim::Options o;
    o.model = 8;
    ASSERT_NO_FATAL_FAILURE(line.Connect(o));
    qlmsim::Simulator& sim = *line.sim;
    // The case's change is made before the plan runs, so the device already behaves that way at
    // the identify step.
    if (c.setUp) c.setUp(sim);

    TestPlan plan;
    QString error;
    ASSERT_TRUE(ParseTestPlan(RichPlan(c.models, c.extra), dir.path(), &plan, &error)) << error.toStdString();
    PlanRunner run(plan);
    run.Operator = QStringLiteral("Anna");
    QStringList asked;
    // Records every check the operator is asked about, and always gives the case's answer.
    run.AskOperator = [&](const PlanStep& s) -> std::optional<bool> {
        asked << s.CheckName;
        return c.answer;
    };
    // Hands the case the runner and the simulator as each step starts, so it can stop the run or
    // change the device.
    run.OnStep = [&](int index, const PlanStep&) {
        if (c.atStep) c.atStep(index, run, sim);
    };
    std::vector<Measurement> seen;
    run.OnMeasurement = [&](const Measurement& m) { seen.push_back(m); };
    // The recorder keeps what the runner measured, as it comes.
    TestRecord record;
    QString recordError;
    // The record is filled while the runner works; the checks below compare it with what the
    // runner kept and what the callback saw.
    const PlanOutcome outcome = RunPlanRecorded(run, nullptr, QStringLiteral("bench"), &record, &recordError);

    // Compares the outcomes by name, so a mismatch prints readable words along with the run's
    // message.
    EXPECT_EQ(PlanOutcomeName(outcome), PlanOutcomeName(c.outcome)) << run.Message().toStdString();
    EXPECT_TRUE(run.Message().contains(QString::fromUtf8(c.message))) << run.Message().toStdString();
    // An empty measurements string skips only the exact list check; the checks that follow still
    // hold.
    if (*c.measurements) {
        EXPECT_EQ(Words(run.Measurements()), QString::fromUtf8(c.measurements));
    }
    // The callback, the runner and the record must all hold the same measurements in the same
    // order.
    EXPECT_EQ(Words(seen), Words(run.Measurements()));
    EXPECT_EQ(Words(record.Measurements), Words(run.Measurements()));
    EXPECT_EQ(record.PlanName, QStringLiteral("bench plan"));
    EXPECT_EQ(record.PlanSha256, plan.Sha256);
    EXPECT_EQ(record.Operator, QStringLiteral("Anna"));
    EXPECT_EQ(record.Message, run.Message());
    for (const Measurement& m : run.Measurements())
        if (m.Name == QLatin1String("leds")) {
            EXPECT_TRUE(m.Detail.contains(QStringLiteral("by Anna")));
        }
    // Only the model 1 plan is refused here, since the simulated device is model 8.
    if (c.outcome == PlanOutcome::Error && QString::fromLatin1(c.models) == QLatin1String("[1]")) {
        // Refused: the device was asked who it is (the record reads its serial number), nothing
        // was written, switched or reset.
        for (const QString& r : sim.requests())
            EXPECT_TRUE(r == QLatin1String("T") || r == QLatin1String("q")) << r.toStdString();
        // A refused plan never reaches the operator step.
        EXPECT_TRUE(asked.isEmpty());
    }
    if (c.outcome == PlanOutcome::Aborted) {
        // An aborted run still ends with the same last request as a full pass does.
        EXPECT_EQ(sim.requests().last(), QStringLiteral("U"));
    }
    if (c.outcome == PlanOutcome::Pass || c.outcome == PlanOutcome::Marginal) {
        // 22 from the parameter file replaced the fresh device's 50.
        EXPECT_EQ(sim.parameter(5), 22);
        EXPECT_EQ(asked, QStringList{QStringLiteral("leds")});
        EXPECT_EQ(sim.requests().last(), QStringLiteral("U"));
    }
}

// gtest names may hold only letters, digits and underscores, so every other character is dropped;
// for example "the operator's no fails the check" becomes "theoperatorsnofailsthecheck".
INSTANTIATE_TEST_SUITE_P(Plans, PlanRun, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                             std::string name;
                             // The cast to unsigned char keeps std::isalnum defined for bytes
                             // above 127, such as those in UTF-8 text.
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

} // namespace
