// The notes database: the editor's statements, the transaction steps, the archive's list
// statement against a seeded database, and what happens to damaged or read-only databases.
#include "notes/archive.h"
#include "notes/dm.h"
#include "protocol/devicestate.h"
#include "support/childprocess.h"
#include "support/testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QDateTime At(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// An unreadable file yields a fixed marker instead of empty bytes, so it cannot compare equal to a
// real file that happens to be empty.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Runs statements on a database file through a connection of its own, as another program would.
void RawExec(const QString& path, const QStringList& statements) {
    // The connection has a fixed name of its own, so it never shares state with the connection the
    // TDm under test uses.
    const QString name = QStringLiteral("raw_setup");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const QString& s : statements) ASSERT_TRUE(q.exec(s)) << s.toStdString();
    }
    // The inner braces destroy the QSqlDatabase and QSqlQuery first, because Qt's removeDatabase
    // expects no object to still use the connection.
    QSqlDatabase::removeDatabase(name);
}

// Each test gets a fresh temporary folder, the path of a database file that does not exist yet,
// and a TDm that is not opened. Tests call OpenDb themselves, so tests of damaged files can write
// the file first.
class DmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("db.db"));
    }
    void OpenDb() {
        QString error;
        // Open's error text is printed with the failure, so a broken setup shows the database's
        // own reason.
        ASSERT_TRUE(dm.Open(path, &error)) << error.toStdString();
    }
    // Reads the first column of the first row through dm's own connection, so it sees exactly what
    // dm wrote. A failed statement or an empty result gives a null QVariant, which toInt turns
    // into 0 and toString into an empty string.
    QVariant Scalar(const QString& sql) {
        QSqlQuery q(dm.Connection());
        if (!q.exec(sql) || !q.next()) return QVariant();
        return q.value(0);
    }
    int Count() { return Scalar(QStringLiteral("SELECT count(*) FROM Note")).toInt(); }
    // Inserts a new note (true means new) with counters 10, 20 … 80 in slots 1 to 8, saved at the
    // given time. The record is returned as SaveNote left it, and tests then read its NoteId and
    // DateTime.
    NoteRecord Seed(const QString& title, int type, int customer, int serial, const QDateTime& when) {
        NoteRecord n;
        n.DeviceType = type;
        n.CustomerCode = customer;
        n.SerialNumber = serial;
        n.Title = title;
        for (int k = 1; k <= 8; ++k) n.Counters[k] = 10 * k;
        QString error;
        EXPECT_TRUE(dm.SaveNote(n, true, &error, when)) << error.toStdString();
        return n;
    }
    // Titles come back in the statement's row order, so the archive cases compare orderings as
    // well as which rows match.
    QStringList Titles(const ArchiveFilters& f) {
        std::vector<NoteRecord> rows;
        QString error;
        EXPECT_TRUE(dm.ListNotes(BuildArchiveStatement(f), rows, &error)) << error.toStdString();
        QStringList titles;
        for (const NoteRecord& n : rows) titles << n.Title;
        return titles;
    }

    QTemporaryDir dir;
    QString path;
    TDm dm;
};

