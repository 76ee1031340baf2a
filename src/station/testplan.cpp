/*
 * Turns a JSON test plan into a TestPlan whose steps are fully checked before any runs: every key
 * is matched against the keys its step kind allows, numbers against their ranges, and analog
 * inputs and counters against the capabilities of every model the plan lists. ParseTestPlan works
 * on bytes; LoadTestPlan reads a file under a size limit and passes its directory as the base for
 * relative parameter files; PlansForModel loads every plan in a directory and keeps those fitting
 * one device type. Each refusal is one message that names its place, such as "step 3 (analog): its
 * scale: …". DescribeTestPlan renders a parsed plan as readable lines.
 */
#include "testplan.h"

#include "core/paths.h"
#include "files/paramfile.h"
#include "protocol/devicestate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

// 1 << 20 is 1048576 bytes; LoadTestPlan refuses any file larger than this before reading it.
constexpr qint64 kMaxPlanBytes = 1 << 20;

// Pairs a step kind with the word a plan writes in its "step" key.
struct KindWord {
    PlanStepKind kind;
    const char* word;
};

// Looked up both ways: by word in readStep, by kind in PlanStepKindName; its order is the order
// the unknown-step message lists the words in.
const KindWord kKinds[] = {
    {PlanStepKind::Identify, "identify"},      {PlanStepKind::Parameters, "parameters"},
    {PlanStepKind::Outputs, "outputs"},        {PlanStepKind::Inputs, "inputs"},
    {PlanStepKind::Analog, "analog"},          {PlanStepKind::Counters, "counters"},
    {PlanStepKind::OperatorCheck, "operator"}, {PlanStepKind::Reset, "reset"},
};

// The keys each step may carry besides "step", "name" and "continue_on_failure": a misspelt
// limit must not pass silently as no limit.
QStringList stepKeys(PlanStepKind kind) {
    // Identify and Reset take no keys of their own, so only "step", "name" and
    // "continue_on_failure" are allowed on them.
    switch (kind) {
    case PlanStepKind::Identify:
    case PlanStepKind::Reset:
        return {};
    case PlanStepKind::Parameters:
        return {QStringLiteral("file"), QStringLiteral("verify")};
    case PlanStepKind::Outputs:
        return {QStringLiteral("seconds"), QStringLiteral("pump")};
    case PlanStepKind::Inputs:
        return {QStringLiteral("seconds")};
    case PlanStepKind::Analog:
        return {QStringLiteral("input"),         QStringLiteral("samples"), QStringLiteral("seconds"),
                QStringLiteral("low"),           QStringLiteral("high"),    QStringLiteral("marginal_low"),
                QStringLiteral("marginal_high"), QStringLiteral("scale")};
    case PlanStepKind::Counters:
        return {QStringLiteral("checks")};
    case PlanStepKind::OperatorCheck:
        return {QStringLiteral("check"), QStringLiteral("question")};
    }
    return {};
}

// Reads one object's values; the first complaint wins and names where it is.
class Fields {
  public:
    // Keeps a reference to the object, which must outlive it. Several Fields may share one error
    // string, as f and named do in readStep, so the first complaint from any of them is the one
    // kept.
    Fields(const QJsonObject& o, QString where, QString* error)
        : o_(o), where_(std::move(where)), error_(error) {}

    // False as soon as any Fields sharing this error string has failed, not only this one.
    bool ok() const { return error_->isEmpty(); }
    // Always returns false so callers can write "return fail(...)"; a later complaint is dropped
    // once one is recorded.
    bool fail(const QString& why) {
        if (error_->isEmpty()) *error_ = where_ + QStringLiteral(": ") + why;
        return false;
    }
    // Stops at the first key not in the list, so only one unknown key is ever reported.
    bool onlyKeys(const QStringList& allowed) {
        for (const QString& k : o_.keys())
            if (!allowed.contains(k)) return fail(QStringLiteral("unknown key \"%1\"").arg(k));
        return true;
    }
    bool has(const char* key) const { return o_.contains(QLatin1String(key)); }

