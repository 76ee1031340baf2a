// qlm-cli: the program's core driven from a terminal, for production-line scripts and for
// checking a device without the windows. One compact JSON object per line on stdout.
#include "cliapp.h"
#include "core/timingscale.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qlm-cli"));
    ApplyTimingScaleFromEnvironment("qlm-cli");
    return RunCli(QCoreApplication::arguments().mid(1));
}
