#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString programDirOverride;
QString settingsDirOverride;

QString withSlash(QString d) {
    if (!d.isEmpty() && !d.endsWith(QLatin1Char('/'))) d += QLatin1Char('/');
    return d;
}
} // namespace

QString ProgramDir() {
    if (!programDirOverride.isEmpty()) return programDirOverride;
    return withSlash(QCoreApplication::applicationDirPath());
}

QString SettingsDir() {
    if (!settingsDirOverride.isEmpty()) return settingsDirOverride;
    const QString dir = ProgramDir();
    if (QFileInfo(dir).isWritable()) return dir;
    const QString user = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(user);
    return withSlash(user);
}

void SetProgramDir(const QString& dir) {
    programDirOverride = withSlash(dir);
}
void SetSettingsDir(const QString& dir) {
    settingsDirOverride = withSlash(dir);
}
