// Language table lookup: the quirks the installed tables rely on, the messages it shows, and a
// check that the installed tables answer every key the program asks for.
#include "core/dialogs.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/timing.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Lookups return this when a text is missing. A table text that is itself "..." is treated the
// same way and also reported.
const QString kNotFound = QStringLiteral("...");

// The exact information text expected for a key that is not found, with the key substituted.
QString NotFoundMessage(const QString& key) {
    return QStringLiteral("Stringa %1 non trovata").arg(key);
}

class LookupTest : public ::testing::Test {
  protected:
    // Each test starts from tables never read and no failure reported yet.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // LanguageIndex is a global shared by every lookup. It is saved here and restored in
        // TearDown so other tests see it unchanged.
        savedLanguage = LanguageIndex;
        ForgetLanguageTables();
        // Every lookup compares the cached table with its file, so an edit shows at once.
        TimingRecord t;
        // A recheck interval of zero makes every lookup compare the cached table with its file.
        t.LanguageRecheck = TimingRecord::ms(0);
        SetTiming(t);
    }
    void TearDown() override {
        LanguageIndex = savedLanguage;
        // Clearing the program folder and the cached tables keeps later tests from reading this
        // test's temporary tables.
        SetProgramDir(QString());
        ForgetLanguageTables();
        ResetTiming();
    }
    QString WriteTable(const QByteArray& content, const QString& name = QStringLiteral("table.csv")) {
        // The name may contain subfolders, such as "def/Lingue.csv", which mkpath creates first.
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // Truncate makes rewriting the same name replace the whole table, which the changed-table
        // test relies on.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        return path;
    }

    QTemporaryDir dir;
    uint8_t savedLanguage = 0;
    // dialogs records each shown box's kind and text. It is declared before guard so it exists
    // when guard takes its address, and guard is destroyed first.
    ScriptedDialogs dialogs;
    DialogsGuard guard{&dialogs};
};

struct LookupCase {
    const char* what;
    QByteArray table;
    // An int, so cases can ask for values up to 255, which are cast to the uint8_t LanguageIndex.
    int language;
    QString key;
    QString expected;
    bool reportedMissing; // the "not found" information message is shown
};

// Column n after the key answers LanguageIndex n, from T0 for 0 to T4 for 4.
const QByteArray kFiveTexts = "STRGLOBAL_ESCI;T0;T1;T2;T3;T4\r\n";
// Both lines start with "STRSER_READ", so only the order of the lines decides which one answers.
const QByteArray kReadFileFirst = "STRSER_READFILE;f0;f1;f2;f3;f4\r\nSTRSER_READ;r0;r1;r2;r3;r4\r\n";
const QByteArray kReadFirst = "STRSER_READ;r0;r1;r2;r3;r4\r\nSTRSER_READFILE;f0;f1;f2;f3;f4\r\n";
// The first matching line fills slots 0–1 with f0 and f1, and the next matching line continues at
// slot 2. So r0 is slot 2, r2 is slot 4, r4 is slot 6, and slot 7 is missing.
const QByteArray kShortThenLong = "STRSER_READFILE;f0;f1\nSTRSER_READ;r0;r1;r2;r3;r4\n";
// Only the first ten texts, c0–c9 in slots 0–9, can be reached. Slot 10 is not found even though
// c10 exists.
const QByteArray kTwelve = "K;c0;c1;c2;c3;c4;c5;c6;c7;c8;c9;c10;c11\nK;x0;x1\n";
// The second K line continues the count, so b0 is slot 5 and b4 is slot 9.
const QByteArray kFiveThenFive = "K;a0;a1;a2;a3;a4\nK;b0;b1;b2;b3;b4\n";
// The BAD line's first text is not valid UTF-8, yet its next field still reads "second". The next
// line starts with non-UTF-8 bytes before "GOOD", so it is not at the line start and does not
// match, and the last line answers GOOD.
const QByteArray kNotUtf8 = "BAD;\xff\xfe\xc3;second\n\xff\xfeGOOD;wrong\nGOOD;g0;g1;g2;g3;g4\n";

