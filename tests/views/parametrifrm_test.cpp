// The Parameters view against the built-in simulated device: reading, writing, disabling rows,
// saving, loading and defaulting parameters.
#include "core/language.h"
#include "core/paths.h"
#include "protocol/devicestate.h"
#include "simulator.h"
#include "support/scopedtiming.h"
#include "support/viewsession.h"
#include "views/parametriboolfrm.h"
#include "views/parametrifrm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>

namespace {

// Marks which of parameters 1 to 17 model 8 has; every visibility check below compares a row
// against this entry.
const Channels kParams8 = ChannelsOf(DataSheetRow(8)->params);
const Channels kBools8 = ChannelsOf(DataSheetRow(8)->boolParams);

// A file that cannot be opened reads as empty, so comparing bytes before and after a save cannot
// tell a missing file from an empty one.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Index 0 goes unused so that k matches the device's numbering; the arrays are value-initialised,
// which keeps slot 0 zero in every snapshot and lets == compare whole arrays.
struct Values {
    std::array<int, 18> params{};
    std::array<bool, 13> bools{};
    bool operator==(const Values& o) const { return params == o.params && bools == o.bools; }
};
// Copies the parameters and boolean parameters out of DeviceState, so the values after a load can
// be compared with those taken before.
Values Snapshot() {
    Values v;
    for (int k = 1; k <= 17; ++k) v.params[k] = DeviceState.Parameters[k];
    for (int k = 1; k <= 12; ++k) v.bools[k] = DeviceState.BoolParameters[k];
    return v;
}
// gtest prints a failing Values with this: the 17 numbers, a bar, then the 12 booleans run
// together as 0 and 1.
void PrintTo(const Values& v, std::ostream* os) {
    for (int k = 1; k <= 17; ++k) *os << v.params[k] << ' ';
    *os << "| ";
    for (int k = 1; k <= 12; ++k) *os << v.bools[k];
}

TEST_F(ViewsTest, ReadFillsExactlyThePresentRowsWithTheDevicesValues) {
    sim()->setParameter(4, 4321);
    sim()->setBoolParameter(3, true);
    Par()->show();
    // Before any read the edits are hidden, so any edit shown after the click was revealed by the
    // read.
    for (int k = 1; k <= 17; ++k) EXPECT_FALSE(Par()->ParameterEdit[k]->isVisibleTo(Par())) << k;

    Par()->ReadParameterBtnClick();

    // A read that succeeds ends with exactly one info dialog and no error.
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
    // Parameter 12 is one that model 8 lacks, and the read sends no request for it.
    EXPECT_FALSE(sim()->requests().contains(QStringLiteral("R12")));
    // The read also fetches the boolean parameters, so parameter 3, set on the simulator, comes
    // back true.
    for (int k = 1; k <= 12; ++k) EXPECT_EQ(DeviceState.BoolParameters[k], sim()->boolParameter(k)) << k;
    EXPECT_TRUE(DeviceState.BoolParameters[3]);
    EXPECT_TRUE(Par()->ReadParameterBtn->isEnabled());
    EXPECT_TRUE(Par()->WriteParameterBtn->isEnabled());
}

// Every box starts checked, so this test can only pass if the failed read clears them.
TEST_F(ViewsTest, ReadStoppingAtParameter6ClearsEveryValue) {
    // Boxes of the boolean view checked beforehand, so that the failed read visibly clears them.
    for (int k = 1; k <= 12; ++k) DeviceState.BoolParameters[k] = true;
    Bool()->show();
    Bool()->reject();
    // The simulator never answers R06, so the read stalls at parameter 6 and uses up its attempts.
    sim()->setIgnoredRequests({QStringLiteral("R06")});
    Par()->show();
    // Attempts are cut to 150 ms while timing lives, keeping the four unanswered attempts short.
    TimingRecord shortAttempts = ViewsTiming();
    shortAttempts.Attempt = std::chrono::milliseconds(150);
    const ScopedTiming timing(shortAttempts);
    // The three attempts after the first at parameter 6 cannot be answered: short ones.
    Watcher shorten([] { return sim()->requests().contains(QStringLiteral("R06")); },
                    [] { SetAttempt(std::chrono::milliseconds(20)); });

    Par()->ReadParameterBtnClick(); // four attempts at parameter 6

    // The simulator logs a request once its thread has read it: the last attempt may still be on
    // its way when the read returns.
    WaitUntil([] { return sim()->requests().count(QStringLiteral("R06")) >= 4; });
    const QStringList requests = sim()->requests();
    // Exactly four R06 requests: the first attempt and three repeats, with no fifth.
    EXPECT_EQ(requests.count(QStringLiteral("R06")), 4) << testing::PrintToString(requests);
    EXPECT_TRUE(requests.contains(QStringLiteral("R05")));
    // After giving up at parameter 6 the read sends nothing for the parameters after it.
    EXPECT_FALSE(requests.contains(QStringLiteral("R07")));
    // A failed read zeroes every value, including the boolean parameters that were true before.
    for (int k = 1; k <= 17; ++k) EXPECT_EQ(DeviceState.Parameters[k], 0) << k;
    for (int k = 1; k <= 12; ++k) EXPECT_FALSE(DeviceState.BoolParameters[k]) << k;
    for (int k = 1; k <= 17; ++k)
        if (kParams8[k]) ExpectRowDisabled(k);
    const QStringList errors = dialogs.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    // The failure is reported once, as an error ending in three exclamation marks, and no success
    // message follows.
    EXPECT_TRUE(errors[0].endsWith(QStringLiteral("!!!"))) << errors[0].toStdString();
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")), QStringList());

    // The boolean view, opened again, shows the cleared values, not the boxes checked at the
    // start.
    Bool()->show();
    for (int k = 1; k <= 12; ++k)
        if (kBools8[k]) {
            EXPECT_FALSE(Bool()->InvertBox[k]->isChecked()) << k;
        }
}

// A read or write of every parameter shows how far it is and stops between two parameters when
// Cancel is pressed: the one under way ends, nothing after it is sent, and nothing reports failure.
TEST_F(ViewsTest, ParameterJobsShowHowFarTheyAreAndStopOnCancel) {
    // A step is a parameter or, after them, a boolean parameter (requests of the second generation).
    struct Case {
        // Names the case in the trace; request and boolRequest are the first letters of that job's
        // parameter and boolean requests.
        const char* what;
        QChar request, boolRequest;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"read", QLatin1Char('R'), QLatin1Char('l'), [] { Par()->ReadParameterBtnClick(); }},
        {"write", QLatin1Char('W'), QLatin1Char('b'), [] { Par()->WriteParameterBtnClick(); }},
    };
    // The total the progress text shows: one step for each parameter and each boolean parameter
    // that model 8 has.
    int steps = 0;
    for (int k = 1; k <= 17; ++k) steps += kParams8[k] ? 1 : 0;
    for (int k = 1; k <= 12; ++k) steps += kBools8[k] ? 1 : 0;
    Par()->show();
    ReadFromDevice(); // the write needs known values
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts the requests that begin with either of this case's two letters, i.e. the steps
        // already sent.
        const auto sent = [&] {
            int n = 0;
            for (const QString& r : sim()->requests())
                n += r.startsWith(c.request) || r.startsWith(c.boolRequest) ? 1 : 0;
            return n;
        };
        sim()->clearRequests();
        dialogs.shown.clear();
        QString shown;
        bool cancelOffered = false;
        // Fires once, when progress is visible and at least two steps are out; it records what is
        // shown and presses Cancel while the job is still running.
        Watcher cancel([&] { return Par()->JobProgress->isVisible() && sent() >= 2; },
                       [&] {
                           shown = Par()->JobProgress->text();
                           cancelOffered = Par()->JobCancel->isVisible() && Par()->JobCancel->isEnabled();
                           Par()->JobCancel->click();
                       });
        c.start();
        SyncWithDevice();
        // The test takes the step number as the first space-separated word of the progress text.
        const int step = shown.section(QLatin1Char(' '), 0, 0).toInt();
        EXPECT_GE(step, 2);
        EXPECT_EQ(shown, LanguageText(QStringLiteral("STRGLOBAL_PASSO")).arg(step).arg(steps));
        EXPECT_TRUE(cancelOffered);
        // The step under way when Cancel was pressed is the last one sent.
        EXPECT_EQ(sent(), step) << testing::PrintToString(sim()->requests());
        EXPECT_FALSE(sim()->requests().contains(QStringLiteral("U"))); // no reset after a stopped write
        EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
        EXPECT_EQ(dialogs.texts(QStringLiteral("info")),
                  QStringList{LanguageText(QStringLiteral("STRGLOBAL_INTERROTTO"))});
        EXPECT_FALSE(Par()->JobProgress->isVisible());
        EXPECT_FALSE(Par()->JobCancel->isVisible());
        EXPECT_TRUE(Par()->ReadParameterBtn->isEnabled());
        // Reads again so the next case, the write, starts from known values.
        ReadFromDevice();
    }
}

