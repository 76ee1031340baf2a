// The device views, offscreen, against the built-in simulated device: reading, writing, saving,
// loading and defaulting parameters; the boolean parameters view; the Monitor's channels for
// every model and its link-lost display; and the layout numbers of Monitor and Parameters.
#include "widgets/led.h"
#include "protocol/devicestate.h"
#include "shell/application.h"
#include "core/dialogs.h"
#include "shell/mainfrm.h"
#include "core/paths.h"
#include "shell/windows.h"
#include "simulator.h"
#include "support/testsupport.h"
#include "views/monitorfrm.h"
#include "views/parametriboolfrm.h"
#include "views/parametrifrm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Channel lists as the capability table writes them: "1-6, 8".
using Channels = std::array<bool, 18>;
Channels Set(const char* list) {
    Channels c{};
    for (const QString& part : QString::fromLatin1(list).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList ends = part.trimmed().split(QLatin1Char('-'));
        const int lo = ends[0].toInt(), hi = ends.size() > 1 ? ends[1].toInt() : lo;
        for (int k = lo; k <= hi; ++k) c[k] = true;
    }
    return c;
}

// What each model shows in the Monitor, from the capability table.
struct ModelChannels {
    int model;
    const char *inputs, *analog, *outputs, *alarms;
};
const ModelChannels kModels[] = {
    {1, "1-6", "1", "1-6", "1-8"},
    {2, "2,3", "", "1,4,5", "1-5"},
    {3, "2,3,4,6", "1", "1,3,4", "1-6,8"},
    {4, "2,3,4,6", "1", "1,3,4", "1-6,8"},
    {5, "2,3,4,6", "1", "1,3,4", "1,2,5,6,8"},
    {6, "2,3,7,8", "", "1,4,5", "1-5,9,10"},
    {7, "2", "", "1,4", "1,2,4,5,10,11"},
    {8, "1-9", "1", "1-9", "1-12"},
    {9, "2,3,11", "", "1,3,4", "1-5,10,11"},
};
const Channels kParams8 = Set("1-11,13-17");
const Channels kBools8 = Set("2-8,10");

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Values {
    std::array<int, 18> params{};
    std::array<bool, 13> bools{};
    bool operator==(const Values& o) const { return params == o.params && bools == o.bools; }
};
Values Snapshot() {
    Values v;
    for (int k = 1; k <= 17; ++k) v.params[k] = DeviceState.Parameters[k];
    for (int k = 1; k <= 12; ++k) v.bools[k] = DeviceState.BoolParameters[k];
    return v;
}
void PrintTo(const Values& v, std::ostream* os) {
    for (int k = 1; k <= 17; ++k) *os << v.params[k] << ' ';
    *os << "| ";
    for (int k = 1; k <= 12; ++k) *os << v.bools[k];
}

// The whole program with a simulated model 8, started once for the suite; every test gets a
// fresh device, its own scripted dialogs and closes what it opened.
class ViewsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        GuiApp();
        dirs = new ProgramDirs;
        ScriptedDialogs startup; // a first run has no settings files
        DialogsGuard guard(&startup);
        session = new AppSession;
        AppOptions options;
        options.SimulateModel = 8;
        QString why;
        started = session->Start(options, &why);
        ASSERT_TRUE(started) << why.toStdString();
        MainFrm->show(); // enables the receiver
    }
    static void TearDownTestSuite() {
        delete session; // stops
        session = nullptr;
        delete dirs;
        dirs = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(started);
        sim()->setToggleMs(0); // inputs change only when a test says so
        sim()->setFaults({});
        sim()->setIgnoredRequests({});
        SetToModel(8);
        sim()->clearRequests();
    }
    void TearDown() override {
        if (!started) return;
        for (QDialog* v : {ParametriBoolFrm, ParametriFrm, MonitorFrm})
            if (v->isVisible()) v->reject();
        sim()->setIgnoredRequests({});
        sim()->stopAnswering(false);
    }

    static qlmsim::Simulator* sim() { return session->Simulator(); }
    static TParametriFrm* Par() { return qobject_cast<TParametriFrm*>(ParametriFrm); }
    static TParametriBoolFrm* Bool() { return qobject_cast<TParametriBoolFrm*>(ParametriBoolFrm); }
    static TMonitorFrm* Mon() { return qobject_cast<TMonitorFrm*>(MonitorFrm); }

    // A fresh device of that model, seen by the receiver through its monitor frames.
    static void SetToModel(int model) {
        sim()->setModel(model);
        ASSERT_TRUE(
            WaitUntil([&] { return DeviceState.DeviceType == model && !DeviceState.LinkLost; }, 10000))
            << "no monitor frame of model " << model;
    }

    // A read the device answers in full; its message is not what the caller checks.
    void ReadFromDevice() {
        Par()->ReadParameterBtnClick();
        ASSERT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
        dialogs.shown.clear();
    }

    void ExpectRowDisabled(int k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(Par()->DisableBox[k]->isVisibleTo(Par()));
        EXPECT_TRUE(Par()->DisableBox[k]->isChecked());
        EXPECT_FALSE(Par()->ParameterEdit[k]->isVisibleTo(Par()));
    }
    void ExpectRowShows(int k, int value) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(Par()->DisableBox[k]->isVisibleTo(Par()));
        EXPECT_FALSE(Par()->DisableBox[k]->isChecked());
        EXPECT_TRUE(Par()->ParameterEdit[k]->isVisibleTo(Par()));
        EXPECT_EQ(Par()->ParameterEdit[k]->value(), value);
    }

    inline static ProgramDirs* dirs = nullptr;
    inline static AppSession* session = nullptr;
    inline static bool started = false;

    ScriptedDialogs dialogs;
    DialogsGuard guard{&dialogs};
};

