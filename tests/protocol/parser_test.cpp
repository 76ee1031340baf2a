// The reply parsers: every reply on every starting type, each parser against the others'
// letters, the choice of parser by the type of the moment, and which generation a type speaks.
#include "protocol/codec.h"
#include "protocol/devicestate.h"
#include "protocol/parser.h"
#include "support/datasheet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Concatenates n copies of s; it builds the repeated space bytes of the serialization block.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The starting types are unknown (255), 0, the models 1..9, and 10, 200 and 254 beyond the models.
// This covers every branch of AcceptsOn.
const std::vector<uint8_t> kStartTypes = {255, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 200, 254};

// On which starting types a reply must be accepted.
enum class AcceptedWhen { Always, FirstGeneration, SecondGeneration, Never };

// First generation covers 1..5 and 10..254, second generation 6..9. Types 0 and 255 belong to
// neither, so generation-specific replies are refused there. For example, type 10 accepts "I:5?0"
// while type 0 does not.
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

// effects is applied to the baseline snapshot to build the expected state. An accepted frame must
// then match it exactly, so any other change fails the test.
struct ReplyCase {
    std::string frame;
    AcceptedWhen when;
    const char* effects; // what an accepted frame changes; nothing else may change
};

// This is the same 62-character block as in the codec test: serial 1, customer 258, 5/6/24 and 22
// spaces.
const std::string kSerialBlockSpaces = "01000000"
                                       "0201"
                                       "05"
                                       "06"
                                       "18" +
                                       Repeat("20", 22);
// 0x12345678 sent least significant byte first, customer 0xFFFF, 31/12/99, note 'A'..'V'.
std::string NoteAtoV() {
    std::string s;
    // Each note byte 'A'..'V' becomes two nibble characters, so the note fills 44 characters.
    for (int i = 0; i < 22; ++i) s += NibbleByteText(static_cast<uint8_t>('A' + i));
    return s;
}
const std::string kSerialBlockOrdered = "78563412"
                                        "????"
                                        "1?"
                                        "0<"
                                        "63" +
                                        NoteAtoV();

// T, U, X, R, W and both monitor frames are read on any type. The other replies are read only in
// their generation. Every entry marked Never, whether a wrong length, a bad character or a value
// out of range, must leave the whole state untouched.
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
     "Alarms[1..16]=bits:0x80 Caps=5 MonitorFrameReceived=1 MonitorFrames=1"},
    {"M09:5?00380", AcceptedWhen::Always,
     "DeviceType=9 Inputs[1..16]=bits:0xA5 AnalogInputs[1]=240 Outputs[1..16]=bits:0x03 "
     "Alarms[1..16]=bits:0x80 Caps=9 MonitorFrameReceived=1 MonitorFrames=1"},
    // Types outside 1..9 fold into 0, with no capabilities, but the image is still stored.
    {"M??:5?00380", AcceptedWhen::Always,
     "DeviceType=0 Inputs[1..16]=bits:0xA5 AnalogInputs[1]=240 Outputs[1..16]=bits:0x03 "
     "Alarms[1..16]=bits:0x80 Caps=0 MonitorFrameReceived=1 MonitorFrames=1"},
    {"M0::5?00380", AcceptedWhen::Always,
     "DeviceType=0 Inputs[1..16]=bits:0xA5 AnalogInputs[1]=240 Outputs[1..16]=bits:0x03 "
     "Alarms[1..16]=bits:0x80 Caps=0 MonitorFrameReceived=1 MonitorFrames=1"},
    {"M00:5?00380", AcceptedWhen::Always,
     "DeviceType=0 Inputs[1..16]=bits:0xA5 AnalogInputs[1]=240 Outputs[1..16]=bits:0x03 "
     "Alarms[1..16]=bits:0x80 Caps=0 MonitorFrameReceived=1 MonitorFrames=1"},
    {"M05:5?0038", AcceptedWhen::Never, ""},
    {"M05:5?003800", AcceptedWhen::Never, ""},
    {"M05:5?0038@", AcceptedWhen::Never, ""},
    {"M/5:5?00380", AcceptedWhen::Never, ""},
    // Second-generation monitor frame.
    {"m07:55:0110?:::80010?0?", AcceptedWhen::Always,
     "DeviceType=7 Inputs[1..16]=bits:0xA55A AnalogInputs[1]=1 AnalogInputs[2]=16 AnalogInputs[3]=250 "
     "AnalogInputs[4]=170 Outputs[1..16]=bits:0x8001 Alarms[1..16]=bits:0x0F0F Caps=7 "
     "MonitorFrameReceived=1 MonitorFrames=1"},
    {"m??:55:0110?:::80010?0?", AcceptedWhen::Always,
     "DeviceType=0 Inputs[1..16]=bits:0xA55A AnalogInputs[1]=1 AnalogInputs[2]=16 AnalogInputs[3]=250 "
     "AnalogInputs[4]=170 Outputs[1..16]=bits:0x8001 Alarms[1..16]=bits:0x0F0F Caps=0 "
     "MonitorFrameReceived=1 MonitorFrames=1"},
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

