// The main window: the font its buttons share, the buttons of the views it has, and the
// receiver it stops when it closes.
#include "protocol/devicelink.h"
#include "protocol/threadcom.h"
#include "shell/mainfrm.h"
#include "support/shelltest.h"
#include "widgets/fitfontsize.h"

#include <QDialog>
#include <QPushButton>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

namespace {

// Every button takes the smaller of the sizes at which the Parameters and the Notes captions fit.
TEST_F(MainWindowTest, ButtonsTakeTheSmallerOfTheTwoFittedSizes) {
    main->resize(640, 480);
    const QString shortText = QStringLiteral("Ab");
    const QString longText = QStringLiteral("A much longer caption than fits");
    for (bool parametriLong : {true, false}) {
        SCOPED_TRACE(parametriLong ? "Parametri long" : "Archivio long");
        main->ParametriBtn->setText(parametriLong ? longText : shortText);
        main->ArchivioNoteBtn->setText(parametriLong ? shortText : longText);
        main->FormResize();
        const int fitLong = FitFontSize(longText, main->ParametriBtn->font(), 138, 44).size;
        const int fitShort = FitFontSize(shortText, main->ParametriBtn->font(), 138, 44).size;
        ASSERT_LT(fitLong, fitShort);
        for (QPushButton* b : {main->MonitorBtn, main->TesterBtn, main->ParametriBtn, main->OptionBtn,
                               main->ArchivioNoteBtn, main->CollaudoBtn, main->CloseBtn}) {
            EXPECT_EQ(b->font().pointSize(), fitLong) << b->objectName().toStdString();
            EXPECT_EQ(b->size(), QSize(170, 60)) << b->objectName().toStdString();
        }
    }
    EXPECT_EQ(main->MonitorBtn->pos(), QPoint(64, 60));
    EXPECT_EQ(main->CloseBtn->pos(), QPoint(404, 330));
}

TEST_F(MainWindowTest, ClosingStopsTheReceiverThread) {
    TThreadCom* thread = main->Link().Receiver();
    ASSERT_NE(thread, nullptr);
    std::atomic<bool> finished{false};
    QObject::connect(thread, &QThread::finished, [&] { finished = true; });
    main->show();
    EXPECT_TRUE(thread->ReceiveEnabled.load());
    EXPECT_TRUE(main->close());
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(main->Link().Receiver(), nullptr);
}

// A launcher button leads somewhere only when start-up gave the main window that view.
TEST_F(MainWindowTest, OnlyTheButtonsOfGivenViewsAreEnabled) {
    QDialog monitor, parametri;
    main->SetView(ViewId::Monitor, &monitor);
    main->SetView(ViewId::Parametri, &parametri);
    main->show();
    EXPECT_TRUE(main->HasView(ViewId::Monitor));
    EXPECT_FALSE(main->HasView(ViewId::Tester));
    EXPECT_TRUE(main->MonitorBtn->isEnabled());
    EXPECT_TRUE(main->ParametriBtn->isEnabled());
    EXPECT_FALSE(main->TesterBtn->isEnabled());
    EXPECT_FALSE(main->CollaudoBtn->isEnabled());
    EXPECT_FALSE(main->ArchivioNoteBtn->isEnabled());
    EXPECT_TRUE(main->OptionBtn->isEnabled());
    EXPECT_TRUE(main->CloseBtn->isEnabled());
    main->hide();
}

} // namespace
