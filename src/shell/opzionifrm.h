#pragma once
// The options window: language and password in "config.cfg"; home of the connection settings
// component and, through it, of the serial channel.
#include "core/optionsrecord.h"
#include "link/comconfig.h"
#include "widgets/viewbase.h"

#include <array>
#include <cstdint>
#include <functional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TOrbModComFrm;

extern QString Password;

class TOpzioniFrm : public TFormDialog {
    Q_OBJECT
  public:
    TOpzioniFrm(SerialChannel& channel, const QStringList& extraPorts = {}, const QString& sessionPort = {},
                QWidget* parent = nullptr);
    ~TOpzioniFrm() override;

    bool LoadOptions();
    bool SaveOptions();
    void DefaultOptions();
    void ReadOptions();
    void ShowOptions();
    void ApplyOptionCaptions();
    void SaveBtnClick();
    void SetupComBtnClick();
    // The line server page: station.cfg's name and connection string.
    void ShowStation();
    bool SaveStation();
    void TestServerBtnClick();
    // A bench set up from a copy of another's settings takes an id of its own.
    void NewIdBtnClick();
    QString FilePath() const;
    // After station.cfg was saved: the shell restarts the sender.
    std::function<void()> OnStationSaved;

    TOrbModCom OrbModCom;
    TOrbModComFrm* ComForm = nullptr;

    QPushButton *SaveBtn, *ReadBtn, *EsciBtn, *SetupComBtn, *TestServerBtn, *NewIdBtn;
    QGroupBox *OpzioniCB, *PasswordGB, *ServerGB;
    QLabel *LabelServer, *LabelStazione, *LabelOperatore;
    QLineEdit *EditServer, *EditStazione, *EditOperatore;
    QLabel *LinguaLabel, *LabelVersione, *LabelVecchiaPassword, *LabelNuovaPassword, *LabelConfermaPassword;
    QComboBox* LinguaCb;
    QLineEdit *VecchiaPassword, *NuovaPassword, *ConfermaPassword;

  protected:
    void FormShow() override;
    void done(int r) override;

  private:
    QString readErrorText_, writeErrorText_, passDiverseText_, oldPassNotOkText_, serverOkText_;
    Qt::WindowStates savedWindowState_ = Qt::WindowNoState;
};

// Loads Qt's own translations (standard buttons, file dialogs) for the chosen language.
void ApplyQtTranslations(uint8_t languageIndex);
