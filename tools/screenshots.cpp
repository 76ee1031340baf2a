// Renders the windows against the built-in simulated device and saves them as PNG files, for
// the README and for checking layouts by eye: qlm-screenshots OUTDIR [MODEL] [LANGUAGE].
#include "appdevice.h"
#include "core/dialogs.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/timing.h"
#include "notes/archive.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "records/recordstore.h"
#include "report/certificate.h"
#include "shell/application.h"
#include "shell/mainfrm.h"
#include "shell/opzionifrm.h"
#include "shell/orbmodcomfrm.h"
#include "views/collaudofrm.h"
#include "views/measurementview.h"
#include "views/parametrifrm.h"
#include "views/recordsfrm.h"
#include "views/serializzazionefrm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {
// Spins the event queue by hand for at least ms milliseconds, because app.exec() is never called.
// Each pass handles events for up to 10 ms and then sleeps 5 ms, so timers, repaints and simulated
// device replies get to run between the scripted clicks.
void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// Shows the widget and waits 700 ms so it can lay out and paint. It then grabs it into a pixmap
// and saves it in the format the file extension implies, printing "wrote" or "FAILED" with the
// path. The calls in main ignore the returned flag, so one failed image does not stop the rest.
bool save(QWidget* w, const QString& path) {
    w->show();
    pump(700);
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    // args[0] is the program itself, so OUTDIR is required and everything after it is optional.
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: qlm-screenshots OUTDIR [MODEL] [LANGUAGE 0..4] "
                             "[main|options|setup|monitor|params|serial|serial-written|collaudo-result|"
                             "records|certificate]...\n");
        return 1;
    }
    const QString out = args[1];
    QDir().mkpath(out);
    // The default is model 8 and language 1. toInt() yields 0 for text that is not a number, so a
    // mistyped argument quietly selects model or language 0.
    const int model = args.size() > 2 ? args[2].toInt() : 8;
    const int language = args.size() > 3 ? args[3].toInt() : 1;
    QStringList which = args.mid(4);
    // With no window names given, only these five are captured. The serial, records, certificate
    // and collaudo-result outputs must be asked for by name.
    if (which.isEmpty()) which = {"main", "options", "setup", "monitor", "params"};

    QTemporaryDir settings;
    // The settings directory is redirected before the session starts, so the config written below
    // is the one the session reads. QTemporaryDir deletes it when main returns.
    SetSettingsDir(settings.path());
    // Settings for this run only: the chosen language, no message on a missing file.
    QFile cfg(settings.path() + "/config.cfg");
    // If the file cannot be opened, nothing is written, and the session starts without this
    // config.
    if (cfg.open(QIODevice::WriteOnly))
        cfg.write(OptionsRecord::Encode(static_cast<uint8_t>(language), QString()));
    cfg.close();
    // The guard installs the scripted dialogs for as long as main runs. Later steps feed them
    // answers through dialogs.fileNames.
    ScriptedDialogs dialogs;
    DialogsGuard guard(&dialogs);

    AppSession session;
    AppOptions o;
    o.MakeSimulatedDevice = qlmsim::MakeAppDevice;
    o.SimulateModel = model;
    QString error;
    // If the session fails to start, the error is printed and the program exits with code 1 before
    // any window is captured.
    if (!session.Start(o, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    session.Main()->show();
    // The main window gets 1.5 s to come up against the simulated device before the first capture.
    pump(1500);
    // For model 8 and language 1 this gives "-m8-1.png", so "main" is written as main-m8-1.png.
    const QString suffix = QStringLiteral("-m%1-%2.png").arg(model).arg(language);
    for (const QString& w : which) {
        if (w == "main") save(session.Main(), out + "/main" + suffix);
        // The comma operator runs save first and hide second. Without the hide, the window would
        // stay open behind the following captures.
        if (w == "options") save(session.Options(), out + "/options" + suffix), session.Options()->hide();
        if (w == "setup")
            save(session.Options()->ComForm, out + "/setup" + suffix), session.Options()->ComForm->hide();
        if (w == "monitor")
            save(session.View(ViewId::Monitor), out + "/monitor" + suffix),
                session.View(ViewId::Monitor)->hide();
        if (w == "serial" || w == "serial-written") {
            auto* s = static_cast<TSerializzazioneFrm*>(session.View(ViewId::Serializzazione));
            s->show();
            pump(800);
            // The serialization is read from the device first. The log file is then created at a
            // fixed path inside the temporary settings directory, with the path queued in the
            // scripted dialogs just before the click that asks for it.
            s->ReadSerializBtnClick();
            const QString log = settings.path() + "/batch-25.csv";
            s->EditNote->setText(QStringLiteral("LOTTO 7 LINEA 2"));
            dialogs.fileNames = {log};
            s->CreaFileSerBtnClick();
            if (w == "serial-written") {
                // Three rounds of today's date plus a write add three entries to the log before
                // the capture.
                for (int i = 0; i < 3; ++i) {
                    s->OggiBtnClick();
                    s->WriteSerializBtnClick();
                }
            }
            save(s, out + "/" + w + suffix);
            QFile f(log);
            // The log is echoed to stdout so its rows can be checked next to the image. The file
            // disappears together with the temporary directory.
            if (f.open(QIODevice::ReadOnly)) std::fputs(f.readAll().constData(), stdout);
            s->hide();
        }
        if (w == "records" || w == "certificate") {
            // A line's last two weeks, made up, and one full run of this model with its steps.
            RecordStore& store = *session.Records();
            // The static flag means the made-up history and the full run are added to the store
            // only once, even when both "records" and "certificate" are requested. r is still
            // rebuilt each time, so the certificate always gets a complete record.
            static bool filled = false;
            const QDateTime now = QDateTime::currentDateTime();
            TestRecord r;
            r.StationId = QStringLiteral("3f6d2a8e-5b1c-4e07-9a4f-1c2b3d4e5f60");
            r.StationName = QStringLiteral("LINEA-2 BANCO-1");
            r.ProgramVersion = QStringLiteral("25.7");
            r.DeviceType = model;
            r.Model = DeviceTypeName(static_cast<uint8_t>(model));
            r.Seconds = 3;
            for (int day = 13; day >= 0; --day) {
                // The number of records per day runs from 3 to 11. For example, day 13 gives (91 %
                // 9) = 1, so n is 4, and day 0 gives n = 3.
                const int n = 3 + (day * 7) % 9;
                for (int i = 0; i < n; ++i) {
                    // Since n never exceeds 11, the block of 20 serials per day never overlaps the
                    // next day. Day 2, record 4 gets serial 1044.
                    r.SerialNumber = 1000 + day * 20 + i;
                    r.CustomerCode = 2;
                    // Each record is placed i+1 hours before the current time on its day, with its
                    // start and end times set equal.
                    r.StartedAt = r.EndedAt = IsoWithOffset(now.addDays(-day).addSecs(-3600 * (i + 1)));
                    // Fail is tested first, so a sum that is a multiple of both 6 and 11 would
                    // count as Fail. With day ≤ 13 and i ≤ 10, the sum reaches at most 23. For
                    // example, 12 is Fail, 11 and 22 are Aborted, and 13 is Pass.
                    r.Outcome = (i + day) % 6 == 0    ? RecordOutcome::Fail
                                : (i + day) % 11 == 0 ? RecordOutcome::Aborted
                                                      : RecordOutcome::Pass;
                    r.Message = r.Outcome == RecordOutcome::Fail
                                    ? QStringLiteral("the device did not confirm output 4 on")
                                : r.Outcome == RecordOutcome::Aborted
                                    ? QStringLiteral("stopped before the end")
                                    : QString();
                    // A plan's analog input around 5 V, two of them in the marginal band.
                    const double v =
                        5.0 + 1.6 * std::sin(r.SerialNumber * 0.7) + 0.4 * std::cos(r.SerialNumber * 1.3);
                    r.Measurements = {
                        {1, QStringLiteral("analog 2"), QStringLiteral("AI2 mean"), v, QStringLiteral("V"),
                         1.0, 9.0, 2.0, 8.0,
                         v < 2.0 || v > 8.0 ? MeasurementOutcome::Marginal : MeasurementOutcome::Pass,
                         QString()}};
                    if (!filled) store.Begin(r);
                }
            }
            // From here on, r is reused as one complete run: serial 1234, a 95-second span ending
            // now, Pass, and no measurements.
            r.Measurements.clear();
            r.SerialNumber = 1234;
            r.ParamFile = QStringLiteral("M8-linea2.ini");
            r.ParamSha256 =
                QStringLiteral("9b74c9897bac770ffc029102a200c5de6c0b4d0e2f3a4b5c6d7e8f9012345678");
            r.StartedAt = IsoWithOffset(now.addSecs(-95));
            r.EndedAt = IsoWithOffset(now);
            r.Outcome = RecordOutcome::Pass;
            r.Message.clear();
            r.Steps.clear();
            // The device's capabilities decide which outputs and inputs get steps. The arrays are
            // indexed from 1 to 16.
            const CapabilitySet caps = CapabilitiesSnapshot();
            qint64 at = 300;
            // Each step is numbered one past the current count, and it captures the current value
            // of at by reference when it is added.
            auto step = [&](StepKind k, int ch, qint64 onMs = -1) {
                r.Steps.push_back({static_cast<int>(r.Steps.size()) + 1, k, ch, 0, true, at, onMs});
            };
            // For example, with output 1 present, OutputOn is at 300 ms and OutputOff is at 3322
            // ms with an on-time of 3022 ms. The next output then starts at 3652 ms.
            for (int k = 1; k <= 16; ++k)
                if (caps.OutputPresent[k]) {
                    step(StepKind::OutputOn, k);
                    at += 3021 + k;
                    step(StepKind::OutputOff, k, 3021 + k);
                    at += 330;
                }
            // Each input adds 900 ms before InputOff and 1400 ms before InputOn, continuing from
            // where the outputs left off.
            for (int k = 1; k <= 16; ++k)
                if (caps.InputPresent[k]) {
                    at += 900;
                    step(StepKind::InputOff, k);
                    at += 1400;
                    step(StepKind::InputOn, k);
                }
            // A final Reset step comes 600 ms after the last input step.
            at += 600;
            step(StepKind::Reset, 0);
            if (!filled) store.Begin(r);
            filled = true;
            // Records and certificate file names carry only the language, plus the model for
            // certificates, for example certificate-m8-1.pdf.
            const QString lang = QStringLiteral("-%1").arg(language);
            if (w == "certificate") {
                QString why;
                const QString pdf = out + "/certificate-m" + QString::number(model) + lang + ".pdf";
                // Both PDFs print "wrote" or "FAILED" together with any reason returned in why.
                // The same why string is reused for the second certificate.
                std::printf("%s %s %s\n", WriteCertificate(r, pdf, &why) ? "wrote" : "FAILED",
                            qPrintable(pdf), qPrintable(why));
                // The same run under a test plan, with its measurements and technician.
                TestRecord plan = r;
                plan.Operator = QStringLiteral("Anna Rossi");
                plan.PlanName = QStringLiteral("M8 linea 2 (verifica estesa)");
                plan.PlanSha256 =
                    QStringLiteral("3c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5");
                // The plan copy keeps r's serial, times and steps. Its outcome is set to Marginal
                // to match the one measurement marked Marginal in the list below.
                plan.Outcome = RecordOutcome::Marginal;
                plan.Measurements = {
                    {1, QStringLiteral("parameters"), QStringLiteral("parameter 5"), 12, QString(), 12.0,
                     12.0, std::nullopt, std::nullopt, MeasurementOutcome::Pass,
                     QStringLiteral("written 12, read 12")},
                    {2, QStringLiteral("analog 2"), QStringLiteral("AI2 mean"), 8.31, QStringLiteral("V"),
                     1.0, 9.0, 2.0, 8.0, MeasurementOutcome::Marginal, QString()},
                    {3, QStringLiteral("analog 2"), QStringLiteral("AI2 min"), 7.9, QStringLiteral("V"), 1.0,
                     std::nullopt, std::nullopt, std::nullopt, MeasurementOutcome::Pass, QString()},
                    {4, QStringLiteral("counters"), QStringLiteral("counter 1"), 3, QString(), 1.0,
                     std::nullopt, std::nullopt, std::nullopt, MeasurementOutcome::Pass,
                     QStringLiteral("changed by 3")},
                    {5, QStringLiteral("operator"), QStringLiteral("LED green on"), 1, QString(), 1.0, 1.0,
                     std::nullopt, std::nullopt, MeasurementOutcome::Pass,
                     QStringLiteral("yes, Anna Rossi")}};
                const QString planPdf = out + "/certificate-plan-m" + QString::number(model) + lang + ".pdf";
                std::printf("%s %s %s\n", WriteCertificate(plan, planPdf, &why) ? "wrote" : "FAILED",
                            qPrintable(planPdf), qPrintable(why));
            } else {
                TRecordsFrm* frm = session.RecordsWindow();
                // The period starts 13 days back so that all fourteen days of made-up records fall
                // inside the list.
                frm->FromEdit->setText(FormatPeriodField(now.date().addDays(-13)));
                frm->ShowToolWindow();
                pump(500);
                save(frm, out + "/records" + lang + ".png");
                frm->ShowSteps(0);
                // StepsDlg is checked before saving, because ShowSteps may leave it unset.
                if (frm->StepsDlg) save(frm->StepsDlg, out + "/record-steps" + lang + ".png");
                frm->MeasurementsBtnClick();
                pump(500);
                // The measurements window is captured only if the button actually created it. It
                // is hidden again before the records window closes.
                if (frm->MeasurementView) {
                    save(frm->MeasurementView, out + "/records-measurements" + lang + ".png");
                    frm->MeasurementView->hide();
                }
                frm->hide();
            }
        }
        if (w == "collaudo-result") {
            // A serialized device, a whole run with the simulated technician, then its result.
            auto* s = static_cast<TSerializzazioneFrm*>(session.View(ViewId::Serializzazione));
            s->show();
            pump(800);
            s->ReadSerializBtnClick();
            // The device first gets serial 1234 and today's date written to it, so the test run
            // has a serialized device to work with.
            s->EditSerialNumber->setValue(1234);
            s->OggiBtnClick();
            s->WriteSerializBtnClick();
            s->hide();
            // This shortens the commissioning wait in the shared timing settings so the run
            // finishes quickly. The setting is not restored, so any captures that follow in the
            // same invocation also use it.
            TimingRecord quick = Timing();
            quick.CommissioningSecond = std::chrono::milliseconds(150);
            SetTiming(quick);
            auto* c = static_cast<TCollaudoFrm*>(session.View(ViewId::Collaudo));
            c->show();
            pump(1500);
            // One second per output keeps the run short. The result is grabbed by save, which
            // waits 700 ms after the click.
            c->EditSecondiUscita->setValue(1);
            c->StartCollaudoBtnClick();
            save(c, out + "/collaudo-result" + suffix);
            c->hide();
        }
        if (w == "params") {
            auto* p = static_cast<TParametriFrm*>(session.View(ViewId::Parametri));
            p->show();
            pump(500);
            // The parameters are read from the device before the grab, so the form shows values
            // rather than empty fields.
            p->ReadParameterBtnClick();
            save(p, out + "/params" + suffix);
            p->hide();
        }
    }
    // The session is stopped before exiting, after every requested window has been saved.
    session.Stop();
    return 0;
}
