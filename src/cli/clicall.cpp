/*
 * Gives a qlm-cli command its words and global options, and opens the controller's line on
 * request. Connect takes the port from --port or else from the stored cable-port setting. It opens
 * it at the given baud (9600 by default), no parity, 8 data bits and one stop bit, then starts the
 * receiver. ConnectAndIdentify adds the model check on top. Every failure is reported through
 * CliFail, whose exit code is returned, so ExitOk (zero) means success.
 */
#include "cli/clicall.h"

#include "core/paths.h"
#include "link/comconfig.h"
#include "link/serialchannel.h"
#include "protocol/devicelink.h"
#include "protocol/devicestate.h"
#include "station/identify.h"

namespace {

QString openErrorReason(const SerialChannel& ch) {
    switch (ch.LastOpenError()) {
    case QSerialPort::PermissionError:
        return QStringLiteral(
            "permission denied or the port is in use (the user must be in the group that owns "
            "the device, usually 'dialout', and no other program may hold it)");
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("no such device");
    case QSerialPort::OpenError:
        return QStringLiteral("it is already open");
    default:
        // An empty text becomes "unknown error", so the message never ends in a bare colon.
        return ch.LastOpenErrorText().isEmpty() ? QStringLiteral("unknown error") : ch.LastOpenErrorText();
    }
}

} // namespace

CliCall::CliCall(QStringList args, QString port, std::optional<BaudRate> baud, CliPort use)
    : args_(std::move(args)), port_(std::move(port)), baud_(baud), use_(use) {}

CliCall::~CliCall() = default;

int CliCall::Connect() {
    // The table says which commands use the cable; any other asking is a fault of this program.
    if (use_ != CliPort::Cable)
        return CliFail(ExitUsage, QStringLiteral("this command does not use the cable port"));
    // An empty port means --port was not given; a stored "None" counts as no port chosen.
    if (port_.isEmpty()) {
        const QString path = SettingsDir() + TOrbModCom().FileSaveCfg;
        ComConfigRecord rec;
        if (!ReadComConfigFile(path, rec))
            return CliFail(ExitFile, QStringLiteral("cannot read %1; give the port with --port").arg(path));
        port_ = rec.Text(ComConfigRecord::CablePort);
        if (port_.isEmpty() || port_ == QLatin1String("None"))
            return CliFail(
                ExitPort,
                QStringLiteral("no cable port is chosen in %1; give the port with --port").arg(path));
    }
    // Link() dereferences link_, so it may only be used after Connect has got this far.
    link_ = std::make_unique<DeviceLink>();
    SerialChannel& channel = link_->Channel();
    channel.OpenPort(port_, baud_.value_or(br__9600), pNone, db8bits, sbOne);
    if (!channel.IsOpen())
        return CliFail(ExitPort,
                       QStringLiteral("cannot open port %1: %2").arg(port_, openErrorReason(channel)));
    // The modem lines are raised after the open and before the receiver starts.
    channel.RaiseModemLines();
    link_->SetReceiving(true);
    link_->WaitUntilListening(1000);
    return ExitOk;
}

int CliCall::NoTypeAnswer() const {
    return CliFail(ExitDevice, QStringLiteral("the device on %1 did not answer the type request").arg(port_));
}

int CliCall::ConnectAndIdentify() {
    // A non-zero rc means Connect has already printed its message.
    if (const int rc = Connect()) return rc;
    switch (IdentifyAndCheckModel()) {
    case ModelCheck::NoAnswer:
        return NoTypeAnswer();
    case ModelCheck::UnknownType:
        // The unknown type is shown as its number.
        return CliFail(ExitDevice, QStringLiteral("the device on %1 reported an unknown type %2")
                                       .arg(port_)
                                       .arg(int(DeviceState.DeviceType)));
    case ModelCheck::Known:
        break;
    }
    return ExitOk;
}
