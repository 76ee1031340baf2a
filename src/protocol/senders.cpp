/*
 * Turns each request into a frame and writes it to the channel. A sender first clears the
 * DeviceState field that the reply will fill. Then send purges the channel, records the frame in
 * the trace when tracing is on, and transmits the bytes followed by CR. Index and output fields
 * are two zero-padded digits on a second-generation device and one small-number character on a
 * first-generation one. Several request letters also switch to lower case on the second
 * generation, so the same call builds a different frame depending on the device type.
 */
#include "senders.h"

#include "codec.h"
#include "devicestate.h"
#include "link/channel.h"
#include "trace.h"

#include <string>

namespace {

// Exactly `width` characters of the zero-padded decimal text; callers keep the number in range.
std::string decimal(int n, int width) {
    return ZeroPadDecimal(n, width).left(width).toStdString();
}

void send(const std::string& frame) {
    PurgeCom();
    // Recorded before the first byte leaves, so the reply never precedes it in the trace.
    if (Trace().Enabled()) Trace().RecordSent(frame, TraceNow());
    for (char c : frame) TxChar(static_cast<uint8_t>(c));
    // The CR ends the frame on the wire; the frames the parsers see exclude it.
    TxChar(static_cast<uint8_t>(CR));
}

std::string outputField(int output) {
    return IsSecondGeneration() ? decimal(output, 2) : std::string(1, SmallNumberChar(output));
}

} // namespace

void RequestType() {
    DeviceState.TypeReceived = false;
    send("T");
}

void RequestReset() {
    DeviceState.ResetAcknowledged = false;
    send("U");
}

void RequestParameter(int index) {
    DeviceState.ParameterReadIndex = 0;
    send("R" + decimal(index, 2));
}

void RequestWriteParameter(int value, int index) {
    DeviceState.ParameterWrittenIndex = 0;
    // For example, value 150 at index 3 gives "W03:0150": eight characters, the length the trace
    // expects when it describes a write.
    send("W" + decimal(index, 2) + ":" + decimal(value, 4));
}

void RequestInputs() {
    DeviceState.InputsReceived = false;
    send(IsSecondGeneration() ? "i" : "I");
}

void RequestOutputOn(int output) {
    DeviceState.OutputAcknowledged = 0;
    send((IsSecondGeneration() ? "s" : "S") + outputField(output));
}

void RequestOutputOff(int output) {
    DeviceState.OutputAcknowledged = 0;
    send((IsSecondGeneration() ? "n" : "N") + outputField(output));
}

void RequestBoolParameter(int index) {
    DeviceState.BoolParameterReadIndex = 0;
    send((IsSecondGeneration() ? "l" : "L") + outputField(index));
}

void RequestWriteBoolParameter(bool value, int index) {
    DeviceState.BoolParameterWrittenIndex = 0;
    send((IsSecondGeneration() ? "b" : "B") + outputField(index) + ":" + (value ? "1" : "0"));
}

void RequestCounters() {
    DeviceState.CountersReceived = false;
    send(IsSecondGeneration() ? "h" : "H");
}

void RequestResetPartialCounters() {
    DeviceState.PartialCountersReset = false;
    send("z");
}

void RequestSerialization() {
    DeviceState.SerializationReceived = false;
    send("q");
}

void RequestWriteSerialization() {
    DeviceState.SerializationWritten = false;
    SerializationData d;
    d.SerialNumber = DeviceState.SerialNumber;
    d.CustomerCode = DeviceState.CustomerCode;
    d.ProductionDay = DeviceState.ProductionDay;
    d.ProductionMonth = DeviceState.ProductionMonth;
    d.ProductionYear = DeviceState.ProductionYear;
    // The note is copied from DeviceState's second element onward, so SerialNote[1..22] fills
    // d.SerialNote[0..21] and element 0 is not sent.
    for (int i = 0; i < 22; ++i) d.SerialNote[i] = DeviceState.SerialNote[i + 1];
    send("p" + SerializationBlockText(d));
}
