/*
 * Keeps the connection record, the dialog's controls and the open port in step. LoadComConfig
 * reads the file, and ConfigToControls puts the record into the controls and reconnects.
 * StoreComConfig and SaveComConfig go the other way through ControlsToConfig and write the file.
 * FillPortLists builds the port lists and remembers, beside each shown entry, the port name it
 * stands for; selectPort and SelectedPort use that to translate between the two. SessionPort is a
 * run-only port that the cable selection prefers, and it is never written into the record.
 */
#include "comconfig.h"

#include "core/timing.h"

#include <thread>

#include "core/paths.h"
#include "serialchannel.h"

#include <QSerialPortInfo>
#include <QThread>

// Each piece before a comma is kept even when it is empty, and the tail only when it is longer
// than three characters: "COM1,,COM3" gives "COM1", "" and "COM3", while "COM1,X" gives only
// "COM1".
QStringList SplitPortListText(const QString& text) {
    QStringList out;
    qsizetype start = 0;
    for (;;) {
        const qsizetype comma = text.indexOf(QLatin1Char(','), start);
        if (comma < 0) break;
        out << text.mid(start, comma - start);
        start = comma + 1;
    }
    const QString last = text.mid(start);
    if (last.size() > 3) out << last;
    return out;
}

QString SystemPortListText() {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) names << info.portName();
    return names.join(QLatin1Char(','));
}

ComLink::ComLink(const TOrbModCom& props, SerialChannel& channel, ComControls& controls)
    : props_(props), channel_(channel), controls_(controls) {}

QString ComLink::FilePath() const {
    return SettingsDir() + props_.FileSaveCfg;
}

QStringList ComLink::ConnectionItems() const {
    QStringList items;
    if (props_.LocaleSerialePresente) items << props_.StrViaCavo;
    if (props_.ModemSerialePresente) items << props_.StrModem;
    return items;
}

bool ComLink::LoadComConfig() {
    bool ok = ReadComConfigFile(FilePath(), ComConfig);
    if (ok) ok = ConfigToControls(true);
    // The defaults replace a file that cannot be read, or one that asks for a modem this
    // installation lacks. The result stays false, so the caller knows the stored settings were not
    // used.
    if (!ok) {
        DefaultComConfig();
        ConfigToControls(true);
        // Kept for the next start; the port it names has just been opened.
        StoreComConfig();
    }
    return ok;
}

bool ComLink::StoreComConfig() {
    ControlsToConfig();
    // The technician chose and saved another port: from now on that one is used, and the run's
    // own port is no longer put back on a load or refresh.
    const bool cableChosen = controls_.ConnectionIndex() == 0 && props_.LocaleSerialePresente;
    if (cableChosen && !SessionPort.isEmpty() && !SessionPortSelected()) SessionPort.clear();
    return WriteComConfigFile(FilePath(), ComConfig);
}

bool ComLink::SaveComConfig() {
    const bool ok = StoreComConfig();
    ConnectSelected();
    return ok;
}

void ComLink::DefaultComConfig() {
    ComConfig.SetViaCavo(1);
    ComConfig.SetText(ComConfigRecord::CablePort, QStringLiteral("None"));
    ComConfig.SetText(ComConfigRecord::ModemPort, QStringLiteral("None"));
    ComConfig.SetText(ComConfigRecord::InitStr1, props_.ModemDefaultInitStr1);
    ComConfig.SetText(ComConfigRecord::InitStr2, props_.ModemDefaultInitStr2);
    ComConfig.SetText(ComConfigRecord::InitStr3, props_.ModemDefaultInitStr3);
    ComConfig.SetText(ComConfigRecord::DialStr, props_.ModemDefaultDialStr);
}

// Goes through names_ so that a shown entry such as "ttyUSB0 (adapter)" yields only the port name.
QString ComLink::SelectedPort(ComControls::PortList l) const {
    const int i = controls_.PortIndex(l);
    const QStringList items = controls_.PortItems(l);
    if (i < 0 || i >= items.size()) return {};
    // Lists filled by someone else stand for their own texts.
    return items == texts_[l] ? names_[l][i] : items[i];
}

void ComLink::ControlsToConfig() {
    ComConfig.SetViaCavo(controls_.ConnectionIndex() == 0 && props_.LocaleSerialePresente ? 1 : 0);
    const QString cable = SelectedPort(ComControls::CableList);
    // While the session port is selected, the record's cable port keeps the value it was read
    // with, so the run-only choice never reaches the file.
    if (SessionPort.isEmpty() || cable != SessionPort)
        ComConfig.SetPortName(ComConfigRecord::CablePort, cable);
    ComConfig.SetPortName(ComConfigRecord::ModemPort, SelectedPort(ComControls::ModemList));
    ComConfig.SetText(ComConfigRecord::InitStr1, controls_.CommandText(0));
    ComConfig.SetText(ComConfigRecord::InitStr2, controls_.CommandText(1));
    ComConfig.SetText(ComConfigRecord::InitStr3, controls_.CommandText(2));
    ComConfig.SetText(ComConfigRecord::DialStr, controls_.CommandText(3));
}

