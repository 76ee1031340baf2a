/*
 * Builds what a device's serial-number label shows and stores the drawn result. SerialLabelContent
 * puts the model, serial and customer into both the code payload and the visible lines.
 * WriteLabelFile saves the PDF bytes it is given.
 */
#include "files/seriallabel.h"

#include "core/durablefile.h"
#include "core/language.h"
#include "files/customers.h"
#include "protocol/devicestate.h"

namespace {

// Stops a name from adding a field to the payload: ';' becomes ',', and simplified() trims and
// collapses whitespace, so " A;B  C " gives "A,B C".
QString field(QString text) {
    return text.replace(QLatin1Char(';'), QLatin1Char(',')).simplified();
}

} // namespace

QString LabelPayload(const QString& model, int32_t serial, int customerCode) {
    const QString letter = CustomerCodeLetter(customerCode);
    const QString name = letter.isEmpty() ? QString() : CustomerTable()[customerCode].Name;
    return QStringList{field(model), QString::number(serial), letter, field(name)}.join(QLatin1Char(';'));
}

LabelContent SerialLabelContent(uint8_t deviceType, int32_t serial, int customerCode,
                                const LabelOptions& options) {
    LabelContent c;
    const QString model = DeviceTypeName(deviceType);
    c.Payload = LabelPayload(model, serial, customerCode);
    c.Lines << model
            << LanguageText(QStringLiteral("STRLABEL_SN")) + QLatin1Char(' ') + QString::number(serial);
    const QString letter = CustomerCodeLetter(customerCode);
    if (!letter.isEmpty()) c.Lines << letter + QStringLiteral(" - ") + CustomerTable()[customerCode].Name;
    c.WidthMm = options.WidthMm;
    c.HeightMm = options.HeightMm;
    c.Stacked = options.Layout == LabelLayout::Stacked;
    c.Title = model + QLatin1Char(' ') + QString::number(serial);
    return c;
}

// An empty drawing is refused before the file is touched, so an existing label at path stays as it
// was.
bool WriteLabelFile(const QByteArray& pdf, const QString& path, QString* error) {
    if (pdf.isEmpty()) {
        if (error) *error = QStringLiteral("the label could not be drawn");
        return false;
    }
    return WriteFileDurably(path, pdf, error);
}
