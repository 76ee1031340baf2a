#pragma once
// Connection settings: the fixed choices of this installation (TOrbModCom), the user's record
// ComConfig kept byte for byte in "configcom.cfg", and the logic of the setup dialog that reads,
// writes and applies it. The dialog's controls are reached through ComControls so that the
// same logic runs behind the window, the terminal program and the tests.
#include "core/comconfigrecord.h"
#include "lineconfig.h"
#include "stableports.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>

class SerialChannel;

struct TOrbModCom {
    QString FileSaveCfg = QStringLiteral("configcom.cfg");
    int32_t TimeoutComandDec = 3;
    uint8_t NumTentativi = 0;
    bool AbilitaConnectRemoto = false;
    BaudRate LocaleComBaud = br__9600;
    Parity LocaleComParity = pNone;
    DataBits LocaleComDatabits = db8bits;
    StopBits LocaleComStopbits = sbOne;
    bool LocaleSerialePresente = true;
    BaudRate ModemComBaud = br___300;
    Parity ModemComParity = pNone;
    DataBits ModemComDatabits = db8bits;
    StopBits ModemComStopbits = sbOne;
    bool ModemSerialePresente = false;
    QString ModemDefaultInitStr1, ModemDefaultInitStr2, ModemDefaultInitStr3, ModemDefaultDialStr;
    int32_t ModemTimeoutLinkOnSec = 0;
    QString StrTitolo = QStringLiteral("Setup Com");
    QString StrConnessione, StrTipoConnessione;
    QString StrViaCavo = QStringLiteral("Porta");
    QString StrModem, StrModemInitStr1, StrModemInitStr2, StrModemInitStr3, StrModemDialStr;
    QString StrSalvaBtn = QStringLiteral("Salva");
    QString StrLeggiBtn = QStringLiteral("Leggi");
    QString StrDefaultBtn = QStringLiteral("Default");
    QString StrTestModemBtn, StrTestSegnaleModemBtn;
    QString StrEsciBtn = QStringLiteral("Esci");
    QString StrOperatore, StrSegnaleModem, StrErrorRate, StrNoNetwork;
    bool ViewErrorRate = false;
    // Marks a stored stable port whose adapter is unplugged: "<path> (absent)".
    QString StrPortaAssente = QStringLiteral("absent");
};

// Splits the system's comma-separated port list: every piece followed by a comma is kept (an
// empty one too), the last piece only when it is longer than three characters.
QStringList SplitPortListText(const QString& text);
// The system's serial ports as one comma-separated text.
QString SystemPortListText();

class ComControls {
  public:
    enum PortList { CableList, ModemList };
    virtual ~ComControls() = default;
    virtual void SetConnectionItems(const QStringList& items) = 0; // TipoConnessione
    virtual int ConnectionIndex() const = 0;
    virtual void SetConnectionIndex(int index) = 0;
    virtual void SetPortItems(PortList list, const QStringList& items) = 0;
    virtual QStringList PortItems(PortList list) const = 0;
    virtual int PortIndex(PortList list) const = 0; // -1 when nothing is selected
    virtual void SetPortIndex(PortList list, int index) = 0;
    virtual QString CommandText(int i) const = 0; // 0..2 init strings, 3 dial string
    virtual void SetCommandText(int i, const QString& text) = 0;
    virtual void SetTestButtonsVisible(bool visible) = 0;
    virtual void SetBusy(bool) {}
};

// Plain-data controls for the terminal program and the tests.
class ComControlsModel : public ComControls {
  public:
    void SetConnectionItems(const QStringList& items) override { connectionItems = items; }
    int ConnectionIndex() const override { return connectionIndex; }
    void SetConnectionIndex(int index) override { connectionIndex = index; }
    void SetPortItems(PortList l, const QStringList& items) override {
        ports[l] = items;
        portIndex[l] = -1;
    }
    QStringList PortItems(PortList l) const override { return ports[l]; }
    int PortIndex(PortList l) const override { return portIndex[l]; }
    void SetPortIndex(PortList l, int index) override { portIndex[l] = index; }
    QString CommandText(int i) const override { return commands[i]; }
    void SetCommandText(int i, const QString& t) override { commands[i] = t; }
    void SetTestButtonsVisible(bool v) override { testButtonsVisible = v; }

    QStringList connectionItems{QStringLiteral("Porta")};
    int connectionIndex = 0;
    QStringList ports[2];
    int portIndex[2] = {-1, -1};
    QString commands[4];
    bool testButtonsVisible = false;
};

class ComLink {
  public:
    ComLink(const TOrbModCom& props, SerialChannel& channel, ComControls& controls);

    bool LoadComConfig();
    bool SaveComConfig(); // false when the file could not be written (the settings still apply)
    // The same without connecting: the port stays as it is.
    bool StoreComConfig();
    void DefaultComConfig();
    void ControlsToConfig();
    // False: the record asks for a modem this installation lacks. With keepSessionPort the run's
    // own port stays selected (Save and Refresh keep it; Default drops it).
    bool ConfigToControls(bool keepSessionPort = false);
    bool SessionPortSelected() const;
    void FillPortLists();
    void ConnectSelected();
    // The connection choices of the selector, rebuilt when the dialog is shown.
    QStringList ConnectionItems() const;
    QString FilePath() const;

    ComConfigRecord ComConfig;
    // Extra names put first in the port lists (the simulator, --port), after "None".
    QStringList ExtraPorts;
    // A port chosen for this run only (the simulator, --port): selected whenever the file is
    // loaded, used while it stays selected, and never written over the stored port.
    QString SessionPort;
    // Where the system's list comes from; tests replace it.
    QString (*PortListSource)() = SystemPortListText;
    // The folder of stable port names (empty: none) and the product name shown beside each;
    // tests replace both.
    QString (*ByIdFolder)() = SystemByIdFolder;
    QString (*PortDescription)(const QString& device) = SystemPortDescription;
    // The port the selected entry stands for: an entry may show more than the name (a product
    // name, an absent marker). Empty when nothing is selected.
    QString SelectedPort(ComControls::PortList list) const;
    // Runs after every reconnection: the modem thread takes the record and starts over.
    std::function<void()> Reconnected;

  private:
    void selectPort(ComControls::PortList list, ComConfigRecord::Field field);
    QString byIdFolder() const { return ByIdFolder ? ByIdFolder() : QString(); }
    // What FillPortLists found: the port names and the entries shown for them.
    bool filled_ = false;
    QStringList baseNames_, baseTexts_;
    // What each list holds now (the base, maybe with an absent stored port at the end).
    QStringList names_[2], texts_[2];
    const TOrbModCom& props_;
    SerialChannel& channel_;
    ComControls& controls_;
};
