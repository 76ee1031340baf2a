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
#include <QSize>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>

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
    // Shows a fresh View at its first size and at a full-screen one, for each font extreme,
    // language and model, and once with the link lost (unless `withLinkLost` is false); `fill`
    // puts values into the view as a device would. Every broken promise is collected with the
    // case it broke in.
    template <class View>
    void ExpectPromisesKept(const std::function<void(View&)>& fill = {}, bool withLinkLost = true) {
        QStringList broken;
        auto check = [&](View& view, const QString& what) {
            const QStringList problems = LayoutProblems(&view);
            if (!problems.isEmpty())
                broken << what + QStringLiteral(":\n  ") + problems.join(QStringLiteral("\n  "));
        };
        for (const FontExtreme& font : kFontExtremes) {
            QApplication::setFont(QFont(savedFont.family(), font.pointSize));
            View view;
            for (const QSize size : {view.size(), QSize(1920, 1200)}) {
                for (int language = 0; language <= 4; ++language) {
                    LanguageIndex = static_cast<uint8_t>(language);
                    const QString at = QStringLiteral("%1, %2x%3, language %4")
                                           .arg(QLatin1String(font.name))
                                           .arg(size.width())
                                           .arg(size.height())
                                           .arg(language);
                    for (int model = 1; model <= 9; ++model) {
                        DeviceState.DeviceType = static_cast<uint8_t>(model);
                        DeviceState.LinkLost = false;
                        view.resize(size);
                        view.show();
                        if (fill) fill(view);
                        check(view, QStringLiteral("model %1, ").arg(model) + at);
                        view.reject();
                    }
                    if (!withLinkLost) continue;
                    DeviceState.LinkLost = true;
                    view.resize(size);
                    view.show();
                    check(view, QStringLiteral("link lost, ") + at);
                    view.reject();
                }
            }
        }
        EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.value(0).text.toStdString();
        EXPECT_TRUE(broken.isEmpty()) << broken.size() << " cases break the layout's promises; the first:\n"
                                      << broken.mid(0, 3).join(QLatin1Char('\n')).toStdString();
    }

    ProgramDirs dirs;
    ScriptedDialogs dialogs;
    DialogsGuard guard{&dialogs};
    QFont savedFont;
    uint8_t savedLanguage = 0;
};
