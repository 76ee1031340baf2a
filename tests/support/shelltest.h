#pragma once
// What the shell's tests share: settings in a directory of their own with the real language
// tables, every message recorded, and the bytes of the two settings files.
#include "core/dialogs.h"
#include "protocol/devicelink.h"
#include "shell/mainfrm.h"
#include "support/scopedtiming.h"
#include "support/testsupport.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

// The installed table's text of a key in a language, read here directly so that the expected
// captions do not come from the lookup under test.
QString TableText(const QString& key, int language);

QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& bytes);
QByteArray Bytes(std::initializer_list<int> v);

// A config.cfg: language, password length, ten password bytes (shifted by the offset).
QByteArray OptionsFile(int language, const QByteArray& password);

// The cable port name stored in a configcom.cfg.
QString StoredCablePort(const QByteArray& file);

// Settings in a directory of their own, the real language tables, every message recorded; the
// language and the password back to their start values around each test.
class ShellTest : public ::testing::Test, protected WithGuiApp {
  protected:
    void SetUp() override;
    void TearDown() override;
    QString SettingsFile(const char* name) const;

    ProgramDirs dirs;
    ScriptedDialogs dialogs;
    DialogsGuard guard{&dialogs};
};

// A main window on a link of its own, as start-up makes it.
class MainWindowTest : public ShellTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<DeviceLink> link;
    std::unique_ptr<TMainFrm> main;
};
