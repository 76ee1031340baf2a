// Wire codec, capability table, reply parsers and frame cutting, checked against the device's
// documented behaviour rather than against the code's own tables.
#include "protocol/codec.h"
#include "protocol/devicestate.h"
#include "protocol/framecutter.h"
#include "protocol/parser.h"
#include "core/dialogs.h"
#include "core/language.h"
#include "core/paths.h"
#include "support/statesnapshot.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// The capability table written out as the data sheet gives it, independent of the code's form.

std::set<int> ParseList(const std::string& text) {
    // Parses a data-sheet list: comma-separated items, each either a single number or an inclusive
    // range lo-hi. Blank items are skipped, so "" gives an empty set, and "1-6, 8" gives 1 to 6
    // and 8. stoi skips leading spaces.
    std::set<int> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        if (item.find_first_not_of(' ') == std::string::npos) continue;
        const auto dash = item.find('-');
        const int lo = std::stoi(item.substr(0, dash));
        const int hi = dash == std::string::npos ? lo : std::stoi(item.substr(dash + 1));
        for (int k = lo; k <= hi; ++k) out.insert(k);
    }
    return out;
}

// One data-sheet row. Each text field is a ParseList list of present indices. The flags, in order,
// are pump mode, serialization and boolean-parameter support.
struct CapabilityRow {
    const char *outputs, *inputs, *alarms, *analog, *counters, *params, *boolParams;
    bool pump, serialization, boolFlag;
};

// Rows exist only for types 1 to 9. Any other type is expected to have an all-false capability
// set.
const std::map<int, CapabilityRow> kDataSheet = {
    {1, {"1-6", "1-6", "1-8", "1", "1, 2", "1-12", "2-5", true, false, true}},
    {2, {"1, 4, 5", "2, 3", "1-5", "", "2", "1-7", "2, 3", false, false, true}},
    {3, {"1, 3, 4", "2, 3, 4, 6", "1-6, 8", "1", "1, 2", "1-8, 10", "", true, false, false}},
    {4, {"1, 3, 4", "2, 3, 4, 6", "1-6, 8", "1", "1, 2", "1-8, 10", "2, 3, 4", true, false, true}},
    {5, {"1, 3, 4", "2, 3, 4, 6", "1, 2, 5, 6, 8", "1", "1, 2", "1-4, 8, 10", "2, 3, 4", true, false, true}},
    {6,
     {"1, 4, 5", "2, 3, 7, 8", "1-5, 9, 10", "", "2, 4, 5, 6", "1-7, 13, 14", "2, 3, 6, 7", false, false,
      true}},
    {7, {"1, 4", "2", "1, 2, 4, 5, 10, 11", "", "2, 4, 6", "1-6, 13, 14, 15", "2, 11", false, true, true}},
    {8, {"1-9", "1-9", "1-12", "1", "1-7", "1-11, 13-17", "2-8, 10", true, true, true}},
    {9,
     {"1, 3, 4", "2, 3, 11", "1-5, 10, 11", "", "1, 3, 5, 6", "1-7, 10, 13, 14, 15", "2, 3, 12", true, true,
      true}},
};

// Expected capability fields of a type, in snapshot form; types without a row have nothing.
StateSnapshot ExpectedCapabilities(int type) {
    StateSnapshot s;
    // Starting from the snapshot of an empty set gives the expectation every key a real snapshot
    // has. An index the code marks present but the sheet does not then shows as a difference.
    AddCapabilities(s, CapabilitySet{}); // every name, all false
    const auto it = kDataSheet.find(type);
    if (it == kDataSheet.end()) return s;
    const CapabilityRow& r = it->second;
    const std::pair<const char*, const char*> lists[] = {
        {"OutputPresent", r.outputs},
        {"InputPresent", r.inputs},
        {"AlarmPresent", r.alarms},
        {"AnalogPresent", r.analog},
        {"CounterPresent", r.counters},
        {"ParameterPresent", r.params},
        {"BoolParameterPresent", r.boolParams},
    };
    for (const auto& [field, text] : lists)
        for (int k : ParseList(text)) s[IndexedName(std::string("Capabilities.") + field, k)] = 1;
    s["Capabilities.HasPumpMode"] = r.pump;
    s["Capabilities.HasSerialization"] = r.serialization;
    s["Capabilities.HasBoolParameters"] = r.boolFlag;
    return s;
}

StateSnapshot Capabilities(const CapabilitySet& c) {
    StateSnapshot s;
    AddCapabilities(s, c);
    return s;
}

// ---------------------------------------------------------------------------------------------
// A recognisable starting state: every field holds a value no reply in the tables below would
// leave there by accident, so a stray write shows up.

const BaselineNumbers kBaseline = {5000, -1, 31, 12, 99, 'a'};