// ---------------------------------------------------------------------------------------------
// Parameters view

TEST_F(ViewsTest, ReadFillsExactlyThePresentRowsWithTheDevicesValues) {
    sim()->setParameter(4, 4321);
    sim()->setBoolParameter(3, true);
    Par()->show();
    for (int k = 1; k <= 17; ++k) EXPECT_FALSE(Par()->ParameterEdit[k]->isVisibleTo(Par())) << k;

    Par()->ReadParameterBtnClick();

    const QStringList info = dialogs.texts(QStringLiteral("info"));
    ASSERT_EQ(info.size(), 1);
    EXPECT_TRUE(info[0].endsWith(QLatin1Char('!'))) << info[0].toStdString();
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    for (int k = 1; k <= 17; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Par()->ParameterLabel[k]->isVisibleTo(Par()), kParams8[k]);
        EXPECT_EQ(Par()->DisableBox[k]->isVisibleTo(Par()), kParams8[k]);
        EXPECT_EQ(DeviceState.Parameters[k], sim()->parameter(k));
        if (kParams8[k]) {
            ExpectRowShows(k, sim()->parameter(k));
        } else {
            EXPECT_FALSE(Par()->ParameterEdit[k]->isVisibleTo(Par()));
        }
    }
    EXPECT_EQ(Par()->ParameterEdit[4]->value(), 4321);
    EXPECT_FALSE(sim()->requests().contains(QStringLiteral("R12")));
    for (int k = 1; k <= 12; ++k) EXPECT_EQ(DeviceState.BoolParameters[k], sim()->boolParameter(k)) << k;
    EXPECT_TRUE(DeviceState.BoolParameters[3]);
    EXPECT_TRUE(Par()->ReadParameterBtn->isEnabled());
    EXPECT_TRUE(Par()->WriteParameterBtn->isEnabled());
}

TEST_F(ViewsTest, ReadStoppingAtParameter6ClearsEveryValue) {
    // Boxes of the boolean view checked beforehand, so that the failed read visibly clears them.
    for (int k = 1; k <= 12; ++k) DeviceState.BoolParameters[k] = true;
    Bool()->show();
    Bool()->reject();
    sim()->setIgnoredRequests({QStringLiteral("R06")});
    Par()->show();

    Par()->ReadParameterBtnClick(); // four 1 s attempts at parameter 6

    const QStringList requests = sim()->requests();
    EXPECT_EQ(requests.count(QStringLiteral("R06")), 4) << testing::PrintToString(requests);
    EXPECT_TRUE(requests.contains(QStringLiteral("R05")));
    EXPECT_FALSE(requests.contains(QStringLiteral("R07")));
    for (int k = 1; k <= 17; ++k) EXPECT_EQ(DeviceState.Parameters[k], 0) << k;
    for (int k = 1; k <= 12; ++k) EXPECT_FALSE(DeviceState.BoolParameters[k]) << k;
    for (int k = 1; k <= 17; ++k)
        if (kParams8[k]) ExpectRowDisabled(k);
    const QStringList errors = dialogs.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].endsWith(QStringLiteral("!!!"))) << errors[0].toStdString();
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")), QStringList());

    Bool()->show();
    for (int k = 1; k <= 12; ++k)
        if (kBools8[k]) {
            EXPECT_FALSE(Bool()->InvertBox[k]->isChecked()) << k;
        }
}

