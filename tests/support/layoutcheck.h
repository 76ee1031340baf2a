#pragma once
// What every window's layout promises, checked on its widgets as they stand after a resize: no
// two visible controls overlap, none leaves its window (or its group box's client area), and no
// caption is cut (the caption measured in the control's own font fits the room the control's
// style gives it).
#include "core/dialogs.h"
#include "core/language.h"
#include "protocol/devicestate.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QFont>
#include <QList>
#include <QStringList>
#include <gtest/gtest.h>

class QWidget;

// One line per broken promise, with the numbers; empty when the layout keeps them all.
// `backgrounds` lie under the controls by design (a picture filling the window) and are left out
// of the overlap check.
QStringList LayoutProblems(const QWidget* window, const QList<const QWidget*>& backgrounds = {});

// The application font a user may have chosen, at both ends; captions are fitted from it.
struct FontExtreme {
    const char* name;
    int pointSize;
};
inline const FontExtreme kFontExtremes[] = {{"very small font", 5}, {"very large font", 28}};

// A window's layout checked in every language and font: the font, the language and the device
// state go back to what they were after each test, and every message is recorded.
class LayoutPromiseTest : public ::testing::Test, protected WithGuiApp {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dirs.isValid());
        savedFont = QApplication::font();
        savedLanguage = LanguageIndex;
        ClearDeviceState();
    }
    void TearDown() override {
        QApplication::setFont(savedFont);
        LanguageIndex = savedLanguage;
        ClearDeviceState();
    }
    ProgramDirs dirs;
    ScriptedDialogs dialogs;
    DialogsGuard guard{&dialogs};
    QFont savedFont;
    uint8_t savedLanguage = 0;
};