TEST_F(ViewsTest, DisablingARowStoresZeroAndTheWriteSendsIt) {
    Par()->show();
    ASSERT_NO_FATAL_FAILURE(ReadFromDevice());

    // Checking Disable stores 0 at once, with no question and no request.
    Par()->DisableBox[3]->setChecked(true);

    EXPECT_EQ(DeviceState.Parameters[3], 0);
    EXPECT_FALSE(Par()->ParameterEdit[3]->isVisibleTo(Par()));
    EXPECT_EQ(DeviceState.Parameters[4], sim()->parameter(4)); // the others stay as read
    EXPECT_TRUE(dialogs.shown.isEmpty());

    sim()->clearRequests();
    // Answers Yes to the write question.
    dialogs.answers = {true};
    Par()->WriteParameterBtnClick();

    const QStringList requests = sim()->requests();
    // A disabled row is still written, as value 0; values go out zero-padded to four digits, so 40
    // is sent as W04:0040.
    EXPECT_TRUE(requests.contains(QStringLiteral("W03:0000"))) << testing::PrintToString(requests);
    EXPECT_TRUE(requests.contains(QStringLiteral("W04:0040")));
    EXPECT_TRUE(requests.filter(QRegularExpression(QStringLiteral("^W12"))).isEmpty())
        << "an absent parameter was written";
    ASSERT_FALSE(requests.isEmpty());
    // A write that completes ends with a U request, after every parameter.
    EXPECT_EQ(requests.last(), QStringLiteral("U"));
    EXPECT_EQ(sim()->parameter(3), 0);
    EXPECT_EQ(sim()->parameter(4), 40);
    // Exactly two dialogs: the question, then the success message.
    ASSERT_EQ(dialogs.shown.size(), 2);
    EXPECT_EQ(dialogs.shown[0].kind, QStringLiteral("ask"));
    EXPECT_TRUE(dialogs.shown[0].text.endsWith(QLatin1Char('?')));
    EXPECT_EQ(dialogs.shown[1].kind, QStringLiteral("info"));
    EXPECT_TRUE(dialogs.shown[1].text.endsWith(QLatin1Char('!')));
}

