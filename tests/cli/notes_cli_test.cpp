// qlm-cli notes end to end: the real executable on fresh, existing and damaged databases, and
// adding notes on the simulated device.
#include "notes/dm.h"
#include "simulator.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Splits on newlines and drops empty pieces, so the trailing newline adds no entry and empty
// output gives an empty list.
QStringList Lines(const QString& out) {
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The ids of the listed notes, in order.
QString Ids(const QString& out) {
    // The anchored pattern matches only when "id" is the first key of the line. Being static, it
    // is compiled once across calls.
    static const QRegularExpression id(QStringLiteral(R"(^\{"id":(\d+),)"));
    QStringList ids;
    for (const QString& l : Lines(out)) {
        const QRegularExpressionMatch m = id.match(l);
        // A line without that prefix becomes "?", so a stray line shows in the comparison instead
        // of vanishing. Lines with ids 1 and 3 give "1,3", and no lines give "".
        ids << (m.hasMatch() ? m.captured(1) : QStringLiteral("?"));
    }
    return ids.join(QLatin1Char(','));
}

// Each test gets a fresh temporary folder and a database path in it that nothing creates, so the
// tests can check whether the program created the file.
class NotesCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(QFile::exists(BinPath(QStringLiteral("qlm-cli")))) << "build qlm-cli first";
        ASSERT_TRUE(dir.isValid());
        db = dir.filePath(QStringLiteral("notes.db"));
    }
    // Runs the built executable as a separate process and returns its exit code, stdout and
    // stderr.
    ProcessResult Cli(const QStringList& args) {
        return RunProgram(BinPath(QStringLiteral("qlm-cli")), args);
    }
    // Filters go after --db, for example notes list --db <path> --type 3.
    ProcessResult List(const QStringList& filters = {}) {
        return Cli(QStringList{QStringLiteral("notes"), QStringLiteral("list"), QStringLiteral("--db"), db} +
                   filters);
    }
    // --port goes before the notes subcommand. fields holds the add options, such as --title and
    // --text.
    ProcessResult Add(const QString& port, const QStringList& fields) {
        return Cli(QStringList{QStringLiteral("--port"), port, QStringLiteral("notes"), QStringLiteral("add"),
                               QStringLiteral("--db"), db} +
                   fields);
    }
    // Reads one value directly through TDm. Opening a missing path creates an empty database with
    // its Note table, which several tests rely on. The two bracketed results cannot be mistaken
    // for a count.
    QString Scalar(const QString& sql) {
        TDm dm;
        if (!dm.Open(db)) return QStringLiteral("<no database>");
        QSqlQuery q(dm.Connection());
        return q.exec(sql) && q.next() ? q.value(0).toString() : QStringLiteral("<no row>");
    }

    QTemporaryDir dir;
    QString db;
};

// Listing only reads: a mistyped name is an error, not a new empty database.
TEST_F(NotesCliTest, ListOfAMissingDatabaseFailsAndCreatesNothing) {
    const ProcessResult r = List();
    // Exit 2 marks a database failure, and the message names the path.
    EXPECT_EQ(r.code, 2) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains(db)) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(db));
    // Not even a hidden file may be left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList());
}

TEST_F(NotesCliTest, EmptyDatabaseListsNothing) {
    // Scalar creates the database here, so the listing meets an existing but empty Note table.
    ASSERT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM Note")), QStringLiteral("0"));
    const ProcessResult r = List();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // An empty table prints nothing at all, not even a header.
    EXPECT_EQ(r.out, QString());
}

