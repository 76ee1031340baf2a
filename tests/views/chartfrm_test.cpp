// The analog chart against the built-in simulated device: one series per analog input of the
// model, a sample per monitor frame and none without, nothing running while it is closed,
// Ctrl+G from a modal view, and the CSV export through the file dialog.
#include "core/language.h"
#include "core/timing.h"
#include "protocol/devicestate.h"
#include "shell/mainfrm.h"
#include "simulator.h"
#include "support/scopedtiming.h"
#include "support/viewsession.h"
#include "views/chartfrm.h"
#include "views/monitorfrm.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <gtest/gtest.h>

#include <set>

namespace {

class ChartTest : public ViewsTest {
  protected:
    void SetUp() override {
        ViewsTest::SetUp();
        TimingRecord t = ViewsTiming();
        t.ChartSample = std::chrono::milliseconds(10);
        SetTiming(t);
        sim()->setMonitorMs(kChartFrameMs);
        sim()->setAnalogWave(true);
    }
    void TearDown() override {
        if (TChartFrm* c = chart()) {
            c->reject();
            c->ClearBtnClick(); // the next test starts with an empty history
        }
        ViewsTest::TearDown();
    }
    static TChartFrm* chart() { return session ? session->Chart() : nullptr; }

    // Waits until the chart holds at least `n` samples.
    static bool SamplesReach(int n) {
        return WaitUntil([n] { return chart()->Samples().Count() >= n; }, 5000);
    }
    // Frames and sample ticks this often, so that waiting for several samples stays short.
    static constexpr int kChartFrameMs = 10;

