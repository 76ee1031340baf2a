/*
 * Keeps the bench's identity in station.cfg as "key=value" lines. ParseStationSettings normalises
 * the id, and an invalid id is dropped. LoadStationSettings reads the file first without the lock
 * and takes the lock only when an id has to be made. NewStationId always works under the same
 * ".lock" file, so the two cannot make rival ids. The fingerprint and the host-name default are
 * filled in after saving, so they are never written to the file.
 */
#include "core/stationsettings.h"

#include "core/durablefile.h"
#include "core/filelock.h"
#include "core/optionsrecord.h"
#include "core/paths.h"
#include "core/timing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>

namespace {

bool ValidId(const QString& id) {
    return !QUuid::fromString(id).isNull();
}

bool HasLineBreak(const QString& s) {
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

// `exists` is set before the open, so a caller can tell a missing file from an unreadable one;
// both yield default settings.
StationSettings ReadFile(const QString& path, bool* exists) {
    QFile f(path);
    *exists = f.exists();
    if (!f.open(QIODevice::ReadOnly)) return {};
    // A settings file is a few lines; anything larger is not ours.
    return ParseStationSettings(f.read(64 * 1024));
}

} // namespace

QString StationFingerprint() {
    // Without a machine id (some containers) the host name stands in for it.
    QByteArray machine = QSysInfo::machineUniqueId();
    if (machine.isEmpty()) machine = QSysInfo::machineHostName().toUtf8();
    // canonicalPath is empty when the folder does not exist, and the path as given is then hashed
    // instead.
    const QString dir = QDir(SettingsDir()).canonicalPath();
    const QByteArray digest = QCryptographicHash::hash("qlm-station\n" + machine + '\n' +
                                                           (dir.isEmpty() ? SettingsDir() : dir).toUtf8(),
                                                       QCryptographicHash::Sha256);
    // The digest is cut to its first 32 hex characters, which is 128 bits.
    return QString::fromLatin1(digest.toHex().left(32));
}

QString StationSettingsPath() {
    return SettingsDir() + QStringLiteral("station.cfg");
}

StationSettings ParseStationSettings(const QByteArray& text) {
    StationSettings s;
    for (const auto& [key, value] : SettingsLines(text)) {
        if (key == "id")
            s.Id = value;
        else if (key == "name")
            s.Name = value;
        else if (key == "server")
            s.Server = value;
    }
    // An id in any form QUuid accepts, braces included, is stored without braces. Anything else
    // leaves the id empty, which makes the loader create a new one.
    if (!ValidId(s.Id))
        s.Id.clear();
    else
        s.Id = QUuid::fromString(s.Id).toString(QUuid::WithoutBraces);
    return s;
}

QByteArray FormatStationSettings(const StationSettings& s) {
    return "id=" + s.Id.toUtf8() + "\nname=" + s.Name.toUtf8() + "\nserver=" + s.Server.toUtf8() + "\n";
}

bool SaveStationSettings(const StationSettings& s, QString* error) {
    // Line breaks would split a value into extra lines and corrupt the file's keys.
    if (!ValidId(s.Id) || HasLineBreak(s.Name) || HasLineBreak(s.Server)) {
        if (error) *error = QStringLiteral("invalid station settings");
        return false;
    }
    return WriteFileDurably(StationSettingsPath(), FormatStationSettings(s), error);
}

StationSettings LoadStationSettings(QString* error) {
    const QString path = StationSettingsPath();
    bool exists = false;
    StationSettings s = ReadFile(path, &exists);
    // The first read takes no lock, so the usual case, a file that already has an id, costs no
    // lock file.
    if (s.Id.isEmpty()) {
        FileLock lock(path + QStringLiteral(".lock"));
        QString why;
        const FileLock::Result got = lock.Acquire(Timing().FileLockWait, &why);
        // Going on without the lock still gives this run an id. It is just not saved.
        const bool locked = got == FileLock::Result::Acquired;
        // Another program may have made the id while this one waited for the lock.
        s = ReadFile(path, &exists);
        if (s.Id.isEmpty()) {
            s.Id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            // Saving comes before the host-name default is set, so an empty name stays empty in
            // the file.
            const bool saved = locked && SaveStationSettings(s, &why);
            // A lock that could not be made at all (a missing or read-only folder) says why.
            if (!saved && error)
                *error = got == FileLock::Result::Busy
                             ? QStringLiteral("station.cfg is locked by another program")
                             : why;
        }
    }
    if (s.Name.isEmpty()) s.Name = QSysInfo::machineHostName();
    s.Fingerprint = StationFingerprint();
    return s;
}

bool NewStationId(StationSettings* settings, QString* error) {
    const QString path = StationSettingsPath();
    FileLock lock(path + QStringLiteral(".lock"));
    QString why;
    // Unlike the loader, this refuses without the lock, so there is never an unsaved second id. An
    // empty reason means the lock is busy.
    if (lock.Acquire(Timing().FileLockWait, &why) != FileLock::Result::Acquired) {
        if (error) *error = why.isEmpty() ? QStringLiteral("station.cfg is locked by another program") : why;
        return false;
    }
    bool exists = false;
    StationSettings s = ReadFile(path, &exists);
    // A file that is there but cannot be read would lose its name and server.
    if (exists && !QFileInfo(path).isReadable()) {
        if (error) *error = QStringLiteral("station.cfg cannot be read");
        return false;
    }
    s.Id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!SaveStationSettings(s, error)) return false;
    if (s.Name.isEmpty()) s.Name = QSysInfo::machineHostName();
    s.Fingerprint = StationFingerprint();
    *settings = s;
    return true;
}