TEST_F(ViewsTest, UncheckingDisableBringsTheLastValueBack) {
    Par()->show();
    ASSERT_NO_FATAL_FAILURE(ReadFromDevice());
    // Typed only; the check below shows the value reaches DeviceState once the box changes.
    Par()->ParameterEdit[3]->setValue(345); // typed

    Par()->DisableBox[3]->setChecked(true);
    // Clearing Disable brings back the value held before, not the zero stored while disabled.
    Par()->DisableBox[3]->setChecked(false);

    ExpectRowShows(3, 345);
    EXPECT_EQ(DeviceState.Parameters[3], 345);
}

TEST_F(ViewsTest, ReopeningShowsEveryBoxUncheckedAndNoValues) {
    Par()->show();
    ASSERT_NO_FATAL_FAILURE(ReadFromDevice());
    Par()->DisableBox[3]->setChecked(true);
    // Closing and showing again must forget both the checked box and the values read.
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
    SyncWithDevice(); // anything the click sent is in the log before its type request

    // Answered No, the click sends nothing: the only request is the T that SyncWithDevice sends.
    EXPECT_EQ(sim()->requests(), QStringList{QStringLiteral("T")});
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].kind, QStringLiteral("ask"));
    EXPECT_TRUE(Par()->WriteParameterBtn->isEnabled());
}