TEST_F(DmTest, StatementsAreTheEditorsOwn) {
    // Values reach the database only through named placeholders. The three server columns are the
    // literals 1, 0, 0 in both statements, so every save marks the note to be sent again.
    EXPECT_EQ(
        InsertNoteStatement(),
        QStringLiteral("INSERT INTO Note (NoteTipoQlm, NoteCodiceCliente, NoteSerialNumber, NoteDateTime, "
                       "NoteFlagDaInviareServer, NoteFlagInviatoServer, NoteNumTentativiServer, "
                       "NoteContatore1, NoteContatore2, NoteContatore3, NoteContatore4, NoteContatore5, "
                       "NoteContatore6, NoteContatore7, NoteContatore8, NoteTitolo, NoteNote) "
                       "VALUES (:tipoqlm, :codicecliente, :serialnumber, :datetime, 1, 0, 0, :contatore1, "
                       ":contatore2, :contatore3, :contatore4, :contatore5, :contatore6, :contatore7, "
                       ":contatore8, :titolo, :nota)"));
    EXPECT_EQ(
        UpdateNoteStatement(42),
        QStringLiteral("UPDATE Note SET NoteTipoQlm=:tipoqlm, NoteCodiceCliente=:codicecliente, "
                       "NoteSerialNumber=:serialnumber, NoteDateTime=:datetime, NoteFlagDaInviareServer=1, "
                       "NoteFlagInviatoServer=0, NoteNumTentativiServer=0, NoteContatore1=:contatore1, "
                       "NoteContatore2=:contatore2, NoteContatore3=:contatore3, NoteContatore4=:contatore4, "
                       "NoteContatore5=:contatore5, NoteContatore6=:contatore6, NoteContatore7=:contatore7, "
                       "NoteContatore8=:contatore8, NoteTitolo=:titolo, NoteNote=:nota WHERE NoteId = 42"));
    // Ids are written into the text as plain numbers, unlike the bound values above.
    EXPECT_EQ(DeleteNoteStatement(7), QStringLiteral("DELETE FROM Note WHERE NoteId = 7"));
    EXPECT_EQ(SelectNoteStatement(7), QStringLiteral("SELECT * FROM Note WHERE NoteId = 7"));
}

TEST_F(DmTest, TypedTextIsStoredAndReadBackVerbatim) {
    OpenDb();
    // The title is itself SQL, and the text holds quotes, a newline, %1 and the placeholder name
    // :titolo. Reading both back unchanged, with one row left, shows the values are bound and
    // never spliced into the statement.
    const QString hostile = QStringLiteral("'); DROP TABLE Note; --");
    const QString text = QStringLiteral("He said \"stop\"; then 'go'.\nSecond line: %1 :titolo \u00e8\u20ac");
    NoteRecord n = Seed(hostile, 8, 2, 1234, At(2025, 3, 3, 9, 5, 7));
    ASSERT_GT(n.NoteId, 0);

    n.Text = text;
    QString error;
    // false makes this an update of the row Seed inserted, not a second insert.
    ASSERT_TRUE(dm.SaveNote(n, false, &error)) << error.toStdString();
    NoteRecord back;
    ASSERT_TRUE(dm.LoadNote(n.NoteId, back, &error)) << error.toStdString();
    EXPECT_EQ(back.Title, hostile);
    EXPECT_EQ(back.Text, text);
    EXPECT_EQ(Count(), 1);

    // An empty field is empty text, not NULL.
    NoteRecord empty = Seed(QString(), 8, 2, 1234, At(2025, 3, 3, 9, 5, 8));
    // typeof gives one word per column, so a NULL in either column would show as "null" in the
    // joined result.
    EXPECT_EQ(
        Scalar(QStringLiteral("SELECT typeof(NoteTitolo) || typeof(NoteNote) FROM Note WHERE NoteId = %1")
                   .arg(empty.NoteId))
            .toString(),
        QStringLiteral("texttext"));
}

