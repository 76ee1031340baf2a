#pragma once
// A named SQLite connection of this process to one database file. db.db holds the notes and the
// test records, each reached through a connection of its own.
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class QSqlError;

// The database's own words: SQLite's message when there is one, Qt's otherwise.
QString SqlErrorText(const QSqlError& e);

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