// Points the program's directory at a copy of def/ without one default set, until destroyed.
class ProgramDirWithout {
  public:
    // Copies every file of def/ except fileName into a temporary def/ and points the program
    // there; a copy that fails is not reported, which is why languageTableCopied exists.
    explicit ProgramDirWithout(const QString& fileName) {
        const QDir from(QCoreApplication::applicationDirPath() + QStringLiteral("/def"));
        QDir(dir_.path()).mkdir(QStringLiteral("def"));
        for (const QString& f : from.entryList(QDir::Files))
            if (f != fileName) QFile::copy(from.filePath(f), dir_.path() + QStringLiteral("/def/") + f);
        SetProgramDir(dir_.path());
    }
    // Points the program back at its own directory; dir_ is removed only after this body runs.
    ~ProgramDirWithout() { SetProgramDir(QCoreApplication::applicationDirPath()); }
    bool languageTableCopied() const {
        return QFileInfo::exists(dir_.path() + QStringLiteral("/def/Lingue.csv"));
    }

  private:
    QTemporaryDir dir_;
};

TEST_F(ViewsTest, DefaultsOfAModelWithoutItsFileDisableEveryRowSilently) {
    Par()->show();
    // Answered No, nothing is loaded, so parameter 1 keeps the 0 the freshly shown view starts
    // from.
    dialogs.answers = {false};
    Par()->DefaultParametriBtnClick();
    EXPECT_EQ(DeviceState.Parameters[1], 0) << "loaded although answered No";

    dialogs.answers = {true};
    Par()->DefaultParametriBtnClick(); // the installed DEF_08
    int enabled = 0;
    // Counts the model's rows that the installed defaults enabled; true counts as 1.
    for (int k = 1; k <= 17; ++k) enabled += kParams8[k] && Par()->ParameterEdit[k]->isVisibleTo(Par());
    ASSERT_GT(enabled, 0) << "the installed defaults enabled no row";

    dialogs.shown.clear();
    {
        ProgramDirWithout noDefaults(QStringLiteral("DEF_08.d_i"));
        // Without the language table the view's texts could not load, and the test would be
        // testing the wrong thing.
        ASSERT_TRUE(noDefaults.languageTableCopied());
        dialogs.answers = {true};
        Par()->DefaultParametriBtnClick();
    }

    for (int k = 1; k <= 17; ++k) {
        EXPECT_EQ(DeviceState.Parameters[k], 0) << k;
        if (kParams8[k]) ExpectRowDisabled(k);
    }
    for (int k = 1; k <= 12; ++k) EXPECT_FALSE(DeviceState.BoolParameters[k]) << k;
    // Silently means that after the question no error or info dialog appears.
    ASSERT_EQ(dialogs.shown.size(), 1) << "a message besides the question";
    EXPECT_EQ(dialogs.shown[0].kind, QStringLiteral("ask"));
}

TEST_F(ViewsTest, SaveAddsIniAsksBeforeOverwritingAndLoadsBackTheSameValues) {
    QTemporaryDir files;
    // Chosen without an extension; the view saves to the same name with .ini added.
    const QString chosen = files.path() + QStringLiteral("/bench7");
    const QString path = chosen + QStringLiteral(".ini");
    Par()->show();
    ASSERT_NO_FATAL_FAILURE(ReadFromDevice());
    // Not yet in DeviceState; the saved snapshot holding 1234 shows that saving first collects the
    // edits.
    Par()->ParameterEdit[5]->setValue(1234); // typed, not yet collected
    Par()->DisableBox[7]->setChecked(true);

    dialogs.answers = {true};
    dialogs.fileNames = {chosen};
    Par()->ScritturaSuFileBtnClick();

    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(chosen));
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")).size(), 1);
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    EXPECT_EQ(Par()->LabelFile->toolTip(), chosen);
    const Values saved = Snapshot();
    EXPECT_EQ(saved.params[5], 1234);
    EXPECT_EQ(saved.params[7], 0);
    const QByteArray bytes = ReadAll(path);

    // Saving again over it, answered No at the overwrite question.
    Par()->ParameterEdit[5]->setValue(77);
    dialogs.shown.clear();
    // Yes to the save question, No to the overwrite question that follows the file dialog.
    dialogs.answers = {true, false};
    dialogs.fileNames = {chosen};
    Par()->ScritturaSuFileBtnClick();

    const QStringList asked = dialogs.texts(QStringLiteral("ask"));
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[1].contains(path)) << asked[1].toStdString();
    EXPECT_TRUE(asked[1].endsWith(QLatin1Char('?')));
    EXPECT_EQ(dialogs.shown.size(), 3); // two questions and the save dialog
    // Declining the overwrite leaves the file byte for byte as the first save wrote it.
    EXPECT_EQ(ReadAll(path), bytes);

    // Reopening forgets the values; loading the file brings them back.
    Par()->reject();
    Par()->show();
    // Reopening has cleared the values, so the load below is what brings them back.
    ASSERT_EQ(DeviceState.Parameters[1], 0);
    dialogs.shown.clear();
    dialogs.answers = {true};
    dialogs.fileNames = {path};
    Par()->LetturaDaFileBtnClick();

    // Every parameter and boolean parameter comes back as saved, disabled row 7 included.
    EXPECT_EQ(Snapshot(), saved);
    EXPECT_EQ(dialogs.texts(QStringLiteral("info")).size(), 1);
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    ExpectRowShows(5, 1234);
    ExpectRowDisabled(7);
    ExpectRowShows(1, saved.params[1]);
    EXPECT_EQ(Par()->LabelFile->toolTip(), path);
}