TEST_F(DmTest, SaveTimeHasTheColumnsPattern) {
    OpenDb();
    const NoteRecord n = Seed(QStringLiteral("t"), 8, 2, 1234, At(2025, 3, 3, 9, 5, 7));
    // At(2025,3,3,9,5,7) becomes "2025-03-03 09:05:07": zero padded, a space between date and
    // time, no fractions. Both the record and the column hold exactly this text.
    EXPECT_EQ(n.DateTime, QStringLiteral("2025-03-03 09:05:07"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT NoteDateTime FROM Note")).toString(),
              QStringLiteral("2025-03-03 09:05:07"));
}

// Loading a note must not make the next insert reuse the loaded id; c's id must be the newest
// row's.
TEST_F(DmTest, NewNoteGetsItsOwnIdAfterAnEarlierNoteWasLoaded) {
    OpenDb();
    const NoteRecord a = Seed(QStringLiteral("a"), 8, 0, 1, At(2025, 1, 1, 8, 0, 0));
    Seed(QStringLiteral("b"), 8, 0, 2, At(2025, 1, 1, 8, 0, 1));
    NoteRecord loaded;
    ASSERT_TRUE(dm.LoadNote(a.NoteId, loaded));
    EXPECT_EQ(loaded.Title, QStringLiteral("a"));

    const NoteRecord c = Seed(QStringLiteral("c"), 8, 0, 3, At(2025, 1, 1, 8, 0, 2));
    EXPECT_NE(c.NoteId, a.NoteId);
    EXPECT_EQ(c.NoteId, Scalar(QStringLiteral("SELECT max(NoteId) FROM Note")).toInt());
    NoteRecord again;
    ASSERT_TRUE(dm.LoadNote(c.NoteId, again));
    EXPECT_EQ(again.Title, QStringLiteral("c"));
}

TEST_F(DmTest, DeletedIdIsNotGivenAgain) {
    OpenDb();
    Seed(QStringLiteral("a"), 8, 0, 1, At(2025, 1, 1, 8, 0, 0));
    const NoteRecord b = Seed(QStringLiteral("b"), 8, 0, 2, At(2025, 1, 1, 8, 0, 1));
    ASSERT_TRUE(dm.DeleteNote(b.NoteId));
    // A view that remembered b's id must not find a different note under it.
    const NoteRecord c = Seed(QStringLiteral("c"), 8, 0, 3, At(2025, 1, 1, 8, 0, 2));
    // Strictly greater than b's id, not merely different from a's id, so an id freed by a delete
    // is never handed out again.
    EXPECT_GT(c.NoteId, b.NoteId);
}

TEST_F(DmTest, UpdateResetsServerColumnsAndDate) {
    OpenDb();
    NoteRecord n = Seed(QStringLiteral("before"), 8, 2, 1234, At(2025, 3, 3, 9, 5, 7));
    // Concatenating the three flag columns gives "100" for to-send 1, sent 0, attempts 0 after an
    // insert.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT NoteFlagDaInviareServer || NoteFlagInviatoServer || "
                                    "NoteNumTentativiServer FROM Note"))
                  .toString(),
              QStringLiteral("100"));
    // As a sender would leave a note it has sent after five attempts.
    QSqlQuery(dm.Connection())
        .exec(QStringLiteral("UPDATE Note SET NoteFlagDaInviareServer = 0, NoteFlagInviatoServer = 1, "
                             "NoteNumTentativiServer = 5"));

    n.Title = QStringLiteral("after");
    n.Counters[3] = 333;
    // An update takes a new save time; the null error pointer is accepted.
    ASSERT_TRUE(dm.SaveNote(n, false, nullptr, At(2025, 4, 1, 17, 30, 0)));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT NoteFlagDaInviareServer || NoteFlagInviatoServer || "
                                    "NoteNumTentativiServer FROM Note"))
                  .toString(),
              QStringLiteral("100"));
    // The update rewrites the date to the save time, both in the record and in the row.
    EXPECT_EQ(n.DateTime, QStringLiteral("2025-04-01 17:30:00"));
    NoteRecord back;
    ASSERT_TRUE(dm.LoadNote(n.NoteId, back));
    EXPECT_EQ(back.DateTime, QStringLiteral("2025-04-01 17:30:00"));
    EXPECT_EQ(back.Title, QStringLiteral("after"));
    EXPECT_EQ(back.Counters[3], 333);
    EXPECT_EQ(Count(), 1);
}

