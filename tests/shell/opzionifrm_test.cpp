// The options window and "config.cfg": a silent first start, damaged and readable files, saving the
// language, the password rules and a file that cannot be written.
#include "core/language.h"
#include "core/optionsrecord.h"
#include "core/stationsettings.h"
#include "line/lineserver.h"
#include "link/serialchannel.h"
#include "shell/opzionifrm.h"
#include "support/pgcluster.h"
#include "support/shelltest.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test writes the config.cfg it wants and then calls Create; TearDown destroys the window
// before the base fixture's own cleanup.
class OptionsTest : public ShellTest {
  protected:
    void TearDown() override {
        frm.reset();
        ShellTest::TearDown();
    }
    // Construction alone loads config.cfg, writing defaults when needed, which the tests check
    // right after Create without showing the window.
    void Create() { frm = std::make_unique<TOpzioniFrm>(channel); }
    QString ConfigPath() const { return SettingsFile("config.cfg"); }
    QStringList Errors() const { return dialogs.texts(QStringLiteral("error")); }

    SerialChannel channel; // the link's, which the window's setup dialog opens
    std::unique_ptr<TOpzioniFrm> frm;
};

// A missing file is a first start, not an error: the defaults are written without a word.
TEST_F(OptionsTest, FirstStartWritesEnglishDefaultsSilently) {
    Create();
    EXPECT_EQ(Errors(), QStringList());
    const QByteArray file = ReadAll(ConfigPath());
    // The record is always 12 bytes: byte 0 is the language entry, byte 1 the password length, and
    // the remaining ten hold the shifted password characters.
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
    // A file shorter than 12 bytes, or a full one whose length byte exceeds the ten password
    // places, e.g. 11 or 255, is unreadable.
    const Case cases[] = {
        {"short file", Bytes({3, 0, 0, 0, 0})},
        {"empty file", QByteArray()},
        {"length byte 11", Bytes({3, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {"length byte 255", Bytes({3, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the recorded dialogs lets each case count only its own error.
        dialogs.shown.clear();
        WriteAll(ConfigPath(), c.content);
        // Other values are set first, so the checks below prove that the defaults were loaded and
        // not left over.
        LanguageIndex = 0;
        Password = QStringLiteral("before");
        Create();
        // Exactly one message, the unreadable-file error; writing the defaults afterwards adds
        // none.
        EXPECT_EQ(Errors().size(), 1);
        const QByteArray file = ReadAll(ConfigPath());
        ASSERT_EQ(file.size(), 12);
        EXPECT_EQ(static_cast<uint8_t>(file[0]), 1);
        EXPECT_EQ(static_cast<uint8_t>(file[1]), 0);
        EXPECT_EQ(LanguageIndex, 1);
        EXPECT_EQ(Password, QString());
        EXPECT_EQ(frm->LinguaCb->currentIndex(), 1);
        // Destroying the window before the next case makes the next Create read the next file.
        frm.reset();
    }
}

TEST_F(OptionsTest, ReadableFilesSetTheLanguageWithoutAMessage) {
    struct Case {
        const char* what;
        QByteArray content;
        int language, entry;
    };
    // A stored 7 is kept as LanguageIndex but matches no combo entry, so currentIndex is -1; a
    // longer file is read by its first twelve bytes only.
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
        // Reading a good file never rewrites it: the extra bytes and the out-of-range language
        // survive.
        EXPECT_EQ(ReadAll(ConfigPath()), c.content);
        frm.reset();
    }
}

// Each showing reads the file again, discarding a choice that was not saved.
TEST_F(OptionsTest, ShowingAndReadReloadTheStoredLanguage) {
    WriteAll(ConfigPath(), OptionsFile(3, ""));
    Create();
    // An unsaved choice, which showing the window must discard.
    frm->LinguaCb->setCurrentIndex(0);
    frm->show();
    EXPECT_EQ(frm->LinguaCb->currentIndex(), 3);
    // The combo's captions and the title come from the language table in the stored language 3.
    EXPECT_EQ(frm->LinguaCb->currentText(), TableText(QStringLiteral("STROPZIONI_SPAGNOLO"), 3));
    EXPECT_EQ(frm->windowTitle(), TableText(QStringLiteral("STROPZIONI_TITOLO"), 3));
    frm->LinguaCb->setCurrentIndex(1);
    frm->ReadBtn->click();
    EXPECT_EQ(frm->LinguaCb->currentIndex(), 3);
    frm->hide();
    EXPECT_TRUE(Errors().isEmpty());
}

TEST_F(OptionsTest, PasswordRoundTripsThroughTheShiftedBytes) {
    // Each stored byte is the character's code plus PasswordOffset, truncated to eight bits; for
    // example 0xff plus the offset wraps past 255, and loading must undo the wrap.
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
        // Byte 1 holds the character count, so the ten-character password fills every password
        // place.
        EXPECT_EQ(static_cast<uint8_t>(file[1]), pw.size());
        for (int i = 0; i < pw.size(); ++i)
            EXPECT_EQ(static_cast<uint8_t>(file[2 + i]),
                      static_cast<uint8_t>(pw[i].unicode() + OptionsRecord::PasswordOffset))
                << "character " << i;
        // Overwriting the in-memory password makes LoadOptions prove it reads the password back
        // from the file.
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
    // Bytes 1 to 4 are the length byte and the three shifted characters of "abc", which saving
    // must keep as stored.
    EXPECT_EQ(file.mid(1, 4), OptionsFile(2, "abc").mid(1, 4));
    EXPECT_EQ(Password, QStringLiteral("abc"));
    EXPECT_EQ(LanguageIndex, 2);
    EXPECT_TRUE(frm->SaveBtn->isEnabled());
    // The save ends the dialog as accepted, yet leaves Save enabled for another use.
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
    // A null errorKey marks a case whose save goes through; stored is the password expected in
    // memory afterwards.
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
        // Choosing entry 3 shows up in byte 0 only when the save succeeds; refused cases leave the
        // file at language 0.
        frm->LinguaCb->setCurrentIndex(3);
        frm->VecchiaPassword->setText(c.oldPw);
        frm->NuovaPassword->setText(c.newPw);
        frm->ConfermaPassword->setText(c.confirm);
        frm->SaveBtnClick();
        EXPECT_TRUE(frm->SaveBtn->isEnabled());
        EXPECT_EQ(Password, c.stored);
        if (c.errorKey) {
            // The error caption is in language 0, the stored language, not in the unsaved choice
            // 3.
            EXPECT_EQ(Errors(), QStringList{TableText(QString::fromLatin1(c.errorKey), 0)});
            EXPECT_EQ(ReadAll(ConfigPath()), OptionsFile(0, "abc"));
        } else {
            EXPECT_TRUE(Errors().isEmpty());
            // Only the language, length byte and password characters are compared, since the
            // remaining bytes depend on what was stored before.
            EXPECT_EQ(ReadAll(ConfigPath()).left(2 + c.stored.size()),
                      OptionsFile(3, c.stored.toLatin1()).left(2 + c.stored.size()));
        }
        frm.reset();
    }
}

// A directory in the file's place can be neither read nor written.
TEST_F(OptionsTest, UnwritableFileShowsTheWriteErrorAndKeepsTheDefaultsInMemory) {
    // A directory named config.cfg makes both the read and the default write fail, so both errors
    // appear and the defaults live only in memory.
    ASSERT_TRUE(QDir(dirs.SettingsPath()).mkdir(QStringLiteral("config.cfg")));
    Create();
    EXPECT_EQ(Errors(),
              (QStringList{
                  TableText(QStringLiteral("STRGLOBAL_ERRORE_READ"), 0) + QStringLiteral(": config.cfg"),
                  TableText(QStringLiteral("STRGLOBAL_ERRORE_WRITE"), 0) + QStringLiteral(": config.cfg")}));
    EXPECT_EQ(LanguageIndex, 1);
    EXPECT_EQ(frm->LinguaCb->currentIndex(), 1);
}

// The line server page: a connection string with a password is never stored; a good one and the
// station's name go into station.cfg, and the shell is told so it restarts the sender.
TEST_F(OptionsTest, TheServerPageRefusesAPasswordAndSavesTheStation) {
    Create();
    frm->show();
    // Clearing after show keeps only the save's messages.
    dialogs.shown.clear();
    int saved = 0;
    frm->OnStationSaved = [&] { ++saved; };
    frm->EditStazione->setText(QStringLiteral("bench-7"));
    // Leading, trailing and repeated inner spaces are collapsed when saved, as checked below.
    frm->EditOperatore->setText(QStringLiteral("  Anna   Rossi "));
    frm->EditServer->setText(QStringLiteral("host=db password=secret"));
    frm->SaveBtnClick();
    // One error naming ~/.pgpass; the window stays open, station.cfg never gets the secret and the
    // shell is not told.
    ASSERT_EQ(Errors().size(), 1);
    EXPECT_TRUE(Errors()[0].contains(QLatin1String("~/.pgpass"))) << Errors()[0].toStdString();
    EXPECT_TRUE(frm->isVisible());
    EXPECT_FALSE(ReadAll(SettingsFile("station.cfg")).contains("secret"));
    EXPECT_EQ(saved, 0);

    frm->EditServer->setText(QStringLiteral("host=db dbname=line sslmode=require"));
    frm->SaveBtnClick();
    // A good connection string closes the window and tells the shell exactly once.
    EXPECT_FALSE(frm->isVisible());
    EXPECT_EQ(saved, 1);
    const StationSettings st = LoadStationSettings();
    EXPECT_EQ(st.Name, QStringLiteral("bench-7"));
    EXPECT_EQ(st.Server, QStringLiteral("host=db dbname=line sslmode=require"));
    EXPECT_EQ(st.Operator, QStringLiteral("Anna Rossi"));
    // Showing the window again fills the fields from station.cfg.
    frm->show();
    EXPECT_EQ(frm->EditServer->text(), st.Server);
    EXPECT_EQ(frm->EditOperatore->text(), st.Operator);
}

TEST_F(OptionsTest, TheTestButtonSaysWhatIsWrongOrThatTheServerIsReady) {
    PgCluster pg;
    QLM_REQUIRE_POSTGRES(pg);
    QString why;
    // A new empty database, so the first test click finds no schema and reports the server init
    // error.
    const QString conninfo = pg.NewDatabase(&why);
    ASSERT_FALSE(conninfo.isEmpty()) << why.toStdString();
    Create();
    dialogs.shown.clear();
    frm->EditServer->setText(conninfo);
    frm->TestServerBtnClick();
    ASSERT_EQ(Errors().size(), 1);
    EXPECT_TRUE(Errors()[0].contains(QLatin1String("server init"))) << Errors()[0].toStdString();
    LineServer s;
    // After LineServer creates the schema, the same click gives one info message ending with
    // DescribeServer's text for the connection string.
    ASSERT_TRUE(s.Open(conninfo, &why) && s.InitSchema(&why)) << why.toStdString();
    dialogs.shown.clear();
    frm->TestServerBtnClick();
    EXPECT_EQ(Errors(), QStringList());
    const QStringList info = dialogs.texts(QStringLiteral("info"));
    ASSERT_EQ(info.size(), 1);
    EXPECT_TRUE(info[0].endsWith(DescribeServer(conninfo))) << info[0].toStdString();
}

// A bench made from a copy of another's settings takes an id of its own here, after a question;
// its name and server stay, and the shell restarts the sender with the new id. "No" changes nothing.
TEST_F(OptionsTest, TheNewIdButtonGivesTheBenchAnIdOfItsOwn) {
    Create();
    int saved = 0;
    frm->OnStationSaved = [&] { ++saved; };
    StationSettings before = LoadStationSettings();
    before.Name = QStringLiteral("bench-7");
    before.Server = QStringLiteral("host=db dbname=line");
    ASSERT_TRUE(SaveStationSettings(before));
    // The queued answer "No" to the confirmation keeps the id and does not tell the shell.
    dialogs.answers = {false};
    frm->NewIdBtnClick();
    EXPECT_EQ(LoadStationSettings().Id, before.Id);
    EXPECT_EQ(saved, 0);
    dialogs.shown.clear();
    dialogs.answers = {true};
    frm->NewIdBtnClick();
    const StationSettings after = LoadStationSettings();
    // "Yes" replaces only the id; name, server and fingerprint stay, the shell is told once and
    // the info message ends with the new id.
    EXPECT_NE(after.Id, before.Id);
    EXPECT_EQ(after.Name, before.Name);
    EXPECT_EQ(after.Server, before.Server);
    EXPECT_EQ(after.Fingerprint, before.Fingerprint);
    EXPECT_EQ(saved, 1);
    const QStringList info = dialogs.texts(QStringLiteral("info"));
    ASSERT_EQ(info.size(), 1);
    EXPECT_TRUE(info[0].endsWith(after.Id)) << info[0].toStdString();
    EXPECT_FALSE(frm->NewIdBtn->text().isEmpty());
}

} // namespace
