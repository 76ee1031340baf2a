// The notes windows on a temporary database: the editor's new, stored, failed and deleted notes
// with their questions, the archive's filters, orderings and periods, the hand-over between the
// two, and what both layouts promise.
#include "core/dialogs.h"
#include "core/language.h"
#include "notes/dm.h"
#include "protocol/devicestate.h"
#include "support/layoutcheck.h"
#include "support/testsupport.h"
#include "views/archivionotefrm.h"
#include "views/editnotafrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QVariant>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "core/stationsettings.h"
#include "line/lineserver.h"
#include "line/outbox.h"
#include "support/pgcluster.h"

#include <functional>

namespace {

// With LanguageIndex forced to 0 in SetUp, every failure dialog of the notes windows starts with
// this text; the failed-save and failed-query tests expect ": " and the database's own message
// after it.
const QString kError = QStringLiteral("Errore archivio note"); // STR_NOTE_ERRORE in Italian

// Dates given without a time fall at noon, away from the midnight edges the archive's period tests
// probe; At(2025, 2, 1) is 2025-02-01 12:00:00, which the editor shows as "2025-02-01 12:00:00".
QDateTime At(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Each test gets its own database file in a fresh temporary directory, and dialogs are scripted
// for the fixture's whole life, so no test sees another's notes, answers or messages.
class NotesViewsTest : public ::testing::Test, protected WithGuiApp {
  protected:
    // A failed ASSERT here stops the test before its body runs, so no test starts on a missing
    // directory or an unopened database.
    void SetUp() override {
        ASSERT_TRUE(dirs.isValid());
        ASSERT_TRUE(tmp.isValid());
        // The expected question and error texts are those of language 0, so it is pinned here and
        // restored in TearDown.
        savedLanguage = LanguageIndex;
        LanguageIndex = 0;
        // The editor reads and writes the shared device state, so a device left by an earlier test
        // would show up in this one's new notes.
        ClearDeviceState();
        QString error;
        ASSERT_TRUE(dm.Open(tmp.filePath(QStringLiteral("db.db")), &error)) << error.toStdString();
    }
    // Undoes SetUp's language and device state, which outlive the fixture because they are shared
    // state.
    void TearDown() override {
        LanguageIndex = savedLanguage;
        ClearDeviceState();
    }

    // Stores a complete new note with the given time and returns the NoteId that SaveNote filled
    // in; counters are 100 times their number, so counter 2 is 200 and counter 8 is 800, and the
    // text is the title plus " text", so "g" gets "g text".
    int Seed(const QString& title, int type, int customer, int serial, const QDateTime& when) {
        NoteRecord n;
        n.DeviceType = type;
        n.CustomerCode = customer;
        n.SerialNumber = serial;
        n.Title = title;
        n.Text = title + QStringLiteral(" text");
        for (int k = 1; k <= 8; ++k) n.Counters[k] = 100 * k;
        QString error;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void and this one returns the id.
        EXPECT_TRUE(dm.SaveNote(n, true, &error, when)) << error.toStdString();
        return n.NoteId;
    }
    // Reads one stored column directly, bypassing the views; an invalid QVariant means the query
    // failed or the row is gone, which is how the delete case proves a note was removed. The
    // column name and id are spliced into the SQL text, so only the tests' own constant names are
    // passed.
    QVariant Column(int noteId, const QString& column) {
        QSqlQuery q(dm.Connection());
        if (!q.exec(QStringLiteral("SELECT %1 FROM Note WHERE NoteId = %2").arg(column).arg(noteId)) ||
            !q.next())
            return QVariant();
        return q.value(0);
    }
    // Returns -1 when the query fails, so a broken table cannot pass for an empty one, whose count
    // is 0.
    int Count() {
        QSqlQuery q(dm.Connection());
        return q.exec(QStringLiteral("SELECT count(*) FROM Note")) && q.next() ? q.value(0).toInt() : -1;
    }
    // A fatal failure here returns only from this helper, as gtest does for subroutines; the
    // calling test goes on with its later checks.
    void Exec(const QString& sql) {
        QSqlQuery q(dm.Connection());
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
    }

    // Shows the editor modally as the callers do; `act` runs inside it, and a window still open
    // afterwards is closed without a choice.
    NoteEditOutcome RunEditor(TEditNotaFrm& editor, int noteId, bool allowDelete,
                              const std::function<void()>& act) {
        // A zero-delay timer fires only once EditNote's modal loop is running, so `act` sees the
        // editor as the user would; the 200 ms wait lets a close that `act` set off complete, and
        // reject then ends the loop so EditNote always returns instead of hanging the test.
        QTimer::singleShot(0, &editor, [&] {
            if (act) act();
            WaitUntil([&] { return !editor.isVisible(); }, 200);
            if (editor.isVisible()) editor.reject();
        });
        // Blocks in the editor's modal loop until the queued lambda or the editor itself closes
        // it, then returns what was chosen.
        return editor.EditNote(noteId, allowDelete);
    }
    // Opens a note in the editor without a modal loop, as the tests drive its buttons.
    void ShowStored(TEditNotaFrm& editor, int noteId, bool allowDelete = true) {
        // Setting the fields that EditNote would set and calling show() opens the note without a
        // modal loop, so the test can press buttons and then read NoteSaved and NoteId directly.
        editor.IsNewNote = false;
        editor.NoteId = noteId;
        editor.AllowDelete = allowDelete;
        editor.show();
    }

    ProgramDirs dirs;
    QTemporaryDir tmp;
    // Members are built in declaration order and destroyed in reverse, so the database is closed
    // before the temporary directory holding its file is removed.
    TDm dm;
    // Records every dialog shown, read back by kind through texts(), and answers questions from
    // `answers`, which the tests fill before an action that asks.
    ScriptedDialogs dialogs;
    // Declared after `dialogs` so that it is destroyed first and never refers to a destroyed
    // recorder.
    DialogsGuard guard{&dialogs};
    uint8_t savedLanguage = 0;
};

// ---------------------------------------------------------------------------------------------
// The note editor

TEST_F(NotesViewsTest, NewNoteGetsItsOwnIdAfterAStoredNoteWasOpened) {
    // Model 3, customer 2 and serial 1234 are read back below as "QLM M3" and "S.N.: C00001234";
    // the noon time comes from At's default.
    const int stored = Seed(QStringLiteral("older"), 3, 2, 1234, At(2025, 2, 1));
    TEditNotaFrm editor(dm);

    // Opening the stored note shows its device and puts it into the device state.
    NoteEditOutcome out = RunEditor(editor, stored, true, [&] {
        EXPECT_EQ(editor.LabelTipoQlm->text(), QStringLiteral("QLM M3"));
        EXPECT_EQ(editor.LabelSerializzazione->text(), QStringLiteral("S.N.: C00001234"));
        EXPECT_EQ(editor.LabelDateTime->text(), QStringLiteral("2025-02-01 12:00:00"));
        EXPECT_EQ(editor.EditTitolo->text(), QStringLiteral("older"));
        EXPECT_TRUE(editor.EliminaNotaBtn->isVisibleTo(&editor));
        editor.reject(); // closed without a choice, without waiting for a close of its own
    });
    // Rejecting inside the editor ends EditNote without a save, yet the opened note's device has
    // already been copied into the shared state, as the next checks show.
    EXPECT_FALSE(out.Saved);
    EXPECT_EQ(DeviceState.DeviceType, 3);
    EXPECT_EQ(DeviceState.SerialNumber, 1234);
    // 200 is Seed's counter 2, 100 times 2.
    EXPECT_EQ(DeviceState.Counters[2], 200);

    // The connected device, then a new note on it.
    DeviceState.DeviceType = 8;
    // A new note takes its device from the shared state, so these values stand for the connected
    // device and must be set before the editor opens.
    DeviceState.CustomerCode = 0;
    DeviceState.SerialNumber = 555;
    // With allowDelete false the delete button is hidden, and the title starts empty even though
    // this editor last showed "older".
    out = RunEditor(editor, 0, false, [&] {
        EXPECT_FALSE(editor.EliminaNotaBtn->isVisibleTo(&editor));
        EXPECT_EQ(editor.EditTitolo->text(), QString());
        // An apostrophe, a semicolon and double quotes must come back from the database unchanged.
        editor.EditTitolo->setText(QStringLiteral("it's; \"new\""));
        editor.ConfermaBtn->click();
    });
    ASSERT_TRUE(out.Saved);
    // The editor still holds the stored note's id from the first open; the new note must get a
    // fresh id rather than overwrite that row, which the check on the old title below confirms.
    EXPECT_NE(out.NoteId, stored);
    EXPECT_EQ(out.NoteId, editor.NoteId);
    EXPECT_EQ(Column(out.NoteId, QStringLiteral("NoteTitolo")).toString(), QStringLiteral("it's; \"new\""));
    EXPECT_EQ(Column(out.NoteId, QStringLiteral("NoteSerialNumber")).toInt(), 555);
    EXPECT_EQ(Column(stored, QStringLiteral("NoteTitolo")).toString(), QStringLiteral("older"));
    // Exactly one question, the save question, across both openings, since the first was left by
    // reject without asking.
    EXPECT_EQ(dialogs.texts(QStringLiteral("ask")), QStringList{QStringLiteral("Salvare la nota?")});
}

TEST_F(NotesViewsTest, SavingAStoredNoteStampsTheSaveTimeAndOffersItToTheServerAgain) {
    // The note starts as already sent, with no send pending and 7 attempts, so the checks below
    // show that saving resets all three.
    const int id = Seed(QStringLiteral("before"), 5, 1, 42, At(2020, 1, 1));
    Exec(QStringLiteral("UPDATE Note SET NoteFlagDaInviareServer = 0, NoteFlagInviatoServer = 1, "
                        "NoteNumTentativiServer = 7 WHERE NoteId = %1")
             .arg(id));
    TEditNotaFrm editor(dm);
    ShowStored(editor, id);
    editor.EditTitolo->setText(QStringLiteral("after"));
    editor.EditNota->setPlainText(QStringLiteral("line one\nline two"));
    // The stored time is compared as text, which orders by time only because the format is
    // fixed-width with the year first, like "2025-02-01 12:00:00".
    const QString before = FormatNoteDateTime(QDateTime::currentDateTime());
    editor.ConfermaBtnClick();
    const QString after = FormatNoteDateTime(QDateTime::currentDateTime());

    EXPECT_FALSE(editor.isVisible());
    EXPECT_TRUE(editor.NoteSaved);
    EXPECT_EQ(editor.NoteId, id);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Column(id, QStringLiteral("NoteTitolo")).toString(), QStringLiteral("after"));
    EXPECT_EQ(Column(id, QStringLiteral("NoteNote")).toString(), QStringLiteral("line one\nline two"));
    EXPECT_EQ(Column(id, QStringLiteral("NoteFlagDaInviareServer")).toInt(), 1);
    EXPECT_EQ(Column(id, QStringLiteral("NoteFlagInviatoServer")).toInt(), 0);
    EXPECT_EQ(Column(id, QStringLiteral("NoteNumTentativiServer")).toInt(), 0);
    const QString stamp = Column(id, QStringLiteral("NoteDateTime")).toString();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // The device and counters it was written for stay those of the note.
    EXPECT_EQ(Column(id, QStringLiteral("NoteTipoQlm")).toInt(), 5);
    EXPECT_EQ(Column(id, QStringLiteral("NoteSerialNumber")).toInt(), 42);
    EXPECT_EQ(Column(id, QStringLiteral("NoteContatore8")).toInt(), 800);
}

TEST_F(NotesViewsTest, UnreadCountersAreStoredAsMinusOneAndShownAsQuestionMarks) {
    // A model with some counters and not all of them.
    int model = 0;
    // Stops at the first model, in order 1 to 9, whose capability set has at least two counters
    // and at least one missing.
    for (int m = 1; m <= 9 && !model; ++m) {
        const CapabilitySet c = CapabilitiesOf(m);
        int n = 0;
        for (int k = 1; k <= 8; ++k) n += c.CounterPresent[k];
        if (n >= 2 && n < 8) model = m;
    }
    ASSERT_NE(model, 0);
    const CapabilitySet caps = CapabilitiesOf(model);
    int present = 0, absent = 0, unread = 0;
    // Going down from 8, each assignment overwrites the previous one, so present and absent end as
    // the lowest present and lowest absent counter; for present counters {1, 3, 4}, present is 1
    // and absent is 2.
    for (int k = 8; k >= 1; --k) (caps.CounterPresent[k] ? present : absent) = k;
    // The highest present counter other than `present`; with {1, 3, 4} that is 4. The model has at
    // least two present counters, so it always exists.
    for (int k = 1; k <= 8; ++k)
        if (caps.CounterPresent[k] && k != present) unread = k;
    ASSERT_NE(unread, 0);

    DeviceState.DeviceType = static_cast<uint8_t>(model);
    // -1 marks a counter that was not read; every counter starts that way, and only `present` and
    // `absent` get values.
    for (int k = 1; k <= 8; ++k) DeviceState.Counters[k] = -1;
    DeviceState.Counters[present] = 4321;
    // A counter the model lacks keeps its value in the note even though its labels are hidden.
    DeviceState.Counters[absent] = 17; // held, though not shown
    TEditNotaFrm editor(dm);
    editor.IsNewNote = true;
    editor.show();
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(editor.CounterNameLabel[k]->isVisibleTo(&editor), bool(caps.CounterPresent[k]));
        EXPECT_EQ(editor.CounterValueLabel[k]->isVisibleTo(&editor), bool(caps.CounterPresent[k]));
    }
    EXPECT_EQ(editor.CounterValueLabel[present]->text(), QStringLiteral("4321"));
    EXPECT_EQ(editor.CounterValueLabel[unread]->text(), QStringLiteral("?"));
    EXPECT_EQ(editor.CounterNameLabel[present]->text(), QStringLiteral("Contatore %1").arg(present));

