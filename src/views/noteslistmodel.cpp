/*
 * A read-only table of notes with four columns: model, serial number, date and time, and title.
 * Reset copies each note's id, its device type and serial pair, and its ArchiveColumns; views then
 * read the text from that copy only. SetTitles supplies the header captions.
 */
#include "noteslistmodel.h"

void NotesListModel::Reset(const std::vector<NoteRecord>& notes) {
    // The reset bracket makes attached views drop their old rows and selection.
    beginResetModel();
    ids_.clear();
    devices_.clear();
    columns_.clear();
    ids_.reserve(notes.size());
    columns_.reserve(notes.size());
    for (const NoteRecord& n : notes) {
        ids_.push_back(n.NoteId);
        devices_.emplace_back(n.DeviceType, n.SerialNumber);
        columns_.push_back(ArchiveColumnsOf(n));
    }
    endResetModel();
}

// Signals sections 0 to 3, so views repaint their headers.
void NotesListModel::SetTitles(const QString (&titles)[4]) {
    for (int c = 0; c < 4; ++c) titles_[c] = titles[c];
    emit headerDataChanged(Qt::Horizontal, 0, 3);
}

QString NotesListModel::Text(int row, int column) const {
    // An out-of-range row or column gives an empty string.
    if (row < 0 || row >= RowCount()) return QString();
    const ArchiveColumns& c = columns_[size_t(row)];
    switch (column) {
    case 0:
        return c.VisTipoQlm;
    case 1:
        return c.VisSerialNumber;
    case 2:
        return c.VisDateTime;
    case 3:
        return c.VisTitolo;
    default:
        return QString();
    }
}

// A flat table: a valid parent has no child rows.
int NotesListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RowCount();
}

int NotesListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

QVariant NotesListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return QVariant();
    if (role == Qt::DisplayRole) return Text(index.row(), index.column());
    // Serial number and date are centred; the other columns are left-aligned.
    if (role == Qt::TextAlignmentRole)
        return index.column() == 1 || index.column() == 2 ? int(Qt::AlignCenter)
                                                          : int(Qt::AlignLeft | Qt::AlignVCenter);
    return QVariant();
}

QVariant NotesListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4)
        return titles_[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Rows can be selected but not edited.
Qt::ItemFlags NotesListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}
