// Stable port names: the links of a by-id folder offered in both port lists with the adapter's
// product name, the link's path stored and opened, and an unplugged adapter's stored name kept.
// A temporary folder stands for /dev/serial/by-id; files and a pty stand for the adapters.
#include "core/comconfigrecord.h"
#include "core/paths.h"
#include "link/comconfig.h"
#include "link/serialchannel.h"
#include "link/stableports.h"
#include "support/ptychannel.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

namespace {

QString byIdFolder;
QString FakeByIdFolder() {
    return byIdFolder;
}
// Product names by resolved device, as the system would report them.
QHash<QString, QString> products;
QString FakeDescription(const QString& device) {
    return products.value(device);
}
QString TwoPlainPorts() {
    return QStringLiteral("ttyS0,ttyS1");
}

const QString kFtdi = QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
const QString kCh340 = QStringLiteral("usb-1a86_USB_Serial-if00-port0");

class StablePortsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(settings.isValid());
        ASSERT_TRUE(devices.isValid());
        SetSettingsDir(settings.path());
        byIdFolder = devices.filePath(QStringLiteral("by-id"));
        ASSERT_TRUE(QDir().mkpath(byIdFolder));
        products.clear();
        link.PortListSource = TwoPlainPorts;
        link.ByIdFolder = FakeByIdFolder;
        link.PortDescription = FakeDescription;
    }
    void TearDown() override { SetSettingsDir(QString()); }

    // A fake adapter: a device file, with a product name when `product` is given.
    QString Device(const QString& name, const QString& product = {}) {
        const QString path = devices.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        const QString resolved = QFileInfo(path).canonicalFilePath();
        if (!product.isEmpty()) products.insert(resolved, product);
        return path;
    }
    QString Link(const QString& name, const QString& target) {
        const QString path = byIdFolder + QLatin1Char('/') + name;
        EXPECT_TRUE(QFile::link(target, path)) << path.toStdString();
        return path;
    }
    QString Selected(ComControls::PortList l) const {
        const int i = controls.PortIndex(l);
        return i >= 0 && i < controls.ports[l].size() ? controls.ports[l][i] : QStringLiteral("<none>");
    }
    void Choose(ComControls::PortList l, const QString& shown) {
        const int i = controls.ports[l].indexOf(shown);
        ASSERT_GE(i, 0) << shown.toStdString();
        controls.SetPortIndex(l, i);
    }
    QString FilePath() const { return settings.filePath(QStringLiteral("configcom.cfg")); }
    void StoreCablePort(const QString& port) {
        ComConfigRecord r;
        r.SetViaCavo(1);
        r.SetPortName(ComConfigRecord::CablePort, port);
        r.SetText(ComConfigRecord::ModemPort, QStringLiteral("None"));
        ASSERT_TRUE(WriteComConfigFile(FilePath(), r));
    }
    ComConfigRecord Stored() const {
        ComConfigRecord r;
        EXPECT_TRUE(ReadComConfigFile(FilePath(), r));
        return r;
    }
    bool StartUp() {
        link.FillPortLists();
        return link.LoadComConfig();
    }

    const ScopedTiming pauses{ShortChannelPauses()};
    QTemporaryDir settings, devices;
    TOrbModCom props;
    SerialChannel channel;
    ComControlsModel controls;
    ComLink link{props, channel, controls};
};

TEST_F(StablePortsTest, LinksComeAfterThePlainNamesWithTheProductName) {
    const QString ftdi = Link(kFtdi, Device(QStringLiteral("ttyUSB1"), QStringLiteral("FT232R USB UART")));
    // udev's links are relative.
    Device(QStringLiteral("ttyUSB0"));
    const QString ch340 = Link(kCh340, QStringLiteral("../ttyUSB0"));
    ASSERT_EQ(QFile(ch340).symLinkTarget(), devices.filePath(QStringLiteral("ttyUSB0")));
    // None of these is an adapter: a link to nowhere, a plain file, a folder, a link to a folder.
    Link(QStringLiteral("usb-gone-if00"), devices.filePath(QStringLiteral("missing")));
    Device(QStringLiteral("by-id/not-a-link"));
    ASSERT_TRUE(QDir(byIdFolder).mkdir(QStringLiteral("a-folder")));
    Link(QStringLiteral("usb-folder-if00"), devices.path());

    link.FillPortLists();
    const QStringList expected{QStringLiteral("None"), QStringLiteral("ttyS0"), QStringLiteral("ttyS1"),
                               ch340, ftdi + QStringLiteral(" (FT232R USB UART)")};
    EXPECT_EQ(controls.PortItems(ComControls::CableList), expected);
    EXPECT_EQ(controls.PortItems(ComControls::ModemList), expected);
}

