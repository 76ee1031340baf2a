// The views' layouts: the numbers of the Monitor and Parameters layouts for a given client size
// and measuring, and what every layout promises on the real windows (nothing overlaps, nothing
// leaves the window, no caption is cut) for every model, language and both font extremes.
#include "core/dialogs.h"
#include "core/language.h"
#include "protocol/devicestate.h"
#include "support/layoutcheck.h"
#include "support/testsupport.h"
#include "support/viewsession.h"
#include "views/chartfrm.h"
#include "views/monitorfrm.h"
#include "views/parametriboolfrm.h"
#include "views/parametrifrm.h"

#include <QApplication>
#include <QFont>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

const Channels kParams8 = ChannelsOf(DataSheetRow(8)->params);

struct FitCall {
    QString text;
    int w, h;
};

// Fixed measurements: size 12, text 100 x 20; every call recorded.
auto FakeFit(std::vector<FitCall>& calls) {
    return [&calls](const QString& t, int w, int h) {
        calls.push_back({t, w, h});
        return FittedFont{12, 100, 20};
    };
}

MonitorLayoutInput MonitorInput(int W, int H, const ModelChannels& m, std::vector<FitCall>& calls) {
    MonitorLayoutInput in;
    in.W = W;
    in.H = H;
    const Channels i = ChannelsOf(m.inputs), a = ChannelsOf(m.analog), o = ChannelsOf(m.outputs),
                   l = ChannelsOf(m.alarms);
    for (int k = 1; k <= 16; ++k) {
        in.InputVisible[k] = i[k];
        in.OutputVisible[k] = o[k];
        in.AlarmVisible[k] = l[k];
        in.InputCaption[k] = QStringLiteral("In %1").arg(k);
        in.OutputCaption[k] = QStringLiteral("Out %1").arg(k);
        in.AlarmCaption[k] = QStringLiteral("Al %1").arg(k);
    }
    for (int k = 1; k <= 4; ++k) {
        in.AnalogVisible[k] = a[k];
        in.AnalogCaption[k] = QStringLiteral("An %1").arg(k);
    }
    in.ParametriBtnCaption = QStringLiteral("Parametri");
    in.TipoQlmCaption = QStringLiteral("QLM M%1").arg(m.model);
    in.Fit = FakeFit(calls);
    in.FitLabel = [](const QString&, int, int) { return FittedFont{20, 0, 0}; };
    return in;
}

TEST(ViewsLayout, MonitorGroupsFillATwoByTwoGrid) {
    std::vector<FitCall> calls;
    const MonitorLayout l = ComputeMonitorLayout(MonitorInput(900, 660, ModelChannelsOf(8), calls));
    // TB 66, CW 354, RH 261
    EXPECT_EQ(l.Ingressi, QRect(64, 90, 354, 261));
    EXPECT_EQ(l.Uscite, QRect(482, 90, 354, 261));
    EXPECT_EQ(l.Allarmi, QRect(64, 375, 354, 261));
    EXPECT_EQ(l.EndGb, QRect(482, 375, 354, 261));
    EXPECT_EQ(l.TipoQlm, QRect(64, 12, 354, 66));
    // The error label takes the model label's place; the model label is hidden then.
    EXPECT_EQ(l.ErrorComunicaz, l.TipoQlm);
    EXPECT_EQ(l.LabelFont, 20);
    // Model 8: N = 12 rows, P0 18, L 12.
    EXPECT_EQ(l.LedSize, 12);
    EXPECT_EQ(l.TesterBtn, QRect(450, 12, 118, 24));
    EXPECT_EQ(l.ParametriBtn, QRect(600, 12, 118, 24));
    EXPECT_EQ(l.ResetBtn, QRect(750, 12, 118, 24));
    EXPECT_EQ(l.Serializzazione, QRect(450, 36, 354, 24));
    EXPECT_EQ(l.CloseBtn, QRect(233, 212, 118, 24));
    EXPECT_EQ(l.ItemFont, 12);
}

