#pragma once
// Every parameter write into a device, kept in db.db beside the test records: when, on which
// station, into which device (as it named itself), from where the values came, and each
// parameter's value before and after. An entry is written once and never changed; it waits for
// the line server as a finished test record does.
#include "records/recordstore.h"
#include "station/paramwrite.h"

#include <QString>
#include <functional>
#include <vector>

// Where the values came from.
struct ParamWriteSource {
    QString Kind; // "window", "file" or "command line"
    QString Name; // the window or the command: "Parameters", "qlm-cli params write"
    QString File; // the parameter file's path; empty: none
    static ParamWriteSource Window(const QString& name) { return {QStringLiteral("window"), name, {}}; }
    static ParamWriteSource FromFile(const QString& name, const QString& path) {
        return {QStringLiteral("file"), name, path};
    }
    static ParamWriteSource Command(const QString& name, const QString& path) {
        return {QStringLiteral("command line"), name, path};
    }
};

struct ParamWrite {
    qint64 Id = 0;
    QString StationId, StationName, ProgramVersion;
    QString WrittenAt; // ISO 8601 with the UTC offset, when the write began
    int DeviceType = 0;
    QString Model;
    int SerialNumber = 0;  // as read from the device; 0: none or not read
    int CustomerCode = -1; // -1: none
    QString SourceKind, SourceName, FileName, FileSha256;
    bool Confirmed = false; // every parameter's write confirmed by the device
    std::vector<ParameterChange> Changes;
    bool ToSend = true, Sent = false;
    int SendAttempts = 0;
};

// "confirmed", "unconfirmed", "not sent".
QString ChangeStateName(ParameterChange::State s);
// "p5" for numeric parameter 5, "b3" for boolean parameter 3.
QString ParameterName(const ParameterChange& c);
// The parameters whose value changed or whose value before is not known.
std::vector<ParameterChange> ChangedParameters(const ParamWrite& w);
// One JSON object, with every parameter when `all`, else only the changed ones.
QString ParamWriteJson(const ParamWrite& w, bool all);

// Part of the records database's schema: creates the two tables when missing.
bool CreateParamWriteTables(QSqlQuery& q);

class ParamWriteLog {
  public:
    explicit ParamWriteLog(RecordStore& store) : store_(store) {}

    // Stores the entry and its parameters in one transaction; sets w.Id.
    bool Add(ParamWrite& w, QString* error = nullptr);
    // The entries of one device (its model and serial number), oldest first, with their parameters.
    bool ForDevice(int deviceType, int serialNumber, std::vector<ParamWrite>* rows, QString* error = nullptr);
    bool Load(qint64 id, ParamWrite* w, QString* error = nullptr);

    // The line server's outbox: up to `limit` entries still to be sent whose id is above `after`.
    bool Unsent(qint64 after, int limit, std::vector<ParamWrite>* rows, QString* error = nullptr);
    bool MarkSent(qint64 id, bool* marked, QString* error = nullptr);
    // One more attempt for every entry still to be sent, or for that one (id > 0).
    bool CountSendAttempt(QString* error = nullptr, qint64 id = 0);
    int UnsentCount(QString* error = nullptr);

  private:
    bool select(const QString& where, const QVariantList& binds, std::vector<ParamWrite>* rows,
                QString* error, int limit = 0);
    RecordStore& store_;
};

// Runs `write` (which fills the run as it goes) and keeps its entry in `store`, whatever the write's
// outcome: station from station.cfg (its name replaced by `stationName` unless empty), the time
// the write began, the source. Returns what `write` returned; *recordError says why the entry
// was not kept (empty when it was). A null `store` keeps nothing, without error.
bool RunRecordedParameterWrite(RecordStore* store, const ParamWriteSource& source, const QString& stationName,
                               const std::function<bool(ParameterWriteRun*)>& write, QString* recordError,
                               ParamWrite* entry = nullptr);
