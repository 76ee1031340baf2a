// qlm-cli: the program's core driven from a terminal, for production-line scripts and for
// checking a device without the windows. One compact JSON object per line on stdout.
#include "cli/certificatedraw.h"
#include "cli/recordscmd.h"
#include "cli/serialcmd.h"
#include "cliapp.h"
#include "core/timingscale.h"

#include <QCoreApplication>
#include <csignal>
#include <memory>

int main(int argc, char** argv) {
    // A file past the size limit is a failed write with its reason (EFBIG), not a silent death.
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    // A certificate or a label needs fonts, hence a GUI application (from the certificate module).
    const std::unique_ptr<QCoreApplication> app =
        MakeCliApplication(RecordsCommandNeedsGui(args) || SerialCommandNeedsGui(args), argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qlm-cli"));
    ApplyTimingScaleFromEnvironment("qlm-cli");
    return RunCli(QCoreApplication::arguments().mid(1));
}
