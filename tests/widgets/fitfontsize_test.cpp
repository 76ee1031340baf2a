// Font fitting: the largest size from 33 down to 8 at which a caption fits its box less the
// margins, measured with the real font.
#include "support/testsupport.h"
#include "widgets/fitfontsize.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

namespace {

class FitFontSizeTest : public ::testing::Test {
  protected:
    void SetUp() override { GuiApp(); }
    QFont font{QStringLiteral("DejaVu Sans"), 12};
};

TEST_F(FitFontSizeTest, AShortTextInABigBoxGetsTheLargestSize) {
    const FittedFont f = FitFontSize(QStringLiteral("Ok"), font, 2000, 2000);
    EXPECT_EQ(f.size, 33);
    QFont at33(font);
    at33.setPointSize(33);
    EXPECT_EQ(f.textWidth, QFontMetrics(at33).horizontalAdvance(QStringLiteral("Ok")));
    EXPECT_EQ(f.textHeight, QFontMetrics(at33).height());
}

TEST_F(FitFontSizeTest, NeverBelowEightEvenWhenNothingFits) {
    const QString text(300, QLatin1Char('W'));
    const FittedFont f = FitFontSize(text, font, 40, 6);
    EXPECT_EQ(f.size, 8);
    EXPECT_GT(f.textWidth, 40);
}

TEST_F(FitFontSizeTest, ShrinksToTheLargestSizeThatFitsTheBoxLessItsMargins) {
    const QString text = QStringLiteral("Modalità Pompa Attiva");
    const int boxW = 200, boxH = 60;
    const FittedFont f = FitFontSize(text, font, boxW, boxH);
    ASSERT_GT(f.size, 8);
    ASSERT_LT(f.size, 33);
    // 3 % margins, rounded: 6 and 2.
    const auto fits = [&](int size) {
        QFont g(font);
        g.setPointSize(size);
        const QFontMetrics m(g);
        return m.horizontalAdvance(text) <= boxW - 6 && m.height() <= boxH - 2;
    };
    EXPECT_TRUE(fits(f.size));
    EXPECT_FALSE(fits(f.size + 1));
    EXPECT_EQ(font.pointSize(), 12) << "the caller's font is not changed";
}

TEST_F(FitFontSizeTest, TheMarginsCountAgainstTheBox) {
    const QString text = QStringLiteral("Collaudo");
    QFont at20(font);
    at20.setPointSize(20);
    const QFontMetrics m(at20);
    // Room for the text at 20 points, but not for the text plus a 3 % margin.
    const int boxW = m.horizontalAdvance(text) + 1;
    EXPECT_LT(FitFontSize(text, font, boxW, 1000).size, 20);
    ASSERT_GE(boxW, 50) << "so that the rounded margin is at least 2";
    const int boxH = m.height();
    EXPECT_LT(FitFontSize(text, font, 5000, boxH).size, 20);
}

} // namespace
