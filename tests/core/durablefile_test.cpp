// Durable writes: the new content is all there or the old file is untouched, and nothing is
// left behind in the folder.
#include "core/durablefile.h"
#include "support/childprocess.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The system's own wording, in whatever language it speaks.
QString SystemText(int err) {
    // Comparing with strerror's text, not a fixed English phrase, lets the reason checks pass
    // whatever language the system speaks.
    return QString::fromLocal8Bit(std::strerror(err));
}

// If the file cannot be opened, a marker comes back instead of an empty array, so a file that
// should hold nothing, or that should be gone, is never mistaken for an empty read.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Opening WriteOnly truncates any earlier content. The assertions return from this helper only,
// while gtest still records the failure against the running test.
void Put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Each test gets a fresh temporary folder, and QTemporaryDir deletes it with its contents when the
// fixture is destroyed.
class DurableFileTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const QString& name) const { return dir.filePath(name); }
    // Everything in the folder, hidden temporary files included.
    QStringList Entries() const {
        // Hidden entries are listed so that dot-prefixed temporary files such as ".log.csv.tmp-…"
        // count. An exact match with {"log.csv"} therefore shows nothing else was left in the
        // folder.
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
};

TEST_F(DurableFileTest, NewFileHoldsExactlyTheContent) {
    // The length is given explicitly because the literal holds a NUL, where the char* constructor
    // would stop. Counting "first line" (10), CRLF (2), "second" (6), NUL (1), "line" (4) and CRLF
    // (2) gives 25.
    const QByteArray content("first line\r\nsecond\0line\r\n", 25);
    QString error;
    ASSERT_TRUE(WriteFileDurably(Path("log.csv"), content, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(Path("log.csv")), content);
    EXPECT_EQ(Entries(), QStringList{"log.csv"});
}

TEST_F(DurableFileTest, ReplacingKeepsThePermissionsOfTheOldFile) {
    // The old content is longer than the new one, so any leftover tail bytes would make the
    // read-back fail.
    Put(Path("log.csv"), "old content that is longer than the new one\n");
    ASSERT_EQ(::chmod(QFile::encodeName(Path("log.csv")).constData(), 0640), 0);
    ASSERT_TRUE(WriteFileDurably(Path("log.csv"), "new\n"));
    EXPECT_EQ(ReadAll(Path("log.csv")), QByteArray("new\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Path("log.csv")).constData(), &st), 0);
    // Masking with 07777 drops the file-type bits, leaving the permission, setuid, setgid and
    // sticky bits to compare with the 0640 set before the write.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(), QStringList{"log.csv"});
}

TEST_F(DurableFileTest, EmptyContentGivesAnEmptyFile) {
    Put(Path("log.csv"), "something");
    ASSERT_TRUE(WriteFileDurably(Path("log.csv"), QByteArray()));
    EXPECT_EQ(QFileInfo(Path("log.csv")).size(), 0);
}

TEST_F(DurableFileTest, ALinkStaysALinkAndItsTargetIsReplaced) {
    Put(Path("real.csv"), "old");
    ASSERT_TRUE(QFile::link(Path("real.csv"), Path("link.csv")));
    // Writing through the link must replace the link's target. If the link itself were replaced,
    // isSymLink would turn false and real.csv would still read "old".
    ASSERT_TRUE(WriteFileDurably(Path("link.csv"), "new"));
    EXPECT_TRUE(QFileInfo(Path("link.csv")).isSymLink());
    EXPECT_EQ(ReadAll(Path("real.csv")), QByteArray("new"));
}

TEST_F(DurableFileTest, MissingFolderIsNamedInTheReason) {
    QString error;
    // The parent of the missing file is two levels deep, and the reason must name that folder,
    // "no/such", not just the file.
    EXPECT_FALSE(WriteFileDurably(Path("no/such/log.csv"), "x", &error));
    EXPECT_TRUE(error.contains("does not exist")) << error.toStdString();
    EXPECT_TRUE(error.contains(Path("no/such"))) << error.toStdString();
}

TEST_F(DurableFileTest, AFolderIsNotReplaced) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    QString error;
    // The target path is an existing folder. The write must fail with a reason and leave the
    // folder in place.
    EXPECT_FALSE(WriteFileDurably(Path("sub"), "x", &error));
    EXPECT_TRUE(QFileInfo(Path("sub")).isDir());
    EXPECT_FALSE(error.isEmpty());
}

// Root writes anywhere: the writes run as an unprivileged user.
TEST_F(DurableFileTest, ReadOnlyFolderLeavesTheOldFile) {
    // The old file is created before the write runs under the unprivileged user.
    Put(Path("log.csv"), "old\r\n");
    const QByteArray folder = QFile::encodeName(dir.path());
    // The expectations inside the lambda are reported back only through the returned code, which
    // the outer test checks for 0.
    const int code = RunUnprivileged(dir.path(), [&] {
        // Mode 0555 takes write permission off the folder, so no temporary file can be created
        // beside the target. Write permission is restored before any check so that QTemporaryDir
        // can still delete the folder's contents afterwards.
        ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
        QString error;
        const bool written = WriteFileDurably(Path("log.csv"), "new\r\n", &error);
        ::chmod(folder.constData(), 0755);
        EXPECT_FALSE(written);
        // The reason must carry the system's text for EACCES and the path of the file being
        // written.
        EXPECT_TRUE(error.contains(SystemText(EACCES))) << error.toStdString();
        EXPECT_TRUE(error.contains(Path("log.csv"))) << error.toStdString();
    });
    EXPECT_EQ(code, 0) << "the unprivileged write's checks failed (above)";
    EXPECT_EQ(ReadAll(Path("log.csv")), QByteArray("old\r\n"));
    EXPECT_EQ(Entries(), QStringList{"log.csv"});
}

TEST_F(DurableFileTest, ReadOnlyFileIsNotReplaced) {
    Put(Path("log.csv"), "old");
    // The folder stays writable, so a rename into it could succeed. Even so, the write must be
    // refused because the file itself is read-only.
    ASSERT_EQ(::chmod(QFile::encodeName(Path("log.csv")).constData(), 0444), 0);
    const int code =
        RunUnprivileged(dir.path(), [&] { EXPECT_FALSE(WriteFileDurably(Path("log.csv"), "new")); });
    EXPECT_EQ(code, 0) << "the unprivileged write's checks failed (above)";
    EXPECT_EQ(ReadAll(Path("log.csv")), QByteArray("old"));
    EXPECT_EQ(Entries(), QStringList{"log.csv"});
}

// Writers that died leave temporary files named with their process number; a number a later
// process has taken since does not keep one.
TEST_F(DurableFileTest, StaleTemporaryFilesOfEndedWritersGo) {
    // A child that exits at once and is then reaped gives a process number with no running process
    // behind it.
    const pid_t ended = StartChild([] { return 0; });
    ASSERT_EQ(WaitChild(ended), 0);
    // A modification time far enough in the past to come before process 1 started.
    const QDateTime longAgo(QDate(2001, 1, 1), QTime(12, 0));
    struct Case {
        qint64 pid;
        QDateTime written; // invalid: now
        bool kept;
    };
    // The first two entries are kept and the last two removed, which is why RemoveStaleTempFiles
    // must report 2.
    const Case cases[] = {
        {qint64(::getpid()), QDateTime(), true}, // this writer's own
        {1, QDateTime(), true},                  // a running process that started before the write
        {1, longAgo, false},                     // written before that process started: another writer's
        {ended, QDateTime(), false},
    };
    Put(Path("log.csv"), "kept");
    QStringList expected{"log.csv"};
    int n = 0;
    for (const Case& c : cases) {
        // The running counter keeps names distinct when two cases share a pid. The two pid-1 cases
        // become ".log.csv.tmp-1-1-ab" and ".log.csv.tmp-1-2-ab".
        const QString name = QStringLiteral(".log.csv.tmp-%1-%2-ab").arg(c.pid).arg(n++);
        Put(Path(name), "half");
        if (c.written.isValid()) {
            QFile f(Path(name));
            // setFileTime needs an open file, so the file is opened ReadWrite only to change its
            // modification time.
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(c.written, QFileDevice::FileModificationTime));
        }
        if (c.kept) expected << name;
    }
    EXPECT_EQ(RemoveStaleTempFiles(Path("log.csv")), 2);
    QStringList entries = Entries();
    // Both lists are sorted so the comparison does not depend on the order entries are listed in.
    entries.sort();
    expected.sort();
    EXPECT_EQ(entries, expected);
}

// A disk that fills up half-way: the write fails with EFBIG after a partial write.
TEST_F(DurableFileTest, FullDiskLeavesTheOldFileAndNoTemporaryFile) {
    // The old file, at 3000 bytes, fits under the 4096-byte limit. The 20000-byte new content
    // cannot fit.
    const QByteArray old(3000, 'o');
    Put(Path("log.csv"), old);
    const QString path = Path("log.csv");
    // The lambda returns 0 on the expected failure, 1 if the write claimed success, and 2 if the
    // reason lacks the EFBIG text or the path.
    const int code = RunWithFileSizeLimit(4096, [&] {
        QString error;
        if (WriteFileDurably(path, QByteArray(20000, 'n'), &error)) return 1;
        return error.contains(SystemText(EFBIG)) && error.contains(path) ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << "1: reported success, 2: the reason does not say why";
    // After the failed write the old bytes must be intact and no temporary file may remain.
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(Entries(), QStringList{"log.csv"});
}

} // namespace
