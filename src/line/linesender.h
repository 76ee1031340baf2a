#pragma once
// The windowed program's sender: a worker thread that offers the outboxes to the line server at
// start, soon after each save and at least every ServerSync interval; after a failed round it
// waits twice as long each time, up to ServerBackoffMax. Windows never wait for it.
#include "core/stationsettings.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>

class LineSenderWorker;

class LineSender : public QObject {
    Q_OBJECT
  public:
    // `databasePath`: the local db.db, opened again on the worker's own connection.
    LineSender(const QString& conninfo, const StationSettings& station, const QString& databasePath,
               QObject* parent = nullptr);
    ~LineSender() override; // ends the round in progress, then the thread

    // Asks for a round soon; callable from any thread.
    void Kick();
    // Rounds finished so far; for tests and the status line.
    int Rounds() const { return rounds_.load(); }

  signals:
    // After every round, on the sender's owner thread. `error` is empty when everything went.
    void RoundDone(int sent, int backlog, const QString& error);

  private:
    QThread thread_;
    LineSenderWorker* worker_ = nullptr;
    std::atomic<int> rounds_{0};
};
