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
#include <memory>
#include <vector>

class FileLock;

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

// The data rows of `deviceType` in a log, in file order, without rows still unconfirmed (a number
// spent on a device that never acknowledged it). Header, NEXT row and blank lines are passed over;
// a row that is not one of this program's is too. False with the reason when the file cannot be read.
bool ReadSerializedDevices(const QString& path, uint8_t deviceType, std::vector<SerializedDevice>* rows,
                           QString* error = nullptr);

// A note without the spaces the device pads it with: what the rows and the fields hold.
QString SerialNoteText(const QString& note);

// The device now in DeviceState, with the note (its padding dropped).
SerializedDevice SerializedDeviceFromState(const QString& note);

// After the device acknowledged its serialization: replaces the NEXT row by the device's data
// row and a new NEXT row with the same model and customer and `nextSerial`, in one replacement
// of the file under its lock. The result is byte for byte what RemoveNextRow, AppendDataRow and
// AppendNextRow would leave. Shows nothing: on false the file is unchanged and *error says why.
bool RecordSerializedDevice(const QString& path, const SerializedDevice& device, int32_t nextSerial,
                            QString* error = nullptr);

// One serialization taken from a log, as one critical section under the log's lock, so that no
// two devices ever get one number, whichever programs and benches share the log:
//   Open    takes the lock (waiting at most Timing().FileLockWait), removes temporary files of
//           writers that died, reads the log and checks everything that can be checked before
//           the device is touched: the NEXT row is there, last, of the device's model, with whole
//           numbers; the file and its folder can be written.
//   Spend   before the device is written: the number becomes a row whose note says it is
//           unconfirmed, followed by the NEXT row of the number after, in one durable write. From
//           then on no run gives that number again, whatever happens to this one.
//   Confirm after the device acknowledged: the unconfirmed row becomes the device's row.
// A run that dies or fails between Spend and Confirm leaves its number as a visible unconfirmed
// row (at most one per run); the log keeps the shape header, data rows, NEXT row.
// The lock is held from Open until Close or the destructor. Shows nothing: on false *error says why.
class SerialLogSession {
  public:
    explicit SerialLogSession(const QString& path);
    ~SerialLogSession();
    SerialLogSession(const SerialLogSession&) = delete;
    SerialLogSession& operator=(const SerialLogSession&) = delete;

    bool Open(uint8_t deviceType, QString* error = nullptr);
    // The NEXT row's numbers; valid after a successful Open.
    int32_t NextCustomer() const { return nextCustomer_; }
    int32_t NextSerial() const { return nextSerial_; }
    // The line (1-based) of the log's row of `serial` for the session's model, 0 when it holds none.
    int RowOf(int32_t serial) const;
    // `device` carries NextSerial(), or a number above it that the log holds no row of (typed by
    // the technician); its customer and the number after it go into the new NEXT row.
    bool Spend(const SerializedDevice& device, QString* error = nullptr);
    bool Confirm(QString* error = nullptr);
    void Close();

  private:
    QString path_;
    std::unique_ptr<FileLock> lock_;
    bool open_ = false, spent_ = false;
    uint8_t deviceType_ = 0;
    int32_t nextCustomer_ = 0, nextSerial_ = 0;
    QByteArray rows_;    // the log up to its NEXT row
    QByteArray written_; // the log as Spend left it
    SerializedDevice device_;
};

// A new log in one write: the header and the NEXT row of that model, customer and serial number.
// An existing file is replaced only when `overwrite` is set, so that a failure never leaves a
// log emptied. Shows nothing: on false *error says why.
bool CreateSerializationLog(const QString& path, uint8_t deviceType, int32_t customerCode, int32_t nextSerial,
                            bool overwrite, QString* error = nullptr);

// The serial number after `serial`, wrapping as the device's 32 bits do.
int32_t NextSerialNumber(int32_t serial);
// The serial numbers a device can be given: 0 reads as "not serialized" everywhere (notes,
// records, the commissioning window), and the wire carries a signed 32-bit number.
constexpr int32_t kFirstSerial = 1;
constexpr int32_t kLastSerial = 2147483647;
// "1..2147483647", for messages that refuse a number.
QString SerialRangeText();

// A chosen file name with ".csv" appended unless its fourth character from the end is a dot.
QString SerializationFileName(const QString& chosen);

// The lines as written, with their CR LF.
QByteArray SerializationHeaderLine();
QByteArray DataRowLine(const SerializedDevice& device);
QByteArray NextRowLine(uint8_t deviceType, int32_t customerCode, int32_t serialNumber);
