/*
 * Draws the test certificate as one A4 PDF page, built in an in-memory byte array from a
 * CertificateContent. Page owns the QPainter on the QPdfWriter, converts millimetres to device
 * pixels, sets fonts and reports their line height, and elides text to a box. CertificatePdf lays
 * the page out top to bottom with one running y: the heading with an optional logo, label and
 * value facts, the coloured outcome line and message, then the measurement table if there is one.
 * The step table comes next, split into two columns or shrunk so it stays on the single page, and
 * the foot closes the page.
 */
#include "report/certificate.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>

namespace {

// Pass has its own colour, Fail and Error share a second one, and every other outcome (Running,
// Aborted, Marginal) gets a third.
QColor outcomeColour(RecordOutcome o) {
    switch (o) {
    case RecordOutcome::Pass:
        return QColor(0x1b, 0x7a, 0x2e);
    case RecordOutcome::Fail:
    case RecordOutcome::Error:
        return QColor(0xb0, 0x1c, 0x1c);
    default:
        return QColor(0xa0, 0x60, 0x00);
    }
}

class Page {
  public:
    // The painter starts on the writer here. At the 300 dpi set before, dpmm is 300 / 25.4, about
    // 11.81 pixels per millimetre.
    explicit Page(QPdfWriter& w) : p_(&w), dpmm_(w.resolution() / 25.4) {
        const QRect r = w.pageLayout().paintRectPixels(w.resolution());
        width_ = r.width();
        height_ = r.height();
    }
    QPainter& painter() { return p_; }
    double mm(double v) const { return v * dpmm_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Sets a font of `pt` points, bold or not; returns its line height.
    double font(double pt, bool bold = false) {
        QFont f = p_.font();
        f.setPointSizeF(pt);
        f.setBold(bold);
        p_.setFont(f);
        // The height is measured against the painter's device, so it is in that device's pixels,
        // like every other length here.
        return QFontMetricsF(f, p_.device()).height();
    }
    // Text in a box, elided at the right when it does not fit.
    void text(const QRectF& box, const QString& s, int flags = Qt::AlignLeft | Qt::AlignVCenter) {
        const QFontMetricsF m(p_.font(), p_.device());
        // The elision width is the box width in device pixels, so a value too long for its cell
        // loses its end rather than spilling into the next one.
        p_.drawText(box, flags, m.elidedText(s, Qt::ElideRight, box.width()));
    }

  private:
    QPainter p_;
    double dpmm_;
    int width_ = 0, height_ = 0;
};

} // namespace

QByteArray CertificatePdf(const CertificateContent& c) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner scope destroys the Page (ending the painter) and then the writer before bytes
        // is returned, so the PDF is complete by then.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(18, 15, 18, 15), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle(c.DocumentTitle);
        writer.setCreator(c.Creator);
        // Page reads the resolution and the paint rectangle when it is built, so the page size,
        // margins and resolution must all be set before this line.
        Page page(writer);
        QPainter& p = page.painter();
        const double W = page.width();
        double y = 0;

        // Heading: the logo at the left when there is one, the title beside it.
        const double headH = page.mm(22);
        double titleX = 0;
        QImage logo;
        // The logo is scaled to fit 60 mm by 22 mm, keeping its aspect. A missing or unreadable
        // file leaves the title at x = 0.
        if (!c.LogoFile.isEmpty() && logo.load(c.LogoFile) && !logo.isNull()) {
            const QSizeF s = QSizeF(logo.size()).scaled(QSizeF(page.mm(60), headH), Qt::KeepAspectRatio);
            p.drawImage(QRectF(0, 0, s.width(), s.height()), logo);
            titleX = s.width() + page.mm(6);
        }
        page.font(20, true);
        page.text(QRectF(titleX, 0, W - titleX, headH), c.Title);
        y = headH + page.mm(2);
        p.setPen(QPen(Qt::black, page.mm(0.4)));
        p.drawLine(QPointF(0, y), QPointF(W, y));
        y += page.mm(4);

