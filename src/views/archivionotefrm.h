#pragma once
// The notes archive: every note of the notes database in a read-only list, narrowed by device
// type, serial number and a period of days, sorted by time or by device; a double click opens
// the note in the editor.
#include "line/linenotes.h"
#include "notes/archive.h"
#include "widgets/controlmeasure.h"
#include "widgets/viewbase.h"

#include <QDate>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <functional>
#include <vector>

class TDm;
class QPlainTextEdit;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QModelIndex;
class QScrollArea;
class QSpinBox;
class QTableView;
class NotesListModel;

struct ArchivioLayoutInput {
    int W = 0, H = 0; // the scroll box's visible area
    int PreferredFont = 9;
    QString FiltraTipoQlm, FiltraSerialNumber, StrDa, StrA, LabelOrdinamento, Esci;
    QString TuttaLinea; // the whole-line switch's caption; empty: no line server, no switch
    QStringList TypeItems, OrderItems;
    QString ColumnTitle[4];
    ControlMeasure Measure;
};

struct ArchivioLayout {
    int FontSize = 8;
    QSize Content; // the scroll box's content; larger than the visible area only when it must be
    QRect FiltraTipoQlm, FiltroTipoQlm, FiltraSerialNumber, FiltroSerialNumber, StrDa, PeriodoDaEB, StrA,
        PeriodoAEB, LabelOrdinamento, OrdinamentoCB, TuttaLinea, DBGrid, Esci;
    int ColumnWidth[4] = {};
};

// The filters run in one strip above the list, wrapping into more rows where the width runs out,
// and the close button sits below the list. The font is the largest from the preferred size
// down to 8 at which that fits and leaves the list a few rows.
ArchivioLayout ComputeArchivioLayout(const ArchivioLayoutInput& in);

// Another station's note as the line server holds it, read-only: its device, counters, station and
// time, title and text.
class TLineNoteFrm : public QDialog {
    Q_OBJECT
  public:
    explicit TLineNoteFrm(QWidget* parent = nullptr);
    void ShowNote(const LineNote& note);

    QLabel *Device, *Station, *When, *Counters;
    QLineEdit* Title;
    QPlainTextEdit* Text;
    QPushButton* Close;
};

class TArchivioNoteFrm : public TViewFrm {
    Q_OBJECT
  public:
    explicit TArchivioNoteFrm(TDm& dm, QWidget* parent = nullptr);
    ~TArchivioNoteFrm() override;

    // Opens a stored note in the editor; the list is read again afterwards. Start-up sets it to
    // the editor with deletion offered; by default the navigator's editor opens it.
    std::function<NoteEditOutcome(int noteId)> EditNote = [](int noteId) { return Nav().EditNote(noteId); };
    // The day the view opens on; tests set their own.
    std::function<QDate()> Today = [] { return QDate::currentDate(); };

    void ApplyCaptions();
    void ReadFilters();
    void RunArchiveQuery();
    void FilterChanged();
    void DBGridDblClick();
    // The device of the note in `row` in the History window (from the list's context menu).
    void HistoryOfRow(int row);
    void FormResize() override;

    // The list as shown: rows, their notes' ids, the texts of a cell.
    int RowCount() const;
    int NoteIdAt(int row) const;
    QString CellText(int row, int column) const;

    ArchiveFilters Filters;

    QScrollArea* ScrollBox1;
    QWidget* ScrollContent;
    QCheckBox *FiltraTipoQlm, *FiltraSerialNumber;
    QComboBox *FiltroTipoQlm, *OrdinamentoCB;
    QSpinBox* FiltroSerialNumber;
    QLabel *StrDa, *StrA, *LabelOrdinamento;
    QLineEdit *PeriodoDaEB, *PeriodoAEB;
    QTableView* DBGrid;
    QPushButton* Esci;
    // Every station's notes from the line server instead of this bench's; shown only when a
    // server is configured. Those rows are read-only here.
    QCheckBox* TuttaLinea;
    // Where a double click shows a whole-line row.
    TLineNoteFrm* LineNoteWindow;

  protected:
    void FormShow() override;
    void FormCloseQuery() override;

  private:
    ArchivioLayoutInput layoutInput(int w, int h) const;

    TDm& dm_;
    NotesListModel* model_;
    QString errorText_;
    QString serverConnInfo_;
    // The rows of the whole line as listed, in the list's order; empty for this bench's notes.
    std::vector<LineNote> lineRows_;
};
