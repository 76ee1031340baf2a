#pragma once
#include "core/dialogs.h"

// Message boxes and file dialogs of the windowed program.
class GuiDialogs : public DialogFacade {
  public:
    bool AskYesNo(const QString& text) override;
    void Information(const QString& text) override;
    void Error(const QString& text) override;
    QString OpenFile(const QString& title, const QString& dir, const QString& filter) override;
    QString SaveFile(const QString& title, const QString& dir, const QString& filter) override;
};
