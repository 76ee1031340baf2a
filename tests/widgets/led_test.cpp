// The pixels the LED control paints for its properties, read back from an offscreen grab with
// a fixed palette so that the system colours it uses are known.
#include "support/testsupport.h"
#include "widgets/led.h"

#include <QImage>
#include <QPalette>
#include <gtest/gtest.h>

#include <string>

namespace {

const QColor kBackground(10, 120, 200);
const QColor kHighlight(255, 255, 0); // the system button-highlight colour
const QColor kShadow(64, 64, 255);    // the system button-shadow colour
const QColor kDarkRed(128, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kGrey(128, 128, 128);

std::string Name(const QColor& c) {
    return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) +
           ")";
}

class LedTest : public ::testing::Test, private WithGuiApp {
  protected:
    void SetUp() override {
        QPalette p;
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            p.setColor(g, QPalette::Window, kBackground);
            p.setColor(g, QPalette::Light, kHighlight);
            p.setColor(g, QPalette::Dark, kShadow);
            p.setColor(g, QPalette::Mid, kShadow);
            p.setColor(g, QPalette::Shadow, kShadow);
            p.setColor(g, QPalette::WindowText, kBlack);
        }
        led.setPalette(p);
    }

    QImage Grab() { return led.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    static std::string At(const QImage& img, int x, int y) { return Name(img.pixelColor(x, y)); }

    TLed led;
};

// The round lamp fills x 1..15, y 5..19; the spot is the 3x3 square ending at the centre (8, 12).
TEST_F(LedTest, NewLedPaintsADarkRedCircleWithABlackSpotEndingAtTheCentre) {
    const QImage img = Grab();
    ASSERT_EQ(img.size(), QSize(25, 25));
    for (int y = 9; y <= 11; ++y)
        for (int x = 5; x <= 7; ++x) EXPECT_EQ(At(img, x, y), Name(kBlack)) << x << "," << y;
    // Just past the spot, right and below, is the lamp's fill.
    for (int k = 5; k <= 8; ++k) {
        EXPECT_EQ(At(img, 8, k + 4), Name(kDarkRed)) << "x 8, y " << k + 4;
        EXPECT_EQ(At(img, k, 12), Name(kDarkRed)) << "x " << k << ", y 12";
    }
    for (auto [x, y] : {std::pair{10, 14}, {12, 12}, {8, 16}, {4, 12}})
        EXPECT_EQ(At(img, x, y), Name(kDarkRed)) << x << "," << y;
    // The circle's outline is the shadow colour and stays inside the lamp rectangle.
    EXPECT_EQ(At(img, 1, 12), Name(kShadow));
    EXPECT_EQ(At(img, 15, 12), Name(kShadow));
    EXPECT_EQ(At(img, 8, 5), Name(kShadow));
    EXPECT_EQ(At(img, 8, 19), Name(kShadow));
    for (int y = 0; y < 25; ++y) EXPECT_EQ(At(img, 0, y), Name(kBackground)) << "x 0, y " << y;
    for (int x = 0; x <= 16; ++x) {
        EXPECT_EQ(At(img, x, 4), Name(kBackground)) << "x " << x << ", y 4";
        EXPECT_EQ(At(img, x, 20), Name(kBackground)) << "x " << x << ", y 20";
    }
    // A circle, not a square: the lamp rectangle's corners stay background.
    EXPECT_EQ(At(img, 1, 5), Name(kBackground));
    EXPECT_EQ(At(img, 15, 19), Name(kBackground));
}

TEST_F(LedTest, LedOnFillsRedAndTheSpotTakesTheHighlightColour) {
    led.SetLedOn(true);
    const QImage img = Grab();
    for (int y = 9; y <= 11; ++y)
        for (int x = 5; x <= 7; ++x) EXPECT_EQ(At(img, x, y), Name(kHighlight)) << x << "," << y;
    EXPECT_EQ(At(img, 8, 12), Name(kRed));
    EXPECT_EQ(At(img, 10, 14), Name(kRed));
}

// Where the caption goes decides where the lamp sits; with no caption nothing else is drawn.
TEST_F(LedTest, AlignmentPlacesTheLampAndNothingIsDrawnOutsideIt) {
    struct Case {
        TLed::TCaptionAlignment alignment;
        int left, top; // of the 15x15 lamp in the 25x25 control
    };
    const Case cases[] = {
        {TLed::caRight, 1, 5},
        {TLed::caLeft, 10, 5}, // against the right edge
        {TLed::caTop, 5, 10},  // at the bottom, below the caption
        {TLed::caBottom, 5, 1},
    };
    led.SetCaption(QString());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        led.SetAlignment(c.alignment);
        const QImage img = Grab();
        const QRect lamp(c.left, c.top, 15, 15);
        EXPECT_EQ(At(img, c.left + 7, c.top + 7), Name(kDarkRed));
        EXPECT_EQ(At(img, c.left + 6, c.top + 6), Name(kBlack));
        EXPECT_EQ(At(img, c.left + 4, c.top + 4), Name(kBlack));
        EXPECT_EQ(At(img, c.left, c.top + 7), Name(kShadow));
        EXPECT_EQ(At(img, c.left + 14, c.top + 7), Name(kShadow));
        int outside = 0;
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 25; ++x)
                if (!lamp.contains(x, y) && img.pixelColor(x, y) != kBackground) ++outside;
        EXPECT_EQ(outside, 0);
    }
}

