#pragma once
// The notes archive without its window: the list statement built from the filters, the period
// fields, and the four texts each row shows.
#include "notes/note.h"

#include <QDate>
#include <QString>

enum class ArchiveOrder { None, DateTime, CustomerSerialDate };

struct ArchiveFilters {
    bool FilterByType = false;
    int FilterTypeCode = 0; // 1..9
    bool FilterBySerial = false;
    int FilterSerialNumber = 1;
    QDate PeriodFrom; // null: no lower bound
    QDate PeriodTo;   // null: no upper bound; otherwise the whole day is inside
    ArchiveOrder Order = ArchiveOrder::None;
};

// What the archive shows when it opens: 1 January of today's year to today, by date and time.
ArchiveFilters OpeningArchiveFilters(const QDate& today);
// The sort list: item 0 is by date and time, any other by customer, serial number and date.
ArchiveOrder ArchiveOrderOfItem(int itemIndex);
// The column list after ORDER BY; empty for no ordering.
QString OrderByClause(ArchiveOrder order);
// "2025-01-01": compares as text against NoteDateTime.
QString FormatFilterDate(const QDate& date);
// The list statement. Its text holds only the filters' integers and dates formatted here.
QString BuildArchiveStatement(const ArchiveFilters& filters);

// A period field, masked "dd/mm/yy" ('_' or space for an empty place): the day it names in
// 2000..2099, or a null date when it is empty, incomplete or no calendar day.
QDate ParsePeriodField(const QString& text);
// "dd/mm/yy", what the field is set to.
QString FormatPeriodField(const QDate& date);

// The four columns of a row.
QString NoteModelText(int deviceType);                      // "QLM M8"
QString NoteSerialText(int customerCode, int serialNumber); // "C00001234"
QString NoteDateTimeText(const QString& dateTime);          // at most 25 characters
QString NoteTitleText(const QString& title);                // at most 100 characters

struct ArchiveColumns {
    QString VisTipoQlm, VisSerialNumber, VisDateTime, VisTitolo;
};
ArchiveColumns ArchiveColumnsOf(const NoteRecord& note);
