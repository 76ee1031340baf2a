// Where the program finds its tables and keeps its settings: beside the executable in a build
// tree, share/qlmtester and the per-user data folder when installed.
#include "core/language.h"
#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class PathsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "paths_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app = new QCoreApplication(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("qlmtester"));
        // The per-user folders point into a test area, not the real home.
        QStandardPaths::setTestModeEnabled(true);
    }
    void SetUp() override { ASSERT_TRUE(root.isValid()); }
    void TearDown() override {
        SetProgramDir(QString());
        SetSettingsDir(QString());
        ForgetLanguageTables();
    }
    QString Make(const QString& rel) {
        const QString p = root.filePath(rel);
        QDir().mkpath(p);
        return p + QLatin1Char('/');
    }
    inline static QCoreApplication* app = nullptr;
    QTemporaryDir root;
};

TEST_F(PathsTest, AnInstalledProgramReadsShareAndKeepsSettingsPerUser) {
    const QString bin = Make(QStringLiteral("prefix/bin"));
    const QString def = Make(QStringLiteral("prefix/share/qlmtester/def"));
    QFile table(def + QStringLiteral("Lingue.csv"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write("STRX_WHERE;qui;installed\n");
    table.close();
    SetProgramDir(bin);
    EXPECT_TRUE(IsInstalled());
    EXPECT_EQ(QDir(DataDir()).canonicalPath(),
              QDir(root.filePath(QStringLiteral("prefix/share/qlmtester"))).canonicalPath());
    const QString user = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    EXPECT_EQ(QDir::cleanPath(SettingsDir()), QDir::cleanPath(user));
    EXPECT_TRUE(QDir(user).exists()); // made on first use
    EXPECT_EQ(FileDialogDir(), QDir::homePath() + QLatin1Char('/'));
    LanguageIndex = 1;
    EXPECT_EQ(LanguageText(QStringLiteral("STRX_WHERE")), QStringLiteral("installed"));
}

TEST_F(PathsTest, ABuildTreeKeepsEverythingBesideTheExecutable) {
    // A build tree also has bin/, but no share/qlmtester/def beside it.
    const QString bin = Make(QStringLiteral("build/bin"));
    Make(QStringLiteral("build/bin/def"));
    SetProgramDir(bin);
    EXPECT_FALSE(IsInstalled());
    EXPECT_EQ(DataDir(), bin);
    EXPECT_EQ(SettingsDir(), bin);
    EXPECT_EQ(FileDialogDir(), bin);
}

} // namespace
