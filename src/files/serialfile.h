#pragma once
// Serialization logs: comma-separated text with a header line, one row per serialized device and
// a last NEXT row that holds the customer code and serial number for the next device of the same
// model. Every line written ends with CR LF.
//
// Each operation opens and closes the file within the call and replaces it whole, so a step that
// fails leaves the file as it was. Updates hold a lock file beside the log (path + ".lock").
#include <QByteArray>
#include <QString>
#include <cstdint>

// The five steps the Serialization view strings together. They read the model and the
// serialization fields from DeviceState and show their own error messages through Dialogs().
// All but the first return false at once, without a message, when the file does not exist.

// Creates or empties the file and writes the header line.
bool CreateSerializationFile(const QString& path);
// Appends the NEXT row of DeviceType, CustomerCode and SerialNumber.
bool AppendNextRow(const QString& path);
// Appends the row of the device in DeviceState, with the note as the view holds it.
bool AppendDataRow(const QString& path, const QString& note);
// Cuts the file where its NEXT row starts. False without a message when there is none; refused
// with a message when rows other than blank lines follow it, since cutting would lose them.
bool RemoveNextRow(const QString& path);
// Sets CustomerCode and SerialNumber from the NEXT row. False when there is none, when it names
// another model (with the model-mismatch message) or when its numbers are not decimal integers;
// DeviceState is then unchanged.
bool ReadNextRow(const QString& path);

// One serialized device, as its data row records it.
struct SerializedDevice {
    uint8_t DeviceType = 0;
    int32_t CustomerCode = 0;
    int32_t SerialNumber = 0;
    uint8_t ProductionDay = 0;
    uint8_t ProductionMonth = 0;
    uint8_t ProductionYear = 0; // two last digits
    QString Note;               // as typed, without the padding sent to the device
};

// The device now in DeviceState, with the note text of the view.
SerializedDevice SerializedDeviceFromState(const QString& note);

// After the device acknowledged its serialization: replaces the NEXT row by the device's data
// row and a new NEXT row with the same model and customer and `nextSerial`, in one replacement
// of the file under its lock. The result is byte for byte what RemoveNextRow, AppendDataRow and
// AppendNextRow would leave. Shows nothing: on false the file is unchanged and *error says why.
bool RecordSerializedDevice(const QString& path, const SerializedDevice& device, int32_t nextSerial,
                            QString* error = nullptr);

// A new log in one write: the header and the NEXT row of that model, customer and serial number.
// An existing file is replaced only when `overwrite` is set, so that a failure never leaves a
// log emptied. Shows nothing: on false *error says why.
bool CreateSerializationLog(const QString& path, uint8_t deviceType, int32_t customerCode, int32_t nextSerial,
                            bool overwrite, QString* error = nullptr);

// The serial number after `serial`, wrapping as the device's 32 bits do.
int32_t NextSerialNumber(int32_t serial);

// A chosen file name with ".csv" appended unless its fourth character from the end is a dot.
QString SerializationFileName(const QString& chosen);

// The lines as written, with their CR LF.
QByteArray SerializationHeaderLine();
QByteArray DataRowLine(const SerializedDevice& device);
QByteArray NextRowLine(uint8_t deviceType, int32_t customerCode, int32_t serialNumber);