// No folder, an empty one, a file where the folder should be, no folder configured: the lists
// are the plain ones, unchanged.
TEST_F(StablePortsTest, NoLinksLeaveThePlainListAsItWas) {
    const QStringList plain{QStringLiteral("None"), QStringLiteral("ttyS0"), QStringLiteral("ttyS1")};
    const QString file = Device(QStringLiteral("plain-file"));
    const struct {
        const char* what;
        QString folder;
    } cases[] = {
        {"missing folder", devices.filePath(QStringLiteral("no-such-folder"))},
        {"empty folder", byIdFolder},
        {"a file", file},
        {"none configured", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        byIdFolder = c.folder;
        StartUp();
        EXPECT_EQ(controls.PortItems(ComControls::CableList), plain);
        EXPECT_EQ(controls.PortItems(ComControls::ModemList), plain);
    }
}

// The entry shows the product name; the file gets the link's path, not what is shown and not the
// device it leads to today. A later start selects it again.
TEST_F(StablePortsTest, ChoosingAStableEntryStoresTheLinksPath) {
    const QString ftdi = Link(kFtdi, Device(QStringLiteral("ttyUSB1"), QStringLiteral("FT232R USB UART")));
    const QString ch340 = Link(kCh340, Device(QStringLiteral("ttyUSB0")));
    StartUp();
    Choose(ComControls::CableList, ftdi + QStringLiteral(" (FT232R USB UART)"));
    Choose(ComControls::ModemList, ch340);
    EXPECT_TRUE(link.SaveComConfig());

    const ComConfigRecord stored = Stored();
    EXPECT_EQ(stored.Text(ComConfigRecord::CablePort), ftdi);
    EXPECT_EQ(stored.Text(ComConfigRecord::ModemPort), ch340);
    EXPECT_EQ(link.ComConfig.Text(ComConfigRecord::CablePort), ftdi);

    ComControlsModel again;
    ComLink restarted{props, channel, again};
    restarted.PortListSource = TwoPlainPorts;
    restarted.ByIdFolder = FakeByIdFolder;
    restarted.PortDescription = FakeDescription;
    restarted.FillPortLists();
    EXPECT_TRUE(restarted.LoadComConfig());
    EXPECT_EQ(restarted.SelectedPort(ComControls::CableList), ftdi);
    EXPECT_EQ(again.ports[ComControls::CableList][again.PortIndex(ComControls::CableList)],
              ftdi + QStringLiteral(" (FT232R USB UART)"));
    EXPECT_EQ(restarted.SelectedPort(ComControls::ModemList), ch340);
}

// The adapter is unplugged (its link is gone or dangles): its name stays chosen, shown as
// absent, and a save keeps it. Plugged in again, it is the ordinary entry once more.
TEST_F(StablePortsTest, AnUnpluggedStoredAdapterIsShownAbsentAndKept) {
    const QString device = devices.filePath(QStringLiteral("ttyUSB0"));
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "no link");
        QFile::remove(byIdFolder + QLatin1Char('/') + kFtdi);
        const QString ftdi = byIdFolder + QLatin1Char('/') + kFtdi;
        if (dangling) Link(kFtdi, device);
        StoreCablePort(ftdi);

        EXPECT_TRUE(StartUp());
        const QString absent = ftdi + QStringLiteral(" (absent)");
        EXPECT_EQ(
            controls.PortItems(ComControls::CableList),
            (QStringList{QStringLiteral("None"), QStringLiteral("ttyS0"), QStringLiteral("ttyS1"), absent}));
        EXPECT_EQ(Selected(ComControls::CableList), absent);
        EXPECT_EQ(link.ComConfig.Text(ComConfigRecord::CablePort), ftdi);
        EXPECT_FALSE(channel.IsOpen());
        EXPECT_FALSE(controls.PortItems(ComControls::ModemList).contains(absent)) << "the modem never had it";

        link.SaveComConfig();
        EXPECT_EQ(Stored().Text(ComConfigRecord::CablePort), ftdi);

        // Plugged in again.
        if (!dangling) Link(kFtdi, device);
        Device(QStringLiteral("ttyUSB0"));
        link.FillPortLists();
        link.ConfigToControls();
        EXPECT_EQ(Selected(ComControls::CableList), ftdi);
        EXPECT_EQ(controls.PortItems(ComControls::CableList).size(), 4);
        QFile::remove(device);
    }
}

