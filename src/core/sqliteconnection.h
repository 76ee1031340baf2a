#pragma once
// A named SQLite connection of this process to one database file. db.db holds the notes and the
// test records, each reached through a connection of its own.
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class QSqlError;

// The database's own words: SQLite's message when there is one, Qt's otherwise.
QString SqlErrorText(const QSqlError& e);

// Begins a transaction. `immediate` takes the write lock at once, waiting for it with the busy
// timeout: a deferred transaction that read first and then writes is refused at once, without
// that wait, when another program writes meanwhile. False with SQLite's reason.
bool BeginTransaction(QSqlDatabase db, bool immediate, QString* error);

class SqliteConnection {
  public:
    // `prefix` names the connection among Qt's (a number keeps every instance apart).
    explicit SqliteConnection(const char* prefix);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Opens (or creates) the file with Qt's connect options, then runs each statement (pragmas).
    // On failure nothing stays open and *message holds the reason.
    bool Open(const QString& path, const QString& connectOptions, const QStringList& statements,
              QString* message);
    void Close();
    bool IsOpen() const;
    QSqlDatabase Database() const;

  private:
    QString name_;
};
