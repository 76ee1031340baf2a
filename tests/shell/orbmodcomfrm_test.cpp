// The communication setup dialog: the single cable connection it offers, saving, defaults,
// reading back and refreshing the port list, and a port given for one run only. A pty stands for
// a real serial port.
#include "core/comconfigrecord.h"
#include "link/comconfig.h"
#include "link/serialchannel.h"
#include "shell/opzionifrm.h"
#include "shell/orbmodcomfrm.h"
#include "support/scopedtiming.h"
#include "support/shelltest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <unistd.h>

namespace {

QString fakeSystemPorts;
TOrbModComFrm* dialogUnderTest = nullptr;
std::vector<bool> openWhileListing;

QString FakePortList() {
    if (dialogUnderTest) openWhileListing.push_back(dialogUnderTest->Channel().IsOpen());
    return fakeSystemPorts;
}

// The stable port names' folder (none unless a test makes one) and the product names.
QString fakeByIdFolder;
QString FakeByIdFolder() {
    return fakeByIdFolder;
}
QString fakeProductOf, fakeProduct;
QString FakeDescription(const QString& device) {
    return device == fakeProductOf ? fakeProduct : QString();
}

class SetupDialogTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        owner.StrViaCavo = QStringLiteral("By cable, from the component");
        frm = std::make_unique<TOrbModComFrm>(owner, channel);
        dialogUnderTest = frm.get();
        fakeSystemPorts = QStringLiteral("ttyQLM1,ttyQLM2");
        fakeByIdFolder.clear();
        frm->Link().PortListSource = FakePortList;
        frm->Link().ByIdFolder = FakeByIdFolder;
        frm->Link().PortDescription = FakeDescription;
        frm->RefreshComClick();
        openWhileListing.clear();
    }
    void TearDown() override {
        dialogUnderTest = nullptr;
        frm.reset();
        ShellTest::TearDown();
    }
    QStringList CableItems() const {
        QStringList items;
        for (int i = 0; i < frm->ComViaCavo->count(); ++i) items << frm->ComViaCavo->itemText(i);
        return items;
    }
    QString ConfigPath() const { return SettingsFile("configcom.cfg"); }
    // Chooses a cable port and saves, as the user would.
    void SaveWithPort(const QString& port) {
        const int i = frm->ComViaCavo->findText(port);
        ASSERT_GE(i, 0) << port.toStdString();
        frm->ComViaCavo->setCurrentIndex(i);
        frm->SaveBtn->click();
    }
    // The pty is added as a port and chosen; the channel then reads from it.
    void UsePty() {
        ASSERT_FALSE(pty.path().isEmpty());
        frm->Link().ExtraPorts = QStringList{pty.path()};
        frm->RefreshComClick();
        SaveWithPort(pty.path());
        ASSERT_TRUE(frm->Channel().IsOpen());
        openWhileListing.clear();
    }
    // A byte written at the far end comes out of the channel.
    bool ReceivesFromPty(char c) {
        if (::write(pty.master(), &c, 1) != 1) return false;
        int got = -1;
        WaitUntil([&] { return (got = frm->Channel().RxByte()) >= 0; }, 3000);
        return got == static_cast<uint8_t>(c);
    }

    const ScopedTiming pauses{ShortPortPauses()};
    TOrbModCom owner;
    SerialChannel channel; // the link's, which the dialog opens and closes
    std::unique_ptr<TOrbModComFrm> frm;
    PtyPair pty; // its slave stands for a real serial port
};

TEST_F(SetupDialogTest, OnlyTheCableConnectionIsOffered) {
    frm->show();
    const QList<QRadioButton*> items = frm->TipoConnessione->findChildren<QRadioButton*>();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), owner.StrViaCavo);
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_TRUE(frm->ComViaCavo->isVisible());
    EXPECT_EQ(frm->ComViaCavo->y(), 45);
    EXPECT_EQ(frm->TipoConnessione->height(), 50);
    for (QWidget* w : std::initializer_list<QWidget*>{
             frm->ComViaModem, frm->StrInit1Modem, frm->StrInit2Modem, frm->StrInit3Modem, frm->StrDialModem,
             frm->StrInit1ModemLabel, frm->StrInit2ModemLabel, frm->StrInit3ModemLabel,
             frm->StrDialModemLabel, frm->TestModemBtn, frm->TestSegnaleModemBtn})
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    for (QWidget* w : std::initializer_list<QWidget*>{frm->RefreshCom, frm->SaveBtn, frm->ReadBtn,
                                                      frm->DefaultDataBtn, frm->EsciBtn})
        EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
    EXPECT_EQ(frm->windowTitle(), owner.StrTitolo);
    EXPECT_EQ(frm->SaveBtn->text(), owner.StrSalvaBtn);
    EXPECT_EQ(frm->EsciBtn->text(), owner.StrEsciBtn);
    frm->hide();
}

