#pragma once
// The notes database: one SQLite file, the table Note, and the transaction steps every change
// goes through. Only the GUI thread (or qlm-cli's one thread) uses it.
#include "core/sqliteconnection.h"
#include "notes/note.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <vector>

// The statements of the note editor. Only integers the program holds go into their text; what
// the user types travels as the named parameters :titolo and :nota.
QString InsertNoteStatement();
QString UpdateNoteStatement(int noteId);
QString DeleteNoteStatement(int noteId);
QString SelectNoteStatement(int noteId);

class TDm {
  public:
    TDm();
    ~TDm();
    TDm(const TDm&) = delete;
    TDm& operator=(const TDm&) = delete;

    // Connects to the database file at `databasePath` (created when missing) with full syncs,
    // and creates the table Note when the file lacks it; an existing table is used as it is.
    // False with the database's own message when the file cannot be opened or is no database.
    bool Open(const QString& databasePath, QString* error = nullptr);
    void Close();
    bool IsOpen() const;
    const QString& DatabasePath() const { return path_; }
    // The connection every notes statement runs on; the archive's list query uses it too.
    QSqlDatabase Connection() const;

    // A new note is inserted and gets its id in note.NoteId (0 when the database gives none);
    // a stored one (note.NoteId) is updated. Either way the save time goes into NoteDateTime
    // and note.DateTime, and the server columns become 1, 0, 0. A null `saveTime` is now.
    // On failure nothing is written and *error holds the database's message.
    bool SaveNote(NoteRecord& note, bool isNewNote, QString* error = nullptr,
                  const QDateTime& saveTime = QDateTime());
    bool DeleteNote(int noteId, QString* error = nullptr);
    // Called after every successful save: the line server's sender takes the note soon.
    std::function<void()> OnSaved;
    // False when the note does not exist (any more) or cannot be read.
    bool LoadNote(int noteId, NoteRecord& note, QString* error = nullptr);
    // Runs a list statement (see BuildArchiveStatement) and reads every row.
    bool ListNotes(const QString& statement, std::vector<NoteRecord>& rows, QString* error = nullptr);

  private:
    bool createTableIfMissing(QString* error);

    SqliteConnection conn_;
    QString path_;
};
