/*
 * Holds one SQLite connection with the Note table, opened with a busy timeout and full syncs, and
 * creates the table when it is missing. Every change goes through runInTransaction, which drops
 * any open transaction, begins one, runs a callback on a new query, commits, and rolls back on any
 * failure. Reads find the columns by name once through NoteColumns and then copy each row into a
 * NoteRecord. Open must succeed first; saving, deleting, loading and listing report that the
 * database is not open otherwise. OnSaved fires only after a committed save.
 */
#include "dm.h"

#include "core/sqliteconnection.h"
#include "core/timing.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <climits>
#include <functional>

namespace {

void setError(QString* error, const QString& message) {
    if (error) *error = message;
}

// A null QString would be stored as NULL; an empty field is empty text.
QString textParam(const QString& s) {
    return s.isNull() ? QStringLiteral("") : s;
}

// IF NOT EXISTS keeps this harmless when another program created the table between the check and
// this transaction.
const char kCreateTable[] = "CREATE TABLE IF NOT EXISTS Note ("
                            "NoteId INTEGER PRIMARY KEY AUTOINCREMENT, "
                            "NoteTipoQlm INTEGER NOT NULL, "
                            "NoteSerialNumber INTEGER NOT NULL, "
                            "NoteDateTime TEXT, "
                            "NoteFlagDaInviareServer INTEGER, "
                            "NoteFlagInviatoServer INTEGER, "
                            "NoteNumTentativiServer INTEGER, "
                            "NoteContatore1 INTEGER, NoteContatore2 INTEGER, NoteContatore3 INTEGER, "
                            "NoteContatore4 INTEGER, NoteContatore5 INTEGER, NoteContatore6 INTEGER, "
                            "NoteContatore7 INTEGER, NoteContatore8 INTEGER, "
                            "NoteTitolo TEXT, "
                            "NoteNote TEXT, "
                            "NoteCodiceCliente INTEGER)";

// Rolls back whatever is still open, begins, runs `statement` (prepare, bind, execute), commits.
// Any failure is rolled back and reported with the database's message, or the statement's own
// when it sets one.
// `immediate` takes the write lock first, waiting for it with the busy timeout.
bool runInTransaction(QSqlDatabase db, const std::function<bool(QSqlQuery&, QString&)>& statement,
                      QString* error, bool immediate = false) {
    if (!db.isOpen()) {
        setError(error, QStringLiteral("the notes database is not open"));
        return false;
    }
    // Any transaction left open on the connection is dropped first, so the begin below starts a
    // fresh one.
    db.rollback();
    if (!BeginTransaction(db, immediate, error)) return false;
    QString message;
    bool ok;
    {
        // The query lives in its own scope, so it is released before commit or rollback runs on
        // the connection.
        QSqlQuery q(db);
        ok = statement(q, message);
        // A callback that returns false without a message, such as after a failed prepare or exec,
        // reports the query's own error.
        if (!ok && message.isEmpty()) message = SqlErrorText(q.lastError());
    }
    // A failed commit turns success into failure with the connection's error, so the rollback
    // below still runs.
    if (ok && !db.commit()) {
        ok = false;
        message = SqlErrorText(db.lastError());
    }
    if (!ok) {
        db.rollback();
        setError(error, message);
    }
    return ok;
}

// Where each column of Note sits in a result, found once per statement.
struct NoteColumns {
    // Each index stays -1 until find succeeds; counter slot 0 is unused, as in NoteRecord.
    int id = -1, type = -1, serial = -1, dateTime = -1, title = -1, text = -1, customer = -1;
    int counters[9] = {};

    bool find(const QSqlRecord& r, QString* error) {
        struct Want {
            int* index;
            QString name;
        };
        std::vector<Want> wants = {{&id, QStringLiteral("NoteId")},
                                   {&type, QStringLiteral("NoteTipoQlm")},
                                   {&serial, QStringLiteral("NoteSerialNumber")},
                                   {&dateTime, QStringLiteral("NoteDateTime")},
                                   {&title, QStringLiteral("NoteTitolo")},
                                   {&text, QStringLiteral("NoteNote")},
                                   {&customer, QStringLiteral("NoteCodiceCliente")}};
        // NoteContatore1..8 go into slots 1..8, so 15 named columns are required in all.
        for (int k = 1; k <= 8; ++k)
            wants.push_back({&counters[k], QStringLiteral("NoteContatore%1").arg(k)});
        for (const Want& w : wants) {
            *w.index = r.indexOf(w.name);
            // QSqlRecord::indexOf gives -1 for an absent name; the first missing column stops the
            // search, and its name goes into the message.
            if (*w.index < 0) {
                setError(error, QStringLiteral("no such column: %1").arg(w.name));
                return false;
            }
        }
        return true;
    }

