#pragma once
// "station.cfg": who this bench is. The id is made once per installation, so records and notes
// from several benches of a line can be told apart even when two benches share a name.
#include <QString>

struct StationSettings {
    QString Id;     // a UUID without braces
    QString Name;   // shown on test records and on the line server; the host name by default
    QString Server; // libpq connection string of the line server; empty: no server
    // Where this bench runs (not kept in the file): a copied settings folder carries the id but
    // not this, so the line server can tell the copy from the bench it was copied from.
    QString Fingerprint;
    QString Operator; // the technician named on the test records; empty: none
};

// A digest of the machine's id and the settings folder's path; the same for every program of
// one bench, another one for a copy in another folder or on another computer.
QString StationFingerprint();

QString StationSettingsPath();
// Reads station.cfg from the settings folder. A missing file, or one without a valid id, gets a
// new id, which is saved at once (under a lock, so two programs starting together agree on it).
// When the file cannot be written the id still holds for this run and *error says why.
StationSettings LoadStationSettings(QString* error = nullptr);
// Gives this bench a new id (a copied bench becomes a station of its own), under the same lock
// as the first id; name and server stay. The new settings come back in *settings.
bool NewStationId(StationSettings* settings, QString* error = nullptr);
// Writes the values durably. Texts are kept on one line each; line breaks are refused.
bool SaveStationSettings(const StationSettings& settings, QString* error = nullptr);

// The file's text form, kept apart for tests: "key=value" lines, unknown keys ignored.
StationSettings ParseStationSettings(const QByteArray& text);
QByteArray FormatStationSettings(const StationSettings& settings);
