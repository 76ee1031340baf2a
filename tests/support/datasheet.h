#pragma once
// The capability table written out as the data sheet gives it, independent of the code's form,
// and the device-state cases built on it: expected capabilities, a recognisable starting state
// and effects written as text.
#include "support/statesnapshot.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

// "1-6, 8" as the set {1, ..., 6, 8}.
std::set<int> ParseList(const std::string& text);

// One model's row; the lists are in ParseList's form.
struct CapabilityRow {
    const char *outputs, *inputs, *alarms, *analog, *counters, *params, *boolParams;
    bool pump, serialization, boolFlag;
};

// The row of a model 1..9; null for any other type.
const CapabilityRow* DataSheetRow(int type);

// Expected capability fields of a type, in snapshot form; types without a row have nothing.
StateSnapshot ExpectedCapabilities(int type);
StateSnapshot SnapshotOf(const CapabilitySet& c);

// Channel k present, for k 1..17, from a list in ParseList's form.
using Channels = std::array<bool, 18>;
Channels ChannelsOf(const char* list);

// A recognisable starting state: every field holds a value no reply in the parser's cases
// would leave there by accident, so a stray write shows up.
extern const BaselineNumbers kBaseline;

// Applies effects written as space-separated items to a snapshot:
//   Name=v  Name[k]=v  Name[a..b]=v  Name[a..b]=bits:0xNN (entry k = bit k-a)
//   Name[a..b]=seq:v (v, v+1, ...)   Caps=t (capabilities of type t from the data sheet)
void ApplyEffects(StateSnapshot& s, const std::string& effects);

// The shared device state cleared before and after each test.
class DeviceStateTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearDeviceState(); }
    void TearDown() override { ClearDeviceState(); }
};
