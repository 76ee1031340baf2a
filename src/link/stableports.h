#pragma once
// Stable port names: the links in /dev/serial/by-id keep naming the same USB adapter whichever
// socket it is plugged into, where /dev/ttyUSB0 may become /dev/ttyUSB1.
#include <QList>
#include <QString>

struct StablePort {
    QString path;        // the link itself, what is stored and opened
    QString device;      // what it points to, resolved
    QString description; // the adapter's product name, empty when the system gives none
};

// "/dev/serial/by-id".
QString SystemByIdFolder();
// The product name the system reports for a serial device (its description, else its maker).
QString SystemPortDescription(const QString& device);

// The links of `folder` that lead to an existing device, by name. Anything else there (plain
// files, folders, dangling links) is left out; a missing or unreadable folder gives none.
QList<StablePort> ListStablePorts(const QString& folder, QString (*describe)(const QString& device));
// True when `name` is a path inside `folder` (whether or not it exists now).
bool IsStablePortName(const QString& name, const QString& folder);
