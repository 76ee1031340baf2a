#pragma once
// One sender per request: reset the reply's answer field, purge the channel, send the frame.
// They never wait; the caller polls the answer field.
#include <cstdint>

void RequestType();
void RequestReset();
void RequestParameter(int index);
void RequestWriteParameter(int value, int index);
void RequestInputs();
void RequestOutputOn(int output);
void RequestOutputOff(int output);
void RequestBoolParameter(int index);
void RequestWriteBoolParameter(bool value, int index);
void RequestCounters();
void RequestResetPartialCounters();
void RequestSerialization();
void RequestWriteSerialization();
