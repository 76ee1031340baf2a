#pragma once
// The parameter writes of db.db not yet sent to the line server; each goes with its values,
// replacing the server's values of that entry.
#include "line/outbox.h"
#include "records/paramwritelog.h"

class ParamWritesOutbox : public Outbox {
  public:
    explicit ParamWritesOutbox(RecordStore& store) : log_(store) {}
    QString Kind() const override { return QStringLiteral("param_writes"); }
    QString ItemName() const override { return QStringLiteral("parameter write"); }
    bool Waiting(qint64 after, int limit, std::vector<QVariantList>* entries, QString* error) override;
    qint64 IdOf(const QVariantList& entry) const override;
    bool Upsert(QSqlQuery& q, const QString& stationId, const QVariantList& entry, QString* code) override;
    bool MarkSent(const QVariantList& entry, bool* marked, QString* error) override;
    bool CountAttemptOf(const QVariantList& entry, QString* error) override;
    bool CountAttempt(QString* error) override;
    int Backlog(QString* error) override;

  private:
    ParamWriteLog log_;
};
