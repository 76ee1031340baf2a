// qlm-cli's command table: every row findable and in the help, the port it opens, and options
// spelled "--name=value" read as "--name value".
#include "cli/cliapp.h"
#include "cli/commandtable.h"
#include "support/testsupport.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

TEST(CommandTable, EveryRowIsFoundByItsNameAndShownInTheHelp) {
    const QString help = CliHelpText();
    for (const CliCommand* c = CliCommandsBegin(); c != CliCommandsEnd(); ++c) {
        const QString name = QString::fromLatin1(c->name);
        SCOPED_TRACE(name.toStdString());
        ASSERT_NE(c->run, nullptr);
        // The usage begins with the words the command line gives.
        EXPECT_TRUE(QString::fromUtf8(c->usage).startsWith(name));
        const QStringList words = name.split(QLatin1Char(' '));
        const CliCommand* found = FindCliCommand(words[0], words.value(1));
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->name, c->name);
        EXPECT_EQ(found->port, c->port) << "two forms of one command open different ports";
        EXPECT_TRUE(help.contains(QStringLiteral("\n  ") +
                                  QString::fromUtf8(c->usage).section(QLatin1Char('\n'), 0, 0)));
    }
}

TEST(CommandTable, HelpListsNoCommandTheTableLacks) {
    QSet<QString> names;
    for (const CliCommand* c = CliCommandsBegin(); c != CliCommandsEnd(); ++c)
        names << QString::fromLatin1(c->name);
    const QString help = CliHelpText();
    const QString commands = help.section(QStringLiteral("Commands (each prints"), 1)
                                 .section(QStringLiteral("\nCommands whose"), 0, 0);
    int rows = 0;
    for (const QString& line : commands.split(QLatin1Char('\n'))) {
        // A command's first line has two spaces before it; descriptions and continued usages more.
        if (!line.startsWith(QLatin1String("  ")) || line.at(2) == QLatin1Char(' ')) continue;
        const QStringList words = line.simplified().split(QLatin1Char(' '));
        EXPECT_TRUE(names.contains(words[0]) || names.contains(words[0] + QLatin1Char(' ') + words.value(1)))
            << line.toStdString();
        ++rows;
    }
    EXPECT_EQ(rows, int(CliCommandsEnd() - CliCommandsBegin()));
}

TEST(CommandTable, FindsTheRowOfACommandLine) {
    struct Case {
        const char* word;
        const char* sub;
        const char* row; // nullptr: none
        CliPort port;
    };
    const Case cases[] = {
        {"identify", "", "identify", CliPort::Cable},
        {"watch", "--seconds", "watch", CliPort::Cable},
        {"notes", "list", "notes list", CliPort::None},
        {"notes", "add", "notes add", CliPort::Cable},
        {"serial", "write", "serial write", CliPort::Cable},
        {"serial", "export", "serial export", CliPort::None},
        {"records", "show", "records show", CliPort::None},
        {"modem", "signal", "modem signal", CliPort::Modem},
        // An unknown subcommand goes to its family, whose module names the real ones.
        {"notes", "bogus", "notes list", CliPort::None},
        {"serial", "", "serial read", CliPort::Cable},
        {"bogus", "", nullptr, CliPort::None},
        {"note", "list", nullptr, CliPort::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + c.sub);
        const CliCommand* found = FindCliCommand(QString::fromLatin1(c.word), QString::fromLatin1(c.sub));
        if (!c.row) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->name, c.row);
        EXPECT_EQ(found->port, c.port);
    }
}

TEST(CommandTable, OptionValuesAfterAnEqualSignOrAsTheNextWord) {
    struct Case {
        QStringList in, out;
    };
    const auto L = [](std::initializer_list<const char*> words) {
        QStringList l;
        for (const char* w : words) l << QString::fromUtf8(w);
        return l;
    };
    const Case cases[] = {
        {L({"list", "--db=a.db", "--type", "8"}), L({"list", "--db", "a.db", "--type", "8"})},
        {L({"--seconds=0.5"}), L({"--seconds", "0.5"})},
        // Only the first "=" splits; an empty value stays a value.
        {L({"--note=a=b", "--db="}), L({"--note", "a=b", "--db", ""})},
        // A value is never split, even one that looks like an option.
        {L({"add", "--title", "--x=1", "--text", "y"}), L({"add", "--title", "--x=1", "--text", "y"})},
        // The options without a value do not take the next word.
        {L({"list", "--server", "--serial=5"}), L({"list", "--server", "--serial", "5"})},
        {L({"--pump", "--seconds=3"}), L({"--pump", "--seconds", "3"})},
        {L({"new-log", "f=1", "--overwrite", "--serial=2"}),
         L({"new-log", "f=1", "--overwrite", "--serial", "2"})},
        {L({"=x", "-a=b"}), L({"=x", "-a=b"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitOptionValues(c.in), c.out) << c.in.join(QLatin1Char(' ')).toStdString();
}

} // namespace
