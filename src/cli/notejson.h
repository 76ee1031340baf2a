#pragma once
// A note as qlm-cli prints it, from the local database or the line server.
#include <QString>

struct NoteRecord;

// One note as a JSON line, keys in a fixed order.
QString NoteJson(const NoteRecord& note);