    void read(const QSqlQuery& q, NoteRecord& n) const {
        // The indexes from find are used as they are, so find must have succeeded on this same
        // result first.
        n.NoteId = q.value(id).toInt();
        n.DeviceType = q.value(type).toInt();
        n.SerialNumber = q.value(serial).toInt();
        n.DateTime = q.value(dateTime).toString();
        for (int k = 1; k <= 8; ++k) n.Counters[k] = q.value(counters[k]).toInt();
        n.Title = q.value(title).toString();
        n.Text = q.value(text).toString();
        n.CustomerCode = q.value(customer).toInt();
    }
};

} // namespace

// The loop yields "NoteContatore1, " through "NoteContatore8, " with matching ":contatore1, "
// placeholders. The three server columns are written as the literals 1, 0, 0.
QString InsertNoteStatement() {
    QString columns, values;
    for (int k = 1; k <= 8; ++k) {
        columns += QStringLiteral("NoteContatore%1, ").arg(k);
        values += QStringLiteral(":contatore%1, ").arg(k);
    }
    return QStringLiteral("INSERT INTO Note (NoteTipoQlm, NoteCodiceCliente, NoteSerialNumber, NoteDateTime, "
                          "NoteFlagDaInviareServer, NoteFlagInviatoServer, NoteNumTentativiServer, ") +
           columns + QStringLiteral("NoteTitolo, NoteNote) ") +
           QStringLiteral("VALUES (:tipoqlm, :codicecliente, :serialnumber, :datetime, 1, 0, 0, ") + values +
           QStringLiteral(":titolo, :nota)");
}

QString UpdateNoteStatement(int noteId) {
    QString counters;
    // Both %1 markers take the same number, e.g. k = 3 gives "NoteContatore3=:contatore3, ".
    for (int k = 1; k <= 8; ++k) counters += QStringLiteral("NoteContatore%1=:contatore%1, ").arg(k);
    return QStringLiteral("UPDATE Note SET NoteTipoQlm=:tipoqlm, NoteCodiceCliente=:codicecliente, "
                          "NoteSerialNumber=:serialnumber, NoteDateTime=:datetime, "
                          "NoteFlagDaInviareServer=1, NoteFlagInviatoServer=0, NoteNumTentativiServer=0, ") +
           counters + QStringLiteral("NoteTitolo=:titolo, NoteNote=:nota WHERE NoteId = ") +
           QString::number(noteId);
}

QString DeleteNoteStatement(int noteId) {
    return QStringLiteral("DELETE FROM Note WHERE NoteId = ") + QString::number(noteId);
}

QString SelectNoteStatement(int noteId) {
    return QStringLiteral("SELECT * FROM Note WHERE NoteId = ") + QString::number(noteId);
}

TDm::TDm() : conn_("qlm_notes") {}

TDm::~TDm() {
    Close();
}

QSqlDatabase TDm::Connection() const {
    return conn_.Database();
}

bool TDm::IsOpen() const {
    return conn_.IsOpen();
}

void TDm::Close() {
    conn_.Close();
    // Clearing the path leaves DatabasePath empty after Close and after any failed Open.
    path_.clear();
}

bool TDm::Open(const QString& databasePath, QString* error) {
    // Closing first means a second Open replaces the current connection.
    Close();
    QString message;
    // A note the user saved survives a power cut.
    // Another program (qlm-cli, the line sender) may be writing: wait for it as the records do.
    conn_.Open(databasePath, QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(Timing().FileLockWait.count()),
               {QStringLiteral("PRAGMA synchronous=FULL")}, &message);
    // An open failure sets the message, so the table step is skipped. A table step that fails
    // without a message still gets one, so a non-empty message is the single failure test below.
    if (message.isEmpty() && !createTableIfMissing(&message) && message.isEmpty())
        message = QStringLiteral("the table Note cannot be created");
    if (!message.isEmpty()) {
        Close();
        setError(error, message);
        return false;
    }
    path_ = databasePath;
    return true;
}

bool TDm::createTableIfMissing(QString* error) {
    {
        QSqlQuery q(Connection());
        // Reading the schema also tells a file that is no database.
        if (!q.exec(QStringLiteral(
                "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'Note' COLLATE NOCASE"))) {
            setError(error, SqlErrorText(q.lastError()));
            return false;
        }
        // A row means a table named Note exists in any letter case. Its columns are not checked
        // here; a mismatch shows later in NoteColumns::find.
        if (q.next()) return true;
    }
    // Under the write lock, taken first: two programs starting on a new file take turns.
    return runInTransaction(
        Connection(), [](QSqlQuery& q, QString&) { return q.exec(QString::fromLatin1(kCreateTable)); }, error,
        true);
}