TEST_F(ViewsTest, DisablingARowStoresZeroAndTheWriteSendsIt) {
    Par()->show();
    ASSERT_NO_FATAL_FAILURE(ReadFromDevice());

    Par()->DisableBox[3]->setChecked(true);

    EXPECT_EQ(DeviceState.Parameters[3], 0);
    EXPECT_FALSE(Par()->ParameterEdit[3]->isVisibleTo(Par()));
    EXPECT_EQ(DeviceState.Parameters[4], sim()->parameter(4)); // the others stay as read
    EXPECT_TRUE(dialogs.shown.isEmpty());

    sim()->clearRequests();
    dialogs.answers = {true};
    Par()->WriteParameterBtnClick();

    const QStringList requests = sim()->requests();
    EXPECT_TRUE(requests.contains(QStringLiteral("W03:0000"))) << testing::PrintToString(requests);
    EXPECT_TRUE(requests.contains(QStringLiteral("W04:0040")));
    EXPECT_TRUE(requests.filter(QRegularExpression(QStringLiteral("^W12"))).isEmpty())
        << "an absent parameter was written";
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.last(), QStringLiteral("U"));
    EXPECT_EQ(sim()->parameter(3), 0);
    EXPECT_EQ(sim()->parameter(4), 40);
    ASSERT_EQ(dialogs.shown.size(), 2);
    EXPECT_EQ(dialogs.shown[0].kind, QStringLiteral("ask"));
    EXPECT_TRUE(dialogs.shown[0].text.endsWith(QLatin1Char('?')));
    EXPECT_EQ(dialogs.shown[1].kind, QStringLiteral("info"));
    EXPECT_TRUE(dialogs.shown[1].text.endsWith(QLatin1Char('!')));
}

TEST_F(ViewsTest, UncheckingDisableBringsTheLastValueBack) {
    Par()->show();
    ASSERT_NO_FATAL_FAILURE(ReadFromDevice());
    Par()->ParameterEdit[3]->setValue(345); // typed

    Par()->DisableBox[3]->setChecked(true);
    Par()->DisableBox[3]->setChecked(false);

    ExpectRowShows(3, 345);
    EXPECT_EQ(DeviceState.Parameters[3], 345);
}

TEST_F(ViewsTest, ReopeningShowsEveryBoxUncheckedAndNoValues) {
    Par()->show();
    ASSERT_NO_FATAL_FAILURE(ReadFromDevice());
    Par()->DisableBox[3]->setChecked(true);
    Par()->reject();

    Par()->show();
    for (int k : {1, 3, 17}) {
        EXPECT_FALSE(Par()->DisableBox[k]->isChecked()) << "row " << k;
        EXPECT_FALSE(Par()->ParameterEdit[k]->isVisibleTo(Par())) << "row " << k;
        EXPECT_EQ(DeviceState.Parameters[k], 0) << "row " << k;
    }
}

TEST_F(ViewsTest, WriteAnsweredNoSendsNothing) {
    Par()->show();
    ASSERT_NO_FATAL_FAILURE(ReadFromDevice());
    sim()->clearRequests();
    dialogs.answers = {false};

    Par()->WriteParameterBtnClick();
    PumpFor(50);

    EXPECT_EQ(sim()->requests(), QStringList());
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].kind, QStringLiteral("ask"));
    EXPECT_TRUE(Par()->WriteParameterBtn->isEnabled());
}

// Points the program's directory at a copy of def/ without one default set, until destroyed.
class ProgramDirWithout {
  public:
    explicit ProgramDirWithout(const QString& fileName) {
        const QDir from(QCoreApplication::applicationDirPath() + QStringLiteral("/def"));
        QDir(dir_.path()).mkdir(QStringLiteral("def"));
        for (const QString& f : from.entryList(QDir::Files))
            if (f != fileName) QFile::copy(from.filePath(f), dir_.path() + QStringLiteral("/def/") + f);
        SetProgramDir(dir_.path());
    }
    ~ProgramDirWithout() { SetProgramDir(QCoreApplication::applicationDirPath()); }
    bool languageTableCopied() const {
        return QFileInfo::exists(dir_.path() + QStringLiteral("/def/Lingue.csv"));
    }

