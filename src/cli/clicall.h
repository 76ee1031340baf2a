#pragma once
// What a qlm-cli command's run function is given: the words after the command's name, the
// global options, and the controller's line once the command has read its words and asks for it.
#include "cli/cliout.h"
#include "link/lineconfig.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class DeviceLink;

// Which port a command opens.
enum class CliPort {
    None,  // no device: files and the line server
    Cable, // the controller on the cable port: --port, or the one stored in configcom.cfg
    Modem, // the modem on the modem port: --port, or the stored one (the modem module opens it)
};

class CliCall {
  public:
    // `args`: the words after the command's first word ("add --title T" for "notes add ...").
    CliCall(QStringList args, QString port, std::optional<BaudRate> baud, CliPort use);
    ~CliCall();
    CliCall(const CliCall&) = delete;
    CliCall& operator=(const CliCall&) = delete;

    const QStringList& Args() const { return args_; }
    // --port; once connected, the port in use.
    const QString& Port() const { return port_; }
    std::optional<BaudRate> Baud() const { return baud_; }
    // Opens the cable port and starts the receiver: ExitOk, or the exit code after the message.
    // Called once the command line is checked completely, so a wrong one never touches the port.
    int Connect();
    // Connect, then the model (4 attempts): for the commands whose request depends on it.
    int ConnectAndIdentify();
    // After Connect.
    DeviceLink& Link() { return *link_; }
    // The message of a device that did not answer the type request.
    int NoTypeAnswer() const;

  private:
    QStringList args_;
    QString port_;
    std::optional<BaudRate> baud_;
    CliPort use_;
    std::unique_ptr<DeviceLink> link_;
};
