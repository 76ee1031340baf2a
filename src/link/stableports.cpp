/*
 * Turns the symlinks in a by-id folder into a list of ports sorted by link path. Each port carries
 * the device the link resolves to and an optional description from a function the caller passes
 * in. A second function tests whether a stored name lies under such a folder. The system's
 * description is found by matching the resolved device against the serial ports Qt lists.
 */
#include "stableports.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>

QString SystemByIdFolder() {
    return QStringLiteral("/dev/serial/by-id");
}

QString SystemPortDescription(const QString& device) {
    // The first listed port whose system location equals the resolved path gives the answer; when
    // none matches, the result is empty.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (info.systemLocation() != device) continue;
        return info.description().isEmpty() ? info.manufacturer() : info.description();
    }
    return {};
}

QList<StablePort> ListStablePorts(const QString& folder, QString (*describe)(const QString& device)) {
    QList<StablePort> ports;
    if (folder.isEmpty()) return ports;
    // System too: links to character devices must come through whatever the filter makes of them.
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QFileInfo link(it.next());
        if (!link.isSymLink()) continue;
        const QString device = link.canonicalFilePath(); // empty for a dangling link
        if (device.isEmpty() || QFileInfo(device).isDir()) continue;
        ports << StablePort{QDir::cleanPath(folder) + QLatin1Char('/') + link.fileName(), device,
                            describe ? describe(device).trimmed() : QString()};
    }
    // Sorting by link path makes the order independent of the order in which the directory
    // iterator returns entries.
    std::sort(ports.begin(), ports.end(),
              [](const StablePort& a, const StablePort& b) { return a.path < b.path; });
    return ports;
}

bool IsStablePortName(const QString& name, const QString& folder) {
    if (folder.isEmpty() || name.isEmpty()) return false;
    const QString prefix = QDir::cleanPath(folder) + QLatin1Char('/');
    // At least one character must follow the slash, so "/dev/serial/by-id/" alone is false, and so
    // is a name under a folder that merely shares the prefix without the slash.
    return name.startsWith(prefix) && name.size() > prefix.size();
}
