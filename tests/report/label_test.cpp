// The serial-number label as a user checks it: its code read back by an independent Data Matrix
// reader (dmtxread), from the image and from the PDF as a printer's rasteriser sees it, and the
// PDF's text read back with pdftotext.
#include "core/language.h"
#include "files/customers.h"
#include "report/label.h"
#include "support/testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class LabelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GuiApp();
        ASSERT_TRUE(dir.isValid());
        // Names with Latin-1 letters, a semicolon, and the longest a name may be.
        QByteArray table = "A;Società Àlfa Srl\nB;Rossi; Figli\nC;Costruzioni Meccaniche Sp\n";
        for (char k = 'D'; k <= 'M'; ++k) table += QByteArray(1, k) + ";Customer " + k + '\n';
        const QString clienti = dir.filePath(QStringLiteral("Clienti.csv"));
        QFile f(clienti);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(table), table.size());
        f.close();
        ReloadCustomerTable(clienti);
    }
    void TearDown() override { ReloadCustomerTable(); }

    QTemporaryDir dir;
};

TEST_F(LabelTest, EachLabelDecodesToItsModelSerialAndCustomerFromTheImageAndThePdf) {
    if (const QString missing = MissingLabelTools(); !missing.isEmpty())
        QLM_MISSING("missing: " << missing.toStdString());
    const struct {
        const char* what;
        uint8_t model;
        int32_t serial;
        int customer;
        int width, height;
        LabelLayout layout;
        QString payload; // as the code must hold it, written out here
        QString customerLine;
    } cases[] = {
        {"Latin-1 letters, the default size", 8, 1234, 0, 50, 25, LabelLayout::Side,
         QStringLiteral("QLM M8;1234;A;Società Àlfa Srl"), QStringLiteral("A - Società Àlfa Srl")},
        {"no customer, the largest serial number", 1, 2147483647, -1, 50, 25, LabelLayout::Side,
         QStringLiteral("QLM M1;2147483647;;"), QString()},
        {"a semicolon in the name, code above the text", 9, 7, 1, 40, 60, LabelLayout::Stacked,
         QStringLiteral("QLM M9;7;B;Rossi, Figli"), QStringLiteral("B - Rossi; Figli")},
        {"the longest name on a small label", 3, 99999, 2, 40, 15, LabelLayout::Side,
         QStringLiteral("QLM M3;99999;C;Costruzioni Meccaniche Sp"),
         QStringLiteral("C - Costruzioni Meccaniche Sp")},
        {"a large label", 6, 42, 12, 120, 60, LabelLayout::Side, QStringLiteral("QLM M6;42;M;Customer M"),
         QStringLiteral("M - Customer M")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LabelOptions options;
        options.WidthMm = c.width;
        options.HeightMm = c.height;
        options.Layout = c.layout;
        const LabelContent label = SerialLabelContent(c.model, c.serial, c.customer, options);
        QString why;

        QImage image;
        ASSERT_TRUE(LabelImage(label, 300, &image, &why)) << why.toStdString();
        const QString png = dir.filePath(QStringLiteral("label.png"));
        ASSERT_TRUE(image.save(png));
        EXPECT_EQ(ReadDataMatrix(png, &why), c.payload) << "from the image: " << why.toStdString();

        QByteArray pdf;
        ASSERT_TRUE(LabelPdf(label, &pdf, &why)) << why.toStdString();
        const QString file = dir.filePath(QStringLiteral("label.pdf"));
        ASSERT_TRUE(WriteLabelFile(pdf, file, &why)) << why.toStdString();
        EXPECT_EQ(ReadDataMatrix(file, &why), c.payload) << "from the PDF: " << why.toStdString();

        // The text beside the code says the same, nothing cut off.
        const ProcessResult text = RunProgram(QStringLiteral("pdftotext"), {file, QStringLiteral("-")});
        ASSERT_EQ(text.code, 0) << text.err.toStdString();
        QStringList lines;
        for (const QString& l : text.out.split(QLatin1Char('\n')))
            if (!l.trimmed().isEmpty()) lines << l.trimmed();
        EXPECT_TRUE(lines.contains(QStringLiteral("QLM M%1").arg(c.model))) << text.out.toStdString();
        EXPECT_TRUE(lines.contains(LanguageText(QStringLiteral("STRLABEL_SN")) + QLatin1Char(' ') +
                                   QString::number(c.serial)))
            << text.out.toStdString();
        if (!c.customerLine.isEmpty())
            EXPECT_TRUE(lines.contains(c.customerLine)) << text.out.toStdString();
        else
            EXPECT_EQ(lines.size(), 2) << text.out.toStdString();

        // The page is the label's size (points: 1/72 inch).
        const ProcessResult info = RunProgram(QStringLiteral("pdfinfo"), {file});
        const QString size =
            info.out.section(QStringLiteral("Page size:"), 1).section(QLatin1Char('\n'), 0, 0);
        const QStringList wh = size.simplified().split(QLatin1Char(' '));
        ASSERT_GE(wh.size(), 3) << info.out.toStdString();
        EXPECT_NEAR(wh[0].toDouble(), c.width * 72 / 25.4, 1.0);
        EXPECT_NEAR(wh[2].toDouble(), c.height * 72 / 25.4, 1.0);
    }
}

// A customer's name outside Latin-1 (the customer table is UTF-8) still makes a label: the code
// then carries an ECI naming its character set (ISO 8859-2 here), which dmtxread shows as a byte.
TEST_F(LabelTest, ANameOutsideLatin1IsCarriedWithItsCharacterSet) {
    if (const QString missing = MissingLabelTools(); !missing.isEmpty())
        QLM_MISSING("missing: " << missing.toStdString());
    LabelContent label = SerialLabelContent(8, 1, -1, LabelOptions());
    label.Payload = QStringLiteral("QLM M8;1;A;Łódź Sp");
    QImage image;
    QString why;
    ASSERT_TRUE(LabelImage(label, 300, &image, &why)) << why.toStdString();
    const QString png = dir.filePath(QStringLiteral("eci.png"));
    ASSERT_TRUE(image.save(png));
    const QByteArray read = ReadDataMatrix(png, &why).toLatin1();
    EXPECT_EQ(read, QByteArray("\x04QLM M8;1;A;\xa3\xf3"
                               "d\xbc Sp"))
        << why.toStdString();
}

// Text past what the largest code holds, or no printer of that name: false with the reason, no
// crash, nothing drawn.
TEST_F(LabelTest, WhatCannotBeMadeSaysWhy) {
    LabelContent label = SerialLabelContent(8, 1, 0, LabelOptions());
    label.Payload = QString(4000, QLatin1Char('x'));
    QString why;
    QByteArray pdf;
    QImage image;
    EXPECT_FALSE(LabelPdf(label, &pdf, &why));
    EXPECT_TRUE(why.contains(QLatin1String("cannot hold"))) << why.toStdString();
    why.clear();
    EXPECT_FALSE(LabelImage(label, 300, &image, &why));
    EXPECT_FALSE(why.isEmpty());
    why.clear();
    EXPECT_FALSE(WriteLabelFile(QByteArray(), dir.filePath(QStringLiteral("l.pdf")), &why));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("l.pdf"))));

    label = SerialLabelContent(8, 1, 0, LabelOptions());
    for (const QString& printer : {QStringLiteral("qlm-no-such-printer"), QString()}) {
        why.clear();
        EXPECT_FALSE(PrintLabel(label, printer, &why));
        EXPECT_TRUE(why.contains(QLatin1Char('"') + printer + QLatin1Char('"'))) << why.toStdString();
    }
}

} // namespace
