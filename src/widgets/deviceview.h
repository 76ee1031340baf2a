#pragma once
// What the six device views share beyond the view base: the device header (model, link-lost and
// serialization labels) and its redraw, one caption table walked here, the refresh timer's
// handler on the frame counter, the reset with a hook, one helper that runs a device job and says
// how it went, and the factories and style metrics their constructions and layouts repeat.
#include "widgets/viewbase.h"

#include <QColor>
#include <QString>
#include <functional>
#include <initializer_list>
#include <utility>

class QAbstractButton;
class QCheckBox;
class QFont;
class QGroupBox;
class TLed;

class TDeviceViewFrm : public TViewFrm {
    Q_OBJECT
  public:
    // `serializationLabel`: the view shows the (always empty) serialization label in its header.
    TDeviceViewFrm(const QString& objectName, bool serializationLabel, QWidget* parent = nullptr);

    QLabel *LabelTipoQlm, *LabelErrorComunicaz;
    QLabel* LabelSerializzazione = nullptr;
    // Texts the reset command shows, set with the captions.
    QString ResetQuestionText, ResetOkText, ResetFailedText;

    // Every 300 ms: a new monitor frame redraws, a lost link shows so. A closed view does nothing.
    virtual void TimerRicezioneTimer();
    // Asks, runs ResetJob as a device job, lets the view follow (AfterReset), reports.
    void ResetBtnClick();
    // RunDeviceJob, then `after` (if any) and the message: "!" information when it went well,
    // "!!!" error otherwise.
    bool RunDeviceJob(const std::function<bool()>& run, const QString& okText, const QString& failText,
                      const std::function<void(bool ok)>& after = {});
    using TViewFrm::RunDeviceJob;
    // A device write that happened but could not be put on record says so (nothing when `why` is
    // empty): the write is not undone, and the user learns it is missing from the history.
    void ReportUnrecordedWrite(const QString& why);

  protected:
    // One (control, caption key) pair per row; a key for the window itself titles it. Labels and
    // buttons take the text, group boxes the title. The error label's caption and the reset texts
    // come with every table.
    using CaptionTable = std::initializer_list<std::pair<QWidget*, const char*>>;
    void ApplyCaptionTable(CaptionTable table);

    // The header's redraw, at the top of every refresh: while `lost`, the error label shows and
    // the model, the serialization label and `deviceData` hide (false: nothing more to draw);
    // otherwise the error label hides and the model's name shows (true). `modelChanged` tells
    // whether the name differs from the one shown before. Without a port chosen the error label
    // says so, and its tooltip where to choose one.
    bool ShowDeviceHeader(bool lost, std::initializer_list<QWidget*> deviceData,
                          bool* modelChanged = nullptr);

    // The timer handler's two redraws; by default nothing.
    virtual void MonitorFrameRefresh() {}
    virtual void LinkLostRefresh() {}
    // The reset's device job and what the view does after it.
    virtual bool ResetJob();
    virtual void AfterReset(bool /*ok*/) {}
    // False while the view has a device command of its own under way.
    virtual bool MayStartJob() const { return true; }

    // Factories for the controls every view builds the same way.
    QGroupBox* makeGroup(const QString& name, const QString& title, QWidget* parent);
    QCheckBox* makeCheckBox(const QString& name, const QString& text, QWidget* parent);
    // The close button: the close icon, and a click closes the view.
    QPushButton* makeCloseButton(QWidget* parent);
    // A button that hands over to `view`, offered at each opening only when the program has it.
    QPushButton* makeHandOverButton(const QString& name, const QString& text, ViewId view, QWidget* parent);
    // A lamp with its caption on the left; `on` first, as setting it resets the other two colours.
    TLed* makeLed(QWidget* parent, const QString& name, const QString& caption, const QColor& on,
                  const QColor& phongOff, const QColor& off);
    // Places a lamp inside its group box with the lamp's size and the items' font.
    static void PlaceLed(TLed* led, const QRect& r, int ledSize, const QFont& font);
    // Enables the hand-over buttons for the views the program has; the openings call it.
    void OfferHandOvers();

    // Style metrics the layouts take: what a check box's square and its gap take from its width,
    // and what a button's frame takes from its width and height.
    int CheckBoxIndicatorWidth() const;
    int ButtonFrameWidth() const;

  private:
    QList<std::pair<QPushButton*, ViewId>> handOvers_;
};

// False while the program's serial port is "None" or was never chosen; another channel (a test's,
// the terminal program's) counts as chosen.
bool PortChosen();
// Where a port is chosen, in the language in force (options window, then its port button).
QString ChoosePortText();
