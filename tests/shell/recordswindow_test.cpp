// The Records window in the running program: Ctrl+R shows it with the records of db.db, the
// outcome coloured, the chart of passed and failed per day, the filters, a record's steps on
// double-click and its export; and in every language nothing in it is cut.
#include "core/language.h"
#include "core/stationsettings.h"
#include "line/linesender.h"
#include "line/lineserver.h"
#include "line/outbox.h"
#include "records/recordstore.h"
#include "shell/application.h"
#include "shell/mainfrm.h"
#include "station/commissioning.h"
#include "support/appsession.h"
#include "support/pgcluster.h"
#include "support/shelltest.h"
#include "views/measurementview.h"
#include "views/recordsfrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUuid>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <gtest/gtest.h>

namespace {

class RecordsWindowTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        WriteAll(SettingsFile("config.cfg"), OptionsFile(1, ""));
        QString why;
        ASSERT_TRUE(session.Start(SimulatedAppOptions(7), &why)) << why.toStdString();
        session.Main()->show();
        ASSERT_NE(session.Records(), nullptr);
        ASSERT_TRUE(session.Records()->IsOpen());
    }
    void TearDown() override {
        session.Stop();
        ShellTest::TearDown();
    }
    // Three days ago: 2 passed, 1 failed; today: 1 passed, 1 aborted, 1 error.
    void Fill() {
        const QDate today = QDate::currentDate();
        struct Row {
            int daysAgo, serial;
            RecordOutcome outcome;
        };
        const Row rows[] = {{3, 11, RecordOutcome::Pass},    {3, 12, RecordOutcome::Pass},
                            {3, 13, RecordOutcome::Fail},    {0, 14, RecordOutcome::Pass},
                            {0, 15, RecordOutcome::Aborted}, {0, 16, RecordOutcome::Error}};
        for (const Row& row : rows) {
            TestRecord r;
            r.StationId = QStringLiteral("3f6d2a8e-5b1c-4e07-9a4f-1c2b3d4e5f60");
            r.StationName = QStringLiteral("B1");
            r.ProgramVersion = QStringLiteral("25.7");
            r.DeviceType = 7;
            r.Model = QStringLiteral("QLM M7");
            r.SerialNumber = row.serial;
            r.CustomerCode = 0;
            r.StartedAt = r.EndedAt =
                IsoWithOffset(QDateTime(today.addDays(-row.daysAgo), QTime(10, row.serial)));
            r.Outcome = row.outcome;
            r.Steps = {{1, StepKind::OutputOn, 1, 0, true, 10, -1},
                       {2, StepKind::OutputOff, 1, 0, row.outcome == RecordOutcome::Pass, 3010, 3000}};
            ASSERT_TRUE(session.Records()->Begin(r));
        }
    }
    TRecordsFrm* Open() {
        QKeyEvent ctrlR(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier);
        QApplication::sendEvent(session.Main(), &ctrlR);
        TRecordsFrm* w = session.RecordsWindow();
        EXPECT_TRUE(w && w->isVisible());
        return w;
    }
    AppSession session;
};

