#pragma once
// qlm-cli modem test | signal: the modem state machine and the signal test from a terminal.
#include "link/lineconfig.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

struct TOrbModCom;

struct ModemCliOutput {
    std::function<void(const QString&)> Line;  // one JSON object
    std::function<void(const QString&)> Error; // one sentence
};

// `args` are what follows "modem". `port` empty: the modem port stored in "configcom.cfg";
// `baud` unset: the modem line settings of `props`. Returns the exit code of qlm-cli.
int RunModemCommand(const QStringList& args, const QString& port, std::optional<BaudRate> baud,
                    const TOrbModCom& props, const ModemCliOutput& output);
// The same with this installation's settings, on stdout and stderr.
int RunModemCommand(const QStringList& args, const QString& port, std::optional<BaudRate> baud);
