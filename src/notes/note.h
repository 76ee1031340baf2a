#pragma once
// One note on one device: the row of the table Note that the editor, the archive and qlm-cli
// share, and its link to the device state.
#include <QDateTime>
#include <QString>

struct NoteRecord {
    int NoteId = 0;       // given by the database on insert; 0 = not stored yet
    int DeviceType = 0;   // NoteTipoQlm
    int CustomerCode = 0; // NoteCodiceCliente
    int SerialNumber = 0; // NoteSerialNumber
    QString DateTime;     // NoteDateTime, "YYYY-MM-DD HH:NN:SS" of the last save
    // NoteContatore1..8 in slots 1..8; -1 = the counter had not been read.
    int Counters[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    QString Title; // NoteTitolo
    QString Text;  // NoteNote
};

// "YYYY-MM-DD HH:NN:SS": sorting the column as text sorts the notes by time.
QString FormatNoteDateTime(const QDateTime& t);

// A new note on the connected device: its type, customer, serial number and counters.
NoteRecord NoteFromDeviceState();
// Opening a stored note shows its device: the note's identity and counters go into the device
// state, and the capabilities follow its type.
void ApplyNoteToDeviceState(const NoteRecord& note);
