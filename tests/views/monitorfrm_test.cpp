// The Monitor view against the built-in simulated device: the channels of every model, the
// lamps that follow the device, and the display while the link is lost.
#include "protocol/devicestate.h"
#include "simulator.h"
#include "support/scopedtiming.h"
#include "support/viewsession.h"
#include "views/monitorfrm.h"
#include "widgets/led.h"

#include <QGroupBox>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

TEST_F(ViewsTest, MonitorShowsExactlyThePresentChannelsOfEveryModel) {
    // Nine models, each waiting for its first frame and then for a lamp through a frame and a
    // refresh: frames and refreshes every 10 ms keep that short.
    const ScopedMonitorPeriod frames(sim(), 10);
    SetTiming(ViewsTiming(std::chrono::milliseconds(10)));
    TMonitorFrm* v = Mon();
    v->show();
    for (int model = 1; model <= 9; ++model) {
        const ModelChannels m = ModelChannelsOf(model);
        SCOPED_TRACE(testing::Message() << "model " << m.model);
        SetToModel(m.model);
        // The type is stored before the channels of the same frame: wait for the fresh device's.
        ASSERT_TRUE(WaitUntil(
            [] {
                for (int k = 1; k <= 16; ++k)
                    if (DeviceState.Inputs[k] || DeviceState.Alarms[k]) return false;
                return true;
            },
            3000));
        v->RefreshMonitor();
        const Channels in = ChannelsOf(m.inputs), an = ChannelsOf(m.analog), out = ChannelsOf(m.outputs),
                       al = ChannelsOf(m.alarms);
        EXPECT_EQ(v->LabelTipoQlm->text(), QStringLiteral("QLM M%1").arg(m.model));
        EXPECT_FALSE(v->LabelErrorComunicaz->isVisibleTo(v));
        for (int k = 1; k <= 16; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(v->InputLed[k]->isVisibleTo(v), in[k]);
            EXPECT_EQ(v->OutputLed[k]->isVisibleTo(v), out[k]);
            EXPECT_EQ(v->AlarmLed[k]->isVisibleTo(v), al[k]);
            EXPECT_FALSE(v->InputLed[k]->LedOn());
        }
        for (int k = 1; k <= 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(v->AnalogNameLabel[k]->isVisibleTo(v), an[k]);
            EXPECT_EQ(v->AnalogValueLabel[k]->isVisibleTo(v), an[k]);
            if (an[k]) {
                EXPECT_EQ(v->AnalogValueLabel[k]->text(), QString::number(sim()->analog(k)));
            }
        }

        // The last present input and alarm light up through the refresh timer, the others stay off.
        int lastIn = 16, lastAl = 16;
        while (!in[lastIn]) --lastIn;
        while (!al[lastAl]) --lastAl;
        sim()->setInput(lastIn, true);
        sim()->setAlarm(lastAl, true);
        EXPECT_TRUE(
            WaitUntil([&] { return v->InputLed[lastIn]->LedOn() && v->AlarmLed[lastAl]->LedOn(); }, 3000));
        for (int k = 1; k <= 16; ++k) {
            EXPECT_EQ(v->InputLed[k]->LedOn(), k == lastIn) << k;
            EXPECT_EQ(v->AlarmLed[k]->LedOn(), k == lastAl) << k;
        }
    }
}

TEST_F(ViewsTest, MonitorShowsOnlyTheErrorWhileTheLinkIsLost) {
    SetTiming(ViewsTiming(std::chrono::milliseconds(10)));
    TMonitorFrm* v = Mon();
    v->show();
    QWidget* const deviceData[] = {v->LabelTipoQlm, v->IngressiGB, v->UsciteGB, v->AllarmiGB,
                                   v->LabelSerializzazione};
    auto showsDevice = [&] {
        for (QWidget* w : deviceData)
            if (!w->isVisibleTo(v)) return false;
        return !v->LabelErrorComunicaz->isVisibleTo(v);
    };
    ASSERT_TRUE(showsDevice());

    // A frame already on its way would clear the flag again: the frames stop, and the answer to
    // a request comes after every frame sent before it.
    sim()->setMonitorMs(0);
    SyncWithDevice();
    sim()->stopAnswering(true);
    DeviceState.LinkLost = true; // as a view does after a failed transaction

    EXPECT_TRUE(WaitUntil([&] { return v->LabelErrorComunicaz->isVisibleTo(v); }, 3000));
    for (QWidget* w : deviceData) EXPECT_FALSE(w->isVisibleTo(v)) << w->objectName().toStdString();

    sim()->stopAnswering(false);
    sim()->setMonitorMs(10);
    EXPECT_TRUE(WaitUntil(showsDevice, 5000));
    EXPECT_FALSE(DeviceState.LinkLost);
    EXPECT_TRUE(v->InputLed[9]->isVisibleTo(v));
    EXPECT_FALSE(v->InputLed[10]->isVisibleTo(v));
}

} // namespace
