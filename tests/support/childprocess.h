#pragma once
// Runs a piece of a test in a forked child, for what a test process must not do to itself:
// lower its file-size limit (a full disk), or be killed half-way through a write.
#include <QString>

#include <functional>
#include <sys/types.h>

// Runs `body` in a child and returns its exit code; -1 when it did not exit normally.
int RunInChild(const std::function<int()>& body);
// The same with the file-size limit at `bytes` and SIGXFSZ ignored, so that a write past the
// limit fails with EFBIG as on a full disk instead of killing the child.
int RunWithFileSizeLimit(long bytes, const std::function<int()>& body);
// Starts `body` in a child and returns at once with its pid (-1 when fork failed).
pid_t StartChild(const std::function<int()>& body);
// Waits for the child; its exit code, or -1 when it was killed or did not exit normally.
int WaitChild(pid_t pid);

// Gives `path` and everything under it to the user (for a server or a child that runs as one).
bool ChownTree(const QString& path, uid_t uid, gid_t gid);
// Runs the checks in `body` (gtest assertions) in a child that first becomes the unprivileged
// user "nobody" when this runs as root, for tests of file permissions, which root passes by. The
// folder `handOver` becomes that user's first. 0 when the child's checks passed; its failures are
// printed by the child.
int RunUnprivileged(const QString& handOver, const std::function<void()>& body);