    // An absent key that is not required gives the fallback silently, but a present one that is
    // not text or is blank is refused even when optional. The result is trimmed: "  AI1 " gives
    // "AI1".
    QString text(const char* key, bool required, const QString& fallback = {}) {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (v.isUndefined()) {
            if (required) fail(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
            return fallback;
        }
        if (!v.isString() || v.toString().trimmed().isEmpty()) {
            fail(QStringLiteral("\"%1\" must be a text that is not empty").arg(QLatin1String(key)));
            return fallback;
        }
        return v.toString().trimmed();
    }
    // A value that is not a boolean records a complaint but still returns toBool(), which is
    // false; callers find out through ok().
    bool flag(const char* key, bool fallback) {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (v.isUndefined()) return fallback;
        if (!v.isBool()) fail(QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
        return v.toBool();
    }
    // Keeps "absent" apart from an explicit false, so a step can override the plan's setting in
    // either direction.
    std::optional<bool> optionalFlag(const char* key) {
        if (!has(key)) return std::nullopt;
        return flag(key, false);
    }
    // Both bounds are inclusive and NaN or infinity are refused. An error returns nullopt just as
    // absence does, so callers must check ok() to tell them apart.
    std::optional<double> number(const char* key, double lo, double hi) {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (v.isUndefined()) return std::nullopt;
        if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() < lo || v.toDouble() > hi) {
            fail(QStringLiteral("\"%1\" must be a number from %2 to %3")
                     .arg(QLatin1String(key))
                     .arg(lo)
                     .arg(hi));
            return std::nullopt;
        }
        return v.toDouble();
    }
    // Only a whole number within lo..hi is taken: for "input" (1..4), 2.5 or 0 records a complaint
    // and returns the fallback.
    int integer(const char* key, int lo, int hi, int fallback, bool required = false) {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (v.isUndefined()) {
            if (required) fail(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
            return fallback;
        }
        // A value that is not a number converts to 0 here, but the isDouble test below refuses it
        // anyway.
        const double d = v.toDouble();
        if (!v.isDouble() || d != std::floor(d) || d < lo || d > hi) {
            fail(QStringLiteral("\"%1\" must be a whole number from %2 to %3")
                     .arg(QLatin1String(key))
                     .arg(lo)
                     .arg(hi));
            return fallback;
        }
        return static_cast<int>(d);
    }
    QJsonValue value(const char* key) const { return o_.value(QLatin1String(key)); }

  private:
    const QJsonObject& o_;
    QString where_;
    QString* error_;
};

// A relative file name is taken from baseDir, or from the current directory when baseDir is empty;
// QDir::filePath leaves an absolute name as it is.
bool readParameterValues(PlanStep& s, const QString& baseDir, QString* why) {
    const QString path = QDir(baseDir.isEmpty() ? QDir::currentPath() : baseDir).filePath(s.ParamFile);
    if (!QFileInfo(path).isFile()) {
        *why = QStringLiteral("parameter file %1 does not exist or is not a file").arg(path);
        return false;
    }
    // The reader fills the device state: what the windows hold there is put back.
    int32_t keptParams[18];
    bool keptBools[13];
    for (int k = 0; k <= 17; ++k) keptParams[k] = DeviceState.Parameters[k];
    for (int k = 0; k <= 12; ++k) keptBools[k] = DeviceState.BoolParameters[k];
    QString error;
    const bool ok = ReadParameterFile(path, &error, ParamFileCheck::RequireSection);
    // Copied before ok is checked; on failure the caller discards the step, so these values are
    // never used.
    for (int k = 0; k <= 17; ++k) s.Parameters[k] = DeviceState.Parameters[k];
    for (int k = 0; k <= 12; ++k) s.BoolParameters[k] = DeviceState.BoolParameters[k];
    for (int k = 0; k <= 17; ++k) DeviceState.Parameters[k] = keptParams[k];
    for (int k = 0; k <= 12; ++k) DeviceState.BoolParameters[k] = keptBools[k];
    if (!ok) {
        *why = QStringLiteral("parameter file %1 is refused: %2").arg(path, error);
        return false;
    }
    // ParamPath is only set once the file was read without complaint.
    s.ParamPath = path;
    return true;
}

// "input" is required (1..4); "samples" defaults to 10 (1..1000), "seconds" to 1 (0..600).
bool readAnalog(Fields& f, PlanStep& s, const std::vector<int>& models) {
    s.Input = f.integer("input", 1, 4, 0, true);
    s.Samples = f.integer("samples", 1, 1000, 10);
    s.SampleSeconds = f.number("seconds", 0, 600).value_or(1);
    // Returns before s.Input is used as an index, since a refused input leaves it at the fallback
    // 0.
    if (!f.ok()) return false;
    // Every listed model must have the input: with models [2, 5] and no input 3 on model 5, the
    // step is refused naming model 5.
    for (int m : models)
        if (!CapabilitiesOf(m).AnalogPresent[s.Input])
            return f.fail(
                QStringLiteral("%1 has no analog input %2").arg(DeviceTypeName(uint8_t(m))).arg(s.Input));
    // The scale's own fields get their own error string, which f.fail then prefixes: "step 4
    // (analog): its scale: \"unit\" is missing".
    const QJsonValue scale = f.value("scale");
    if (!scale.isUndefined()) {
        if (!scale.isObject()) return f.fail(QStringLiteral("\"scale\" must be an object"));
        const QJsonObject so = scale.toObject();
        QString error;
        Fields sf(so, QStringLiteral("its scale"), &error);
        sf.onlyKeys({QStringLiteral("factor"), QStringLiteral("offset"), QStringLiteral("unit")});
        const std::optional<double> factor = sf.number("factor", -1e9, 1e9);
        s.Offset = sf.number("offset", -1e9, 1e9).value_or(0);
        s.Unit = sf.text("unit", true);
        // Checked only when the scale had no other complaint, so the first complaint still wins; a
        // factor of 0 is refused like a missing one.
        if (sf.ok() && (!factor || *factor == 0)) sf.fail(QStringLiteral("\"factor\" is missing or 0"));
        if (!sf.ok()) return f.fail(error);
        // factor holds a nonzero value here, because sf.ok() was confirmed just above.
        s.Factor = *factor;
        s.Scaled = true;
    }
    // Limits and marginal values may each be absent; present ones must lie within ±1e12.
    s.Low = f.number("low", -1e12, 1e12);
    s.High = f.number("high", -1e12, 1e12);
    s.MarginLow = f.number("marginal_low", -1e12, 1e12);
    s.MarginHigh = f.number("marginal_high", -1e12, 1e12);
    if (!f.ok()) return false;
    // At least one limit is needed; limitsText and the classification both rely on this.
    if (!s.Low && !s.High) return f.fail(QStringLiteral("needs \"low\", \"high\" or both"));
    if (s.Low && s.High && *s.Low > *s.High) return f.fail(QStringLiteral("\"low\" is above \"high\""));
    // The marginal band lies inside the limits: between a limit and its marginal value.
    if (s.MarginLow && ((s.Low && *s.MarginLow < *s.Low) || (s.High && *s.MarginLow > *s.High)))
        return f.fail(QStringLiteral("\"marginal_low\" must lie within the limits"));
    if (s.MarginHigh && ((s.High && *s.MarginHigh > *s.High) || (s.Low && *s.MarginHigh < *s.Low)))
        return f.fail(QStringLiteral("\"marginal_high\" must lie within the limits"));
    if (s.MarginLow && s.MarginHigh && *s.MarginLow > *s.MarginHigh)
        return f.fail(QStringLiteral("\"marginal_low\" is above \"marginal_high\""));
    return true;
}

// Each check needs a counter 1..8 and exactly one relation whose value lies within 0..65535.
bool readCounters(Fields& f, PlanStep& s, const std::vector<int>& models, const QString& where) {
    const QJsonValue checks = f.value("checks");
    if (!checks.isArray() || checks.toArray().isEmpty())
        return f.fail(QStringLiteral("\"checks\" must be a list of counter checks"));
    const QJsonArray list = checks.toArray();
    for (int i = 0; i < list.size(); ++i) {
        if (!list[i].isObject()) return f.fail(QStringLiteral("check %1 is not an object").arg(i + 1));
        const QJsonObject co = list[i].toObject();
        QString error;
        Fields cf(co, QStringLiteral("check %1").arg(i + 1), &error);
        cf.onlyKeys({QStringLiteral("counter"), QStringLiteral("equal_to"), QStringLiteral("at_least"),
                     QStringLiteral("changed_by")});
        CounterCheck c;
        c.Counter = cf.integer("counter", 1, 8, 0, true);
        // Zero relations or two or more are refused, but this is only reported when the counter
        // itself was accepted.
        const int relations = int(cf.has("equal_to")) + int(cf.has("at_least")) + int(cf.has("changed_by"));
        if (cf.ok() && relations != 1)
            cf.fail(QStringLiteral("needs exactly one of \"equal_to\", \"at_least\", \"changed_by\""));
        // When several relations are present the error is already recorded; the branch only fills
        // c, with equal_to taking precedence over at_least.
        if (cf.has("equal_to")) {
            c.Relation = CounterRelation::EqualTo;
            c.Value = cf.integer("equal_to", 0, 65535, 0);
        } else if (cf.has("at_least")) {
            c.Relation = CounterRelation::AtLeast;
            c.Value = cf.integer("at_least", 0, 65535, 0);
        } else {
            c.Relation = CounterRelation::ChangedBy;
            c.Value = cf.integer("changed_by", 0, 65535, 0);
        }
        // Guarded by ok() so a refused counter (fallback 0) is never used as a capability index.
        for (int m : models)
            if (cf.ok() && !CapabilitiesOf(m).CounterPresent[c.Counter])
                cf.fail(
                    QStringLiteral("%1 has no counter %2").arg(DeviceTypeName(uint8_t(m))).arg(c.Counter));
        // The check's complaint is prefixed with the step's place: "step 5 (counters): check 2:
        // …".
        if (!cf.ok()) return f.fail(error);
        s.Counters.push_back(c);
    }
    Q_UNUSED(where);
    return true;
}

// Two Fields read the same object and share *error: f reads "step" under "step N", and named reads
// the rest under "step N (word)".
bool readStep(const QJsonValue& v, int index, const TestPlan& plan, const QString& baseDir, PlanStep* out,
              QString* error) {
    const QString where = QStringLiteral("step %1").arg(index + 1);
    if (!v.isObject()) {
        *error = where + QStringLiteral(": not an object");
        return false;
    }
    const QJsonObject o = v.toObject();
    Fields f(o, where, error);
    const QString word = f.text("step", true);
    if (!f.ok()) return false;
    // The step word must match a kKinds entry exactly; case is not ignored.
    const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [&](const KindWord& k) { return word == QLatin1String(k.word); });
    if (kind == std::end(kKinds)) {
        QStringList words;
        for (const KindWord& k : kKinds) words << QString::fromLatin1(k.word);
        return f.fail(
            QStringLiteral("unknown step \"%1\" (one of %2)").arg(word, words.join(QStringLiteral(", "))));
    }
    Fields named(o, where + QStringLiteral(" (") + word + QLatin1Char(')'), error);
    PlanStep s;
    s.Kind = kind->kind;
    QStringList allowed = stepKeys(s.Kind);
    allowed << QStringLiteral("step") << QStringLiteral("name") << QStringLiteral("continue_on_failure");
    if (!named.onlyKeys(allowed)) return false;
    // The name defaults to the step word; analog and operator steps replace that default further
    // down.
    s.Name = named.text("name", false, word);
    s.ContinueOnFailure = named.optionalFlag("continue_on_failure");
    switch (s.Kind) {
    case PlanStepKind::Identify:
        // Combined with the front() test in ParseTestPlan, a plan has exactly one identify step,
        // and it is the first one.
        if (index != 0) return named.fail(QStringLiteral("the device is identified once, by the first step"));
        break;
    case PlanStepKind::Reset:
        break;
    case PlanStepKind::Parameters: {
        s.ParamFile = named.text("file", true);
        // "verify" defaults to true, so parameters are read back unless the plan turns this off.
        s.Verify = named.flag("verify", true);
        if (!named.ok()) return false;
        QString why;
        if (!readParameterValues(s, baseDir, &why)) return named.fail(why);
        break;
    }
    case PlanStepKind::Outputs:
        // Seconds are whole numbers 1..99, with 3 as the default.
        s.Seconds = named.integer("seconds", 1, 99, 3);
        s.Pump = named.flag("pump", false);
        break;
    case PlanStepKind::Inputs:
        s.Seconds = named.integer("seconds", 1, 99, 3);
        break;
    case PlanStepKind::Analog:
        if (!readAnalog(named, s, plan.Models)) return false;
        // Without a "name", an analog step on input 2 is called "AI2".
        if (!o.contains(QStringLiteral("name"))) s.Name = QStringLiteral("AI%1").arg(s.Input);
        break;
    case PlanStepKind::Counters:
        if (!readCounters(named, s, plan.Models, where)) return false;
        break;
    case PlanStepKind::OperatorCheck: {
        s.CheckName = named.text("check", true);
        s.Question = named.text("question", true);
        static const QRegularExpression kCheckName(QStringLiteral("^[A-Za-z0-9_.-]{1,40}$"));
        if (named.ok() && !kCheckName.match(s.CheckName).hasMatch())
            return named.fail(QStringLiteral("\"check\" must be 1..40 letters, digits, '_', '-' or '.'"));
        // plan holds only the steps already read, so this refuses a check name that is used again
        // by a later step.
        if (named.ok() && plan.CheckNames().contains(s.CheckName))
            return named.fail(QStringLiteral("a check named \"%1\" comes earlier").arg(s.CheckName));
        if (!o.contains(QStringLiteral("name"))) s.Name = s.CheckName;
        break;
    }
    }
    // Catches complaints from cases that do not return themselves, such as a bad "seconds",
    // "pump", "name" or "continue_on_failure".
    if (!named.ok()) return false;
    *out = s;
    return true;
}

} // namespace