// Every '&' is removed, so "&Salva" gives "Salva" and "A&&B" gives "AB". A trailing semicolon
// yields an empty last field. A line without a semicolon is a single field. An empty text is
// returned as is and is not reported, while "..." is reported.
const std::vector<LookupCase> kLookups = {
    {"column 1 of five", kFiveTexts, 1, "STRGLOBAL_ESCI", "T1", false},
    {"column 4 of five", kFiveTexts, 4, "STRGLOBAL_ESCI", "T4", false},
    {"column 0 of five", kFiveTexts, 0, "STRGLOBAL_ESCI", "T0", false},
    {"ampersand removed", "STRGLOBAL_SALVA;&Salva;A&&B;c;d;e\n", 0, "STRGLOBAL_SALVA", "Salva", false},
    {"two ampersands removed", "STRGLOBAL_SALVA;&Salva;A&&B;c;d;e\n", 1, "STRGLOBAL_SALVA", "AB", false},
    {"missing column", "STRX_KEY;a;b\n", 3, "STRX_KEY", kNotFound, true},
    {"empty text", "STRX_KEY;a;;c;d;e\n", 1, "STRX_KEY", "", false},
    {"text that is three dots", "STRX_KEY;...;b;c;d;e\n", 0, "STRX_KEY", kNotFound, true},
    {"key absent", kFiveTexts, 0, "STRGLOBAL_CHIUDI", kNotFound, true},
    {"lower-case key", kFiveTexts, 0, "strglobal_esci", kNotFound, true},
    {"key not at line start", "X_STRX_KEY;a;b;c;d;e\n STRX_KEY;a;b;c;d;e\n", 0, "STRX_KEY", kNotFound, true},
    // A line whose key merely starts with the asked key matches, and the first such line wins.
    {"longer key first", kReadFileFirst, 1, "STRSER_READ", "f1", false},
    {"exact key first", kReadFirst, 1, "STRSER_READ", "r1", false},
    {"prefix only", "STRSER_READOK;ok0;ok1;ok2;ok3;ok4\n", 2, "STRSER_READ", "ok2", false},
    // The slot counter runs on across matching lines.
    {"later line fills later slots", kShortThenLong, 2, "STRSER_READ", "r0", false},
    {"later line fills later slots 4", kShortThenLong, 4, "STRSER_READ", "r2", false},
    {"first line keeps its slots", kShortThenLong, 1, "STRSER_READ", "f1", false},
    {"slots beyond all lines", kShortThenLong, 7, "STRSER_READ", kNotFound, true},
    {"second line reaches slot 9", kFiveThenFive, 9, "K", "b4", false},
    {"second line starts at slot 5", kFiveThenFive, 5, "K", "b0", false},
    {"ten slots at most", kTwelve, 9, "K", "c9", false},
    {"language above 9", kTwelve, 10, "K", kNotFound, true},
    {"language 255", kTwelve, 255, "K", kNotFound, true},
    {"trailing semicolon gives an empty last field", "STRX_KEY;a;b;c;d;\n", 4, "STRX_KEY", "", false},
    {"trailing semicolon after five", "STRX_KEY;a;b;c;d;e;\n", 5, "STRX_KEY", "", false},
    {"line without semicolon is its own field", "STRX_KEY\n", 0, "STRX_KEY", "STRX_KEY", false},
    {"line without semicolon has one field", "STRX_KEY\n", 1, "STRX_KEY", kNotFound, true},
    {"comments and blank lines are harmless", "# key;it;en\n\n\r\n;;;\nSTRX_KEY;a;b;c;d;e\n", 1, "STRX_KEY",
     "b", false},
    {"CR line ends", "A;a0;a1\rB;b0;b1\rC;c0;c1", 1, "B", "b1", false},
    {"CR line ends, last column", "A;a0;a1\rB;b0;b1\rC;c0;c1", 1, "A", "a1", false},
    {"LF line ends", "A;a0;a1\nB;b0;b1\nC;c0;c1\n", 1, "A", "a1", false},
    {"CRLF line ends", "A;a0;a1\r\nB;b0;b1\r\nC;c0;c1\r\n", 1, "A", "a1", false},
    {"mixed line ends", "A;a0;a1\r\nB;b0;b1\rC;c0;c1\nD;d0;d1", 1, "D", "d1", false},
    {"mixed line ends, middle", "A;a0;a1\r\nB;b0;b1\rC;c0;c1\nD;d0;d1", 1, "C", "c1", false},
    {"UTF-8 text",
     "STRX_KEY;Schlie\xc3\x9f"
     "en;Fermer\n",
     0, "STRX_KEY",
     QString::fromUtf8("Schlie\xc3\x9f"
                       "en"),
     false},
    {"not UTF-8, other keys", kNotUtf8, 1, "GOOD", "g1", false},
    {"not UTF-8, same line", kNotUtf8, 1, "BAD", "second", false},
};

