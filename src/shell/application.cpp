/*
 * Parses the command line into AppOptions and builds or tears down the running program in
 * AppSession. Start turns on the protocol trace, may open a trace file and start a simulated
 * device listed under a SIM-M<model> port name, then opens the notes and test-record stores on the
 * settings directory's db.db, creates the device link, the main window and each view, and wires
 * the callbacks between them. The records, trace, chart and history windows are made on first
 * request, and only after Start has set started_. RestartLineSender rebuilds the line-server
 * sender whenever the station settings are saved, and Stop undoes everything in dependency order.
 */
#include "application.h"

#include "core/dialogs.h"
#include "core/paths.h"
#include "core/stationsettings.h"
#include "line/linesender.h"
#include "line/lineserver.h"
#include "mainfrm.h"
#include "notes/dm.h"
#include "opzionifrm.h"
#include "protocol/devicelink.h"
#include "protocol/devicestate.h"
#include "records/recordstore.h"
#include "views/archivionotefrm.h"
#include "views/chartfrm.h"
#include "views/collaudofrm.h"
#include "views/editnotafrm.h"
#include "views/historyfrm.h"
#include "views/monitorfrm.h"
#include "views/parametriboolfrm.h"
#include "views/parametrifrm.h"
#include "views/recordsfrm.h"
#include "views/serializzazionefrm.h"
#include "views/testerfrm.h"

#include "protocol/trace.h"
#include "protocol/tracefile.h"
#include "views/tracefrm.h"
#include "widgets/toolwindow.h"

#include <QDialog>
#include <QFileInfo>

QString AppHelpText() {
    return QStringLiteral(
        "Usage: qlmtester [--simulate[=MODEL]] [--port DEVICE] [--trace FILE]\n"
        "\n"
        "  --simulate[=MODEL]  run a built-in simulated QLM device (model 1..9, default 8) on a\n"
        "                      pseudo-terminal; it is listed first among the ports as SIM-M<model>\n"
        "                      and used for this run, without changing the stored port\n"
        "  --port DEVICE       add a device path (for example /dev/ttyUSB0, a pty or a symlink)\n"
        "                      to the port list and use it for this run\n"
        "  --trace FILE        append every frame sent and received to FILE, one line each\n"
        "                      (the Trace window, Ctrl+T, shows the same lines)\n"
        "  --help              show this text\n");
}

QString ProgramName() {
    return QStringLiteral("Tester QLM");
}

// Walks the arguments once, left to right, so a later option of the same kind overrides an earlier
// one: "--port a --port b" uses b. It returns false at the first bad option with message set,
// leaving out partly filled. Arguments not starting with '-' match no branch and are ignored. help
// is only recorded here, so "--help --bogus" still fails.
bool ParseAppOptions(const QStringList& args, AppOptions& out, QString& message, bool& help) {
    help = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            help = true;
        } else if (a == QLatin1String("--simulate")) {
            out.SimulateModel = 8;
        } else if (a.startsWith(QLatin1String("--simulate="))) {
            bool ok = false;
            // mid(11) skips the 11 characters of "--simulate=", so "--simulate=3" gives 3. An
            // empty or non-numeric tail fails toInt and is reported.
            const int m = a.mid(11).toInt(&ok);
            if (!ok || m < 1 || m > 9) {
                message = QStringLiteral("--simulate takes a model from 1 to 9, not \"%1\"").arg(a.mid(11));
                return false;
            }
            out.SimulateModel = m;
        } else if (a == QLatin1String("--port")) {
            if (i + 1 >= args.size()) {
                message = QStringLiteral("--port needs a device path");
                return false;
            }
            // ++i consumes the next argument as the value, even when it starts with '-'.
            out.Port = args[++i];
        } else if (a.startsWith(QLatin1String("--port="))) {
            // mid(7) skips "--port=". "--port=" with nothing after it leaves Port empty, which
            // Start treats as no port.
            out.Port = a.mid(7);
        } else if (a == QLatin1String("--trace")) {
            if (i + 1 >= args.size()) {
                message = QStringLiteral("--trace needs a file name");
                return false;
            }
            out.TracePath = args[++i];
        } else if (a.startsWith(QLatin1String("--trace="))) {
            out.TracePath = a.mid(8);
        } else if (a.startsWith(QLatin1Char('-'))) {
            // Qt's own options (-platform, -style ...) are taken by QApplication before this.
            message = QStringLiteral("unknown option %1; see --help").arg(a);
            return false;
        }
    }
    return true;
}

AppSession::AppSession() = default;
// Stop returns at once when Start never succeeded, so destroying an unstarted session does nothing
// more.
AppSession::~AppSession() {
    Stop();
}

QDialog* AppSession::View(ViewId id) const {
    const auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second;
}

// Each lazy window is made once and kept until Stop deletes it. Before Start, or after Stop,
// started_ is false and null is returned.
TTraceFrm* AppSession::TraceWindow() {
    if (!trace_ && started_) trace_ = new TTraceFrm;
    return trace_;
}

