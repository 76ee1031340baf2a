#pragma once
// The commissioning view: the final bench test of a serialized device with the technician beside
// it (every output on and off, every input seen off and on, a reset, then OK or KO), the writing
// of a parameter file into the device, and the way to the Serialization view.
#include "records/testrecord.h"
#include "station/commissioning.h"
#include "station/planrunner.h"
#include "widgets/deviceview.h"
#include "widgets/fitfontsize.h"

#include <QRect>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class RecordStore;
class QGroupBox;
class QSpinBox;

// Geometry of the commissioning view for a client size and its captions.
struct CollaudoLayoutInput {
    int W = 0, H = 0;
    bool PumpVisible = false;
    bool AnalogVisible[5] = {};
    QString TipoQlmCaption, ErrorCaption, SecondiCaption, PompaCaption, PianoCaption;
    QString LongestPlan; // the widest entry of the plan list
    QString AnalogCaption[5];
    QStringList ButtonCaptions; // start, stop, write, serialization, certificate
    QString LongestProgress;    // the widest progress line the test may show
    int CheckBoxIndicator = 24; // what a check box's square and its gap take from its width
    int ButtonFrame = 8;        // what a button's frame takes from its width and height
    FontFitter Fit, FitLabel;
};

struct CollaudoLayout {
    QRect TipoQlm, ErrorComunicaz, Serializzazione, CollaudoGB;
    // Inside CollaudoGB.
    QRect LabelSecondi, EditSecondi, StartBtn, TerminaBtn, LabelPiano, PianoCb, LabelTest, ComponentGB,
        WriteParameterBtn, SerializzazioneBtn;
    bool ComponentVisible = false;
    // Inside ComponentGB.
    QRect Pompa, AnalogName[5], AnalogValue[5];
    int LabelFont = 8, ItemFont = 8, ProgressFont = 8;
};

CollaudoLayout ComputeCollaudoLayout(const CollaudoLayoutInput& in);

class TCollaudoFrm : public TDeviceViewFrm {
    Q_OBJECT
  public:
    explicit TCollaudoFrm(QWidget* parent = nullptr);

    void ApplyCaptions();
    void RefreshCollaudo();
    void StartCollaudoBtnClick();
    void TerminaCollaudoBtnClick();
    void WriteParameterBtnClick();
    void SerializzazioneBtnClick();
    void FormResize() override;

    QLabel *LabelSecondiUscita, *LabelTest, *LabelPiano;
    // The test plans that fit the connected model; the first entry is the standard test.
    QComboBox* PianoCb;
    QGroupBox *CollaudoGB, *ComponentGB;
    QSpinBox* EditSecondiUscita;
    QPushButton *StartCollaudoBtn, *TerminaCollaudoBtn, *SerializzazioneBtn, *WriteParameterBtn;
    QCheckBox* IsModalitaPompaAttiva;
    QLabel *AnalogNameLabel[5] = {}, *AnalogValueLabel[5] = {};

    QString ParameterFilePath; // chosen for this showing of the view; empty: ask
    bool LayoutPending = false;
    // The running test, for the stop button.
    Commissioning Test;
    // The running plan's test, when a plan was chosen.
    std::unique_ptr<PlanRunner> Plan;
    // Where each run's test record goes; none: the record is kept for the certificate only.
    RecordStore* Records = nullptr;
    // Beside the result, in the stop button's place: the last run's certificate.
    QPushButton* CertificateBtn;
    void CertificateBtnClick();

  protected:
    void FormShow() override;
    void closeEvent(QCloseEvent* e) override;
    void MonitorFrameRefresh() override;
    void LinkLostRefresh() override;

  private:
    // Reads the serial number of the device on the line into the state, once per model seen.
    void checkSerialized();
    // The plans of the model on the line in the list, the standard test first.
    void listPlans();
    void runPlan(const TestPlan& plan);
    // A recorded run as a device job: `run` runs it, `verdict` gives the result line and why.
    void runTestJob(const std::function<bool(QString* recordError)>& run,
                    const std::function<std::pair<QString, QString>(bool ok)>& verdict);
    void showMeasurement(const Measurement& m);
    QString progressStep();
    std::vector<TestPlan> plans_;
    int plansType_ = -1;
    QString planPrefix_; // "Step n of m - name" of the plan step under way; empty: no plan
    void showProgress(const CommissioningEvent& e);
    QString failureText(CommissioningFailure why, int channel) const;
    QString stepText(int step, int steps) const;
    // The last run's result in the progress line's place: empty, PASS, FAIL or ABORTED with why.
    void showBanner(const QString& result, const QString& reason);
    int step_ = 0, steps_ = 0;
    QString channelText(const char* key, int k) const;
    QString progressPrefix_;
    TestRecord lastRecord_;
    QString writtenParams_; // the parameter file last written into the device in this showing
    // The model whose serialization was last read from the device.
    int serialReadType_ = -1;
};
