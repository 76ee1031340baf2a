#include "application.h"
#include "widgets/guidialogs.h"
#include "mainfrm.h"
#include "appdevice.h"

#include <QApplication>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qlmtester"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tester Qlm"));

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
    const int rc = app.exec();
    session.Stop();
    return rc;
}
