// qlm-cli: the program's core driven from a terminal, for production-line scripts and for
// checking a device without the windows. One compact JSON object per line on stdout.
#include "cliapp.h"

#include <QCoreApplication>
#include <csignal>

int main(int argc, char** argv) {
    // A file past the size limit is a failed write with its reason (EFBIG), not a silent death.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qlm-cli"));
    return RunCli(QCoreApplication::arguments().mid(1));
}
