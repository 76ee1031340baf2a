/*
 * The communication setup dialog, which also serves as the ComControls view that the link logic
 * fills and reads: the connection kind, the cable and modem port lists, the four modem command
 * strings, the test buttons and a busy state. It keeps references to its owner and to the serial
 * channel, so both stay with the caller, and it owns a ComLink and a TOrbThreadCom of its own. The
 * button handlers are public methods rather than slots.
 */
#pragma once
// The communication setup dialog. It also owns the serial channel for the whole run.
#include "link/comconfig.h"
#include "link/serialchannel.h"
#include "widgets/viewbase.h"

#include <memory>

class QButtonGroup;
class TOrbThreadCom;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TOrbModComFrm : public TFormDialog, public ComControls {
    Q_OBJECT
  public:
    // Builds the port lists, loads "configcom.cfg" and opens the stored port on the link's
    // channel.
    TOrbModComFrm(TOrbModCom& owner, SerialChannel& channel, const QStringList& extraPorts = {},
                  const QString& sessionPort = {}, QWidget* parent = nullptr);
    ~TOrbModComFrm() override;

    SerialChannel& Channel() { return channel_; }
    ComLink& Link() { return link_; }

    // ComControls
    void SetConnectionItems(const QStringList& items) override;
    int ConnectionIndex() const override;
    void SetConnectionIndex(int index) override;
    void SetPortItems(PortList list, const QStringList& items) override;
    QStringList PortItems(PortList list) const override;
    int PortIndex(PortList list) const override;
    void SetPortIndex(PortList list, int index) override;
    QString CommandText(int i) const override;
    void SetCommandText(int i, const QString& text) override;
    void SetTestButtonsVisible(bool visible) override;
    void SetBusy(bool busy) override;

    void ApplyComCaptions();
    void ReadBtnClick();
    void SaveBtnClick();
    void DefaultDataBtnClick();
    void RefreshComClick();
    void TestModemBtnClick();
    void TestSegnaleModemBtnClick();
    // The dialog keeps ownership through the unique_ptr, so the pointer is valid only until the
    // dialog is destroyed.
    TOrbThreadCom* ThreadCom() const { return threadCom_.get(); }

    QPushButton *SaveBtn, *ReadBtn, *EsciBtn, *DefaultDataBtn, *TestModemBtn, *TestSegnaleModemBtn,
        *RefreshCom;
    QGroupBox *ConnessioneCB, *TipoConnessione;
    QComboBox *ComViaCavo, *ComViaModem;
    QLineEdit *StrInit1Modem, *StrInit2Modem, *StrInit3Modem, *StrDialModem;
    QLabel *StrInit1ModemLabel, *StrInit2ModemLabel, *StrInit3ModemLabel, *StrDialModemLabel;

  protected:
    void FormShow() override;
    void done(int r) override;

  private:
    void rebuildConnectionChoices();
    // CableList selects ComViaCavo, and every other PortList value selects ComViaModem.
    QComboBox* list(PortList l) const { return l == CableList ? ComViaCavo : ComViaModem; }
    QLineEdit* command(int i) const;

    // These are references, not owned: the caller keeps the owner and the channel alive for the
    // dialog's whole life.
    TOrbModCom& owner_;
    SerialChannel& channel_;
    // Declared before threadCom_, so it is destroyed after the thread.
    ComLink link_;
    // Declared after the channel it uses, so it stops first.
    std::unique_ptr<TOrbThreadCom> threadCom_;
    QButtonGroup* kindGroup_;
    QList<QRadioButton*> kindItems_;
};