  private:
    QTemporaryDir dir_;
};

TEST_F(ViewsTest, DefaultsOfAModelWithoutItsFileDisableEveryRowSilently) {
    Par()->show();
    dialogs.answers = {false};
    Par()->DefaultParametriBtnClick();
    EXPECT_EQ(DeviceState.Parameters[1], 0) << "loaded although answered No";

    dialogs.answers = {true};
    Par()->DefaultParametriBtnClick(); // the installed DEF_08
    int enabled = 0;
    for (int k = 1; k <= 17; ++k) enabled += kParams8[k] && Par()->ParameterEdit[k]->isVisibleTo(Par());
    ASSERT_GT(enabled, 0) << "the installed defaults enabled no row";

    dialogs.shown.clear();
    {
        ProgramDirWithout noDefaults(QStringLiteral("DEF_08.d_i"));
        ASSERT_TRUE(noDefaults.languageTableCopied());
        dialogs.answers = {true};
        Par()->DefaultParametriBtnClick();
    }

    for (int k = 1; k <= 17; ++k) {
        EXPECT_EQ(DeviceState.Parameters[k], 0) << k;
        if (kParams8[k]) ExpectRowDisabled(k);
    }
    for (int k = 1; k <= 12; ++k) EXPECT_FALSE(DeviceState.BoolParameters[k]) << k;
    ASSERT_EQ(dialogs.shown.size(), 1) << "a message besides the question";
    EXPECT_EQ(dialogs.shown[0].kind, QStringLiteral("ask"));
}

TEST_F(ViewsTest, SaveAddsIniAsksBeforeOverwritingAndLoadsBackTheSameValues) {
    QTemporaryDir files;
    const QString chosen = files.path() + QStringLiteral("/bench7");
    const QString path = chosen + QStringLiteral(".ini");
    Par()->show();
    ASSERT_NO_FATAL_FAILURE(ReadFromDevice());
    Par()->ParameterEdit[5]->setValue(1234); // typed, not yet collected
    Par()->DisableBox[7]->setChecked(true);

    dialogs.answers = {true};
    dialogs.fileNames = {chosen};
    Par()->ScritturaSuFileBtnClick();

    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(chosen));
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")).size(), 1);
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    EXPECT_TRUE(Par()->LabelFile->text().endsWith(QStringLiteral(": ") + chosen))
        << Par()->LabelFile->text().toStdString();
    const Values saved = Snapshot();
    EXPECT_EQ(saved.params[5], 1234);
    EXPECT_EQ(saved.params[7], 0);
    const QByteArray bytes = ReadAll(path);

    // Saving again over it, answered No at the overwrite question.
    Par()->ParameterEdit[5]->setValue(77);
    dialogs.shown.clear();
    dialogs.answers = {true, false};
    dialogs.fileNames = {chosen};
    Par()->ScritturaSuFileBtnClick();

    const QStringList asked = dialogs.texts(QStringLiteral("ask"));
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[1].contains(path)) << asked[1].toStdString();
    EXPECT_TRUE(asked[1].endsWith(QLatin1Char('?')));
    EXPECT_EQ(dialogs.shown.size(), 3); // two questions and the save dialog
    EXPECT_EQ(ReadAll(path), bytes);

    // Reopening forgets the values; loading the file brings them back.
    Par()->reject();
    Par()->show();
    ASSERT_EQ(DeviceState.Parameters[1], 0);
    dialogs.shown.clear();
    dialogs.answers = {true};
    dialogs.fileNames = {path};
    Par()->LetturaDaFileBtnClick();

    EXPECT_EQ(Snapshot(), saved);
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")).size(), 1);
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    ExpectRowShows(5, 1234);
    ExpectRowDisabled(7);
    ExpectRowShows(1, saved.params[1]);
    EXPECT_TRUE(Par()->LabelFile->text().endsWith(QStringLiteral(": ") + path));
}