    // Lets the receiver and the chart's timer run for three more frames: two sample ticks at least.
    static void FramesPass() {
        const uint32_t from = DeviceState.MonitorFrames;
        ASSERT_TRUE(WaitUntil([from] { return DeviceState.MonitorFrames - from >= 3; }, 5000));
    }
    // The device falls silent once the receiver has taken every frame it sent (the answer to a
    // request comes after them), and the chart has looked once more: the history stands still.
    static void Silence() {
        sim()->setMonitorMs(0);
        SyncWithDevice();
        sim()->stopAnswering(true);
        QSignalSpy tick(chart()->TimerSample, &QTimer::timeout);
        ASSERT_TRUE(WaitUntil([&] { return tick.count() >= 1; }, 5000));
    }
    static void SpeakAgain() {
        sim()->stopAnswering(false);
        sim()->setMonitorMs(kChartFrameMs);
    }
};

TEST_F(ChartTest, ShowsOneSeriesPerAnalogInputOfTheModelAndFollowsItsFrames) {
    chart()->show();
    for (int model : {8, 7, 3}) {
        SCOPED_TRACE(model);
        SetToModel(model);
        ASSERT_TRUE(WaitUntil([&] { return chart()->SeriesType() == model; }, 5000));
        const CapabilitySet caps = CapabilitiesOf(model);
        int shown = 0;
        for (int k = 1; k <= 4; ++k) {
            EXPECT_EQ(chart()->Series[k] != nullptr, caps.AnalogPresent[k]) << "input " << k;
            shown += chart()->Series[k] != nullptr;
        }
        EXPECT_EQ(chart()->Chart->series().size(), shown);
        EXPECT_EQ(chart()->LabelInfo->text().isEmpty(), shown > 0);
        if (!shown) continue;

        // The wave moves the input: samples arrive and follow it.
        const int before = chart()->Samples().Count();
        ASSERT_TRUE(SamplesReach(before + 5));
        std::set<int> values;
        for (int i = before; i < chart()->Samples().Count(); ++i) {
            EXPECT_TRUE(chart()->Samples().At(i).Present[1]);
            values.insert(chart()->Samples().At(i).Value[1]);
        }
        EXPECT_GT(values.size(), 1u);
        // The legend names the input and its latest value.
        const AnalogSample& newest = chart()->Samples().Newest();
        EXPECT_EQ(chart()->Series[1]->name(), DeviceText(QStringLiteral("STR_DESCR_IN_ANAL01")) +
                                                  QStringLiteral(": %1").arg(newest.Value[1]));
        EXPECT_EQ(chart()->Series[1]->at(chart()->Series[1]->count() - 1),
                  QPointF(newest.Time, newest.Value[1]));
        EXPECT_EQ(chart()->AxisX->max(), std::max(newest.Time, 60.0)) << "the span ends at the newest sample";
    }
}

TEST_F(ChartTest, OneSampleForEachNewFrameAndNoneWhileTheLinkIsLost) {
    chart()->show();
    ASSERT_TRUE(SamplesReach(1));
    Silence(); // no more monitor frames
    const int count = chart()->Samples().Count();
    chart()->TimerSampleTimer();
    chart()->TimerSampleTimer();
    EXPECT_EQ(chart()->Samples().Count(), count) << "no frame, no sample";

    // Several frames between two ticks still give one sample.
    DeviceState.MonitorFrames = DeviceState.MonitorFrames + 3;
    chart()->TimerSampleTimer();
    chart()->TimerSampleTimer();
    EXPECT_EQ(chart()->Samples().Count(), count + 1);

    DeviceState.LinkLost = true;
    DeviceState.MonitorFrames = DeviceState.MonitorFrames + 1;
    chart()->TimerSampleTimer();
    EXPECT_EQ(chart()->Samples().Count(), count + 1);
    EXPECT_TRUE(chart()->LabelErrorComunicaz->isVisibleTo(chart()));
    EXPECT_EQ(chart()->Series[1]->count(), count + 1) << "the history stays on screen";

    SpeakAgain();
    ASSERT_TRUE(WaitUntil([] { return !DeviceState.LinkLost; }, 5000));
    ASSERT_TRUE(SamplesReach(count + 2));
    EXPECT_FALSE(chart()->LabelErrorComunicaz->isVisibleTo(chart()));
}

TEST_F(ChartTest, NothingRunsWhileItIsClosed) {
    EXPECT_FALSE(chart()->TimerSample->isActive());
    chart()->show();
    EXPECT_TRUE(chart()->TimerSample->isActive());
    ASSERT_TRUE(SamplesReach(2));
    chart()->CloseBtn->click();
    EXPECT_FALSE(chart()->isVisible());
    EXPECT_FALSE(chart()->TimerSample->isActive());
    const int count = chart()->Samples().Count();
    FramesPass();
    EXPECT_EQ(chart()->Samples().Count(), count);
    // Shown again, it goes on from where it was.
    chart()->show();
    ASSERT_TRUE(SamplesReach(count + 1));
    EXPECT_GT(chart()->Samples().Newest().Time, chart()->Samples().At(count - 1).Time);
}

TEST_F(ChartTest, TheSpanChooserSetsTheSpanAndTheAxis) {
    chart()->show();
    ASSERT_TRUE(SamplesReach(2));
    for (int i = 0; i < TChartFrm::kSpanCount; ++i) {
        chart()->SpanCb->setCurrentIndex(i);
        EXPECT_EQ(chart()->Samples().Span(), TChartFrm::kSpans[i]);
        EXPECT_EQ(chart()->AxisX->max() - chart()->AxisX->min(), TChartFrm::kSpans[i]);
    }
    chart()->SpanCb->setCurrentIndex(0);
}

TEST_F(ChartTest, CtrlGFromAModalViewOpensTheChartAndLeavesItUsable) {
    TMonitorFrm* monitor = Mon();
    monitor->show(); // modal, as the main window opens it
    ASSERT_EQ(QApplication::activeModalWidget(), monitor);
    ASSERT_FALSE(chart()->isVisible());
    QTest::keyClick(monitor, Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(chart()->isVisible());
    EXPECT_TRUE(monitor->isVisible()) << "the view stays open";

    // A click reaches the chart although the Monitor is modal.
    QSignalSpy clicked(chart()->ClearBtn, &QPushButton::clicked);
    const QPoint at = chart()->ClearBtn->mapTo(chart(), chart()->ClearBtn->rect().center());
    QTest::mouseClick(chart()->windowHandle(), Qt::LeftButton, {}, at);
    EXPECT_EQ(clicked.count(), 1);

    // Closed, and opened again from the main window once the view is gone.
    chart()->reject();
    monitor->reject();
    QTest::keyClick(session->Main(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_TRUE(chart()->isVisible());
    EXPECT_EQ(chart()->windowHandle()->transientParent(), nullptr);
}

TEST_F(ChartTest, ExportWritesTheChosenFileAndItReadsBackAsTheChart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    chart()->show();
    ASSERT_TRUE(SamplesReach(5));
    Silence(); // the history stands still while it is compared

    const QString path = dir.filePath(QStringLiteral("chart.csv"));
    dialogs.fileNames << path;
    chart()->ExportBtn->click();
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")), QStringList());
    ASSERT_EQ(dialogs.texts(QStringLiteral("info")).size(), 1);
    EXPECT_TRUE(dialogs.texts(QStringLiteral("info"))[0].endsWith(path));

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray csv = f.readAll();
    EXPECT_TRUE(csv.startsWith("time_s,analog1\r\n")) << csv.left(40).constData();
    std::vector<AnalogSample> back;
    QString error;
    ASSERT_TRUE(ParseAnalogCsv(csv, back, &error)) << error.toStdString();
    ASSERT_EQ(static_cast<int>(back.size()), chart()->Samples().Count());
    for (int i = 0; i < chart()->Samples().Count(); ++i) {
        EXPECT_NEAR(back[i].Time, chart()->Samples().At(i).Time, 0.0005);
        EXPECT_EQ(back[i].Value[1], chart()->Samples().At(i).Value[1]);
    }

    // A name without an extension gets ".csv"; an existing file is replaced only when the user
    // says so.
    dialogs.shown.clear();
    dialogs.fileNames << dir.filePath(QStringLiteral("chart"));
    dialogs.answers << false;
    chart()->ExportBtn->click();
    EXPECT_EQ(dialogs.texts(QStringLiteral("ask")).size(), 1);
    EXPECT_TRUE(dialogs.texts(QStringLiteral("info")).isEmpty());
}

TEST_F(ChartTest, AFailedExportShowsTheReasonAndTheChartCarriesOn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    chart()->show();
    ASSERT_TRUE(SamplesReach(1));
    const QString path = dir.filePath(QStringLiteral("missing folder/chart.csv"));
    dialogs.fileNames << path;
    chart()->ExportBtn->click();
    const QStringList errors = dialogs.texts(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(path)) << errors[0].toStdString();
    EXPECT_FALSE(QFile::exists(path));
    const int count = chart()->Samples().Count();
    EXPECT_TRUE(SamplesReach(count + 1)) << "still sampling";

    // Cancelling the file dialog does nothing at all.
    dialogs.shown.clear();
    chart()->ExportBtn->click();
    EXPECT_EQ(dialogs.shown.size(), 1); // the file dialog itself
}

} // namespace