TEST_F(RecordsWindowTest, CtrlRListsColoursChartsFiltersAndExports) {
    Fill();
    TRecordsFrm* w = Open();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->Table->rowCount(), 6);
    EXPECT_EQ(w->Table->item(0, 3)->text(), QStringLiteral("A00000016")); // newest first
    // Each outcome has its colour.
    const QColor pass = w->Table->item(2, 5)->background().color();
    const QColor error = w->Table->item(0, 5)->background().color();
    const QColor aborted = w->Table->item(1, 5)->background().color();
    EXPECT_NE(pass, error);
    EXPECT_NE(pass, aborted);
    EXPECT_NE(error, aborted);
    // The last thirty days, one bar per day; failed counts fail and error.
    ASSERT_EQ(w->ChartDays().size(), 30);
    EXPECT_EQ(w->ChartDays().last(), QDate::currentDate());
    EXPECT_EQ(w->ChartPassed()[26], 2);
    EXPECT_EQ(w->ChartFailed()[26], 1);
    EXPECT_EQ(w->ChartPassed()[29], 1);
    EXPECT_EQ(w->ChartFailed()[29], 1);
    EXPECT_EQ(w->ChartPassed()[10], 0);

    w->SerialEdit->setText(QStringLiteral("13"));
    w->FilterBtn->click();
    ASSERT_EQ(w->Table->rowCount(), 1);
    w->SerialEdit->clear();
    w->OutcomeCb->setCurrentIndex(1); // passed
    w->FilterBtn->click();
    EXPECT_EQ(w->Table->rowCount(), 3);
    w->OutcomeCb->setCurrentIndex(0);
    w->FromEdit->setText(QStringLiteral("32/13/26")); // no day: the list stays as it was
    w->FilterBtn->click();
    EXPECT_EQ(w->Table->rowCount(), 3);
    w->FromEdit->clear();
    w->FilterBtn->click();
    EXPECT_EQ(w->Table->rowCount(), 6);

    emit w->Table->cellDoubleClicked(5, 0);
    ASSERT_TRUE(w->StepsDlg);
    auto* steps = w->StepsDlg->findChild<QTableWidget*>(QStringLiteral("StepsTable"));
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(steps->rowCount(), 2);
    EXPECT_EQ(w->Table->currentRow(), 5);

    QTemporaryDir dir;
    dialogs.fileNames = {dir.filePath(QStringLiteral("r.json")), dir.filePath(QStringLiteral("r.pdf"))};
    w->ExportJsonBtn->click();
    w->ExportPdfBtn->click();
    TestRecord r;
    ASSERT_TRUE(session.Records()->Load(w->Rows()[5].Id, r));
    QFile json(dir.filePath(QStringLiteral("r.json")));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(json.readAll()), RecordJson(r, true) + QLatin1Char('\n'));
    QFile pdf(dir.filePath(QStringLiteral("r.pdf")));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
}

// With a line server: a finished run reaches the server soon, sent by the program's worker; the
// window's whole-line box lists every station's records there (named by station, no steps and
// no export here) and clearing it brings this bench's list back.
TEST_F(RecordsWindowTest, AFinishedRunGoesToTheLineAndTheWholeLineBoxListsIt) {
    PgCluster pg;
    QLM_REQUIRE_POSTGRES(pg);
    QString why;
    const QString conninfo = pg.NewLineDatabase(&why);
    ASSERT_FALSE(conninfo.isEmpty()) << why.toStdString();
    Fill();
    TRecordsFrm* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->WholeLine->isVisible());
    w->hide();

    qputenv("QLM_SERVER", conninfo.toUtf8());
    session.RestartLineSender();
    ASSERT_NE(session.Sender(), nullptr);
    TestRecord r;
    r.StationId = LoadStationSettings().Id;
    r.StationName = QStringLiteral("B1");
    r.ProgramVersion = QStringLiteral("25.7");
    r.DeviceType = 7;
    r.SerialNumber = 99;
    r.StartedAt = IsoWithOffset(QDateTime::currentDateTime());
    ASSERT_TRUE(session.Records()->Begin(r));
    r.Outcome = RecordOutcome::Pass;
    r.EndedAt = r.StartedAt;
    const int before = session.Sender()->Rounds();
    ASSERT_TRUE(session.Records()->Finish(r));
    LineServer admin;
    ASSERT_TRUE(admin.Open(conninfo, &why)) << why.toStdString();
    // The six filled ones went at the sender's start; the finished one after its kick.
    const auto onServer = [&] {
        QSqlQuery q(admin.Db());
        return q.exec(QStringLiteral("SELECT count(*) FROM test_record")) && q.next() ? q.value(0).toInt()
                                                                                      : -1;
    };
    EXPECT_TRUE(WaitUntil([&] { return session.Sender()->Rounds() > before && onServer() == 7; }, 20000))
        << onServer();
    TestRecord stored;
    ASSERT_TRUE(session.Records()->Load(r.Id, stored));
    EXPECT_TRUE(stored.Sent);

    // Another station's record on the line.
    QTemporaryDir otherDir;
    RecordStore other;
    ASSERT_TRUE(other.Open(otherDir.filePath(QStringLiteral("db.db")), &why));
    StationSettings bench2;
    bench2.Id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    bench2.Name = QStringLiteral("bench-2");
    TestRecord o = r;
    o.StationId = bench2.Id;
    o.StationName = bench2.Name; // what the line's listing shows: the name the record was made under
    o.SerialNumber = 500;
    ASSERT_TRUE(other.Begin(o));
    ASSERT_TRUE(other.Finish(o));
    RecordsOutbox box(other);
    ASSERT_TRUE(SyncOutboxes({&box}, conninfo, bench2).Ok);

    w->show();
    EXPECT_TRUE(w->WholeLine->isVisible());
    ASSERT_EQ(w->Table->rowCount(), 7);
    w->WholeLine->setChecked(true);
    ASSERT_EQ(w->Table->rowCount(), 8);
    QStringList stations;
    for (int i = 0; i < 8; ++i) stations << w->Table->item(i, 4)->text();
    EXPECT_EQ(stations.count(QStringLiteral("bench-2")), 1);
    EXPECT_FALSE(w->ExportPdfBtn->isEnabled());
    w->WholeLine->setChecked(false);
    EXPECT_EQ(w->Table->rowCount(), 7);
    EXPECT_TRUE(w->ExportPdfBtn->isEnabled());
    qunsetenv("QLM_SERVER");
    session.RestartLineSender();
}

