#pragma once
// qlm-cli notes: list the notes database with the archive's filters, or add a note on the
// connected device as the note editor saves it.
#include "notes/dm.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

struct NotesCommand {
    QString title, text;
    std::unique_ptr<TDm> dm; // open once the command line was read
};

// Reads the words after "notes" and opens the database. Returns the exit code when the command
// is finished (a listing, or an error); nothing when it still needs the device (add).
std::optional<int> StartNotesCommand(const QStringList& args, NotesCommand& cmd);
// The rest of "notes add", once the device on `port` is identified: its serialization and
// counters, then the new note.
int FinishNotesAdd(NotesCommand& cmd, const QString& port);