TEST_F(ViewsTest, LoadedValuesOutsideTheEditRangeAreShownClamped) {
    QTemporaryDir files;
    const QString path = files.path() + QStringLiteral("/range.ini");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Parametri]\r\nPARAM_01=5\r\nPARAM_02=12000\r\nPARAM_03=-1\r\nPARAM_04=9999\r\n");
    }
    Par()->show();
    dialogs.answers = {true};
    dialogs.fileNames = {path};
    Par()->LetturaDaFileBtnClick();
    ASSERT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());

    struct Case {
        int k, stored, shown;
    };
    for (const Case& c : {Case{1, 5, 5}, Case{2, 12000, 9999}, Case{3, -1, 1}, Case{4, 9999, 9999}}) {
        EXPECT_EQ(DeviceState.Parameters[c.k], c.stored) << c.k;
        ExpectRowShows(c.k, c.shown);
    }
    ExpectRowDisabled(5); // absent from the file

    // Any box change collects the edits, so the clamped value is what is kept from now on.
    Par()->DisableBox[1]->setChecked(true);
    EXPECT_EQ(DeviceState.Parameters[2], 9999);
    EXPECT_EQ(DeviceState.Parameters[3], 1);
}

// ---------------------------------------------------------------------------------------------
// Boolean parameters view

TEST_F(ViewsTest, BooleanViewShowsTheDevicesValuesAndHandsBackAllTwelveBoxes) {
    sim()->setBoolParameter(3, true);  // odd ones start off
    sim()->setBoolParameter(4, false); // even ones start on
    Par()->show();
    ASSERT_NO_FATAL_FAILURE(ReadFromDevice());
    EXPECT_TRUE(Par()->FunzAggiuntiveBtn->isVisibleTo(Par()));

    Bool()->show();
    for (int k = 1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Bool()->BoolParameterLabel[k]->isVisibleTo(Bool()), kBools8[k]);
        EXPECT_EQ(Bool()->InvertBox[k]->isVisibleTo(Bool()), kBools8[k]);
        if (kBools8[k]) {
            EXPECT_EQ(Bool()->InvertBox[k]->isChecked(), sim()->boolParameter(k));
        }
    }
    ASSERT_FALSE(DeviceState.BoolParameters[1]);
    Bool()->InvertBox[1]->setChecked(true); // the row no model shows
    Bool()->InvertBox[2]->setChecked(false);
    Bool()->InvertBox[5]->setChecked(true);

    Bool()->reject();

    for (int k = 1; k <= 12; ++k)
        EXPECT_EQ(DeviceState.BoolParameters[k], Bool()->InvertBox[k]->isChecked()) << k;
    EXPECT_TRUE(DeviceState.BoolParameters[1]);
    EXPECT_FALSE(DeviceState.BoolParameters[2]);
    EXPECT_TRUE(DeviceState.BoolParameters[3]);
    EXPECT_FALSE(DeviceState.BoolParameters[4]);
    EXPECT_TRUE(DeviceState.BoolParameters[5]);
}

// ---------------------------------------------------------------------------------------------
// Monitor view

TEST_F(ViewsTest, MonitorShowsExactlyThePresentChannelsOfEveryModel) {
    TMonitorFrm* v = Mon();
    v->show();
    for (const ModelChannels& m : kModels) {
        SCOPED_TRACE(testing::Message() << "model " << m.model);
        SetToModel(m.model);
        // The type is stored before the channels of the same frame: wait for the fresh device's.
        ASSERT_TRUE(WaitUntil(
            [] {
                for (int k = 1; k <= 16; ++k)
                    if (DeviceState.Inputs[k] || DeviceState.Alarms[k]) return false;
                return true;
            },
            3000));
        v->RefreshMonitor();
        const Channels in = Set(m.inputs), an = Set(m.analog), out = Set(m.outputs), al = Set(m.alarms);
        EXPECT_EQ(v->LabelTipoQlm->text(), QStringLiteral("QLM M%1").arg(m.model));
        EXPECT_FALSE(v->LabelErrorComunicaz->isVisibleTo(v));
        for (int k = 1; k <= 16; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(v->InputLed[k]->isVisibleTo(v), in[k]);
            EXPECT_EQ(v->OutputLed[k]->isVisibleTo(v), out[k]);
            EXPECT_EQ(v->AlarmLed[k]->isVisibleTo(v), al[k]);
            EXPECT_FALSE(v->InputLed[k]->LedOn());
        }
        for (int k = 1; k <= 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(v->AnalogNameLabel[k]->isVisibleTo(v), an[k]);
            EXPECT_EQ(v->AnalogValueLabel[k]->isVisibleTo(v), an[k]);
            if (an[k]) {
                EXPECT_EQ(v->AnalogValueLabel[k]->text(), QString::number(sim()->analog(k)));
            }
        }

        // The last present input and alarm light up through the refresh timer, the others stay off.
        int lastIn = 16, lastAl = 16;
        while (!in[lastIn]) --lastIn;
        while (!al[lastAl]) --lastAl;
        sim()->setInput(lastIn, true);
        sim()->setAlarm(lastAl, true);
        EXPECT_TRUE(
            WaitUntil([&] { return v->InputLed[lastIn]->LedOn() && v->AlarmLed[lastAl]->LedOn(); }, 3000));
        for (int k = 1; k <= 16; ++k) {
            EXPECT_EQ(v->InputLed[k]->LedOn(), k == lastIn) << k;
            EXPECT_EQ(v->AlarmLed[k]->LedOn(), k == lastAl) << k;
        }
    }
}