// Returns an empty string for a kind that has no entry in kKinds.
QString PlanStepKindName(PlanStepKind kind) {
    for (const KindWord& k : kKinds)
        if (k.kind == kind) return QString::fromLatin1(k.word);
    return QString();
}

// Also used while parsing to keep each model code only once.
bool TestPlan::Fits(int deviceType) const {
    return std::find(Models.begin(), Models.end(), deviceType) != Models.end();
}

bool TestPlan::HasStep(PlanStepKind kind) const {
    return std::any_of(Steps.begin(), Steps.end(), [&](const PlanStep& s) { return s.Kind == kind; });
}

// Names come in step order; readStep uses this to refuse duplicates.
QStringList TestPlan::CheckNames() const {
    QStringList names;
    for (const PlanStep& s : Steps)
        if (s.Kind == PlanStepKind::OperatorCheck) names << s.CheckName;
    return names;
}

void LineAndColumn(const QByteArray& text, int offset, int* line, int* column) {
    offset = std::clamp(offset, 0, static_cast<int>(text.size()));
    const QByteArray before = text.left(offset);
    *line = static_cast<int>(before.count('\n')) + 1;
    const int lineStart = static_cast<int>(before.lastIndexOf('\n')) + 1;
    *column = static_cast<int>(QString::fromUtf8(before.mid(lineStart)).size()) + 1;
}

