#pragma once
// Messages the program words in English where they are made (qlm-cli, --trace files, the test
// records in db.db, the line server's errors) and the windows show in the chosen language. Each
// has a key in def/Lingue.csv whose English column is the wording in this catalogue.
#include <QString>
#include <vector>

struct CatalogueMessage {
    const char* key;
    const char* english; // %1, %2... where values go
};
const std::vector<CatalogueMessage>& MessageCatalogue();

// The English wording of a catalogue message; empty for a key it does not hold.
QString EnglishMessage(const char* key);

// `text` in the chosen language when it is a catalogue message, with those of its values that
// are catalogue messages themselves translated too; any other text as it is.
QString LocalisedMessage(const QString& text);
