#pragma once
// The outboxes: local entries (notes, test records) waiting to be sent to the line server.
// Each entry is sent as an upsert keyed by (station id, local id), and only after the server's
// commit marked sent locally, so a failure or a crash between the two sends it again and the
// server still holds it once. A failed attempt counts up the entry's attempts; the entry stays
// waiting, and never keeps the entries behind it from going.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

class LineServer;
class QSqlDatabase;
class QSqlQuery;
class RecordStore;
class TDm;
struct StationSettings;

// One kind of waiting entry. A new kind needs these steps and nothing else.
class Outbox {
  public:
    virtual ~Outbox() = default;
    virtual QString Kind() const = 0;     // "notes": the word used in reports and JSON
    virtual QString ItemName() const = 0; // "note": for messages
    // Up to `limit` waiting entries whose local id is above `after`, in id order, each as the
    // values it has now and a stamp of its stored bytes.
    virtual bool Waiting(qint64 after, int limit, std::vector<QVariantList>* entries, QString* error) = 0;
    virtual qint64 IdOf(const QVariantList& entry) const = 0;
    // Writes one entry on the server with `q`, inside the transaction the sender opened; the
    // sender keeps `q` until that transaction has ended (a statement freed inside a failed
    // transaction cannot be, and Qt says so on standard error). On failure *code holds the
    // server's error code (SQLSTATE), never its words, which may quote the entry.
    virtual bool Upsert(QSqlQuery& q, const QString& stationId, const QVariantList& entry, QString* code) = 0;
    // Marks it sent, unless its stored bytes changed since it was read (it then waits for the
    // next round); *marked says which.
    virtual bool MarkSent(const QVariantList& entry, bool* marked, QString* error) = 0;
    // One more attempt for this entry, if it still waits.
    virtual bool CountAttemptOf(const QVariantList& entry, QString* error) = 0;
    // One more attempt for every entry still waiting.
    virtual bool CountAttempt(QString* error) = 0;
    // How many are waiting; -1 when the local database cannot say.
    virtual int Backlog(QString* error) = 0;
};

// The notes of the table Note whose NoteFlagDaInviareServer is 1. Their texts are read as the
// bytes stored, whatever wrote them, and made storable on the server (see StorableText).
class NotesOutbox : public Outbox {
  public:
    explicit NotesOutbox(TDm& dm) : dm_(dm) {}
    QString Kind() const override { return QStringLiteral("notes"); }
    QString ItemName() const override { return QStringLiteral("note"); }
    bool Waiting(qint64 after, int limit, std::vector<QVariantList>* entries, QString* error) override;
    qint64 IdOf(const QVariantList& entry) const override;
    bool Upsert(QSqlQuery& q, const QString& stationId, const QVariantList& entry, QString* code) override;
    bool MarkSent(const QVariantList& entry, bool* marked, QString* error) override;
    bool CountAttemptOf(const QVariantList& entry, QString* error) override;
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
    QString ItemName() const override { return QStringLiteral("test record"); }
    bool Waiting(qint64 after, int limit, std::vector<QVariantList>* entries, QString* error) override;
    qint64 IdOf(const QVariantList& entry) const override;
    bool Upsert(QSqlQuery& q, const QString& stationId, const QVariantList& entry, QString* code) override;
    bool MarkSent(const QVariantList& entry, bool* marked, QString* error) override;
    bool CountAttemptOf(const QVariantList& entry, QString* error) override;
    bool CountAttempt(QString* error) override;
    int Backlog(QString* error) override;

  private:
    RecordStore& store_;
};

// The bench's local time (ISO 8601 with its offset) as the server keeps it: the instant into `at`,
// the offset from UTC in seconds into `offset`; both NULL for a text that is no time.
void BindBenchTime(QSqlQuery& q, const QString& at, const QString& offset, const QString& iso);
// NULL for an empty text.
QVariant NullIfEmpty(const QString& s);
// A PostgreSQL array literal of one value per item, each already written as the array wants it.
template <class Items, class F> QString PgArrayOf(const Items& items, F value) {
    QStringList out;
    for (const auto& item : items) out << value(item);
    return QLatin1Char('{') + out.join(QLatin1Char(',')) + QLatin1Char('}');
}

struct OutboxResult {
    QString Kind;
    int Sent = 0;    // upserted and marked this round
    int Backlog = 0; // still waiting afterwards (-1: unknown)
};

struct SyncResult {
    bool Ok = false;      // every waiting entry reached the server
    bool Stopped = false; // the round could not go on (server or local database); else only
                          // single entries were refused, each with one attempt more
    QString Error;        // the first failure, worded for a user; never an entry's content
    std::vector<OutboxResult> Outboxes;
};

// One round: connects, checks the schema, records the station, offers every waiting entry of each
// outbox once. An entry the server refuses while it still answers counts one attempt more and the
// round goes on with the next; when the server or the local database fails, the round stops and
// the entries still waiting count one attempt more.
SyncResult SyncOutboxes(const std::vector<Outbox*>& outboxes, const QString& conninfo,
                        const StationSettings& station);
// The same on a server already open and checked.
SyncResult SyncOutboxes(const std::vector<Outbox*>& outboxes, LineServer& server,
                        const StationSettings& station);
