#pragma once
// The one routine through which the program writes a file: the new content goes to a temporary
// file in the same folder, every write and the flush are checked, the file is synced, renamed
// over the old one and the folder is synced. On any failure the temporary file is removed, the
// old file stays byte for byte, and the reason comes back. The one exception is a folder that
// cannot be flushed after the rename: the new file is then in place, and the result is still false.
#include <QByteArray>
#include <QString>

bool WriteFileDurably(const QString& path, const QByteArray& content, QString* error = nullptr);

// For logs that grow (the protocol trace): appends `content` to the end of the file, creating
// it when missing, checks every write and syncs. When a write fails the file is cut back to
// its old length, so it never ends in half a record, and the reason comes back.
bool AppendFileDurably(const QString& path, const QByteArray& content, QString* error = nullptr);

// Removes the temporary files that writers of `path` left when they died before their rename:
// those whose process (the number in their name) no longer runs on this machine, or whose number
// a process that started after the file's last write has since taken. Returns how many went. Called by a
// writer holding the file's lock.
int RemoveStaleTempFiles(const QString& path);

// A seam for tests: called at each commit point of WriteFileDurably, so that a test can kill
// the process at exactly that point. Null (the default) calls nothing.
enum class DurableStep { TempWritten, TempSynced, Renamed, FolderSynced };
using DurableStepHook = void (*)(DurableStep step);
void SetDurableStepHook(DurableStepHook hook);
