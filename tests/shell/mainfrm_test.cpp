// The application shell, offscreen: the main window's layout and view hand-over, the options
// window with "config.cfg", the communication setup dialog, and a start and close of the whole
// program against the built-in simulated device.
#include "link/channel.h"
#include "link/comconfig.h"
#include "shell/orbmodcomfrm.h"
#include "protocol/devicestate.h"
#include "protocol/threadcom.h"
#include "shell/application.h"
#include "core/dialogs.h"
#include "widgets/fitfontsize.h"
#include "core/language.h"
#include "shell/mainfrm.h"
#include "shell/opzionifrm.h"
#include "core/paths.h"
#include "shell/windows.h"
#include "simulator.h"
#include "support/testsupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The installed table's text of a key in a language, read here directly so that the expected
// captions do not come from the lookup under test.
QString TableText(const QString& key, int language) {
    QFile f(QCoreApplication::applicationDirPath() + QStringLiteral("/def/Lingue.csv"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<no table>");
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const QStringList fields = line.split(QLatin1Char(';'));
        if (fields.size() > language + 1 && fields[0] == key)
            return QString(fields[language + 1]).remove(QLatin1Char('&'));
    }
    return QStringLiteral("<no key>");
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray Bytes(std::initializer_list<int> v) {
    QByteArray b;
    for (int x : v) b.append(static_cast<char>(x));
    return b;
}

// A config.cfg: language, password length, ten password bytes (shifted by the offset).
QByteArray OptionsFile(int language, const QByteArray& password) {
    QByteArray b = Bytes({language, static_cast<int>(password.size())});
    for (char c : password)
        b.append(static_cast<char>(static_cast<uint8_t>(c) + OptionsRecord::PasswordOffset));
    b.append(QByteArray(10 - password.size(), '\x77')); // leftovers that carry no meaning
    return b;
}

// The cable port name stored in a configcom.cfg.
QString StoredCablePort(const QByteArray& file) {
    if (file.size() < 22) return QStringLiteral("<short>");
    return QString::fromLatin1(file.mid(2, static_cast<uint8_t>(file[1])));
}

// Settings in a directory of their own, the real language tables, every message recorded.
class ShellTest : public ::testing::Test, protected WithGuiApp {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dirs.isValid());
        LanguageIndex = 0;
        Password.clear();
    }
    void TearDown() override {
        LanguageIndex = 0;
        Password.clear();
    }
    QString SettingsFile(const char* name) const {
        return dirs.SettingsPath() + QLatin1Char('/') + QLatin1String(name);
    }

    ProgramDirs dirs;
    ScriptedDialogs dialogs;
    DialogsGuard guard{&dialogs};
};

// ---------------------------------------------------------------------------------------------
// Main window layout

TEST(MainLayout, ButtonRectanglesFollowTheClientSize) {
    struct Case {
        int W, H;
        int mx, my, c, r, h;
    };
    const Case cases[] = {
        {640, 480, 64, 60, 170, 90, 60}, // the window's initial size
        {641, 487, 64, 60, 171, 91, 60}, // every division truncates
        {800, 600, 80, 75, 213, 112, 74},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.W << "x" << k.H);
        std::vector<std::pair<int, int>> boxes;
        const MainLayout l = ComputeMainLayout(k.W, k.H, [&](int w, int h) {
            boxes.emplace_back(w, h);
            return 13;
        });
        auto at = [&](int x, int y) { return QRect(x, y, k.c, k.h); };
        const int right = k.mx + 2 * k.c;
        EXPECT_EQ(l.Monitor, at(k.mx, k.my));
        EXPECT_EQ(l.Tester, at(k.mx, k.my + k.r));
        EXPECT_EQ(l.Parametri, at(k.mx, k.my + 2 * k.r));
        EXPECT_EQ(l.Option, at(right, k.my));
        EXPECT_EQ(l.ArchivioNote, at(right, k.my + k.r));
        EXPECT_EQ(l.Collaudo, at(right, k.my + 2 * k.r));
        EXPECT_EQ(l.Close, at(right, k.my + 3 * k.r));
        EXPECT_EQ(l.FontSize, 13);
        EXPECT_EQ(boxes, (std::vector<std::pair<int, int>>{{k.c - 32, k.h - 16}}));
    }
}

TEST(MainLayout, InitialWindowSizeNumbers) {
    const MainLayout l = ComputeMainLayout(640, 480, [](int, int) { return 8; });
    EXPECT_EQ(l.Monitor, QRect(64, 60, 170, 60));
    EXPECT_EQ(l.Close, QRect(404, 330, 170, 60));
}

class MainWindowTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        main = std::make_unique<TMainFrm>();
    }
    void TearDown() override {
        main.reset();
        ShellTest::TearDown();
    }
    std::unique_ptr<TMainFrm> main;
};

// Every button takes the smaller of the sizes at which the Parameters and the Notes captions fit.
TEST_F(MainWindowTest, ButtonsTakeTheSmallerOfTheTwoFittedSizes) {
    main->resize(640, 480);
    const QString shortText = QStringLiteral("Ab");
    const QString longText = QStringLiteral("A much longer caption than fits");
    for (bool parametriLong : {true, false}) {
        SCOPED_TRACE(parametriLong ? "Parametri long" : "Archivio long");
        main->ParametriBtn->setText(parametriLong ? longText : shortText);
        main->ArchivioNoteBtn->setText(parametriLong ? shortText : longText);
        main->FormResize();
        const int fitLong = FitFontSize(longText, main->ParametriBtn->font(), 138, 44).size;
        const int fitShort = FitFontSize(shortText, main->ParametriBtn->font(), 138, 44).size;
        ASSERT_LT(fitLong, fitShort);
        for (QPushButton* b : {main->MonitorBtn, main->TesterBtn, main->ParametriBtn, main->OptionBtn,
                               main->ArchivioNoteBtn, main->CollaudoBtn, main->CloseBtn}) {
            EXPECT_EQ(b->font().pointSize(), fitLong) << b->objectName().toStdString();
            EXPECT_EQ(b->size(), QSize(170, 60)) << b->objectName().toStdString();
        }
    }
    EXPECT_EQ(main->MonitorBtn->pos(), QPoint(64, 60));
    EXPECT_EQ(main->CloseBtn->pos(), QPoint(404, 330));
}

