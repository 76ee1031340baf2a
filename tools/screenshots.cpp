// Renders the windows against the built-in simulated device and saves them as PNG files, for
// the README and for checking layouts by eye: qlm-screenshots OUTDIR [MODEL] [LANGUAGE].
#include "shell/orbmodcomfrm.h"
#include "protocol/devicestate.h"
#include "protocol/transactions.h"
#include "shell/application.h"
#include "core/dialogs.h"
#include "core/language.h"
#include "shell/mainfrm.h"
#include "shell/opzionifrm.h"
#include "core/paths.h"
#include "appdevice.h"
#include "views/parametrifrm.h"
#include "views/serializzazionefrm.h"

#include <QApplication>
#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {
void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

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
    if (args.size() < 2) {
        std::fprintf(
            stderr,
            "usage: qlm-screenshots OUTDIR [MODEL] [LANGUAGE 0..4] [main|options|setup|monitor|params|serial|serial-written]...\n");
        return 1;
    }
    const QString out = args[1];
    QDir().mkpath(out);
    const int model = args.size() > 2 ? args[2].toInt() : 8;
    const int language = args.size() > 3 ? args[3].toInt() : 1;
    QStringList which = args.mid(4);
    if (which.isEmpty()) which = {"main", "options", "setup", "monitor", "params"};

    QTemporaryDir settings;
    SetSettingsDir(settings.path());
    // Settings for this run only: the chosen language, no message on a missing file.
    QFile cfg(settings.path() + "/config.cfg");
    if (cfg.open(QIODevice::WriteOnly))
        cfg.write(OptionsRecord::Encode(static_cast<uint8_t>(language), QString()));
    cfg.close();
    ScriptedDialogs dialogs;
    DialogsGuard guard(&dialogs);

    AppSession session;
    AppOptions o;
    o.MakeSimulatedDevice = qlmsim::MakeAppDevice;
    o.SimulateModel = model;
    QString error;
    if (!session.Start(o, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    session.Main()->show();
    pump(1500);
    const QString suffix = QStringLiteral("-m%1-%2.png").arg(model).arg(language);
    for (const QString& w : which) {
        if (w == "main") save(session.Main(), out + "/main" + suffix);
        if (w == "options") save(session.Options(), out + "/options" + suffix), session.Options()->hide();
        if (w == "setup") save(session.Options()->ComForm, out + "/setup" + suffix), session.Options()->ComForm->hide();
        if (w == "monitor") save(session.View(ViewId::Monitor), out + "/monitor" + suffix), session.View(ViewId::Monitor)->hide();
        if (w == "serial" || w == "serial-written") {
            auto* s = static_cast<TSerializzazioneFrm*>(session.View(ViewId::Serializzazione));
            s->show();
            pump(800);
            s->ReadSerializBtnClick();
            const QString log = settings.path() + "/batch-25.csv";
            s->EditNote->setText(QStringLiteral("LOTTO 7 LINEA 2"));
            dialogs.fileNames = {log};
            s->CreaFileSerBtnClick();
            if (w == "serial-written") {
                for (int i = 0; i < 3; ++i) {
                    s->OggiBtnClick();
                    s->WriteSerializBtnClick();
                }
            }
            save(s, out + "/" + w + suffix);
            QFile f(log);
            if (f.open(QIODevice::ReadOnly)) std::fputs(f.readAll().constData(), stdout);
            s->hide();
        }
        if (w == "params") {
            auto* p = static_cast<TParametriFrm*>(session.View(ViewId::Parametri));
            p->show();
            pump(500);
            p->ReadParameterBtnClick();
            save(p, out + "/params" + suffix);
            p->hide();
        }
    }
    session.Stop();
    return 0;
}
