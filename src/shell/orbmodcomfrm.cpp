/*
 * Implements the connection-settings window, which holds the widgets while link_ holds the logic.
 * link_ is built with the owner's settings, the channel and this window, and it drives the window
 * through setters such as SetPortItems, SetConnectionIndex and SetCommandText. The window owns a
 * modem thread on the same channel; link_.Reconnected hands it the current configuration after
 * each reconnection. Closing connects the selected port, but not while a job is running. The
 * destructor detaches the callback, ends the thread and closes the channel. Captions come from the
 * owner's Str fields, which the options window fills.
 */
#include "orbmodcomfrm.h"

#include "core/dialogs.h"
#include "link/orbthreadcom.h"
#include "orbtestmodemfrm.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <algorithm>

namespace {
constexpr int kPortBoxWidth = 260;
} // namespace

TOrbModComFrm::TOrbModComFrm(TOrbModCom& owner, SerialChannel& channel, const QStringList& extraPorts,
                             const QString& sessionPort, QWidget* parent)
    : TFormDialog(parent), owner_(owner), channel_(channel), link_(owner, channel_, *this) {
    setObjectName(QStringLiteral("OrbModComFrm"));
    setWindowTitle(QStringLiteral("Set Comunicazione"));
    // Room for a stable port name (/dev/serial/by-id/...) in the port boxes.
    setFixedSize(630, 400);

    // Every button sits in the column at x 490 and is 110 by 25.
    auto button = [this](const QString& name, const QString& text, int top) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setGeometry(490, top, 110, 25);
        b->setAutoDefault(false);
        return b;
    };
    SaveBtn = button(QStringLiteral("SaveBtn"), QStringLiteral("&Salva"), 25);
    ReadBtn = button(QStringLiteral("ReadBtn"), QStringLiteral("&Leggi"), 75);
    DefaultDataBtn = button(QStringLiteral("DefaultDataBtn"), QStringLiteral("&Default"), 150);
    TestModemBtn = button(QStringLiteral("TestModemBtn"), QStringLiteral("&Test Modem"), 200);
    TestSegnaleModemBtn =
        button(QStringLiteral("TestSegnaleModemBtn"), QStringLiteral("&Test Segnale Modem"), 250);
    EsciBtn = button(QStringLiteral("EsciBtn"), QStringLiteral("&Esci"), 300);
    // Shown only while the stored connection kind is the modem.
    TestModemBtn->hide();
    TestSegnaleModemBtn->hide();

    ConnessioneCB = new QGroupBox(QStringLiteral("Connessione"), this);
    ConnessioneCB->setObjectName(QStringLiteral("ConnessioneCB"));
    ConnessioneCB->setGeometry(25, 25, 440, 300);
    TipoConnessione = new QGroupBox(QStringLiteral("Tipo Connessione"), ConnessioneCB);
    TipoConnessione->setObjectName(QStringLiteral("TipoConnessione"));
    TipoConnessione->setGeometry(25, 25, 395, 80);
    kindGroup_ = new QButtonGroup(this);

    ComViaCavo = new QComboBox(ConnessioneCB);
    ComViaCavo->setObjectName(QStringLiteral("ComViaCavo"));
    ComViaCavo->setGeometry(150, 45, kPortBoxWidth, 22);
    ComViaCavo->setMaxVisibleItems(4);
    ComViaModem = new QComboBox(ConnessioneCB);
    ComViaModem->setObjectName(QStringLiteral("ComViaModem"));
    ComViaModem->setGeometry(150, 75, kPortBoxWidth, 22);
    ComViaModem->setMaxVisibleItems(9);
    // The tooltip follows the current text, so hovering shows a long port name in full.
    for (QComboBox* c : {ComViaCavo, ComViaModem}) {
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        connect(c, &QComboBox::currentTextChanged, c, &QWidget::setToolTip);
    }
    // The connection-kind group overlaps the combos (x 25 to 420, y 25 to 105 inside the frame),
    // so raising them keeps them above it.
    ComViaCavo->raise();
    ComViaModem->raise();

    RefreshCom = new QPushButton(QStringLiteral("&Refresh Com"), ConnessioneCB);
    RefreshCom->setObjectName(QStringLiteral("RefreshCom"));
    RefreshCom->setGeometry(150, 120, 100, 25);
    RefreshCom->setAutoDefault(false);

    const char* labels[] = {"Str. Iniz. 1 Modem", "Str. Iniz. 2 Modem", "Str. Iniz. 3 Modem",
                            "Str. Dial Modem"};
    QLineEdit** edits[] = {&StrInit1Modem, &StrInit2Modem, &StrInit3Modem, &StrDialModem};
    QLabel** labelWidgets[] = {&StrInit1ModemLabel, &StrInit2ModemLabel, &StrInit3ModemLabel,
                               &StrDialModemLabel};
    // Four rows at y 160, 190, 220 and 250, each edit limited to 15 characters.
    for (int i = 0; i < 4; ++i) {
        *edits[i] = new QLineEdit(ConnessioneCB);
        (*edits[i])->setMaxLength(15);
        (*edits[i])->setGeometry(150, 160 + 30 * i, 100, 22);
        *labelWidgets[i] = new QLabel(QString::fromLatin1(labels[i]), ConnessioneCB);
        (*labelWidgets[i])->setGeometry(25, 160 + 30 * i, 120, 22);
    }

    connect(SaveBtn, &QPushButton::clicked, this, &TOrbModComFrm::SaveBtnClick);
    connect(ReadBtn, &QPushButton::clicked, this, &TOrbModComFrm::ReadBtnClick);
    connect(DefaultDataBtn, &QPushButton::clicked, this, &TOrbModComFrm::DefaultDataBtnClick);
    connect(RefreshCom, &QPushButton::clicked, this, &TOrbModComFrm::RefreshComClick);
    connect(TestModemBtn, &QPushButton::clicked, this, &TOrbModComFrm::TestModemBtnClick);
    connect(TestSegnaleModemBtn, &QPushButton::clicked, this, &TOrbModComFrm::TestSegnaleModemBtnClick);
    connect(EsciBtn, &QPushButton::clicked, this, &QDialog::reject);

    // Both are set before the port lists are filled for the first time.
    link_.ExtraPorts = extraPorts;
    link_.SessionPort = sessionPort;
    rebuildConnectionChoices();
    link_.FillPortLists();
    // The modem thread follows every reconnection; it polls only while the stored kind is modem.
    threadCom_ = std::make_unique<TOrbThreadCom>(channel_, owner_);
    link_.Reconnected = [this] {
        threadCom_->SetComConfig(link_.ComConfig);
        threadCom_->Modem().Reset();
    };
    link_.LoadComConfig();
}

