#pragma once
// The launcher: a background picture and seven buttons, each opening a view modally. It owns
// the receiver thread and hands over between views through its pending flags.
#include "widgets/navigator.h"

#include <QDialog>
#include <QRect>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

class QLabel;
class QPushButton;
class QTimer;
class TOpzioniFrm;
class DeviceLink;

// Button rectangles and font size of the main window for a client size. `fit` returns the
// FitFontSize size of a button's caption in a box.
struct MainLayout {
    QRect Monitor, Tester, Parametri, Option, ArchivioNote, Collaudo, Close;
    int FontSize = 8;
};
MainLayout ComputeMainLayout(int W, int H, const std::function<int(int boxW, int boxH)>& fitSmallest);

class TMainFrm : public QWidget, public Navigator {
    Q_OBJECT
  public:
    // Switches the link's receiver on when shown and off while the options window is open.
    explicit TMainFrm(DeviceLink& link, QWidget* parent = nullptr);
    ~TMainFrm() override;

    void SetCaptions();
    void FormResize();
    void TimerAperturaFormTimer();
    void MonitorBtnClick();
    void ParametriBtnClick();
    void OptionBtnClick();
    void TesterBtnClick();
    void CollaudoBtnClick();
    void ArchivioNoteBtnClick();
    // Empties the Serialization view's remembered log.
    void ForgetSerializationFile();
    // Stops the receiver (stop flag, one pass of events, then waits for it to end).
    void StopCommThread();
    DeviceLink& Link() const { return link_; }

    // The views it opens and the options window, set by start-up.
    void SetView(ViewId id, QDialog* view);
    TOpzioniFrm* Options = nullptr;

    bool HasView(ViewId id) const override;
    void HandOver(ViewId next) override;
    void Open(ViewId id) override;
    NoteEditOutcome EditNote(int noteId) override;
    // The note editor's entry point, set by start-up.
    std::function<NoteEditOutcome(int)> NoteEditor;

    bool PendingMonitor = false;
    bool PendingTester = false;
    bool PendingParametri = false;
    bool PendingSerializzazione = false;

    QLabel* ImageSfondo;
    QPushButton *MonitorBtn, *TesterBtn, *ParametriBtn, *OptionBtn, *ArchivioNoteBtn, *CollaudoBtn, *CloseBtn;
    QTimer* TimerAperturaForm;
    QString TitleNote; // "simulated QLM M8" in simulator mode, before the title

  protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    // Shows a view modally with the opening timer stopped, as every launcher button does.
    void showView(QDialog* view, bool stopTimer);
    QDialog* view(ViewId id) const;
    bool* pendingFlag(ViewId id);
    std::map<ViewId, QDialog*> views_;
    DeviceLink& link_;
};
