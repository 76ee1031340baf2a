/*
 * Works out the program, data, settings and file-dialog folders, each ending in '/'. The
 * build-tree and installed layouts are told apart by IsInstalled. The override strings, set by
 * SetProgramDir and SetSettingsDir, take precedence while they are not empty.
 */
#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString programDirOverride;
QString settingsDirOverride;

// An empty string stays empty, so passing "" to SetProgramDir or SetSettingsDir removes the
// override.
QString withSlash(QString d) {
    if (!d.isEmpty() && !d.endsWith(QLatin1Char('/'))) d += QLatin1Char('/');
    return d;
}

QString installedDataDir() {
    // For example, a ProgramDir of "/usr/bin/" gives "/usr/share/qlmtester/".
    return QDir::cleanPath(ProgramDir() + QStringLiteral("../share/qlmtester")) + QLatin1Char('/');
}

QString userDataDir() {
    const QString user = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The folder is created on every call, so callers can write into it at once.
    QDir().mkpath(user);
    return withSlash(user);
}
} // namespace

QString ProgramDir() {
    if (!programDirOverride.isEmpty()) return programDirOverride;
    return withSlash(QCoreApplication::applicationDirPath());
}

bool IsInstalled() {
    const QString dir = ProgramDir();
    return QDir(dir).dirName() == QLatin1String("bin") && QFileInfo(installedDataDir() + "def").isDir();
}

QString DataDir() {
    return IsInstalled() ? installedDataDir() : ProgramDir();
}

QString SettingsDir() {
    if (!settingsDirOverride.isEmpty()) return settingsDirOverride;
    if (IsInstalled()) return userDataDir();
    const QString dir = ProgramDir();
    // A build tree in a read-only place falls back to the per-user folder.
    if (QFileInfo(dir).isWritable()) return dir;
    return userDataDir();
}

QString FileDialogDir() {
    return IsInstalled() ? withSlash(QDir::homePath()) : ProgramDir();
}

void SetProgramDir(const QString& dir) {
    programDirOverride = withSlash(dir);
}
void SetSettingsDir(const QString& dir) {
    settingsDirOverride = withSlash(dir);
}
