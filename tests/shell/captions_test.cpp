// Every caption the windows show comes from the installed language tables: in each language,
// with the windows of a whole program shown for each model, no lookup misses its key (no "not
// found" message, no "..." on screen) and no control is left without its text.
#include "core/language.h"
#include "protocol/devicestate.h"
#include "shell/application.h"
#include "shell/mainfrm.h"
#include "shell/opzionifrm.h"
#include "shell/orbmodcomfrm.h"
#include "support/shelltest.h"
#include "views/monitorfrm.h"
#include "views/parametriboolfrm.h"
#include "views/parametrifrm.h"
#include "widgets/led.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

// Any shown text that contains these three dots is counted as a missed lookup.
const QString kNotFound = QStringLiteral("...");

// The texts a window shows, each with the control it is on.
QList<std::pair<QString, QString>> ShownTexts(const QWidget& window) {
    QList<std::pair<QString, QString>> texts{
        {window.objectName() + QStringLiteral(" title"), window.windowTitle()}};
    for (const QWidget* w : window.findChildren<const QWidget*>()) {
        // Controls hidden within the window are skipped, and so are controls in another top-level
        // window, such as a child dialog. Only what this window itself would show is checked.
        if (!w->isVisibleTo(&window) || w->window() != &window) continue;
        // An unnamed control is reported by its class name.
        const QString name =
            w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        if (const auto* b = qobject_cast<const QAbstractButton*>(w)) texts.append({name, b->text()});
        // A label that shows a pixmap is skipped, because its text is not what appears on screen.
        if (const auto* l = qobject_cast<const QLabel*>(w); l && l->pixmap().isNull())
            texts.append({name, l->text()});
        if (const auto* g = qobject_cast<const QGroupBox*>(w)) texts.append({name, g->title()});
        if (const auto* led = qobject_cast<const TLed*>(w)) texts.append({name, led->Caption()});
        // Every item of a combo box is checked, not only the current one.
        if (const auto* c = qobject_cast<const QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) texts.append({name, c->itemText(i)});
    }
    return texts;
}

class WindowCaptions : public ShellTest {
  protected:
    void TearDown() override {
        session.Stop();
        ClearDeviceState();
        ShellTest::TearDown();
    }
    // Notes every text of `window` that a missed lookup left behind.
    void Collect(const QWidget& window, const QString& at) {
        for (const auto& [control, text] : ShownTexts(window))
            if (text.contains(kNotFound))
                missed << at + QStringLiteral(": ") + control + QStringLiteral(" \"") + text +
                              QLatin1Char('"');
        // A visible button of this window with empty text is reported as a missing caption,
        // separately from the dots check.
        for (const QAbstractButton* b : window.findChildren<const QAbstractButton*>())
            if (b->isVisibleTo(&window) && b->window() == &window && b->text().isEmpty())
                missed << at + QStringLiteral(": ") + b->objectName() + QStringLiteral(" has no caption");
    }

    AppSession session;
    QStringList missed;
};

TEST_F(WindowCaptions, EveryShownCaptionIsFoundInEveryLanguage) {
    // Each of the languages 0 to 4 gets its own start: config.cfg is rewritten and the session
    // restarted. The assert confirms the program really loaded that language.
    for (int language = 0; language <= 4; ++language) {
        WriteAll(SettingsFile("config.cfg"), OptionsFile(language, ""));
        ASSERT_TRUE(session.Start(AppOptions{}));
        ASSERT_EQ(LanguageIndex, language);
        const QString lang = QStringLiteral("language %1").arg(language);
        TMainFrm* mainFrm = session.Main();
        mainFrm->show();
        Collect(*mainFrm, lang);
        for (const ViewId id : {ViewId::Monitor, ViewId::Parametri, ViewId::ParametriBool}) {
            QDialog* view = session.View(id);
            ASSERT_NE(view, nullptr);
            for (int model = 1; model <= 9; ++model) {
                DeviceState.DeviceType = static_cast<uint8_t>(model);
                DeviceState.LinkLost = false;
                // Parameters 1 to 17 are set to 1, so the parameter views have values to show.
                // Only TParametriFrm is refreshed, with RefreshParameters(true).
                for (int k = 1; k <= 17; ++k) DeviceState.Parameters[k] = 1;
                view->show();
                if (auto* par = qobject_cast<TParametriFrm*>(view)) par->RefreshParameters(true);
                Collect(*view, lang + QStringLiteral(", model %1").arg(model));
                view->reject();
            }
            // After the nine models, each view is shown once more with the link lost, so its error
            // captions are checked too.
            DeviceState.LinkLost = true;
            view->show();
            Collect(*view, lang + QStringLiteral(", link lost"));
            view->reject();
        }
        TOpzioniFrm* options = session.Options();
        options->show();
        Collect(*options, lang);
        options->ComForm->show();
        Collect(*options->ComForm, lang);
        options->ComForm->hide();
        options->hide();
        mainFrm->hide();
        // The session is stopped at the end of each language, so the next start reads the newly
        // written config.cfg.
        session.Stop();
    }
    EXPECT_TRUE(missed.isEmpty()) << missed.join(QLatin1Char('\n')).toStdString();
    // The boxes shown across all languages must not carry the "non trovata" message.
    for (const ScriptedDialogs::Shown& s : dialogs.shown)
        EXPECT_FALSE(s.text.contains(QStringLiteral("non trovata"), Qt::CaseInsensitive))
            << s.text.toStdString();
}

} // namespace
