#pragma once
// The Tester view: the bench test. While it is open it keeps the device identified, polls its
// inputs every tick and its counters now and then, and lets the technician switch each output
// from a row of switches, held like push-buttons or latching, with the pump following the
// outputs that need it.
#include "widgets/deviceview.h"
#include "widgets/fitfontsize.h"
#include "widgets/outputswitch.h"

#include <QPushButton>
#include <QRect>
#include <chrono>
#include <cstdint>

class TLed;
class QCheckBox;
class QFrame;
class QGroupBox;

// Geometry of the Tester view for a client size, the channels shown and their captions.
struct TesterLayoutInput {
    int W = 0, H = 0;
    bool SecondGeneration = false; // room for the partial-counter reset
    bool InputVisible[17] = {}, AnalogVisible[5] = {}, OutputVisible[17] = {}, CounterVisible[9] = {};
    QString InputCaption[17], AnalogCaption[5], OutputCaption[17], CounterCaption[9];
    QString TipoQlmCaption, PompaCaption, BistabileCaption;
    QString SwitchCaption;      // the wider of the switches' two captions
    QStringList NarrowButtons;  // captions of the buttons a third of a column wide
    QStringList WideButtons;    // captions of the buttons half a column wide
    int CheckBoxIndicator = 24; // what a check box's square and its gap take from its width
    int ButtonFrame = 8;        // what a button's frame takes from its width and height
    int ButtonIcon = 0;         // what the close button's icon takes from its width
    FontFitter Fit, FitLabel;   // FitFontSize with the form's font and the model label's font
};

struct TesterLayout {
    QRect Ingressi, Uscite, Contatori, EndGb, TipoQlm, ErrorComunicaz, MonitorBtn, ParametriBtn, ResetBtn,
        Serializzazione;
    // Inside ContatoriGB; empty when the model has no partial counters.
    QRect ResetParziali;
    // Inside EndGb.
    QRect Bistabile, Pompa, EditNota, SerializzazioneBtn, CloseBtn;
    int LabelFont = 8, ItemFont = 8, ButtonFont = 8, TextWidth = 0, TextHeight = 0, LedSize = 0;
    // Inside their group boxes.
    QRect Input[17], AnalogName[5], AnalogValue[5], OutputLabel[17], OutputSwitch[17], CounterLabel[9],
        CounterValue[9];
};

TesterLayout ComputeTesterLayout(const TesterLayoutInput& in);

class TTesterFrm : public TDeviceViewFrm {
    Q_OBJECT
  public:
    explicit TTesterFrm(QWidget* parent = nullptr);

    void ApplyCaptions();
    void RefreshTester();
    void TimerRicezioneTimer() override;
    void ResetParzialiBtnClick();
    void EditNotaBtnClick();
    void FormResize() override;

    QGroupBox *IngressiGB, *UsciteGB, *ContatoriGB;
    QFrame* EndGb;
    QCheckBox *IsModalitaBistabile, *IsModalitaPompaAttiva;
    QPushButton *ResetParzialiBtn, *EditNotaBtn, *SerializzazioneBtn, *CloseBtn, *ResetBtn, *MonitorBtn,
        *ParametriBtn;
    TLed* InputLed[17] = {};
    QLabel *AnalogNameLabel[5] = {}, *AnalogValueLabel[5] = {};
    QLabel* OutputLabel[17] = {};
    TOutputSwitch* OutputSwitch[17] = {};
    QLabel *CounterLabel[9] = {}, *CounterValue[9] = {};

    using Clock = std::chrono::steady_clock;
    bool TestActive = false;
    bool NoAnswer = false;
    Clock::time_point AnswerDeadline, CountersPollDue;
    uint8_t LastOutputCommand[17] = {}; // 0 off, 1 on, 2 not commanded since the view opened
    int32_t NoteSerialNumber = 0;
    uint8_t NoteDeviceType = 0;
    int NoteRecordId = 0;
    bool LayoutPending = false;

  protected:
    void FormShow() override;
    void done(int r) override;
    bool ResetJob() override;
    void AfterReset(bool ok) override;
    bool MayStartJob() const override { return !commanding_; }

  private:
    void commandOutputs();
    void forgetOutputCommands();
    void setSwitchState(int k, bool on);
    QString onText_, offText_, outputErrorText_, partialQuestion_, partialOk_, partialError_;
    bool commanding_ = false;
    // A counters request whose answer is not in yet: the next tick waits for it, the one after
    // polls the inputs, the one after that asks again.
    enum class CountersWait { None, Answer, Inputs, AskAgain };
    CountersWait countersWait_ = CountersWait::None;
};
