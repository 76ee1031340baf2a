// The syncs of a durable write, watched: this program has its own fsync, which the durable writer
// (linked in statically) calls instead of the C library's. Each call is noted with what its file
// is, beside the writer's steps, so that a write that skips the sync of its file before the
// rename, or of its folder after it, is seen.
#include "core/durablefile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::mutex eventsLock;
std::vector<std::string> events;
std::atomic<bool> watching{false};

void note(const std::string& event) {
    if (!watching) return;
    std::lock_guard<std::mutex> hold(eventsLock);
    events.push_back(event);
}

} // namespace

extern "C" int fsync(int fd) {
    if (watching) {
        char target[4096];
        const ssize_t n =
            ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        note("fsync " + std::string(target, n > 0 ? size_t(n) : 0));
    }
    return int(::syscall(SYS_fsync, fd));
}

namespace {

void onStep(DurableStep step) {
    if (step == DurableStep::Renamed) note("renamed");
}

// The events with the folder's path and the temporary file's name made general.
std::vector<std::string> Watch(const QString& folder, const std::function<bool()>& write) {
    {
        std::lock_guard<std::mutex> hold(eventsLock);
        events.clear();
    }
    SetDurableStepHook(onStep);
    watching = true;
    const bool ok = write();
    watching = false;
    SetDurableStepHook(nullptr);
    EXPECT_TRUE(ok);
    const std::string dir = QFile::encodeName(QFileInfo(folder).canonicalFilePath()).toStdString();
    std::vector<std::string> out;
    for (std::string e : events) {
        if (const size_t at = e.find(dir); at != std::string::npos) e.replace(at, dir.size(), "DIR");
        if (const size_t at = e.find(".tmp-"); at != std::string::npos) e = e.substr(0, at + 5) + "*";
        out.push_back(e);
    }
    return out;
}

TEST(DurableSyncTest, TheFileIsSyncedBeforeItsRenameAndTheFolderAfter) {
    struct Case {
        const char* name;
        bool existing; // a file to replace
    };
    for (const Case c : {Case{"a new file", false}, Case{"a file replaced", true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("config.cfg"));
        if (c.existing) {
            ASSERT_TRUE(WriteFileDurably(path, "old"));
        }
        const auto seen = Watch(dir.path(), [&] { return WriteFileDurably(path, "new content"); });
        EXPECT_EQ(seen, (std::vector<std::string>{"fsync DIR/.config.cfg.tmp-*", "renamed", "fsync DIR"}));
    }
}

TEST(DurableSyncTest, AnAppendIsSyncedBeforeItReturns) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("trace.log"));
    ASSERT_TRUE(AppendFileDurably(path, "one\n"));
    const auto seen = Watch(dir.path(), [&] { return AppendFileDurably(path, "two\n"); });
    EXPECT_EQ(seen, (std::vector<std::string>{"fsync DIR/trace.log"}));
}

} // namespace