// error may be null; *plan is written only on success, so a refused parse leaves it unchanged.
bool ParseTestPlan(const QByteArray& text, const QString& baseDir, TestPlan* plan, QString* error) {
    QString why;
    auto refuse = [&](const QString& reason) {
        if (error) *error = reason;
        return false;
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        int line = 0, column = 0;
        LineAndColumn(text, parseError.offset, &line, &column);
        return refuse(
            QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(parseError.errorString()));
    }
    if (!doc.isObject()) return refuse(QStringLiteral("the plan must be one JSON object"));
    const QJsonObject o = doc.object();
    TestPlan p;
    // why is shared by f and every readStep call, and it becomes the refusal message.
    Fields f(o, QStringLiteral("the plan"), &why);
    f.onlyKeys({QStringLiteral("name"), QStringLiteral("models"), QStringLiteral("operator_required"),
                QStringLiteral("continue_on_failure"), QStringLiteral("steps")});
    p.Name = f.text("name", true);
    p.OperatorRequired = f.flag("operator_required", false);
    p.ContinueOnFailure = f.flag("continue_on_failure", false);
    if (!f.ok()) return refuse(why);
    // Each model code must be a whole number 1..9; repeats are dropped, so [3, 3, 5] gives [3, 5].
    const QJsonValue models = o.value(QStringLiteral("models"));
    if (!models.isArray() || models.toArray().isEmpty())
        return refuse(QStringLiteral("the plan: \"models\" must list the device type codes it fits (1..9)"));
    for (const QJsonValue& m : models.toArray()) {
        const double d = m.toDouble();
        if (!m.isDouble() || d != std::floor(d) || d < 1 || d > 9)
            return refuse(QStringLiteral("the plan: \"models\" holds something that is no type code 1..9"));
        if (!p.Fits(static_cast<int>(d))) p.Models.push_back(static_cast<int>(d));
    }
    // Each step is read against p as built so far, which is what lets readStep find earlier check
    // names.
    const QJsonValue steps = o.value(QStringLiteral("steps"));
    if (!steps.isArray() || steps.toArray().isEmpty())
        return refuse(QStringLiteral("the plan: \"steps\" must be a list of steps"));
    const QJsonArray list = steps.toArray();
    for (int i = 0; i < list.size(); ++i) {
        PlanStep s;
        if (!readStep(list[i], i, p, baseDir, &s, &why)) return refuse(why);
        p.Steps.push_back(s);
    }
    // Steps cannot be empty here, because an empty "steps" list was refused and any step that
    // failed to read ended the parse.
    if (p.Steps.front().Kind != PlanStepKind::Identify)
        return refuse(QStringLiteral("step 1: a plan starts with \"identify\""));
    // The loop stops before the last step, so only a reset in an earlier position is refused.
    for (std::size_t i = 0; i + 1 < p.Steps.size(); ++i)
        if (p.Steps[i].Kind == PlanStepKind::Reset)
            return refuse(QStringLiteral("step %1 (reset): the reset can only be the last step").arg(i + 1));
    // The hash covers the raw bytes, so even a whitespace change gives a different Sha256.
    p.Sha256 = QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
    *plan = p;
    return true;
}

