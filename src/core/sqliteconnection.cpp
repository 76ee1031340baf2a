#include "core/sqliteconnection.h"

#include <QSqlError>
#include <QSqlQuery>
#include <atomic>

namespace {
// The counter is atomic, so instances made on different threads still get distinct names.
std::atomic<int> connectionCount{0};
} // namespace

QString SqlErrorText(const QSqlError& e) {
    if (!e.databaseText().trimmed().isEmpty()) return e.databaseText().trimmed();
    if (!e.text().trimmed().isEmpty()) return e.text().trimmed();
    return QStringLiteral("unknown database error");
}

bool BeginTransaction(QSqlDatabase db, bool immediate, QString* error) {
    QSqlQuery begin(db);
    // With `immediate`, BEGIN IMMEDIATE is sent as plain SQL. Otherwise Qt's own transaction()
    // starts the transaction. The error is read from whichever of the two was used.
    if (immediate ? begin.exec(QStringLiteral("BEGIN IMMEDIATE")) : db.transaction()) return true;
    if (error) *error = SqlErrorText(immediate ? begin.lastError() : db.lastError());
    return false;
}

// For example, the prefix "notes" gives "notes_1" for the first instance and "notes_2" for the
// next.
SqliteConnection::SqliteConnection(const char* prefix)
    : name_(QStringLiteral("%1_%2").arg(QLatin1String(prefix)).arg(++connectionCount)) {}

SqliteConnection::~SqliteConnection() {
    Close();
}

QSqlDatabase SqliteConnection::Database() const {
    // The `false` argument fetches the connection without trying to open it.
    return QSqlDatabase::database(name_, false);
}

bool SqliteConnection::IsOpen() const {
    return QSqlDatabase::contains(name_) && Database().isOpen();
}

void SqliteConnection::Close() {
    if (!QSqlDatabase::contains(name_)) return;
    {
        QSqlDatabase d = Database();
        d.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

bool SqliteConnection::Open(const QString& path, const QString& connectOptions, const QStringList& statements,
                            QString* message) {
    // Any earlier connection under this name is dropped first, so Open can be called again on the
    // same instance.
    Close();
    QString why;
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        if (!d.isValid()) {
            why = QStringLiteral("the SQLite driver of Qt (QSQLITE) is not installed");
        } else {
            if (!connectOptions.isEmpty()) d.setConnectOptions(connectOptions);
            d.setDatabaseName(path);
            if (!d.open()) {
                why = SqlErrorText(d.lastError());
            } else {
                QSqlQuery q(d);
                // Statements stop at the first failure, and its error becomes the reason.
                for (const QString& s : statements) {
                    if (!q.exec(s)) {
                        why = SqlErrorText(q.lastError());
                        break;
                    }
                }
            }
        }
    }
    if (why.isEmpty()) return true;
    // A failure leaves the name unregistered, so IsOpen reports false afterwards.
    Close();
    if (message) *message = why;
    return false;
}
