#pragma once
// The first step of every station procedure: which model is on the line.

enum class ModelCheck {
    Known,       // a model 1..9; its capabilities are published
    NoAnswer,    // no answer to the type request
    UnknownType, // the device answered with a type that is no known model
};

// Asks the device its type (4 attempts), publishes the capabilities of what it answered and
// checks that it is a known model. The type stays in DeviceState.DeviceType.
ModelCheck IdentifyAndCheckModel();
