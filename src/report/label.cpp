#include "report/label.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>
#include <memory>
#include <zint.h>

namespace {

// The code's dark modules as one path in module units (one module = 1), and its side in modules.
struct Symbol {
    QPainterPath dark;
    int columns = 0, rows = 0;
};

bool encode(const QString& payload, Symbol* out, QString* error) {
    const std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> s(ZBarcode_Create(), ZBarcode_Delete);
    if (!s) {
        *error = QStringLiteral("out of memory for the label's code");
        return false;
    }
    s->symbology = BARCODE_DATAMATRIX;
    // Latin-1 where the text allows (the code's own character set, what readers assume), an ECI
    // for UTF-8 where it does not.
    s->input_mode = UNICODE_MODE;
    s->option_3 = DM_SQUARE;
    const QByteArray utf8 = payload.toUtf8();
    const int rc = ZBarcode_Encode_and_Buffer_Vector(
        s.get(), reinterpret_cast<const unsigned char*>(utf8.constData()), utf8.size(), 0);
    if (rc >= ZINT_ERROR || !s->vector || s->width <= 0 || s->rows <= 0) {
        *error = QStringLiteral("the label's code cannot hold \"%1\": %2")
                     .arg(payload, QString::fromLatin1(s->errtxt));
        return false;
    }
    // The vector's units per module, whatever zint's scale.
    const double unit = s->vector->width / s->width;
    out->columns = s->width;
    out->rows = s->rows;
    out->dark.setFillRule(Qt::WindingFill);
    for (const zint_vector_rect* r = s->vector->rectangles; r; r = r->next)
        out->dark.addRect(QRectF(r->x / unit, r->y / unit, r->width / unit, r->height / unit));
    return true;
}

// A pixel size at which every line fits the box's width and all of them its height; the first
// two lines (model, serial number) at full size, the rest smaller. Only below `smallest` (about
// the least a reader can read) does a line lose its end.
void drawText(QPainter& p, const QRectF& box, const QStringList& lines, double smallest) {
    if (lines.isEmpty() || box.width() <= 0 || box.height() <= 0) return;
    auto fontOf = [&](int i, double px) {
        QFont f = p.font();
        f.setPixelSize(std::max(1, int(i < 2 ? px : px * 0.75)));
        f.setBold(i == 1);
        return f;
    };
    auto fits = [&](double px) {
        double h = 0;
        for (int i = 0; i < lines.size(); ++i) {
            const QFontMetricsF m(fontOf(i, px), p.device());
            if (m.horizontalAdvance(lines[i]) > box.width()) return false;
            h += m.height();
        }
        return h <= box.height();
    };
    double px = box.height() / lines.size();
    while (px > smallest && !fits(px)) px *= 0.95;
    double total = 0;
    for (int i = 0; i < lines.size(); ++i) total += QFontMetricsF(fontOf(i, px), p.device()).height();
    double y = box.top() + std::max(0.0, (box.height() - total) / 2);
    for (int i = 0; i < lines.size(); ++i) {
        const QFont f = fontOf(i, px);
        const QFontMetricsF m(f, p.device());
        p.setFont(f);
        // A name too long even at the smallest size loses its end, never the code's room.
        p.drawText(QRectF(box.left(), y, box.width(), m.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   m.elidedText(lines[i], Qt::ElideRight, box.width()));
        y += m.height();
    }
}

// The label on a page of `size` device pixels at `dpmm` pixels per millimetre.
void draw(QPainter& p, const QSizeF& size, double dpmm, const LabelContent& c, const Symbol& s) {
    p.fillRect(QRectF(QPointF(0, 0), size), Qt::white);
    const double margin = 2 * dpmm, gap = 2 * dpmm;
    const QRectF inner(margin, margin, size.width() - 2 * margin, size.height() - 2 * margin);
    // The code keeps a quiet zone of two modules inside the margin on every side.
    const int modules = std::max(s.columns, s.rows) + 4;
    double side = c.Stacked ? std::min(inner.width(), inner.height() * 0.6)
                            : std::min(inner.height(), inner.width() * 0.5);
    // Whole device pixels per module where there are enough, so that no module blurs.
    const double module = side / modules >= 4 ? std::floor(side / modules) : side / modules;
    side = module * modules;
    const QPointF codeAt = c.Stacked ? QPointF(inner.left() + (inner.width() - side) / 2, inner.top())
                                     : QPointF(inner.left(), inner.top() + (inner.height() - side) / 2);
    p.save();
    p.translate(codeAt + QPointF(2 * module, 2 * module));
    p.scale(module, module);
    p.fillPath(s.dark, Qt::black);
    p.restore();
    p.setPen(Qt::black);
    const QRectF text = c.Stacked ? QRectF(inner.left(), inner.top() + side + gap, inner.width(),
                                           inner.bottom() - (inner.top() + side + gap))
                                  : QRectF(inner.left() + side + gap, inner.top(),
                                           inner.right() - (inner.left() + side + gap), inner.height());
    drawText(p, text, c.Lines, 1.2 * dpmm);
}

QPageSize pageSize(const LabelContent& c) {
    return QPageSize(QSizeF(c.WidthMm, c.HeightMm), QPageSize::Millimeter, QStringLiteral("Label"),
                     QPageSize::ExactMatch);
}

// The page and its painter: the whole of it, no margins.
bool paint(QPagedPaintDevice& device, const LabelContent& c, const Symbol& s, QString* error) {
    QPainter p;
    if (!p.begin(&device)) {
        *error = QStringLiteral("the label could not be started on the output");
        return false;
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    draw(p, QSizeF(device.width(), device.height()), device.logicalDpiX() / 25.4, c, s);
    return p.end();
}

} // namespace

bool LabelPdf(const LabelContent& c, QByteArray* pdf, QString* error) {
    Symbol s;
    if (!encode(c.Payload, &s, error)) return false;
    pdf->clear();
    QBuffer buffer(pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(pageSize(c));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(600);
    writer.setTitle(c.Title);
    writer.setCreator(QStringLiteral("Tester QLM"));
    return paint(writer, c, s, error);
}

bool LabelImage(const LabelContent& c, int dpi, QImage* image, QString* error) {
    Symbol s;
    if (!encode(c.Payload, &s, error)) return false;
    const double dpmm = dpi / 25.4;
    *image = QImage(QSize(int(c.WidthMm * dpmm + 0.5), int(c.HeightMm * dpmm + 0.5)), QImage::Format_RGB32);
    image->setDotsPerMeterX(int(dpmm * 1000 + 0.5));
    image->setDotsPerMeterY(int(dpmm * 1000 + 0.5));
    QPainter p(image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    draw(p, QSizeF(image->size()), dpmm, c, s);
    return true;
}

bool PrintLabel(const LabelContent& c, const QString& printer, QString* error) {
    Symbol s;
    if (!encode(c.Payload, &s, error)) return false;
    if (printer.isEmpty() || QPrinterInfo::printerInfo(printer).isNull()) {
        const QStringList known = QPrinterInfo::availablePrinterNames();
        *error = QStringLiteral("there is no printer named \"%1\" (%2)")
                     .arg(printer, known.isEmpty()
                                       ? QStringLiteral("this system has no printers")
                                       : QStringLiteral("printers: ") + known.join(QStringLiteral(", ")));
        return false;
    }
    QPrinter out(QPrinter::HighResolution);
    out.setPrinterName(printer);
    out.setDocName(c.Title);
    out.setFullPage(true);
    out.setPageSize(pageSize(c));
    out.setPageMargins(QMarginsF(0, 0, 0, 0));
    if (!out.isValid() || !paint(out, c, s, error) || out.printerState() == QPrinter::Error) {
        if (error->isEmpty())
            *error = QStringLiteral("the printer \"%1\" did not take the label").arg(printer);
        return false;
    }
    return true;
}