TEST_F(LedTest, CaptionIsDrawnOnlyWhenNotEmpty) {
    const QRect captionArea(19, 0, 6, 25); // 1 + LedWidth + Margin to the right edge
    auto drawnInCaption = [&] {
        const QImage img = Grab();
        int n = 0;
        for (int y = captionArea.top(); y <= captionArea.bottom(); ++y)
            for (int x = captionArea.left(); x <= captionArea.right(); ++x)
                if (img.pixelColor(x, y) != kBackground) ++n;
        return n;
    };
    EXPECT_GT(drawnInCaption(), 0);
    led.SetCaption(QString());
    EXPECT_EQ(drawnInCaption(), 0);
}

// The highlight spot belongs to the round lamp always and to the rounded one only in 3D; the
// flat rectangle in 3D has an outline in its fill colour, otherwise in the shadow colour.
TEST_F(LedTest, SpotAndOutlineByShapeAnd3D) {
    struct Case {
        TLed::TLedShape shape;
        bool ctl3d;
        bool spot;
        QPoint outlinePixel;
        QColor outline;
    };
    const Case cases[] = {
        {TLed::lsRound, true, true, {1, 12}, kShadow},   {TLed::lsRound, false, true, {1, 12}, kShadow},
        {TLed::lsRndRect, true, true, {2, 12}, kShadow}, {TLed::lsRndRect, false, false, {2, 12}, kShadow},
        {TLed::lsRect, true, false, {2, 12}, kDarkRed},  {TLed::lsRect, false, false, {2, 12}, kShadow},
    };
    led.SetCaption(QString());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << " ctl3d " << c.ctl3d);
        led.SetLedShape(c.shape);
        led.SetCtl3D(c.ctl3d);
        const QImage img = Grab();
        EXPECT_EQ(At(img, 6, 10), Name(c.spot ? kBlack : kDarkRed));
        EXPECT_EQ(At(img, c.outlinePixel.x(), c.outlinePixel.y()), Name(c.outline));
        EXPECT_EQ(At(img, 8, 12), Name(kDarkRed));
    }
}

// The frame lies one pixel outside the lamp rectangle (x 1..15, y 5..19): x 0 and 16, y 4 and 20.
TEST_F(LedTest, RectangleIn3DHasARaisedOrLoweredFrameOutsideTheLamp) {
    struct Case {
        TLed::TBorderStyle style;
        QColor topLeft, bottomRight;
    };
    const Case cases[] = {{TLed::bsRaised, kWhite, kGrey}, {TLed::bsLowered, kGrey, kWhite}};
    led.SetCaption(QString());
    led.SetLedShape(TLed::lsRect);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        led.SetBorderStyle(c.style);
        const QImage img = Grab();
        for (int k = 2; k <= 14; ++k) {
            EXPECT_EQ(At(img, k, 4), Name(c.topLeft)) << "top, x " << k;
            EXPECT_EQ(At(img, 0, k + 4), Name(c.topLeft)) << "left, y " << k + 4;
            EXPECT_EQ(At(img, k, 20), Name(c.bottomRight)) << "bottom, x " << k;
            EXPECT_EQ(At(img, 16, k + 4), Name(c.bottomRight)) << "right, y " << k + 4;
        }
        // Between the frame and the shrunken lamp a ring stays unpainted.
        EXPECT_EQ(At(img, 1, 12), Name(kBackground));
        EXPECT_EQ(At(img, 15, 12), Name(kBackground));
        EXPECT_EQ(At(img, 8, 5), Name(kBackground));
        EXPECT_EQ(At(img, 8, 19), Name(kBackground));
        EXPECT_EQ(At(img, 17, 12), Name(kBackground));
        EXPECT_EQ(At(img, 8, 21), Name(kBackground));
    }
}

