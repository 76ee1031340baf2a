#pragma once
// The outboxes: local entries (notes, test records) waiting to be sent to the line server.
// Each entry is sent as an upsert keyed by (station id, local id), and only then marked sent
// locally, so a failure or a crash between the two sends it again and the server still holds
// it once. A failed attempt counts up the entry's attempts; the entry stays waiting.
#include <QString>
#include <QVariant>
#include <vector>

class LineServer;
class QSqlDatabase;
class RecordStore;
class TDm;
struct StationSettings;

// One kind of waiting entry. A new kind needs these five steps and nothing else.
class Outbox {
  public:
    virtual ~Outbox() = default;
    virtual QString Kind() const = 0; // "notes": the word used in reports and JSON
    // Up to `limit` waiting entries, oldest first, each as the values it has now.
    virtual bool Waiting(int limit, std::vector<QVariantList>* entries, QString* error) = 0;
    // Writes one entry on the server, inside the transaction the sender opened.
    virtual bool Upsert(QSqlDatabase& server, const QString& stationId, const QVariantList& entry,
                        QString* error) = 0;
    // Marks it sent, unless it changed since it was read (it then waits for the next round).
    virtual bool MarkSent(const QVariantList& entry, QString* error) = 0;
    // One more attempt for every entry still waiting.
    virtual bool CountAttempt(QString* error) = 0;
    // How many are waiting; -1 when the local database cannot say.
    virtual int Backlog(QString* error) = 0;
};

// The notes of the table Note whose NoteFlagDaInviareServer is 1.
class NotesOutbox : public Outbox {
  public:
    explicit NotesOutbox(TDm& dm) : dm_(dm) {}
    QString Kind() const override { return QStringLiteral("notes"); }
    bool Waiting(int limit, std::vector<QVariantList>* entries, QString* error) override;
    bool Upsert(QSqlDatabase& server, const QString& stationId, const QVariantList& entry,
                QString* error) override;
    bool MarkSent(const QVariantList& entry, QString* error) override;
    bool CountAttempt(QString* error) override;
    int Backlog(QString* error) override;

  private:
    TDm& dm_;
};

// The finished test records of db.db not yet sent; each is sent with its steps, replacing the
// server's steps of that record. A running record waits until its run has ended.
class RecordsOutbox : public Outbox {
  public:
    explicit RecordsOutbox(RecordStore& store) : store_(store) {}
    QString Kind() const override { return QStringLiteral("records"); }
    bool Waiting(int limit, std::vector<QVariantList>* entries, QString* error) override;
    bool Upsert(QSqlDatabase& server, const QString& stationId, const QVariantList& entry,
                QString* error) override;
    bool MarkSent(const QVariantList& entry, QString* error) override;
    bool CountAttempt(QString* error) override;
    int Backlog(QString* error) override;

  private:
    RecordStore& store_;
};

struct OutboxResult {
    QString Kind;
    int Sent = 0;    // upserted and marked this round
    int Backlog = 0; // still waiting afterwards (-1: unknown)
};

struct SyncResult {
    bool Ok = false; // every waiting entry reached the server
    QString Error;   // the first failure, worded for a user
    std::vector<OutboxResult> Outboxes;
};

// One round: connects, checks the schema, records the station, sends every waiting entry of each
// outbox. On any failure the entries still waiting count one attempt more.
SyncResult SyncOutboxes(const std::vector<Outbox*>& outboxes, const QString& conninfo,
                        const StationSettings& station);
// The same on a server already open and checked.
SyncResult SyncOutboxes(const std::vector<Outbox*>& outboxes, LineServer& server,
                        const StationSettings& station);