TEST(ViewsLayout, MonitorLedSizeCountsAtLeastEightRows) {
    struct Case {
        int model, led;
    };
    // 225 px of rows: model 7 and model 1 are laid out for 8 rows (L 19), model 8 for 12 (L 12).
    for (const Case& c : {Case{7, 19}, Case{1, 19}, Case{8, 12}}) {
        SCOPED_TRACE(c.model);
        std::vector<FitCall> calls;
        const MonitorLayout l = ComputeMonitorLayout(MonitorInput(900, 660, ModelChannelsOf(c.model), calls));
        EXPECT_EQ(l.LedSize, c.led);
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0].w, 118); // button font box
        EXPECT_EQ(calls[0].h, 2 * c.led);
        EXPECT_EQ(calls[1].w, 306 - c.led - 48); // item font box, no taller than a row
        EXPECT_LE(calls[1].h, 2 * c.led);
    }
    // Nothing present (type not identified): still 8 rows.
    std::vector<FitCall> calls;
    const MonitorLayout l = ComputeMonitorLayout(MonitorInput(900, 660, {255, "", "", "", ""}, calls));
    EXPECT_EQ(l.LedSize, 19);
}

TEST(ViewsLayout, MonitorHiddenItemsShareTheNextVisibleSlot) {
    std::vector<FitCall> calls;
    // Model 7: outputs 1 and 4, pitch (261 - 20 - 16) / 2 = 112.
    const MonitorLayout m7 = ComputeMonitorLayout(MonitorInput(900, 660, ModelChannelsOf(7), calls));
    const int width = 100 + 19 + 48;
    EXPECT_EQ(m7.Output[1], QRect(24, 8, width, 20));
    for (int k : {2, 3, 4}) EXPECT_EQ(m7.Output[k].topLeft(), QPoint(24, 120)) << k;
    for (int k = 5; k <= 16; ++k) EXPECT_EQ(m7.Output[k].topLeft(), QPoint(24, 232)) << k;

    // Model 8: inputs 1..9 then the analog row, pitch 225 / 10 = 22; the hidden inputs 10..16
    // sit on the analog row's slot.
    const MonitorLayout m8 = ComputeMonitorLayout(MonitorInput(900, 660, ModelChannelsOf(8), calls));
    EXPECT_EQ(m8.Input[9].topLeft(), QPoint(24, 184));
    EXPECT_EQ(m8.Input[16].topLeft(), QPoint(24, 206));
    EXPECT_EQ(m8.AnalogName[1].topLeft(), QPoint(24, 206));
    EXPECT_EQ(m8.AnalogValue[1].topLeft(), QPoint(354 - 12 - 354 / 5, 206)); // the value column
    EXPECT_EQ(m8.Input[1].size(), QSize(100 + 12 + 48, 20));
}

TEST(ViewsLayout, MonitorItemFontFollowsTheLongestVisibleCaption) {
    std::vector<FitCall> calls;
    MonitorLayoutInput in = MonitorInput(900, 660, ModelChannelsOf(7), calls); // model 7
    in.OutputCaption[2] = QStringLiteral("a hidden output, the longest of all");
    in.AlarmCaption[10] = QStringLiteral("alarm ten, long");
    in.AlarmCaption[11] = QStringLiteral("alarm elevenXXX"); // as long: the earlier one wins
    ComputeMonitorLayout(in);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].text, QStringLiteral("alarm ten, long"));
}

