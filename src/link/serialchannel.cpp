#include "serialchannel.h"

#include "core/liveness.h"
#include "core/timing.h"

#include <algorithm>
#include <cstring>
#include <thread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <chrono>

namespace {
QHash<QString, QString>& aliases() {
    static QHash<QString, QString> map;
    return map;
}

#ifdef Q_OS_UNIX
// Removes the lock files QSerialPort keeps for the port `portName` ("LCK.." and the name with
// '_' for '/', in the lock folders) that no live program owns: empty for over a second (a holder
// killed while it wrote it) or naming a process of this machine that has ended (its number
// taken since by a process that started later). True when one went.
bool removeDeadPortLocks(QString name) {
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString folders[] = {QStringLiteral("/var/lock"),
                               QStringLiteral("/etc/locks"),
                               QStringLiteral("/var/spool/locks"),
                               QStringLiteral("/var/spool/uucp"),
                               QStringLiteral("/tmp"),
                               QStringLiteral("/var/tmp"),
                               QStringLiteral("/var/lock/lockdev"),
                               QStringLiteral("/run/lock"),
                               QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
    bool removed = false;
    for (const QString& folder : folders) {
        const QString path = folder + QStringLiteral("/LCK..") + name;
        const QByteArray encoded = QFile::encodeName(path);
        const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // A live holder keeps its lock file locked as well.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        const QList<QByteArray> lines = QByteArray(buf, n > 0 ? n : 0).split('\n');
        bool isPid = false;
        const qint64 pid = lines.value(0).trimmed().toLongLong(&isPid);
        bool dead = false;
        if (!isPid || pid <= 0) {
            const QDateTime modified = QFileInfo(path).lastModified();
            dead = modified.isValid() && modified.msecsTo(QDateTime::currentDateTime()) > 1000;
        } else {
            const QByteArray host = lines.value(2).trimmed();
            dead = (host.isEmpty() || host == QSysInfo::machineHostName().toUtf8()) &&
                   !FileWriterMayBeAlive(pid, QFileInfo(path).lastModified());
        }
        if (dead && ::unlink(encoded.constData()) == 0) removed = true;
        ::close(fd);
    }
    return removed;
}
#endif
} // namespace

SerialChannel::SerialChannel(QObject* parent) : QObject(parent), port_(new QSerialPort(this)) {
    port_->setFlowControl(QSerialPort::NoFlowControl);
    connect(port_, &QSerialPort::readyRead, this, &SerialChannel::ComPortRxData);
    connect(port_, &QSerialPort::errorOccurred, this, &SerialChannel::onError);
}

SerialChannel::~SerialChannel() {
    if (CurrentChannel() == this) SetCurrentChannel(nullptr);
    Close();
}

void SerialChannel::SetPortAlias(const QString& name, const QString& path) {
    aliases().insert(name, path);
}

QString SerialChannel::ResolvePort(const QString& name) {
    return aliases().value(name, name);
}

int SerialChannel::Unread() const {
    const int w = rxWrite_.load(std::memory_order_acquire);
    const int r = rxRead_.load(std::memory_order_acquire);
    return (w - r + RingSize) % RingSize;
}

int SerialChannel::RxByte() {
    std::lock_guard<std::mutex> lock(readLock_);
    const int r = rxRead_.load(std::memory_order_relaxed);
    if (rxWrite_.load(std::memory_order_acquire) == r) return -1;
    const int b = ring_[r];
    rxRead_.store(r + 1 == RingSize ? 0 : r + 1, std::memory_order_release);
    return b;
}

int SerialChannel::RxBytes(uint8_t* buf, int max) {
    std::lock_guard<std::mutex> lock(readLock_);
    const int r = rxRead_.load(std::memory_order_relaxed);
    const int w = rxWrite_.load(std::memory_order_acquire);
    const int n = std::min(max, (w - r + RingSize) % RingSize);
    if (n <= 0) return 0;
    // At most two pieces: up to the end of the ring, then from its start.
    const int first = std::min(n, RingSize - r);
    std::memcpy(buf, ring_ + r, static_cast<size_t>(first));
    std::memcpy(buf + first, ring_, static_cast<size_t>(n - first));
    rxRead_.store((r + n) % RingSize, std::memory_order_release);
    return n;
}

void SerialChannel::PushReceived(const char* data, qsizetype n) {
    if (n <= 0) return;
    const int w = rxWrite_.load(std::memory_order_relaxed);
    const int r = rxRead_.load(std::memory_order_acquire);
    const int room = (r - w - 1 + RingSize) % RingSize;
    // Full: the newest bytes are dropped, what is queued stays intact.
    const int take = static_cast<int>(std::min<qsizetype>(n, room));
    dropped_ += n - take;
    if (take > 0) {
        const int first = std::min(take, RingSize - w);
        std::memcpy(ring_ + w, data, static_cast<size_t>(first));
        std::memcpy(ring_, data + first, static_cast<size_t>(take - first));
        // Published after the bytes it covers.
        rxWrite_.store((w + take) % RingSize, std::memory_order_release);
    }
    ReceiveEvents().Notify();
}

void SerialChannel::ComPortRxData() {
    if (!port_->isOpen()) return;
    const QByteArray bytes = port_->readAll();
    if (!bytes.isEmpty()) PushReceived(bytes.constData(), bytes.size());
}

uint8_t SerialChannel::TxChar(uint8_t c) {
    std::lock_guard<std::mutex> lock(txLock_);
    if (port_->isOpen()) {
        const char ch = static_cast<char>(c);
        port_->write(&ch, 1);
        port_->flush();
    }
    return c;
}

void SerialChannel::PurgeCom() {
    // The port belongs to the GUI thread. The receiver's one purge at start drains the ring
    // only: clearing the port later, from a queued call, could drop a reply already on its way.
    if (QThread::currentThread() == thread()) clearPort();
    std::lock_guard<std::mutex> lock(readLock_);
    rxRead_.store(rxWrite_.load(std::memory_order_acquire), std::memory_order_release);
}

void SerialChannel::clearPort() {
    if (!port_->isOpen()) return;
    std::lock_guard<std::mutex> lock(txLock_);
    // What was written must leave before the purge: clearing the output queue would cut the tail
    // of a request just sent. flush() only hands bytes to the driver; tcdrain waits until the
    // line has sent them.
    port_->flush();
    while (port_->bytesToWrite() > 0 &&
           port_->waitForBytesWritten(static_cast<int>(Timing().Attempt.count()))) {
    }
#ifdef Q_OS_UNIX
    if (port_->handle() >= 0) ::tcdrain(port_->handle());
#endif
    // Only what came in is dropped: on a pseudo-terminal, flushing the output side discards
    // bytes the peer has not read yet, even after the drain.
    port_->clear(QSerialPort::Input);
}

bool SerialChannel::IsOpen() const {
    return port_->isOpen();
}
QString SerialChannel::Device() const {
    return port_->portName();
}

void SerialChannel::Close() {
    if (!port_->isOpen()) return;
    closing_ = true;
    port_->close();
    closing_ = false;
    closedAt_ = std::chrono::steady_clock::now();
    wasClosed_ = true;
}

void SerialChannel::OpenPort(const QString& device, BaudRate baud, Parity parity, DataBits dataBits,
                             StopBits stopBits) {
    if (port_->isOpen()) {
        PurgeCom();
        std::this_thread::sleep_for(Timing().PortCloseDrain);
        QCoreApplication::processEvents();
        Close();
    }
    lastOpenError_ = QSerialPort::NoError;
    lastOpenErrorText_.clear();
    chosen_ = device;
    if (device != QLatin1String("None")) {
        port_->setPortName(ResolvePort(device));
        port_->setBaudRate(BaudRateValue(baud));
        port_->setDataBits(ToQt(dataBits));
        port_->setParity(ToQt(parity));
        port_->setStopBits(ToQt(stopBits));
        PurgeCom();
        // Some adapters refuse a port opened again at once; a first open needs no pause.
        if (wasClosed_) {
            const auto settled = closedAt_ + Timing().PortOpenSettle;
            const auto now = std::chrono::steady_clock::now();
            if (now < settled) std::this_thread::sleep_for(settled - now);
        }
        bool opened = port_->open(QIODevice::ReadWrite);
#ifdef Q_OS_UNIX
        // A lock file left by a program that died is taken over, as a lock of nobody.
        if (!opened && port_->error() == QSerialPort::PermissionError &&
            removeDeadPortLocks(port_->portName())) {
            port_->clearError();
            opened = port_->open(QIODevice::ReadWrite);
        }
#endif
        if (opened) {
            // Settings are applied again once open: some drivers ignore them before.
            port_->setBaudRate(BaudRateValue(baud));
            PurgeCom();
        } else {
            lastOpenError_ = port_->error();
            lastOpenErrorText_ = port_->errorString();
            PurgeCom();
            std::this_thread::sleep_for(Timing().PortCloseDrain);
            Close();
        }
    }
    PurgeCom();
}

void SerialChannel::RaiseModemLines() {
    if (!port_->isOpen()) return;
    // A pseudo-terminal refuses both ("Inappropriate ioctl"); the link works without them.
    port_->setDataTerminalReady(true);
    port_->setRequestToSend(true);
    port_->clearError();
}

bool SerialChannel::SetDtr(bool on) {
    if (!port_->isOpen()) return false;
    const bool ok = port_->setDataTerminalReady(on);
    if (!ok) port_->clearError();
    return ok;
}

void SerialChannel::onError(QSerialPort::SerialPortError e) {
    if (closing_) return;
    if (e != QSerialPort::ReadError && e != QSerialPort::WriteError && e != QSerialPort::ResourceError)
        return;
    if (!port_->isOpen()) return;
    // A hung-up line floods read errors while the port stays open: close it once, outside the
    // port's own signal, and let the views see a silent link.
    if (lostPending_) return;
    lostPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, e] {
            lostPending_ = false;
            if (!port_->isOpen()) return;
            const QString device = port_->portName();
            // The port's own error text may still be the last refused line-control request.
            const QString reason = e == QSerialPort::ResourceError
                                       ? QStringLiteral("the device went away or the line hung up")
                                   : e == QSerialPort::ReadError ? QStringLiteral("reading failed")
                                                                 : QStringLiteral("writing failed");
            Close();
            emit portLost(device, reason);
        },
        Qt::QueuedConnection);
}