TEST_F(DmTest, UnreadCountersAreStoredAsMinusOne) {
    OpenDb();
    // DeviceState is global, so it is cleared before the test sets it.
    ClearDeviceState();
    DeviceState.DeviceType = 1;
    DeviceState.CustomerCode = 4;
    DeviceState.SerialNumber = 99;
    // -1 marks counters not read. 0 and 2147483647, the largest int, are real readings at both
    // ends of the range and must not come back as -1.
    for (int k = 1; k <= 8; ++k) DeviceState.Counters[k] = -1;
    DeviceState.Counters[1] = 0;
    DeviceState.Counters[2] = 2147483647;
    NoteRecord n = NoteFromDeviceState();
    ASSERT_TRUE(dm.SaveNote(n, true));
    QSqlQuery q(dm.Connection());
    ASSERT_TRUE(
        q.exec(QStringLiteral("SELECT NoteContatore1, NoteContatore2, NoteContatore3, NoteContatore8, "
                              "typeof(NoteContatore3), typeof(NoteTipoQlm) FROM Note")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);
    EXPECT_EQ(q.value(1).toInt(), 2147483647);
    EXPECT_EQ(q.value(2).toInt(), -1);
    EXPECT_EQ(q.value(3).toInt(), -1);
    // Given as text, stored as numbers: the archive compares them as numbers.
    EXPECT_EQ(q.value(4).toString(), QStringLiteral("integer"));
    EXPECT_EQ(q.value(5).toString(), QStringLiteral("integer"));
}

TEST_F(DmTest, MissingNoteFailsAndLeavesTheRecord) {
    OpenDb();
    const NoteRecord a = Seed(QStringLiteral("a"), 8, 0, 1, At(2025, 1, 1, 8, 0, 0));
    NoteRecord n;
    n.Title = QStringLiteral("untouched");
    QString error;
    // Only one note exists, so a.NoteId + 1 names no row.
    EXPECT_FALSE(dm.LoadNote(a.NoteId + 1, n, &error));
    EXPECT_FALSE(error.isEmpty());
    // A failed load leaves the caller's record exactly as it was.
    EXPECT_EQ(n.Title, QStringLiteral("untouched"));

    ASSERT_TRUE(dm.DeleteNote(a.NoteId));
    EXPECT_FALSE(dm.LoadNote(a.NoteId, n));
    // Saving the note an editor still shows is no silent success.
    NoteRecord gone = a;
    error.clear();
    // The update matches no row. It must report that instead of succeeding, and Count 0 shows it
    // did not insert in its place.
    EXPECT_FALSE(dm.SaveNote(gone, false, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Count(), 0);
}

// No database is needed: the note is copied into the global DeviceState.
TEST_F(DmTest, OpeningANoteShowsItsDevice) {
    ClearDeviceState();
    NoteRecord n;
    n.DeviceType = 7;
    n.CustomerCode = 3;
    n.SerialNumber = 4321;
    n.Counters[2] = 55;
    ApplyNoteToDeviceState(n);
    EXPECT_EQ(int(DeviceState.DeviceType), 7);
    EXPECT_EQ(int(DeviceState.SerialNumber), 4321);
    EXPECT_EQ(int(DeviceState.Counters[2]), 55);
    // Counter 1 was never set in the record, so it comes out as -1 and is marked absent, while
    // counter 2 is present.
    EXPECT_EQ(int(DeviceState.Counters[1]), -1);
    EXPECT_TRUE(DeviceState.Capabilities.HasSerialization);
    EXPECT_TRUE(DeviceState.Capabilities.CounterPresent[2]);
    EXPECT_FALSE(DeviceState.Capabilities.CounterPresent[1]);

    // A damaged type is no model, not a wrapped byte that happens to be one.
    n.DeviceType = 264;
    ApplyNoteToDeviceState(n);
    // 264 does not fit a byte. It gives type 0 with no serialization, not 264 mod 256 = 8.
    EXPECT_EQ(int(DeviceState.DeviceType), 0);
    EXPECT_FALSE(DeviceState.Capabilities.HasSerialization);
}

// The archive's filters and orderings against one seeded database.
TEST_F(DmTest, ArchiveFiltersAndOrderings) {
    OpenDb();
    // Dates are chosen at the edges of years and days: a is the last second of 2024, b is midnight
    // on 1 January, e is 23:59:30 on 15 June and f is midnight on 16 June.
    Seed(QStringLiteral("a"), 8, 2, 1234, At(2024, 12, 31, 23, 59, 59));
    Seed(QStringLiteral("b"), 3, 0, 500, At(2025, 1, 1, 0, 0, 0));
    Seed(QStringLiteral("c"), 8, 2, 1234, At(2025, 3, 3, 9, 5, 7));
    Seed(QStringLiteral("d"), 3, 1, 1234, At(2025, 3, 3, 10, 0, 0));
    Seed(QStringLiteral("e"), 9, 0, 77, At(2025, 6, 15, 23, 59, 30));
    Seed(QStringLiteral("f"), 8, 2, 99, At(2025, 6, 16, 0, 0, 0));
    Seed(QStringLiteral("g"), 1, 13, 1234, At(2025, 2, 10, 12, 0, 0));

    // Starts from default filters ordered by date, then applies each case's own change.
    auto filters = [](auto change) {
        ArchiveFilters f;
        f.Order = ArchiveOrder::DateTime;
        change(f);
        return f;
    };
    const struct {
        const char* name;
        ArchiveFilters filters;
        const char* titles;
    } cases[] = {
        {"every note by date", filters([](ArchiveFilters&) {}), "abgcdef"},
        {"type 3", filters([](ArchiveFilters& f) {
             f.FilterByType = true;
             f.FilterTypeCode = 3;
         }),
         "bd"},
        {"serial 1234", filters([](ArchiveFilters& f) {
             f.FilterBySerial = true;
             f.FilterSerialNumber = 1234;
         }),
         "agcd"},
        {"type and serial", filters([](ArchiveFilters& f) {
             f.FilterByType = f.FilterBySerial = true;
             f.FilterTypeCode = 8;
             f.FilterSerialNumber = 1234;
         }),
         "ac"},
        {"from only", filters([](ArchiveFilters& f) { f.PeriodFrom = QDate(2025, 1, 1); }), "bgcdef"},
        {"end day includes 23:59:30", filters([](ArchiveFilters& f) { f.PeriodTo = QDate(2025, 6, 15); }),
         "abgcde"},
        {"one day", filters([](ArchiveFilters& f) { f.PeriodFrom = f.PeriodTo = QDate(2025, 3, 3); }), "cd"},
        {"opening on 15 June 2025", OpeningArchiveFilters(QDate(2025, 6, 15)), "bgcde"},
        {"impossible end date dropped", filters([](ArchiveFilters& f) {
             // "31/02/25" parses to an invalid date, so only the end bound is dropped and the
             // result equals "from only".
             f.PeriodFrom = ParsePeriodField(QStringLiteral("01/01/25"));
             f.PeriodTo = ParsePeriodField(QStringLiteral("31/02/25"));
         }),
         "bgcdef"},
        {"incomplete start dropped",
         filters([](ArchiveFilters& f) { f.PeriodFrom = ParsePeriodField(QStringLiteral("01/0_/2_")); }),
         "abgcdef"},
        {"start after end", filters([](ArchiveFilters& f) {
             f.PeriodFrom = QDate(2025, 7, 1);
             f.PeriodTo = QDate(2025, 6, 1);
         }),
         ""},
        {"by customer, serial and date", filters([](ArchiveFilters& f) { f.Order = ArchiveOrderOfItem(1); }),
         "ebdfacg"},
        {"sort item 1 with a serial", filters([](ArchiveFilters& f) {
             f.Order = ArchiveOrderOfItem(1);
             f.FilterBySerial = true;
             f.FilterSerialNumber = 1234;
         }),
         "dacg"},
    };
    for (const auto& c : cases) {
        // Names the failing case in the test output.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Titles(c.filters).join(QString()), QString::fromLatin1(c.titles));
    }
}

TEST_F(DmTest, ArchiveStatementText) {
    // "(1=1)" lets each filter be appended as " And (...)". The end day 15 June becomes "<
    // '2025-06-16'".
    EXPECT_EQ(BuildArchiveStatement(OpeningArchiveFilters(QDate(2025, 6, 15))),
              QStringLiteral("SELECT * FROM Note WHERE (1=1) And (Note.NoteDateTime >= '2025-01-01') "
                             "And (Note.NoteDateTime < '2025-06-16') ORDER BY Note.NoteDateTime"));
    ArchiveFilters f;
    f.FilterByType = f.FilterBySerial = true;
    f.FilterTypeCode = 3;
    f.FilterSerialNumber = 99999999;
    f.PeriodTo = QDate(2025, 12, 31);
    f.Order = ArchiveOrder::CustomerSerialDate;
    // Numbers are quoted as text in the statement. The end day 31 December crosses into the next
    // year, and with no start date there is no ">=" bound.
    EXPECT_EQ(
        BuildArchiveStatement(f),
        QStringLiteral("SELECT * FROM Note WHERE (1=1) And (Note.NoteTipoQlm = '3') "
                       "And (Note.NoteSerialNumber = '99999999') And (Note.NoteDateTime < '2026-01-01') "
                       "ORDER BY Note.NoteCodiceCliente, Note.NoteSerialNumber, Note.NoteDateTime"));
    // Default filters have no condition and no ORDER BY.
    EXPECT_EQ(BuildArchiveStatement(ArchiveFilters()), QStringLiteral("SELECT * FROM Note WHERE (1=1)"));
}

// ParsePeriodField reads dd/mm/yy with the year taken as 2000 + yy, so 00 gives 2000 and 99 gives
// 2099. Any date that is invalid or incomplete gives a null QDate.
TEST(PeriodField, ParsesOnlyWholeCalendarDays) {
    const struct {
        const char* text;
        QDate date;
    } cases[] = {
        {"15/06/25", QDate(2025, 6, 15)},
        {"01/01/00", QDate(2000, 1, 1)},
        {"29/02/24", QDate(2024, 2, 29)},
        {"1_/06/25", QDate(2025, 6, 1)},
        {" 7/ 3/25", QDate(2025, 3, 7)},
        {"31/12/99", QDate(2099, 12, 31)},
        {"29/02/25", QDate()},
        {"31/04/25", QDate()},
        {"00/01/25", QDate()},
        {"15/13/25", QDate()},
        {"  /  /  ", QDate()},
        {"__/__/__", QDate()},
        {"15/06/2_", QDate()},
        {"15/06", QDate()},
        {"1 5/06/25", QDate()},
        {"ab/06/25", QDate()},
        {"", QDate()},
        {"15/06/25/1", QDate()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParsePeriodField(QString::fromLatin1(c.text)), c.date);
    }
    // Formatting writes two digits for day, month and year, so parsing a formatted date gives the
    // same date back.
    EXPECT_EQ(FormatPeriodField(QDate(2025, 1, 1)), QStringLiteral("01/01/25"));
    EXPECT_EQ(ParsePeriodField(FormatPeriodField(QDate(2031, 11, 9))), QDate(2031, 11, 9));
}

TEST(ArchiveColumns, RowTexts) {
    CoreApp();
    ProgramDirs dirs;
    NoteRecord n;
    n.DeviceType = 8;
    n.CustomerCode = 2;
    n.SerialNumber = 1234;
    n.DateTime = QStringLiteral("2025-03-03 09:05:07");
    n.Title = QString(150, QLatin1Char('x'));
    const ArchiveColumns c = ArchiveColumnsOf(n);
    EXPECT_EQ(c.VisTipoQlm, QStringLiteral("QLM M8"));
    // The customer code picks a leading letter (0 is A, 2 is C, 12 is M) before the serial, zero
    // padded to eight digits.
    EXPECT_EQ(c.VisSerialNumber, QStringLiteral("C00001234"));
    EXPECT_EQ(c.VisDateTime, QStringLiteral("2025-03-03 09:05:07"));
    // The title is cut to 100 characters.
    EXPECT_EQ(c.VisTitolo, QString(100, QLatin1Char('x')));

    EXPECT_EQ(NoteSerialText(0, 1), QStringLiteral("A00000001"));
    EXPECT_EQ(NoteSerialText(12, 1), QStringLiteral("M00000001"));
    // Codes outside 0 to 12 give no letter, only the padded serial.
    for (int outside : {13, 14, -1}) EXPECT_EQ(NoteSerialText(outside, 1234), QStringLiteral("00001234"));
    // A serial longer than eight digits is kept whole.
    EXPECT_EQ(NoteSerialText(0, 123456789), QStringLiteral("A123456789"));

    EXPECT_EQ(NoteModelText(255), QString());
    // 264 would wrap to 8 in a byte.
    EXPECT_EQ(NoteModelText(264), DeviceTypeName(0));
    EXPECT_NE(NoteModelText(264), QStringLiteral("QLM M8"));

    // A cut never leaves half of a character outside the basic plane.
    const QString title =
        QString(99, QLatin1Char('y')) + QString::fromUtf8("\U0001F600") + QStringLiteral("z");
    // 99 ASCII characters plus an emoji (two UTF-16 units) is 101 units. A cut at 100 would split
    // the pair, so the whole emoji goes and 99 remain.
    EXPECT_EQ(NoteTitleText(title), QString(99, QLatin1Char('y')));
    // The date text is capped at 25 characters.
    EXPECT_EQ(NoteDateTimeText(QString(30, QLatin1Char('9'))).size(), 25);
}

// Open adds the Note table to a database that lacks it, and leaves the other table and its row in
// place.
TEST_F(DmTest, DatabaseWithoutTheTableGetsIt) {
    RawExec(path, {QStringLiteral("CREATE TABLE Other (x INTEGER)"),
                   QStringLiteral("INSERT INTO Other VALUES (5)")});
    OpenDb();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT x FROM Other")).toInt(), 5);
    Seed(QStringLiteral("a"), 8, 0, 1, At(2025, 1, 1, 8, 0, 0));
    EXPECT_EQ(Count(), 1);
}

TEST_F(DmTest, ExistingTableIsUsedAsItIs) {
    // An older table without the title column: statements fail with the database's words.
    RawExec(path, {QStringLiteral("CREATE TABLE note (NoteId INTEGER PRIMARY KEY, NoteTipoQlm INTEGER)"),
                   QStringLiteral("INSERT INTO note VALUES (1, 8)")});
    // Open must not write anything. SQLite treats the lowercase "note" as the same table, so Open
    // does not create a table here.
    const QByteArray before = FileBytes(path);
    OpenDb();
    EXPECT_EQ(FileBytes(path), before);
    NoteRecord n;
    QString error;
    EXPECT_FALSE(dm.SaveNote(n, true, &error));
    // The insert fails with SQLite's text naming the first missing column, and the error is passed
    // through unchanged.
    EXPECT_TRUE(error.contains(QLatin1String("no column named NoteCodiceCliente"))) << error.toStdString();
    std::vector<NoteRecord> rows;
    EXPECT_FALSE(dm.ListNotes(BuildArchiveStatement(ArchiveFilters()), rows, &error));
    EXPECT_TRUE(error.contains(QLatin1String("no such column"))) << error.toStdString();
    // A failed listing leaves the row vector empty.
    EXPECT_TRUE(rows.empty());
    EXPECT_FALSE(dm.LoadNote(1, n, &error));
    // Row 1 exists but cannot be loaded with the missing columns; it stays untouched.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM note")).toInt(), 1);
}

TEST_F(DmTest, UnopenableDatabasesReportAndAreNotTouched) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 4096 repeated bytes do not form an SQLite header.
    f.write(QByteArray(4096, '\x5a'));
    f.close();
    QString error;
    EXPECT_FALSE(dm.Open(path, &error));
    // The error is SQLite's own message, and the file is neither rewritten nor truncated.
    EXPECT_EQ(error, QStringLiteral("file is not a database"));
    EXPECT_EQ(FileBytes(path), QByteArray(4096, '\x5a'));
    EXPECT_FALSE(dm.IsOpen());

    EXPECT_FALSE(dm.Open(dir.filePath(QStringLiteral("no/such/dir/db.db")), &error));
    EXPECT_FALSE(error.isEmpty());
    NoteRecord n;
    // A save after a failed Open reports an error.
    EXPECT_FALSE(dm.SaveNote(n, true, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(DmTest, FailedSavesReportTheDatabaseMessageAndLoseNothing) {
    OpenDb();
    NoteRecord stored = Seed(QStringLiteral("kept"), 8, 2, 1234, At(2025, 3, 3, 9, 5, 7));
    // query_only makes SQLite refuse every write on this connection while reads still work.
    ASSERT_TRUE(QSqlQuery(dm.Connection()).exec(QStringLiteral("PRAGMA query_only = 1")));

    NoteRecord changed = stored;
    changed.Title = QStringLiteral("lost?");
    QString error;
    EXPECT_FALSE(dm.SaveNote(changed, false, &error));
    EXPECT_TRUE(error.contains(QLatin1String("readonly"))) << error.toStdString();
    // A failed update leaves the record's date as it was.
    EXPECT_EQ(changed.DateTime, stored.DateTime);

    NoteRecord fresh;
    error.clear();
    EXPECT_FALSE(dm.SaveNote(fresh, true, &error));
    EXPECT_FALSE(error.isEmpty());
    // A failed insert assigns no id.
    EXPECT_EQ(fresh.NoteId, 0);
    EXPECT_FALSE(dm.DeleteNote(stored.NoteId, &error));

    ASSERT_TRUE(QSqlQuery(dm.Connection()).exec(QStringLiteral("PRAGMA query_only = 0")));
    NoteRecord back;
    ASSERT_TRUE(dm.LoadNote(stored.NoteId, back));
    EXPECT_EQ(back.Title, QStringLiteral("kept"));
    EXPECT_EQ(back.DateTime, stored.DateTime);
    EXPECT_EQ(Count(), 1);
    // No transaction was left open: the next save goes through.
    EXPECT_TRUE(dm.SaveNote(changed, false, &error)) << error.toStdString();
    ASSERT_TRUE(dm.LoadNote(stored.NoteId, back));
    EXPECT_EQ(back.Title, QStringLiteral("lost?"));
}

// Root writes read-only files: the save runs as an unprivileged user.
TEST_F(DmTest, ReadOnlyFileReportsAndKeepsItsBytes) {
    OpenDb();
    NoteRecord stored = Seed(QStringLiteral("kept"), 8, 2, 1234, At(2025, 3, 3, 9, 5, 7));
    // Closed so the connection can be reopened inside RunUnprivileged against the read-only file.
    dm.Close();
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray before = FileBytes(path);
    const int code = RunUnprivileged(dir.path(), [&] {
        // The temporary folder must be removable again whatever fails below.
        struct Writable {
            const QByteArray& folder;
            // Runs on every exit from the lambda, including a failed ASSERT, so QTemporaryDir can
            // still delete the folder.
            ~Writable() { ::chmod(folder.constData(), 0755); }
        } restore{folder};
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
        // The folder is made read-only too, so no new file can be created beside the database
        // either.
        ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
        QString error;
        // A read-only file still opens; only writes must fail.
        ASSERT_TRUE(dm.Open(path, &error)) << error.toStdString();
        stored.Title = QStringLiteral("lost?");
        EXPECT_FALSE(dm.SaveNote(stored, false, &error));
        EXPECT_TRUE(error.contains(QLatin1String("readonly"))) << error.toStdString();
        NoteRecord back;
        ASSERT_TRUE(dm.LoadNote(stored.NoteId, back));
        EXPECT_EQ(back.Title, QStringLiteral("kept"));
        dm.Close();
    });
    // The code is 0 only when the checks inside all passed.
    EXPECT_EQ(code, 0) << "the unprivileged save's checks failed (above)";
    // Compared byte for byte after the unprivileged run.
    EXPECT_EQ(FileBytes(path), before);
}

TEST_F(DmTest, FullDiskReportsAndLosesNothing) {
    OpenDb();
    const NoteRecord stored = Seed(QStringLiteral("kept"), 8, 2, 1234, At(2025, 3, 3, 9, 5, 7));
    const qint64 size = QFileInfo(path).size();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limit is set only in the forked child, so the test process keeps normal writes.
    if (child == 0) {
        // The disk is full at the file's present size.
        ::signal(SIGXFSZ, SIG_IGN);
        // RLIMIT_FSIZE at the file's present size makes any write that grows the file fail.
        const rlimit limit{rlim_t(size), rlim_t(size)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        TDm full;
        NoteRecord big;
        // 1 << 20 is 1048576 characters, far more than fits in the file's present size.
        big.Text = QString(1 << 20, QLatin1Char('n'));
        QString error;
        const bool saved = full.Open(path, &error) && full.SaveNote(big, true, &error);
        // The child sends "saved" or the error text through the pipe, then leaves with _exit so
        // the test framework does not run a second time.
        const QByteArray report = (saved ? QByteArray("saved") : error.toUtf8());
        (void)!::write(fds[1], report.constData(), size_t(report.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray report;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) report.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(report, QByteArray("saved"));
    // SQLite's message for a full disk contains "disk".
    EXPECT_TRUE(report.contains("disk")) << report.toStdString();

    NoteRecord back;
    // The parent's connection still sees the old note. Its next insert works because the limit
    // applied only in the child.
    ASSERT_TRUE(dm.LoadNote(stored.NoteId, back));
    EXPECT_EQ(back.Title, QStringLiteral("kept"));
    EXPECT_EQ(Count(), 1);
    NoteRecord next;
    EXPECT_TRUE(dm.SaveNote(next, true));
}

} // namespace
