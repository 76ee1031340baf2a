#pragma once
// The notes of the whole line, as the server holds them, with the archive's filters.
#include "notes/archive.h"
#include "notes/note.h"

#include <vector>

class LineServer;

struct LineNote {
    NoteRecord Note; // NoteId is the station's own note id
    QString StationName;
    QString StationId;
};

// Every station's notes that pass the filters, in the archive's order (ties by station).
bool ListLineNotes(LineServer& server, const ArchiveFilters& filters, std::vector<LineNote>* rows,
                   QString* error);