TEST_F(ViewsTest, MonitorShowsOnlyTheErrorWhileTheLinkIsLost) {
    TMonitorFrm* v = Mon();
    v->show();
    QWidget* const deviceData[] = {v->LabelTipoQlm, v->IngressiGB, v->UsciteGB, v->AllarmiGB,
                                   v->LabelSerializzazione};
    auto showsDevice = [&] {
        for (QWidget* w : deviceData)
            if (!w->isVisibleTo(v)) return false;
        return !v->LabelErrorComunicaz->isVisibleTo(v);
    };
    ASSERT_TRUE(showsDevice());

    sim()->stopAnswering(true);
    PumpFor(400);                // a frame already on its way would clear the flag again
    DeviceState.LinkLost = true; // as a view does after a failed transaction

    EXPECT_TRUE(WaitUntil([&] { return v->LabelErrorComunicaz->isVisibleTo(v); }, 3000));
    for (QWidget* w : deviceData) EXPECT_FALSE(w->isVisibleTo(v)) << w->objectName().toStdString();

    sim()->stopAnswering(false);
    EXPECT_TRUE(WaitUntil(showsDevice, 5000));
    EXPECT_FALSE(DeviceState.LinkLost);
    EXPECT_TRUE(v->InputLed[9]->isVisibleTo(v));
    EXPECT_FALSE(v->InputLed[10]->isVisibleTo(v));
}

// ---------------------------------------------------------------------------------------------
// Layout numbers

struct FitCall {
    QString text;
    int w, h;
};

// Fixed measurements: size 12, text 100 x 20; every call recorded.
auto FakeFit(std::vector<FitCall>& calls) {
    return [&calls](const QString& t, int w, int h) {
        calls.push_back({t, w, h});
        return FittedFont{12, 100, 20};
    };
}

MonitorLayoutInput MonitorInput(int W, int H, const ModelChannels& m, std::vector<FitCall>& calls) {
    MonitorLayoutInput in;
    in.W = W;
    in.H = H;
    const Channels i = Set(m.inputs), a = Set(m.analog), o = Set(m.outputs), l = Set(m.alarms);
    for (int k = 1; k <= 16; ++k) {
        in.InputVisible[k] = i[k];
        in.OutputVisible[k] = o[k];
        in.AlarmVisible[k] = l[k];
        in.InputCaption[k] = QStringLiteral("In %1").arg(k);
        in.OutputCaption[k] = QStringLiteral("Out %1").arg(k);
        in.AlarmCaption[k] = QStringLiteral("Al %1").arg(k);
    }
    for (int k = 1; k <= 4; ++k) {
        in.AnalogVisible[k] = a[k];
        in.AnalogCaption[k] = QStringLiteral("An %1").arg(k);
    }
    in.ParametriBtnCaption = QStringLiteral("Parametri");
    in.TipoQlmCaption = QStringLiteral("QLM M%1").arg(m.model);
    in.Fit = FakeFit(calls);
    in.FitLabel = [](const QString&, int, int) { return FittedFont{20, 0, 0}; };
    return in;
}

