// The wire codec: nibble and decimal fields, the serialization block and zero padding, checked
// against the device's documented text rather than against the code's own tables.
#include "protocol/codec.h"
#include "protocol/devicestate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Concatenates n copies of s, which builds the 22 repeated note bytes of the expected
// serialization text.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The cases show each 4-bit nibble written as the character '0' plus its value, high nibble first.
// For 0xA5 that gives ':' (10) and then '5'; for 1234 = 0x04D2 the word gives "04=2". Word fields
// are four such characters.
TEST(Codec, NibbleFieldsEncodeHighNibbleFirst) {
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
    // The cursor starts at 1 to step over the reply letter. Each word consumes four characters, so
    // the cursor goes 1, then 5, then 9.
    int cursor = 1;
    bool error = false;
    EXPECT_EQ(DecodeNibbleWord("H04=2;>>?", cursor, error), 1234);
    EXPECT_EQ(cursor, 5);
    EXPECT_EQ(DecodeNibbleWord("H04=2;>>?", cursor, error), 0xBEEF);
    EXPECT_EQ(cursor, 9);
    EXPECT_FALSE(error);

    cursor = 1;
    // A byte field consumes two characters, moving the cursor from 1 to 3.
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
    // Words step by 0x0101 + 7 = 264, so both bytes vary between samples. That gives 249 values
    // from 0 to 65472 instead of all 65536.
    for (int w = 0; w <= 0xFFFF; w += 0x0101 + 7) {
        const std::string f = "x" + NibbleWordText(static_cast<uint16_t>(w));
        int cursor = 1;
        bool error = false;
        EXPECT_EQ(DecodeNibbleWord(f, cursor, error), w);
        EXPECT_FALSE(error);
    }
}

// Each case holds three two-character fields, and a good field reads "30" for 0x30. Characters
// outside '0'..'?' make their field, and every field after it, return 0 with the error set. The
// cursor still moves two per field: 3, 5, 7.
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
    // From cursor 3 the four-character word would need positions 3..6 of a five-character string.
    // It fails, yet the cursor still lands on 7.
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
    // DecodeDecimal returns -1 unless exactly width decimal digits sit at pos. Letters, a space, a
    // sign, a colon or text ending early all give -1.
    for (const auto& c : cases)
        EXPECT_EQ(DecodeDecimal(c.text, c.pos, c.width), c.expected)
            << c.text << " @" << c.pos << "+" << c.width;
}

// Serial number 1 travels as four bytes, least significant first ("01000000"). Customer 258 =
// 0x0102 travels low byte first ("0201"). Then come day 05, month 06, year 24 = 0x18 and 22 note
// bytes of 0x20. That is 8 + 4 + 2 + 2 + 2 + 44 = 62 characters.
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
    EXPECT_EQ(text.substr(0, 12), "?>??????"
                                  "<=:;");

    SerializationData back;
    // The leading "q" stands in for the reply letter, so decoding starts at position 1.
    ASSERT_TRUE(DecodeSerializationBlock("q" + text, 1, back));
    EXPECT_EQ(back.SerialNumber, -2);
    EXPECT_EQ(back.CustomerCode, 0xABCD);
    EXPECT_EQ(back.ProductionDay, 31);
    EXPECT_EQ(back.ProductionMonth, 12);
    EXPECT_EQ(back.ProductionYear, 99);
    EXPECT_EQ(back.SerialNote, d.SerialNote);

    std::string bad = "q" + text;
    // Position 40 falls inside the note bytes. 'Z' is not a nibble character, so the whole block
    // is refused.
    bad[40] = 'Z';
    EXPECT_FALSE(DecodeSerializationBlock(bad, 1, back));
    // Taking 62 characters of the 63-character frame drops the last note character.
    EXPECT_FALSE(DecodeSerializationBlock(("q" + text).substr(0, 62), 1, back)) << "one character short";
}

TEST(Codec, ZeroPadDecimal) {
    const struct {
        long long n;
        int width;
        const char* expected;
    } cases[] = {{7, 2, "07"},    {0, 2, "00"},      {17, 2, "17"},
                 {123, 2, "123"}, {1234, 4, "1234"}, {5, 4, "0005"}};
    // ZeroPadDecimal pads to the width but never cuts: 123 at width 2 stays "123".
    for (const auto& c : cases) EXPECT_EQ(ZeroPadDecimal(c.n, c.width).toStdString(), c.expected);
}

} // namespace