TRecordsFrm* AppSession::RecordsWindow() {
    // records_ is created in Start before started_ becomes true, so the started_ check also covers
    // this dereference.
    if (!recordsFrm_ && started_) recordsFrm_ = new TRecordsFrm(*records_);
    return recordsFrm_;
}

THistoryFrm* AppSession::HistoryWindow() {
    if (!historyFrm_ && started_) historyFrm_ = new THistoryFrm(SettingsDir() + QStringLiteral("db.db"));
    return historyFrm_;
}

TChartFrm* AppSession::Chart() {
    if (!chart_ && started_) chart_ = new TChartFrm;
    return chart_;
}

// The old sender's hooks are detached before it is destroyed, so no stored callback points at a
// dead LineSender, and the main window drops its server status. A new sender is made only when the
// notes database is open, the station settings load without a complaint, and a connection string
// is found and parses.
void AppSession::RestartLineSender() {
    if (dm_) dm_->OnSaved = nullptr;
    if (records_) records_->OnFinished = nullptr;
    sender_.reset();
    if (main_) main_->ForgetLineServer();
    if (!dm_ || !dm_->IsOpen()) return;
    QString why;
    const StationSettings station = LoadStationSettings(&why);
    // Without a kept id every start would be a new station on the server: no sending then.
    if (!why.isEmpty()) return;
    const QString conninfo = ResolveServerConnInfo(station, QString());
    // A bench without a server, or with one it must not use, works on its own.
    if (conninfo.isEmpty() || !ParseConnInfo(conninfo, nullptr, nullptr)) return;
    sender_ = std::make_unique<LineSender>(conninfo, station, dm_->DatabasePath());
    LineSender* sender = sender_.get();
    // main_ is the connection's context object, so Qt drops the connection when the main window is
    // deleted. The first int of RoundDone is not used.
    if (main_)
        QObject::connect(sender, &LineSender::RoundDone, main_,
                         [m = main_](int, int backlog, const QString& error) {
                             m->SetLineState(error.isEmpty(), backlog);
                         });
    dm_->OnSaved = [sender] { sender->Kick(); };
    // A finished commissioning run goes as soon as a saved note does.
    if (records_) records_->OnFinished = [sender] { sender->Kick(); };
}