TEST(ViewsLayout, MonitorGroupsFillATwoByTwoGrid) {
    std::vector<FitCall> calls;
    const MonitorLayout l = ComputeMonitorLayout(MonitorInput(900, 660, kModels[7], calls));
    // TB 66, CW 354, RH 261
    EXPECT_EQ(l.Ingressi, QRect(64, 90, 354, 261));
    EXPECT_EQ(l.Uscite, QRect(482, 90, 354, 261));
    EXPECT_EQ(l.Allarmi, QRect(64, 375, 354, 261));
    EXPECT_EQ(l.EndGb, QRect(482, 375, 354, 261));
    EXPECT_EQ(l.TipoQlm, QRect(64, 12, 354, 66));
    EXPECT_EQ(l.ErrorComunicaz, QRect(64, 72, 354, 33));
    EXPECT_EQ(l.LabelFont, 20);
    // Model 8: N = 12 rows, P0 18, L 12.
    EXPECT_EQ(l.LedSize, 12);
    EXPECT_EQ(l.TesterBtn, QRect(450, 12, 118, 24));
    EXPECT_EQ(l.ParametriBtn, QRect(600, 12, 118, 24));
    EXPECT_EQ(l.ResetBtn, QRect(750, 12, 118, 24));
    EXPECT_EQ(l.Serializzazione, QRect(450, 36, 354, 24));
    EXPECT_EQ(l.CloseBtn, QRect(233, 212, 118, 24));
    EXPECT_EQ(l.ItemFont, 12);
}

TEST(ViewsLayout, MonitorLedSizeCountsAtLeastEightRows) {
    struct Case {
        int modelIndex, led;
    };
    // 225 px of rows: model 7 and model 1 are laid out for 8 rows (L 19), model 8 for 12 (L 12).
    for (const Case& c : {Case{6, 19}, Case{0, 19}, Case{7, 12}}) {
        SCOPED_TRACE(kModels[c.modelIndex].model);
        std::vector<FitCall> calls;
        const MonitorLayout l = ComputeMonitorLayout(MonitorInput(900, 660, kModels[c.modelIndex], calls));
        EXPECT_EQ(l.LedSize, c.led);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].w, 118); // button font box
        EXPECT_EQ(calls[0].h, 2 * c.led);
        EXPECT_EQ(calls[1].w, 306 - c.led - 48); // item font box
        EXPECT_EQ(calls[1].h, 2 * c.led);
    }
    // Nothing present (type not identified): still 8 rows.
    std::vector<FitCall> calls;
    const MonitorLayout l = ComputeMonitorLayout(MonitorInput(900, 660, {255, "", "", "", ""}, calls));
    EXPECT_EQ(l.LedSize, 19);
}

TEST(ViewsLayout, MonitorHiddenItemsShareTheNextVisibleSlot) {
    std::vector<FitCall> calls;
    // Model 7: outputs 1 and 4, pitch (261 - 20 - 16) / 2 = 112.
    const MonitorLayout m7 = ComputeMonitorLayout(MonitorInput(900, 660, kModels[6], calls));
    const int width = 100 + 19 + 48;
    EXPECT_EQ(m7.Output[1], QRect(24, 8, width, 20));
    for (int k : {2, 3, 4}) EXPECT_EQ(m7.Output[k].topLeft(), QPoint(24, 120)) << k;
    for (int k = 5; k <= 16; ++k) EXPECT_EQ(m7.Output[k].topLeft(), QPoint(24, 232)) << k;

    // Model 8: inputs 1..9 then the analog row, pitch 225 / 10 = 22; the hidden inputs 10..16
    // sit on the analog row's slot.
    const MonitorLayout m8 = ComputeMonitorLayout(MonitorInput(900, 660, kModels[7], calls));
    EXPECT_EQ(m8.Input[9].topLeft(), QPoint(24, 184));
    EXPECT_EQ(m8.Input[16].topLeft(), QPoint(24, 206));
    EXPECT_EQ(m8.AnalogName[1].topLeft(), QPoint(24, 206));
    EXPECT_EQ(m8.AnalogValue[1].topLeft(), QPoint(3 * 24 + 100, 206));
    EXPECT_EQ(m8.Input[1].size(), QSize(100 + 12 + 48, 20));
}

TEST(ViewsLayout, MonitorItemFontFollowsTheLongestVisibleCaption) {
    std::vector<FitCall> calls;
    MonitorLayoutInput in = MonitorInput(900, 660, kModels[6], calls); // model 7
    in.OutputCaption[2] = QStringLiteral("a hidden output, the longest of all");
    in.AlarmCaption[10] = QStringLiteral("alarm ten, long");
    in.AlarmCaption[11] = QStringLiteral("alarm elevenXXX"); // as long: the earlier one wins
    ComputeMonitorLayout(in);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].text, QStringLiteral("alarm ten, long"));
}