// Makes a frame readable in trace messages by writing each byte outside printable ASCII as \xNN.
std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else {
            char buf[8];
            // "\\x%02X" writes four characters plus the terminator, well within the 8-byte buffer.
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// Every reply is offered on every starting type from the same baseline. OfferFrame's result must
// equal AcceptsOn, and the state must equal the baseline plus the effects, or the unchanged
// baseline when the reply is refused.
TEST_F(DeviceStateTest, EveryReplyOnEveryStartingType) {
    for (const ReplyCase& c : kReplies) {
        for (uint8_t type : kStartTypes) {
            SCOPED_TRACE("frame \"" + Printable(c.frame) + "\" on type " + std::to_string(type));
            SetBaseline(type, kBaseline);
            StateSnapshot expected = TakeSnapshot();
            const bool accept = AcceptsOn(c.when, type);
            if (accept) ApplyEffects(expected, c.effects);

            EXPECT_EQ(OfferFrame(c.frame), accept);
            EXPECT_EQ(Differences(expected, TakeSnapshot()), "");
        }
    }
}

// Each parser is given replies owned by the others. The common one must refuse generation-specific
// replies. Each generation's parser must refuse the common replies and the other generation's
// replies, including F with the other width.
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
            // The baseline type already belongs to the parser's own generation, so a refusal shows
            // the letter is not its own rather than a type mismatch.
            SetBaseline(c.parse == ParseSecondGenerationReply ? 7 : 3, kBaseline);
            const StateSnapshot before = TakeSnapshot();
            EXPECT_FALSE(c.parse(frame));
            EXPECT_EQ(Differences(before, TakeSnapshot()), "");
        }
    }
}

TEST_F(DeviceStateTest, TheParserIsChosenFromTheTypeOfThatMoment) {
    SetBaseline(255, kBaseline);
    EXPECT_FALSE(OfferFrame("I:5?0"));
    ASSERT_TRUE(OfferFrame("T0:"));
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

// No request has to precede a reply: the same frame is applied again, restoring the fields cleared
// in between.
TEST_F(DeviceStateTest, ARepeatedOrUnaskedReplyIsAppliedAgain) {
    SetBaseline(3, kBaseline);
    ASSERT_TRUE(OfferFrame("R03:0042"));
    DeviceState.ParameterReadIndex = 0;
    DeviceState.Parameters[3] = 0;
    ASSERT_TRUE(OfferFrame("R03:0042"));
    EXPECT_EQ(DeviceState.Parameters[3], 42);
    EXPECT_EQ(+DeviceState.ParameterReadIndex, 3);
}

// A device is asked in the generation its replies are read in: the senders' choice of request
// letters (IsSecondGeneration) and the parser's choice of replies agree for every type.
TEST_F(DeviceStateTest, RequestsAndRepliesOfATypeAreOfOneGeneration) {
    // For all 256 types, the shared-record check IsSecondGeneration must agree with
    // IsSecondGenerationType and with whether "z" is accepted. "I" must be accepted only by
    // first-generation types other than the two named constants.
    for (int t = 0; t <= 255; ++t) {
        SCOPED_TRACE("type " + std::to_string(t));
        const uint8_t type = static_cast<uint8_t>(t);
        SetBaseline(type, kBaseline);
        const bool second = IsSecondGeneration();
        EXPECT_EQ(IsSecondGenerationType(type), second);
        EXPECT_EQ(OfferFrame("z"), second) << "partial reset acknowledgement";
        // The baseline is set again because an accepted "z" changed the state.
        SetBaseline(type, kBaseline);
        const bool typeKnown = type != DeviceTypeUnknown && type != DeviceTypeNotRecognised;
        EXPECT_EQ(OfferFrame("I:5?0"), !second && typeKnown) << "first-generation inputs reply";
    }
    // The newer models answer in the second generation, the older ones in the first.
    for (int model = 1; model <= 9; ++model) {
        SetBaseline(static_cast<uint8_t>(model), kBaseline);
        // Models 6..9 accept the second-generation inputs reply; models 1..5 refuse it.
        EXPECT_EQ(OfferFrame("i:55:0110?:::"), model >= 6) << "model " << model;
    }
}

} // namespace