TEST_F(LookupTest, TableCases) {
    for (const LookupCase& c : kLookups) {
        SCOPED_TRACE(c.what);
        // Every case is a table of its own, as at program start.
        ForgetLanguageTables();
        const QString path = WriteTable(c.table);
        // Only this case's boxes are counted.
        dialogs.shown.clear();
        LanguageIndex = static_cast<uint8_t>(c.language);

        const QString text = LookupText(path, c.key);

        EXPECT_EQ(text, c.expected);
        // For CR, LF and CRLF endings alike, no line-end character may leak into the returned
        // text.
        EXPECT_FALSE(text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')));
        if (c.reportedMissing) {
            // A missing text shows exactly one box, an information box with the not-found message
            // for the asked key.
            ASSERT_EQ(dialogs.shown.size(), 1);
            EXPECT_EQ(dialogs.shown[0].kind, "info");
            EXPECT_EQ(dialogs.shown[0].text, NotFoundMessage(c.key));
        } else {
            EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.value(0).text.toStdString();
        }
    }
}

// When the table file does not exist, the lookup gives empty text and shows only the error box,
// not a not-found message as well.
TEST_F(LookupTest, MissingTableShowsTheErrorAndGivesEmptyText) {
    const QString text =
        LookupText(dir.filePath(QStringLiteral("absent.csv")), QStringLiteral("STRGLOBAL_ESCI"));
    EXPECT_TRUE(text.isEmpty());
    ASSERT_EQ(dialogs.shown.size(), 1) << "the error only, no not-found message";
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_EQ(dialogs.shown[0].text, "FILE LINGUA NON TROVATO: Error 2");
}

TEST_F(LookupTest, TableRemovedWhileRunning) {
    const QString path = WriteTable(kFiveTexts);
    LanguageIndex = 2;
    EXPECT_EQ(LookupText(path, QStringLiteral("STRGLOBAL_ESCI")), "T2");
    // The first lookup has cached the table. With a zero recheck interval the next lookups notice
    // the file is gone.
    ASSERT_TRUE(QFile::remove(path));
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(LookupText(path, QStringLiteral("STRGLOBAL_ESCI")).isEmpty());
    // One box per table and run; the second failure goes to standard error.
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList({"FILE LINGUA NON TROVATO: Error 2"}));
    EXPECT_TRUE(dialogs.texts(QStringLiteral("info")).isEmpty());
}

// A folder in place of the table cannot be read as a file. Only the prefix and a positive error
// number at the end are checked, not which number.
TEST_F(LookupTest, UnreadableTableShowsTheErrorWithItsNumber) {
    const QString path = dir.filePath(QStringLiteral("a_directory.csv"));
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_TRUE(LookupText(path, QStringLiteral("STRGLOBAL_ESCI")).isEmpty());
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_TRUE(dialogs.shown[0].text.startsWith("FILE LINGUA NON TROVATO: Error "))
        << dialogs.shown[0].text.toStdString();
    bool numeric = false;
    // The last space-separated word of the message is taken as the error number.
    const int number = dialogs.shown[0].text.section(QLatin1Char(' '), -1).toInt(&numeric);
    EXPECT_TRUE(numeric && number > 0);
}

