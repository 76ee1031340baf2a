#pragma once
// Start-up and shutdown of the windowed program: options, the built-in simulated device, the
// windows in their fixed order.
#include "link/simulateddevice.h"
#include "widgets/navigator.h"

#include <QString>
#include <QStringList>
#include <map>
#include <memory>

class DeviceLink;
class LineSender;
class TDm;
class RecordStore;
class TRecordsFrm;
class THistoryFrm;
class QDialog;
class TChartFrm;
class TMainFrm;
class TOpzioniFrm;
class TTraceFrm;
class TraceFileWriter;

struct AppOptions {
    int SimulateModel = 0; // 0: no simulated device
    QString Port;          // a device path added to the port list and used for this run
    QString TracePath;     // the protocol trace is appended to this file when set
    // Makes the simulated device; the executable provides it.
    SimulatedDeviceFactory MakeSimulatedDevice = nullptr;
};

// The program's name as every window title ends with it (the application's display name).
QString ProgramName();
// Parses the command line (without the program name). False with a message for bad usage;
// `help` is set when the user asked for it.
bool ParseAppOptions(const QStringList& args, AppOptions& out, QString& message, bool& help);
QString AppHelpText();

class AppSession {
  public:
    AppSession();
    ~AppSession();
    // Starts the simulator when asked, then creates every window. False when the simulator
    // could not start (the message says why).
    bool Start(const AppOptions& options, QString* error = nullptr);
    // Stops the receiver, destroys the windows (closing the port), stops the simulator.
    void Stop();
    SimulatedDevice* Simulated() const { return sim_.get(); }
    TMainFrm* Main() const { return main_; }
    DeviceLink* Link() const { return link_.get(); }
    TDm* Notes() const { return dm_.get(); }
    TOpzioniFrm* Options() const { return options_; }
    QDialog* View(ViewId id) const;
    // Beside the design's windows: the protocol trace (Ctrl+T).
    // Made on first use; null before Start.
    TTraceFrm* TraceWindow();
    // The analog chart, shown by Ctrl+G from any window.
    TChartFrm* Chart();
    // The test records (Ctrl+R).
    TRecordsFrm* RecordsWindow();
    THistoryFrm* HistoryWindow();
    RecordStore* Records() const { return records_.get(); }
    // The notes' sender to the line server, when one is configured (QLM_SERVER or station.cfg);
    // made again after the options window changed the server.
    void RestartLineSender();
    LineSender* Sender() const { return sender_.get(); }

  private:
    std::unique_ptr<SimulatedDevice> sim_;
    std::unique_ptr<TraceFileWriter> traceFile_; // outlives the link, to write its last frames
    std::unique_ptr<DeviceLink> link_;
    std::unique_ptr<TDm> dm_;
    std::unique_ptr<RecordStore> records_;
    std::unique_ptr<LineSender> sender_; // uses db.db: goes before dm_
    TMainFrm* main_ = nullptr;
    TOpzioniFrm* options_ = nullptr;
    std::map<ViewId, QDialog*> views_;
    TTraceFrm* trace_ = nullptr;
    TChartFrm* chart_ = nullptr;
    TRecordsFrm* recordsFrm_ = nullptr;
    THistoryFrm* historyFrm_ = nullptr;
    bool started_ = false;
};
