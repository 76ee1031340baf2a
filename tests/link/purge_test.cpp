// A purge right after a request leaves the request whole on the line, and a port chosen and
// saved in the setup dialog replaces the run's own port for good.
#include "core/paths.h"
#include "link/comconfig.h"
#include "protocol/senders.h"
#include "support/ptychannel.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST_F(CurrentChannelTest, APurgeRightAfterARequestLetsTheWholeRequestLeave) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"one request", "R05\r"},
        {"a long burst", std::string(3000, 'W') + "\r"}, // more than the port hands over at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (char b : c.bytes) TxChar(static_cast<uint8_t>(b));
        PurgeCom();
        // Up to its CR, then nothing more.
        const std::string frame = pty.ReadFrame(2000);
        EXPECT_EQ(frame + pty.Fenced(), c.bytes);
    }
    RequestParameter(7);
    PurgeCom();
    const std::string frame = pty.ReadFrame(2000);
    EXPECT_EQ(frame + pty.Fenced(), "R07\r");
}

QString ListOfTwo() {
    return QStringLiteral("COM1,COM3");
}

class SessionPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(dir.isValid());
        SetSettingsDir(dir.path());
        link.PortListSource = ListOfTwo;
        link.ExtraPorts = {session};
        link.SessionPort = session;
    }
    void TearDown() override { SetSettingsDir(QString()); }
    QString Selected() const {
        const int i = controls.PortIndex(ComControls::CableList);
        const QStringList& l = controls.ports[ComControls::CableList];
        return i >= 0 && i < l.size() ? l[i] : QStringLiteral("<none>");
    }
    void Select(const QString& port) {
        const int i = controls.ports[ComControls::CableList].indexOf(port);
        ASSERT_GE(i, 0) << port.toStdString();
        controls.SetPortIndex(ComControls::CableList, i);
    }

    const ScopedTiming pauses{ShortChannelPauses()};
    const QString session = QStringLiteral("/nonexistent/qlm-sim-link");
    QTemporaryDir dir;
    TOrbModCom props;
    SerialChannel channel;
    ComControlsModel controls;
    ComLink link{props, channel, controls};
};

TEST_F(SessionPortTest, ASavedChoiceIsNotReplacedByTheRunsPortAgain) {
    link.FillPortLists();
    link.LoadComConfig();
    ASSERT_EQ(Selected(), session); // the run's port, while nothing else was chosen
    // Saving with the run's port selected keeps it out of the file.
    link.SaveComConfig();
    EXPECT_EQ(link.ComConfig.Text(ComConfigRecord::CablePort), QStringLiteral("None"));
    EXPECT_EQ(Selected(), session);

    Select(QStringLiteral("COM3"));
    link.SaveComConfig();
    EXPECT_EQ(link.ComConfig.Text(ComConfigRecord::CablePort), QStringLiteral("COM3"));
    EXPECT_TRUE(link.SessionPort.isEmpty());

    // A refresh and a load of the file both keep the technician's port.
    link.FillPortLists();
    link.ConfigToControls(true);
    EXPECT_EQ(Selected(), QStringLiteral("COM3"));
    link.LoadComConfig();
    EXPECT_EQ(Selected(), QStringLiteral("COM3"));
    EXPECT_FALSE(link.SessionPortSelected());
}

} // namespace