TEST_F(LookupTest, AChangedTableTakesEffectAtTheNextLookup) {
    const QString path = WriteTable(kFiveTexts);
    EXPECT_EQ(LookupText(path, QStringLiteral("STRGLOBAL_ESCI")), "T0");
    // Overwrites the same default table.csv used above, and with a zero recheck interval the next
    // lookup reads it.
    WriteTable("STRGLOBAL_ESCI;Esci;Exit;Quitter;Salir;Beenden\n");
    EXPECT_EQ(LookupText(path, QStringLiteral("STRGLOBAL_ESCI")), "Esci");
    LanguageIndex = 4;
    // LanguageIndex 4 picks the fifth text after the key.
    EXPECT_EQ(LookupText(path, QStringLiteral("STRGLOBAL_ESCI")), "Beenden");
}

TEST_F(LookupTest, EachOperationReadsItsOwnTableBesideTheProgram) {
    // LanguageText reads def/Lingue.csv and DeviceText reads def/LingueQLM.csv, both found under
    // the program folder set below.
    WriteTable("STRX_KEY;from Lingue\n", QStringLiteral("def/Lingue.csv"));
    WriteTable("STRX_KEY;from LingueQLM\n", QStringLiteral("def/LingueQLM.csv"));
    SetProgramDir(dir.path());
    EXPECT_EQ(LanguageText(QStringLiteral("STRX_KEY")), "from Lingue");
    EXPECT_EQ(DeviceText(QStringLiteral("STRX_KEY")), "from LingueQLM");
    EXPECT_TRUE(dialogs.shown.isEmpty());

    QFile::remove(dir.filePath(QStringLiteral("def/LingueQLM.csv")));
    // Only the table that was removed fails. The other table still answers, and a single error box
    // is shown.
    EXPECT_TRUE(DeviceText(QStringLiteral("STRX_KEY")).isEmpty());
    EXPECT_EQ(LanguageText(QStringLiteral("STRX_KEY")), "from Lingue");
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList{"FILE LINGUA NON TROVATO: Error 2"});
}

// ---------------------------------------------------------------------------------------------
// The installed tables