// A plan's measurements over the records listed: the names measured, the figures, a histogram
// holding every value with both limits drawn, a run chart with a point per run; the view
// follows the window's filters.
TEST_F(RecordsWindowTest, TheMeasurementViewShowsFiguresHistogramAndRunChart) {
    const QDate today = QDate::currentDate();
    const double values[] = {4.0, 4.2, 4.4, 4.6, 5.2};
    for (int i = 0; i < 5; ++i) {
        TestRecord r;
        r.StationId = QStringLiteral("3f6d2a8e-5b1c-4e07-9a4f-1c2b3d4e5f60");
        r.StationName = QStringLiteral("B1");
        r.ProgramVersion = QStringLiteral("25.7");
        r.DeviceType = 7;
        r.SerialNumber = 20 + i;
        r.StartedAt = r.EndedAt = IsoWithOffset(QDateTime(today, QTime(9, i)));
        r.Outcome = values[i] > 5 ? RecordOutcome::Fail : RecordOutcome::Pass;
        r.Measurements = {
            {1, QStringLiteral("analog 2"), QStringLiteral("AI2 mean"), values[i], QStringLiteral("V"), 3.0,
             5.0, std::nullopt, std::nullopt, MeasurementOutcome::Pass, QString()},
            {2, QStringLiteral("counters"), QStringLiteral("counter 1"), double(i), QString(), std::nullopt,
             std::nullopt, std::nullopt, std::nullopt, MeasurementOutcome::Pass, QString()}};
        ASSERT_TRUE(session.Records()->Begin(r));
    }
    TRecordsFrm* w = Open();
    ASSERT_NE(w, nullptr);
    w->MeasurementsBtn->click();
    TMeasurementView* v = w->MeasurementView;
    ASSERT_TRUE(v && v->isVisible());
    ASSERT_EQ(v->NameCb->count(), 2);
    v->NameCb->setCurrentText(QStringLiteral("AI2 mean"));
    EXPECT_EQ(v->Figures().Count, 5);
    EXPECT_NEAR(v->Figures().Mean, 4.48, 1e-9);
    EXPECT_EQ(v->Figures().Outside, 1);
    ASSERT_TRUE(v->Figures().Cpk.has_value());
    EXPECT_TRUE(v->FiguresLabel->text().contains(QLatin1String("4.48")))
        << v->FiguresLabel->text().toStdString();
    // Every value in one bin, the bins over the values; the axis shows the limits too.
    int inBins = 0;
    for (int c : v->BinCounts()) inBins += c;
    EXPECT_EQ(inBins, 5);
    ASSERT_FALSE(v->BinEdges().empty());
    EXPECT_LE(v->BinEdges().front(), 4.0);
    EXPECT_GE(v->BinEdges().back(), 5.2);
    auto* axis = qobject_cast<QValueAxis*>(v->Histogram->axes(Qt::Horizontal).value(0));
    ASSERT_NE(axis, nullptr);
    EXPECT_LT(axis->min(), 3.0);
    EXPECT_GT(axis->max(), 5.2);
    // The histogram's area and the two limits; the run chart's line, points and the two limits.
    EXPECT_EQ(v->Histogram->series().size(), 3);
    EXPECT_EQ(v->RunChart->series().size(), 4);
    auto* run = qobject_cast<QLineSeries*>(v->RunChart->series().value(0));
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->count(), 5);
    EXPECT_EQ(run->at(4).y(), 5.2);

    // Without limits: no limit lines, and the figures say why there is no Cpk.
    v->NameCb->setCurrentText(QStringLiteral("counter 1"));
    EXPECT_EQ(v->Histogram->series().size(), 1);
    EXPECT_FALSE(v->Figures().Cpk.has_value());
    EXPECT_TRUE(v->FiguresLabel->text().contains(QLatin1String("no limits")))
        << v->FiguresLabel->text().toStdString();

    // The window's filters narrow the view too.
    w->SerialEdit->setText(QStringLiteral("24"));
    w->FilterBtn->click();
    EXPECT_EQ(v->NameCb->currentText(), QStringLiteral("counter 1"));
    EXPECT_EQ(v->Figures().Count, 1);

    // Nothing of it is cut in any language.
    for (int language = 0; language <= 4; ++language) {
        SCOPED_TRACE(language);
        LanguageIndex = static_cast<uint8_t>(language);
        v->ApplyCaptions();
        w->SerialEdit->clear();
        w->FilterBtn->click();
        QApplication::processEvents();
        for (QWidget* c : v->findChildren<QWidget*>()) {
            if (!c->isVisible() || !(qobject_cast<QPushButton*>(c) || qobject_cast<QComboBox*>(c))) continue;
            EXPECT_GE(c->width(), c->minimumSizeHint().width()) << c->metaObject()->className();
            EXPECT_TRUE(v->rect().contains(QRect(c->mapTo(v, QPoint(0, 0)), c->size())))
                << c->metaObject()->className();
        }
        EXPECT_GE(v->FiguresLabel->height(), v->FiguresLabel->heightForWidth(v->FiguresLabel->width()));
    }
    LanguageIndex = 1;
}