    editor.ConfermaBtnClick();
    ASSERT_TRUE(editor.NoteSaved);
    for (int k = 1; k <= 8; ++k) {
        // Expected stored values: `present` 4321, `absent` 17, and -1 for every other counter,
        // hidden ones included.
        const int expected = k == present ? 4321 : k == absent ? 17 : -1;
        EXPECT_EQ(Column(editor.NoteId, QStringLiteral("NoteContatore%1").arg(k)).toInt(), expected) << k;
    }
}

TEST_F(NotesViewsTest, AMissingNoteShowsTheErrorAndClosesTheEditor) {
    // Seeding and then deleting yields the id of a note that no longer exists.
    const int gone = Seed(QStringLiteral("gone"), 2, 0, 9, At(2025, 1, 2));
    Exec(QStringLiteral("DELETE FROM Note WHERE NoteId = %1").arg(gone));
    DeviceState.DeviceType = 8;
    DeviceState.SerialNumber = 77;
    TEditNotaFrm editor(dm);
    // It closes itself once it is up: waited for here, as long as a busy machine needs.
    const NoteEditOutcome out = RunEditor(
        editor, gone, true, [&] { EXPECT_TRUE(WaitUntil([&] { return !editor.isVisible(); }, 5000)); });
    EXPECT_FALSE(out.Saved);
    EXPECT_FALSE(editor.isVisible());
    // One error and no question: a missing note gives nothing to save or cancel.
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList{kError});
    EXPECT_TRUE(dialogs.texts(QStringLiteral("ask")).isEmpty());
    EXPECT_EQ(Count(), 0);
    // The connected device's identity is left as it was.
    EXPECT_EQ(DeviceState.DeviceType, 8);
    EXPECT_EQ(DeviceState.SerialNumber, 77);
}

