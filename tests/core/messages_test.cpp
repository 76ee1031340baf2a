// Messages made in English (qlm-cli, trace files, db.db, the line server) and shown translated in
// the windows: the catalogue agrees with the language file, nested and unknown texts, and every
// wording the protocol trace gives.
#include "core/language.h"
#include "core/messages.h"
#include "core/paths.h"
#include "protocol/codec.h"
#include "protocol/trace.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace {

// The values LanguageIndex takes for the table's columns; the placeholder check below walks every
// index from 0 to 4.
constexpr uint8_t kItalian = 0, kEnglish = 1, kGerman = 4;

// Saves and restores the global LanguageIndex and the program folder, and forgets the loaded
// tables both before and after. Each test thus reads Lingue.csv afresh from beside the test
// program, and no language leaks into other tests.
class MessagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = LanguageIndex;
        ForgetLanguageTables();
        // The build copies the tables beside the test program (bin/def).
        SetProgramDir(QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath());
        // Stops in SetUp when the table is missing, rather than failing every comparison later.
        ASSERT_TRUE(QFile::exists(ProgramDir() + QStringLiteral("def/Lingue.csv")));
    }
    void TearDown() override {
        LanguageIndex = saved;
        SetProgramDir(QString());
        ForgetLanguageTables();
    }
    // Sets the global language before translating, so each call leaves LanguageIndex changed until
    // TearDown.
    QString In(uint8_t language, const QString& text) {
        LanguageIndex = language;
        return LocalisedMessage(text);
    }
    uint8_t saved = 0;
};

// The placeholders as a set, so order and repeats do not count: "%2 at %1 (%1)" gives {%1, %2}.
// The pattern takes one digit, so "%10" counts as "%1".
QSet<QString> placeholders(const QString& text) {
    QSet<QString> found;
    auto it = QRegularExpression(QStringLiteral("%\\d")).globalMatch(text);
    while (it.hasNext()) found.insert(it.next().captured(0));
    return found;
}

// The English column is the wording the program makes, and no translation loses a value.
TEST_F(MessagesTest, TheLanguageFileHoldsEveryMessageWithItsValues) {
    // Keys already seen, so a key listed twice in the catalogue fails.
    QSet<QString> keys;
    for (const CatalogueMessage& m : MessageCatalogue()) {
        SCOPED_TRACE(m.key);
        EXPECT_FALSE(keys.contains(QLatin1String(m.key))) << "twice";
        keys.insert(QLatin1String(m.key));
        LanguageIndex = kEnglish;
        EXPECT_EQ(LanguageText(QLatin1String(m.key)), QLatin1String(m.english));
        // Every index from 0 to 4 must carry the same placeholders as the English text, so a
        // translation that drops %2 fails with its language number.
        for (uint8_t language = 0; language <= 4; ++language) {
            LanguageIndex = language;
            EXPECT_EQ(placeholders(LanguageText(QLatin1String(m.key))),
                      placeholders(QLatin1String(m.english)))
                << "language " << int(language);
        }
    }
}

