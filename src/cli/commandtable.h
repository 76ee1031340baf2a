#pragma once
// qlm-cli's commands, listed once: each one's name, usage, the port it opens and the function
// that runs it. The driver finds a command line's row here; --help is written from the rows.
#include "cli/clicall.h"

#include <QString>

struct CliCommand {
    const char* name;        // the command's word, with its subcommand where it has them: "notes add"
    const char* usage;       // its words as --help shows them; more lines separated by '\n'
    CliPort port;            // the port it opens once its words are checked
    int (*run)(CliCall&);    // reads the words after the command's first word and runs it
    const char* description; // what it does and prints, lines separated by '\n'
};

const CliCommand* CliCommandsBegin();
const CliCommand* CliCommandsEnd();
// The row of `word` (the command) and `sub` (the word after it). A subcommand no row names gets
// its family's first row, whose module names the subcommands there are; nothing for an unknown word.
const CliCommand* FindCliCommand(const QString& word, const QString& sub);
// qlm-cli --help.
QString CliHelpText();