TEST_F(NotesViewsTest, AViewsNoteDeletedMeanwhileOpensANewNoteInstead) {
    const int gone = Seed(QStringLiteral("gone"), 8, 0, 9, At(2025, 1, 2));
    Exec(QStringLiteral("DELETE FROM Note WHERE NoteId = %1").arg(gone));
    DeviceState.DeviceType = 8;
    DeviceState.SerialNumber = 1002;
    DeviceState.CustomerCode = 1;
    TEditNotaFrm editor(dm);
    // Answers the save question that the confirm press below asks.
    dialogs.answers = {true};
    QTimer::singleShot(0, &editor, [&] {
        EXPECT_TRUE(editor.IsNewNote);
        editor.EditTitolo->setText(QStringLiteral("new"));
        editor.ConfermaBtn->click();
        // Ends the modal loop if the confirm press did not close the editor, so EditNote returns
        // and the test cannot hang.
        if (editor.isVisible()) editor.reject();
    });
    // With the third argument true a missing note is replaced by a new note for the connected
    // device, with no error shown; its serial number 1002 comes from the device state.
    const NoteEditOutcome out = editor.EditNote(gone, false, /*newWhenGone=*/true);
    EXPECT_TRUE(out.Saved);
    EXPECT_NE(out.NoteId, gone);
    EXPECT_TRUE(dialogs.texts(QStringLiteral("error")).isEmpty());
    EXPECT_EQ(Column(out.NoteId, QStringLiteral("NoteTitolo")).toString(), QStringLiteral("new"));
    EXPECT_EQ(Column(out.NoteId, QStringLiteral("NoteSerialNumber")).toInt(), 1002);
}

