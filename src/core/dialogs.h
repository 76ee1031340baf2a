#pragma once
// Every message box and file dialog goes through one facade, so that the windows, the terminal
// program and the tests each decide how a question is put and answered.
#include <QString>
#include <QStringList>

class DialogFacade {
  public:
    virtual ~DialogFacade() = default;
    virtual bool AskYesNo(const QString& text) = 0;
    virtual void Information(const QString& text) = 0;
    virtual void Error(const QString& text) = 0;
    // Empty text when the user cancelled.
    virtual QString OpenFile(const QString& title, const QString& dir, const QString& filter) = 0;
    virtual QString SaveFile(const QString& title, const QString& dir, const QString& filter) = 0;
};

DialogFacade& Dialogs();
// nullptr puts back the default, which writes to stderr and answers No / cancel.
void SetDialogs(DialogFacade* dialogs);

// Records what was shown and answers from a script; for tests and unattended runs.
class ScriptedDialogs : public DialogFacade {
  public:
    struct Shown {
        QString kind; // "ask", "info", "error", "open", "save"
        QString text;
    };
    bool AskYesNo(const QString& text) override;
    void Information(const QString& text) override;
    void Error(const QString& text) override;
    QString OpenFile(const QString& title, const QString& dir, const QString& filter) override;
    QString SaveFile(const QString& title, const QString& dir, const QString& filter) override;

    QList<Shown> shown;
    QList<bool> answers;   // taken in order by AskYesNo; Yes when the list runs out
    QStringList fileNames; // taken in order by OpenFile/SaveFile; cancel when it runs out
    QStringList texts(const QString& kind) const;
};

// Installs a facade for the lifetime of the guard.
class DialogsGuard {
  public:
    explicit DialogsGuard(DialogFacade* d) { SetDialogs(d); }
    ~DialogsGuard() { SetDialogs(nullptr); }
    DialogsGuard(const DialogsGuard&) = delete;
    DialogsGuard& operator=(const DialogsGuard&) = delete;
};
