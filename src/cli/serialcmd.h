#pragma once
// qlm-cli serial: read a device's serialization, start a serialization log, write a device's
// serialization as the Serialization window does, recording it in the log, and make a device's
// serial-number label.
#include <QString>
#include <QStringList>
#include <cstdint>

struct SerialCommand {
    enum Kind { Read, NewLog, Write, Label };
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
    int model = 0; // a label's, 1..9
    // Where the label goes: for a write, after the device confirmed it (none when both are empty);
    // for a label, the printer of the label options when both are empty.
    QString labelPdf, labelPrinter;
};

// Checks the words after "serial" before the port is opened. 0 when the command can run;
// otherwise the message has been printed and the exit code comes back.
int ParseSerialCommand(const QStringList& args, SerialCommand* command);

// Runs it on the device on `port`, already identified; returns the exit code.
int RunSerialCommand(const SerialCommand& command, const QString& port);
// serial label: needs no device.
int RunSerialLabelCommand(const SerialCommand& command);
// Whether the command line draws a label (which needs the certificate module's application).
bool SerialCommandNeedsGui(const QStringList& args);