bool LoadTestPlan(const QString& path, TestPlan* plan, QString* error) {
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    // The size is checked before reading; read() then asks for at most one byte over the limit.
    if (f.size() > kMaxPlanBytes) {
        if (error) *error = QStringLiteral("%1 is too large for a test plan").arg(path);
        return false;
    }
    const QByteArray text = f.read(kMaxPlanBytes + 1);
    // Uses the plan file's own directory as the base, so parameter files are named relative to the
    // plan.
    if (!ParseTestPlan(text, QFileInfo(path).absolutePath(), plan, error)) return false;
    // Path keeps the path exactly as the caller passed it.
    plan->Path = path;
    return true;
}

namespace {

// Ten significant digits hide binary rounding: 0.3 * 3 shows as "0.9".
QString number(double v) {
    return QString::number(v, 'g', 10);
}

// Assumes at least one limit, which readAnalog enforces. The unit goes after the limits only: low
// 4, high 20, unit mA gives "within 4 .. 20 mA", and an absent marginal value shows as "-".
QString limitsText(const PlanStep& s) {
    const QString unit = s.Scaled ? QLatin1Char(' ') + s.Unit : QString();
    QString t;
    if (s.Low && s.High)
        t = QStringLiteral("within %1 .. %2%3").arg(number(*s.Low), number(*s.High), unit);
    else if (s.Low)
        t = QStringLiteral("at least %1%2").arg(number(*s.Low), unit);
    else
        t = QStringLiteral("at most %1%2").arg(number(*s.High), unit);
    if (s.MarginLow || s.MarginHigh)
        t += QStringLiteral(", marginal below %1 or above %2")
                 .arg(s.MarginLow ? number(*s.MarginLow) : QStringLiteral("-"),
                      s.MarginHigh ? number(*s.MarginHigh) : QStringLiteral("-"));
    return t;
}

QString stepText(const PlanStep& s) {
    switch (s.Kind) {
    case PlanStepKind::Identify:
        return QStringLiteral("identify the device and check its model");
    case PlanStepKind::Parameters:
        return QStringLiteral("write the parameter file %1 and reset the device%2")
            .arg(s.ParamFile,
                 s.Verify ? QStringLiteral(", then read every parameter back and compare") : QString());
    case PlanStepKind::Outputs:
        return QStringLiteral("switch every output on for %1 s and off again%2")
            .arg(s.Seconds)
            .arg(s.Pump ? QStringLiteral(", pumps with their output") : QString());
    // The polling interval shown is 0.3 times the step's seconds, so 3 s gives "asked every 0.9
    // s".
    case PlanStepKind::Inputs:
        return QStringLiteral("every input seen off and then on (asked every %1 s)")
            .arg(number(0.3 * s.Seconds));
    case PlanStepKind::Analog:
        return QStringLiteral("analog input %1: %2 samples over %3 s, mean, minimum and maximum %4%5")
            .arg(s.Input)
            .arg(s.Samples)
            .arg(number(s.SampleSeconds))
            .arg(limitsText(s))
            .arg(s.Scaled ? QStringLiteral(" (raw x %1 + %2)").arg(number(s.Factor), number(s.Offset))
                          : QString());
    // One phrase per check, joined with "; ".
    case PlanStepKind::Counters: {
        QStringList checks;
        for (const CounterCheck& c : s.Counters) {
            const char* rel = c.Relation == CounterRelation::EqualTo   ? "equal to"
                              : c.Relation == CounterRelation::AtLeast ? "at least"
                                                                       : "changed by";
            checks << QStringLiteral("counter %1 %2 %3").arg(c.Counter).arg(QLatin1String(rel)).arg(c.Value);
        }
        return checks.join(QStringLiteral("; "));
    }
    case PlanStepKind::OperatorCheck:
        return QStringLiteral("ask the operator (check %1): %2").arg(s.CheckName, s.Question);
    case PlanStepKind::Reset:
        return QStringLiteral("reset the device (also after a failure)");
    }
    return QString();
}

} // namespace