// The header keeps the file's name of a long path whole (the middle goes, the tooltip has it
// all) and forgets the file once the values come from the device or the defaults.
TEST_F(ViewsTest, ALongFilePathKeepsItsNameInTheHeaderUntilAReadOrTheDefaults) {
    QTemporaryDir files;
    // A folder name of 80 characters makes the path wider than the header label.
    const QString folder = files.path() + QLatin1Char('/') + QString(80, QLatin1Char('d'));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/line7.ini");
    const QLabel* label = Par()->LabelFile;
    Par()->show();
    for (const bool thenDefaults : {false, true}) {
        SCOPED_TRACE(thenDefaults ? "defaults" : "read");
        ASSERT_NO_FATAL_FAILURE(ReadFromDevice());
        dialogs.shown.clear();
        // Yes to the save question; on the second pass the file already exists, and the second Yes
        // allows the overwrite.
        dialogs.answers = {true, true};
        dialogs.fileNames = {path};
        Par()->ScritturaSuFileBtnClick();
        ASSERT_TRUE(QFileInfo::exists(path));
        EXPECT_TRUE(label->text().endsWith(QStringLiteral("/line7.ini"))) << label->text().toStdString();
        // The middle of the path is elided, with the ellipsis character U+2026 in its place.
        EXPECT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
        // The elided text fits inside the label's contents rectangle.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
        EXPECT_EQ(label->toolTip(), path);
        if (thenDefaults) {
            dialogs.answers = {true};
            Par()->DefaultParametriBtnClick();
        } else {
            ASSERT_NO_FATAL_FAILURE(ReadFromDevice());
        }
        // Both a read and the defaults clear the file name and its tooltip.
        EXPECT_EQ(label->text(), QString());
        EXPECT_EQ(label->toolTip(), QString());
    }
}

TEST_F(ViewsTest, LoadedValuesOutsideTheEditRangeAreShownClamped) {
    QTemporaryDir files;
    const QString path = files.path() + QStringLiteral("/range.ini");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Sets four parameters only, two of them outside the edit's range; every other row is
        // absent.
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
    // Loaded values are stored exactly as in the file, while the edit shows them clamped to its
    // range: 12000 as 9999 and -1 as 1.
    for (const Case& c : {Case{1, 5, 5}, Case{2, 12000, 9999}, Case{3, -1, 1}, Case{4, 9999, 9999}}) {
        EXPECT_EQ(DeviceState.Parameters[c.k], c.stored) << c.k;
        ExpectRowShows(c.k, c.shown);
    }
    // A parameter the file does not name is loaded as a disabled row.
    ExpectRowDisabled(5); // absent from the file

    // Any box change collects the edits, so the clamped value is what is kept from now on.
    Par()->DisableBox[1]->setChecked(true);
    EXPECT_EQ(DeviceState.Parameters[2], 9999);
    EXPECT_EQ(DeviceState.Parameters[3], 1);
}

} // namespace
