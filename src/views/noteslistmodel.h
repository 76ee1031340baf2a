#pragma once
// The notes archive's list as its grid shows it: each note's id and its four texts, made once
// per query.
#include "notes/archive.h"
#include "notes/note.h"

#include <QAbstractTableModel>
#include <QString>
#include <utility>
#include <vector>

class NotesListModel : public QAbstractTableModel {
  public:
    explicit NotesListModel(QObject* parent) : QAbstractTableModel(parent) {}

    void Reset(const std::vector<NoteRecord>& notes);
    void SetTitles(const QString (&titles)[4]);
    int NoteIdAt(int row) const { return row >= 0 && row < RowCount() ? ids_[size_t(row)] : 0; }
    int RowCount() const { return static_cast<int>(ids_.size()); }
    // The row's device: its type and serial number; {0, 0} for no row.
    std::pair<int, int> DeviceAt(int row) const {
        return row >= 0 && row < RowCount() ? devices_[size_t(row)] : std::pair<int, int>{0, 0};
    }
    QString Text(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    std::vector<int> ids_;
    std::vector<std::pair<int, int>> devices_;
    std::vector<ArchiveColumns> columns_;
    QString titles_[4];
};