bool TDm::SaveNote(NoteRecord& note, bool isNewNote, QString* error, const QDateTime& saveTime) {
    // The stamp is computed once, outside the transaction, so the stored column and note.DateTime
    // get the same text.
    const QString stamp = FormatNoteDateTime(saveTime.isValid() ? saveTime : QDateTime::currentDateTime());
    QVariant newId;
    const bool ok = runInTransaction(
        Connection(),
        [&](QSqlQuery& q, QString& message) {
            // An update carries the id in its text, while an insert leaves NoteId to
            // AUTOINCREMENT.
            if (!q.prepare(isNewNote ? InsertNoteStatement() : UpdateNoteStatement(note.NoteId)))
                return false;
            // Numbers are bound as decimal text.
            q.bindValue(QStringLiteral(":tipoqlm"), QString::number(note.DeviceType));
            q.bindValue(QStringLiteral(":codicecliente"), QString::number(note.CustomerCode));
            q.bindValue(QStringLiteral(":serialnumber"), QString::number(note.SerialNumber));
            q.bindValue(QStringLiteral(":datetime"), stamp);
            for (int k = 1; k <= 8; ++k)
                q.bindValue(QStringLiteral(":contatore%1").arg(k), QString::number(note.Counters[k]));
            q.bindValue(QStringLiteral(":titolo"), textParam(note.Title));
            q.bindValue(QStringLiteral(":nota"), textParam(note.Text));
            if (!q.exec()) return false;
            // A note deleted meanwhile would otherwise be "saved" into nothing.
            if (!isNewNote && q.numRowsAffected() != 1) {
                message = QStringLiteral("there is no note %1").arg(note.NoteId);
                return false;
            }
            // The new id is read inside the callback, while the query that inserted still exists.
            if (isNewNote) newId = q.lastInsertId();
            return true;
        },
        error);
    if (!ok) return false;
    // The callback runs before the note's DateTime and NoteId are updated below.
    if (OnSaved) OnSaved();
    note.DateTime = stamp;
    if (isNewNote) {
        bool idOk = false;
        const qlonglong id = newId.toLongLong(&idOk);
        // An absent id, or one outside 1..INT_MAX, gives 0, which NoteRecord treats as not stored.
        note.NoteId = idOk && id > 0 && id <= INT_MAX ? static_cast<int>(id) : 0;
    }
    return true;
}

bool TDm::DeleteNote(int noteId, QString* error) {
    // An id with no row deletes nothing and still returns true, since the affected row count is
    // not checked here.
    return runInTransaction(
        Connection(), [noteId](QSqlQuery& q, QString&) { return q.exec(DeleteNoteStatement(noteId)); },
        error);
}

bool TDm::LoadNote(int noteId, NoteRecord& note, QString* error) {
    if (!IsOpen()) {
        setError(error, QStringLiteral("the notes database is not open"));
        return false;
    }
    QSqlQuery q(Connection());
    // Forward-only, because the rows are read once, in order.
    q.setForwardOnly(true);
    if (!q.exec(SelectNoteStatement(noteId))) {
        setError(error, SqlErrorText(q.lastError()));
        return false;
    }
    NoteColumns columns;
    // Columns are looked up before the first row, so the check applies even when the result is
    // empty.
    if (!columns.find(q.record(), error)) return false;
    // next() is false both at the end and on a read error; lastError tells the two apart.
    if (!q.next()) {
        setError(error, q.lastError().type() != QSqlError::NoError
                            ? SqlErrorText(q.lastError())
                            : QStringLiteral("there is no note %1").arg(noteId));
        return false;
    }
    NoteRecord found;
    columns.read(q, found);
    if (q.next()) {
        setError(error, QStringLiteral("more than one note has the id %1").arg(noteId));
        return false;
    }
    // The caller's record is assigned only here, so every failure above leaves it as it was.
    note = found;
    return true;
}

bool TDm::ListNotes(const QString& statement, std::vector<NoteRecord>& rows, QString* error) {
    // The list is cleared here and again after a stepping error, so a false return always leaves
    // it empty.
    rows.clear();
    if (!IsOpen()) {
        setError(error, QStringLiteral("the notes database is not open"));
        return false;
    }
    QSqlQuery q(Connection());
    q.setForwardOnly(true);
    if (!q.exec(statement)) {
        setError(error, SqlErrorText(q.lastError()));
        return false;
    }
    NoteColumns columns;
    if (!columns.find(q.record(), error)) return false;
    while (q.next()) {
        rows.emplace_back();
        columns.read(q, rows.back());
    }
    // A stepping error ends the loop just like the last row does; only lastError tells a cut-off
    // list from a complete one.
    if (q.lastError().type() != QSqlError::NoError) {
        rows.clear();
        setError(error, SqlErrorText(q.lastError()));
        return false;
    }
    return true;
}