TEST_F(SetupDialogTest, SaveWritesTheSelectedPort) {
    EXPECT_EQ(CableItems(), (QStringList{"None", "ttyQLM1", "ttyQLM2"}));
    SaveWithPort(QStringLiteral("ttyQLM2"));
    const QByteArray file = ReadAll(ConfigPath());
    ASSERT_EQ(file.size(), 111);
    EXPECT_EQ(static_cast<uint8_t>(file[0]), 1);
    EXPECT_EQ(StoredCablePort(file), QStringLiteral("ttyQLM2"));
    EXPECT_EQ(frm->ComViaCavo->currentText(), QStringLiteral("ttyQLM2"));
}

// Save stores the choice and connects to it once: each further reopening would only wait for
// the port to settle (and restart the modem machine again).
TEST_F(SetupDialogTest, SaveConnectsOnce) {
    ASSERT_FALSE(pty.path().isEmpty());
    frm->Link().ExtraPorts = QStringList{pty.path()};
    frm->RefreshComClick();
    int connects = 0;
    const auto before = frm->Link().Reconnected;
    frm->Link().Reconnected = [&] {
        ++connects;
        if (before) before();
    };
    SaveWithPort(pty.path());
    EXPECT_EQ(connects, 1);
    EXPECT_TRUE(frm->Channel().IsOpen());
    EXPECT_EQ(StoredCablePort(ReadAll(ConfigPath())), pty.path());
    EXPECT_TRUE(ReceivesFromPty('Z'));
}

TEST_F(SetupDialogTest, DefaultShowsNoneAndClosesThePortButWritesNothingUntilSave) {
    UsePty();
    const QByteArray saved = ReadAll(ConfigPath());
    ASSERT_EQ(StoredCablePort(saved), pty.path());

    frm->DefaultDataBtn->click();
    EXPECT_EQ(frm->ComViaCavo->currentText(), QStringLiteral("None"));
    EXPECT_FALSE(frm->Channel().IsOpen());
    EXPECT_EQ(ReadAll(ConfigPath()), saved);

    frm->SaveBtn->click();
    EXPECT_EQ(StoredCablePort(ReadAll(ConfigPath())), QStringLiteral("None"));
    EXPECT_FALSE(frm->Channel().IsOpen());
}

TEST_F(SetupDialogTest, ReadReloadsTheStoredPortAndReopensIt) {
    UsePty();
    frm->DefaultDataBtn->click();
    ASSERT_FALSE(frm->Channel().IsOpen());
    frm->ReadBtn->click();
    EXPECT_EQ(frm->ComViaCavo->currentText(), pty.path());
    EXPECT_TRUE(frm->Channel().IsOpen());
    EXPECT_TRUE(ReceivesFromPty('R'));
}

TEST_F(SetupDialogTest, RefreshClosesRebuildsReselectsAndReopens) {
    UsePty();
    fakeSystemPorts = QStringLiteral("ttyQLM3,ttyQLM1");
    frm->RefreshCom->click();
    EXPECT_EQ(openWhileListing, std::vector<bool>{false});
    EXPECT_EQ(CableItems(), (QStringList{"None", pty.path(), "ttyQLM3", "ttyQLM1"}));
    EXPECT_EQ(frm->ComViaCavo->currentText(), pty.path());
    EXPECT_TRUE(frm->Channel().IsOpen());
    EXPECT_TRUE(frm->RefreshCom->isEnabled());
    EXPECT_TRUE(ReceivesFromPty('F'));
}

// Hiding the dialog keeps the port; closing it reconnects with the chosen ports.
TEST_F(SetupDialogTest, ClosingKeepsThePortOpen) {
    UsePty();
    frm->show();
    frm->EsciBtn->click();
    EXPECT_FALSE(frm->isVisible());
    EXPECT_TRUE(frm->Channel().IsOpen());
    EXPECT_TRUE(ReceivesFromPty('E'));
}