// Every key the windows ask LanguageText for.
const char* const kLanguageKeys[] = {
    "STRGLOBAL_CHIUDI",
    "STRGLOBAL_DEFAULT",
    "STRGLOBAL_ERRORE_READ",
    "STRGLOBAL_ERRORE_WRITE",
    "STRGLOBAL_ERRRECOMUNICAZIONE",
    "STRGLOBAL_ESCI",
    "STRGLOBAL_LEGGI",
    "STRGLOBAL_PASSO",
    "STRGLOBAL_ANNULLA",
    "STRGLOBAL_INTERROTTO",
    "STRGLOBAL_RESETNONRIUSCITO",
    "STRGLOBAL_RESETOK",
    "STRGLOBAL_RIPRISTINARE_QLM",
    "STRGLOBAL_SALVA",
    "STRGLOBAL_TASTORESET",
    "STRGLOBAL_NESSUNAPORTA",
    "STRGLOBAL_SCEGLIPORTA",
    "STRMAIN_TITOLO",
    "STRMAIN_SIMULATO",
    "STRMAIN_SERVEROK",
    "STRMAIN_SERVERKO",
    "STRMAIN_INATTESA",
    "STRMAIN_ALTRO",
    "STRMON_ALLARMI",
    "STRMON_INGRESSI",
    "STRMON_TITOLO",
    "STRMON_USCITE",
    "STRTEST_CONFERMARESETPARZIALI",
    "STRTEST_CONTATORI",
    "STRTEST_ERRORECOMANDOUSCITA",
    "STRTEST_ERRORERESETPARZIALI",
    "STRTEST_ERROREUSCITATEST",
    "STRTEST_MODBISTABILE",
    "STRTEST_MODPOMPAATTIVA",
    "STRTEST_OFF",
    "STRTEST_ON",
    "STRTEST_RESETCONTATORIPARZIALI",
    "STRTEST_RESETTAREPARZIALI",
    "STRTEST_TITOLO",
    "STRPAR_CONFDEFAULT",
    "STRPAR_CONFLETTURA",
    "STRPAR_CONFSCRITTURA",
    "STRPAR_CONFSOVRASCRITTURA",
    "STRPAR_DEFAULTPARAM",
    "STRPAR_FILEPARAMQLM",
    "STRPAR_FILEQLM",
    "STRPAR_FUNZAGGIUNTIVE",
    "STRPAR_INVIAREPARAM",
    "STRSER_NUMERO_LOG",
    "STRSER_NUMERO_SERVER",
    "STRSER_NUMERO_SEGUENTE",
    "STRSER_NUMERO_DIGITATO",
    "STRSER_SOSTITUISCE",
    "STRSER_NUMERONELFILE",
    "STRSER_NUMEROSOTTONEXT",
    "STRPAR_READFILENONOK",
    "STRPAR_READFILEOK",
    "STRPAR_READPARAM",
    "STRPAR_RXNONOK",
    "STRPAR_RXOK",
    "STRPAR_TITOLO",
    "STRPAR_TXNONOK",
    "STRPAR_TXOK",
    "STRPAR_WRITEFILENONOK",
    "STRPAR_WRITEFILEOK",
    "STRPAR_WRITEPARAM",
    "STRSER_CLIENTE",
    "STRSER_CONFCREA",
    "STRSER_CONFREAD",
    "STRSER_CONFSOVRA",
    "STRSER_CREAFILE",
    "STRSER_CREAKO",
    "STRSER_CREAOK",
    "STRSER_DATAERRATA_INVIARE",
    "STRSER_DATA_PRODUZIONE",
    "STRSER_FILESERIALIZ",
    "STRSER_NOTE",
    "STRSER_OGGI",
    "STRSER_READ",
    "STRSER_READFILE",
    "STRSER_READKO",
    "STRSER_READOK",
    "STRSER_SALVAKO",
    "STRSER_SERIAL_NUMBER",
    "STRSER_TITOLO",
    "STRSER_QLMNONCORRISPONDENTE",
    "STRSER_WRITE",
    "STRCOL_ERROREINIZIO",
    "STRCOL_ERROREUSCITAOFF",
    "STRCOL_ERROREUSCITAON",
    "STRCOL_INIZIOTEST",
    "STRCOL_OFF",
    "STRCOL_ON",
    "STRCOL_SECONDIUSCITA",
    "STRCOL_STARTCOLLAUDO",
    "STRCOL_TERMINACOLLAUDO",
    "STRCOL_TESTINGRESSO",
    "STRCOL_TESTKO",
    "STRCOL_PASSO",
    "STRCOL_TESTINTERROTTO",
    "STRCOL_INTERROTTO",
    "STRCOL_TESTOK",
    "STRCOL_TESTUSCITA",
    "STRCOL_TITOLO",
    "STROPZIONI_CONFPASSWORD",
    "STROPZIONI_CONNESSIONE",
    "STROPZIONI_DIAL",
    "STROPZIONI_FRANCESE",
    "STROPZIONI_INGLESE",
    "STROPZIONI_ITALIANO",
    "STROPZIONI_LINGUA",
    "STROPZIONI_MODEMSTR1",
    "STROPZIONI_MODEMSTR2",
    "STROPZIONI_MODEMSTR3",
    "STROPZIONI_NEW_PASSWORD",
    "STROPZIONI_OLDPASS_NOTOK",
    "STROPZIONI_OLD_PASSWORD",
    "STROPZIONI_OPERATORE",
    "STROPZIONI_PASSWORD",
    "STROPZIONI_PASS_DIVERSE",
    "STROPZIONI_PORTAASSENTE",
    "STROPZIONI_PORTASERIALE",
    "STROPZIONI_SEGNALE",
    "STROPZIONI_SETCOM",
    "STROPZIONI_SPAGNOLO",
    "STROPZIONI_TEDESCO",
    "STROPZIONI_TESTMODEM",
    "STROPZIONI_TESTSEGNALE",
    "STROPZIONI_TIPOCONNES",
    "STROPZIONI_TITOLO",
    "STROPZIONI_VIACAVO",
    "STROPZIONI_VIAMODEM",
    "STR_NOTE_ANNULLA",
    "STR_NOTE_ARCHIVIO",
    "STR_NOTE_CONFERMA",
    "STR_NOTE_CONF_ANNULLA",
    "STR_NOTE_CONF_ELIMINA",
    "STR_NOTE_CONF_MODIFICA",
    "STR_NOTE_DATA_ORA",
    "STR_NOTE_EDIT",
    "STR_NOTE_ELIMINA",
    "STR_NOTE_ERRORE",
    "STR_NOTE_FILTRO_SERIAL_NUMBER",
    "STR_NOTE_FILTRO_TIPO_QLM",
    "STR_NOTE_FROM",
    "STR_NOTE_NOTA",
    "STR_NOTE_ORDINAMENTO",
    "STR_NOTE_SERIAL_NUMBER",
    "STR_NOTE_TIPO_QLM",
    "STR_NOTE_TITOLO",
    "STR_NOTE_TO",
    "STRGRAF_CAPTION",
    "STRGRAF_INTERVALLO",
    "STRGRAF_TEMPO",
    "STRGRAF_ESPORTA",
    "STRGRAF_NESSUNINGRESSO",
    "STRTRACE_CAPTION",
    "STRTRACE_TUTTI",
    "STRTRACE_INVIATI",
    "STRTRACE_RICEVUTI",
    "STRTRACE_RIFIUTATI",
    "STRTRACE_PAUSA",
    "STRTRACE_RIPRENDI",
    "STRTRACE_SALVA",
    "STRTRACE_PULISCI",
    "STRTRACE_VOCI",
    "STRTRACE_VOCE",
};

