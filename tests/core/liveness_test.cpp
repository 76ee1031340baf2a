// "Is that process still alive": a process number alone is not trusted, since an ended owner's
// number may since name another process.
#include "core/liveness.h"
#include "support/childprocess.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A process number that no process has: a child that has ended and been reaped.
qint64 EndedPid() {
    // The child does nothing and is reaped here, so its number is free again, and no process holds
    // it until it is handed out anew.
    const pid_t pid = StartChild([] { return 0; });
    WaitChild(pid);
    return pid;
}

// Each case below is this process's identity with one field changed (two for the host case), so a
// wrong answer points at the field that decides.
TEST(Liveness, AnOwnerIsGoneOnlyWhenThatIsCertain) {
    const ProcessIdentity me = ThisProcess();
    ASSERT_EQ(me.Pid, qint64(::getpid()));
    // Copies `me` and applies the change to the copy, leaving `me` as it is for the cases that
    // follow.
    const auto with = [&me](const std::function<void(ProcessIdentity&)>& change) {
        ProcessIdentity p = me;
        change(p);
        return p;
    };
    struct Case {
        const char* what;
        ProcessIdentity owner;
        bool alive;
    };
    const Case cases[] = {
        {"this process", me, true},
        {"another machine's process is not ours to judge", with([](ProcessIdentity& p) {
             // The ended number alone would mean gone; expecting true shows that the host is
             // compared before the number is looked at.
             p.Host += QStringLiteral("-elsewhere");
             p.Pid = EndedPid();
         }),
         true},
        {"a process number no process has", with([](ProcessIdentity& p) { p.Pid = EndedPid(); }), false},
        {"a process of an earlier boot",
         with([](ProcessIdentity& p) { p.Boot = QStringLiteral("00000000-0000-0000-0000-000000000000"); }),
         false},
        {"its number taken by a process that started at another time",
         with([](ProcessIdentity& p) { p.Start = QStringLiteral("1"); }), false},
        {"no start known: the number decides", with([](ProcessIdentity& p) { p.Start.clear(); }), true},
    };
    // Only a certain end gives false; an unknown start or another host leaves the owner possibly
    // alive.
    for (const Case& c : cases) EXPECT_EQ(ProcessMayBeAlive(c.owner), c.alive) << c.what;
}

// A file written before the process now holding that number started cannot be that process's, so
// the writer is taken as gone.
TEST(Liveness, AFileWriterIsGoneWhenItsNumberNamesALaterProcess) {
    const qint64 me = ::getpid();
    const QDateTime now = QDateTime::currentDateTime();
    struct Case {
        const char* what;
        qint64 pid;
        QDateTime written;
        bool alive;
    };
    // For a written time before this process started, line three expects false even though the
    // number is this very process.
    const Case cases[] = {
        {"written by this process", me, now, true},
        {"no time known: the number decides", me, QDateTime(), true},
        {"written a day before this process started", me, now.addDays(-1), false},
        {"a process number no process has", EndedPid(), now, false},
    };
    // An invalid QDateTime means no time is known, and the number alone decides.
    for (const Case& c : cases) EXPECT_EQ(FileWriterMayBeAlive(c.pid, c.written), c.alive) << c.what;
}

} // namespace