TEST_F(MainWindowTest, ClosingStopsTheReceiverThread) {
    TThreadCom* thread = main->CommThread();
    ASSERT_NE(thread, nullptr);
    std::atomic<bool> finished{false};
    QObject::connect(thread, &QThread::finished, [&] { finished = true; });
    main->show();
    EXPECT_TRUE(thread->ReceiveEnabled.load());
    EXPECT_TRUE(main->close());
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(main->CommThread(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Hand-over between views through the pending flags

int tick = 0;

// A view that notes when it was opened, optionally asks for another view, and closes itself.
class RecordingView : public QDialog {
  public:
    RecordingView(const QString& name, QStringList& log) : name_(name), log_(log) {}
    std::function<void()> whileOpen; // runs at the first opening only
    bool timerRanWhileOpen = false;

  protected:
    void showEvent(QShowEvent* e) override {
        log_ << QStringLiteral("%1@%2").arg(name_).arg(tick);
        if (MainFrm && MainFrm->TimerAperturaForm->isActive()) timerRanWhileOpen = true;
        if (whileOpen) {
            auto f = std::move(whileOpen);
            whileOpen = nullptr;
            f();
        }
        QTimer::singleShot(0, this, &QDialog::reject);
        QDialog::showEvent(e);
    }

  private:
    QString name_;
    QStringList& log_;
};

class HandOverTest : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        MainFrm = main.get();
        tick = 0;
        for (auto& [slot, name] :
             {std::pair{&MonitorFrm, "Monitor"}, std::pair{&TesterFrm, "Tester"},
              std::pair{&ParametriFrm, "Parametri"}, std::pair{&SerializzazioneFrm, "Serializzazione"}}) {
            auto* v = new RecordingView(QString::fromLatin1(name), log);
            views[QString::fromLatin1(name)] = v;
            *slot = v;
        }
    }
    void TearDown() override {
        for (QDialog** slot : {&MonitorFrm, &TesterFrm, &ParametriFrm, &SerializzazioneFrm}) {
            delete *slot;
            *slot = nullptr;
        }
        MainFrm = nullptr;
        MainWindowTest::TearDown();
    }
    void Tick() {
        ++tick;
        main->TimerAperturaFormTimer();
    }
    bool* Flag(const QString& name) {
        if (name == QLatin1String("Monitor")) return &main->PendingMonitor;
        if (name == QLatin1String("Tester")) return &main->PendingTester;
        if (name == QLatin1String("Parametri")) return &main->PendingParametri;
        return &main->PendingSerializzazione;
    }

    QStringList log;
    std::map<QString, RecordingView*> views;
};

TEST_F(HandOverTest, FlagsOpenTheirViewsInTheFixedOrder) {
    struct Case {
        const char* what;
        QStringList flags;    // set before the first tick
        QString asker, asked; // a view that, while open, asks for another
        QStringList expected; // view@tick
    };
    const Case cases[] = {
        {"three flags in one tick",
         {"Parametri", "Tester", "Monitor"},
         {},
         {},
         {"Monitor@1", "Tester@1", "Parametri@1"}},
        {"all four flags",
         {"Serializzazione", "Parametri", "Tester", "Monitor"},
         {},
         {},
         {"Monitor@1", "Tester@1", "Parametri@1", "Serializzazione@1"}},
        {"Monitor to Tester: same tick", {"Monitor"}, "Monitor", "Tester", {"Monitor@1", "Tester@1"}},
        {"Monitor to Parametri: same tick",
         {"Monitor"},
         "Monitor",
         "Parametri",
         {"Monitor@1", "Parametri@1"}},
        {"Tester to Parametri: same tick", {"Tester"}, "Tester", "Parametri", {"Tester@1", "Parametri@1"}},
        {"Tester to Serializzazione: same tick",
         {"Tester"},
         "Tester",
         "Serializzazione",
         {"Tester@1", "Serializzazione@1"}},
        {"Tester to Monitor: next tick", {"Tester"}, "Tester", "Monitor", {"Tester@1", "Monitor@2"}},
        {"Parametri to Monitor: next tick",
         {"Parametri"},
         "Parametri",
         "Monitor",
         {"Parametri@1", "Monitor@2"}},
        {"Parametri to Tester: next tick", {"Parametri"}, "Parametri", "Tester", {"Parametri@1", "Tester@2"}},
        {"no flag: nothing opens", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        tick = 0;
        for (const QString& f : c.flags) *Flag(f) = true;
        if (!c.asker.isEmpty()) {
            bool* flag = Flag(c.asked);
            views[c.asker]->whileOpen = [flag] { *flag = true; };
        }
        Tick();
        Tick();
        Tick();
        EXPECT_EQ(log, c.expected);
        for (const char* f : {"Monitor", "Tester", "Parametri", "Serializzazione"})
            EXPECT_FALSE(*Flag(QString::fromLatin1(f))) << f;
        EXPECT_TRUE(main->TimerAperturaForm->isActive());
        for (auto& [name, v] : views) EXPECT_FALSE(v->timerRanWhileOpen) << name.toStdString();
    }
}

TEST_F(HandOverTest, TheRunningTimerOpensARequestedView) {
    main->PendingParametri = true;
    ASSERT_TRUE(main->TimerAperturaForm->isActive());
    EXPECT_TRUE(WaitUntil([&] { return !log.isEmpty(); }, 5000));
    EXPECT_EQ(log, QStringList{QStringLiteral("Parametri@0")});
}

TEST_F(HandOverTest, ShowingTheMainWindowClearsStaleRequests) {
    for (const char* f : {"Monitor", "Tester", "Parametri", "Serializzazione"})
        *Flag(QString::fromLatin1(f)) = true;
    main->show();
    Tick();
    EXPECT_TRUE(log.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Options window and config.cfg

class OptionsTest : public ShellTest {
  protected:
    void TearDown() override {
        frm.reset();
        ShellTest::TearDown();
    }
    void Create() { frm = std::make_unique<TOpzioniFrm>(); }
    QString ConfigPath() const { return SettingsFile("config.cfg"); }
    QStringList Errors() const { return dialogs.texts(QStringLiteral("error")); }

    std::unique_ptr<TOpzioniFrm> frm;
};

TEST_F(OptionsTest, FirstStartShowsTheReadErrorThenWritesEnglishDefaults) {
    Create();
    // The captions are still Italian (language 0) when the file is first read.
    EXPECT_EQ(Errors(), QStringList{TableText(QStringLiteral("STRGLOBAL_ERRORE_READ"), 0) +
                                    QStringLiteral(": config.cfg")});
    const QByteArray file = ReadAll(ConfigPath());
    ASSERT_EQ(file.size(), 12);
    EXPECT_EQ(static_cast<uint8_t>(file[0]), 1);
    EXPECT_EQ(static_cast<uint8_t>(file[1]), 0);
    EXPECT_EQ(LanguageIndex, 1);
    EXPECT_EQ(frm->LinguaCb->currentIndex(), 1);
    EXPECT_EQ(frm->LabelVersione->text(), QStringLiteral("v.25-07"));
}

// Anything but a full record with a length byte up to 10 counts as unreadable.
TEST_F(OptionsTest, UnreadableFilesAreReplacedByTheDefaults) {
    struct Case {
        const char* what;
        QByteArray content;
    };
    const Case cases[] = {
        {"short file", Bytes({3, 0, 0, 0, 0})},
        {"empty file", QByteArray()},
        {"length byte 11", Bytes({3, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {"length byte 255", Bytes({3, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.shown.clear();
        WriteAll(ConfigPath(), c.content);
        LanguageIndex = 0;
        Password = QStringLiteral("before");
        Create();
        EXPECT_EQ(Errors().size(), 1);
        const QByteArray file = ReadAll(ConfigPath());
        ASSERT_EQ(file.size(), 12);
        EXPECT_EQ(static_cast<uint8_t>(file[0]), 1);
        EXPECT_EQ(static_cast<uint8_t>(file[1]), 0);
        EXPECT_EQ(LanguageIndex, 1);
        EXPECT_EQ(Password, QString());
        EXPECT_EQ(frm->LinguaCb->currentIndex(), 1);
        frm.reset();
    }
}

TEST_F(OptionsTest, ReadableFilesSetTheLanguageWithoutAMessage) {
    struct Case {
        const char* what;
        QByteArray content;
        int language, entry;
    };
    const Case cases[] = {
        {"Spanish", OptionsFile(3, ""), 3, 3},
        {"German", OptionsFile(4, "pw"), 4, 4},
        {"longer file: its first twelve bytes", OptionsFile(2, "") + "extra", 2, 2},
        {"language beyond the list", OptionsFile(7, ""), 7, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.shown.clear();
        WriteAll(ConfigPath(), c.content);
        LanguageIndex = 0;
        Create();
        EXPECT_EQ(LanguageIndex, c.language);
        EXPECT_EQ(frm->LinguaCb->currentIndex(), c.entry);
        EXPECT_TRUE(Errors().isEmpty());
        EXPECT_EQ(ReadAll(ConfigPath()), c.content);
        frm.reset();
    }
}

// Each showing reads the file again, discarding a choice that was not saved.
TEST_F(OptionsTest, ShowingAndReadReloadTheStoredLanguage) {
    WriteAll(ConfigPath(), OptionsFile(3, ""));
    Create();
    frm->LinguaCb->setCurrentIndex(0);
    frm->show();
    EXPECT_EQ(frm->LinguaCb->currentIndex(), 3);
    EXPECT_EQ(frm->LinguaCb->currentText(), TableText(QStringLiteral("STROPZIONI_SPAGNOLO"), 3));
    EXPECT_EQ(frm->windowTitle(), TableText(QStringLiteral("STROPZIONI_TITOLO"), 3));
    frm->LinguaCb->setCurrentIndex(1);
    frm->ReadBtn->click();
    EXPECT_EQ(frm->LinguaCb->currentIndex(), 3);
    frm->hide();
    EXPECT_TRUE(Errors().isEmpty());
}

TEST_F(OptionsTest, PasswordRoundTripsThroughTheShiftedBytes) {
    const QString passwords[] = {
        QStringLiteral("abc"),
        QString::fromLatin1("\xff\xb0~"), // the shift wraps past 255
        QStringLiteral("0123456789"),
    };
    WriteAll(ConfigPath(), OptionsFile(1, ""));
    Create();
    for (const QString& pw : passwords) {
        SCOPED_TRACE(pw.toStdString());
        Password = pw;
        ASSERT_TRUE(frm->SaveOptions());
        EXPECT_EQ(Password, pw); // the plain text stays in memory
        const QByteArray file = ReadAll(ConfigPath());
        ASSERT_EQ(file.size(), 12);
        EXPECT_EQ(static_cast<uint8_t>(file[1]), pw.size());
        for (int i = 0; i < pw.size(); ++i)
            EXPECT_EQ(static_cast<uint8_t>(file[2 + i]),
                      static_cast<uint8_t>(pw[i].unicode() + OptionsRecord::PasswordOffset))
                << "character " << i;
        Password = QStringLiteral("other");
        ASSERT_TRUE(frm->LoadOptions());
        EXPECT_EQ(Password, pw);
    }
}

TEST_F(OptionsTest, StoredPasswordIsReadWithTheOffsetRemoved) {
    WriteAll(ConfigPath(), OptionsFile(0, "xyz"));
    Create();
    EXPECT_EQ(Password, QStringLiteral("xyz"));
}

TEST_F(OptionsTest, SavingWritesTheChosenEntryAndKeepsTheStoredPassword) {
    WriteAll(ConfigPath(), OptionsFile(0, "abc"));
    Create();
    frm->LinguaCb->setCurrentIndex(2);
    frm->SaveBtn->click();
    const QByteArray file = ReadAll(ConfigPath());
    ASSERT_EQ(file.size(), 12);
    EXPECT_EQ(static_cast<uint8_t>(file[0]), 2);
    EXPECT_EQ(file.mid(1, 4), OptionsFile(2, "abc").mid(1, 4));
    EXPECT_EQ(Password, QStringLiteral("abc"));
    EXPECT_EQ(LanguageIndex, 2);
    EXPECT_TRUE(frm->SaveBtn->isEnabled());
    EXPECT_EQ(frm->result(), QDialog::Accepted);
    // The window's own captions follow at once.
    EXPECT_EQ(frm->SaveBtn->text(), TableText(QStringLiteral("STRGLOBAL_SALVA"), 2));
}

TEST_F(OptionsTest, SavingTheThirdEntryWithoutPasswordWritesTwoAndZero) {
    WriteAll(ConfigPath(), OptionsFile(1, ""));
    Create();
    frm->LinguaCb->setCurrentIndex(2);
    frm->SaveBtnClick();
    const QByteArray file = ReadAll(ConfigPath());
    ASSERT_EQ(file.size(), 12);
    EXPECT_EQ(static_cast<uint8_t>(file[0]), 2);
    EXPECT_EQ(static_cast<uint8_t>(file[1]), 0);
}

// The password edits are never shown, but their rules still hold when they carry text.
TEST_F(OptionsTest, PasswordChangeRules) {
    struct Case {
        const char* what;
        QString oldPw, newPw, confirm;
        const char* errorKey; // nullptr: saved
        QString stored;
    };
    const Case cases[] = {
        {"wrong old password", "xyz", "new", "new", "STROPZIONI_OLDPASS_NOTOK", "abc"},
        {"confirmation differs", "abc", "new", "nex", "STROPZIONI_PASS_DIVERSE", "abc"},
        {"new one empty", "abc", "", "new", "STROPZIONI_PASS_DIVERSE", "abc"},
        {"accepted", "abc", "new", "new", nullptr, "new"},
        {"accepted, ten characters", "abc", "0123456789", "0123456789", nullptr, "0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.shown.clear();
        WriteAll(ConfigPath(), OptionsFile(0, "abc"));
        Create();
        frm->LinguaCb->setCurrentIndex(3);
        frm->VecchiaPassword->setText(c.oldPw);
        frm->NuovaPassword->setText(c.newPw);
        frm->ConfermaPassword->setText(c.confirm);
        frm->SaveBtnClick();
        EXPECT_TRUE(frm->SaveBtn->isEnabled());
        EXPECT_EQ(Password, c.stored);
        if (c.errorKey) {
            EXPECT_EQ(Errors(), QStringList{TableText(QString::fromLatin1(c.errorKey), 0)});
            EXPECT_EQ(ReadAll(ConfigPath()), OptionsFile(0, "abc"));
        } else {
            EXPECT_TRUE(Errors().isEmpty());
            EXPECT_EQ(ReadAll(ConfigPath()).left(2 + c.stored.size()),
                      OptionsFile(3, c.stored.toLatin1()).left(2 + c.stored.size()));
        }
        frm.reset();
    }
}

// A directory in the file's place can be neither read nor written.
TEST_F(OptionsTest, UnwritableFileShowsTheWriteErrorAndKeepsTheDefaultsInMemory) {
    ASSERT_TRUE(QDir(dirs.SettingsPath()).mkdir(QStringLiteral("config.cfg")));
    Create();
    EXPECT_EQ(Errors(),
              (QStringList{
                  TableText(QStringLiteral("STRGLOBAL_ERRORE_READ"), 0) + QStringLiteral(": config.cfg"),
                  TableText(QStringLiteral("STRGLOBAL_ERRORE_WRITE"), 0) + QStringLiteral(": config.cfg")}));
    EXPECT_EQ(LanguageIndex, 1);
    EXPECT_EQ(frm->LinguaCb->currentIndex(), 1);
}

// ---------------------------------------------------------------------------------------------
// The options window seen from the main window

class ProgramTest : public ShellTest {
  protected:
    void TearDown() override {
        session.Stop();
        ShellTest::TearDown();
    }
    AppSession session;
};

TEST_F(ProgramTest, ChoosingGermanInTheOptionsRenamesTheMainWindowsButtons) {
    WriteAll(SettingsFile("config.cfg"), OptionsFile(1, ""));
    ASSERT_TRUE(session.Start(AppOptions{}));
    ASSERT_NE(MainFrm, nullptr);
    ASSERT_NE(OpzioniFrm, nullptr);
    MainFrm->show();
    EXPECT_EQ(MainFrm->ParametriBtn->text(), TableText(QStringLiteral("STRPAR_TITOLO"), 1));

    bool receivingWhileOpen = true;
    bool optionsWasShown = false;
    QTimer::singleShot(0, OpzioniFrm, [&] {
        optionsWasShown = OpzioniFrm->isVisible();
        receivingWhileOpen = MainFrm->CommThread()->ReceiveEnabled.load();
        OpzioniFrm->LinguaCb->setCurrentIndex(4);
        OpzioniFrm->SaveBtnClick();
    });
    MainFrm->OptionBtn->click();

    EXPECT_TRUE(optionsWasShown);
    EXPECT_FALSE(receivingWhileOpen);
    EXPECT_TRUE(MainFrm->CommThread()->ReceiveEnabled.load());
    EXPECT_FALSE(OpzioniFrm->isVisible());
    EXPECT_EQ(static_cast<uint8_t>(ReadAll(SettingsFile("config.cfg"))[0]), 4);
    const std::pair<QPushButton*, const char*> captions[] = {
        {MainFrm->MonitorBtn, "STRMON_TITOLO"},   {MainFrm->TesterBtn, "STRTEST_TITOLO"},
        {MainFrm->ParametriBtn, "STRPAR_TITOLO"}, {MainFrm->OptionBtn, "STROPZIONI_TITOLO"},
        {MainFrm->CollaudoBtn, "STRCOL_TITOLO"},  {MainFrm->CloseBtn, "STRGLOBAL_CHIUDI"},
    };
    for (const auto& [button, key] : captions)
        EXPECT_EQ(button->text(), TableText(QString::fromLatin1(key), 4)) << key;
    EXPECT_EQ(MainFrm->ArchivioNoteBtn->text(), QStringLiteral("Archivio Note"));
    EXPECT_EQ(MainFrm->ParametriBtn->text(), QStringLiteral("Parameter"));
    EXPECT_TRUE(dialogs.texts(QStringLiteral("error")).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Communication setup dialog

QString fakeSystemPorts;
TOrbModComFrm* dialogUnderTest = nullptr;
std::vector<bool> openWhileListing;

QString FakePortList() {
    if (dialogUnderTest) openWhileListing.push_back(dialogUnderTest->Channel().IsOpen());
    return fakeSystemPorts;
}

class SetupDialogTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        owner.StrViaCavo = QStringLiteral("By cable, from the component");
        frm = std::make_unique<TOrbModComFrm>(owner);
        dialogUnderTest = frm.get();
        fakeSystemPorts = QStringLiteral("ttyQLM1,ttyQLM2");
        frm->Link().PortListSource = FakePortList;
        frm->RefreshComClick();
        openWhileListing.clear();
    }
    void TearDown() override {
        dialogUnderTest = nullptr;
        frm.reset();
        ShellTest::TearDown();
    }
    QStringList CableItems() const {
        QStringList items;
        for (int i = 0; i < frm->ComViaCavo->count(); ++i) items << frm->ComViaCavo->itemText(i);
        return items;
    }
    QString ConfigPath() const { return SettingsFile("configcom.cfg"); }
    // Chooses a cable port and saves, as the user would.
    void SaveWithPort(const QString& port) {
        const int i = frm->ComViaCavo->findText(port);
        ASSERT_GE(i, 0) << port.toStdString();
        frm->ComViaCavo->setCurrentIndex(i);
        frm->SaveBtn->click();
    }
    // The pty is added as a port and chosen; the channel then reads from it.
    void UsePty() {
        ASSERT_FALSE(pty.path().isEmpty());
        frm->Link().ExtraPorts = QStringList{pty.path()};
        frm->RefreshComClick();
        SaveWithPort(pty.path());
        ASSERT_TRUE(frm->Channel().IsOpen());
        openWhileListing.clear();
    }
    // A byte written at the far end comes out of the channel.
    bool ReceivesFromPty(char c) {
        if (::write(pty.master(), &c, 1) != 1) return false;
        int got = -1;
        WaitUntil([&] { return (got = frm->Channel().RxByte()) >= 0; }, 3000);
        return got == static_cast<uint8_t>(c);
    }

    TOrbModCom owner;
    std::unique_ptr<TOrbModComFrm> frm;
    PtyPair pty; // its slave stands for a real serial port
};

TEST_F(SetupDialogTest, OnlyTheCableConnectionIsOffered) {
    frm->show();
    const QList<QRadioButton*> items = frm->TipoConnessione->findChildren<QRadioButton*>();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), owner.StrViaCavo);
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_TRUE(frm->ComViaCavo->isVisible());
    EXPECT_EQ(frm->ComViaCavo->y(), 45);
    EXPECT_EQ(frm->TipoConnessione->height(), 50);
    for (QWidget* w : std::initializer_list<QWidget*>{
             frm->ComViaModem, frm->StrInit1Modem, frm->StrInit2Modem, frm->StrInit3Modem, frm->StrDialModem,
             frm->StrInit1ModemLabel, frm->StrInit2ModemLabel, frm->StrInit3ModemLabel,
             frm->StrDialModemLabel, frm->TestModemBtn, frm->TestSegnaleModemBtn})
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    for (QWidget* w : std::initializer_list<QWidget*>{frm->RefreshCom, frm->SaveBtn, frm->ReadBtn,
                                                      frm->DefaultDataBtn, frm->EsciBtn})
        EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
    EXPECT_EQ(frm->windowTitle(), owner.StrTitolo);
    EXPECT_EQ(frm->SaveBtn->text(), owner.StrSalvaBtn);
    EXPECT_EQ(frm->EsciBtn->text(), owner.StrEsciBtn);
    frm->hide();
}

TEST_F(SetupDialogTest, SaveWritesTheSelectedPort) {
    EXPECT_EQ(CableItems(), (QStringList{"None", "ttyQLM1", "ttyQLM2"}));
    SaveWithPort(QStringLiteral("ttyQLM2"));
    const QByteArray file = ReadAll(ConfigPath());
    ASSERT_EQ(file.size(), 111);
    EXPECT_EQ(static_cast<uint8_t>(file[0]), 1);
    EXPECT_EQ(StoredCablePort(file), QStringLiteral("ttyQLM2"));
    EXPECT_EQ(frm->ComViaCavo->currentText(), QStringLiteral("ttyQLM2"));
}

TEST_F(SetupDialogTest, DefaultShowsNoneAndClosesThePortButWritesNothingUntilSave) {
    UsePty();
    const QByteArray saved = ReadAll(ConfigPath());
    ASSERT_EQ(StoredCablePort(saved), pty.path());

    frm->DefaultDataBtn->click();
    EXPECT_EQ(frm->ComViaCavo->currentText(), QStringLiteral("None"));
    EXPECT_FALSE(frm->Channel().IsOpen());
    EXPECT_EQ(ReadAll(ConfigPath()), saved);

    frm->SaveBtn->click();
    EXPECT_EQ(StoredCablePort(ReadAll(ConfigPath())), QStringLiteral("None"));
    EXPECT_FALSE(frm->Channel().IsOpen());
}

TEST_F(SetupDialogTest, ReadReloadsTheStoredPortAndReopensIt) {
    UsePty();
    frm->DefaultDataBtn->click();
    ASSERT_FALSE(frm->Channel().IsOpen());
    frm->ReadBtn->click();
    EXPECT_EQ(frm->ComViaCavo->currentText(), pty.path());
    EXPECT_TRUE(frm->Channel().IsOpen());
    EXPECT_TRUE(ReceivesFromPty('R'));
}

TEST_F(SetupDialogTest, RefreshClosesRebuildsReselectsAndReopens) {
    UsePty();
    fakeSystemPorts = QStringLiteral("ttyQLM3,ttyQLM1");
    frm->RefreshCom->click();
    EXPECT_EQ(openWhileListing, std::vector<bool>{false});
    EXPECT_EQ(CableItems(), (QStringList{"None", pty.path(), "ttyQLM3", "ttyQLM1"}));
    EXPECT_EQ(frm->ComViaCavo->currentText(), pty.path());
    EXPECT_TRUE(frm->Channel().IsOpen());
    EXPECT_TRUE(frm->RefreshCom->isEnabled());
    EXPECT_TRUE(ReceivesFromPty('F'));
}

// Hiding the dialog keeps the port; closing it reconnects with the chosen ports.
TEST_F(SetupDialogTest, ClosingKeepsThePortOpen) {
    UsePty();
    frm->show();
    frm->EsciBtn->click();
    EXPECT_FALSE(frm->isVisible());
    EXPECT_TRUE(frm->Channel().IsOpen());
    EXPECT_TRUE(ReceivesFromPty('E'));
}

// A port given for this run only (the simulator, --port) stays in use through Save and Refresh
// but never reaches the file; Default drops it and Read brings it back.
TEST_F(SetupDialogTest, RunOnlyPortIsUsedButNeverStored) {
    ASSERT_FALSE(pty.path().isEmpty());
    dialogUnderTest = nullptr;
    frm.reset();
    frm = std::make_unique<TOrbModComFrm>(owner, QStringList{pty.path()}, pty.path());
    dialogUnderTest = frm.get();
    frm->Link().PortListSource = FakePortList;
    EXPECT_EQ(frm->ComViaCavo->currentText(), pty.path());
    EXPECT_TRUE(frm->Channel().IsOpen());

    frm->SaveBtn->click();
    EXPECT_EQ(StoredCablePort(ReadAll(ConfigPath())), QStringLiteral("None"));
    EXPECT_EQ(frm->ComViaCavo->currentText(), pty.path());
    EXPECT_TRUE(ReceivesFromPty('S'));

    frm->RefreshCom->click();
    EXPECT_EQ(CableItems(), (QStringList{"None", pty.path(), "ttyQLM1", "ttyQLM2"}));
    EXPECT_EQ(frm->ComViaCavo->currentText(), pty.path());
    EXPECT_TRUE(ReceivesFromPty('r'));

    frm->DefaultDataBtn->click();
    EXPECT_EQ(frm->ComViaCavo->currentText(), QStringLiteral("None"));
    EXPECT_FALSE(frm->Channel().IsOpen());
    frm->ReadBtn->click();
    EXPECT_EQ(frm->ComViaCavo->currentText(), pty.path());
    EXPECT_TRUE(ReceivesFromPty('L'));
    EXPECT_FALSE(ReadAll(ConfigPath()).contains(pty.path().toLocal8Bit()));
}

// ---------------------------------------------------------------------------------------------
// Whole program against the built-in simulated device

TEST_F(ProgramTest, StartAndCloseWithTheSimulatedDevice) {
    AppOptions options;
    options.SimulateModel = 8;
    QString why;
    ASSERT_TRUE(session.Start(options, &why)) << why.toStdString();
    ASSERT_NE(MainFrm, nullptr);
    ASSERT_NE(OpzioniFrm, nullptr);
    ASSERT_NE(session.Simulator(), nullptr);
    TOrbModComFrm* com = OpzioniFrm->ComForm;
    ASSERT_NE(com, nullptr);

    DeviceState.LinkLost = true;
    MainFrm->show();
    EXPECT_TRUE(WaitUntil([] { return !DeviceState.LinkLost; }, 10000))
        << "no frame from the simulated device";
    EXPECT_EQ(com->ComViaCavo->currentText(), QStringLiteral("SIM-M8"));
    EXPECT_EQ(com->ComViaCavo->itemText(1), QStringLiteral("SIM-M8"));
    EXPECT_TRUE(com->Channel().IsOpen());
    EXPECT_EQ(CurrentChannel(), static_cast<Channel*>(&com->Channel()));

    // Saving while the simulated device is chosen must not store it.
    com->SaveBtn->click();
    EXPECT_TRUE(com->Channel().IsOpen());

    TThreadCom* thread = MainFrm->CommThread();
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(thread->isRunning());
    std::atomic<bool> finished{false};
    bool destroyed = false;
    QObject::connect(thread, &QThread::finished, [&] { finished = true; });
    QObject::connect(thread, &QObject::destroyed, [&] { destroyed = true; });
    // Our own end of the simulator's line, to see it hang up.
    const QByteArray simPath = session.Simulator()->portPath().toLocal8Bit();
    const int simLine = ::open(simPath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(simLine, 0) << simPath.constData();

    session.Stop();

    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(MainFrm, nullptr);
    EXPECT_EQ(OpzioniFrm, nullptr);
    EXPECT_EQ(CurrentChannel(), nullptr);
    EXPECT_EQ(session.Simulator(), nullptr);
    pollfd p{simLine, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    ::close(simLine);

    const QByteArray stored = ReadAll(SettingsFile("configcom.cfg"));
    ASSERT_EQ(stored.size(), 111);
    EXPECT_FALSE(stored.contains("SIM-M8"));
    EXPECT_EQ(StoredCablePort(stored), QStringLiteral("None"));
}

} // namespace
