#pragma once
// The optional line server: one PostgreSQL database that several benches of a production line
// share, reached through Qt's QPSQL driver (libpq underneath). The connection string is libpq's
// own "key=value" form; passwords stay in libpq's ~/.pgpass, PGPASSFILE or a service file, so
// this program never stores, shows or logs one.
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

struct StationSettings;

// The schema this program reads and writes. Version 1: stations, notes, serial numbers;
// version 2: commissioning test records and their steps; version 3: a step's pump_for; version 4:
// the "repaired" flag of notes and records, a station's fingerprint; version 5: a test plan's
// measurements, a record's operator and plan, the marginal outcome; version 6: parameter writes
// and their values.
constexpr int kLineSchemaVersion = 6;

// A text as the server can store it (PostgreSQL's text holds no U+0000 and only valid UTF-8):
// `stored`, the bytes a local database holds, decoded as UTF-8 where they are valid UTF-8, each
// byte of an invalid sequence decoded as Latin-1, and U+0000 as U+FFFD. *repaired tells that the
// text was changed so; the server row then says so.
QString StorableText(const QByteArray& stored, bool* repaired);
// The same for a text already decoded: U+0000 and a lone surrogate become U+FFFD.
QString StorableText(const QString& text, bool* repaired);

// The connection string with every password taken out: any key ending in "password", in any
// case, at the top or inside a quoted value, and a URI's "user:password@", wherever they stand.
// Whatever shows a connection string (or part of one) shows it through this.
QString RedactConnInfo(const QString& conninfo);
// Splits a libpq connection string into its keys and values. False with a reason for a URI
// ("postgresql://", any case), an unterminated quote, a key without a value, a password anywhere
// RedactConnInfo finds one, or a ';' (which Qt's driver would turn into a separator). The reason
// never repeats the string.
bool ParseConnInfo(const QString& conninfo, QMap<QString, QString>* keys, QString* error);
// What the messages call the server: "host H port P dbname D" or "service S"; never the whole
// string, which might one day hold something secret.
QString DescribeServer(const QString& conninfo);

// The connection string for this run: --server when given, else QLM_SERVER, else station.cfg.
// Empty: no server, the bench works on its own.
QString ResolveServerConnInfo(const StationSettings& station, const QString& commandLine);

// What went wrong, as one of the few things a user can act on.
enum class ServerFailure {
    None,
    NoDriver,
    BadConnInfo,
    Unreachable,
    Login,
    NoSchema,
    OldSchema,
    NewSchema,
    Damaged, // tables or columns missing
    Clone,   // the station id is another bench's
    Query
};

class LineServer {
  public:
    LineServer();
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    // Connects; false with a message naming the server. Uses the calling thread from now on.
    bool Open(const QString& conninfo, QString* error = nullptr);
    // Connects and checks that the schema is this program's; the usual start of every use.
    bool OpenChecked(const QString& conninfo, QString* error = nullptr);
    void Close();
    bool IsOpen() const;
    QSqlDatabase Db() const;
    ServerFailure LastFailure() const { return failure_; }
    const QString& Description() const { return description_; }

    // The schema's version; 0 when the server has none yet. -1 on a failed query.
    int SchemaVersion(QString* error = nullptr);
    // Makes whatever the schema at `target` lacks (tables, columns, indexes) in one transaction,
    // serialised against other benches doing the same; what is there is left as it is. Refuses
    // what it cannot make safely (a column every row must fill, on a table with rows). `was`: the
    // version found under the lock. False with the reason.
    bool InitSchema(QString* error = nullptr, int target = kLineSchemaVersion, int* was = nullptr);
    // Refuses a server without this program's whole schema (every table and column it uses), with
    // a message that names what is missing and says what to do.
    bool CheckSchema(QString* error = nullptr);
    // After a failed CheckSchema on a damaged schema: "the table note", "the column station.x".
    const QStringList& Missing() const { return missing_; }
    // Records this station's name. Refused (ServerFailure::Clone) when the id is held by a bench
    // with another fingerprint: a copied settings folder; nothing is changed then.
    bool RegisterStation(const StationSettings& station, QString* error = nullptr);

    // Begins, runs `body`, commits; rolls back on any failure. The message is the server's own;
    // `commitCode`, when given, gets the error code (SQLSTATE) of a commit that failed.
    template <class F> bool InTransaction(F&& body, QString* error, QString* commitCode = nullptr);
    // The last error of `q` or of the connection, classified and worded for a user.
    QString Fail(const QSqlError& e, QString* error);
    // A driver's own text from inside a transaction's body that says the connection is gone is
    // worded as Fail words it: a server gone mid-round says which one and that it cannot be reached.
    QString Worded(const QString& message);

  private:
    QString name_;
    QString description_;
    ServerFailure failure_ = ServerFailure::None;
    QStringList missing_;
};

template <class F> bool LineServer::InTransaction(F&& body, QString* error, QString* commitCode) {
    QSqlDatabase db = Db();
    if (!db.transaction()) return Fail(db.lastError(), error), false;
    QString message;
    if (!body(db, message)) {
        db.rollback();
        if (error) *error = Worded(message);
        if (failure_ == ServerFailure::None) failure_ = ServerFailure::Query;
        return false;
    }
    // A COMMIT that fails has ended the transaction all the same: nothing is left to roll back.
    if (!db.commit()) {
        if (commitCode) *commitCode = db.lastError().nativeErrorCode();
        Fail(db.lastError(), error);
        return false;
    }
    return true;
}
