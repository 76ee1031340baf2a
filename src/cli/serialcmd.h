#pragma once
// qlm-cli serial: read a device's serialization, start a serialization log, and write a device's
// serialization as the Serialization window does, recording it in the log.
#include <QString>
#include <QStringList>
#include <cstdint>

struct SerialCommand {
    enum Kind { Read, NewLog, Write };
    Kind kind = Read;
    QString file; // the log; empty for a write with --serial
    bool overwrite = false;
    bool serverSerial = false; // the number comes from the line server
    bool hasSerial = false;
    bool hasCustomer = false;
    int32_t serial = 0;
    int32_t customer = 0;
    int day = 0, month = 0, year = 0; // year: two last digits
    QString note;
};

// Checks the words after "serial" before the port is opened. 0 when the command can run;
// otherwise the message has been printed and the exit code comes back.
int ParseSerialCommand(const QStringList& args, SerialCommand* command);

// Runs it on the device on `port`, already identified; returns the exit code.
int RunSerialCommand(const SerialCommand& command, const QString& port);
