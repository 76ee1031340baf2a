/*
 * Reads the device identity and writes parameters, with a read of each one just before it is
 * written, recording every step in a ParameterWriteRun. ReadDeviceIdentity copies DeviceState's
 * serialization fields, lets ReadSerialization overwrite them, takes the two wanted values, then
 * restores the copy. WriteParametersReadingBefore first lists each present parameter with the
 * value to write, numeric before boolean. It then walks EachPresentParameter, matching entries by
 * position, so that walk must visit the same parameters in the same order.
 */
#include "station/paramwrite.h"

#include "protocol/devicestate.h"
#include "protocol/transactions.h"

// An empty list counts as confirmed; any NotSent or Unconfirmed entry makes the result false.
bool ParameterWriteRun::Confirmed() const {
    for (const ParameterChange& c : Changes)
        if (c.Outcome != ParameterChange::State::Confirmed) return false;
    return true;
}

bool ReadDeviceIdentity(int* serialNumber, int* customerCode) {
    // Returns false without touching the two outputs.
    if (!CapabilitiesSnapshot().HasSerialization) return false;
    const int32_t serial = DeviceState.SerialNumber, customer = DeviceState.CustomerCode;
    const uint8_t day = DeviceState.ProductionDay, month = DeviceState.ProductionMonth,
                  year = DeviceState.ProductionYear;
    uint8_t note[23];
    for (int i = 0; i < 23; ++i) note[i] = DeviceState.SerialNote[i];
    const bool read = ReadSerialization();
    if (read) {
        *serialNumber = DeviceState.SerialNumber;
        *customerCode = DeviceState.CustomerCode;
    }
    // The saved fields are restored whether or not the read succeeded.
    DeviceState.SerialNumber = serial;
    DeviceState.CustomerCode = customer;
    DeviceState.ProductionDay = day;
    DeviceState.ProductionMonth = month;
    DeviceState.ProductionYear = year;
    for (int i = 0; i < 23; ++i) DeviceState.SerialNote[i] = note[i];
    return read;
}

bool WriteParametersReadingBefore(ParameterWriteRun* run) {
    *run = ParameterWriteRun();
    run->DeviceType = DeviceState.DeviceType;
    const CapabilitySet caps = CapabilitiesSnapshot();
    run->IdentityRead = ReadDeviceIdentity(&run->SerialNumber, &run->CustomerCode);
    for (int k = 1; k <= 17; ++k)
        if (caps.ParameterPresent[k]) run->Changes.push_back({false, k, false, 0, DeviceState.Parameters[k]});
    for (int k = 1; k <= 12; ++k)
        if (caps.BoolParameterPresent[k])
            run->Changes.push_back({true, k, false, 0, DeviceState.BoolParameters[k] ? 1 : 0});
    size_t at = 0;
    EachPresentParameter(caps, [&](bool boolean, int k) {
        ParameterChange& c = run->Changes[at++];
        // The read answer lands where the value to write waits: it is put back before the write.
        if (boolean) {
            c.BeforeRead = ReadBoolParameter(k);
            if (c.BeforeRead) c.Before = DeviceState.BoolParameters[k] ? 1 : 0;
            // The read has overwritten DeviceState, so the value to write is put back from After.
            DeviceState.BoolParameters[k] = c.After != 0;
        } else {
            c.BeforeRead = ReadParameter(k);
            if (c.BeforeRead) c.Before = DeviceState.Parameters[k];
            DeviceState.Parameters[k] = c.After;
        }
        const bool ok = boolean ? WriteBoolParameter(k) : WriteParameter(k);
        c.Outcome = ok ? ParameterChange::State::Confirmed : ParameterChange::State::Unconfirmed;
        // If the walk ends early, the remaining entries stay NotSent.
        return ok;
    });
    return run->Confirmed();
}
