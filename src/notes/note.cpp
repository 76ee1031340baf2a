/*
 * Formats note timestamps and copies a note's identity and its eight counters between NoteRecord
 * and the shared DeviceState, in both directions. Applying a note fills the state first, then
 * registers the identity, then refreshes capabilities from the new type.
 */
#include "note.h"

#include "protocol/devicestate.h"
#include "protocol/transactions.h"

QString FormatNoteDateTime(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

NoteRecord NoteFromDeviceState() {
    NoteRecord n;
    n.DeviceType = DeviceState.DeviceType;
    n.CustomerCode = DeviceState.CustomerCode;
    n.SerialNumber = DeviceState.SerialNumber;
    for (int k = 1; k <= 8; ++k) n.Counters[k] = DeviceState.Counters[k];
    return n;
}

void ApplyNoteToDeviceState(const NoteRecord& note) {
    // A type the byte cannot hold is no model at all.
    DeviceState.DeviceType = static_cast<uint8_t>(
        note.DeviceType >= 0 && note.DeviceType <= 255 ? note.DeviceType : DeviceTypeNotRecognised);
    DeviceState.CustomerCode = note.CustomerCode;
    DeviceState.SerialNumber = note.SerialNumber;
    for (int k = 1; k <= 8; ++k) DeviceState.Counters[k] = note.Counters[k];
    // The identity gets the clamped type from DeviceState, not note.DeviceType, so an out-of-range
    // type arrives as DeviceTypeNotRecognised.
    SetNoteIdentity({int(DeviceState.DeviceType), note.CustomerCode, note.SerialNumber});
    UpdateCapabilities();
}
