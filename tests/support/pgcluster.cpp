/*
 * Runs a private PostgreSQL server for tests. Start calls prepare, which checks the tools, the
 * QPSQL driver and the folder, and hands the folder to postgres when run as root. It then calls
 * copyTemplate, which copies a data folder from the shared template or from a per-program template
 * made by initdb and Stop, picks a free port and calls Restart. Restart starts pg_ctl and polls
 * postmaster.pid until the server is ready. exec keeps one open connection to the maintenance
 * database and opens a fresh named connection for any other database. A port_ of zero means there
 * is no data folder yet, and running_ records whether a server was started and not yet stopped.
 */
#include "support/pgcluster.h"

#include "line/lineserver.h"
#include "support/childprocess.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int freePort() {
    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back.
    // The function returns 0 when any step fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

} // namespace

QString PgCluster::BinDir() {
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The sort is numeric and descending, so "16" comes before "9.6", the reverse of a string
    // sort. A folder name that is not a number reads as 0 and sorts last.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toDouble() > b.toDouble(); });
    for (const QString& v : versions) {
        const QString bin = root.filePath(v + QStringLiteral("/bin"));
        // Both tools must be present; a version folder holding only the client tools is skipped.
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return {};
}

PgCluster::~PgCluster() {
    // At exit Qt's SQL globals may be gone already, so the admin connection is left alone; the data
    // go with the folder, so an immediate shutdown (no checkpoint) does.
    stopServer(SIGQUIT, nullptr);
}

QString PgCluster::SocketDir() const {
    return dir_.path();
}

bool PgCluster::run(const QStringList& commandIn, QString* error, int timeoutMs) {
    // The command is copied so that the runuser prefix can go in front of it.
    QStringList command = commandIn;
    // The server refuses to run as root.
    if (::geteuid() == 0)
        command = QStringList{QStringLiteral("/usr/sbin/runuser"), QStringLiteral("-u"),
                              QStringLiteral("postgres"), QStringLiteral("--")} +
                  command;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(dir_.path());
    p.start(command.first(), command.mid(1));
    // The run fails if the program does not start within 10 s, does not end within timeoutMs,
    // crashes or exits with a code other than zero.
    if (!p.waitForStarted(10000) || !p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        // A program still running after the timeout is killed and given two seconds to end before
        // its output is read.
        if (p.state() != QProcess::NotRunning) p.kill(), p.waitForFinished(2000);
        if (error)
            *error = QStringLiteral("%1 failed: %2")
                         .arg(command.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

QString PgCluster::FolderTemplate() {
    const QString temp = QDir::tempPath();
    // A temporary path longer than 40 characters falls back to /tmp; QTemporaryDir replaces the
    // XXXXXX with a unique suffix.
    return (temp.size() <= 40 ? temp : QStringLiteral("/tmp")) + QStringLiteral("/qlm-pg-XXXXXX");
}

bool PgCluster::prepare(QString* error) {
    const QString bin = BinDir();
    if (bin.isEmpty()) {
        if (error)
            *error = QStringLiteral("no initdb/pg_ctl under /usr/lib/postgresql/*/bin (package postgresql)");
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        if (error) *error = QStringLiteral("Qt's QPSQL driver is missing (package libqt6sql6-psql)");
        return false;
    }
    if (!dir_.isValid()) {
        if (error) *error = QStringLiteral("no temporary folder");
        return false;
    }
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        // As root, run() starts the tools as postgres, so that user must own the whole folder.
        if (!pw || !ChownTree(dir_.path(), pw->pw_uid, pw->pw_gid)) {
            if (error) *error = QStringLiteral("cannot hand %1 to the user postgres").arg(dir_.path());
            return false;
        }
    }
    return true;
}

bool PgCluster::initdb(QString* error) {
    const QString bin = BinDir();
    const QString pwFile = dir_.filePath(QStringLiteral("pw"));
    {
        QFile f(pwFile);
        // initdb's --pwfile reads the superuser password from this file. The superuser itself logs
        // in over the socket with trust.
        if (!f.open(QIODevice::WriteOnly) || f.write("unused-superuser-password\n") <= 0) {
            if (error) *error = QStringLiteral("cannot write %1").arg(pwFile);
            return false;
        }
    }
    // This file was created after prepare's chown, so as root it has to be handed to postgres on
    // its own.
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw || ::chown(QFile::encodeName(pwFile).constData(), pw->pw_uid, pw->pw_gid) != 0) return false;
    }
    const QString data = dir_.filePath(QStringLiteral("data"));
    if (!run({bin + QStringLiteral("/initdb"), QStringLiteral("-D"), data, QStringLiteral("-U"),
              QStringLiteral("qlm"), QStringLiteral("--auth-local=trust"),
              QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("--pwfile=") + pwFile,
              QStringLiteral("--no-sync"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--locale=C")},
             error))
        return false;
    // The port is chosen before Restart because Restart passes port_ to the server.
    port_ = freePort();
    if (!Restart(error)) return false;
    QString why;
    // The server stays running when this returns; makeTemplate stops it.
    if (!exec(QStringLiteral("postgres"),
              QStringLiteral("CREATE ROLE qlm_pw LOGIN PASSWORD 'right-password'"), &why)) {
        if (error) *error = why;
        return false;
    }
    return true;
}

namespace {

// cp -a keeps the owner (postgres, when run as root) and the 0700 the server insists on.
bool copyTree(const QString& from, const QString& to, QString* error) {
    QProcess cp;
    cp.setProcessChannelMode(QProcess::MergedChannels);
    cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), from, to});
    if (!cp.waitForFinished(60000) || cp.exitStatus() != QProcess::NormalExit || cp.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("cannot copy %1 to %2: %3")
                         .arg(from, to, QString::fromLocal8Bit(cp.readAll()).trimmed());
        return false;
    }
    return true;
}

} // namespace