TEST_F(NotesViewsTest, TypedTextSurvivesAMinimiseAndRestoreAndIsWhatConfirmSaves) {
    DeviceState.DeviceType = 8;
    DeviceState.SerialNumber = 1001;
    TEditNotaFrm editor(dm);
    editor.IsNewNote = true;
    editor.NoteId = 0;
    editor.show();
    editor.EditTitolo->setText(QStringLiteral("Filter"));
    editor.EditNota->setPlainText(QStringLiteral("replaced the filter"));
    // Minimising and restoring must keep the window and what was typed, and confirming afterwards
    // must save that text.
    MinimiseAndRestore(&editor);
    EXPECT_TRUE(editor.isVisible());
    EXPECT_EQ(editor.EditTitolo->text(), QStringLiteral("Filter"));
    EXPECT_EQ(editor.EditNota->toPlainText(), QStringLiteral("replaced the filter"));
    dialogs.answers = {true};
    editor.ConfermaBtn->click();
    ASSERT_TRUE(editor.NoteSaved);
    EXPECT_EQ(Column(editor.NoteId, QStringLiteral("NoteTitolo")).toString(), QStringLiteral("Filter"));
    EXPECT_EQ(Column(editor.NoteId, QStringLiteral("NoteNote")).toString(),
              QStringLiteral("replaced the filter"));
}

// Each button is pressed once with a yes and once with a no, on a fresh note each time, checking
// the question asked, whether the window stays open and what the database holds afterwards.
TEST_F(NotesViewsTest, TheThreeQuestionsDecideWhatHappens) {
    struct Case {
        const char* name;
        // A pointer to a member, so each case picks the same button on the editor built in its own
        // iteration; it is dereferenced as (editor.*c.button).
        QPushButton* TEditNotaFrm::*button;
        bool answer;
        const char* question;
        bool staysOpen;
        const char* titleAfter; // nullptr: the note is gone
    };
    const Case cases[] = {
        {"save, yes", &TEditNotaFrm::ConfermaBtn, true, "Salvare la nota?", false, "edited"},
        {"save, no", &TEditNotaFrm::ConfermaBtn, false, "Salvare la nota?", true, "kept"},
        {"cancel, yes", &TEditNotaFrm::AnnullaBtn, true, "Annullare le modifiche alla nota?", false, "kept"},
        {"cancel, no", &TEditNotaFrm::AnnullaBtn, false, "Annullare le modifiche alla nota?", true, "kept"},
        {"delete, yes", &TEditNotaFrm::EliminaNotaBtn, true, "Eliminare la nota?", false, nullptr},
        {"delete, no", &TEditNotaFrm::EliminaNotaBtn, false, "Eliminare la nota?", true, "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh note per case, because the "delete, yes" case removes its note.
        const int id = Seed(QStringLiteral("kept"), 4, 0, 10, At(2025, 1, 3));
        // Clearing the record keeps each case's question check to the one question its own press
        // asks.
        dialogs.shown.clear();
        dialogs.answers = {c.answer};
        TEditNotaFrm editor(dm);
        ShowStored(editor, id);
        editor.EditTitolo->setText(QStringLiteral("edited"));
        (editor.*c.button)->click();
        EXPECT_EQ(dialogs.texts(QStringLiteral("ask")), QStringList{QString::fromUtf8(c.question)});
        EXPECT_TRUE(dialogs.texts(QStringLiteral("error")).isEmpty());
        EXPECT_EQ(editor.isVisible(), c.staysOpen);
        if (c.staysOpen) {
            EXPECT_EQ(editor.EditTitolo->text(), QStringLiteral("edited")); // nothing lost
        }
        // NoteSaved is set only when the save question is answered yes; a confirmed cancel or
        // delete closes the window without it.
        EXPECT_EQ(editor.NoteSaved, !c.staysOpen && c.button == &TEditNotaFrm::ConfermaBtn);
        if (c.titleAfter) {
            EXPECT_EQ(Column(id, QStringLiteral("NoteTitolo")).toString(), QString::fromUtf8(c.titleAfter));
        } else {
            // After a confirmed delete, reading the note's id finds no row and yields an invalid
            // value.
            EXPECT_FALSE(Column(id, QStringLiteral("NoteId")).isValid());
        }
        // Closes the window left open by the "no" cases; the editor itself is destroyed at the end
        // of the iteration.
        editor.reject();
    }
}

// Typed text is never dropped without the cancel question, whichever way the editor is left.
TEST_F(NotesViewsTest, EveryWayOutAsksBeforeTypedTextIsLost) {
    struct Way {
        const char* name;
        std::function<void(TEditNotaFrm&)> leave;
    };
    const Way ways[] = {
        {"Escape", [](TEditNotaFrm& e) { QTest::keyClick(e.EditNota, Qt::Key_Escape); }},
        {"close button", [](TEditNotaFrm& e) { e.close(); }},
        {"window manager's close",
         [](TEditNotaFrm& e) {
             // A close event sent straight to the window, as a window manager's close arrives,
             // apart from calling close().
             QCloseEvent close;
             QApplication::sendEvent(&e, &close);
         }},
        {"Cancel", [](TEditNotaFrm& e) { e.AnnullaBtn->click(); }},
    };
    const QString question = QStringLiteral("Annullare le modifiche alla nota?");
    DeviceState.DeviceType = 8;
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        // Both answers for every way out: no must keep the window and the typed text, yes must
        // close it, and neither may save.
        for (const bool yes : {false, true}) {
            TEditNotaFrm editor(dm);
            editor.IsNewNote = true;
            editor.NoteId = 0;
            editor.show();
            // Typed key by key, so the title changes as it would from the keyboard rather than
            // through setText.
            QTest::keyClicks(editor.EditTitolo, QStringLiteral("Pump"));
            editor.EditNota->setPlainText(QStringLiteral("seal replaced"));
            dialogs.shown.clear();
            dialogs.answers = {yes};
            w.leave(editor);
            EXPECT_EQ(dialogs.texts(QStringLiteral("ask")), QStringList{question});
            EXPECT_EQ(editor.isVisible(), !yes);
            if (!yes) {
                EXPECT_EQ(editor.EditNota->toPlainText(), QStringLiteral("seal replaced"));
            }
            EXPECT_FALSE(editor.NoteSaved);
            EXPECT_EQ(Count(), 0);
            // hide() sends no close event, so leaving the window at the end of an iteration asks
            // nothing and leaves no question in the next one's record.
            editor.hide();
        }
    }
    // Nothing typed: the ways out other than Cancel close at once.
    TEditNotaFrm editor(dm);
    editor.IsNewNote = true;
    editor.show();
    dialogs.shown.clear();
    // With nothing typed, Escape closes the editor at once without asking.
    QTest::keyClick(editor.EditTitolo, Qt::Key_Escape);
    EXPECT_FALSE(editor.isVisible());
    EXPECT_EQ(dialogs.texts(QStringLiteral("ask")), QStringList());
}