void TOrbModComFrm::TestModemBtnClick() {
    // Up to the modem's whole wait: nothing may close the port or start another test meanwhile.
    RunJob([this] { return TestModem(link_, *threadCom_); },
           [](bool ok) {
               if (ok)
                   Dialogs().Information(QStringLiteral("Modem OK."));
               else
                   Dialogs().Error(QStringLiteral("Modem NON OK."));
           });
}

// Runs the signal test modally on the same channel and modem thread. The window lives on the stack
// and is destroyed when exec returns.
void TOrbModComFrm::TestSegnaleModemBtnClick() {
    TOrbTestModemFrm window(owner_, channel_, *threadCom_, this);
    window.exec();
}

// The callback is cleared first, so no reconnection reaches the thread while it is being
// destroyed. The thread ends before the channel closes.
TOrbModComFrm::~TOrbModComFrm() {
    link_.Reconnected = nullptr;
    threadCom_.reset();
    channel_.Close();
}

// i must be 0 to 3: the three init strings, then the dial string.
QLineEdit* TOrbModComFrm::command(int i) const {
    QLineEdit* const e[] = {StrInit1Modem, StrInit2Modem, StrInit3Modem, StrDialModem};
    return e[i];
}

// Old radio buttons are removed from the group and deleted before new ones are made. Each button's
// id is its position, so checkedId gives the index. Rows fall at 20 + 30*i: two items sit at y 20
// and 50, inside the group's height of 80. The first item is checked by default.
void TOrbModComFrm::SetConnectionItems(const QStringList& items) {
    for (QRadioButton* b : kindItems_) {
        kindGroup_->removeButton(b);
        delete b;
    }
    kindItems_.clear();
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], TipoConnessione);
        b->setGeometry(10, 20 + 30 * i, 110, 22);
        b->show();
        kindGroup_->addButton(b, i);
        kindItems_ << b;
    }
    if (!kindItems_.isEmpty()) kindItems_.first()->setChecked(true);
}

int TOrbModComFrm::ConnectionIndex() const {
    // -1 when no button is checked, which can happen only when there are no items.
    return kindGroup_->checkedId();
}

void TOrbModComFrm::SetConnectionIndex(int index) {
    // An index outside the items is ignored and the current choice stays.
    if (index >= 0 && index < kindItems_.size()) kindItems_[index]->setChecked(true);
}