TEST_F(NotesCliTest, ListsAnExistingDatabaseWithTheArchiveFilters) {
    {
        // dm lives only inside this block, which ends before the program opens the same file.
        TDm dm;
        ASSERT_TRUE(dm.Open(db));
        NoteRecord a;
        a.DeviceType = 8;
        a.CustomerCode = 2;
        a.SerialNumber = 1234;
        // Counters are indexed 1 to 8 and print in that order, as 10 through 80.
        for (int k = 1; k <= 8; ++k) a.Counters[k] = 10 * k;
        // The title has a quote, a semicolon and "%1". The text has a newline, a backslash and a
        // non-ASCII letter. Each must come back escaped or unchanged in the JSON.
        a.Title = QStringLiteral("Pump \"P1\"; %1 check");
        a.Text = QStringLiteral("line1\nline2 \\ \u00e8");
        ASSERT_TRUE(dm.SaveNote(a, true, nullptr, QDateTime(QDate(2025, 3, 3), QTime(9, 5, 7))));
        NoteRecord b;
        b.DeviceType = 3;
        b.CustomerCode = 13;
        b.SerialNumber = 77;
        b.Title = QStringLiteral("x");
        ASSERT_TRUE(dm.SaveNote(b, true, nullptr, QDateTime(QDate(2025, 6, 15), QTime(23, 59, 30))));
        // c copies a, serial and counters included, with customer code 0 and the latest time. It
        // shares a's serial but gets id 3.
        NoteRecord c = a;
        c.CustomerCode = 0;
        ASSERT_TRUE(dm.SaveNote(c, true, nullptr, QDateTime(QDate(2025, 6, 16), QTime(0, 0, 0))));
    }
    const ProcessResult all = List();
    ASSERT_EQ(all.code, 0) << all.err.toStdString();
    const QStringList lines = Lines(all.out);
    ASSERT_EQ(lines.size(), 3) << all.out.toStdString();
    // Type 8 gives the model name, and customer 2 with serial 1234 gives label C00001234. The time
    // prints with seconds, the quote, newline and backslash are escaped, and è stays as it is.
    EXPECT_EQ(lines[0],
              QStringLiteral("{\"id\":1,\"type\":8,\"model\":\"QLM M8\",\"customer\":2,\"serial\":1234,"
                             "\"label\":\"C00001234\",\"datetime\":\"2025-03-03 09:05:07\","
                             "\"title\":\"Pump \\\"P1\\\"; %1 check\",\"note\":\"line1\\nline2 \\\\ "
                             "\u00e8\",\"counters\":[10,20,30,40,50,60,70,80]}"));
    // b set no counters, so all eight print as -1.
    EXPECT_EQ(lines[1],
              QStringLiteral("{\"id\":2,\"type\":3,\"model\":\"QLM M3\",\"customer\":13,\"serial\":77,"
                             "\"label\":\"00000077\",\"datetime\":\"2025-06-15 23:59:30\","
                             "\"title\":\"x\",\"note\":\"\",\"counters\":[-1,-1,-1,-1,-1,-1,-1,-1]}"));

    // --from and --to take whole days as dd/mm/yy. --to on b's day still lists b, saved seconds
    // before midnight. --from and --to on c's day list c, saved at midnight. A type that has no
    // notes lists nothing and still exits 0.
    const struct {
        QStringList filters;
        const char* ids;
    } cases[] = {
        {{QStringLiteral("--type"), QStringLiteral("3")}, "2"},
        {{QStringLiteral("--serial"), QStringLiteral("1234")}, "1,3"},
        {{QStringLiteral("--from"), QStringLiteral("15/06/25")}, "2,3"},
        {{QStringLiteral("--to"), QStringLiteral("15/06/25")}, "1,2"},
        {{QStringLiteral("--from"), QStringLiteral("16/06/25"), QStringLiteral("--to"),
          QStringLiteral("16/06/25")},
         "3"},
        {{QStringLiteral("--order"), QStringLiteral("serial")}, "3,1,2"},
        {{QStringLiteral("--order"), QStringLiteral("date"), QStringLiteral("--type"), QStringLiteral("8")},
         "1,3"},
        {{QStringLiteral("--type"), QStringLiteral("9")}, ""},
    };
    for (const auto& c : cases) {
        // Adds the filters to any failure reported inside the loop.
        SCOPED_TRACE(c.filters.join(QLatin1Char(' ')).toStdString());
        const ProcessResult r = List(c.filters);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(Ids(r.out), QString::fromLatin1(c.ids));
    }
}