// db.db keeps the reason in English (qlm-cli and the line read it); the window shows its language.
TEST_F(RecordsWindowTest, TheReasonShowsInTheWindowsLanguage) {
    TestRecord r;
    r.StationId = QStringLiteral("3f6d2a8e-5b1c-4e07-9a4f-1c2b3d4e5f60");
    r.StationName = QStringLiteral("B1");
    r.ProgramVersion = QStringLiteral("25.7");
    r.DeviceType = 7;
    r.StartedAt = r.EndedAt = IsoWithOffset(QDateTime::currentDateTime());
    r.Outcome = RecordOutcome::Error;
    r.Message = CommissioningFailureText(CommissioningFailure::InputsSilent, 4);
    ASSERT_TRUE(session.Records()->Begin(r));
    LanguageIndex = 4;
    TRecordsFrm* w = Open();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->Table->rowCount(), 1);
    EXPECT_EQ(w->Table->item(0, 6)->text(),
              QStringLiteral("das Gerät antwortete während des Tests von Eingang 4 nicht mehr"));
    LanguageIndex = 1;
}

TEST_F(RecordsWindowTest, NothingIsCutInAnyLanguage) {
    Fill();
    TRecordsFrm* w = Open();
    ASSERT_NE(w, nullptr);
    for (int language = 0; language <= 4; ++language) {
        SCOPED_TRACE(language);
        LanguageIndex = static_cast<uint8_t>(language);
        w->hide();
        w->ShowToolWindow();
        QApplication::processEvents();
        for (QWidget* c : w->findChildren<QWidget*>()) {
            if (!c->isVisible() || !(qobject_cast<QPushButton*>(c) || qobject_cast<QLabel*>(c) ||
                                     qobject_cast<QComboBox*>(c) || qobject_cast<QLineEdit*>(c)))
                continue;
            EXPECT_GE(c->width(), c->minimumSizeHint().width()) << c->metaObject()->className();
            EXPECT_TRUE(w->rect().contains(QRect(c->mapTo(w, QPoint(0, 0)), c->size())))
                << c->metaObject()->className();
        }
        // The chart's date labels (thirty days by default) show whole.
        QStringList dates;
        for (QGraphicsItem* item : w->ChartView->scene()->items())
            if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible()) {
                const QString shown = text->toPlainText();
                EXPECT_FALSE(shown.contains(QChar(0x2026)) || shown.contains(QLatin1String("...")))
                    << shown.toStdString();
                if (QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d$")).match(shown).hasMatch())
                    dates << shown;
            }
        EXPECT_GE(dates.size(), 3) << dates.join(QLatin1Char(' ')).toStdString();
    }
    LanguageIndex = 1;
}

} // namespace
