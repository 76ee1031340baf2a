/*
 * Builds the archive's SQL list statement from the filters, converts masked period fields to and
 * from dates, and formats the four column texts of a stored note. BuildArchiveStatement appends
 * each enabled filter as an AND clause after a constant seed, then the ordering from
 * OrderByClause. Period bounds use FormatFilterDate, so they compare as text with the stored
 * NoteDateTime. The date-time and title columns are cut to fixed widths without splitting a
 * surrogate pair.
 */
#include "archive.h"

#include "protocol/devicestate.h"

namespace {

// Cut to a field's size without splitting a surrogate pair.
QString cut(const QString& s, int size) {
    if (s.size() <= size) return s;
    int n = size;
    // Keeping a high surrogate at the end would drop its low half, so it goes too; a title of 101
    // units whose 100th is a high surrogate is cut to 99.
    if (s.at(n - 1).isHighSurrogate()) --n;
    return s.left(n);
}

// The customer table's codes: "A" to "M" for 0 to 12, and an empty 14th entry.
QString customerLetter(int customerCode) {
    // Codes outside 0..12 give an empty letter, so the serial text is then only the eight digits.
    if (customerCode < 0 || customerCode > 12) return QString();
    return QString(QChar(u'A' + customerCode));
}

// One field of "dd/mm/yy": digits with the mask's blanks at its ends; -1 when it is not.
int fieldValue(const QString& field, int minDigits) {
    int begin = 0, end = field.size();
    auto blank = [](QChar c) { return c == u'_' || c == u' '; };
    while (begin < end && blank(field.at(begin))) ++begin;
    while (end > begin && blank(field.at(end - 1))) --end;
    // Blanks are trimmed at both ends only: "_5" gives one digit, value 5, while "1_5" keeps the
    // inner '_' and fails the digit check below.
    const int digits = end - begin;
    // Zero digits (an all-blank field) or more than two are rejected before the loop, so v never
    // exceeds 99.
    if (digits < minDigits || digits > 2) return -1;
    int v = 0;
    for (int i = begin; i < end; ++i) {
        const QChar c = field.at(i);
        if (c < u'0' || c > u'9') return -1;
        v = v * 10 + (c.unicode() - u'0');
    }
    return v;
}

} // namespace

ArchiveFilters OpeningArchiveFilters(const QDate& today) {
    ArchiveFilters f;
    f.PeriodFrom = QDate(today.year(), 1, 1);
    f.PeriodTo = today;
    f.Order = ArchiveOrder::DateTime;
    return f;
}

ArchiveOrder ArchiveOrderOfItem(int itemIndex) {
    return itemIndex == 0 ? ArchiveOrder::DateTime : ArchiveOrder::CustomerSerialDate;
}

QString OrderByClause(ArchiveOrder order) {
    switch (order) {
    case ArchiveOrder::DateTime:
        return QStringLiteral("Note.NoteDateTime");
    case ArchiveOrder::CustomerSerialDate:
        return QStringLiteral("Note.NoteCodiceCliente, Note.NoteSerialNumber, Note.NoteDateTime");
    case ArchiveOrder::None:
        break;
    }
    return QString();
}

QString FormatFilterDate(const QDate& date) {
    return ZeroPadDecimal(date.year(), 4) + QLatin1Char('-') + ZeroPadDecimal(date.month(), 2) +
           QLatin1Char('-') + ZeroPadDecimal(date.day(), 2);
}

QString BuildArchiveStatement(const ArchiveFilters& f) {
    // The always-true seed lets every filter start with " And", whichever filters are enabled.
    QString s = QStringLiteral("SELECT * FROM Note WHERE (1=1)");
    if (f.FilterByType) s += QStringLiteral(" And (Note.NoteTipoQlm = '%1')").arg(f.FilterTypeCode);
    if (f.FilterBySerial)
        s += QStringLiteral(" And (Note.NoteSerialNumber = '%1')").arg(f.FilterSerialNumber);
    if (f.PeriodFrom.isValid())
        s += QStringLiteral(" And (Note.NoteDateTime >= '%1')").arg(FormatFilterDate(f.PeriodFrom));
    // Before the next day, so that the last minute of the end day (23:59:30) is inside too.
    if (f.PeriodTo.isValid())
        s += QStringLiteral(" And (Note.NoteDateTime < '%1')").arg(FormatFilterDate(f.PeriodTo.addDays(1)));
    const QString order = OrderByClause(f.Order);
    if (!order.isEmpty()) s += QStringLiteral(" ORDER BY ") + order;
    return s;
}

QDate ParsePeriodField(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 3) return QDate();
    const int day = fieldValue(parts[0], 1);
    const int month = fieldValue(parts[1], 1);
    // The year needs two digits, so "7" is rejected while "25" becomes 2025 below; day and month
    // may have one.
    const int year = fieldValue(parts[2], 2);
    if (day < 0 || month < 0 || year < 0) return QDate();
    // QDate rejects a day that does not exist, such as 31/02, giving a null date just like a
    // malformed field.
    const QDate d(2000 + year, month, day);
    return d.isValid() ? d : QDate();
}

QString FormatPeriodField(const QDate& date) {
    return date.toString(QStringLiteral("dd/MM/yy"));
}

QString NoteModelText(int deviceType) {
    // Outside a byte it is no model: the not-recognised name, not a wrapped code.
    return DeviceTypeName(static_cast<uint8_t>(deviceType >= 0 && deviceType <= 255 ? deviceType : 0));
}

QString NoteSerialText(int customerCode, int serialNumber) {
    return customerLetter(customerCode) + ZeroPadDecimal(serialNumber, 8);
}

QString NoteDateTimeText(const QString& dateTime) {
    return cut(dateTime, 25);
}

QString NoteTitleText(const QString& title) {
    return cut(title, 100);
}

ArchiveColumns ArchiveColumnsOf(const NoteRecord& note) {
    return {NoteModelText(note.DeviceType), NoteSerialText(note.CustomerCode, note.SerialNumber),
            NoteDateTimeText(note.DateTime), NoteTitleText(note.Title)};
}
