// The device state: the capability table of every type against the data sheet, the shared
// record's update, and the names of the device types.
#include "core/dialogs.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/timing.h"
#include "protocol/devicestate.h"
#include "support/datasheet.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Capability table

TEST_F(DeviceStateTest, CapabilitiesOfEveryTypeMatchTheDataSheet) {
    // Besides models 0..11, the values 200, 254 and 255 check how types outside the models are
    // handled.
    std::vector<int> types = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 200, 254, 255};
    for (int type : types) {
        SCOPED_TRACE("type " + std::to_string(type));
        // Differences returns an empty string when the two snapshots match; otherwise it lists the
        // entries that differ.
        EXPECT_EQ(Differences(ExpectedCapabilities(type), SnapshotOf(CapabilitiesOf(type))), "");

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

// The test collects every snapshot entry whose value differs between types 3 and 4. Only the
// boolean parameters 2..4 and HasBoolParameters may appear.
TEST(Capabilities, TypesThreeAndFourDifferOnlyInBooleanParameters) {
    const StateSnapshot three = SnapshotOf(CapabilitiesOf(3));
    const StateSnapshot four = SnapshotOf(CapabilitiesOf(4));
    std::set<std::string> differing;
    // at() throws if type 4's snapshot lacks a name that type 3's has, so the two snapshots must
    // share their keys.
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
    // All 256 type values are checked: no type has boolean parameter 1 or counter 8.
    for (int type = 0; type <= 255; ++type) {
        const CapabilitySet c = CapabilitiesOf(type);
        EXPECT_FALSE(c.BoolParameterPresent[1]) << type;
        EXPECT_FALSE(c.CounterPresent[8]) << type;
    }
}

TEST_F(DeviceStateTest, UpdateCapabilitiesLeavesTheImageAlone) {
    SetBaseline(1, kBaseline);
    StateSnapshot expected = TakeSnapshot();
    DeviceState.DeviceType = 7;
    UpdateCapabilities();
    // The expected change is only the new type and its capabilities, so UpdateCapabilities must
    // not touch inputs, parameters or other image fields.
    ApplyEffects(expected, "DeviceType=7 Caps=7");
    EXPECT_EQ(Differences(expected, TakeSnapshot()), "");
}

// The fixture writes a one-row language table into a temporary program folder. Each row is a key
// followed by one text per language, separated by semicolons. LanguageIndex 1 picks the second
// text and 0 the first.
class DeviceTypeNameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("def"));
        WriteTable(
            "STR_DESCR_QLM_NON_RICONOSCIUTO;Non riconosciuto;Not recognised;Inconnu;Desconocido;Unbekannt\n");
        SetProgramDir(dir.path());
        ForgetLanguageTables(); // the table above, not one read by an earlier test
        TimingRecord t;
        t.LanguageRecheck = TimingRecord::ms(0); // an edited table shows at the next lookup
        SetTiming(t);
        // LanguageIndex is shared by every test, so it is saved here and restored in TearDown.
        savedLanguage = LanguageIndex;
        LanguageIndex = 1;
    }
    void TearDown() override {
        LanguageIndex = savedLanguage;
        // Program folder and timing go back to their defaults, so no later test reads a table from
        // the deleted temporary folder.
        SetProgramDir(QString());
        ResetTiming();
    }
    void WriteTable(const QByteArray& content) {
        QFile f(dir.filePath(QStringLiteral("def/LingueQLM.csv")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QTemporaryDir dir;
    uint8_t savedLanguage = 0;
    // dialogs is declared before guard, so it is built first and destroyed last. The guard routes
    // shown dialogs to it for the whole test, and the tests check its contents.
    ScriptedDialogs dialogs;
    DialogsGuard guard{&dialogs};
};

TEST_F(DeviceTypeNameTest, ModelsHaveFixedNamesAndOthersTheNotRecognisedText) {
    // Types 1..9 get fixed model names, 255 gets an empty string, and other values get the table's
    // text. No dialog appears for any of them.
    for (int t = 1; t <= 9; ++t)
        EXPECT_EQ(DeviceTypeName(static_cast<uint8_t>(t)), QStringLiteral("QLM M%1").arg(t));
    EXPECT_EQ(DeviceTypeName(255), QString());
    EXPECT_TRUE(DeviceTypeName(255).isEmpty());
    for (int t : {0, 10, 200, 254}) EXPECT_EQ(DeviceTypeName(static_cast<uint8_t>(t)), "Not recognised") << t;
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(DeviceTypeNameTest, NotRecognisedTextIsLookedUpEachTime) {
    EXPECT_EQ(DeviceTypeName(0), "Not recognised");
    // Because LanguageRecheck is 0, the rewritten table is read at the very next lookup.
    WriteTable("STR_DESCR_QLM_NON_RICONOSCIUTO;a;Unknown model;c;d;e\n");
    EXPECT_EQ(DeviceTypeName(0), "Unknown model");
    LanguageIndex = 0;
    // Switching LanguageIndex to 0 picks the first text of the row.
    EXPECT_EQ(DeviceTypeName(200), "a");
}

TEST_F(DeviceTypeNameTest, KnownTypesNeedNoTable) {
    // With the table deleted, type 255 and the models still get their names without a dialog. Only
    // the not-recognised lookup fails: it returns an empty string and shows one error dialog.
    QFile::remove(dir.filePath(QStringLiteral("def/LingueQLM.csv")));
    EXPECT_EQ(DeviceTypeName(255), QString());
    EXPECT_EQ(DeviceTypeName(4), "QLM M4");
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_EQ(DeviceTypeName(0), QString());
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList{"FILE LINGUA NON TROVATO: Error 2"});
}

} // namespace