TEST_F(NotesCliTest, WrongUsageTouchesNothing) {
    // Each case breaks one rule: no action, an unknown action, type 10, serial 0, a day that does
    // not exist, a date without a year, an unknown order, an option list does not take, an option
    // without a value, and add without --title.
    const QStringList cases[] = {
        {QStringLiteral("notes")},
        {QStringLiteral("notes"), QStringLiteral("remove")},
        {QStringLiteral("notes"), QStringLiteral("list"), QStringLiteral("--type"), QStringLiteral("10")},
        {QStringLiteral("notes"), QStringLiteral("list"), QStringLiteral("--serial"), QStringLiteral("0")},
        {QStringLiteral("notes"), QStringLiteral("list"), QStringLiteral("--from"),
         QStringLiteral("31/02/25")},
        {QStringLiteral("notes"), QStringLiteral("list"), QStringLiteral("--to"), QStringLiteral("15/06")},
        {QStringLiteral("notes"), QStringLiteral("list"), QStringLiteral("--order"), QStringLiteral("title")},
        {QStringLiteral("notes"), QStringLiteral("list"), QStringLiteral("--title"), QStringLiteral("t")},
        {QStringLiteral("notes"), QStringLiteral("list"), QStringLiteral("--type")},
        {QStringLiteral("notes"), QStringLiteral("add"), QStringLiteral("--text"),
         QStringLiteral("no title")},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        // --db is added to every case. The final check shows that usage errors exit 1 before the
        // database is opened or created.
        const ProcessResult r = Cli(args + QStringList{QStringLiteral("--db"), db});
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(r.err.isEmpty());
        EXPECT_FALSE(QFile::exists(db));
    }
}

TEST_F(NotesCliTest, DatabaseFailuresExitTwoWithTheDatabasesMessage) {
    // A folder that does not exist is reported, not created.
    db = dir.filePath(QStringLiteral("no/such/folder/notes.db"));
    ProcessResult r = List();
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QLatin1String("does not exist"))) << r.err.toStdString();

    db = dir.filePath(QStringLiteral("damaged.db"));
    // A file of repeated garbage bytes. Opening it fails with SQLite's own message, "file is not a
    // database".
    const QByteArray garbage(2048, '\x11');
    {
        QFile f(db);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    r = List();
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QLatin1String("file is not a database"))) << r.err.toStdString();
    // The file is read back byte for byte: a failed open must leave it untouched.
    QFile f(db);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), garbage);

    // A table of another shape is used as it is, and the listing says what is missing.
    db = dir.filePath(QStringLiteral("old.db"));
    {
        TDm dm;
        // TDm creates the current table, and then one column is dropped to give a table of another
        // shape.
        ASSERT_TRUE(dm.Open(db));
        QSqlQuery q(dm.Connection());
        ASSERT_TRUE(q.exec(QStringLiteral("ALTER TABLE Note DROP COLUMN NoteTitolo")));
    }
    r = List();
    EXPECT_EQ(r.code, 2);
    // The listing exits 2 and its message names the missing column.
    EXPECT_TRUE(r.err.contains(QLatin1String("NoteTitolo"))) << r.err.toStdString();
}

TEST_F(NotesCliTest, AddSavesANoteOnTheSimulatedDevice) {
    // The simulator runs as a separate process in its default model 8, as the counters below show.
    SimProcess sim;
    ASSERT_TRUE(sim.Start());
    // The title has an apostrophe, quotes, a semicolon and "--", all in one argument. It must be
    // stored literally and not read as an option.
    ProcessResult r = Add(sim.LinkPath(), {QStringLiteral("--title"), QStringLiteral("it's \"done\"; --"),
                                           QStringLiteral("--text"), QStringLiteral("two\nlines")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // Each add prints the new note's id as one JSON line. Ids count up from 1 in the fresh
    // database.
    EXPECT_EQ(r.out, QStringLiteral("{\"id\":1}\n"));
    // An empty title is accepted: --title must be present but may be empty.
    r = Add(sim.LinkPath(), {QStringLiteral("--title"), QString()});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"id\":2}\n"));

    const ProcessResult l = List();
    ASSERT_EQ(l.code, 0) << l.err.toStdString();
    const QStringList lines = Lines(l.out);
    ASSERT_EQ(lines.size(), 2);
    // Model 8 sends all eight counters; the simulator starts them at 1000 * k.
    const QRegularExpression first(QStringLiteral(
        R"(^\{"id":1,"type":8,"model":"QLM M8","customer":0,"serial":0,"label":"A00000000",)"
        R"("datetime":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d","title":"it's \\"done\\"; --","note":"two\\nlines",)"
        R"("counters":\[1000,2000,3000,4000,5000,6000,7000,0\]\}$)"));
    EXPECT_TRUE(first.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QLatin1String("\"title\":\"\",\"note\":\"\""))) << lines[1].toStdString();
    // group_concat joins, with commas, one string per note made of the three columns. "100,100"
    // means both notes hold 1, 0 and 0.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT group_concat(NoteFlagDaInviareServer || NoteFlagInviatoServer || "
                                    "NoteNumTentativiServer) FROM Note")),
              QStringLiteral("100,100"));
}