        // The facts, as label and value rows.
        const double factH = page.font(10) * 1.25;
        // Labels take a 48 mm column and values the rest. A Small value uses 7.5 pt and a Large
        // one is bold, but every row keeps the 10 pt row height.
        const double labelW = page.mm(48);
        for (const CertificateFact& f : c.Facts) {
            page.font(10);
            page.text(QRectF(0, y, labelW, factH), f.Label);
            page.font(f.Small ? 7.5 : 10, f.Large);
            page.text(QRectF(labelW, y, W - labelW, factH), f.Value);
            y += factH;
        }
        y += page.mm(4);

        // The outcome, large, with what ended the run.
        const double outcomeH = page.font(26, true) * 1.1;
        p.setPen(outcomeColour(c.Outcome));
        page.text(QRectF(0, y, W, outcomeH), c.OutcomeLine);
        y += outcomeH;
        p.setPen(Qt::black);
        if (!c.MessageLine.isEmpty()) {
            const double h = page.font(10) * 1.25;
            page.text(QRectF(0, y, W, h), c.MessageLine);
            y += h;
        }
        y += page.mm(4);

        // A test plan's measurements, each with its limits and outcome, before the steps.
        if (!c.Measures.empty()) {
            const double headH = page.font(7.5, true) * 1.6;
            const double rowH = page.font(8) * 1.35;
            // The six fractions add up to 1.00 of the width, and xs holds each column's left edge.
            // Column 2 is right-aligned, and column 4 is bold in its outcome's colour.
            const double w[] = {W * 0.05, W * 0.27, W * 0.15, W * 0.21, W * 0.09, W * 0.23};
            double xs[7] = {0};
            for (int i = 0; i < 6; ++i) xs[i + 1] = xs[i] + w[i];
            const auto align = [](int i) {
                return (i == 2 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
            };
            // The limits stand a little off the right-aligned values before them.
            const auto cell = [&](int i, double h) {
                // Column 3 starts 4 mm in, every other column 1 mm in, and each cell also stops 1
                // mm short of its right edge.
                const double pad = page.mm(i == 3 ? 4 : 1);
                return QRectF(xs[i] + pad, y, w[i] - pad - page.mm(1), h);
            };
            page.font(7.5, true);
            p.fillRect(QRectF(0, y, W, headH), QColor(0xe8, 0xe8, 0xe8));
            // QStringList::value gives an empty string for a missing index, so short header or
            // cell lists leave their cells blank.
            for (int i = 0; i < 6; ++i) page.text(cell(i, headH), c.MeasureHeads.value(i), align(i));
            y += headH;
            for (size_t k = 0; k < c.Measures.size(); ++k) {
                const CertificateMeasure& m = c.Measures[k];
                if (k % 2) p.fillRect(QRectF(0, y, W, rowH), QColor(0xf5, 0xf5, 0xf5));
                for (int i = 0; i < 6; ++i) {
                    page.font(8, i == 4);
                    // Pass maps to Pass and Marginal to Marginal; any other measurement outcome
                    // takes the Fail colour.
                    if (i == 4)
                        p.setPen(outcomeColour(m.Outcome == MeasurementOutcome::Pass ? RecordOutcome::Pass
                                               : m.Outcome == MeasurementOutcome::Marginal
                                                   ? RecordOutcome::Marginal
                                                   : RecordOutcome::Fail));
                    page.text(cell(i, rowH), m.Cells.value(i), align(i));
                    p.setPen(Qt::black);
                }
                y += rowH;
            }
            y += page.mm(4);
        }

        // The steps: one table, in two halves side by side when they would not fit in one.
        const int n = static_cast<int>(c.Rows.size());
        const double bottom = page.height() - page.mm(8);
        // Room for a heading over two lines: "On for (ms)" is wider than its numbers.
        const double headerH = page.font(7.5, true) * 2.3;
        double rowH = page.font(8) * 1.35;
        // This is how many rows fit between y and bottom at the normal row height, at least 1. For
        // example, if 40 fit and n is 60, there are 2 columns of 30. If n is 100, each column
        // needs 50, so the rows shrink to fit 50.
        const int perColumnAtNormal = std::max(1, static_cast<int>((bottom - y - headerH) / rowH));
        const int columns = n > perColumnAtNormal ? 2 : 1;
        int perColumn = (n + columns - 1) / columns;
        if (perColumn > perColumnAtNormal) {
            // Still too many: smaller rows rather than a second page.
            rowH = (bottom - y - headerH) / perColumn;
            // The inner call's 8 pt line height is the reference. Rows at 40/50 of it give 6.4 pt,
            // and the font never goes below 5 pt.
            page.font(std::max(5.0, 8.0 * rowH / (page.font(8) * 1.35)));
        }
        const double gap = page.mm(6);
        const double colW = (W - gap * (columns - 1)) / columns;
        // This is 8 pt, or the shrunk size, and every step cell uses it.
        const double fontPt = p.font().pointSizeF();
        for (int col = 0; col < columns; ++col) {
            const double x0 = col * (colW + gap);
            // #, step, time, on-time, mark.
            const double w[] = {colW * 0.08, colW * 0.49, colW * 0.15, colW * 0.18, colW * 0.10};
            double xs[6] = {x0};
            for (int i = 0; i < 5; ++i) xs[i + 1] = xs[i] + w[i];
            double yy = y;
            // The heading font is 7.5 pt, or the row font when that is smaller.
            page.font(std::min(7.5, fontPt), true);
            p.fillRect(QRectF(x0, yy, colW, headerH), QColor(0xe8, 0xe8, 0xe8));
            // Headings word-wrap instead of eliding, so a long one takes the second line that
            // headerH leaves room for.
            for (int i = 0; i < 5; ++i)
                p.drawText(QRectF(xs[i] + page.mm(1), yy, w[i] - page.mm(2), headerH),
                           (i >= 2 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextWordWrap,
                           c.Heads.value(i));
            yy += headerH;
            // Column col holds rows col * perColumn up to the next column's first row; with n = 61
            // and perColumn 31 they are 0..30 and 31..60.
            for (int k = col * perColumn; k < std::min(n, (col + 1) * perColumn); ++k) {
                const CertificateRow& row = c.Rows[static_cast<size_t>(k)];
                page.font(fontPt);
                // The shading restarts with each column, so both halves begin with an unshaded
                // row.
                if ((k - col * perColumn) % 2)
                    p.fillRect(QRectF(x0, yy, colW, rowH), QColor(0xf5, 0xf5, 0xf5));
                // Only four cells come from Cells; the fifth is OK or KO, drawn from row.Ok.
                for (int i = 0; i < 4; ++i)
                    page.text(QRectF(xs[i] + page.mm(1), yy, w[i] - page.mm(2), rowH), row.Cells.value(i),
                              (i >= 2 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
                page.font(fontPt, true);
                p.setPen(row.Ok ? outcomeColour(RecordOutcome::Pass) : outcomeColour(RecordOutcome::Fail));
                page.text(QRectF(xs[4], yy, w[4] - page.mm(1), rowH),
                          row.Ok ? QStringLiteral("OK") : QStringLiteral("KO"),
                          Qt::AlignRight | Qt::AlignVCenter);
                p.setPen(Qt::black);
                yy += rowH;
            }
        }

        // The foot: when the certificate was made.
        page.font(7);
        p.setPen(Qt::darkGray);
        // The foot sits in a fixed 5 mm band at the page's end, whatever y has reached.
        page.text(QRectF(0, page.height() - page.mm(5), W, page.mm(5)), c.Foot,
                  Qt::AlignRight | Qt::AlignVCenter);
    }
    return bytes;
}
