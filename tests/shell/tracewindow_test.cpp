// The Trace window in the running program: opened with Ctrl+T over a modal view, it shows a
// parameter read as it travels; it follows the newest entry unless scrolled back, pauses,
// filters, saves what it shows and clears. Its list keeps the ring's size under a flood.
#include "core/language.h"
#include "protocol/devicestate.h"
#include "protocol/trace.h"
#include "shell/application.h"
#include "simulator.h"
#include "support/appsession.h"
#include "support/shelltest.h"
#include "views/parametrifrm.h"
#include "views/tracefrm.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// Collects the model's shown rows, in display order, so whole listings can be compared with one
// expectation.
QStringList Rows(const TraceListModel& m) {
    QStringList rows;
    for (int r = 0; r < m.rowCount(); ++r) rows << m.Line(r);
    return rows;
}

// The lines without their time.
QStringList Untimed(const QStringList& lines) {
    // Drops everything up to and including the first space. A line with no space keeps its whole
    // text, since indexOf gives -1 and mid(0) returns all of it.
    QStringList out;
    for (const QString& l : lines) out << l.mid(l.indexOf(QLatin1Char(' ')) + 1);
    return out;
}

// Each test starts with a fresh settings file, a 10 ms trace refresh and a session on the
// simulated device of type 8. SetUp only returns once a monitor frame has cleared
// DeviceState.LinkLost, so the link is live. TearDown stops the session before ResetTiming, so the
// shortened timing lasts as long as the program runs.
class TraceWindowTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        WriteAll(SettingsFile("config.cfg"), OptionsFile(1, ""));
        TimingRecord t;
        t.TraceRefresh = std::chrono::milliseconds(10); // what travels shows soon
        SetTiming(t);
        QString why;
        ASSERT_TRUE(session.Start(SimulatedAppOptions(8), &why)) << why.toStdString();
        SessionSimulator(session)->setMonitorMs(20); // the first frame comes soon
        session.Main()->show();
        // Without this wait the trace would hold nothing from the device yet, and the parameter
        // read below could go unanswered.
        ASSERT_TRUE(WaitUntil([] { return !DeviceState.LinkLost; }, 10000))
            << "no frame from the simulated device";
        trace = session.TraceWindow();
        ASSERT_NE(trace, nullptr);
    }
    void TearDown() override {
        session.Stop();
        ResetTiming();
        ShellTest::TearDown();
    }
    AppSession session;
    TTraceFrm* trace = nullptr;
};