// Writes three header lines (models, operator, failure policy), then one line per step numbered
// from 1.
QStringList DescribeTestPlan(const TestPlan& plan) {
    QStringList models;
    for (int m : plan.Models) models << DeviceTypeName(static_cast<uint8_t>(m));
    QStringList lines;
    lines << QStringLiteral("plan \"%1\" for %2").arg(plan.Name, models.join(QStringLiteral(", ")));
    lines << (plan.OperatorRequired ? QStringLiteral("an operator must be named")
                                    : QStringLiteral("an operator name is optional"));
    lines << (plan.ContinueOnFailure ? QStringLiteral("goes on after a failed step")
                                     : QStringLiteral("stops at the first failed step"));
    for (std::size_t i = 0; i < plan.Steps.size(); ++i) {
        const PlanStep& s = plan.Steps[i];
        QString line = QStringLiteral("%1. %2: %3").arg(i + 1).arg(s.Name, stepText(s));
        // A step is marked only when its own setting differs from the plan's, so restating the
        // plan's policy adds nothing to the line.
        if (s.ContinueOnFailure && *s.ContinueOnFailure != plan.ContinueOnFailure)
            line += *s.ContinueOnFailure ? QStringLiteral(" (goes on if it fails)")
                                         : QStringLiteral(" (stops if it fails)");
        lines << line;
    }
    return lines;
}

// PlansForModel reads this directory when it is given no directory.
QString TestPlansDir() {
    return DataDir() + QStringLiteral("def/plans/");
}

// Files are taken in name order. A file that fails to load is added to problems, if given, and
// skipped; a valid plan for another model is skipped without a note.
std::vector<TestPlan> PlansForModel(int deviceType, QStringList* problems, const QString& dirIn) {
    const QString dir = dirIn.isEmpty() ? TestPlansDir() : dirIn;
    std::vector<TestPlan> out;
    const QStringList files = QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        TestPlan p;
        QString why;
        if (!LoadTestPlan(QDir(dir).filePath(name), &p, &why)) {
            if (problems) *problems << QStringLiteral("%1: %2").arg(name, why);
            continue;
        }
        if (p.Fits(deviceType)) out.push_back(p);
    }
    return out;
}
