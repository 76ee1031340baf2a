/*
 * Keeps the model capability table as text lists and turns it into expected snapshots. ParseList
 * reads the lists, DataSheetRow looks rows up, and ExpectedCapabilities and ChannelsOf expand
 * them. ApplyEffects edits a snapshot from a small text language of effects. A malformed effect
 * item stops the calling test through gtest's ASSERT macros.
 */
#include "support/datasheet.h"

#include <cstdlib>
#include <map>
#include <sstream>

std::set<int> ParseList(const std::string& text) {
    std::set<int> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        // Items that are blank or all spaces are skipped; an empty list yields no items at all.
        if (item.find_first_not_of(' ') == std::string::npos) continue;
        const auto dash = item.find('-');
        const int lo = std::stoi(item.substr(0, dash));
        // An item without a dash is a single number. "1-6" gives lo 1 and hi 6 and inserts six
        // values, and in "1, 2" stoi skips the space before 2.
        const int hi = dash == std::string::npos ? lo : std::stoi(item.substr(dash + 1));
        for (int k = lo; k <= hi; ++k) out.insert(k);
    }
    return out;
}

namespace {

// Built on first use: test programs read it while their own statics are set up.
const std::map<int, CapabilityRow>& DataSheet() {
    static const std::map<int, CapabilityRow> sheet = {
        {1, {"1-6", "1-6", "1-8", "1", "1, 2", "1-12", "2-5", true, false, true}},
        {2, {"1, 4, 5", "2, 3", "1-5", "", "2", "1-7", "2, 3", false, false, true}},
        {3, {"1, 3, 4", "2, 3, 4, 6", "1-6, 8", "1", "1, 2", "1-8, 10", "", true, false, false}},
        {4, {"1, 3, 4", "2, 3, 4, 6", "1-6, 8", "1", "1, 2", "1-8, 10", "2, 3, 4", true, false, true}},
        {5,
         {"1, 3, 4", "2, 3, 4, 6", "1, 2, 5, 6, 8", "1", "1, 2", "1-4, 8, 10", "2, 3, 4", true, false, true}},
        {6,
         {"1, 4, 5", "2, 3, 7, 8", "1-5, 9, 10", "", "2, 4, 5, 6", "1-7, 13, 14", "2, 3, 6, 7", false, false,
          true}},
        {7,
         {"1, 4", "2", "1, 2, 4, 5, 10, 11", "", "2, 4, 6", "1-6, 13, 14, 15", "2, 11", false, true, true}},
        {8, {"1-9", "1-9", "1-12", "1", "1-7", "1-11, 13-17", "2-8, 10", true, true, true}},
        {9,
         {"1, 3, 4", "2, 3, 11", "1-5, 10, 11", "", "1, 3, 5, 6", "1-7, 10, 13, 14, 15", "2, 3, 12", true,
          true, true}},
    };
    return sheet;
}

} // namespace

const CapabilityRow* DataSheetRow(int type) {
    const auto it = DataSheet().find(type);
    return it == DataSheet().end() ? nullptr : &it->second;
}

StateSnapshot ExpectedCapabilities(int type) {
    StateSnapshot s;
    AddCapabilities(s, CapabilitySet{}); // every name, all false
    const CapabilityRow* r = DataSheetRow(type);
    // A type without a row keeps the all-false snapshot built above.
    if (!r) return s;
    const std::pair<const char*, const char*> lists[] = {
        {"OutputPresent", r->outputs},
        {"InputPresent", r->inputs},
        {"AlarmPresent", r->alarms},
        {"AnalogPresent", r->analog},
        {"CounterPresent", r->counters},
        {"ParameterPresent", r->params},
        {"BoolParameterPresent", r->boolParams},
    };
    for (const auto& [field, text] : lists)
        for (int k : ParseList(text)) s[IndexedName(std::string("Capabilities.") + field, k)] = 1;
    s["Capabilities.HasPumpMode"] = r->pump;
    s["Capabilities.HasSerialization"] = r->serialization;
    s["Capabilities.HasBoolParameters"] = r->boolFlag;
    return s;
}

StateSnapshot SnapshotOf(const CapabilitySet& c) {
    StateSnapshot s;
    AddCapabilities(s, c);
    return s;
}

Channels ChannelsOf(const char* list) {
    Channels c{};
    // Entries are indexed by channel number, so entry 0 is set only when a list names 0.
    for (int k : ParseList(list)) c[k] = true;
    return c;
}

const BaselineNumbers kBaseline = {5000, -1, 31, 12, 99, 'a'};

void ApplyEffects(StateSnapshot& s, const std::string& effects) {
    std::istringstream in(effects);
    std::string item;
    // Items are split on whitespace, so no single item may contain a space.
    while (in >> item) {
        const auto eq = item.find('=');
        ASSERT_NE(eq, std::string::npos) << item;
        const std::string lhs = item.substr(0, eq);
        std::string rhs = item.substr(eq + 1);
        if (lhs == "Caps") {
            // Caps=t overwrites every capability name with type t's expected value, the false ones
            // included.
            for (const auto& [name, v] : ExpectedCapabilities(std::stoi(rhs))) s[name] = v;
            continue;
        }
        enum { Plain, Bits, Seq } kind = Plain;
        // rfind at position 0 only tests whether rhs starts with the prefix.
        if (rhs.rfind("bits:", 0) == 0) {
            kind = Bits;
            rhs = rhs.substr(5);
        } else if (rhs.rfind("seq:", 0) == 0) {
            kind = Seq;
            rhs = rhs.substr(4);
        }
        // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal; text that is not a number
        // gives 0.
        const long long v = std::strtoll(rhs.c_str(), nullptr, 0);
        const auto br = lhs.find('[');
        if (br == std::string::npos) {
            // A plain name must already be in the snapshot, so a misspelt effect fails the test
            // instead of adding a new key.
            ASSERT_TRUE(s.count(lhs)) << lhs;
            s[lhs] = v;
            continue;
        }
        const std::string name = lhs.substr(0, br);
        // Takes the text between '[' and the item's last character, which is taken to be ']'.
        const std::string range = lhs.substr(br + 1, lhs.size() - br - 2);
        const auto dots = range.find("..");
        const int lo = std::stoi(range.substr(0, dots));
        const int hi = dots == std::string::npos ? lo : std::stoi(range.substr(dots + 2));
        for (int k = lo; k <= hi; ++k) {
            const std::string key = IndexedName(name, k);
            ASSERT_TRUE(s.count(key)) << key;
            // For example, X[3..5]=bits:0x5 sets entry 3 to 1, entry 4 to 0 and entry 5 to 1,
            // while X[3..5]=seq:7 gives 7, 8 and 9.
            s[key] = kind == Bits ? (v >> (k - lo)) & 1 : kind == Seq ? v + (k - lo) : v;
        }
    }
}
