#pragma once
// qlm-cli commission: the commissioning test of the commissioning window, driven from a
// terminal, with its progress as JSON lines and OK or KO at the end.
#include "station/testplan.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

struct CommissionCommand {
    int seconds = 3;
    bool pump = false;
    QString paramsFile; // written into the device before the test; empty: none
    QString database;   // the test records; empty: db.db in the settings folder
    QString recordJson; // also writes the finished record here; empty: no
    int32_t parameters[18] = {};
    bool boolParameters[13] = {};
    std::optional<TestPlan> plan; // --plan: the plan's steps instead of the plain test
    QMap<QString, bool> answers;  // --answer NAME=yes|no, one for each operator check
    QString operatorName;         // --operator, or the one in station.cfg
};

// Checks the words after "commission", and reads the parameter file, before the port is opened.
// 0 when the command can run; otherwise the message has been printed and the exit code comes back.
int ParseCommissionCommand(const QStringList& args, CommissionCommand* command);

// Runs it on the device on `port`; returns the exit code. SIGINT, SIGTERM and SIGHUP act as the
// stop button while it runs.
int RunCommissionCommand(const CommissionCommand& command, const QString& port);

// qlm-cli plans check FILE: the plan checked and printed in words, no device.
int RunPlansCommand(const QStringList& args);
