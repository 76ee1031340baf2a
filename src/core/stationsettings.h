#pragma once
// "station.cfg": who this bench is. The id is made once per installation, so records and notes
// from several benches of a line can be told apart even when two benches share a name.
#include <QString>

struct StationSettings {
    QString Id;     // a UUID without braces
    QString Name;   // shown on test records and on the line server; the host name by default
    QString Server; // libpq connection string of the line server; empty: no server
};

QString StationSettingsPath();
// Reads station.cfg from the settings folder. A missing file, or one without a valid id, gets a
// new id, which is saved at once (under a lock, so two programs starting together agree on it).
// When the file cannot be written the id still holds for this run and *error says why.
StationSettings LoadStationSettings(QString* error = nullptr);
// Writes all three values durably. Texts are kept on one line each; line breaks are refused.
bool SaveStationSettings(const StationSettings& settings, QString* error = nullptr);

// The file's text form, kept apart for tests: "key=value" lines, unknown keys ignored.
StationSettings ParseStationSettings(const QByteArray& text);
QByteArray FormatStationSettings(const StationSettings& settings);