TEST_F(NotesCliTest, AddFilesTheNoteUnderTheDevicesSerialization) {
    // Runs in process so the test can set the device's serialization and counters before the CLI
    // reads them.
    qlmsim::Options o;
    o.model = 9;
    qlmsim::Simulator sim(o);
    ASSERT_TRUE(sim.start());
    // Only the serial number and customer code of the simulator's current serialization change.
    SerializationData s = sim.serialization();
    s.SerialNumber = 1234;
    s.CustomerCode = 2;
    sim.setSerialization(s);
    sim.setCounter(1, 42);

    const ProcessResult r = Add(sim.portPath(), {QStringLiteral("--title"), QStringLiteral("t")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const ProcessResult l = List();
    ASSERT_EQ(Lines(l.out).size(), 1) << l.err.toStdString();
    // The same customer and serial as in the archive test give the same label.
    EXPECT_TRUE(
        Lines(l.out)[0].contains(QLatin1String("\"customer\":2,\"serial\":1234,\"label\":\"C00001234\"")))
        << l.out.toStdString();
    // Counter 1, set to 42, comes first in the list.
    EXPECT_TRUE(Lines(l.out)[0].contains(QLatin1String("\"counters\":[42,"))) << l.out.toStdString();
}

TEST_F(NotesCliTest, AddOnAModelWithoutSerializationHasNoCustomer) {
    SimProcess sim;
    // Model 1 runs in a separate simulator process.
    ASSERT_TRUE(sim.Start({QStringLiteral("--model"), QStringLiteral("1")}));
    const ProcessResult r = Add(sim.LinkPath(), {QStringLiteral("--title"), QStringLiteral("t")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const ProcessResult l = List();
    ASSERT_EQ(Lines(l.out).size(), 1) << l.err.toStdString();
    // A first-generation model sends two counters; the others stay unread.
    EXPECT_TRUE(
        Lines(l.out)[0].contains(QLatin1String("\"customer\":-1,\"serial\":0,\"label\":\"00000000\"")))
        << l.out.toStdString();
    EXPECT_TRUE(Lines(l.out)[0].endsWith(QLatin1String("\"counters\":[1000,2000,-1,-1,-1,-1,-1,-1]}")))
        << l.out.toStdString();
}

TEST_F(NotesCliTest, AddOpensTheDatabaseBeforeTouchingTheDevice) {
    qlmsim::Simulator sim;
    ASSERT_TRUE(sim.start());
    db = dir.filePath(QStringLiteral("no/such/folder/notes.db"));
    const ProcessResult r = Add(sim.portPath(), {QStringLiteral("--title"), QStringLiteral("t")});
    EXPECT_EQ(r.code, 2) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    // requests() is empty, so the device was never asked anything: the database is opened first.
    EXPECT_TRUE(sim.requests().isEmpty()) << sim.requests().join(QLatin1Char(' ')).toStdString();
}

TEST_F(NotesCliTest, AddWithoutTheDeviceSavesNothing) {
    const ProcessResult r =
        Add(dir.filePath(QStringLiteral("no-such-port")), {QStringLiteral("--title"), QStringLiteral("t")});
    // A missing port exits 4 and prints nothing. Scalar, which creates the database if it is
    // missing, then finds no note.
    EXPECT_EQ(r.code, 4) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM Note")), QStringLiteral("0"));
}

TEST_F(NotesCliTest, WithoutDbTheDatabaseBesideTheProgramIsUsed) {
    // A copy of the program in a folder of its own, with its db.db there.
    const QString program = dir.filePath(QStringLiteral("qlm-cli"));
    // The copy is alone in the temporary folder, so its default database is that folder's db.db.
    ASSERT_TRUE(QFile::copy(BinPath(QStringLiteral("qlm-cli")), program));
    // The first run finds no db.db and exits 2.
    EXPECT_EQ(RunProgram(program, {QStringLiteral("notes"), QStringLiteral("list")}).code, 2);
    db = dir.filePath(QStringLiteral("db.db"));
    // The failed run left no file behind.
    EXPECT_FALSE(QFile::exists(db));
    // Scalar creates db.db empty, and the second run then lists it with exit 0.
    ASSERT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM Note")), QStringLiteral("0"));
    const ProcessResult r = RunProgram(program, {QStringLiteral("notes"), QStringLiteral("list")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
}

} // namespace