// A failure before the stores are opened resets what it made and returns false, with error set
// when non-null. After that point Start always returns true; a notes or records database that
// fails to open is only reported.
bool AppSession::Start(const AppOptions& options, QString* error) {
    // The trace runs all the time, so the Trace window shows what happened before it opened.
    Trace().SetEnabled(true);
    if (!options.TracePath.isEmpty()) {
        traceFile_ = std::make_unique<TraceFileWriter>();
        QString why;
        if (!traceFile_->Start(options.TracePath, &why)) {
            if (error) *error = QStringLiteral("cannot write the trace: %1").arg(why);
            traceFile_.reset();
            return false;
        }
    }
    QStringList extraPorts;
    QString sessionPort;
    // With a simulated model the SIM-M name is the session port. A --port given as well is still
    // listed but becomes the session port only without simulation.
    if (options.SimulateModel > 0) {
        if (!options.MakeSimulatedDevice) {
            if (error) *error = QStringLiteral("this program has no simulated device");
            return false;
        }
        sim_ = options.MakeSimulatedDevice();
        QString why;
        if (!sim_->Start(options.SimulateModel, &why)) {
            if (error) *error = QStringLiteral("the simulated device could not start: %1").arg(why);
            sim_.reset();
            return false;
        }
        sessionPort = QStringLiteral("SIM-M%1").arg(options.SimulateModel);
        // Registers the short SIM-M name as an alias for the simulator's own port path.
        SerialChannel::SetPortAlias(sessionPort, sim_->PortPath());
        extraPorts << sessionPort;
    }
    if (!options.Port.isEmpty()) {
        extraPorts << options.Port;
        if (sessionPort.isEmpty()) sessionPort = options.Port;
    }

    // The notes database first; without it the program still runs and each statement reports.
    dm_ = std::make_unique<TDm>();
    // Both stores use the same db.db file in the settings directory.
    if (!dm_->Open(SettingsDir() + QStringLiteral("db.db")))
        Dialogs().Error(QStringLiteral("Error Open DB!"));
    // The test records in the same file; opening them closes the runs of a killed program.
    records_ = std::make_unique<RecordStore>();
    QString recordsWhy;
    if (!records_->Open(SettingsDir() + QStringLiteral("db.db"), &recordsWhy))
        qWarning("test records: %s", qPrintable(recordsWhy));

    // The windows, each once, in the program's fixed order.
    link_ = std::make_unique<DeviceLink>();
    // main_ keeps a reference to *link_, so link_ must outlive it; Stop deletes main_ before
    // resetting link_.
    main_ = new TMainFrm(*link_);
    main_->SimulatedModel = options.SimulateModel;
    views_[ViewId::Monitor] = new TMonitorFrm;
    views_[ViewId::Tester] = new TTesterFrm;
    auto* parametri = new TParametriFrm;
    // Parametri and Collaudo hold a raw pointer into records_. Stop resets records_ only after
    // every view is deleted.
    parametri->Records = records_.get();
    views_[ViewId::Parametri] = parametri;
    views_[ViewId::ParametriBool] = new TParametriBoolFrm;
    auto* collaudo = new TCollaudoFrm;
    collaudo->Records = records_.get();
    views_[ViewId::Collaudo] = collaudo;
    views_[ViewId::Serializzazione] = new TSerializzazioneFrm;
    auto* archive = new TArchivioNoteFrm(*dm_);
    auto* editor = new TEditNotaFrm(*dm_);
    // Delete is offered from the archive only.
    archive->EditNote = [editor](int id) { return editor->EditNote(id, true); };
    views_[ViewId::ArchivioNote] = archive;
    views_[ViewId::EditNota] = editor;
    // The options window gets the channel, the extra ports from the command line, and this run's
    // port.
    options_ = new TOpzioniFrm(link_->Channel(), extraPorts, sessionPort);
    // Saving the station in the options window rebuilds the sender through this captured this
    // pointer. options_ is deleted in Stop before the session ends.
    options_->OnStationSaved = [this] { RestartLineSender(); };
    main_->Options = options_;
    // The main window gets a copy of each view pointer; views_ still owns the views and deletes
    // them in Stop.
    for (const auto& [id, view] : views_) main_->SetView(id, view);
    // A view's note deleted in the archive meanwhile: the view's next note is a new one.
    main_->NoteEditor = [editor](int id) { return editor->EditNote(id, false, true); };
    // Opening a device's history may create the history window at that moment.
    main_->HistoryOpener = [this](int type, int serial, const QString& log) {
        if (THistoryFrm* w = HistoryWindow()) w->ShowDevice(type, serial, log);
    };
    main_->RecordOpener = [this](qint64 id) {
        if (TRecordsFrm* w = RecordsWindow()) w->ShowRecord(id);
    };
    SetNavigator(main_);
    // The windows beside the design's: each by its key from any window, and from the main
    // window's menu, which names the key.
    const struct {
        const char* caption;
        QKeySequence keys;
        std::function<TToolWindow*()> window;
    } tools[] = {{"STRREC_TITOLO", QKeySequence(Qt::CTRL | Qt::Key_R), [this] { return RecordsWindow(); }},
                 {"STRTRACE_CAPTION", QKeySequence(Qt::CTRL | Qt::Key_T), [this] { return TraceWindow(); }},
                 {"STRGRAF_CAPTION", QKeySequence(Qt::CTRL | Qt::Key_G), [this] { return Chart(); }},
                 // The connected device's, as the state knows it.
                 {"STRHIST_TITOLO", QKeySequence(Qt::CTRL | Qt::Key_H), [this]() -> TToolWindow* {
                      // DeviceState is read when the key is pressed, so the history shows
                      // whichever device is connected then.
                      THistoryFrm* w = HistoryWindow();
                      if (w) w->ShowDevice(DeviceState.DeviceType, DeviceState.SerialNumber);
                      return w;
                  }}};
    // Each tool gets both a key from any window and a menu entry. Because a window getter can
    // return null, the menu's lambda checks it before showing.
    for (const auto& t : tools) {
        AddToolWindowKey(main_, t.keys, t.window);
        main_->AddToolEntry(t.caption, t.keys, [window = t.window] {
            if (TToolWindow* w = window()) w->ShowToolWindow();
        });
    }
    // started_ is set before RestartLineSender and before any lazy window can be requested.
    // RestartLineSender does not check started_ itself.
    started_ = true;
    RestartLineSender();
    return true;
}

// The order matters. The receiver stops before link_ and its channel go. The windows go before the
// stores they reference. The sender hooks are cleared and the sender is reset before dm_, whose
// file it uses. The simulator stops after the link has closed its port. The trace file goes last,
// after the link.
void AppSession::Stop() {
    if (!started_) return;
    started_ = false;
    // The receiver stops before the channel it reads goes away.
    main_->StopCommThread();
    SetNavigator(nullptr);
    // The lazy windows are deleted first; each pointer is nulled so a later getter call cannot
    // return a dangling pointer.
    delete trace_;
    trace_ = nullptr;
    delete chart_;
    chart_ = nullptr;
    delete recordsFrm_;
    recordsFrm_ = nullptr;
    delete historyFrm_;
    historyFrm_ = nullptr;
    for (auto& [id, view] : views_) delete view;
    views_.clear();
    delete options_;
    options_ = nullptr;
    delete main_;
    main_ = nullptr;
    link_.reset();
    // These callbacks capture the sender's raw pointer, so they are cleared before sender_ is
    // destroyed.
    if (dm_) dm_->OnSaved = nullptr;
    if (records_) records_->OnFinished = nullptr;
    sender_.reset();
    dm_.reset();
    records_.reset();
    if (sim_) sim_->Stop();
    sim_.reset();
    traceFile_.reset();
}