void ComLink::selectPort(ComControls::PortList list, ComConfigRecord::Field field) {
    const QString stored = ComConfig.Text(field);
    if (filled_) {
        QStringList names = baseNames_, texts = baseTexts_;
        // An unplugged adapter's stable name stays chosen and stored, shown as absent, so that
        // no other adapter takes its place unnoticed.
        if (stored != QLatin1String("None") && !names.contains(stored) &&
            IsStablePortName(stored, byIdFolder())) {
            names << stored;
            texts << QStringLiteral("%1 (%2)").arg(stored, props_.StrPortaAssente);
        }
        // The control is refilled only when its entries differ; a refill can clear its selection,
        // which is set again below.
        if (controls_.PortItems(list) != texts) controls_.SetPortItems(list, texts);
        names_[list] = names;
        texts_[list] = texts;
    }
    const QStringList items = filled_ ? names_[list] : controls_.PortItems(list);
    // With the lists filled, entry 0 is "None". A stored port that is no longer listed, and was
    // not added above as absent, falls back to entry 0 and the record forgets it; an empty list
    // leaves nothing selected.
    int index = stored == QLatin1String("None") ? 0 : items.indexOf(stored);
    if (index < 0 || index >= items.size()) {
        index = 0;
        ComConfig.SetText(field, QStringLiteral("None"));
    }
    controls_.SetPortIndex(list, items.isEmpty() ? -1 : index);
}

bool ComLink::SessionPortSelected() const {
    return !SessionPort.isEmpty() && SelectedPort(ComControls::CableList) == SessionPort;
}

bool ComLink::ConfigToControls(bool keepSessionPort) {
    if (ComConfig.ViaCavo() != 0) {
        controls_.SetConnectionIndex(0);
        controls_.SetTestButtonsVisible(false);
    } else {
        // This is refused before any control changes, so a modem record on a cable-only
        // installation leaves the dialog untouched.
        if (!props_.ModemSerialePresente) return false;
        // The selector lists the cable first only when it exists, so the modem is entry 1, or
        // entry 0 when there is no cable.
        controls_.SetConnectionIndex(props_.LocaleSerialePresente ? 1 : 0);
        controls_.SetTestButtonsVisible(true);
    }
    selectPort(ComControls::CableList, ComConfigRecord::CablePort);
    selectPort(ComControls::ModemList, ComConfigRecord::ModemPort);
    // The session port overrides the stored cable port only when it appears in the cable list;
    // otherwise the choice made by selectPort stands.
    if (keepSessionPort && !SessionPort.isEmpty() && ComConfig.ViaCavo() != 0) {
        const int i = (filled_ ? names_[ComControls::CableList] : controls_.PortItems(ComControls::CableList))
                          .indexOf(SessionPort);
        if (i >= 0) controls_.SetPortIndex(ComControls::CableList, i);
    }
    controls_.SetCommandText(0, ComConfig.Text(ComConfigRecord::InitStr1));
    controls_.SetCommandText(1, ComConfig.Text(ComConfigRecord::InitStr2));
    controls_.SetCommandText(2, ComConfig.Text(ComConfigRecord::InitStr3));
    controls_.SetCommandText(3, ComConfig.Text(ComConfigRecord::DialStr));
    ConnectSelected();
    return true;
}

void ComLink::FillPortLists() {
    controls_.SetBusy(true);
    // The system lists a port that was just closed only after a pause.
    if (channel_.IsOpen()) {
        channel_.Close();
        std::this_thread::sleep_for(Timing().PortListSettle);
    }
    // Entries run "None", then the extra ports, then the system's ports that are not already among
    // the extras; names and texts keep the same index for each entry.
    QStringList names{QStringLiteral("None")};
    names << ExtraPorts;
    for (const QString& n : SplitPortListText(PortListSource()))
        if (!ExtraPorts.contains(n)) names << n;
    QStringList texts = names;
    // Stable names after the plain ones, with the adapter's product name where there is one.
    for (const StablePort& p : ListStablePorts(byIdFolder(), PortDescription)) {
        if (names.contains(p.path)) continue;
        names << p.path;
        texts << (p.description.isEmpty() ? p.path : QStringLiteral("%1 (%2)").arg(p.path, p.description));
    }
    // Both lists start from this base, and selectPort may later add an absent stored port to
    // either of them. The channel stays closed until the next ConnectSelected.
    filled_ = true;
    baseNames_ = names;
    baseTexts_ = texts;
    for (auto list : {ComControls::CableList, ComControls::ModemList}) {
        controls_.SetPortItems(list, texts);
        names_[list] = names;
        texts_[list] = texts;
    }
    controls_.SetBusy(false);
}

void ComLink::ConnectSelected() {
    const bool cable = controls_.ConnectionIndex() == 0 && props_.LocaleSerialePresente;
    const bool session = SessionPortSelected();
    // Index 0 means the cable only on an installation that has one; every other choice opens the
    // modem port with the modem line settings. The session port is opened only while it is the
    // selected cable entry.
    if (cable)
        channel_.OpenPort(session ? SessionPort : ComConfig.Text(ComConfigRecord::CablePort),
                          props_.LocaleComBaud, props_.LocaleComParity, props_.LocaleComDatabits,
                          props_.LocaleComStopbits);
    else
        channel_.OpenPort(ComConfig.Text(ComConfigRecord::ModemPort), props_.ModemComBaud,
                          props_.ModemComParity, props_.ModemComDatabits, props_.ModemComStopbits);
    // Reconnected runs even when the port failed to open.
    if (channel_.IsOpen()) channel_.RaiseModemLines();
    if (Reconnected) Reconnected();
}
