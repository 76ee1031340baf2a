#pragma once
#include <QString>

// How a view reaches another view without knowing the main window: the shell installs its
// navigator, tests a recorder. With none installed no other view is available.

enum class ViewId {
    Monitor,
    Tester,
    Parametri,
    ParametriBool,
    Serializzazione,
    Collaudo,
    ArchivioNote,
    EditNota
};

// What the note editor gives back to the view that opened it.
struct NoteEditOutcome {
    bool Saved = false;
    int NoteId = 0;
};

class Navigator {
  public:
    virtual ~Navigator() = default;
    virtual bool HasView(ViewId view) const = 0;
    // The calling view closes; `next` opens once it has.
    virtual void HandOver(ViewId next) = 0;
    // Opens `view` modally on top of the caller and returns when it closes.
    virtual void Open(ViewId view) = 0;
    // Opens the note editor on a stored note, or on a new note of the connected device when
    // `noteId` is 0 or that note is no longer stored (NoteId then names the new note, 0 while
    // unsaved), and returns when it closes.
    virtual NoteEditOutcome EditNote(int noteId) = 0;
    // A device's history (its model and serial number) in the History window.
    virtual void OpenHistory(int /*deviceType*/, int /*serialNumber*/, const QString& /*serialLog*/) {}
    // One test record of this bench with its steps.
    virtual void OpenRecord(qint64 /*recordId*/) {}
};

Navigator& Nav();
// nullptr puts back the one that offers no view.
void SetNavigator(Navigator* navigator);