TEST_F(NotesViewsTest, AFailedSaveShowsTheDatabasesMessageAndLosesNothing) {
    // The same failure path is run for a new note and for a stored one.
    for (const bool newNote : {true, false}) {
        SCOPED_TRACE(newNote ? "new note" : "stored note");
        dialogs.shown.clear();
        const int id = Seed(QStringLiteral("stored"), 6, 3, 66, At(2025, 4, 4));
        const int count = Count();
        Exec(QStringLiteral("PRAGMA query_only = 1"));
        TEditNotaFrm editor(dm);
        if (newNote) {
            editor.IsNewNote = true;
            editor.show();
        } else {
            ShowStored(editor, id);
        }
        editor.EditTitolo->setText(QStringLiteral("typed"));
        editor.EditNota->setPlainText(QStringLiteral("a long text"));
        editor.ConfermaBtnClick();

        const QStringList errors = dialogs.texts(QStringLiteral("error"));
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith(kError + QStringLiteral(": "))) << errors[0].toStdString();
        // The error must carry more than kError and ": ", that is, the database's own message.
        EXPECT_GT(errors[0].size(), kError.size() + 2); // the database's own words follow
        EXPECT_TRUE(editor.isVisible());
        EXPECT_FALSE(editor.NoteSaved);
        EXPECT_EQ(editor.EditTitolo->text(), QStringLiteral("typed"));
        EXPECT_EQ(editor.EditNota->toPlainText(), QStringLiteral("a long text"));

        // Once the database takes writes again, the same press saves.
        Exec(QStringLiteral("PRAGMA query_only = 0"));
        EXPECT_EQ(Count(), count);
        EXPECT_EQ(Column(id, QStringLiteral("NoteTitolo")).toString(), QStringLiteral("stored"));
        editor.ConfermaBtnClick();
        EXPECT_TRUE(editor.NoteSaved);
        // A new note adds one row; a stored note is updated in place and the count stays the same.
        EXPECT_EQ(Count(), newNote ? count + 1 : count);
        EXPECT_EQ(Column(editor.NoteId, QStringLiteral("NoteTitolo")).toString(), QStringLiteral("typed"));
    }
}

// ---------------------------------------------------------------------------------------------
// The notes archive

class ArchiveTest : public NotesViewsTest {
  protected:
    // Seven notes placed around the pinned day 15 June 2025, at the edges of the default period:
    // the year before, the first moment of the year, the last minute of the day and the day after.
    void SetUp() override {
        NotesViewsTest::SetUp();
        // Opening day 15 June 2025.
        Seed(QStringLiteral("a"), 3, 2, 1234, At(2025, 2, 1, 10, 0, 0));
        Seed(QStringLiteral("b"), 3, 0, 77, At(2025, 1, 10));
        Seed(QStringLiteral("c"), 8, 2, 1234, At(2025, 3, 5));
        Seed(QStringLiteral("d"), 8, 1, 500, At(2024, 11, 11));             // the year before
        Seed(QStringLiteral("e"), 1, 0, 1234, At(2025, 6, 15, 23, 59, 30)); // last minute of the day
        Seed(QStringLiteral("f"), 2, 0, 1, At(2025, 6, 16, 0, 0, 0));       // the day after
        Seed(QStringLiteral("g"), 2, 0, 1, At(2025, 1, 1, 0, 0, 0));        // the first moment of the year
        // Pins the view's "today", so the default period and the expected lists do not depend on
        // when the test runs.
        view.Today = [] { return QDate(2025, 6, 15); };
    }
    // Column 3 of the list holds the title, which identifies each seeded note.
    QStringList Titles() const {
        QStringList t;
        for (int r = 0; r < view.RowCount(); ++r) t << view.CellText(r, 3);
        return t;
    }
    // -1 when no listed row has that title.
    int RowOf(const QString& title) const { return int(Titles().indexOf(title)); }

    TArchivioNoteFrm view{dm};
};