TEST_F(LedTest, RectangleWithout3DHasNoFrame) {
    led.SetCaption(QString());
    led.SetLedShape(TLed::lsRect);
    led.SetCtl3D(false);
    const QImage img = Grab();
    EXPECT_EQ(At(img, 8, 4), Name(kBackground));
    EXPECT_EQ(At(img, 0, 12), Name(kBackground));
    EXPECT_EQ(At(img, 8, 20), Name(kBackground));
    EXPECT_EQ(At(img, 16, 12), Name(kBackground));
}

TEST_F(LedTest, LampSizeGrowsTheControlButNeverShrinksIt) {
    led.SetLedWidth(40);
    EXPECT_EQ(led.LedWidth(), 40);
    EXPECT_EQ(led.width(), 40);
    EXPECT_EQ(led.height(), 25);
    led.SetLedHeight(30);
    EXPECT_EQ(led.height(), 30);
    EXPECT_EQ(led.width(), 40);
    led.SetLedWidth(5);
    led.SetLedHeight(5);
    EXPECT_EQ(led.size(), QSize(40, 30));
}

// A 40x40 lamp at (1, 0) has a round 10x10 spot at x 11..20, y 10..19, not a square.
TEST_F(LedTest, LargeLampHasARoundSpotEndingAtItsCentre) {
    led.SetCaption(QString());
    led.SetLedWidth(40);
    led.SetLedHeight(40);
    const QImage img = Grab();
    ASSERT_EQ(img.size(), QSize(40, 40));
    for (auto [x, y] : {std::pair{15, 14}, {11, 14}, {20, 14}, {15, 10}, {15, 19}})
        EXPECT_EQ(At(img, x, y), Name(kBlack)) << x << "," << y;
    for (auto [x, y] :
         {std::pair{11, 10}, {20, 10}, {11, 19}, {20, 19}, {21, 14}, {15, 20}, {10, 14}, {15, 9}})
        EXPECT_EQ(At(img, x, y), Name(kDarkRed)) << x << "," << y;
}

TEST_F(LedTest, NewOnColourTurnsTheOffColourBlackAndTheSpotThatColour) {
    const QColor green(0, 255, 0);
    led.SetOffColor(kGrey);
    EXPECT_EQ(led.OffColor(), kGrey);
    led.SetOnColor(kRed); // unchanged: the other two stay
    EXPECT_EQ(led.OffColor(), kGrey);
    EXPECT_EQ(led.PhongOffColor(), kBlack);

    led.SetOnColor(green);
    EXPECT_EQ(led.OnColor(), green);
    EXPECT_EQ(led.OffColor(), kBlack);
    EXPECT_EQ(led.PhongOffColor(), green);
    QImage img = Grab();
    EXPECT_EQ(At(img, 6, 10), Name(green));
    EXPECT_EQ(At(img, 10, 14), Name(kBlack));

    // The order the views use: OnColor first, then the other two stick.
    led.SetPhongOffColor(kWhite);
    led.SetOffColor(kDarkRed);
    EXPECT_EQ(led.PhongOffColor(), kWhite);
    EXPECT_EQ(led.OffColor(), kDarkRed);
    led.SetLedOn(true);
    img = Grab();
    EXPECT_EQ(At(img, 10, 14), Name(green));
    EXPECT_EQ(At(img, 6, 10), Name(kHighlight));
}

} // namespace