TEST(ViewsLayout, ParametriGroupsRowsAndButtons) {
    struct Case {
        int W, H, cw2, rh;
    };
    for (const Case& c : {Case{1000, 700, 704, 549}, Case{1003, 701, 706, 550}}) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
        std::vector<FitCall> calls;
        ParametriLayoutInput in;
        in.W = c.W;
        in.H = c.H;
        for (int k = 1; k <= 17; ++k) {
            in.Present[k] = kParams8[k];
            in.LabelCaption[k] = QStringLiteral("%1 - P").arg(k, 2, 10, QLatin1Char('0'));
            in.BoxCaption[k] = QStringLiteral("Off");
        }
        in.LabelCaption[12] = QStringLiteral("12 - the longest label");
        in.TipoQlmCaption = QStringLiteral("QLM M8");
        in.Fit = FakeFit(calls);
        in.FitLabel = [](const QString&, int, int) { return FittedFont{20, 0, 0}; };
        const ParametriLayout l = ComputeParametriLayout(in);

        const int TB = c.H / 8;
        EXPECT_EQ(l.ParametriGB, QRect(40, TB + 32, c.cw2, c.rh));
        EXPECT_EQ(l.BottoniGB, QRect(80 + c.cw2, TB + 32, c.cw2 / 4, c.rh));
        // 16 rows in (RH - 20 - 16); parameter 12 is absent and shares parameter 13's slot.
        const int P = (c.rh - 36) / 16, IW = 2 * c.cw2 / 3 - 48;
        EXPECT_EQ(l.Label[1].topLeft(), QPoint(24, 8));
        EXPECT_EQ(l.Label[11].topLeft(), QPoint(24, 8 + 10 * P));
        EXPECT_EQ(l.Label[12].topLeft(), QPoint(24, 8 + 11 * P));
        EXPECT_EQ(l.Label[13].topLeft(), QPoint(24, 8 + 11 * P));
        EXPECT_EQ(l.Label[17].topLeft(), QPoint(24, 8 + 15 * P));
        EXPECT_EQ(l.Edit[17], QRect(48 + IW, 8 + 15 * P, 4 * 12 + 25, l.Edit[17].height()));
        EXPECT_EQ(l.Box[17].topLeft(), QPoint(72 + IW + 4 * 12 + 25, 8 + 15 * P));
        // The rows' font is fitted for the longest label, present or not, in IW x P0.
        bool rowFit = false;
        for (const FitCall& f : calls)
            rowFit |= f.text == in.LabelCaption[12] && f.w == IW && f.h == (c.rh - 36) / 17;
        EXPECT_TRUE(rowFit);

        const int BH = (c.rh - 36) / 16, BW = c.cw2 / 4;
        EXPECT_EQ(l.ReadParameterBtn, QRect(0, 0, BW, BH));
        EXPECT_EQ(l.PanelPulsanti, QRect(0, BH, BW, c.rh - 3 * BH));
        EXPECT_EQ(l.WriteParameterBtn.topLeft(), QPoint(0, 8));
        EXPECT_EQ(l.FunzAggiuntiveBtn.topLeft(), QPoint(0, 6 * (8 + BH)));
        EXPECT_EQ(l.CloseBtn.topLeft(), QPoint(0, c.rh - BH - 8));
    }
}

TEST(ViewsLayout, ParametriFewParametersStillSpreadOverEightRows) {
    std::vector<FitCall> calls;
    ParametriLayoutInput in;
    in.W = 1000;
    in.H = 700;
    const Channels present = ChannelsOf("1-7"); // model 2
    for (int k = 1; k <= 17; ++k) {
        in.Present[k] = present[k];
        in.LabelCaption[k] = QStringLiteral("P");
        in.BoxCaption[k] = QStringLiteral("Off");
    }
    in.Fit = FakeFit(calls);
    in.FitLabel = [](const QString&, int, int) { return FittedFont{20, 0, 0}; };
    const ParametriLayout l = ComputeParametriLayout(in);
    // (549 - 20 - 16) / 8 = 64
    EXPECT_EQ(l.Label[7].top(), 8 + 6 * 64);
    EXPECT_EQ(l.Label[8].top(), 8 + 7 * 64);
    EXPECT_EQ(l.Label[17].top(), 8 + 7 * 64);
}

// ---------------------------------------------------------------------------------------------
// What every layout promises

using LayoutPromises = LayoutPromiseTest;

TEST_F(LayoutPromises, Monitor) {
    ExpectPromisesKept<TMonitorFrm>([](TMonitorFrm& v) {
        // The widest analog reading and every lamp on.
        for (int k = 1; k <= 16; ++k) {
            DeviceState.Inputs[k] = true;
            DeviceState.Outputs[k] = true;
            DeviceState.Alarms[k] = true;
        }
        for (int k = 1; k <= 4; ++k) DeviceState.AnalogInputs[k] = 255;
        v.RefreshMonitor();
    });
}

TEST_F(LayoutPromises, Parametri) {
    ExpectPromisesKept<TParametriFrm>([](TParametriFrm& v) {
        // As after a read: every present row shows its edit, with the widest value.
        for (int k = 1; k <= 17; ++k) DeviceState.Parameters[k] = 9999;
        v.RefreshParameters(true);
    });
}

TEST_F(LayoutPromises, ParametriBool) {
    ExpectPromisesKept<TParametriBoolFrm>();
}

TEST_F(LayoutPromises, Chart) {
    ExpectPromisesKept<TChartFrm>([](TChartFrm& v) {
        // A sample of the widest readings, so that the legend shows its longest names.
        for (int k = 1; k <= 4; ++k) DeviceState.AnalogInputs[k] = 255;
        DeviceState.MonitorFrames = DeviceState.MonitorFrames + 1;
        v.TimerSampleTimer();
    });
}

} // namespace
