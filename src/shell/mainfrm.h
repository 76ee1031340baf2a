#pragma once
// The launcher: a background picture and seven buttons, each opening a view modally. It owns
// the receiver thread and hands over between views through its pending flags.
#include "widgets/navigator.h"

#include <QDialog>
#include <QKeySequence>
#include <QRect>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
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
    void OpenHistory(int deviceType, int serialNumber, const QString& serialLog) override;
    void OpenRecord(qint64 recordId) override;
    // Set by the application: the History window and the Records window's record.
    std::function<void(int, int, const QString&)> HistoryOpener;
    std::function<void(qint64)> RecordOpener;
    // The note editor's entry point, set by start-up.
    std::function<NoteEditOutcome(int)> NoteEditor;

    // Beside the design's buttons, in a small menu at the top right: a window that also opens
    // by `keys`, its caption a language key.
    void AddToolEntry(const char* captionKey, const QKeySequence& keys, std::function<void()> open);
    // The line server after a round of its sender; ForgetLineServer: none configured.
    void SetLineState(bool reachable, int backlog);
    void ForgetLineServer();
    // The port, the device on it and the line server, in one line at the bottom.
    void UpdateStatusLine();
    QString StatusText() const;

    bool PendingMonitor = false;
    bool PendingTester = false;
    bool PendingParametri = false;
    bool PendingSerializzazione = false;

    QLabel* ImageSfondo;
    QPushButton *MonitorBtn, *TesterBtn, *ParametriBtn, *OptionBtn, *ArchivioNoteBtn, *CollaudoBtn, *CloseBtn;
    QTimer* TimerAperturaForm;
    QToolButton* ToolsBtn;
    QLabel* StatusLine;
    int SimulatedModel = 0; // the built-in simulated device's model, named before the title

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
    struct ToolEntry {
        const char* captionKey;
        QKeySequence keys;
        QAction* action;
    };
    std::vector<ToolEntry> tools_;
    int lineState_ = -1; // -1 no server, 0 unreachable, 1 reachable
    int lineBacklog_ = 0;
    int statusWidth_ = -1; // the width the status line was elided for
};
