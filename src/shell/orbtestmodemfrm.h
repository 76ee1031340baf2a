#pragma once
// The modem signal test window: about once a second, whether the GSM modem is registered, the
// operator, the signal strength as a bar and, where the installation shows it, the error rate.
#include "link/modemsignal.h"
#include "widgets/viewbase.h"

#include <memory>

class Channel;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TOrbThreadCom;
struct TOrbModCom;

class TOrbTestModemFrm : public TFormDialog {
    Q_OBJECT
  public:
    TOrbTestModemFrm(const TOrbModCom& owner, Channel& channel, TOrbThreadCom& thread,
                     QWidget* parent = nullptr);
    ~TOrbTestModemFrm() override;

    void TimerTestTimer();

    QLabel *LabelOperatore, *Operatore, *LabelSegnaleModem, *LabelErrorRate, *ErrorRateModem;
    QProgressBar* SegnaleModem;
    QPushButton* ExitBtn;
    QTimer* TimerTest;

  protected:
    void FormShow() override;
    void done(int r) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    const TOrbModCom& owner_;
    Channel& channel_;
    TOrbThreadCom& thread_;
    std::unique_ptr<ModemSignalTest> test_;
    // A close asked for while a measurement runs: done once it has returned.
    int closeRequested_ = -1;
};