// Each family is numbered from 01 with two digits, for example "STR_DESCR_INGRESSO01" to
// "STR_DESCR_INGRESSO16". That gives 118 keys plus the single extra key, 119 in all.
QStringList DeviceKeys() {
    const struct {
        const char* prefix;
        int count;
    } families[] = {
        {"STR_DESCR_INGRESSO", 16}, {"STR_DESCR_IN_ANAL", 4},    {"STR_DESCR_USCITA", 16},
        {"STR_DESCR_ALLARME", 16},  {"STR_DESCR_CONTATORE", 8},  {"STR_DESCR_PARAM", 17},
        {"STR_DESCR_FUNPARAM", 17}, {"STR_DESCR_PARAMBOOL", 12}, {"STR_DESCR_FUNPARAMBOOL", 12},
    };
    QStringList keys;
    for (const auto& f : families)
        for (int k = 1; k <= f.count; ++k)
            keys << QString::fromLatin1(f.prefix) + QStringLiteral("%1").arg(k, 2, 10, QLatin1Char('0'));
    keys << QStringLiteral("STR_DESCR_QLM_NON_RICONOSCIUTO");
    return keys;
}

QStringList LanguageKeys() {
    QStringList keys;
    for (const char* k : kLanguageKeys) keys << QString::fromLatin1(k);
    // Every key in the message catalogue must also be answered by Lingue.csv.
    for (const CatalogueMessage& m : MessageCatalogue()) keys << QString::fromLatin1(m.key);
    return keys;
}

// The directory of this test executable, where the build copies the tables (bin/def).
QString ExecutableDir() {
    // /proc/self/exe links to the running test executable, and its folder is where the tables are
    // looked for.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

class InstalledTablesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedLanguage = LanguageIndex;
        ForgetLanguageTables();
        // The lookups read the tables installed beside the test executable, so both must exist
        // before any check runs.
        SetProgramDir(ExecutableDir());
        ASSERT_TRUE(QFile::exists(ProgramDir() + "def/Lingue.csv")) << ProgramDir().toStdString();
        ASSERT_TRUE(QFile::exists(ProgramDir() + "def/LingueQLM.csv"));
    }
    void TearDown() override {
        LanguageIndex = savedLanguage;
        SetProgramDir(QString());
    }
    uint8_t savedLanguage = 0;
    ScriptedDialogs dialogs;
    DialogsGuard guard{&dialogs};
};

