/*
 * Runs line-server synchronisation on its own thread. LineSender owns a QThread and a
 * LineSenderWorker moved onto it, and reaches the worker only through queued invocations. The
 * worker's single-shot timer drives rounds that open the local databases when needed and push
 * their outboxes through SyncOutboxes. Each round reports back through RoundDone, and failed
 * rounds back off.
 */
#include "line/linesender.h"

#include "core/timing.h"
#include "line/outbox.h"
#include "line/paramwriteoutbox.h"
#include "notes/dm.h"
#include "records/recordstore.h"

#include <QTimer>
#include <algorithm>
#include <memory>

class LineSenderWorker : public QObject {
    Q_OBJECT
  public:
    LineSenderWorker(QString conninfo, StationSettings station, QString databasePath)
        : conninfo_(std::move(conninfo)), station_(std::move(station)), path_(std::move(databasePath)) {}

    // Runs on the worker thread.
    void start() {
        // The timer is created on the worker thread with the worker as parent, so it fires there.
        // The 0 ms start runs the first round once the event loop turns.
        timer_ = new QTimer(this);
        timer_->setSingleShot(true);
        connect(timer_, &QTimer::timeout, this, &LineSenderWorker::round);
        wait_ = Timing().ServerSync;
        timer_->start(0);
    }
    void kick() {
        // A burst of saves makes one round.
        const auto soon = Timing().ServerSoon;
        // The timer is only ever brought forward: once a round is due within ServerSoon, further
        // kicks leave it alone.
        if (timer_ && (!timer_->isActive() || timer_->remainingTimeAsDuration() > soon)) timer_->start(soon);
    }
    void stop() {
        delete timer_;
        timer_ = nullptr;
        dm_.reset();
        records_.reset();
    }

  signals:
    void done(int sent, int backlog, const QString& error);

  private:
    void round() {
        QString error;
        int sent = 0, backlog = -1;
        // Backing off is for a server or a database that failed, not for single entries refused.
        bool stopped = true;
        // A database that failed to open is tried again on the next round.
        if (!dm_) {
            dm_ = std::make_unique<TDm>();
            if (!dm_->Open(path_, &error)) dm_.reset();
        }
        if (dm_ && !records_) {
            records_ = std::make_unique<RecordStore>();
            if (!records_->Open(path_, &error)) {
                records_.reset();
                error = QStringLiteral("the test records database: %1").arg(error);
            }
        }
        if (dm_) {
            NotesOutbox notes(*dm_);
            std::vector<Outbox*> boxes{&notes};
            // The notes go even when the records cannot be read.
            std::unique_ptr<RecordsOutbox> records;
            std::unique_ptr<ParamWritesOutbox> writes;
            if (records_) {
                boxes.push_back((records = std::make_unique<RecordsOutbox>(*records_)).get());
                boxes.push_back((writes = std::make_unique<ParamWritesOutbox>(*records_)).get());
            }
            const QString opening = error;
            const SyncResult r = SyncOutboxes(boxes, conninfo_, station_);
            for (const OutboxResult& o : r.Outboxes) {
                sent += o.Sent;
                // backlog stays -1 when no outbox reports one. Otherwise negative backlogs count
                // as 0 and the rest add up, so 3, -1 and 2 give 5.
                backlog = std::max(backlog, 0) + std::max(o.Backlog, 0);
            }
            error = r.Error.isEmpty() ? opening : r.Error;
            stopped = r.Stopped || !opening.isEmpty();
        }
        const auto base = Timing().ServerSync;
        // A good round resets the wait to ServerSync. A stopped round doubles it, capped at
        // ServerBackoffMax or ServerSync if that is larger; with a 10 s base and a 60 s cap the
        // waits go 20, 40, 60, 60 s.
        wait_ = !stopped ? base : std::min(wait_ * 2, std::max(Timing().ServerBackoffMax, base));
        if (timer_) timer_->start(!stopped ? base : wait_);
        emit done(sent, backlog, error);
    }

    QString conninfo_;
    StationSettings station_;
    QString path_;
    std::unique_ptr<TDm> dm_;
    std::unique_ptr<RecordStore> records_;
    QTimer* timer_ = nullptr;
    std::chrono::milliseconds wait_{0};
};

LineSender::LineSender(const QString& conninfo, const StationSettings& station, const QString& databasePath,
                       QObject* parent)
    : QObject(parent) {
    // The worker has no parent so that it can move to the thread. It is deleted there through
    // deleteLater once the thread finishes.
    worker_ = new LineSenderWorker(conninfo, station, databasePath);
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &LineSenderWorker::done, this, [this](int sent, int backlog, const QString& error) {
        ++rounds_;
        emit RoundDone(sent, backlog, error);
    });
    thread_.setObjectName(QStringLiteral("line sender"));
    thread_.start();
    QMetaObject::invokeMethod(worker_, &LineSenderWorker::start, Qt::QueuedConnection);
}

LineSender::~LineSender() {
    // The worker's connections belong to its thread: they close there.
    QMetaObject::invokeMethod(worker_, &LineSenderWorker::stop, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void LineSender::Kick() {
    QMetaObject::invokeMethod(worker_, &LineSenderWorker::kick, Qt::QueuedConnection);
}

#include "linesender.moc"
