#pragma once
// Appends the protocol trace to a file, one line per entry: at least once per flush period, at
// exit, and before the program ends on SIGTERM, SIGINT or SIGHUP.
#include "protocol/trace.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class TraceFileWriter {
  public:
    TraceFileWriter() = default;
    // Stops the writer and writes what is left.
    ~TraceFileWriter();
    TraceFileWriter(const TraceFileWriter&) = delete;
    TraceFileWriter& operator=(const TraceFileWriter&) = delete;

    // Checks that the file takes appends, switches the trace on and starts writing to it,
    // beginning with the oldest entry still held. False with the reason when the file cannot
    // be written; nothing has started then.
    bool Start(const QString& path, QString* error = nullptr);
    // Writes every entry recorded so far. On a failure the text is kept for the next try and
    // the reason comes back.
    bool Flush(QString* error = nullptr);

  private:
    void run();

    QString path_;
    std::mutex lock_;      // one flush at a time
    TraceReader reader_;   // under lock_
    QByteArray pending_;   // under lock_: formatted but not yet written
    bool failing_ = false; // under lock_: a failure was reported and no write has worked since
    std::thread thread_;
    int wake_[2] = {-1, -1}; // the writer sleeps on this pipe: stop and signals write to it
    std::atomic<bool> stop_{false};
};
