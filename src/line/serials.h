#pragma once
// Serial numbers from the line server. A number is spent in its own committed transaction
// (the counter moves on and a "reserved" row names the station and the time) before the device
// is written; once the device confirms, the row becomes the device's. A crash or a device that
// does not answer leaves a visible reserved number, never one given twice: the table holds each
// (model, serial number) once.
#include "files/serialfile.h"

#include <QByteArray>
#include <QString>
#include <functional>

class LineServer;
struct StationSettings;

// Spends the next number of `deviceType` (1..9) for this station. The first number of a model is
// 1 unless SetNextSerial chose another.
bool ReserveSerial(LineServer& server, const StationSettings& station, int deviceType, int customerCode,
                   int32_t* serial, QString* error);
// Turns this station's reservation into the device's row.
bool ConfirmSerial(LineServer& server, const StationSettings& station, const SerializedDevice& device,
                   QString* error);
// The number the next reservation of the model gets. Refused at or below a number already given,
// and below kFirstSerial.
bool SetNextSerial(LineServer& server, int deviceType, int32_t next, QString* error);

// The number the next reservation of the model would get now; another bench may take it first.
bool PeekServerSerial(const QString& conninfo, int deviceType, int32_t* next, QString* error);

struct SerialExport {
    QByteArray Log;   // header, one row per written device in serial order, the NEXT row (none
                      // when every number has been given)
    int Written = 0;  // devices in the log
    int Reserved = 0; // numbers reserved but never confirmed, left out of the log
    qint64 Next = 1;  // kLastSerial + 1: none left
};
// The server's devices of one model as a serialization log, as a file-based line keeps it.
bool ExportSerialLog(LineServer& server, int deviceType, SerialExport* out, QString* error);

// The whole write with a number from the server, for qlm-cli and the Serialization window:
// DeviceState holds the device's type, customer, date and note; its serial number is replaced by
// the reserved one, `writeDevice` sends it, and a confirmed write is recorded. `approve`, when
// given, sees the reserved number before the device is written; false leaves it reserved.
struct ServerSerialWrite {
    enum Outcome { Written, NotReserved, Declined, DeviceSilent, NotRecorded } Result = NotReserved;
    int32_t Serial = 0;
    QString Error;
};
ServerSerialWrite WriteServerSerial(const QString& conninfo, const StationSettings& station,
                                    const QString& note, const std::function<bool()>& writeDevice,
                                    const std::function<bool(int32_t)>& approve = {});