bool PgCluster::makeTemplate(QString* error) {
    // The steps short-circuit, so `error` holds the message of the first step that failed, and
    // Stop runs only after initdb has started the server.
    return prepare(error) && initdb(error) && Stop(error);
}

bool PgCluster::MakeSharedTemplate(const QString& folder, QString* error) {
    // Kept between runs: made again when the server's version or the recipe below changes.
    const QByteArray key = (BinDir() + QStringLiteral("\nqlm template 1\n")).toUtf8();
    QFile ready(folder + QStringLiteral("/ready"));
    if (ready.open(QIODevice::ReadOnly) && ready.readAll() == key) return true;
    ready.close();
    // `made` removes its temporary folder when it goes at return, so the copy must happen before
    // then.
    PgCluster made;
    if (!made.makeTemplate(error)) return false;
    // The old folder is removed only after the new template exists, so a failed makeTemplate
    // leaves the old template in place.
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("cannot make %1").arg(folder);
        return false;
    }
    if (!copyTree(made.dir_.filePath(QStringLiteral("data")), folder + QStringLiteral("/data"), error))
        return false;
    // The ready file is written last, so a folder whose copy did not finish never has a ready file
    // with the right key.
    if (!ready.open(QIODevice::WriteOnly) || ready.write(key) != key.size() || !ready.flush()) {
        if (error) *error = QStringLiteral("cannot write %1").arg(ready.fileName());
        return false;
    }
    return true;
}

bool PgCluster::copyTemplate(QString* error) {
    // initdb is most of a cluster's start: it runs once per test run (the shared template) or
    // else once per test program, and each cluster copies its data folder.
    const QString shared = qEnvironmentVariable("QLM_PG_TEMPLATE");
    // Only the presence of the ready file is checked here; MakeSharedTemplate is where its key is
    // compared.
    if (!shared.isEmpty() && QFile::exists(shared + QStringLiteral("/ready")))
        return copyTree(shared + QStringLiteral("/data"), dir_.filePath(QStringLiteral("data")), error);
    // These function-local statics make the per-program template at most once. A failure stays in
    // templError, so later calls fail at once instead of trying again.
    static PgCluster templ;
    static QString templError;
    if (!templ.initialised_ && templError.isEmpty()) {
        if (templ.makeTemplate(&templError))
            templ.initialised_ = true;
        else if (templError.isEmpty())
            templError = QStringLiteral("the template cluster could not be made");
    }
    if (!templ.initialised_) {
        if (error) *error = templError;
        return false;
    }
    return copyTree(templ.dir_.filePath(QStringLiteral("data")), dir_.filePath(QStringLiteral("data")),
                    error);
}

