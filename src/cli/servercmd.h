#pragma once
// qlm-cli and the line server: "server init|check", "notes sync", "notes list --server",
// "records sync", "records list --server", "records stats --server",
// "serial export", "serial set-next" and the write of a number taken from the server.
#include "notes/archive.h"
#include "records/testrecord.h"

#include <QString>
#include <QStringList>

// --server CONNINFO of this run; it takes precedence over QLM_SERVER and station.cfg.
void SetCliServerOverride(const QString& conninfo);

int RunServerCommand(const QStringList& args);
int RunNotesSync(const QString& dbPath);
int RunLineNotesList(const ArchiveFilters& filters);
int RunRecordsSync(const QString& dbPath);
int RunLineRecordsList(const RecordFilters& filters);
// `device history --server`: every station's events of the device.
int RunLineDeviceHistory(int deviceType, int serialNumber, bool json);
// The statistics of one measurement over the line's records (see CapabilityJson).
int RunLineRecordsStats(const RecordFilters& filters, const QString& name);
// "serial export" and "serial set-next": no device needed. Nothing when `args` is another one.
bool IsServerSerialCommand(const QStringList& args);
int RunServerSerialCommand(const QStringList& args);
// The device is identified and DeviceState holds customer, date and note.
int RunServerSerialWrite(const QString& note, const QString& port);