// A port given for this run only (the simulator, --port) stays in use through Save and Refresh
// but never reaches the file; Default drops it and Read brings it back.
TEST_F(SetupDialogTest, RunOnlyPortIsUsedButNeverStored) {
    ASSERT_FALSE(pty.path().isEmpty());
    dialogUnderTest = nullptr;
    frm.reset();
    frm = std::make_unique<TOrbModComFrm>(owner, channel, QStringList{pty.path()}, pty.path());
    dialogUnderTest = frm.get();
    frm->Link().PortListSource = FakePortList;
    EXPECT_EQ(frm->ComViaCavo->currentText(), pty.path());
    EXPECT_TRUE(frm->Channel().IsOpen());

    frm->SaveBtn->click();
    EXPECT_EQ(StoredCablePort(ReadAll(ConfigPath())), QStringLiteral("None"));
    EXPECT_EQ(frm->ComViaCavo->currentText(), pty.path());
    EXPECT_TRUE(ReceivesFromPty('S'));

    frm->RefreshCom->click();
    EXPECT_EQ(CableItems(), (QStringList{"None", pty.path(), "ttyQLM1", "ttyQLM2"}));
    EXPECT_EQ(frm->ComViaCavo->currentText(), pty.path());
    EXPECT_TRUE(ReceivesFromPty('r'));

    frm->DefaultDataBtn->click();
    EXPECT_EQ(frm->ComViaCavo->currentText(), QStringLiteral("None"));
    EXPECT_FALSE(frm->Channel().IsOpen());
    frm->ReadBtn->click();
    EXPECT_EQ(frm->ComViaCavo->currentText(), pty.path());
    EXPECT_TRUE(ReceivesFromPty('L'));
    EXPECT_FALSE(ReadAll(ConfigPath()).contains(pty.path().toLocal8Bit()));
}

// A stable port name shows the adapter's product name; the file gets the link's path and the
// port opens through it.
TEST_F(SetupDialogTest, StableNameShowsTheProductButStoresThePath) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    fakeByIdFolder = folder.path();
    const QString stable = folder.filePath(QStringLiteral("usb-QLM_Adapter_0001-if00-port0"));
    ASSERT_TRUE(QFile::link(pty.path(), stable));
    fakeProductOf = QFileInfo(pty.path()).canonicalFilePath();
    fakeProduct = QStringLiteral("QLM USB Adapter");
    frm->RefreshComClick();

    const QString shown = stable + QStringLiteral(" (QLM USB Adapter)");
    EXPECT_EQ(CableItems(), (QStringList{"None", "ttyQLM1", "ttyQLM2", shown}));
    SaveWithPort(shown);
    ComConfigRecord stored;
    ASSERT_TRUE(ReadComConfigFile(ConfigPath(), stored));
    EXPECT_EQ(stored.Text(ComConfigRecord::CablePort), stable);
    EXPECT_EQ(frm->ComViaCavo->currentText(), shown);
    EXPECT_EQ(frm->ComViaCavo->toolTip(), shown);
    ASSERT_TRUE(frm->Channel().IsOpen());
    EXPECT_TRUE(ReceivesFromPty('B'));
}

// A stable name's own part is readable in the box, and its list opens as wide as its longest entry.
TEST_F(SetupDialogTest, ThePortBoxShowsAStableNameAndItsListTheLongestEntry) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    fakeByIdFolder = folder.path();
    const QString name = QStringLiteral("usb-QLM_Adapter_0001-if00-port0");
    ASSERT_TRUE(QFile::link(pty.path(), folder.filePath(name)));
    frm->RefreshComClick();
    QComboBox* box = frm->ComViaCavo;
    QString longest;
    for (const QString& item : CableItems())
        if (item.size() > longest.size()) longest = item;
    ASSERT_TRUE(longest.contains(name));
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    const QRect field =
        box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
    EXPECT_GE(field.width(), box->fontMetrics().horizontalAdvance(name));
    EXPECT_TRUE(frm->rect().contains(QRect(box->mapTo(frm.get(), QPoint(0, 0)), box->size())));
    EXPECT_GE(box->view()->minimumWidth(), box->fontMetrics().horizontalAdvance(longest));
}

// The absent marker is a caption of the language table, like the dialog's other texts.
TEST_F(SetupDialogTest, AbsentMarkerComesFromTheLanguageTable) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    fakeByIdFolder = folder.path();
    const QString stable = folder.filePath(QStringLiteral("usb-QLM_Adapter_0001-if00-port0"));
    ComConfigRecord r;
    r.SetViaCavo(1);
    r.SetPortName(ComConfigRecord::CablePort, stable);
    r.SetText(ComConfigRecord::ModemPort, QStringLiteral("None"));
    ASSERT_TRUE(WriteComConfigFile(ConfigPath(), r));
    WriteAll(SettingsFile("config.cfg"), OptionsFile(0, ""));

    SerialChannel optionsChannel;
    TOpzioniFrm options(optionsChannel);
    options.ComForm->Link().PortListSource = FakePortList;
    options.ComForm->Link().ByIdFolder = FakeByIdFolder;
    options.ComForm->RefreshComClick();
    options.ComForm->ReadBtnClick();
    const QString marker = TableText(QStringLiteral("STROPZIONI_PORTAASSENTE"), 0);
    ASSERT_FALSE(marker.isEmpty());
    EXPECT_EQ(options.ComForm->ComViaCavo->currentText(),
              stable + QStringLiteral(" (") + marker + QLatin1Char(')'));
    EXPECT_FALSE(options.ComForm->Channel().IsOpen());
}

} // namespace
