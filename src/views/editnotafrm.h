#pragma once
// The note editor: one note of the notes database with its device and the device's counters.
// The technician writes its title and text, then saves, discards or deletes it.
#include "notes/note.h"
#include "widgets/controlmeasure.h"
#include "widgets/viewbase.h"

#include <QRect>
#include <QSize>
#include <QStringList>
#include <functional>

class TDm;
class QFrame;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;

struct EditNotaLayoutInput {
    int W = 0, H = 0; // client size
    int PreferredFont = 9;
    QString TipoQlm, Serializzazione, DateTime, ContatoriTitle, Titolo, Nota, Annulla, Elimina, Conferma;
    QString CounterName[9], CounterValue[9];
    ControlMeasure Measure;
};

struct EditNotaLayout {
    int FontSize = 8;
    QRect Panel; // in the client area
    // Inside the panel.
    QRect TipoQlm, Serializzazione, DateTime, ContatoriGB, LabelTitolo, EditTitolo, LabelNota, EditNota,
        AnnullaBtn, EliminaNotaBtn, ConfermaBtn;
    // Inside the counters' group, slot k for counter k.
    QRect CounterName[9], CounterValue[9];
};

// The panel at the largest size from the preferred one down to 8 at which it fits the client
// area, centred in it; a client area smaller than the panel at size 8 puts its edge at 0.
EditNotaLayout ComputeEditNotaLayout(const EditNotaLayoutInput& in);

class TEditNotaFrm : public TViewFrm {
    Q_OBJECT
  public:
    explicit TEditNotaFrm(TDm& dm, QWidget* parent = nullptr);

    // Shows the editor modally: noteId 0 writes a new note on the connected device, any other
    // opens that stored note. The archive offers deletion, the Tester view does not. With
    // `newWhenGone`, a stored note that can no longer be loaded gives a new note instead.
    NoteEditOutcome EditNote(int noteId, bool allowDelete = false, bool newWhenGone = false);

    // Set by the caller before showing; NoteId and NoteSaved are read back afterwards.
    bool IsNewNote = true;
    int NoteId = 0;
    bool AllowDelete = false;
    bool NoteSaved = false;

    void ApplyCaptions();
    void AnnullaBtnClick();
    void ConfermaBtnClick();
    void EliminaNotaBtnClick();
    // Writes the note (insert or update); false after telling the user why.
    bool SaveNote();
    bool DeleteNote();
    void FormResize() override;

    QFrame* PanelPrinc;
    QLabel *LabelTipoQlm, *LabelSerializzazione, *LabelDateTime, *LabelTitolo, *LabelNota;
    QGroupBox* ContatoriGB;
    QLabel *CounterNameLabel[9] = {}, *CounterValueLabel[9] = {};
    QLineEdit* EditTitolo;
    QPlainTextEdit* EditNota;
    QPushButton *AnnullaBtn, *EliminaNotaBtn, *ConfermaBtn;

    // Every way out without a choice (Escape, the window's close button, the window manager's
    // close) asks first while typed text would be lost.
    void reject() override;

  protected:
    void FormShow() override;

  private:
    EditNotaLayoutInput layoutInput(int w, int h) const;
    void showDevice();
    // Title or text differ from what the showing opened with.
    bool unsaved() const;
    // Closes after a choice already made (cancel answered, deletion, a note that cannot be read).
    void leave();
    bool leaving_ = false;

    TDm& dm_;
    // The device as the editor shows it: what a save writes, whatever the link does meanwhile.
    NoteRecord note_;
    int showing_ = 0; // which showing a pending close belongs to
    bool sized_ = false;
    QString errorText_, confDelete_, confSave_, confCancel_;
};
