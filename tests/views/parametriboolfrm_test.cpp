// The boolean parameters view against the built-in simulated device: it shows what the device
// holds and hands all twelve boxes back when it closes.
#include "protocol/devicestate.h"
#include "simulator.h"
#include "support/viewsession.h"
#include "views/parametriboolfrm.h"
#include "views/parametrifrm.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

const Channels kBools8 = ChannelsOf(DataSheetRow(8)->boolParams);

TEST_F(ViewsTest, BooleanViewShowsTheDevicesValuesAndHandsBackAllTwelveBoxes) {
    sim()->setBoolParameter(3, true);  // odd ones start off
    sim()->setBoolParameter(4, false); // even ones start on
    Par()->show();
    ASSERT_NO_FATAL_FAILURE(ReadFromDevice());
    EXPECT_TRUE(Par()->FunzAggiuntiveBtn->isVisibleTo(Par()));

    Bool()->show();
    for (int k = 1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Bool()->BoolParameterLabel[k]->isVisibleTo(Bool()), kBools8[k]);
        EXPECT_EQ(Bool()->InvertBox[k]->isVisibleTo(Bool()), kBools8[k]);
        if (kBools8[k]) {
            EXPECT_EQ(Bool()->InvertBox[k]->isChecked(), sim()->boolParameter(k));
        }
    }
    ASSERT_FALSE(DeviceState.BoolParameters[1]);
    Bool()->InvertBox[1]->setChecked(true); // the row no model shows
    Bool()->InvertBox[2]->setChecked(false);
    Bool()->InvertBox[5]->setChecked(true);

    Bool()->reject();

    for (int k = 1; k <= 12; ++k)
        EXPECT_EQ(DeviceState.BoolParameters[k], Bool()->InvertBox[k]->isChecked()) << k;
    EXPECT_TRUE(DeviceState.BoolParameters[1]);
    EXPECT_FALSE(DeviceState.BoolParameters[2]);
    EXPECT_TRUE(DeviceState.BoolParameters[3]);
    EXPECT_FALSE(DeviceState.BoolParameters[4]);
    EXPECT_TRUE(DeviceState.BoolParameters[5]);
}

} // namespace