// Whatever key a window asks for, its line must give a text in each of the five languages.
TEST_F(InstalledTablesTest, EveryLineOfTheTablesHasATextInEveryLanguage) {
    for (const char* table : {"def/Lingue.csv", "def/LingueQLM.csv"}) {
        QFile f(ProgramDir() + table);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << table;
        // "\r\n" comes first in the pattern so a CRLF is split once, not into a line plus an empty
        // line.
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QRegularExpression("\r\n|\r|\n"));
        int keys = 0;
        for (const QString& line : lines) {
            // Blank lines are skipped. Every other line must be a key in capitals followed by five
            // non-empty texts that are not "...".
            if (line.trimmed().isEmpty()) continue;
            const QStringList fields = line.split(QLatin1Char(';'));
            const QString key = fields[0];
            SCOPED_TRACE(std::string(table) + ": " + key.toStdString());
            EXPECT_TRUE(QRegularExpression("^STR[A-Z0-9_]+$").match(key).hasMatch()) << "not a key";
            ++keys;
            for (int language = 0; language <= 4; ++language) {
                const QString text = fields.value(language + 1).trimmed();
                EXPECT_FALSE(text.isEmpty()) << "language " << language;
                EXPECT_NE(text, kNotFound) << "language " << language;
            }
        }
        // An empty or unsplittable table would otherwise pass with no checks at all.
        EXPECT_GT(keys, 0) << table;
    }
}

TEST_F(InstalledTablesTest, EveryKeyHasATextInEveryLanguage) {
    const struct {
        const char* table;
        QString (*lookup)(const QString&);
        QStringList keys;
    } tables[] = {{"Lingue.csv", LanguageText, LanguageKeys()}, {"LingueQLM.csv", DeviceText, DeviceKeys()}};
    for (const auto& t : tables) {
        for (int language = 0; language <= 4; ++language) {
            LanguageIndex = static_cast<uint8_t>(language);
            for (const QString& key : t.keys) {
                SCOPED_TRACE(std::string(t.table) + " " + key.toStdString() + " language " +
                             std::to_string(language));
                // Any box shown during a lookup means the key or its text was missing in that
                // language.
                dialogs.shown.clear();
                const QString text = t.lookup(key);
                EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.value(0).text.toStdString();
                EXPECT_FALSE(text.trimmed().isEmpty());
                EXPECT_NE(text, kNotFound);
            }
        }
    }
}

// With prefix matching, a key's own line must be the first line that starts with it, or it
// would show another key's text.
TEST_F(InstalledTablesTest, EveryKeysOwnLineComesBeforeLongerKeys) {
    const struct {
        const char* table;
        QStringList keys;
    } tables[] = {{"def/Lingue.csv", LanguageKeys()}, {"def/LingueQLM.csv", DeviceKeys()}};
    for (const auto& t : tables) {
        QFile f(ProgramDir() + t.table);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QRegularExpression("\r\n|\r|\n"));
        for (const QString& key : t.keys) {
            QString first;
            // Finds the first line the lookup would match for this key, since a line that merely
            // starts with the key also matches.
            for (const QString& line : lines)
                if (line.startsWith(key)) {
                    first = line;
                    break;
                }
            // The match must be the key's own line, the key followed by ';'. For example,
            // "STRSER_READ" must come before "STRSER_READFILE" and "STRSER_READOK", which are both
            // in the key list.
            EXPECT_TRUE(first.startsWith(key + ";"))
                << t.table << ": " << key.toStdString() << " first matches \"" << first.toStdString() << "\"";
            // At least five semicolons means the key plus five language fields.
            EXPECT_GE(first.count(QLatin1Char(';')), 5) << key.toStdString();
        }
    }
}

} // namespace