bool PgCluster::Start(QString* error) {
    if (running_) return true;
    // A port_ of zero means this cluster has no data yet; later calls, after a Stop, only restart
    // on the same port.
    if (port_ == 0) {
        if (!prepare(error) || !copyTemplate(error)) return false;
        port_ = freePort();
    }
    return Restart(error);
}

PgCluster& SharedPgCluster() {
    // This cluster lives until program exit, where the destructor stops it with SIGQUIT without
    // touching Qt's SQL state.
    static PgCluster cluster;
    return cluster;
}

bool PgCluster::Restart(QString* error) {
    const QString data = dir_.filePath(QStringLiteral("data"));
    // -k puts the socket in the temporary folder, which ConnInfo then uses as the host.
    const QString options = QStringLiteral("-k %1 -p %2 -c listen_addresses=127.0.0.1 -c fsync=off "
                                           "-c max_connections=60")
                                .arg(dir_.path())
                                .arg(port_);
    // pg_ctl's own wait looks every 100 ms; the server is up in a few tens of milliseconds.
    const qint64 logBefore = QFileInfo(dir_.filePath(QStringLiteral("log"))).size();
    // -W makes pg_ctl return without waiting; waitForServer does the waiting.
    if (!run({BinDir() + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), data, QStringLiteral("-o"), options,
              QStringLiteral("-l"), dir_.filePath(QStringLiteral("log")), QStringLiteral("-W"),
              QStringLiteral("start")},
             error))
        return false;
    // running_ is set before the wait so that Stop, on the failure path, still signals the server.
    running_ = true;
    QString startLog;
    if (waitForServer(true, logBefore, &startLog)) return true;
    if (error) *error = QStringLiteral("the server did not get ready: ") + startLog;
    Stop();
    return false;
}

bool PgCluster::waitForServer(bool ready, qint64 logFrom, QString* log) const {
    // postmaster.pid: "ready" on its eighth line once connections are accepted; the file goes when
    // the server has ended. A server that cannot start (its port taken, say) says FATAL in the log.
    const QString pidFile = dir_.filePath(QStringLiteral("data/postmaster.pid"));
    bool failed = false;
    // The log is read on look 0 and then every 25th poll, so a server that is slow to start costs
    // few extra reads.
    int look = 0;
    const bool done = WaitUntil(
        [&] {
            QFile f(pidFile);
            // When stopping, the wait ends once postmaster.pid is gone.
            if (!ready) return !f.exists();
            if (f.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> lines = f.readAll().split('\n');
                // Index 7 is the file's eighth line.
                if (lines.size() > 7 && lines[7].trimmed() == "ready") return true;
            }
            if (look++ % 25 != 0) return false;
            QFile l(dir_.filePath(QStringLiteral("log")));
            // If the log is missing or shorter than logFrom, this poll returns false and the wait
            // goes on.
            if (!l.open(QIODevice::ReadOnly) || !l.seek(logFrom)) return false;
            const QByteArray started = l.readAll();
            if (log) *log = QString::fromLocal8Bit(started).trimmed();
            failed = started.contains("FATAL:");
            return failed;
        },
        60000);
    // A FATAL line ends the wait early with done true, so the result still counts as a failure.
    return done && !failed;
}

bool PgCluster::Stop(QString* error) {
    if (!running_) return true;
    // Closing and unregistering the admin connection here makes the next exec after Restart open a
    // new one instead of reusing a connection to the ended server.
    closeAdmin();
    return stopServer(SIGINT, error); // pg_ctl's fast shutdown
}

bool PgCluster::stopServer(int signal, QString* error) {
    if (!running_) return true;
    // pg_ctl stop only signals the pid on the first line of postmaster.pid; done here it spares
    // starting two programs.
    QFile pidFile(dir_.filePath(QStringLiteral("data/postmaster.pid")));
    bool ok = pidFile.open(QIODevice::ReadOnly);
    // The pid is on the first line; a non-number makes toLongLong clear `ok`.
    const qint64 pid = ok ? pidFile.readLine().trimmed().toLongLong(&ok) : 0;
    ok = ok && pid > 0 && ::kill(pid_t(pid), signal) == 0 && waitForServer(false);
    if (!ok && error) *error = QStringLiteral("the server did not stop");
    // After a failed stop, running_ stays true, so a later Stop tries again.
    running_ = !ok;
    return ok;
}

