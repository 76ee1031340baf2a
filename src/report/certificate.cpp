#include "report/certificate.h"

#include "core/durablefile.h"
#include "core/language.h"
#include "core/paths.h"
#include "files/customers.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <string_view>

namespace {

QString t_(const char* key) {
    return LanguageText(QString::fromLatin1(key));
}

QString orNone(const QString& s) {
    return s.isEmpty() ? t_("STRREC_NESSUNO") : s;
}

// "2026-12-16T19:20:31+01:00" as "16/12/2026" and "19:20:31 (+01:00)".
QString dayOf(const QString& iso) {
    const QDate d = QDate::fromString(iso.left(10), Qt::ISODate);
    return d.isValid() ? d.toString(QStringLiteral("dd/MM/yyyy")) : iso;
}
QString timeOf(const QString& iso) {
    if (iso.size() < 19) return orNone(iso);
    return iso.mid(11, 8) + QStringLiteral(" (UTC") + iso.mid(19) + QLatin1Char(')');
}

QString logoPath() {
    for (const QString& p : {QStringLiteral("Logo.jpg"), ProgramDir() + QStringLiteral("Logo.jpg")})
        if (QFileInfo(p).isFile()) return p;
    return QString();
}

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
        return QFontMetricsF(f, p_.device()).height();
    }
    // Text in a box, elided at the right when it does not fit.
    void text(const QRectF& box, const QString& s, int flags = Qt::AlignLeft | Qt::AlignVCenter) {
        const QFontMetricsF m(p_.font(), p_.device());
        p_.drawText(box, flags, m.elidedText(s, Qt::ElideRight, box.width()));
    }

  private:
    QPainter p_;
    double dpmm_;
    int width_ = 0, height_ = 0;
};

} // namespace

QString OutcomeText(RecordOutcome o) {
    switch (o) {
    case RecordOutcome::Pass:
        return t_("STRREC_RISOK");
    case RecordOutcome::Fail:
        return t_("STRREC_RISKO");
    case RecordOutcome::Aborted:
        return t_("STRREC_RISINTERROTTO");
    case RecordOutcome::Error:
        return t_("STRREC_RISERRORE");
    case RecordOutcome::Running:
        break;
    }
    return t_("STRREC_RISINCORSO");
}

QString StepText(const TestStep& s) {
    QString text;
    switch (s.Kind) {
    case StepKind::OutputOn:
    case StepKind::OutputOff:
        text = t_("STRREC_USCITA") + QLatin1Char(' ') + QString::number(s.Channel) + QLatin1Char(' ') +
               t_(s.Kind == StepKind::OutputOn ? "STRCOL_ON" : "STRCOL_OFF");
        break;
    case StepKind::InputOff:
    case StepKind::InputOn:
        text = t_("STRREC_INGRESSO") + QLatin1Char(' ') + QString::number(s.Channel) + QLatin1Char(' ') +
               t_("STRREC_VISTO") + QLatin1Char(' ') +
               t_(s.Kind == StepKind::InputOn ? "STRCOL_ON" : "STRCOL_OFF");
        break;
    case StepKind::Reset:
        return t_("STRREC_RESET");
    }
    if (s.PumpFor)
        text += QStringLiteral(" (") + t_("STRREC_PERPOMPA") + QLatin1Char(' ') + QString::number(s.PumpFor) +
                QLatin1Char(')');
    return text;
}

