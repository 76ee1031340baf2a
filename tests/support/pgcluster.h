#pragma once
// A throwaway PostgreSQL cluster for tests: initdb and pg_ctl of the installed server on a
// temporary folder, listening on a Unix socket in that folder and on 127.0.0.1 at a free port.
// Run as root, the server runs as the user "postgres", who then owns the folder. Removed when
// this goes. The superuser "qlm" logs in without a password over the socket; the user
// "qlm_pw" (password "right-password") only with a password over TCP.
#include "support/testsupport.h"

#include <QString>
#include <QTemporaryDir>
#include <QUuid>

class PgCluster {
  public:
    PgCluster() = default;
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // The folder of initdb and pg_ctl (the newest installed version); empty when none.
    static QString BinDir();
    // A stopped cluster in `folder`/data for every test program of a run to copy (the variable
    // QLM_PG_TEMPLATE names the folder); `folder`/ready says it is whole and which server made
    // it. One made by this server is kept. Without it each test program makes a template of its
    // own on first use.
    static bool MakeSharedTemplate(const QString& folder, QString* error);
    // A copy of the template, started; once it has its data, only started again.
    bool Start(QString* error);
    bool Stop(QString* error = nullptr);    // fast shutdown; the data stay
    bool Restart(QString* error = nullptr); // after Stop, on the same port
    bool IsRunning() const { return running_; }

    // A new database, empty or a copy of `from`; its connection string for the superuser, over
    // the socket.
    QString NewDatabase(QString* error = nullptr, const QString& from = QString());
    // The same with the line server's schema made by the program's own init: a copy of one
    // database that init made, once per cluster.
    QString NewLineDatabase(QString* error = nullptr);
    QString ConnInfo(const QString& dbname) const;
    // Over TCP as qlm_pw, for the login tests.
    QString TcpConnInfo(const QString& dbname, const QString& user) const;
    int Port() const { return port_; }
    QString SocketDir() const;
    QString Folder() const { return dir_.path(); }

  private:
    // In the temporary folder when its path is short (a server's socket path has a limit), else /tmp.
    static QString FolderTemplate();
    bool prepare(QString* error);
    bool makeTemplate(QString* error); // a fresh cluster with the role qlm_pw, stopped
    bool copyTemplate(QString* error);
    bool initdb(QString* error); // a fresh cluster, started, with the role qlm_pw
    bool run(const QStringList& command, QString* error, int timeoutMs = 60000);
    // With `value`, the first column of the first row comes back there.
    bool exec(const QString& dbname, const QString& sql, QString* error, QString* value = nullptr);
    void closeAdmin();
    bool stopServer(int signal, QString* error);
    // Until the server accepts connections (`ready`) or has ended; false after a minute, or as
    // soon as its log after `logFrom` (kept in `log`) says it could not start.
    bool waitForServer(bool ready, qint64 logFrom = 0, QString* log = nullptr) const;

    QTemporaryDir dir_{FolderTemplate()};
    int port_ = 0;
    int databases_ = 0;
    bool running_ = false;
    bool initialised_ = false; // the template's initdb is done
    QString lineTemplate_;     // the database each NewLineDatabase copies
    // Unique per cluster, not per address: a cluster made where an ended one lived must not find
    // that one's connection, which the destructor leaves registered.
    const QString adminConnection_ =
        QStringLiteral("pgcluster_admin_") + QUuid::createUuid().toString(QUuid::Id128);
};

// One cluster for a whole test program, started on first use: each case takes a database of its
// own, and a case that stopped it finds it started again by the next one's QLM_REQUIRE_POSTGRES.
PgCluster& SharedPgCluster();

// Starts `cluster` or ends the test: a failure when CI is set (the server is part of the build's
// packages), a skip otherwise.
#define QLM_REQUIRE_POSTGRES(cluster)                                                                        \
    do {                                                                                                     \
        QString pgWhy_;                                                                                      \
        if (!(cluster).IsRunning() && !(cluster).Start(&pgWhy_)) {                                           \
            QLM_MISSING("PostgreSQL: " << pgWhy_.toStdString());                                             \
        }                                                                                                    \
    } while (0)