// Applies effects written as space-separated items to a snapshot:
//   Name=v  Name[k]=v  Name[a..b]=v  Name[a..b]=bits:0xNN (entry k = bit k-a)
//   Name[a..b]=seq:v (v, v+1, ...)   Caps=t (capabilities of type t from the data sheet)
void ApplyEffects(StateSnapshot& s, const std::string& effects) {
    // Every item must contain '=', and every name it touches must already be in the snapshot. A
    // misspelt field therefore fails the test instead of quietly adding a key.
    std::istringstream in(effects);
    std::string item;
    while (in >> item) {
        const auto eq = item.find('=');
        ASSERT_NE(eq, std::string::npos) << item;
        const std::string lhs = item.substr(0, eq);
        std::string rhs = item.substr(eq + 1);
        if (lhs == "Caps") {
            // Caps=t overwrites every capability key with type t's values from the data sheet,
            // including the false ones.
            for (const auto& [name, v] : ExpectedCapabilities(std::stoi(rhs))) s[name] = v;
            continue;
        }
        enum { Plain, Bits, Seq } kind = Plain;
        // rfind with start 0 only tests for the prefix.
        if (rhs.rfind("bits:", 0) == 0) {
            kind = Bits;
            rhs = rhs.substr(5);
        } else if (rhs.rfind("seq:", 0) == 0) {
            kind = Seq;
            rhs = rhs.substr(4);
        }
        // Base 0 accepts decimal or 0x hex, as in "0x12345678" or "bits:0xA5".
        const long long v = std::strtoll(rhs.c_str(), nullptr, 0);
        const auto br = lhs.find('[');
        if (br == std::string::npos) {
            ASSERT_TRUE(s.count(lhs)) << lhs;
            s[lhs] = v;
            continue;
        }
        const std::string name = lhs.substr(0, br);
        // Takes the text between the brackets, dropping the closing ']'. A single index such as
        // [7] gives lo = hi.
        const std::string range = lhs.substr(br + 1, lhs.size() - br - 2);
        const auto dots = range.find("..");
        const int lo = std::stoi(range.substr(0, dots));
        const int hi = dots == std::string::npos ? lo : std::stoi(range.substr(dots + 2));
        for (int k = lo; k <= hi; ++k) {
            const std::string key = IndexedName(name, k);
            ASSERT_TRUE(s.count(key)) << key;
            // For example, Inputs[1..16]=bits:0xA5 sets entries 1, 3, 6 and 8 to 1 and the other
            // twelve to 0, and SerialNote[1..22]=seq:65 sets 65, 66, … 86.
            s[key] = kind == Bits ? (v >> (k - lo)) & 1 : kind == Seq ? v + (k - lo) : v;
        }
    }
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Unknown (255), zero, every model, the first values past the models and high values, so each
// branch of AcceptsOn is met.
const std::vector<uint8_t> kStartTypes = {255, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 200, 254};

enum class AcceptedWhen { Always, FirstGeneration, SecondGeneration, Never };

// Follows the generation split the parsers are expected to use: 6 to 9 are second generation, 1 to
// 5 and 10 to 254 are first. Types 0 and 255 belong to neither, so only Always replies are
// accepted on them.
bool AcceptsOn(AcceptedWhen when, uint8_t type) {
    switch (when) {
    case AcceptedWhen::Always:
        return true;
    case AcceptedWhen::FirstGeneration:
        return (type >= 1 && type <= 5) || (type >= 10 && type <= 254);
    case AcceptedWhen::SecondGeneration:
        return type >= 6 && type <= 9;
    case AcceptedWhen::Never:
        return false;
    }
    return false;
}

// A reply frame, the starting types it must be accepted on, and the fields it sets.
struct ReplyCase {
    std::string frame;
    AcceptedWhen when;
    const char* effects; // what an accepted frame changes; nothing else may change
};

// The same 62 characters the Codec test expects from SerializationBlockText for serial 1, customer
// 258, day 5, month 6, year 24 and a note of spaces.
const std::string kSerialBlockSpaces = "01000000"
                                       "0201"
                                       "05"
                                       "06"
                                       "18" +
                                       Repeat("20", 22);
// 0x12345678 sent least significant byte first, customer 0xFFFF, 31/12/99, note 'A'..'V'.
std::string NoteAtoV() {
    // Each note character from 'A' to 'V' as a two-character nibble field, 44 characters in all.
    std::string s;
    for (int i = 0; i < 22; ++i) s += NibbleByteText(static_cast<uint8_t>('A' + i));
    return s;
}
const std::string kSerialBlockOrdered = "78563412"
                                        "????"
                                        "1?"
                                        "0<"
                                        "63" +
                                        NoteAtoV();

// Every frame is tried on every starting type. An accepted frame must change exactly the listed
// fields and a rejected one nothing. For example, "M05:5?00380" splits into type "05", inputs ":5"
// = 0xA5, analog "?0" = 240, outputs "03" and alarms "80".
const std::vector<ReplyCase> kReplies = {
    // Type reply: any value, no range test, capabilities left alone.
    {"T05", AcceptedWhen::Always, "DeviceType=5 TypeReceived=1"},
    {"T0:", AcceptedWhen::Always, "DeviceType=10 TypeReceived=1"},
    {"T??", AcceptedWhen::Always, "DeviceType=255 TypeReceived=1"},
    {"T00", AcceptedWhen::Always, "DeviceType=0 TypeReceived=1"},
    {"T5", AcceptedWhen::Never, ""},
    {"T005", AcceptedWhen::Never, ""},
    {"T0@", AcceptedWhen::Never, ""},
    {"T/5", AcceptedWhen::Never, ""},
    {"T", AcceptedWhen::Never, ""},
    {"U", AcceptedWhen::Always, "ResetAcknowledged=1"},
    {"U0", AcceptedWhen::Never, ""},
    {"X", AcceptedWhen::Always, ""},
    {"X0", AcceptedWhen::Never, ""},
    // First-generation monitor frame: 8-entry bit sets clear entries 9..16.
    {"M05:5?00380", AcceptedWhen::Always,
     "DeviceType=5 Inputs[1..16]=bits:0xA5 AnalogInputs[1]=240 Outputs[1..16]=bits:0x03 "
     "Alarms[1..16]=bits:0x80 Caps=5 MonitorFrameReceived=1"},
    {"M09:5?00380", AcceptedWhen::Always,
     "DeviceType=9 Inputs[1..16]=bits:0xA5 AnalogInputs[1]=240 Outputs[1..16]=bits:0x03 "
     "Alarms[1..16]=bits:0x80 Caps=9 MonitorFrameReceived=1"},
    // Types outside 1..9 fold into 0, with no capabilities, but the image is still stored.
    {"M??:5?00380", AcceptedWhen::Always,
     "DeviceType=0 Inputs[1..16]=bits:0xA5 AnalogInputs[1]=240 Outputs[1..16]=bits:0x03 "
     "Alarms[1..16]=bits:0x80 Caps=0 MonitorFrameReceived=1"},
    {"M0::5?00380", AcceptedWhen::Always,
     "DeviceType=0 Inputs[1..16]=bits:0xA5 AnalogInputs[1]=240 Outputs[1..16]=bits:0x03 "
     "Alarms[1..16]=bits:0x80 Caps=0 MonitorFrameReceived=1"},
    {"M00:5?00380", AcceptedWhen::Always,
     "DeviceType=0 Inputs[1..16]=bits:0xA5 AnalogInputs[1]=240 Outputs[1..16]=bits:0x03 "
     "Alarms[1..16]=bits:0x80 Caps=0 MonitorFrameReceived=1"},
    {"M05:5?0038", AcceptedWhen::Never, ""},
    {"M05:5?003800", AcceptedWhen::Never, ""},
    {"M05:5?0038@", AcceptedWhen::Never, ""},
    {"M/5:5?00380", AcceptedWhen::Never, ""},
    // Second-generation monitor frame.
    {"m07:55:0110?:::80010?0?", AcceptedWhen::Always,
     "DeviceType=7 Inputs[1..16]=bits:0xA55A AnalogInputs[1]=1 AnalogInputs[2]=16 AnalogInputs[3]=250 "
     "AnalogInputs[4]=170 Outputs[1..16]=bits:0x8001 Alarms[1..16]=bits:0x0F0F Caps=7 "
     "MonitorFrameReceived=1"},
    {"m??:55:0110?:::80010?0?", AcceptedWhen::Always,
     "DeviceType=0 Inputs[1..16]=bits:0xA55A AnalogInputs[1]=1 AnalogInputs[2]=16 AnalogInputs[3]=250 "
     "AnalogInputs[4]=170 Outputs[1..16]=bits:0x8001 Alarms[1..16]=bits:0x0F0F Caps=0 "
     "MonitorFrameReceived=1"},
    {"m07:55:0110?:::80010?0A", AcceptedWhen::Never, ""}, // bad alarm field rejects the whole frame
    {"m07:55:0110?:::80010?0", AcceptedWhen::Never, ""},
    {"m07:55:0110?:::80010?0?0", AcceptedWhen::Never, ""},
    // Numeric parameter read and write, both generations.
    {"R03:0042", AcceptedWhen::Always, "Parameters[3]=42 ParameterReadIndex=3"},
    {"R17:9999", AcceptedWhen::Always, "Parameters[17]=9999 ParameterReadIndex=17"},
    {"R01:0000", AcceptedWhen::Always, "Parameters[1]=0 ParameterReadIndex=1"},
    {"R00:0042", AcceptedWhen::Never, ""},
    {"R18:0042", AcceptedWhen::Never, ""},
    {"R18:0100", AcceptedWhen::Never, ""},
    {"R05:10000", AcceptedWhen::Never, ""},
    {"R05-0100", AcceptedWhen::Never, ""},
    {"R05:01x0", AcceptedWhen::Never, ""},
    {"R0x:0042", AcceptedWhen::Never, ""},
    {"R05:-100", AcceptedWhen::Never, ""},
    {"R5:0042", AcceptedWhen::Never, ""},
    {"W07", AcceptedWhen::Always, "ParameterWrittenIndex=7"},
    {"W17", AcceptedWhen::Always, "ParameterWrittenIndex=17"},
    {"W00", AcceptedWhen::Never, ""},
    {"W18", AcceptedWhen::Never, ""},
    {"W7", AcceptedWhen::Never, ""},
    {"W007", AcceptedWhen::Never, ""},
    {"W0x", AcceptedWhen::Never, ""},
    // First generation (also 10..254): inputs 9..16 and analog 2..4 are not carried.
    {"I:5?0", AcceptedWhen::FirstGeneration, "Inputs[1..8]=bits:0xA5 AnalogInputs[1]=240 InputsReceived=1"},
    {"I:5?", AcceptedWhen::Never, ""},
    {"I:5?00", AcceptedWhen::Never, ""},
    {"I:5?@", AcceptedWhen::Never, ""},
    {"I", AcceptedWhen::Never, ""},
    // Counters 3..8 keep their "not read" -1.
    {"H04=2;>>?", AcceptedWhen::FirstGeneration, "Counters[1]=1234 Counters[2]=48879 CountersReceived=1"},
    {"H04=2;>>", AcceptedWhen::Never, ""},
    {"H04=2;>>?0", AcceptedWhen::Never, ""},
    {"H04=2;>>@", AcceptedWhen::Never, ""},
    {"F@", AcceptedWhen::FirstGeneration, "OutputAcknowledged=16"},
    {"F1", AcceptedWhen::FirstGeneration, "OutputAcknowledged=1"},
    {"F:", AcceptedWhen::FirstGeneration, "OutputAcknowledged=10"},
    {"F0", AcceptedWhen::Never, ""},
    {"FA", AcceptedWhen::Never, ""},
    {"F/", AcceptedWhen::Never, ""},
    {"L3:1", AcceptedWhen::FirstGeneration, "BoolParameters[3]=1 BoolParameterReadIndex=3"},
    {"L<:0", AcceptedWhen::FirstGeneration, "BoolParameters[12]=0 BoolParameterReadIndex=12"},
    {"L1:1", AcceptedWhen::FirstGeneration, "BoolParameters[1]=1 BoolParameterReadIndex=1"},
    {"L=:0", AcceptedWhen::Never, ""},
    {"L0:1", AcceptedWhen::Never, ""},
    {"L3;1", AcceptedWhen::Never, ""},
    {"L3:2", AcceptedWhen::Never, ""},
    {"L3:", AcceptedWhen::Never, ""},
    {"L3:10", AcceptedWhen::Never, ""},
    {"B<", AcceptedWhen::FirstGeneration, "BoolParameterWrittenIndex=12"},
    {"B1", AcceptedWhen::FirstGeneration, "BoolParameterWrittenIndex=1"},
    {"B=", AcceptedWhen::Never, ""},
    {"B0", AcceptedWhen::Never, ""},
    {"B12", AcceptedWhen::Never, ""},
    // Second generation.
    {"i:55:0110?:::", AcceptedWhen::SecondGeneration,
     "Inputs[1..16]=bits:0xA55A AnalogInputs[1]=1 AnalogInputs[2]=16 AnalogInputs[3]=250 AnalogInputs[4]=170 "
     "InputsReceived=1"},
    {"i:55:0110?::", AcceptedWhen::Never, ""},
    {"i:55:0110?::@", AcceptedWhen::Never, ""},
    {"h0001001001001000"
     "04=2;>>?????0000",
     AcceptedWhen::SecondGeneration,
     "Counters[1]=1 Counters[2]=16 Counters[3]=256 Counters[4]=4096 Counters[5]=1234 Counters[6]=48879 "
     "Counters[7]=65535 Counters[8]=0 CountersReceived=1"},
    {"h0001001001001000"
     "04=2;>>?????000",
     AcceptedWhen::Never, ""},
    {"h0001001001001000"
     "04=2;>>?????000@",
     AcceptedWhen::Never, ""},
    {"h@001001001001000"
     "04=2;>>?????0000",
     AcceptedWhen::Never, ""},
    {"F16", AcceptedWhen::SecondGeneration, "OutputAcknowledged=16"},
    {"F01", AcceptedWhen::SecondGeneration, "OutputAcknowledged=1"},
    {"F10", AcceptedWhen::SecondGeneration, "OutputAcknowledged=10"},
    {"F00", AcceptedWhen::Never, ""},
    {"F17", AcceptedWhen::Never, ""},
    {"F1x", AcceptedWhen::Never, ""},
    {"F016", AcceptedWhen::Never, ""},
    {"l03:1", AcceptedWhen::SecondGeneration, "BoolParameters[3]=1 BoolParameterReadIndex=3"},
    {"l12:0", AcceptedWhen::SecondGeneration, "BoolParameters[12]=0 BoolParameterReadIndex=12"},
    {"l13:0", AcceptedWhen::Never, ""},
    {"l00:1", AcceptedWhen::Never, ""},
    {"l03:2", AcceptedWhen::Never, ""},
    {"l03;1", AcceptedWhen::Never, ""},
    {"l3:1", AcceptedWhen::Never, ""},
    {"l03:10", AcceptedWhen::Never, ""},
    {"b12", AcceptedWhen::SecondGeneration, "BoolParameterWrittenIndex=12"},
    {"b01", AcceptedWhen::SecondGeneration, "BoolParameterWrittenIndex=1"},
    {"b13", AcceptedWhen::Never, ""},
    {"b00", AcceptedWhen::Never, ""},
    {"b1", AcceptedWhen::Never, ""},
    {"b123", AcceptedWhen::Never, ""},
    {"z", AcceptedWhen::SecondGeneration, "PartialCountersReset=1"},
    {"z0", AcceptedWhen::Never, ""},
    {"p", AcceptedWhen::SecondGeneration, "SerializationWritten=1"},
    {"p0", AcceptedWhen::Never, ""},
    {"q" + kSerialBlockSpaces, AcceptedWhen::SecondGeneration,
     "SerialNumber=1 CustomerCode=258 ProductionDay=5 ProductionMonth=6 ProductionYear=24 "
     "SerialNote[1..22]=32 "
     "SerializationReceived=1"},
    {"q" + kSerialBlockOrdered, AcceptedWhen::SecondGeneration,
     "SerialNumber=0x12345678 CustomerCode=65535 ProductionDay=31 ProductionMonth=12 ProductionYear=99 "
     "SerialNote[1..22]=seq:65 SerializationReceived=1"},
    {"q" + kSerialBlockSpaces.substr(1), AcceptedWhen::Never, ""},
    {"q" + kSerialBlockSpaces + "0", AcceptedWhen::Never, ""},
    {"q" + kSerialBlockSpaces.substr(0, 61) + "@", AcceptedWhen::Never, ""},
    {"q" + kSerialBlockSpaces.substr(0, 30) + "x" + kSerialBlockSpaces.substr(31), AcceptedWhen::Never, ""},
    // Letters that are requests only, and nothing at all.
    {"S1", AcceptedWhen::Never, ""},
    {"s01", AcceptedWhen::Never, ""},
    {"N1", AcceptedWhen::Never, ""},
    {"n01", AcceptedWhen::Never, ""},
    {"", AcceptedWhen::Never, ""},
    {"xy", AcceptedWhen::Never, ""},
};

class DeviceStateTest : public ::testing::Test {
  protected:
    // DeviceState is global, so it is cleared both before and after each test, leaving no values
    // behind for the next one.
    void SetUp() override { ClearDeviceState(); }
    void TearDown() override { ClearDeviceState(); }
};

// ---------------------------------------------------------------------------------------------
// Codec

TEST(Codec, NibbleFieldsEncodeHighNibbleFirst) {
    // Each nibble is written as '0' plus its value, so 10 to 15 become ':' through '?', and 0xA5
    // gives ":5". A word is four such characters, high nibble first.
    const struct {
        unsigned value;
        const char* n2;
        const char* n4;
    } cases[] = {
        {0x00, "00", "0000"},
        {0xA5, ":5", "00:5"},
        {0xFF, "??", "00??"},
        {0x3C, "3<", "003<"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NibbleByteText(static_cast<uint8_t>(c.value)), c.n2) << c.value;
        EXPECT_EQ(NibbleWordText(static_cast<uint16_t>(c.value)), c.n4) << c.value;
    }
    EXPECT_EQ(NibbleWordText(0xBEEF), ";>>?");
    EXPECT_EQ(NibbleWordText(1234), "04=2");
    EXPECT_EQ(NibbleWordText(0xFFFF), "????");
}

TEST(Codec, NibbleFieldsDecodeAndAdvanceTheCursor) {
    // The cursor is the frame position to read from. Each decode moves it past its field: four for
    // a word, two for a byte. Position 1 is just after the frame letter.
    int cursor = 1;
    bool error = false;
    EXPECT_EQ(DecodeNibbleWord("H04=2;>>?", cursor, error), 1234);
    EXPECT_EQ(cursor, 5);
    EXPECT_EQ(DecodeNibbleWord("H04=2;>>?", cursor, error), 0xBEEF);
    EXPECT_EQ(cursor, 9);
    EXPECT_FALSE(error);

    cursor = 1;
    EXPECT_EQ(DecodeNibbleByte("T:5", cursor, error), 0xA5);
    EXPECT_EQ(cursor, 3);
    EXPECT_FALSE(error);
}

TEST(Codec, EveryByteAndManyWordsRoundTrip) {
    for (int b = 0; b <= 255; ++b) {
        const std::string f = "x" + NibbleByteText(static_cast<uint8_t>(b));
        int cursor = 1;
        bool error = false;
        EXPECT_EQ(DecodeNibbleByte(f, cursor, error), b);
        EXPECT_FALSE(error);
    }
    // A step of 264 visits 249 words from 0 to 65472, with the high and low bytes both varying.
    for (int w = 0; w <= 0xFFFF; w += 0x0101 + 7) {
        const std::string f = "x" + NibbleWordText(static_cast<uint16_t>(w));
        int cursor = 1;
        bool error = false;
        EXPECT_EQ(DecodeNibbleWord(f, cursor, error), w);
        EXPECT_FALSE(error);
    }
}

TEST(Codec, BadCharacterSetsAStickyErrorButTheCursorStillAdvances) {
    const struct {
        const char* frame;
        int badField; // 0-based N2 field holding the bad character
    } cases[] = {
        {"x0@3033", 0},
        {"x/03033", 0},
        {"x30A033", 1},
        {"x3030 3", 2},
        {"x3030\x80"
         "3",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        int cursor = 1;
        bool error = false;
        // Three byte fields are read in turn. From the bad field on, the error flag stays set and
        // each field reads as 0, while the cursor still moves two places per field. In "x30A033",
        // field 0 is 0x30 and field 1 fails on 'A'.
        for (int field = 0; field < 3; ++field) {
            const uint8_t v = DecodeNibbleByte(c.frame, cursor, error);
            EXPECT_EQ(cursor, 1 + 2 * (field + 1));
            EXPECT_EQ(error, field >= c.badField);
            if (field >= c.badField)
                EXPECT_EQ(v, 0) << "field read while the error is set yields 0";
            else
                EXPECT_EQ(v, 0x30);
        }
    }
    // Reading past the end is an error too, and the cursor moves on regardless.
    int cursor = 3;
    bool error = false;
    EXPECT_EQ(DecodeNibbleWord("x0000", cursor, error), 0);
    EXPECT_TRUE(error);
    EXPECT_EQ(cursor, 7);
    // A valid field after a bad one still yields 0.
    error = true;
    cursor = 1;
    EXPECT_EQ(DecodeNibbleWord("x04=2", cursor, error), 0);
    EXPECT_TRUE(error);
}

TEST(Codec, DecimalFields) {
    const struct {
        const char* text;
        int pos, width, expected;
    } cases[] = {
        {"R07:1234", 1, 2, 7},  {"R07:1234", 4, 4, 1234}, {"R00:0000", 4, 4, 0},  {"R99:9999", 1, 2, 99},
        {"R0a:1234", 1, 2, -1}, {"R07:12 4", 4, 4, -1},   {"R07:-123", 4, 4, -1}, {"R07:123", 4, 4, -1},
        {"R07", 1, 3, -1},      {"R07:1:34", 4, 4, -1},
    };
    // DecodeDecimal reads width digits starting at pos. Any non-digit, a sign, a space or running
    // off the end gives -1, as "R07" with width 3 from position 1 does.
    for (const auto& c : cases)
        EXPECT_EQ(DecodeDecimal(c.text, c.pos, c.width), c.expected)
            << c.text << " @" << c.pos << "+" << c.width;
}

TEST(Codec, SerializationBlockHasTheDocumentedText) {
    SerializationData d;
    d.SerialNumber = 1;
    d.CustomerCode = 258;
    d.ProductionDay = 5;
    d.ProductionMonth = 6;
    d.ProductionYear = 24;
    d.SerialNote.fill(' ');
    const std::string text = SerializationBlockText(d);
    EXPECT_EQ(text, "01000000"
                    "0201"
                    "05"
                    "06"
                    "18" +
                        Repeat("20", 22));
    // 8 + 4 + 2 + 2 + 2 + 44 characters: serial, customer, day, month, year and the 22-byte note.
    EXPECT_EQ(text.size(), 62u);
}

TEST(Codec, SerializationBlockRoundTrips) {
    SerializationData d;
    d.SerialNumber = -2;      // all four bytes travel
    d.CustomerCode = 0x1ABCD; // only the low 16 bits travel
    d.ProductionDay = 31;
    d.ProductionMonth = 12;
    d.ProductionYear = 99;
    for (int i = 0; i < 22; ++i) d.SerialNote[i] = static_cast<uint8_t>(i * 11 + 1);
    d.SerialNote[21] = 0xFF;
    const std::string text = SerializationBlockText(d);
    // Both numbers travel low byte first: the serial's lowest byte 0xFE comes first, and customer
    // 0xABCD appears as 0xCD then 0xAB.
    EXPECT_EQ(text.substr(0, 12), "?>??????"
                                  "<=:;");

    SerializationData back;
    ASSERT_TRUE(DecodeSerializationBlock("q" + text, 1, back));
    EXPECT_EQ(back.SerialNumber, -2);
    EXPECT_EQ(back.CustomerCode, 0xABCD);
    EXPECT_EQ(back.ProductionDay, 31);
    EXPECT_EQ(back.ProductionMonth, 12);
    EXPECT_EQ(back.ProductionYear, 99);
    EXPECT_EQ(back.SerialNote, d.SerialNote);

    std::string bad = "q" + text;
    // With "q" at 0 the note starts at position 19, so position 40 is inside the note. A bad
    // character there still fails the whole block.
    bad[40] = 'Z';
    EXPECT_FALSE(DecodeSerializationBlock(bad, 1, back));
    // 62 characters including "q" leave 61 for a 62-character block.
    EXPECT_FALSE(DecodeSerializationBlock(("q" + text).substr(0, 62), 1, back)) << "one character short";
}

TEST(Codec, ZeroPadDecimal) {
    const struct {
        long long n;
        int width;
        const char* expected;
    } cases[] = {{7, 2, "07"},    {0, 2, "00"},      {17, 2, "17"},
                 {123, 2, "123"}, {1234, 4, "1234"}, {5, 4, "0005"}};
    // The width only pads. A longer number is kept whole, so 123 at width 2 stays "123".
    for (const auto& c : cases) EXPECT_EQ(ZeroPadDecimal(c.n, c.width).toStdString(), c.expected);
}

// ---------------------------------------------------------------------------------------------
// Capability table

TEST_F(DeviceStateTest, CapabilitiesOfEveryTypeMatchTheDataSheet) {
    // The modelled types plus zero, values just past the models, high values and the unknown 255.
    std::vector<int> types = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 200, 254, 255};
    for (int type : types) {
        SCOPED_TRACE("type " + std::to_string(type));
        EXPECT_EQ(Differences(ExpectedCapabilities(type), Capabilities(CapabilitiesOf(type))), "");

        // The shared record too; start from another model's set so stale entries would show.
        DeviceState.DeviceType = 8;
        UpdateCapabilities();
        DeviceState.DeviceType = static_cast<uint8_t>(type);
        UpdateCapabilities();
        StateSnapshot shared;
        AddCapabilities(shared, DeviceState.Capabilities);
        EXPECT_EQ(Differences(ExpectedCapabilities(type), shared), "");
    }
}

TEST(Capabilities, TypesThreeAndFourDifferOnlyInBooleanParameters) {
    // Types 3 and 4 share every other field on the data sheet, so any further difference would be
    // a slip in the table.
    const StateSnapshot three = Capabilities(CapabilitiesOf(3));
    const StateSnapshot four = Capabilities(CapabilitiesOf(4));
    std::set<std::string> differing;
    for (const auto& [name, v] : three)
        if (four.at(name) != v) differing.insert(name);
    const std::set<std::string> expected = {
        "Capabilities.BoolParameterPresent[2]", "Capabilities.BoolParameterPresent[3]",
        "Capabilities.BoolParameterPresent[4]", "Capabilities.HasBoolParameters"};
    EXPECT_EQ(differing, expected);
}

TEST(Capabilities, NamedGapsOfTheTable) {
    const CapabilitySet eight = CapabilitiesOf(8);
    EXPECT_TRUE(eight.ParameterPresent[11]);
    EXPECT_FALSE(eight.ParameterPresent[12]);
    EXPECT_TRUE(eight.ParameterPresent[13]);
    // All 256 type values, none of which may mark boolean parameter 1 or counter 8 present.
    for (int type = 0; type <= 255; ++type) {
        const CapabilitySet c = CapabilitiesOf(type);
        EXPECT_FALSE(c.BoolParameterPresent[1]) << type;
        EXPECT_FALSE(c.CounterPresent[8]) << type;
    }
}

TEST_F(DeviceStateTest, UpdateCapabilitiesLeavesTheImageAlone) {
    // The baseline puts type 1 and its image in place. Changing to type 7 and refreshing may then
    // alter only DeviceType and the capability fields.
    SetBaseline(1, kBaseline);
    StateSnapshot expected = TakeSnapshot();
    DeviceState.DeviceType = 7;
    UpdateCapabilities();
    ApplyEffects(expected, "DeviceType=7 Caps=7");
    EXPECT_EQ(Differences(expected, TakeSnapshot()), "");
}

TEST(DeviceTypes, SecondGenerationIsSixToNine) {
    for (int t = 0; t <= 255; ++t) {
        DeviceState.DeviceType = static_cast<uint8_t>(t);
        EXPECT_EQ(IsSecondGeneration(), t >= 6 && t <= 9) << t;
    }
    // This test does not use the DeviceStateTest fixture, so it clears the shared state itself.
    ClearDeviceState();
}

class DeviceTypeNameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("def"));
        // LanguageIndex picks the text column after the key. Index 1 gives "Not recognised" and
        // index 0 the first text, as the later test shows with "a".
        WriteTable(
            "STR_DESCR_QLM_NON_RICONOSCIUTO;Non riconosciuto;Not recognised;Inconnu;Desconocido;Unbekannt\n");
        SetProgramDir(dir.path());
        savedLanguage = LanguageIndex;
        // LanguageIndex is global, so its earlier value is saved here and restored in TearDown.
        LanguageIndex = 1;
    }
    void TearDown() override {
        LanguageIndex = savedLanguage;
        SetProgramDir(QString());
    }
    void WriteTable(const QByteArray& content) {
        QFile f(dir.filePath(QStringLiteral("def/LingueQLM.csv")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QTemporaryDir dir;
    uint8_t savedLanguage = 0;
    ScriptedDialogs dialogs;
    // Declared after dialogs, so it is built after it and destroyed before it.
    DialogsGuard guard{&dialogs};
};

TEST_F(DeviceTypeNameTest, ModelsHaveFixedNamesAndOthersTheNotRecognisedText) {
    for (int t = 1; t <= 9; ++t)
        EXPECT_EQ(DeviceTypeName(static_cast<uint8_t>(t)), QStringLiteral("QLM M%1").arg(t));
    // The unknown type 255 gives an empty name and needs no table text.
    EXPECT_EQ(DeviceTypeName(255), QString());
    EXPECT_TRUE(DeviceTypeName(255).isEmpty());
    for (int t : {0, 10, 200, 254}) EXPECT_EQ(DeviceTypeName(static_cast<uint8_t>(t)), "Not recognised") << t;
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(DeviceTypeNameTest, NotRecognisedTextIsLookedUpEachTime) {
    EXPECT_EQ(DeviceTypeName(0), "Not recognised");
    WriteTable("STR_DESCR_QLM_NON_RICONOSCIUTO;a;Unknown model;c;d;e\n");
    // The table is read again on each call, so rewriting the file changes the very next result.
    EXPECT_EQ(DeviceTypeName(0), "Unknown model");
    LanguageIndex = 0;
    EXPECT_EQ(DeviceTypeName(200), "a");
}

TEST_F(DeviceTypeNameTest, KnownTypesNeedNoTable) {
    // With the table gone, types 1 to 9 and 255 still resolve without any dialog. Only a type that
    // needs the not-recognised text reports the missing file and gets an empty name.
    QFile::remove(dir.filePath(QStringLiteral("def/LingueQLM.csv")));
    EXPECT_EQ(DeviceTypeName(255), QString());
    EXPECT_EQ(DeviceTypeName(4), "QLM M4");
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_EQ(DeviceTypeName(0), QString());
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList{"FILE LINGUA NON TROVATO: Error 2"});
}

// ---------------------------------------------------------------------------------------------
// Reply parsers

std::string Printable(const std::string& s) {
    // Gives frames holding control or non-ASCII bytes a readable form for SCOPED_TRACE messages.
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

TEST_F(DeviceStateTest, EveryReplyOnEveryStartingType) {
    for (const ReplyCase& c : kReplies) {
        for (uint8_t type : kStartTypes) {
            SCOPED_TRACE("frame \"" + Printable(c.frame) + "\" on type " + std::to_string(type));
            // Each frame starts from the same baseline. If the frame should be accepted, its
            // listed effects are applied to the expectation. OfferFrame's result and the resulting
            // state must then both match, so a stray write to any other field fails.
            SetBaseline(type, kBaseline);
            StateSnapshot expected = TakeSnapshot();
            const bool accept = AcceptsOn(c.when, type);
            if (accept) ApplyEffects(expected, c.effects);

            EXPECT_EQ(OfferFrame(c.frame), accept);
            EXPECT_EQ(Differences(expected, TakeSnapshot()), "");
        }
    }
}

TEST_F(DeviceStateTest, EachParserRejectsTheOthersLetters) {
    using Parser = bool (*)(std::string_view);
    const struct {
        const char* name;
        Parser parse;
        std::vector<std::string> foreign;
    } cases[] = {
        {"common",
         ParseCommonReply,
         {"I:5?0", "H04=2;>>?", "F@", "F16", "L3:1", "B<", "z", "p", "b12", "l03:1"}},
        {"first",
         ParseFirstGenerationReply,
         {"T05", "U", "X", "R03:0042", "W07", "M05:5?00380", "i:55:0110?:::", "F16", "z", "p", "l03:1",
          "b12"}},
        {"second",
         ParseSecondGenerationReply,
         {"T05", "U", "X", "R03:0042", "W07", "m07:55:0110?:::80010?0?", "I:5?0", "F@", "L3:1", "B<",
          "H04=2;>>?"}},
    };
    for (const auto& c : cases) {
        for (const std::string& frame : c.foreign) {
            SCOPED_TRACE(std::string(c.name) + " parser, frame " + frame);
            // The baseline type is 7 for the second-generation parser and 3 for the other two.
            SetBaseline(c.parse == ParseSecondGenerationReply ? 7 : 3, kBaseline);
            const StateSnapshot before = TakeSnapshot();
            EXPECT_FALSE(c.parse(frame));
            EXPECT_EQ(Differences(before, TakeSnapshot()), "");
        }
    }
}

TEST_F(DeviceStateTest, TheParserIsChosenFromTheTypeOfThatMoment) {
    // Starting from unknown, each type reply switches the parser. On 10 the first-generation "I"
    // is accepted, on 8 the second-generation "z" is. A monitor frame for an unknown type folds
    // the type to 0, where neither is accepted.
    SetBaseline(255, kBaseline);
    EXPECT_FALSE(OfferFrame("I:5?0"));
    ASSERT_TRUE(OfferFrame("T0:"));
    // Unary plus promotes the uint8_t to int, so gtest prints a number rather than a character.
    EXPECT_EQ(+DeviceState.DeviceType, 10);
    EXPECT_TRUE(OfferFrame("I:5?0")) << "type 10 parses as first generation";
    EXPECT_FALSE(OfferFrame("z"));
    ASSERT_TRUE(OfferFrame("T08"));
    EXPECT_TRUE(OfferFrame("z"));
    EXPECT_FALSE(OfferFrame("I:5?0"));
    ASSERT_TRUE(OfferFrame("M??:5?00380"));
    EXPECT_EQ(+DeviceState.DeviceType, 0);
    EXPECT_FALSE(OfferFrame("I:5?0"));
    EXPECT_FALSE(OfferFrame("z"));
}

TEST_F(DeviceStateTest, ARepeatedOrUnaskedReplyIsAppliedAgain) {
    SetBaseline(3, kBaseline);
    ASSERT_TRUE(OfferFrame("R03:0042"));
    // The reply is applied again even though nothing asked for it, overwriting the cleared value
    // and index.
    DeviceState.ParameterReadIndex = 0;
    DeviceState.Parameters[3] = 0;
    ASSERT_TRUE(OfferFrame("R03:0042"));
    EXPECT_EQ(DeviceState.Parameters[3], 42);
    EXPECT_EQ(+DeviceState.ParameterReadIndex, 3);
}

// ---------------------------------------------------------------------------------------------
// Frame cutting, one receive cycle per ReceiveOneFrame call

// Bytes as the channel would hand them out; -1 entries are "nothing waiting right now".
class ScriptedRx {
  public:
    // Stands in for the channel's byte source. Each call returns the next entry, and a -1 entry,
    // or running out, means nothing is waiting.
    explicit ScriptedRx(std::vector<int> script) : script_(std::move(script)) {}
    static ScriptedRx Of(const std::string& bytes) {
        std::vector<int> s;
        for (unsigned char c : bytes) s.push_back(c);
        return ScriptedRx(s);
    }
    int operator()() { return pos_ < script_.size() ? script_[pos_++] : -1; }
    size_t Remaining() const { return script_.size() - pos_; }

  private:
    std::vector<int> script_;
    size_t pos_ = 0;
};

struct Cycle {
    bool completed, accepted;
};

// Runs ReceiveOneFrame cycles times, noting for each cycle whether a frame was completed and
// whether it was accepted.
std::vector<Cycle> RunCycles(FrameCutter& cutter, ScriptedRx& rx, int cycles) {
    std::vector<Cycle> out;
    for (int i = 0; i < cycles; ++i) {
        Cycle c{};
        c.accepted = ReceiveOneFrame(cutter, rx, &c.completed);
        out.push_back(c);
    }
    return out;
}

class FrameCuttingTest : public DeviceStateTest {
  protected:
    FrameCutter cutter;
};

TEST_F(FrameCuttingTest, AFrameSplitAcrossCyclesIsAssembled) {
    SetBaseline(255, kBaseline);
    // Each -1 ends a cycle, so 'T', '0' and '5' each arrive in a cycle of their own and the CR in
    // the fourth.
    ScriptedRx rx({'T', -1, '0', -1, '5', -1, '\r'});
    const auto early = RunCycles(cutter, rx, 3);
    for (const Cycle& c : early) EXPECT_FALSE(c.completed);
    EXPECT_EQ(+DeviceState.DeviceType, 255) << "nothing applied before the CR";
    const auto last = RunCycles(cutter, rx, 1);
    EXPECT_TRUE(last[0].completed);
    EXPECT_TRUE(last[0].accepted);
    EXPECT_EQ(+DeviceState.DeviceType, 5);
    EXPECT_TRUE(DeviceState.TypeReceived);
}

TEST_F(FrameCuttingTest, NoiseBeforeAStartLetterIsDropped) {
    SetBaseline(255, kBaseline);
    // No frame has started, so 'x' and 'y' are dropped. 'z' is a start letter and begins a frame.
    for (unsigned char b : std::string("xyz")) cutter.Feed(b);
    EXPECT_EQ(cutter.Frame(), "z") << "z is a start letter and restarts the frame";
    auto rx = ScriptedRx::Of("T05\r");
    EXPECT_TRUE(ReceiveOneFrame(cutter, rx));
    EXPECT_EQ(+DeviceState.DeviceType, 5);

    FrameCutter fresh;
    auto rx2 = ScriptedRx::Of("xyzT05\r");
    SetBaseline(255, kBaseline);
    EXPECT_TRUE(ReceiveOneFrame(fresh, rx2));
    EXPECT_EQ(+DeviceState.DeviceType, 5);
}

TEST_F(FrameCuttingTest, LineFeedAfterCrSpoilsOnlyTheStaleBuffer) {
    SetBaseline(255, kBaseline);
    auto rx = ScriptedRx::Of("T05\r\nU\r");
    const auto cycles = RunCycles(cutter, rx, 3);
    EXPECT_TRUE(cycles[0].accepted);
    EXPECT_TRUE(cycles[1].completed);
    EXPECT_TRUE(cycles[1].accepted) << "U restarted the frame after the line feed";
    EXPECT_TRUE(DeviceState.ResetAcknowledged);
    EXPECT_FALSE(cycles[2].completed);

    // Without a new start letter the line feed makes the next CR deliver a wrong-length frame.
    FrameCutter other;
    SetBaseline(255, kBaseline);
    // '\n' is not a start letter, so it is appended to the stale "T05". The next CR then delivers
    // "T05\n", which has the wrong length.
    auto rx2 = ScriptedRx::Of("T05\r\n\r");
    const auto c2 = RunCycles(other, rx2, 2);
    EXPECT_TRUE(c2[0].accepted);
    EXPECT_TRUE(c2[1].completed);
    EXPECT_FALSE(c2[1].accepted);
    EXPECT_EQ(other.Frame(), "T05\n");
}

TEST_F(FrameCuttingTest, ASecondCrDeliversTheSameFrameAgain) {
    SetBaseline(255, kBaseline);
    // A CR leaves the collected bytes in place, so a second CR delivers the same frame again.
    auto rx = ScriptedRx::Of("T05\r\r");
    EXPECT_TRUE(ReceiveOneFrame(cutter, rx));
    DeviceState.TypeReceived = false;
    DeviceState.DeviceType = 255;
    EXPECT_TRUE(ReceiveOneFrame(cutter, rx));
    EXPECT_TRUE(DeviceState.TypeReceived);
    EXPECT_EQ(+DeviceState.DeviceType, 5);
}

TEST_F(FrameCuttingTest, AnOverlongFrameIsCappedAndDropped) {
    SetBaseline(3, kBaseline);
    const StateSnapshot before = TakeSnapshot();
    // An 'R' and 200 digits overflow the buffer. Collection stops at Capacity bytes, 'R' plus 124
    // digits, and the CR delivers a frame that is then rejected.
    auto rx = ScriptedRx::Of("R" + std::string(200, '5') + "\r");
    bool completed = false;
    EXPECT_FALSE(ReceiveOneFrame(cutter, rx, &completed));
    EXPECT_TRUE(completed);
    EXPECT_EQ(cutter.FrameLength, FrameCutter::Capacity);
    EXPECT_EQ(cutter.Frame(), "R" + std::string(124, '5'));
    EXPECT_EQ(Differences(before, TakeSnapshot()), "");

    auto next = ScriptedRx::Of("W07\r");
    EXPECT_TRUE(ReceiveOneFrame(cutter, next)) << "the next start letter recovers";
    EXPECT_EQ(+DeviceState.ParameterWrittenIndex, 7);
}

TEST_F(FrameCuttingTest, AtMostOneFramePerCycleTheRestStaysQueued) {
    SetBaseline(3, kBaseline);
    // Each cycle stops after one CR. The first takes "T05\r", leaving 4 of the 8 bytes, and the
    // next takes "U\r", leaving 2.
    auto rx = ScriptedRx::Of("T05\rU\rX\r");
    EXPECT_TRUE(ReceiveOneFrame(cutter, rx));
    EXPECT_EQ(rx.Remaining(), 4u);
    EXPECT_FALSE(DeviceState.ResetAcknowledged);
    EXPECT_TRUE(ReceiveOneFrame(cutter, rx));
    EXPECT_TRUE(DeviceState.ResetAcknowledged);
    EXPECT_EQ(rx.Remaining(), 2u);
    EXPECT_TRUE(ReceiveOneFrame(cutter, rx));
    EXPECT_EQ(rx.Remaining(), 0u);
    bool completed = true;
    EXPECT_FALSE(ReceiveOneFrame(cutter, rx, &completed));
    EXPECT_FALSE(completed);
}

TEST_F(FrameCuttingTest, MonitorFrameIdentifiesTheDeviceWhileInputsReplyWaits) {
    SetBaseline(255, kBaseline);
    const StateSnapshot before = TakeSnapshot();
    // On the unknown type the second-generation inputs reply is completed but rejected. The
    // monitor frame then sets type 7, after which the same reply is accepted.
    auto inputs = ScriptedRx::Of("i:55:0110?:::\r");
    bool completed = false;
    EXPECT_FALSE(ReceiveOneFrame(cutter, inputs, &completed));
    EXPECT_TRUE(completed);
    EXPECT_EQ(Differences(before, TakeSnapshot()), "");

    auto monitor = ScriptedRx::Of("m07:55:0110?:::80010?0?\r");
    EXPECT_TRUE(ReceiveOneFrame(cutter, monitor));
    EXPECT_EQ(+DeviceState.DeviceType, 7);
    EXPECT_TRUE(DeviceState.MonitorFrameReceived);

    auto again = ScriptedRx::Of("i:55:0110?:::\r");
    EXPECT_TRUE(ReceiveOneFrame(cutter, again)) << "now the type is second generation";
    EXPECT_TRUE(DeviceState.InputsReceived);
}

TEST_F(FrameCuttingTest, CrWithNothingCollectedIsAnEmptyRejectedFrame) {
    SetBaseline(255, kBaseline);
    const StateSnapshot before = TakeSnapshot();
    // A lone CR delivers an empty frame, which is rejected. The bytes 0x00, 0x01 and 0xFF are not
    // start letters, so the second CR also delivers nothing that is accepted, and the state stays
    // untouched.
    auto rx = ScriptedRx::Of(std::string("\r\x00\x01\xff\r", 5));
    const auto cycles = RunCycles(cutter, rx, 2);
    EXPECT_TRUE(cycles[0].completed);
    EXPECT_FALSE(cycles[0].accepted);
    EXPECT_TRUE(cycles[1].completed);
    EXPECT_FALSE(cycles[1].accepted);
    EXPECT_EQ(Differences(before, TakeSnapshot()), "");
}

TEST(FrameCutter, StartLettersAreExactlyTheProtocolLetters) {
    const std::string letters = "TUFMmIiHhzSsNnRWLlBbqpX";
    for (int b = 0; b <= 255; ++b)
        EXPECT_EQ(FrameCutter::IsStartLetter(static_cast<unsigned char>(b)),
                  b != 0 && letters.find(static_cast<char>(b)) != std::string::npos)
            << b;
}

} // namespace