QString PgCluster::ConnInfo(const QString& dbname) const {
    // A host given as a directory path makes libpq connect through the Unix socket in that
    // directory.
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=qlm").arg(dir_.path()).arg(port_).arg(dbname);
}

QString PgCluster::TcpConnInfo(const QString& dbname, const QString& user) const {
    return QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3").arg(port_).arg(dbname, user);
}

bool PgCluster::exec(const QString& dbname, const QString& sql, QString* error, QString* value) {
    // The maintenance database keeps one connection: a new one costs a server process each time.
    const bool admin = dbname == QLatin1String("postgres");
    const QString name =
        admin ? adminConnection_ : QStringLiteral("pgcluster_") + QUuid::createUuid().toString(QUuid::Id128);
    bool ok = false;
    {
        // The false argument looks the connection up without opening it.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (!db.isValid()) {
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            // The whole conninfo string goes to the QPSQL driver as its connect options.
            db.setConnectOptions(ConnInfo(dbname));
        }
        if (db.isOpen() || db.open()) {
            QSqlQuery q(db);
            // When `value` is given, the query must return at least one row; an empty result
            // counts as a failure.
            ok = q.exec(sql) && (!value || q.next());
            if (ok && value) *value = q.value(0).toString();
            if (!ok && error) *error = q.lastError().text();
        } else if (error) {
            *error = db.lastError().text();
        }
        // After success the admin connection stays open for the next call; after a failure it is
        // closed, so the next call connects again.
        if (!admin || !ok) db.close();
    }
    // The block above ends `db` first, so no handle to the connection is still alive when it is
    // removed.
    if (!admin) QSqlDatabase::removeDatabase(name);
    return ok;
}

void PgCluster::closeAdmin() {
    // If no admin connection was ever made, there is nothing to close.
    if (!QSqlDatabase::contains(adminConnection_)) return;
    QSqlDatabase::database(adminConnection_, false).close();
    QSqlDatabase::removeDatabase(adminConnection_);
}

QString PgCluster::NewLineDatabase(QString* error) {
    // The program's own init runs once, on a template; each case gets a copy of it.
    if (lineTemplate_.isEmpty()) {
        const QString conninfo = NewDatabase(error);
        if (conninfo.isEmpty()) return {};
        {
            LineServer s;
            if (!s.Open(conninfo, error) || !s.InitSchema(error)) return {};
        }
        // NewDatabase has just incremented databases_, so this names the database it made; if
        // databases_ was 2, NewDatabase made line3 and templ is "line3".
        const QString templ = QStringLiteral("line%1").arg(databases_);
        // A copy needs the template without connections, and the server ends ours a moment
        // after we closed it.
        const bool idle = WaitUntil(
            [&] {
                QString count;
                return exec(QStringLiteral("postgres"),
                            QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = '%1'")
                                .arg(templ),
                            nullptr, &count) &&
                       count == QLatin1String("0");
            },
            10000);
        if (!idle) {
            if (error) *error = QStringLiteral("the template database %1 stays in use").arg(templ);
            return {};
        }
        lineTemplate_ = templ;
    }
    // Every call after the first copies the template database; the template itself is never handed
    // out.
    return NewDatabase(error, lineTemplate_);
}

QString PgCluster::NewDatabase(QString* error, const QString& from) {
    // The pre-increment makes the first database line1 and keeps names unique within a cluster.
    const QString name = QStringLiteral("line%1").arg(++databases_);
    if (!exec(QStringLiteral("postgres"),
              QStringLiteral("CREATE DATABASE %1%2")
                  .arg(name, from.isEmpty() ? QString() : QStringLiteral(" TEMPLATE ") + from),
              error))
        return {};
    // Errors from the grants are ignored, since no error string is passed.
    exec(QStringLiteral("postgres"), QStringLiteral("GRANT ALL ON DATABASE %1 TO qlm_pw").arg(name), nullptr);
    // A copy has the grant on its schema already.
    if (from.isEmpty()) exec(name, QStringLiteral("GRANT ALL ON SCHEMA public TO qlm_pw"), nullptr);
    // The returned connection string is for the superuser over the socket.
    return ConnInfo(name);
}