// Another choice or the defaults drop the absent entry; the marker comes from the component.
TEST_F(StablePortsTest, TheAbsentEntryGoesWhenAnotherPortIsChosen) {
    props.StrPortaAssente = QStringLiteral("assente");
    const QString ftdi = byIdFolder + QLatin1Char('/') + kFtdi;
    StoreCablePort(ftdi);
    StartUp();
    EXPECT_EQ(Selected(ComControls::CableList), ftdi + QStringLiteral(" (assente)"));

    Choose(ComControls::CableList, QStringLiteral("ttyS1"));
    link.SaveComConfig();
    link.ConfigToControls();
    EXPECT_EQ(controls.PortItems(ComControls::CableList),
              (QStringList{QStringLiteral("None"), QStringLiteral("ttyS0"), QStringLiteral("ttyS1")}));
    EXPECT_EQ(Selected(ComControls::CableList), QStringLiteral("ttyS1"));
    EXPECT_EQ(Stored().Text(ComConfigRecord::CablePort), QStringLiteral("ttyS1"));
}

// A stored plain name that is gone still falls back to "None", as before.
TEST_F(StablePortsTest, AnAbsentPlainNameStillFallsBackToNone) {
    StoreCablePort(QStringLiteral("ttyUSB7"));
    StartUp();
    EXPECT_EQ(Selected(ComControls::CableList), QStringLiteral("None"));
    EXPECT_EQ(controls.PortItems(ComControls::CableList).size(), 3);
}

// End to end: the stored link leads to a pty, which the channel opens through the link.
TEST_F(StablePortsTest, AStoredLinkToAPtyOpensAndCarriesBytes) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const QString stable = Link(QStringLiteral("usb-QLM_Test_Adapter-if00-port0"), pty.path());
    StoreCablePort(stable);

    EXPECT_TRUE(StartUp());
    EXPECT_EQ(Selected(ComControls::CableList), stable);
    ASSERT_TRUE(channel.IsOpen()) << channel.LastOpenErrorText().toStdString();

    channel.TxChar('T');
    channel.TxChar('\r');
    std::string sent;
    pollfd p{pty.master(), POLLIN, 0};
    while (sent.size() < 2 && ::poll(&p, 1, 2000) > 0) {
        char buf[16];
        const ssize_t n = ::read(pty.master(), buf, sizeof buf);
        if (n <= 0) break;
        sent.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(sent, "T\r");

    ASSERT_EQ(::write(pty.master(), "R", 1), 1);
    int got = -1;
    WaitUntil([&] { return (got = channel.RxByte()) >= 0; }, 3000);
    EXPECT_EQ(got, 'R');
}

TEST(StablePortNames, OnlyPathsInsideTheFolderAreStableNames) {
    const QString folder = QStringLiteral("/dev/serial/by-id");
    EXPECT_TRUE(IsStablePortName(QStringLiteral("/dev/serial/by-id/usb-x"), folder));
    EXPECT_TRUE(IsStablePortName(QStringLiteral("/dev/serial/by-id/usb-x"), folder + QLatin1Char('/')));
    EXPECT_FALSE(IsStablePortName(QStringLiteral("/dev/serial/by-id/"), folder));
    EXPECT_FALSE(IsStablePortName(QStringLiteral("/dev/serial/by-idx/usb-x"), folder));
    EXPECT_FALSE(IsStablePortName(QStringLiteral("ttyUSB0"), folder));
    EXPECT_FALSE(IsStablePortName(QStringLiteral("/dev/serial/by-id/usb-x"), QString()));
}

} // namespace
