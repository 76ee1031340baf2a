#pragma once
// The test records in db.db: the tables TestRecord, TestStep and TestMeasurement beside the notes,
// created or brought up to date when opened, with the schema version in PRAGMA user_version. Several programs
// may use the file at once (the windows and qlm-cli); each change is one transaction.
#include "core/liveness.h"
#include "core/sqliteconnection.h"
#include "records/testrecord.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class RecordStore {
  public:
    // 1: records and their steps; 2: a test plan's measurements, the record's operator and plan;
    // 3: parameter writes.
    static constexpr int SchemaVersion = 3;

    RecordStore();
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // Opens (or creates) the database, makes or upgrades the tables, then marks aborted
    // every record left running by a process that is gone. False with the reason when the file
    // is no database or was written by a newer release.
    bool Open(const QString& databasePath, QString* error = nullptr);
    void Close();
    bool IsOpen() const;
    const QString& DatabasePath() const { return path_; }

    // Inserts a running record and its steps so far; sets r.Id.
    bool Begin(TestRecord& r, QString* error = nullptr);
    // Rewrites the record's own fields (not its steps).
    bool Update(const TestRecord& r, QString* error = nullptr);
    bool AddStep(qint64 recordId, const TestStep& step, QString* error = nullptr);
    bool AddMeasurement(qint64 recordId, const Measurement& m, QString* error = nullptr);
    // Writes the ended record's fields and replaces its steps and measurements by r.Steps and
    // r.Measurements, in one transaction.
    bool Finish(const TestRecord& r, QString* error = nullptr);

    // Newest first, without their steps and measurements.
    bool List(const RecordFilters& f, std::vector<TestRecord>& rows, QString* error = nullptr);
    // The same records handed to `each` one by one as they are read (one object, reused), for a
    // listing that prints them without keeping them all.
    bool ForEach(const RecordFilters& f, const std::function<void(const TestRecord&)>& each,
                 QString* error = nullptr);
    bool Load(qint64 id, TestRecord& r, QString* error = nullptr);
    // Every measurement called `name` of the records that pass the filters, oldest run first.
    bool Measured(const RecordFilters& f, const QString& name, std::vector<MeasuredValue>& rows,
                  QString* error = nullptr);
    // The names measured in the records that pass the filters, sorted.
    bool MeasurementNames(const RecordFilters& f, QStringList& names, QString* error = nullptr);
    // Records left running by a process that is gone become aborted; returns how many.
    int MarkAbandoned(QString* error = nullptr);

    // The line server's outbox: up to `limit` finished records (never a running one) still to be
    // sent whose id is above `after`, oldest first, with their steps, read in one snapshot; with
    // each the stamp of its stored bytes and its steps', for MarkSent.
    bool Unsent(qint64 after, int limit, std::vector<TestRecord>& rows, std::vector<QString>* stamps,
                QString* error = nullptr);
    // Marks the record sent, unless its stored bytes or its steps changed since they were read
    // (it then waits for the next round); *marked says which.
    bool MarkSent(qint64 id, const QString& stamp, bool* marked, QString* error = nullptr);
    // One more attempt for every finished record still to be sent, or for that one (id > 0).
    bool CountSendAttempt(QString* error = nullptr, qint64 id = 0);
    // How many finished records are still to be sent; -1 when the database cannot say.
    int UnsentCount(QString* error = nullptr);

    // Called after a record was finished or swept to aborted (on the thread that did it), so
    // that a sender can pick it up soon.
    std::function<void()> OnFinished;

  private:
    friend class ParamWriteLog; // its tables live in the same database
    bool createSchema(QString* error);
    QSqlDatabase Connection() const;
    SqliteConnection conn_;
    QString path_;
};