TEST_F(MessagesTest, TranslatesKnownMessagesAndTheirValuesAndLeavesOthersAlone) {
    // Each English text is built with EnglishMessage(...).arg just as the program builds it, and
    // is then shown in the case's language.
    const struct {
        uint8_t language;
        QString english, shown;
    } cases[] = {
        {kGerman, EnglishMessage("STRMSG_OUTPUTON").arg(7),
         QStringLiteral("das Gerät hat das Einschalten von "
                        "Ausgang 7 nicht bestätigt")},
        // A value that is a message itself is translated too.
        {kItalian, EnglishMessage("STRMSG_LINKLOST").arg(EnglishMessage("STRMSG_INPUTSSILENT").arg(3)),
         QStringLiteral(
             "il collegamento con il dispositivo è stato perso: il dispositivo ha smesso di rispondere "
             "durante il test dell'ingresso 3")},
        {kGerman,
         EnglishMessage("STRMSG_SRVUNREACHABLE")
             .arg(EnglishMessage("STRMSG_SRVAT").arg(QStringLiteral("host db port 5433")),
                  QStringLiteral("could not connect to server: Connection refused")),
         QStringLiteral(
             "der Linienserver (host db port 5433) ist nicht erreichbar: could not connect to server: "
             "Connection refused")},
        {kGerman, EnglishMessage("STRMSG_SERNONELEFT").arg(QStringLiteral("QLM M8")).arg(999999),
         QStringLiteral("der Linienserver hat keine Seriennummern mehr für QLM M8: die letzte, 999999, wurde "
                        "vergeben")},
        // The server's own words and anything unknown stay as they are; a value holding a
        // placeholder is not filled in again.
        {kGerman, QStringLiteral("ERROR: relation \"note\" does not exist"),
         QStringLiteral("ERROR: relation \"note\" does not exist")},
        {kGerman, EnglishMessage("STRMSG_SRVREPORTED").arg(QStringLiteral("x"), QStringLiteral("%1 %2")),
         QStringLiteral("x meldete: %1 %2")},
        {kGerman, QString(), QString()},
        {kEnglish, EnglishMessage("STRMSG_OUTPUTOFF").arg(12), EnglishMessage("STRMSG_OUTPUTOFF").arg(12)},
    };
    // The trace names the English text, so a failure shows which message was not translated.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english.toStdString());
        EXPECT_EQ(In(c.language, c.english), c.shown);
    }
}

// Fills only direction, device type and bytes; the other fields keep TraceEntry's defaults.
TraceEntry entry(TraceDirection d, uint8_t type, std::string bytes) {
    TraceEntry e;
    e.Direction = d;
    e.DeviceType = type;
    e.Bytes = std::move(bytes);
    return e;
}

// Every wording of the trace is a catalogue message: in English it stays, in German it changes.
TEST_F(MessagesTest, EveryTraceMeaningIsTranslated) {
    using D = TraceDirection;
    // Sent, received and rejected frames for device types 3 and 8, plus an empty rejected frame,
    // type 0 and a block built from default SerializationData, so every branch of DescribeEntry
    // gives a wording.
    const TraceEntry entries[] = {
        entry(D::Sent, 3, "T"),
        entry(D::Sent, 3, "U"),
        entry(D::Sent, 3, "R05"),
        entry(D::Sent, 3, "W05=0120"),
        entry(D::Sent, 3, "I"),
        entry(D::Sent, 3, "H"),
        entry(D::Sent, 3, "S5"),
        entry(D::Sent, 8, "n12"),
        entry(D::Sent, 3, "L4"),
        entry(D::Sent, 8, "b04=1"),
        entry(D::Sent, 8, "z"),
        entry(D::Sent, 8, "q"),
        entry(D::Sent, 3, "?"),
        entry(D::Received, 3, "T03"),
        entry(D::Received, 3, "U"),
        entry(D::Received, 3, "X"),
        entry(D::Received, 3, "R05:0120"),
        entry(D::Received, 3, "W05"),
        entry(D::Received, 3, "I0000"),
        entry(D::Received, 3, "H00000000"),
        entry(D::Received, 8, "h"),
        entry(D::Received, 3, "F5"),
        entry(D::Received, 3, "L401"),
        entry(D::Received, 8, "l0401"),
        entry(D::Received, 3, "B5"),
        entry(D::Received, 8, "z"),
        entry(D::Received, 8, "p"),
        entry(D::Received, 8, "q"),
        entry(D::Received, 3, "?"),
        entry(D::Rejected, 3, ""),
        entry(D::Rejected, 3, "Y"),
        entry(D::Rejected, 0, "I0000"),
        entry(D::Rejected, 3, "z"),
        entry(D::Rejected, 3, "T1"),
        entry(D::Rejected, 3, "T0Z"),
        entry(D::Sent, 8, ("p" + SerializationBlockText(SerializationData{}))),
    };
    // Unchanged in English and changed in German: the German check shows the wording came from the
    // catalogue and is not free text.
    for (const TraceEntry& e : entries) {
        const QString meaning = QString::fromStdString(DescribeEntry(e));
        SCOPED_TRACE(e.Bytes + " -> " + meaning.toStdString());
        ASSERT_FALSE(meaning.isEmpty());
        EXPECT_EQ(In(kEnglish, meaning), meaning);
        EXPECT_NE(In(kGerman, meaning), meaning);
    }
}

} // namespace
