#pragma once
// One device's history: its serialization, the parameter writes into it, its commissioning runs
// and the notes left on it, oldest first. Gathered from this bench (db.db and a serialization log)
// or, by the line's own module, from the line server.
#include "files/serialfile.h"
#include "notes/note.h"
#include "records/paramwritelog.h"
#include "records/testrecord.h"

#include <QDateTime>
#include <QString>
#include <vector>

struct HistoryEvent {
    enum class Kind { Serialized, ParametersWritten, Commissioning, Note };
    Kind What = Kind::Note;
    QDateTime When;  // for the order; a serialization from a log knows only its day
    QString At;      // as shown: ISO 8601, "YYYY-MM-DD HH:MM:SS" for a note, a day for a log's row
    QString Station; // the bench's name where known
    qint64 Id = 0;   // the record's, note's or write's own id (on its station); 0 for a serialization
    int CustomerCode = -1;
    QString Outcome, Plan;                // a commissioning run
    QString Title;                        // a note
    QString Source;                       // a parameter write: "window Parameters", "file x.ini"...
    std::vector<ParameterChange> Changes; // a parameter write: the changed parameters only
    std::vector<ParameterChange> Values;  // a parameter write: every parameter
    bool Confirmed = true;                // a parameter write: every value confirmed
};

// "serialized", "parameters", "commissioning", "note".
QString HistoryKindName(HistoryEvent::Kind k);
// The event's one line of text after its time and kind: "p5 120 -> 130, b2 not read -> 1".
QString HistoryEventSummary(const HistoryEvent& e);
QString HistoryEventLine(const HistoryEvent& e);
QString HistoryEventJson(const HistoryEvent& e);

HistoryEvent HistoryOfSerialization(const SerializedDevice& d);
HistoryEvent HistoryOfWrite(const ParamWrite& w);
HistoryEvent HistoryOfRecord(const TestRecord& r);
HistoryEvent HistoryOfNote(const NoteRecord& n);

// Oldest first; events at the same moment in the order serialization, write, run, note.
void SortHistory(std::vector<HistoryEvent>& events);

// The device's history on this bench: notes, test records and parameter writes of `database`,
// and, when `serialLog` is given, its rows there. False with the reason when one cannot be read.
bool LocalDeviceHistory(const QString& database, int deviceType, int serialNumber, const QString& serialLog,
                        std::vector<HistoryEvent>* events, QString* error);