TEST_F(TraceWindowTest, CtrlTOverAModalViewShowsAParameterReadAsItTravels) {
    auto* par = static_cast<TParametriFrm*>(session.View(ViewId::Parametri));
    ASSERT_NE(par, nullptr);
    bool shownOverModal = false, usable = false;
    // A window manager reads the transient hint when the window is mapped.
    QWindow* parentWhenMapped = nullptr;
    // winId() creates the native window, so windowHandle() is non-null for the connect below.
    trace->winId();
    // Records the transient parent at the moment the window becomes visible, which is the value a
    // window manager would see.
    QObject::connect(trace->windowHandle(), &QWindow::visibleChanged, trace, [&](bool visible) {
        if (visible) parentWhenMapped = trace->windowHandle()->transientParent();
    });
    QStringList lines;
    // A zero-delay timer fires only once par->exec() has entered its modal loop, so Ctrl+T arrives
    // while the modal view is up. The par->close() at the end of the lambda ends that loop.
    QTimer::singleShot(0, par, [&] {
        QKeyEvent ctrlT(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier);
        QApplication::sendEvent(par, &ctrlT);
        shownOverModal = trace->isVisible();
        // A transient child of the modal view is not blocked by it.
        usable = trace->windowHandle() && trace->windowHandle()->transientParent() == par->windowHandle();
        par->ReadParameterBtnClick();
        // The result is not checked here. If R17 never shows, the lines are still captured and the
        // assertions below report what was seen.
        WaitUntil(
            [&] { return Rows(*trace->Model).join(QLatin1Char('\n')).contains(QLatin1String("< R17:")); },
            5000);
        lines = Untimed(Rows(*trace->Model));
        par->close();
    });
    par->exec();

    EXPECT_TRUE(shownOverModal);
    EXPECT_TRUE(usable);
    EXPECT_EQ(parentWhenMapped, par->windowHandle());
    // Search from the first request onward. Monitor frames keep arriving in between, so they are
    // filtered out before the request and reply pairs are compared.
    const qsizetype first = lines.indexOf(QStringLiteral("> R01  read parameter 1"));
    ASSERT_GE(first, 0) << lines.join(QLatin1Char('\n')).toStdString();
    QStringList read;
    for (qsizetype i = first; i < lines.size(); ++i)
        if (!lines[i].contains(QLatin1String("monitor frame"))) read << lines[i];
    ASSERT_GE(read.size(), 4);
    EXPECT_EQ(read[1], QStringLiteral("< R01:0010  parameter 1 = 10"));
    EXPECT_EQ(read[2], QStringLiteral("> R02  read parameter 2"));
    EXPECT_EQ(read[3], QStringLiteral("< R02:0020  parameter 2 = 20"));
    // Once the modal view has gone, Ctrl+T shows it on its own again.
    QKeyEvent ctrlT(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier);
    QApplication::sendEvent(session.Main(), &ctrlT);
    EXPECT_TRUE(trace->isVisible());
    // With no modal view open, the trace window is shown without a transient parent.
    EXPECT_EQ(trace->windowHandle()->transientParent(), nullptr);
}

