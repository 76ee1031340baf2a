// What every device view shows while the link is lost and once it is back: the red label in the
// place of the device's data, then the model and the data again. One table across the views.
#include "core/dialogs.h"
#include "protocol/devicestate.h"
#include "support/layoutcheck.h"
#include "views/collaudofrm.h"
#include "views/monitorfrm.h"
#include "views/parametriboolfrm.h"
#include "views/parametrifrm.h"
#include "views/serializzazionefrm.h"
#include "views/testerfrm.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

struct LinkLostCase {
    const char* view;
    std::function<std::unique_ptr<TViewFrm>()> make;
    // The view's own redraw, with the link lost or not.
    std::function<void(TViewFrm&, bool lost)> refresh;
    // The device's data: hidden while the link is lost, shown once it is back (a QLM M8).
    std::function<QList<QWidget*>(TViewFrm&)> data;
};

template <class V> V& As(TViewFrm& v) {
    return static_cast<V&>(v);
}

const LinkLostCase kCases[] = {
    {"Monitor", [] { return std::make_unique<TMonitorFrm>(); },
     [](TViewFrm& v, bool) { As<TMonitorFrm>(v).RefreshMonitor(); },
     [](TViewFrm& v) {
         auto& m = As<TMonitorFrm>(v);
         return QList<QWidget*>{m.IngressiGB, m.UsciteGB, m.AllarmiGB, m.LabelSerializzazione};
     }},
    {"Tester", [] { return std::make_unique<TTesterFrm>(); },
     [](TViewFrm& v, bool lost) {
         // The Tester goes by its own polls: no inputs answer is its lost link.
         As<TTesterFrm>(v).NoAnswer = lost;
         As<TTesterFrm>(v).RefreshTester();
     },
     [](TViewFrm& v) {
         auto& t = As<TTesterFrm>(v);
         return QList<QWidget*>{t.IngressiGB,
                                t.UsciteGB,
                                t.ContatoriGB,
                                t.IsModalitaBistabile,
                                t.IsModalitaPompaAttiva,
                                t.EditNotaBtn,
                                t.SerializzazioneBtn,
                                t.LabelSerializzazione};
     }},
    {"Parametri", [] { return std::make_unique<TParametriFrm>(); },
     [](TViewFrm& v, bool) { As<TParametriFrm>(v).RefreshParameters(false); },
     [](TViewFrm& v) {
         auto& p = As<TParametriFrm>(v);
         return QList<QWidget*>{p.ParametriGB, p.PanelPulsanti, p.LabelSerializzazione};
     }},
    {"ParametriBool", [] { return std::make_unique<TParametriBoolFrm>(); },
     [](TViewFrm& v, bool) { As<TParametriBoolFrm>(v).RefreshBoolParameters(false); },
     [](TViewFrm& v) { return QList<QWidget*>{As<TParametriBoolFrm>(v).ParametriGB}; }},
    {"Serializzazione", [] { return std::make_unique<TSerializzazioneFrm>(); },
     [](TViewFrm& v, bool) { As<TSerializzazioneFrm>(v).ShowSerialization(); },
     [](TViewFrm& v) {
         auto& s = As<TSerializzazioneFrm>(v);
         return QList<QWidget*>{s.ParametriGB, s.WriteSerializBtn, s.CreaFileSerBtn, s.ReadFileSerBtn,
                                s.LabelBtn};
     }},
    {"Collaudo", [] { return std::make_unique<TCollaudoFrm>(); },
     [](TViewFrm& v, bool) { As<TCollaudoFrm>(v).RefreshCollaudo(); },
     [](TViewFrm& v) {
         auto& c = As<TCollaudoFrm>(v);
         return QList<QWidget*>{c.CollaudoGB, c.SerializzazioneBtn, c.ComponentGB, c.LabelSerializzazione};
     }},
};

using LinkLostTest = LayoutPromiseTest;

TEST_F(LinkLostTest, EveryDeviceViewPutsTheErrorLabelInThePlaceOfItsDataAndBack) {
    for (const LinkLostCase& c : kCases) {
        SCOPED_TRACE(c.view);
        std::unique_ptr<TViewFrm> view = c.make();
        view->show();
        auto* error = view->findChild<QLabel*>(QStringLiteral("LabelErrorComunicaz"));
        auto* model = view->findChild<QLabel*>(QStringLiteral("LabelTipoQlm"));
        ASSERT_NE(error, nullptr);
        ASSERT_NE(model, nullptr);
        for (const bool lost : {false, true, false}) {
            SCOPED_TRACE(lost ? "lost" : "back");
            // The opening forgets the type in some views: the device is known again here.
            DeviceState.DeviceType = 8;
            DeviceState.SerialNumber = 1;
            DeviceState.LinkLost = lost;
            UpdateCapabilities();
            c.refresh(*view, lost);
            EXPECT_EQ(error->isVisibleTo(view.get()), lost);
            EXPECT_EQ(model->isVisibleTo(view.get()), !lost);
            if (!lost) {
                EXPECT_EQ(model->text(), QStringLiteral("QLM M8"));
            }
            for (QWidget* w : c.data(*view))
                EXPECT_EQ(w->isVisibleTo(view.get()), !lost) << w->objectName().toStdString();
        }
        view->reject();
        DeviceState.LinkLost = false;
    }
    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.value(0).text.toStdString();
}

} // namespace
