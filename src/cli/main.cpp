// qlm-cli: the program's core driven from a terminal, for production-line scripts and for
// checking a device without the windows. One compact JSON object per line on stdout.
#include "cliapp.h"
#include "core/timingscale.h"

#include "recordscmd.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <csignal>
#include <memory>

int main(int argc, char** argv) {
    // A file past the size limit is a failed write with its reason (EFBIG), not a silent death.
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    // A certificate needs fonts, hence a GUI application, but never a display: it is drawn
    // on the offscreen platform.
    std::unique_ptr<QCoreApplication> app;
    if (RecordsCommandNeedsGui(args)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("qlm-cli"));
    ApplyTimingScaleFromEnvironment("qlm-cli");
    return RunCli(QCoreApplication::arguments().mid(1));
}