TEST_F(TraceWindowTest, PauseFilterSaveAndClear) {
    // Start from an empty, visible list, so only the three entries below are counted.
    trace->ShowToolWindow();
    trace->ClearList();
    std::vector<TraceEntry> entries(3);
    // One entry of each direction. "R5" is too short for a request and is shown as rejected with
    // "bad length".
    const std::pair<TraceDirection, const char*> recorded[] = {{TraceDirection::Sent, "R05"},
                                                               {TraceDirection::Received, "R05:0120"},
                                                               {TraceDirection::Rejected, "R5"}};
    for (size_t i = 0; i < 3; ++i) {
        entries[i].Direction = recorded[i].first;
        entries[i].Bytes = recorded[i].second;
    }
    trace->Model->Append(entries);
    EXPECT_EQ(Untimed(Rows(*trace->Model)), (QStringList{QStringLiteral("> R05  read parameter 5"),
                                                         QStringLiteral("< R05:0120  parameter 5 = 120"),
                                                         QStringLiteral("< R5  rejected: bad length")}));

    // setCurrentIndex does not emit activated, so the signal is emitted by hand to apply the
    // filter. Index 3 shows rejected entries only; index 1 shows sent entries only.
    trace->FilterBox->setCurrentIndex(3);
    emit trace->FilterBox->activated(3);
    EXPECT_EQ(Untimed(Rows(*trace->Model)), QStringList{QStringLiteral("< R5  rejected: bad length")});
    EXPECT_EQ(trace->CountLabel->text(), LanguageText(QStringLiteral("STRTRACE_VOCE")).arg(1));
    trace->FilterBox->setCurrentIndex(1);
    emit trace->FilterBox->activated(1);
    EXPECT_EQ(Untimed(Rows(*trace->Model)), QStringList{QStringLiteral("> R05  read parameter 5")});

    // Paused, nothing new shows; resumed, what came meanwhile appears.
    trace->PauseBtn->click();
    // Goes into the program's global trace, not straight into the model. Refresh while paused
    // leaves the single row. On resume R06 appears, and the Sent filter still holds.
    Trace().RecordSent("R06", TraceNow());
    trace->Refresh();
    EXPECT_EQ(trace->Model->rowCount(), 1);
    trace->PauseBtn->click();
    EXPECT_EQ(Untimed(Rows(*trace->Model)), (QStringList{QStringLiteral("> R05  read parameter 5"),
                                                         QStringLiteral("> R06  read parameter 6")}));

    // Save writes what is shown, asking before it replaces a file.
    const QString path = SettingsFile("trace.txt");
    // Each save takes the next file name. The single answer, No, is given to the question about
    // replacing the existing file.
    dialogs.fileNames = {path, path};
    dialogs.answers = {false};
    trace->SaveBtn->click();
    const QStringList saved = QString::fromUtf8(ReadAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(Untimed(saved), Untimed(Rows(*trace->Model)));
    // Same path again: the file exists, so exactly one question is asked, and declining it leaves
    // the content unchanged.
    trace->SaveBtn->click(); // answered No
    EXPECT_EQ(dialogs.texts(QStringLiteral("ask")).size(), 1);
    EXPECT_EQ(QString::fromUtf8(ReadAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts), saved);
    // A name without an extension gets ".txt".
    dialogs.fileNames = {SettingsFile("plain")};
    trace->SaveBtn->click();
    EXPECT_EQ(
        QString::fromUtf8(ReadAll(SettingsFile("plain.txt"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        saved);
    EXPECT_FALSE(QFile::exists(SettingsFile("plain")));
    // A folder that does not exist: a message, nothing else.
    dialogs.fileNames = {SettingsFile("missing/trace.txt")};
    trace->SaveBtn->click();
    EXPECT_EQ(dialogs.texts(QStringLiteral("error")).size(), 1);

    trace->ClearBtn->click();
    EXPECT_EQ(trace->Model->rowCount(), 0);
}

// The window words the meanings in its language; trace files keep them in English.
TEST_F(TraceWindowTest, MeaningsShowInTheWindowsLanguage) {
    trace->ShowToolWindow();
    trace->ClearList();
    // Paused, so that Refresh adds nothing from the live device. Model->Append still adds the
    // entries given to it directly.
    trace->PauseBtn->click(); // only the entries below
    std::vector<TraceEntry> entries(2);
    entries[0].Bytes = "R05";
    entries[1].Direction = TraceDirection::Received;
    entries[1].Bytes = "R05:0120";
    // A copy taken before Append, formatted below with FormatTraceLine to show that file text
    // stays in English while LanguageIndex is 4.
    const std::vector<TraceEntry> kept = entries;
    const uint8_t saved = LanguageIndex;
    LanguageIndex = 4;
    trace->Model->Append(entries);
    EXPECT_EQ(Untimed(Rows(*trace->Model)), (QStringList{QStringLiteral("> R05  Parameter 5 lesen"),
                                                         QStringLiteral("< R05:0120  Parameter 5 = 120")}));
    EXPECT_EQ(Untimed({QString::fromStdString(FormatTraceLine(kept[0]))}),
              QStringList{QStringLiteral("> R05  read parameter 5")});
    // Restores the language and resumes, so later tests see the usual state.
    LanguageIndex = saved;
    trace->PauseBtn->click();
}

TEST_F(TraceWindowTest, FollowsTheNewestEntryUnlessScrolledBack) {
    trace->ShowToolWindow();
    // 300 entries are enough to give the list a scroll range. Refresh then leaves the bar at its
    // maximum, that is, at the newest entry.
    for (int i = 0; i < 300; ++i) Trace().RecordSent("T", TraceNow());
    trace->Refresh();
    QScrollBar* bar = trace->List->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Scrolled to the top, 50 more entries leave the position at 0.
    bar->setValue(0);
    for (int i = 0; i < 50; ++i) Trace().RecordSent("T", TraceNow());
    trace->Refresh();
    EXPECT_EQ(bar->value(), 0) << "scrolled back, the view stays where the technician put it";

    // Back at the bottom, the list follows new entries again.
    bar->setValue(bar->maximum());
    for (int i = 0; i < 50; ++i) Trace().RecordSent("T", TraceNow());
    trace->Refresh();
    EXPECT_EQ(bar->value(), bar->maximum());
}

using TracedProgramTest = ShellTest;

TEST_F(TracedProgramTest, TraceOptionWritesTheFileUntilTheProgramStops) {
    WriteAll(SettingsFile("config.cfg"), OptionsFile(1, ""));
    AppOptions options = SimulatedAppOptions(8);
    QString message;
    bool help = false;
    ASSERT_TRUE(
        ParseAppOptions({QStringLiteral("--trace"), SettingsFile("missing/t.txt")}, options, message, help));
    {
        AppSession session;
        // The trace file's folder does not exist, so Start fails and the message names the path.
        // The inner scope ends this session before the second one starts.
        EXPECT_FALSE(session.Start(options, &message));
        EXPECT_TRUE(message.contains(QLatin1String("missing/t.txt"))) << message.toStdString();
    }
    ASSERT_TRUE(
        ParseAppOptions({QStringLiteral("--trace=") + SettingsFile("t.txt")}, options, message, help));
    AppSession session;
    ASSERT_TRUE(session.Start(options, &message)) << message.toStdString();
    SessionSimulator(session)->setMonitorMs(20); // the first frame comes soon
    session.Main()->show();
    ASSERT_TRUE(WaitUntil([] { return !DeviceState.LinkLost; }, 10000));
    session.Stop();
    // Everything recorded up to the stop is in the file, the last entry last.
    std::vector<TraceEntry> last;
    // The entries held in the trace after the stop. The file's last line must equal the newest of
    // them, so everything recorded up to the stop has reached the file.
    TraceReader().Read(last);
    ASSERT_FALSE(last.empty());
    const QStringList lines =
        QString::fromUtf8(ReadAll(SettingsFile("t.txt"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), QString::fromStdString(FormatTraceLine(last.back())));
    // Type 8 matches the simulated device type passed to SimulatedAppOptions.
    EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QLatin1String("monitor frame, type 8")));
}

// Exercises the model alone, without a window. Every third sequence number is rejected, so the
// Rejected filter always has rows to show.
TEST(TraceListModelFlood, HoldsTheRingsSizeAndKeepsTheFilterConsistent) {
    TraceListModel m;
    m.SetFilter(TraceFilter::Rejected);
    uint64_t seq = 0;
    // In batches larger and smaller than the ring, a third of them rejected.
    for (const size_t batch : {size_t{7000}, size_t{15000}, size_t{1}, size_t{9999}}) {
        std::vector<TraceEntry> entries(batch);
        for (TraceEntry& e : entries) {
            e.Direction = seq % 3 == 0 ? TraceDirection::Rejected : TraceDirection::Received;
            e.Bytes = "R" + std::to_string(seq);
            ++seq;
        }
        m.Append(entries);
        // The model holds at most ProtocolTrace::Capacity entries, with older ones pushed out
        // first.
        ASSERT_EQ(m.HeldCount(), std::min<size_t>(seq, ProtocolTrace::Capacity));
        // The shown rows are exactly the rejected ones among the newest held, in order.
        std::vector<uint64_t> expected;
        // Rebuilds the expected rows from the newest HeldCount sequence numbers. For example, if
        // all of the first 7000 were held, the rows would be 0, 3, ..., 6999, which is 2334 rows.
        for (uint64_t s = seq - m.HeldCount(); s < seq; ++s)
            if (s % 3 == 0) expected.push_back(s);
        ASSERT_EQ(static_cast<size_t>(m.rowCount()), expected.size());
        // Rejected entries show with "<". The trailing space keeps "R3" from matching "R30", so
        // the first and last rows are checked exactly.
        ASSERT_TRUE(
            m.Line(0).contains(QString::fromStdString("< R" + std::to_string(expected.front()) + " ")));
        ASSERT_TRUE(m.Line(m.rowCount() - 1)
                        .contains(QString::fromStdString("< R" + std::to_string(expected.back()) + " ")));
    }
    // With all entries shown again, the row count equals the full ring that the floods have
    // filled.
    m.SetFilter(TraceFilter::All);
    EXPECT_EQ(static_cast<size_t>(m.rowCount()), ProtocolTrace::Capacity);
}

} // namespace
