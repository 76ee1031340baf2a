#include "appdevice.h"
#include "application.h"
#include "core/stopsignals.h"
#include "core/timingscale.h"
#include "mainfrm.h"
#include "protocol/devicelink.h"
#include "widgets/guidialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // The help needs no window system: answered before one is looked for.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(qPrintable(AppHelpText()), stdout);
            return 0;
        }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qlmtester"));
    QApplication::setApplicationDisplayName(ProgramName());
    ApplyTimingScaleFromEnvironment("qlmtester");

    AppOptions options;
    options.MakeSimulatedDevice = qlmsim::MakeAppDevice;
    QString message;
    bool help = false;
    if (!ParseAppOptions(QApplication::arguments().mid(1), options, message, help)) {
        std::fprintf(stderr, "qlmtester: %s\n", qPrintable(message));
        return 1;
    }
    if (help) {
        std::fputs(qPrintable(AppHelpText()), stdout);
        return 0;
    }

    // A logout, Ctrl+C or a closed terminal ends the program as its own close does: the port is
    // closed and its lock file removed.
    bool stopRequested = false;
    StopSignals stopSignals([&stopRequested] {
        stopRequested = true;
        // Before the main loop runs, quit() does not end a start-up message box's own loop.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->done(0);
        QCoreApplication::quit();
    });
    GuiDialogs dialogs;
    DialogsGuard guard(&dialogs);
    AppSession session;
    if (!session.Start(options, &message)) {
        std::fprintf(stderr, "qlmtester: %s\n", qPrintable(message));
        return 1;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        session.Main()->move(screen->availableGeometry().center() - session.Main()->rect().center());
    session.Main()->show();
    // For the start-up benchmark: QLM_STARTUP_PROBE=1 reports these two moments on stderr, =quit
    // also ends the program after the first frame. The 1 ms look runs only then.
    const QByteArray probe = qgetenv("QLM_STARTUP_PROBE");
    QTimer probeTimer;
    if (!probe.isEmpty()) {
        QTimer::singleShot(0, [] { std::fputs("qlmtester: main window shown\n", stderr); });
        QObject::connect(&probeTimer, &QTimer::timeout, [&] {
            const TThreadCom* receiver = session.Link()->Receiver();
            if (!receiver || receiver->FramesAccepted() == 0) return;
            probeTimer.stop();
            std::fputs("qlmtester: first frame parsed\n", stderr);
            if (probe == "quit") QApplication::quit();
        });
        probeTimer.start(1);
    }
    // A signal during start-up (a message box open) ended only that box's loop.
    const int rc = stopRequested ? 0 : app.exec();
    session.Stop();
    return rc;
}
