#pragma once
// A parameter write that can be put on record: each present parameter is read from the device
// just before its value is written, and the device's serial number and customer are read first.
#include <vector>

struct ParameterChange {
    enum class State { Confirmed, Unconfirmed, NotSent };
    bool Boolean = false; // a boolean parameter (1..12), else numeric (1..17)
    int Index = 0;
    bool BeforeRead = false; // false: the device did not give the value before the write
    int Before = 0;
    int After = 0; // the value sent
    State Outcome = State::NotSent;
};

struct ParameterWriteRun {
    int DeviceType = 0;
    bool IdentityRead = false; // the serial number and customer came from the device
    int SerialNumber = 0;      // 0: not serialized or not read
    int CustomerCode = -1;     // -1: none
    std::vector<ParameterChange> Changes;
    bool Confirmed() const; // every parameter sent and confirmed
};

// The serial number and customer the device holds now, for a model with a serialization (false,
// and nothing set, otherwise or without an answer). DeviceState's serialization fields, which the
// windows show, are put back after the reading.
bool ReadDeviceIdentity(int* serialNumber, int* customerCode);

// Writes DeviceState's values of every parameter the model has (numeric ones first), each read
// from the device right before; fills *run as it goes (a stop or failure leaves the rest
// NotSent). DeviceState keeps the values that were to be written, and the serialization fields
// the windows hold. True when every write was confirmed.
bool WriteParametersReadingBefore(ParameterWriteRun* run);
