#pragma once
// Captions and messages looked up by key in the two language tables beside the program.
#include <QString>
#include <cstdint>

// 0 Italian, 1 English, 2 French, 3 Spanish, 4 German; up to 9 selects a table column.
extern uint8_t LanguageIndex;

QString LanguageText(const QString& key); // def/Lingue.csv
QString DeviceText(const QString& key);   // def/LingueQLM.csv
// The lookup itself, on any table file.
QString LookupText(const QString& tablePath, const QString& key);
// Drops every cached table and the once-per-run report marks; the next lookup reads the files
// again. Tests use it between cases.
void ForgetLanguageTables();
