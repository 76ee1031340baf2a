// The GUI part of the test support (declared in testsupport.h): only qlm_test_gui has it, so a
// test program of the layers below the windows cannot make one.
#include "support/testsupport.h"

#include <QApplication>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Qt keeps argc and argv for the application's lifetime; the name is the test program's own.
int appArgc = 1;
char* appArgv[] = {program_invocation_short_name, nullptr};

} // namespace

QApplication& GuiApp() {
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        auto* gui = qobject_cast<QApplication*>(existing);
        if (!gui) {
            std::fputs("GuiApp() called after CoreApp() made a non-GUI application\n", stderr);
            std::abort();
        }
        return *gui;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(appArgc, appArgv);
    return *app;
}

void MinimiseAndRestore(QWidget* window) {
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    PumpFor(20);
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    PumpFor(20);
}
