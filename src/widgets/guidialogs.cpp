/*
 * Puts the facade's questions, messages and file choosers on Qt's standard dialogs. Each is
 * parented to the modal widget on top when there is one, otherwise to the active window, and
 * titled with the application's display name.
 */
#include "guidialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {
QWidget* parentWindow() {
    // With neither a modal widget nor an active window, the dialog gets a null parent.
    return QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                             : QApplication::activeWindow();
}
QString title() {
    return QApplication::applicationDisplayName();
}
} // namespace

bool GuiDialogs::AskYesNo(const QString& text) {
    // No is the default button, so Enter alone declines. Only an explicit Yes returns true; Escape
    // or closing the box counts as No.
    return QMessageBox::question(parentWindow(), title(), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void GuiDialogs::Information(const QString& text) {
    QMessageBox::information(parentWindow(), title(), text);
}

void GuiDialogs::Error(const QString& text) {
    QMessageBox::critical(parentWindow(), title(), text);
}

QString GuiDialogs::OpenFile(const QString& t, const QString& dir, const QString& filter) {
    return QFileDialog::getOpenFileName(parentWindow(), t, dir, filter);
}

QString GuiDialogs::SaveFile(const QString& t, const QString& dir, const QString& filter) {
    // The overwrite question is the program's own, asked after the name is chosen.
    return QFileDialog::getSaveFileName(parentWindow(), t, dir, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}