// The drop-down's minimum width is the widest entry plus two scroll-bar extents. An entry 300
// pixels wide, with a 16-pixel extent, gives 332. Selection is reset to -1, so no port is chosen
// until the link sets one.
void TOrbModComFrm::SetPortItems(PortList l, const QStringList& items) {
    QComboBox* c = list(l);
    c->clear();
    c->addItems(items);
    // Stable port names are long for the narrow list: its drop-down opens as wide as the longest
    // entry, and every entry shows whole as its tip.
    int widest = 0;
    for (int i = 0; i < items.size(); ++i) {
        c->setItemData(i, items[i], Qt::ToolTipRole);
        widest = std::max(widest, c->fontMetrics().horizontalAdvance(items[i]));
    }
    c->view()->setMinimumWidth(widest + 2 * c->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    c->setCurrentIndex(-1);
}

QStringList TOrbModComFrm::PortItems(PortList l) const {
    QStringList items;
    for (int i = 0; i < list(l)->count(); ++i) items << list(l)->itemText(i);
    return items;
}

int TOrbModComFrm::PortIndex(PortList l) const {
    return list(l)->currentIndex();
}
void TOrbModComFrm::SetPortIndex(PortList l, int index) {
    list(l)->setCurrentIndex(index);
}
QString TOrbModComFrm::CommandText(int i) const {
    return command(i)->text();
}
void TOrbModComFrm::SetCommandText(int i, const QString& text) {
    command(i)->setText(text);
}

void TOrbModComFrm::SetTestButtonsVisible(bool visible) {
    TestModemBtn->setVisible(visible);
    TestSegnaleModemBtn->setVisible(visible);
}

// Qt stacks override cursors, so every busy call needs a matching non-busy call.
void TOrbModComFrm::SetBusy(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TOrbModComFrm::ApplyComCaptions() {
    setWindowTitle(owner_.StrTitolo);
    ConnessioneCB->setTitle(owner_.StrConnessione);
    TipoConnessione->setTitle(owner_.StrTipoConnessione);
    StrInit1ModemLabel->setText(owner_.StrModemInitStr1);
    StrInit2ModemLabel->setText(owner_.StrModemInitStr2);
    StrInit3ModemLabel->setText(owner_.StrModemInitStr3);
    StrDialModemLabel->setText(owner_.StrModemDialStr);
    SaveBtn->setText(owner_.StrSalvaBtn);
    ReadBtn->setText(owner_.StrLeggiBtn);
    DefaultDataBtn->setText(owner_.StrDefaultBtn);
    // The test buttons keep their design captions when the owner's text is empty.
    if (!owner_.StrTestModemBtn.isEmpty()) TestModemBtn->setText(owner_.StrTestModemBtn);
    if (!owner_.StrTestSegnaleModemBtn.isEmpty()) TestSegnaleModemBtn->setText(owner_.StrTestSegnaleModemBtn);
    EsciBtn->setText(owner_.StrEsciBtn);
}

// The port combos and modem fields follow what the owner reports as present. With both kinds
// present, the cable box is at y 45, the modem box at y 75, and the kind group is 80 high. With
// only one kind, its box is at y 45 and the group is 50 high, enough for one radio row.
void TOrbModComFrm::rebuildConnectionChoices() {
    SetConnectionItems(link_.ConnectionItems());
    ComViaCavo->setVisible(owner_.LocaleSerialePresente);
    const bool modem = owner_.ModemSerialePresente;
    ComViaModem->setVisible(modem);
    for (QWidget* w : std::initializer_list<QWidget*>{StrInit1Modem, StrInit2Modem, StrInit3Modem,
                                                      StrDialModem, StrInit1ModemLabel, StrInit2ModemLabel,
                                                      StrInit3ModemLabel, StrDialModemLabel})
        w->setVisible(modem);
    SetTestButtonsVisible(modem);
    const bool both = owner_.LocaleSerialePresente && modem;
    ComViaCavo->move(150, 45);
    ComViaModem->move(150, both ? 75 : 45);
    TipoConnessione->resize(395, both ? 80 : 50);
}

// Choices are rebuilt on each showing, and the stored configuration is reloaded, so edits left
// unsaved are dropped.
void TOrbModComFrm::FormShow() {
    ApplyComCaptions();
    rebuildConnectionChoices();
    link_.LoadComConfig();
}

// While a job runs, closing is refused outright. Otherwise the selected port is connected before
// the window closes, whether through Esci's reject or an accept.
void TOrbModComFrm::done(int r) {
    if (JobRunning()) return;
    link_.ConnectSelected();
    TFormDialog::done(r);
}

// Reloads the stored configuration, discarding edits in the controls.
void TOrbModComFrm::ReadBtnClick() {
    link_.LoadComConfig();
}

void TOrbModComFrm::SaveBtnClick() {
    // The run's own port (simulator, --port) is never stored; it stays in use after a save.
    const bool session = link_.SessionPortSelected();
    // Stored, then shown again as stored, which connects: the port opens once.
    link_.StoreComConfig();
    link_.ConfigToControls(session);
}

// The defaults are only shown; they are stored when Save is pressed.
void TOrbModComFrm::DefaultDataBtnClick() {
    link_.DefaultComConfig();
    link_.ConfigToControls();
}

// The button is disabled while the lists are refilled. Whether the session port was selected is
// read first, so ConfigToControls can keep it selected.
void TOrbModComFrm::RefreshComClick() {
    RefreshCom->setEnabled(false);
    const bool session = link_.SessionPortSelected();
    link_.FillPortLists();
    link_.ConfigToControls(session);
    RefreshCom->setEnabled(true);
}
