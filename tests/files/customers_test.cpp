// The customer table: the installation's names, the defaults a bad file falls back to with one
// message, and the code letters the notes show.
#include "files/customers.h"

#include "core/dialogs.h"
#include "core/language.h"
#include "support/testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Thirteen lines in order, codes A to M, each "X;Ditta X S.r.l." followed by eol. The default is
// CRLF; passing "\n" gives an LF-only file. Each damaged case below starts from this valid table
// and breaks exactly one thing in it.
QByteArray AllCodes(const QByteArray& eol = "\r\n") {
    QByteArray t;
    for (char c = 'A'; c <= 'M'; ++c) t += QByteArray(1, c) + ";Ditta " + QByteArray(1, c) + " S.r.l." + eol;
    return t;
}

// Each test writes Clienti.csv into a fresh temporary folder, and dialogs are captured rather than
// shown. TearDown reloads with no path, so a file read by one test never stays in force for the
// next.
class CustomersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        // Fixes the language index, so the message fragments compared below come out in one
        // language.
        LanguageIndex = 1;
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("Clienti.csv"));
    }
    void TearDown() override { ReloadCustomerTable(); }
    // An ASSERT failing in this void helper ends only Put, not the calling test.
    void Put(const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    QTemporaryDir dir;
    QString path;
    ScriptedDialogs dialogs;
    // Declared after dialogs, so the guard is built after it and destroyed before it, and dialogs
    // is never used once gone.
    DialogsGuard guard{&dialogs};
};

// With no path the shipped table is loaded: entries 0 to 12 carry codes A to M, and entry 13 is
// empty. CustomerItemText(2) gives "C = Customer C", the code, " = " and the name.
TEST_F(CustomersTest, ShippedTableHasNeutralNamesAndAnEmptyFourteenthEntry) {
    ReloadCustomerTable();
    EXPECT_TRUE(dialogs.shown.isEmpty());
    const CustomerTableType& t = CustomerTable();
    EXPECT_EQ(t[0].Code, QStringLiteral("A"));
    EXPECT_EQ(t[0].Name, QStringLiteral("Customer A"));
    EXPECT_EQ(t[12].Code, QStringLiteral("M"));
    EXPECT_EQ(t[12].Name, QStringLiteral("Customer M"));
    EXPECT_TRUE(t[13].Code.isEmpty());
    EXPECT_TRUE(t[13].Name.isEmpty());
    EXPECT_EQ(CustomerItemText(2), QStringLiteral("C = Customer C"));
}

TEST_F(CustomersTest, InstallationNamesAreReadInAnyOrderAndLineEnd) {
    // Line A is removed from the front, then put back at the very end after a blank line and a
    // whitespace-only line. The name is padded with blanks, and those are expected to be trimmed.
    // H, at index 7, is untouched.
    QByteArray lines = AllCodes("\n");
    lines.replace("A;Ditta A S.r.l.\n", "");
    Put("\xEF\xBB\xBF" + lines + "\n  \nA; Caff\xC3\xA8 Rossi  \n");
    ReloadCustomerTable(path);
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_EQ(CustomerTable()[0].Name, QString::fromUtf8("Caff\xC3\xA8 Rossi"));
    EXPECT_EQ(CustomerTable()[7].Name, QStringLiteral("Ditta H S.r.l."));
}

struct DamagedCase {
    const char* name;
    QByteArray content;
    const char* problem;
};

class DamagedCustomerFile : public CustomersTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedCustomerFile, FallsBackToTheDefaultsWithOneMessage) {
    Put(GetParam().content);
    ReloadCustomerTable(path);
    // Repeated lookups after a failed load must not raise the message again; the count of exactly
    // 1 below checks that.
    for (int k = 0; k < 3; ++k) CustomerTable();
    const QStringList errors = dialogs.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(path)) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QString::fromUtf8(GetParam().problem))) << errors[0].toStdString();
    // Every entry falls back: for k = 3, char('A' + 3) is 'D', giving "Customer D".
    for (int k = 0; k < 13; ++k)
        EXPECT_EQ(CustomerTable()[k].Name, QStringLiteral("Customer ") + QChar(QLatin1Char(char('A' + k))));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedCustomerFile,
    ::testing::Values(DamagedCase{"CodeOutsideAToM", AllCodes() + "N;Other\r\n", "line 14"},
                      DamagedCase{"LowerCaseCode", AllCodes().replace("A;Ditta", "a;Ditta"), "line 1"},
                      DamagedCase{"CodeTwice", AllCodes() + "B;Again\r\n", "code B appears a second time"},
                      DamagedCase{"CodeMissing", AllCodes().replace("F;Ditta F S.r.l.\r\n", ""), "code F"},
                      DamagedCase{"NoSemicolon", QByteArray(AllCodes()).replace("D;", "D "), "line 4"},
                      DamagedCase{"EmptyName", QByteArray(AllCodes()).replace("Ditta E S.r.l.", ""),
                                  "line 5"},
                      DamagedCase{"NameTooLong", AllCodes().replace("Ditta G S.r.l.", QByteArray(26, 'x')),
                                  "1 to 25 characters"},
                      DamagedCase{"NotUtf8", AllCodes().replace("Ditta H", "Ditta \xe8"), "UTF-8"},
                      DamagedCase{"Empty", "", "no line for code A"}),
    [](const ::testing::TestParamInfo<DamagedCase>& i) { return std::string(i.param.name); });

// Neither the table lookup nor the code-letter lookup after a failed load adds a second message,
// and the defaults stand in for the file.
TEST_F(CustomersTest, MissingFileIsSaidOnce) {
    ReloadCustomerTable(dir.filePath(QStringLiteral("none.csv")));
    CustomerTable();
    CustomerCodeLetter(3);
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")).size(), 1);
    EXPECT_EQ(CustomerTable()[3].Name, QStringLiteral("Customer D"));
}

// Codes 0 to 12 map to A to M. Code 13 (the empty fourteenth entry), 14, 65535 and -1 all give an
// empty letter.
TEST_F(CustomersTest, CodeLetterOfEveryCustomerCode) {
    ReloadCustomerTable();
    const struct {
        int code;
        const char* letter;
    } cases[] = {{-1, ""}, {0, "A"}, {1, "B"}, {12, "M"}, {13, ""}, {14, ""}, {65535, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(CustomerCodeLetter(c.code), QString::fromLatin1(c.letter)) << c.code;
}

} // namespace
