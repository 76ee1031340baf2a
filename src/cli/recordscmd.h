#pragma once
// qlm-cli records: the commissioning test records of db.db, listed, shown and exported (PDF
// certificate or JSON), without a device.
#include <QString>
#include <QStringList>

class RecordStore;

// The database `records` and `commission` use: --db when given, else db.db in the settings folder.
QString DefaultRecordsDatabase();
// Opens it for a command; on failure prints why and returns false.
bool OpenRecordStore(RecordStore& store, const QString& path);
// Opening the store closes the records of killed runs; a missing database is not created here.
void MarkAbandonedRecords(const QString& path);
// True when the command line is `records export ... --pdf ...`: that one needs a font system.
bool RecordsCommandNeedsGui(const QStringList& args);
// Runs `records ...` (the words after "records"); returns the exit code.
int RunRecordsCommand(const QStringList& args);