TEST_F(ArchiveTest, OpensOnThisYearUpToTheWholeOfTodayByDateAndTime) {
    view.show();
    // The period opens on the first day of the pinned year and ends on the pinned day.
    EXPECT_EQ(view.PeriodoDaEB->displayText(), QStringLiteral("01/01/25"));
    EXPECT_EQ(view.PeriodoAEB->displayText(), QStringLiteral("15/06/25"));
    EXPECT_FALSE(view.FiltraTipoQlm->isChecked());
    EXPECT_FALSE(view.FiltraSerialNumber->isChecked());
    // Item i is model i + 1, so index 2 selects model 3 and index 7 model 8 in the filter cases.
    EXPECT_EQ(view.FiltroTipoQlm->count(), 9);
    EXPECT_EQ(view.FiltroTipoQlm->itemText(8), QStringLiteral("QLM M9"));
    EXPECT_EQ(view.OrdinamentoCB->currentText(), QStringLiteral("Data/Ora"));
    // By date and time: g at the year's first moment, so the first day counts whole; e at 23:59:30
    // of the last day, so that day counts whole; d of 2024 and f of 16 June fall outside.
    EXPECT_EQ(Titles(), QStringList({"g", "b", "a", "c", "e"}));
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(ArchiveTest, EveryFilterAndOrderingNarrowsAndSortsTheList) {
    struct Case {
        const char* name;
        std::function<void(TArchivioNoteFrm&)> set;
        QStringList titles;
    };
    // Each case starts from the default period and ordering; only the listed changes are made.
    const Case cases[] = {
        {"third model",
         [](TArchivioNoteFrm& v) {
             // Model 3 notes in the period are b (10 January) and a (1 February), listed by date.
             v.FiltroTipoQlm->setCurrentIndex(2);
             v.FiltraTipoQlm->setChecked(true);
         },
         {"b", "a"}},
        {"serial number",
         [](TArchivioNoteFrm& v) {
             // Serial 1234 matches a, c and e whatever their model or customer; d is from 2024 and
             // f has serial 1.
             v.FiltraSerialNumber->setChecked(true);
             v.FiltroSerialNumber->setValue(1234);
         },
         {"a", "c", "e"}},
        {"model and serial number",
         [](TArchivioNoteFrm& v) {
             // Model 8 with serial 1234 leaves c; d is model 8 too but has serial 500 and lies in
             // 2024.
             v.FiltroTipoQlm->setCurrentIndex(7);
             v.FiltraTipoQlm->setChecked(true);
             v.FiltraSerialNumber->setChecked(true);
             v.FiltroSerialNumber->setValue(1234);
         },
         {"c"}},
        {"a model choice with its box unticked filters nothing",
         [](TArchivioNoteFrm& v) { v.FiltroTipoQlm->setCurrentIndex(7); },
         {"g", "b", "a", "c", "e"}},
        {"both period fields cleared",
         [](TArchivioNoteFrm& v) {
             // With both fields empty there is no bound at all, so d and f appear as well.
             v.PeriodoDaEB->clear();
             v.PeriodoAEB->clear();
         },
         {"d", "g", "b", "a", "c", "e", "f"}},
        {"a period within the year",
         [](TArchivioNoteFrm& v) {
             // The last day counts whole: a, at 10:00 on 1 February, is included.
             v.PeriodoDaEB->setText(QStringLiteral("10/01/25"));
             v.PeriodoAEB->setText(QStringLiteral("01/02/25"));
         },
         {"b", "a"}},
        {"an impossible first day is no lower bound",
         [](TArchivioNoteFrm& v) { v.PeriodoDaEB->setText(QStringLiteral("31/02/25")); },
         {"d", "g", "b", "a", "c", "e"}},
        {"a half-typed last day is no upper bound",
         [](TArchivioNoteFrm& v) { v.PeriodoAEB->setText(QStringLiteral("15/0")); },
         {"g", "b", "a", "c", "e", "f"}},
        {"by customer, serial number, date",
         [](TArchivioNoteFrm& v) { v.OrdinamentoCB->setCurrentIndex(1); },
         {"g", "b", "e", "a", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects only its own filters, so showing the view again must reset the ones
        // the previous case set; otherwise "a model choice with its box unticked" would still
        // carry the serial filter of the case before it.
        view.show();
        c.set(view);
        EXPECT_EQ(Titles(), c.titles);
        view.reject();
    }
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(ArchiveTest, RowsShowTheModelTheCustomersSerialNumberTheTimeAndTheTitle) {
    // Model 9, customer 20, serial 7, inside the default period; its serial is shown without a
    // customer letter.
    Seed(QStringLiteral("no customer"), 9, 20, 7, At(2025, 5, 5));
    view.show();
    const int a = RowOf(QStringLiteral("a"));
    ASSERT_GE(a, 0);
    EXPECT_EQ(view.CellText(a, 0), QStringLiteral("QLM M3"));
    EXPECT_EQ(view.CellText(a, 1), QStringLiteral("C00001234"));
    // The row shows the time seeded for a, 10:00:00, rather than At's noon default.
    EXPECT_EQ(view.CellText(a, 2), QStringLiteral("2025-02-01 10:00:00"));
    const int n = RowOf(QStringLiteral("no customer"));
    ASSERT_GE(n, 0);
    EXPECT_EQ(view.CellText(n, 1), QStringLiteral("00000007"));
}

TEST_F(ArchiveTest, DoubleClickOpensTheNoteInTheEditorAndTheListFollows) {
    TEditNotaFrm editor(dm);
    std::function<void()> act;
    QList<int> opened;
    // Replaces the view's way of opening a note, so every double click goes through RunEditor and
    // the opened ids are recorded.
    view.EditNote = [&](int id) {
        opened << id;
        return RunEditor(editor, id, true, act);
    };
    view.show();
    // Saving stamps the current time, which can lie after the pinned day; without an upper bound
    // the saved note stays in the list.
    view.PeriodoAEB->clear(); // the saved note moves to today
    const auto doubleClick = [&](const QString& title) {
        const int row = RowOf(title);
        ASSERT_GE(row, 0) << title.toStdString();
        // Selects the row and emits doubleClicked for the view's handler, as a user's double click
        // would.
        const QModelIndex index = view.DBGrid->model()->index(row, 2);
        view.DBGrid->setCurrentIndex(index);
        emit view.DBGrid->doubleClicked(index);
    };

    // Taken before the edit, because the row moves once the note is saved.
    const int cId = view.NoteIdAt(RowOf(QStringLiteral("c")));
    act = [&] {
        EXPECT_TRUE(editor.EliminaNotaBtn->isVisibleTo(&editor));
        editor.EditTitolo->setText(QStringLiteral("c, seen again"));
        editor.ConfermaBtn->click();
    };
    doubleClick(QStringLiteral("c"));
    EXPECT_EQ(opened, QList<int>{cId});
    // The re-saved note goes to the end of the date order because its time is now the save time; f
    // is listed because the upper bound was cleared.
    EXPECT_EQ(Titles(), QStringList({"g", "b", "a", "e", "f", "c, seen again"}));
    // After the list refreshes, the selection follows the edited note to its new row.
    EXPECT_EQ(view.DBGrid->currentIndex().row(), RowOf(QStringLiteral("c, seen again")));

    // Deleting through the editor removes b from the refreshed list with no error.
    act = [&] { editor.EliminaNotaBtn->click(); };
    doubleClick(QStringLiteral("b"));
    EXPECT_EQ(Titles(), QStringList({"g", "a", "e", "f", "c, seen again"}));
    EXPECT_TRUE(dialogs.texts(QStringLiteral("error")).isEmpty());

    // An empty list opens nothing.
    view.FiltraSerialNumber->setChecked(true);
    view.FiltroSerialNumber->setValue(99999999);
    ASSERT_EQ(view.RowCount(), 0);
    // With no rows the handler opens nothing, so the count of opened notes stays at the two above.
    view.DBGridDblClick();
    EXPECT_EQ(opened.size(), 2);
}

TEST_F(ArchiveTest, AFailingListQueryLeavesTheListEmptyAndSaysWhy) {
    view.show();
    ASSERT_GT(view.RowCount(), 0);
    // Dropping the table makes the next list query fail.
    Exec(QStringLiteral("DROP TABLE Note"));
    // Changing the ordering requeries the list, which hits the missing table.
    view.OrdinamentoCB->setCurrentIndex(1);
    EXPECT_EQ(view.RowCount(), 0);
    const QStringList errors = dialogs.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(kError + QStringLiteral(": "))) << errors[0].toStdString();
    // The error text carries the database's message, which names the dropped table.
    EXPECT_TRUE(errors[0].contains(QStringLiteral("Note"))) << errors[0].toStdString();
}

// ---------------------------------------------------------------------------------------------
// Layouts

TEST(NotesLayout, TheEditorsPanelIsCentredAndStartsAtTheEdgeWhenTheWindowIsSmaller) {
    EditNotaLayoutInput in;
    // Every text 8 px a character and 20 px high, whatever the kind and size.
    in.Measure = [](ControlKind kind, const QString& t, int) {
        // Group boxes measure 4 by 24; every other text is 8 px per character plus 16 wide and 20
        // high, so "QLM M3", six characters, measures 64 by 20.
        return kind == ControlKind::GroupBox ? QSize(4, 24) : QSize(8 * int(t.size()) + 16, 20);
    };
    in.W = 2000;
    in.H = 1500;
    const EditNotaLayout big = ComputeEditNotaLayout(in);
    // In a 2000 by 1500 window the panel's centre lies within 1 px of (1000, 750).
    EXPECT_NEAR(big.Panel.center().x(), 1000, 1);
    EXPECT_NEAR(big.Panel.center().y(), 750, 1);
    // Half the panel's width is too narrow for it, while 40 px more than its height still lets it
    // be centred vertically.
    in.W = big.Panel.width() / 2;
    in.H = big.Panel.height() + 40;
    const EditNotaLayout narrow = ComputeEditNotaLayout(in);
    // A panel wider than the window starts at its left edge, not at a negative x.
    EXPECT_EQ(narrow.Panel.left(), 0);
    EXPECT_NEAR(narrow.Panel.center().y(), in.H / 2, 1);
    // Every control inside the panel, the counters' rows one under the other.
    for (const QRect& r :
         {narrow.TipoQlm, narrow.Serializzazione, narrow.DateTime, narrow.ContatoriGB, narrow.EditTitolo,
          narrow.EditNota, narrow.AnnullaBtn, narrow.EliminaNotaBtn, narrow.ConfermaBtn})
        EXPECT_TRUE(QRect(QPoint(0, 0), narrow.Panel.size()).contains(r));
    // Each counter name starts no higher than the bottom of the one above it.
    for (int k = 2; k <= 8; ++k) EXPECT_GE(narrow.CounterName[k].top(), narrow.CounterName[k - 1].bottom());
}

class NotesLayoutPromises : public NotesViewsTest {
  protected:
    void SetUp() override {
        NotesViewsTest::SetUp();
        savedFont = QApplication::font();
        // The widest values a note can show: a long title, serial 99999999, the last second of
        // 2025.
        stored = Seed(QStringLiteral("A title long enough to fill its column of the list, and more besides"),
                      8, 12, 99999999, At(2025, 12, 31, 23, 59, 59));
        QString error;
        NoteRecord n;
        ASSERT_TRUE(dm.LoadNote(stored, n, &error));
        // Counter 1 becomes -2147483648, the lowest int, and the others -2147483647, so every
        // counter shows an int's longest text.
        for (int k = 1; k <= 8; ++k) n.Counters[k] = -2147483647 - (k == 1);
        // Writes back the loaded note with false, as an update of the stored row.
        ASSERT_TRUE(dm.SaveNote(n, false, &error));
    }
    void TearDown() override {
        QApplication::setFont(savedFont);
        NotesViewsTest::TearDown();
    }
    // Collects problems instead of failing at once, so one run reports every font, size and
    // language that breaks.
    void Check(const QWidget* w, const QString& what, QStringList& broken) {
        const QStringList problems = LayoutProblems(w);
        if (!problems.isEmpty())
            broken << what + QStringLiteral(":\n  ") + problems.join(QStringLiteral("\n  "));
    }

    QFont savedFont;
    int stored = 0;
};

TEST_F(NotesLayoutPromises, BothWindowsInEveryLanguageAndAtBothFontExtremes) {
    QStringList broken;
    for (const FontExtreme& font : kFontExtremes) {
        QApplication::setFont(QFont(savedFont.family(), font.pointSize));
        // Built anew for each font, so both windows are laid out under it.
        TArchivioNoteFrm archive(dm);
        TEditNotaFrm editor(dm);
        // The archive's own starting size, a small window and a large one.
        for (const QSize size : {archive.size(), QSize(640, 400), QSize(1920, 1200)}) {
            for (int language = 0; language <= 4; ++language) {
                LanguageIndex = static_cast<uint8_t>(language);
                const QString at = QStringLiteral("%1, %2x%3, language %4")
                                       .arg(QLatin1String(font.name))
                                       .arg(size.width())
                                       .arg(size.height())
                                       .arg(language);
                archive.resize(size);
                archive.show();
                // Removes the upper bound so the stored note, dated the last second of 2025, is
                // not held back by the day the test runs.
                archive.PeriodoAEB->clear();
                Check(&archive, QStringLiteral("archive, ") + at, broken);
                Check(archive.ScrollContent, QStringLiteral("archive's content, ") + at, broken);
                const QHeaderView* header = archive.DBGrid->horizontalHeader();
                const QFontMetrics fm(header->font());
                for (int c = 0; c < 4; ++c) {
                    const QString title = archive.DBGrid->model()->headerData(c, Qt::Horizontal).toString();
                    // Each column header must fit its title plus 8 px.
                    if (header->sectionSize(c) < fm.horizontalAdvance(title) + 8)
                        broken << QStringLiteral("archive, %1: column title \"%2\" needs %3 px, has %4")
                                      .arg(at, title)
                                      .arg(fm.horizontalAdvance(title) + 8)
                                      .arg(header->sectionSize(c));
                }
                archive.reject();

                ShowStored(editor, stored);
                editor.resize(size);
                Check(&editor, QStringLiteral("editor, ") + at, broken);
                editor.reject();
            }
        }
    }
    // Any dialog during the sweep is a failure; the first one's text is printed.
    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.value(0).text.toStdString();
    // Reports the number of broken cases and the first three.
    EXPECT_TRUE(broken.isEmpty()) << broken.size() << " cases break the layout's promises; the first:\n"
                                  << broken.mid(0, 3).join(QLatin1Char('\n')).toStdString();
}

} // namespace

namespace {

// The whole line: with a server configured the archive offers every station's notes, named by
// station and opened read-only; this bench's own list comes back when the box is cleared.
TEST_F(ArchiveTest, TheWholeLineSwitchListsEveryStationsNotesFromTheServer) {
    PgCluster pg;
    QLM_REQUIRE_POSTGRES(pg);
    QString why;
    const QString conninfo = pg.NewLineDatabase(&why);
    ASSERT_FALSE(conninfo.isEmpty()) << why.toStdString();
    StationSettings other;
    // A fresh station id on each run, so its notes are told apart from other stations' in the line
    // database.
    other.Id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    other.Name = QStringLiteral("bench-2");
    NotesOutbox box(dm);
    // Sends this bench's seeded notes to the line database under the station name bench-2.
    ASSERT_TRUE(SyncOutboxes({&box}, conninfo, other).Ok);

    view.show();
    // Without QLM_SERVER the whole-line switch is hidden.
    EXPECT_FALSE(view.TuttaLinea->isVisible());
    view.reject();
    qputenv("QLM_SERVER", conninfo.toUtf8());
    // Shown again after the variable is set, so the view now offers the switch.
    view.show();
    EXPECT_TRUE(view.TuttaLinea->isVisible());
    view.TuttaLinea->setChecked(true);
    // The server's list follows the same default period and ordering as the local one, each title
    // prefixed with the station name.
    EXPECT_EQ(Titles(), QStringList({"bench-2 \u2014 g", "bench-2 \u2014 b", "bench-2 \u2014 a",
                                     "bench-2 \u2014 c", "bench-2 \u2014 e"}));
    int opened = 0;
    // A line note must not reach the local editor; the count stays 0 if the read-only window is
    // used instead.
    view.EditNote = [&](int) {
        ++opened;
        return NoteEditOutcome{};
    };
    // Opened read-only: the station, the time, the title, the text and the model's counters.
    QStringList seen;
    bool readOnly = false;
    // Runs once the line note window is up: reads what it shows, checks that title and text cannot
    // be edited, and closes it with its own button.
    QTimer::singleShot(0, &view, [&] {
        TLineNoteFrm* w = view.LineNoteWindow;
        seen = QStringList{w->Device->text(), w->Station->text(),     w->When->text(),
                           w->Title->text(),  w->Text->toPlainText(), w->Counters->text()};
        readOnly = w->Title->isReadOnly() && w->Text->isReadOnly();
        w->Close->click();
    });
    view.DBGrid->selectRow(0);
    view.DBGridDblClick();
    EXPECT_EQ(opened, 0);
    // Note g: model 2, serial 1, its seeded time, title and text, and only counter 2 with its 200.
    EXPECT_EQ(seen, (QStringList{"QLM M2  S.N.: A00000001", "bench-2", "2025-01-01 00:00:00", "g", "g text",
                                 DeviceText(QStringLiteral("STR_DESCR_CONTATORE02")) + ": 200"}));
    EXPECT_TRUE(readOnly);
    EXPECT_FALSE(view.LineNoteWindow->isVisible());
    // Clearing the switch brings back this bench's own list.
    view.TuttaLinea->setChecked(false);
    EXPECT_EQ(Titles(), QStringList({"g", "b", "a", "c", "e"}));
    // Removes the server setting so later tests do not see it.
    qunsetenv("QLM_SERVER");
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    view.reject();
}

} // namespace
