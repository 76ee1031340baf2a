/*
 * Keeps the process-wide current dialog facade. Its default is a terminal version that prints to
 * stderr, answers No and cancels every file choice. It also implements the scripted facade, which
 * logs each call in `shown` before answering from its queues.
 */
#include "core/dialogs.h"

#include <cstdio>

namespace {
// Messages go to stderr; every question gets No and every file dialog an empty name.
class TerminalDialogs : public DialogFacade {
  public:
    bool AskYesNo(const QString& text) override {
        std::fprintf(stderr, "%s (answered No)\n", qPrintable(text));
        return false;
    }
    void Information(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    void Error(const QString& text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
    QString OpenFile(const QString&, const QString&, const QString&) override { return {}; }
    QString SaveFile(const QString&, const QString&, const QString&) override { return {}; }
};

TerminalDialogs terminalDialogs;
// Never null: SetDialogs(nullptr) puts the terminal dialogs back.
DialogFacade* current = &terminalDialogs;
} // namespace

DialogFacade& Dialogs() {
    return *current;
}
void SetDialogs(DialogFacade* dialogs) {
    current = dialogs ? dialogs : &terminalDialogs;
}

bool ScriptedDialogs::AskYesNo(const QString& text) {
    // The question is recorded before it is answered, so `shown` also lists questions answered by
    // default.
    shown.append({QStringLiteral("ask"), text});
    return answers.isEmpty() ? true : answers.takeFirst();
}
void ScriptedDialogs::Information(const QString& text) {
    shown.append({QStringLiteral("info"), text});
}
void ScriptedDialogs::Error(const QString& text) {
    shown.append({QStringLiteral("error"), text});
}
QString ScriptedDialogs::OpenFile(const QString& title, const QString&, const QString&) {
    shown.append({QStringLiteral("open"), title});
    return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
}
QString ScriptedDialogs::SaveFile(const QString& title, const QString&, const QString&) {
    shown.append({QStringLiteral("save"), title});
    return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
}
// Returns the texts of one kind in the order they were shown; titles for "open" and "save".
QStringList ScriptedDialogs::texts(const QString& kind) const {
    QStringList out;
    for (const auto& s : shown)
        if (s.kind == kind) out << s.text;
    return out;
}