TEST(ViewsLayout, ParametriGroupsRowsAndButtons) {
    struct Case {
        int W, H, cw2, rh;
    };
    for (const Case& c : {Case{1000, 700, 704, 549}, Case{1003, 701, 706, 550}}) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
        std::vector<FitCall> calls;
        ParametriLayoutInput in;
        in.W = c.W;
        in.H = c.H;
        for (int k = 1; k <= 17; ++k) {
            in.Present[k] = kParams8[k];
            in.LabelCaption[k] = QStringLiteral("%1 - P").arg(k, 2, 10, QLatin1Char('0'));
            in.BoxCaption[k] = QStringLiteral("Off");
        }
        in.LabelCaption[12] = QStringLiteral("12 - the longest label");
        in.TipoQlmCaption = QStringLiteral("QLM M8");
        in.Fit = FakeFit(calls);
        in.FitLabel = [](const QString&, int, int) { return FittedFont{20, 0, 0}; };
        const ParametriLayout l = ComputeParametriLayout(in);

        const int TB = c.H / 8;
        EXPECT_EQ(l.ParametriGB, QRect(40, TB + 32, c.cw2, c.rh));
        EXPECT_EQ(l.BottoniGB, QRect(80 + c.cw2, TB + 32, c.cw2 / 4, c.rh));
        // 16 rows in (RH - 20 - 16); parameter 12 is absent and shares parameter 13's slot.
        const int P = (c.rh - 36) / 16, IW = 2 * c.cw2 / 3 - 48;
        EXPECT_EQ(l.Label[1].topLeft(), QPoint(24, 8));
        EXPECT_EQ(l.Label[11].topLeft(), QPoint(24, 8 + 10 * P));
        EXPECT_EQ(l.Label[12].topLeft(), QPoint(24, 8 + 11 * P));
        EXPECT_EQ(l.Label[13].topLeft(), QPoint(24, 8 + 11 * P));
        EXPECT_EQ(l.Label[17].topLeft(), QPoint(24, 8 + 15 * P));
        EXPECT_EQ(l.Edit[17], QRect(48 + IW, 8 + 15 * P, 4 * 12 + 25, l.Edit[17].height()));
        EXPECT_EQ(l.Box[17].topLeft(), QPoint(72 + IW + 4 * 12 + 25, 8 + 15 * P));
        // The rows' font is fitted for the longest label, present or not, in IW x P0.
        bool rowFit = false;
        for (const FitCall& f : calls)
            rowFit |= f.text == in.LabelCaption[12] && f.w == IW && f.h == (c.rh - 36) / 17;
        EXPECT_TRUE(rowFit);

        const int BH = (c.rh - 36) / 16, BW = c.cw2 / 4;
        EXPECT_EQ(l.ReadParameterBtn, QRect(0, 0, BW, BH));
        EXPECT_EQ(l.PanelPulsanti, QRect(0, BH, BW, c.rh - 3 * BH));
        EXPECT_EQ(l.WriteParameterBtn.topLeft(), QPoint(0, 8));
        EXPECT_EQ(l.FunzAggiuntiveBtn.topLeft(), QPoint(0, 6 * (8 + BH)));
        EXPECT_EQ(l.CloseBtn.topLeft(), QPoint(0, c.rh - BH - 8));
    }
}

TEST(ViewsLayout, ParametriFewParametersStillSpreadOverEightRows) {
    std::vector<FitCall> calls;
    ParametriLayoutInput in;
    in.W = 1000;
    in.H = 700;
    const Channels present = Set("1-7"); // model 2
    for (int k = 1; k <= 17; ++k) {
        in.Present[k] = present[k];
        in.LabelCaption[k] = QStringLiteral("P");
        in.BoxCaption[k] = QStringLiteral("Off");
    }
    in.Fit = FakeFit(calls);
    in.FitLabel = [](const QString&, int, int) { return FittedFont{20, 0, 0}; };
    const ParametriLayout l = ComputeParametriLayout(in);
    // (549 - 20 - 16) / 8 = 64
    EXPECT_EQ(l.Label[7].top(), 8 + 6 * 64);
    EXPECT_EQ(l.Label[8].top(), 8 + 7 * 64);
    EXPECT_EQ(l.Label[17].top(), 8 + 7 * 64);
}

} // namespace