QByteArray CertificatePdf(const TestRecord& r) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(18, 15, 18, 15), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle(t_("STRREC_CERTIFICATO") + QLatin1Char(' ') + RecordSerialText(r));
        writer.setCreator(QStringLiteral("Tester QLM ") + r.ProgramVersion);
        Page page(writer);
        QPainter& p = page.painter();
        const double W = page.width();
        double y = 0;

        // Heading: the logo at the left when there is one, the title beside it.
        const double headH = page.mm(22);
        double titleX = 0;
        QImage logo;
        const QString logoFile = logoPath();
        if (!logoFile.isEmpty() && logo.load(logoFile) && !logo.isNull()) {
            const QSizeF s = QSizeF(logo.size()).scaled(QSizeF(page.mm(60), headH), Qt::KeepAspectRatio);
            p.drawImage(QRectF(0, 0, s.width(), s.height()), logo);
            titleX = s.width() + page.mm(6);
        }
        page.font(20, true);
        page.text(QRectF(titleX, 0, W - titleX, headH), t_("STRREC_CERTIFICATO"));
        y = headH + page.mm(2);
        p.setPen(QPen(Qt::black, page.mm(0.4)));
        p.drawLine(QPointF(0, y), QPointF(W, y));
        y += page.mm(4);

        // The facts, as label and value rows.
        const QString customer = r.SerialNumber != 0 ? CustomerItemText(r.CustomerCode) : QString();
        const std::pair<const char*, QString> facts[] = {
            {"STRREC_MODELLO", orNone(r.Model)},
            {"STRREC_SERIALE", orNone(RecordSerialText(r))},
            {"STRREC_CLIENTE", orNone(customer)},
            {"STRREC_POSTAZIONE", r.StationName + QStringLiteral("  (") + r.StationId + QLatin1Char(')')},
            {"STRREC_DATA", dayOf(r.StartedAt)},
            {"STRREC_INIZIO", timeOf(r.StartedAt)},
            {"STRREC_FINE", timeOf(r.EndedAt)},
            {"STRREC_FILEPARAM", orNone(r.ParamFile)},
            {"STRREC_SHA", orNone(r.ParamSha256)},
            {"STRREC_SECONDI", QString::number(r.Seconds)},
            {"STRREC_POMPA", t_(r.PumpMode ? "STRREC_AFFERMATIVO" : "STRREC_NEGATIVO")},
            {"STRREC_VERSIONE", r.ProgramVersion},
        };
        const double factH = page.font(10) * 1.25;
        const double labelW = page.mm(48);
        for (const auto& [key, value] : facts) {
            const bool large =
                std::string_view(key) == "STRREC_SERIALE" || std::string_view(key) == "STRREC_MODELLO";
            page.font(10);
            page.text(QRectF(0, y, labelW, factH), t_(key));
            // The checksum is long: a smaller type keeps it whole.
            page.font(std::string_view(key) == "STRREC_SHA" && !r.ParamSha256.isEmpty() ? 7.5 : 10, large);
            page.text(QRectF(labelW, y, W - labelW, factH), value);
            y += factH;
        }
        y += page.mm(4);

        // The outcome, large, with what ended the run.
        const double outcomeH = page.font(26, true) * 1.1;
        p.setPen(outcomeColour(r.Outcome));
        page.text(QRectF(0, y, W, outcomeH),
                  t_("STRREC_ESITO") + QStringLiteral(": ") + OutcomeText(r.Outcome));
        y += outcomeH;
        p.setPen(Qt::black);
        if (!r.Message.isEmpty()) {
            const double h = page.font(10) * 1.25;
            page.text(QRectF(0, y, W, h), t_("STRREC_MESSAGGIO") + QStringLiteral(": ") + r.Message);
            y += h;
        }
        y += page.mm(4);

        // The steps: one table, in two halves side by side when they would not fit in one.
        const int n = static_cast<int>(r.Steps.size());
        const double bottom = page.height() - page.mm(8);
        // Room for a heading over two lines: "On for (ms)" is wider than its numbers.
        const double headerH = page.font(7.5, true) * 2.3;
        double rowH = page.font(8) * 1.35;
        const int perColumnAtNormal = std::max(1, static_cast<int>((bottom - y - headerH) / rowH));
        const int columns = n > perColumnAtNormal ? 2 : 1;
        int perColumn = (n + columns - 1) / columns;
        if (perColumn > perColumnAtNormal) {
            // Still too many: smaller rows rather than a second page.
            rowH = (bottom - y - headerH) / perColumn;
            page.font(std::max(5.0, 8.0 * rowH / (page.font(8) * 1.35)));
        }
        const double gap = page.mm(6);
        const double colW = (W - gap * (columns - 1)) / columns;
        const double fontPt = p.font().pointSizeF();
        for (int c = 0; c < columns; ++c) {
            const double x0 = c * (colW + gap);
            // #, step, time, on-time, mark.
            const double w[] = {colW * 0.08, colW * 0.49, colW * 0.15, colW * 0.18, colW * 0.10};
            double xs[6] = {x0};
            for (int i = 0; i < 5; ++i) xs[i + 1] = xs[i] + w[i];
            double yy = y;
            page.font(std::min(7.5, fontPt), true);
            const QString heads[] = {QStringLiteral("#"), t_("STRREC_PASSO"), t_("STRREC_TEMPO"),
                                     t_("STRREC_MISURA"), QString()};
            p.fillRect(QRectF(x0, yy, colW, headerH), QColor(0xe8, 0xe8, 0xe8));
            for (int i = 0; i < 5; ++i)
                p.drawText(QRectF(xs[i] + page.mm(1), yy, w[i] - page.mm(2), headerH),
                           (i >= 2 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextWordWrap,
                           heads[i]);
            yy += headerH;
            for (int k = c * perColumn; k < std::min(n, (c + 1) * perColumn); ++k) {
                const TestStep& s = r.Steps[static_cast<size_t>(k)];
                page.font(fontPt);
                if ((k - c * perColumn) % 2) p.fillRect(QRectF(x0, yy, colW, rowH), QColor(0xf5, 0xf5, 0xf5));
                const QString cells[] = {QString::number(s.Seq), StepText(s),
                                         QString::number(s.AtMs / 1000.0, 'f', 2),
                                         s.OnMs >= 0 ? QString::number(s.OnMs) : QString()};
                for (int i = 0; i < 4; ++i)
                    page.text(QRectF(xs[i] + page.mm(1), yy, w[i] - page.mm(2), rowH), cells[i],
                              (i >= 2 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
                page.font(fontPt, true);
                p.setPen(s.Ok ? outcomeColour(RecordOutcome::Pass) : outcomeColour(RecordOutcome::Fail));
                page.text(QRectF(xs[4], yy, w[4] - page.mm(1), rowH),
                          s.Ok ? QStringLiteral("OK") : QStringLiteral("KO"),
                          Qt::AlignRight | Qt::AlignVCenter);
                p.setPen(Qt::black);
                yy += rowH;
            }
        }

        // The foot: when the certificate was made.
        page.font(7);
        p.setPen(Qt::darkGray);
        page.text(QRectF(0, page.height() - page.mm(5), W, page.mm(5)),
                  QStringLiteral("Tester QLM ") + r.ProgramVersion + QStringLiteral(" \u2014 ") +
                      IsoWithOffset(QDateTime::currentDateTime()),
                  Qt::AlignRight | Qt::AlignVCenter);
    }
    return bytes;
}

bool WriteCertificate(const TestRecord& r, const QString& path, QString* error) {
    const QByteArray pdf = CertificatePdf(r);
    if (pdf.isEmpty()) {
        if (error) *error = QStringLiteral("the PDF could not be drawn");
        return false;
    }
    return WriteFileDurably(path, pdf, error);
}
