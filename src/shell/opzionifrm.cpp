/*
 * Implements the options window. The constructor lays the widgets out at fixed pixel positions,
 * creates the connection-settings window, applies captions and then loads the options. Language
 * and password come from config.cfg into LanguageIndex and the global Password. If that file
 * cannot be read, defaults are written back in its place. The bench name and line-server string
 * come from station.cfg through ShowStation and SaveStation. Saving checks any password change,
 * then the station, then writes the language, reloads Qt's translations and accepts.
 * ApplyOptionCaptions also copies translated texts into OrbModCom, where the connection window
 * picks them up when it is shown.
 */
#include "opzionifrm.h"

#include "core/dialogs.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/stationsettings.h"
#include "line/lineserver.h"
#include "shell/orbmodcomfrm.h"
#include "widgets/viewbase.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTranslator>
#include <algorithm>

// Shared through the extern in the header. LoadOptions fills it, DefaultOptions clears it,
// SaveBtnClick replaces it and SaveOptions writes it.
QString Password;

// One translator is kept in a function static, and each call removes and deletes the previous one
// first, so translators never pile up. The index maps into kLocales, so 0 loads Italian, 2 French,
// 3 Spanish and 4 German. For index 3 this looks for the qtbase file with the "_" prefix and the
// Spanish locale in Qt's translations directory. If that load fails, the new translator is deleted
// and none stays installed.
void ApplyQtTranslations(uint8_t languageIndex) {
    static QTranslator* current = nullptr;
    static const char* kLocales[] = {"it", "en", "fr", "es", "de"};
    if (current) {
        QCoreApplication::removeTranslator(current);
        delete current;
        current = nullptr;
    }
    // The removal runs before this return, so switching to index 1, or to anything above 4, drops
    // a translation installed earlier.
    if (languageIndex > 4 || languageIndex == 1) return; // Qt's own texts are English already
    auto* t = new QTranslator;
    if (t->load(QLocale(QString::fromLatin1(kLocales[languageIndex])), QStringLiteral("qtbase"),
                QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(t);
        current = t;
    } else {
        delete t;
    }
}

TOpzioniFrm::TOpzioniFrm(SerialChannel& channel, const QStringList& extraPorts, const QString& sessionPort,
                         QWidget* parent)
    : TFormDialog(parent) {
    setObjectName(QStringLiteral("OpzioniFrm"));
    setModal(true);
    resize(420, 400);

    // Every side button sits in the column at x 290 and starts 110 wide; ApplyOptionCaptions
    // widens them later. autoDefault is off, so focusing one of them does not make it the button
    // Enter presses.
    auto button = [this](const QString& name, const QString& text, int left, int top) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setGeometry(left, top, 110, 28);
        b->setAutoDefault(false);
        return b;
    };
    SaveBtn = button(QStringLiteral("SaveBtn"), QStringLiteral("&Salva"), 290, 20);
    ReadBtn = button(QStringLiteral("ReadBtn"), QStringLiteral("&Leggi"), 290, 60);
    SetupComBtn = button(QStringLiteral("SetupComBtn"), QStringLiteral("Setup &Com"), 290, 120);
    EsciBtn = button(QStringLiteral("EsciBtn"), QStringLiteral("&Esci"), 290, 210);

    OpzioniCB = new QGroupBox(QStringLiteral("Opzioni"), this);
    OpzioniCB->setObjectName(QStringLiteral("OpzioniCB"));
    OpzioniCB->setGeometry(20, 20, 250, 90);
    LinguaLabel = new QLabel(OpzioniCB);
    LinguaLabel->setGeometry(15, 25, 220, 20);
    LinguaCb = new QComboBox(OpzioniCB);
    LinguaCb->setObjectName(QStringLiteral("LinguaCb"));
    LinguaCb->setGeometry(15, 50, 220, 26);

    PasswordGB = new QGroupBox(QStringLiteral("Password"), this);
    PasswordGB->setObjectName(QStringLiteral("PasswordGB"));
    PasswordGB->setGeometry(20, 120, 250, 110);
    // Pointers to the member pointers let one loop build the three rows at y 22, 50 and 78. The
    // edits' 10-character limit matches the left(10) in SaveBtnClick.
    QLabel** labels[] = {&LabelVecchiaPassword, &LabelNuovaPassword, &LabelConfermaPassword};
    QLineEdit** edits[] = {&VecchiaPassword, &NuovaPassword, &ConfermaPassword};
    for (int i = 0; i < 3; ++i) {
        *labels[i] = new QLabel(PasswordGB);
        (*labels[i])->setGeometry(10, 22 + 28 * i, 110, 22);
        *edits[i] = new QLineEdit(PasswordGB);
        (*edits[i])->setGeometry(125, 22 + 28 * i, 110, 22);
        (*edits[i])->setMaxLength(10);
        (*edits[i])->setEchoMode(QLineEdit::Password);
    }
    // The password is kept in the file format but never asked for.
    PasswordGB->hide();

    // The line server: this bench's name and where the server is.
    ServerGB = new QGroupBox(this);
    ServerGB->setObjectName(QStringLiteral("ServerGB"));
    ServerGB->setGeometry(20, 245, 380, 120);
    LabelStazione = new QLabel(ServerGB);
    LabelStazione->setGeometry(10, 24, 140, 22);
    EditStazione = new QLineEdit(ServerGB);
    EditStazione->setObjectName(QStringLiteral("EditStazione"));
    EditStazione->setGeometry(155, 24, 110, 24);
    NewIdBtn = new QPushButton(ServerGB);
    NewIdBtn->setObjectName(QStringLiteral("NewIdBtn"));
    NewIdBtn->setGeometry(275, 23, 95, 26);
    NewIdBtn->setAutoDefault(false);
    LabelServer = new QLabel(ServerGB);
    LabelServer->setGeometry(10, 54, 360, 22);
    EditServer = new QLineEdit(ServerGB);
    EditServer->setObjectName(QStringLiteral("EditServer"));
    EditServer->setGeometry(10, 78, 255, 26);
    EditServer->setPlaceholderText(QStringLiteral("host=... dbname=... user=..."));
    TestServerBtn = new QPushButton(ServerGB);
    TestServerBtn->setObjectName(QStringLiteral("TestServerBtn"));
    TestServerBtn->setGeometry(275, 78, 95, 26);
    TestServerBtn->setAutoDefault(false);

    LabelVersione = new QLabel(this);
    LabelVersione->setObjectName(QStringLiteral("LabelVersione"));
    LabelVersione->setGeometry(20, 372, 120, 20);

    connect(SaveBtn, &QPushButton::clicked, this, &TOpzioniFrm::SaveBtnClick);
    connect(ReadBtn, &QPushButton::clicked, this, &TOpzioniFrm::ReadOptions);
    connect(SetupComBtn, &QPushButton::clicked, this, &TOpzioniFrm::SetupComBtnClick);
    connect(TestServerBtn, &QPushButton::clicked, this, &TOpzioniFrm::TestServerBtnClick);
    connect(NewIdBtn, &QPushButton::clicked, this, &TOpzioniFrm::NewIdBtnClick);
    connect(EsciBtn, &QPushButton::clicked, this, &QDialog::reject);

    // The connection component creates the channel while this window is being created.
    ComForm = new TOrbModComFrm(OrbModCom, channel, extraPorts, sessionPort, this);

    // The order matters here. ShowOptions, reached through ReadOptions, compares LanguageIndex
    // with LinguaCb->count(), and the combo is still empty until ApplyOptionCaptions fills its
    // five entries.
    ApplyOptionCaptions();
    LabelVersione->setText(QStringLiteral("v.25-07"));
    ReadOptions();
}

TOpzioniFrm::~TOpzioniFrm() = default;

QString TOpzioniFrm::FilePath() const {
    return OptionsFilePath();
}

// LanguageIndex and Password are replaced only when the read succeeds; after a failure they keep
// their earlier values.
bool TOpzioniFrm::LoadOptions() {
    uint8_t language = 0;
    QString password;
    const bool ok = ReadOptionsFile(FilePath(), language, password);
    if (ok) {
        LanguageIndex = language;
        Password = password;
    }
    // No file yet is a first start, which the defaults answer without a word.
    if (!ok && QFileInfo::exists(FilePath()))
        Dialogs().Error(readErrorText_ + QStringLiteral(": config.cfg"));
    return ok;
}

bool TOpzioniFrm::SaveOptions() {
    const bool ok = WriteOptionsFile(FilePath(), LanguageIndex, Password);
    if (!ok) Dialogs().Error(writeErrorText_ + QStringLiteral(": config.cfg"));
    return ok;
}

// Index 1 is the language that ApplyQtTranslations leaves without a Qt translation.
void TOpzioniFrm::DefaultOptions() {
    LanguageIndex = 1;
    Password.clear();
}

// Also the Read button's handler. After a failed load the defaults are written straight back, so
// the next start finds a readable file. Then the controls, the station fields and Qt's
// translations follow the result.
void TOpzioniFrm::ReadOptions() {
    if (!LoadOptions()) {
        DefaultOptions();
        SaveOptions();
    }
    ShowOptions();
    ShowStation();
    ApplyQtTranslations(LanguageIndex);
}

// ParseConnInfo is called here only as a yes/no check. A stored string it rejects leaves the edit
// empty.
void TOpzioniFrm::ShowStation() {
    const StationSettings s = LoadStationSettings();
    EditStazione->setText(s.Name);
    // A string edited by hand to hold a password is not shown; saving replaces it.
    EditServer->setText(ParseConnInfo(s.Server, nullptr, nullptr) ? s.Server : QString());
}

// Starts from the stored settings, so fields this window does not edit are written back unchanged.
// An empty name keeps the stored name. An empty server skips the check and clears the stored one.
bool TOpzioniFrm::SaveStation() {
    QString why;
    StationSettings s = LoadStationSettings();
    const QString server = EditServer->text().trimmed();
    const QString name = EditStazione->text().trimmed();
    // A password typed here would be stored in clear: refused before anything is written.
    if (!server.isEmpty() && !ParseConnInfo(server, nullptr, &why)) {
        Dialogs().Error(LanguageText(QStringLiteral("STROPZIONI_SERVER")) + QStringLiteral(": ") + why);
        return false;
    }
    // Nothing changed, so nothing is written and OnStationSaved is not called. For example, with
    // "host=a" and "B1" stored, an unchanged server and a blank name return here.
    if (server == s.Server && (name == s.Name || name.isEmpty())) return true;
    s.Server = server;
    if (!name.isEmpty()) s.Name = name;
    if (!SaveStationSettings(s, &why)) {
        Dialogs().Error(writeErrorText_ + QStringLiteral(": station.cfg\n") + why);
        return false;
    }
    if (OnStationSaved) OnStationSaved();
    return true;
}

// Tests the text now in the edit, not the stored string.
void TOpzioniFrm::TestServerBtnClick() {
    const QString conninfo = EditServer->text().trimmed();
    QString why;
    bool ok;
    {
        BusyCursor busy;
        LineServer server;
        ok = server.OpenChecked(conninfo, &why);
    }
    if (ok)
        Dialogs().Information(serverOkText_ + QStringLiteral(": ") +
                              LocalisedMessage(DescribeServer(conninfo)));
    else
        Dialogs().Error(LocalisedMessage(why));
}

// NewStationId fills s, including the Id shown in the confirmation message.
void TOpzioniFrm::NewIdBtnClick() {
    if (!Dialogs().AskYesNo(LanguageText(QStringLiteral("STROPZIONI_NUOVO_ID_CONF")) + QLatin1Char('?')))
        return;
    StationSettings s;
    QString why;
    if (!NewStationId(&s, &why)) {
        Dialogs().Error(writeErrorText_ + QStringLiteral(": station.cfg\n") + why);
        return;
    }
    // The sender goes on with the new id.
    if (OnStationSaved) OnStationSaved();
    Dialogs().Information(LanguageText(QStringLiteral("STROPZIONI_NUOVO_ID_OK")) + QStringLiteral(": ") +
                          s.Id);
}

// An index the combo does not hold selects nothing: LanguageIndex 7 against five entries gives -1.
// The password edits are emptied each time the options are shown.
void TOpzioniFrm::ShowOptions() {
    LinguaCb->setCurrentIndex(LanguageIndex < LinguaCb->count() ? LanguageIndex : -1);
    VecchiaPassword->clear();
    NuovaPassword->clear();
    ConfermaPassword->clear();
}

// Save stays disabled while it works and is re-enabled on every way out. A password change is
// attempted only when the new or confirm field holds text. The old password must then equal
// Password exactly, and the new and confirm texts must match and be non-empty.
void TOpzioniFrm::SaveBtnClick() {
    SaveBtn->setEnabled(false);
    if (!NuovaPassword->text().isEmpty() || !ConfermaPassword->text().isEmpty()) {
        if (Password != VecchiaPassword->text()) {
            SaveBtn->setEnabled(true);
            Dialogs().Error(oldPassNotOkText_);
            return;
        }
        if (NuovaPassword->text() != ConfermaPassword->text() || NuovaPassword->text().isEmpty()) {
            SaveBtn->setEnabled(true);
            Dialogs().Error(passDiverseText_);
            return;
        }
        Password = NuovaPassword->text().left(10);
    }
    // If the station cannot be saved, the language is not written and the window stays open.
    if (!SaveStation()) {
        SaveBtn->setEnabled(true);
        return;
    }
    // With nothing selected, -1 becomes 255 here, and ApplyQtTranslations then installs no Qt
    // translation for it.
    LanguageIndex = static_cast<uint8_t>(LinguaCb->currentIndex());
    SaveOptions();
    ApplyQtTranslations(LanguageIndex);
    SaveBtn->setEnabled(true);
    accept();
    ApplyOptionCaptions();
}

void TOpzioniFrm::SetupComBtnClick() {
    PurgeCom();
    ComForm->exec();
    PurgeCom();
}

// Also caches the message texts used later by the load, save and password errors.
void TOpzioniFrm::ApplyOptionCaptions() {
    auto T = [](const char* key) { return LanguageText(QString::fromLatin1(key)); };
    const QString title = T("STROPZIONI_TITOLO");
    setWindowTitle(title);
    OpzioniCB->setTitle(title);
    EsciBtn->setText(T("STRGLOBAL_ESCI"));
    SetupComBtn->setText(T("STROPZIONI_PORTASERIALE"));
    LinguaLabel->setText(T("STROPZIONI_LINGUA"));
    // clear() drops the selection, so the index is kept and restored after the entries are
    // re-added.
    const int selected = LinguaCb->currentIndex();
    LinguaCb->clear();
    for (const char* k : {"STROPZIONI_ITALIANO", "STROPZIONI_INGLESE", "STROPZIONI_FRANCESE",
                          "STROPZIONI_SPAGNOLO", "STROPZIONI_TEDESCO"})
        LinguaCb->addItem(T(k));
    LinguaCb->setCurrentIndex(selected);
    PasswordGB->setTitle(T("STROPZIONI_PASSWORD"));
    LabelVecchiaPassword->setText(T("STROPZIONI_OLD_PASSWORD"));
    LabelNuovaPassword->setText(T("STROPZIONI_NEW_PASSWORD"));
    LabelConfermaPassword->setText(T("STROPZIONI_CONFPASSWORD"));
    ServerGB->setTitle(T("STROPZIONI_SERVER"));
    LabelServer->setText(T("STROPZIONI_SERVER_CONN"));
    LabelStazione->setText(T("STROPZIONI_STAZIONE"));
    TestServerBtn->setText(T("STROPZIONI_SERVER_TEST"));
    NewIdBtn->setText(T("STROPZIONI_NUOVO_ID"));
    serverOkText_ = T("STROPZIONI_SERVER_OK");
    SaveBtn->setText(T("STRGLOBAL_SALVA"));
    ReadBtn->setText(T("STRGLOBAL_LEGGI"));
    readErrorText_ = T("STRGLOBAL_ERRORE_READ");
    writeErrorText_ = T("STRGLOBAL_ERRORE_WRITE");
    passDiverseText_ = T("STROPZIONI_PASS_DIVERSE");
    oldPassNotOkText_ = T("STROPZIONI_OLDPASS_NOTOK");
    // These strings are read by the connection window's ApplyComCaptions when it is next shown.
    TOrbModCom& c = OrbModCom;
    c.StrTitolo = T("STROPZIONI_SETCOM");
    c.StrConnessione = T("STROPZIONI_CONNESSIONE");
    c.StrTipoConnessione = T("STROPZIONI_TIPOCONNES");
    c.StrViaCavo = T("STROPZIONI_VIACAVO");
    c.StrModem = T("STROPZIONI_VIAMODEM");
    c.StrModemInitStr1 = T("STROPZIONI_MODEMSTR1");
    c.StrModemInitStr2 = T("STROPZIONI_MODEMSTR2");
    c.StrModemInitStr3 = T("STROPZIONI_MODEMSTR3");
    c.StrModemDialStr = T("STROPZIONI_DIAL");
    c.StrTestModemBtn = T("STROPZIONI_TESTMODEM");
    c.StrTestSegnaleModemBtn = T("STROPZIONI_TESTSEGNALE");
    c.StrSegnaleModem = T("STROPZIONI_SEGNALE");
    c.StrOperatore = T("STROPZIONI_OPERATORE");
    c.StrPortaAssente = T("STROPZIONI_PORTAASSENTE");
    c.StrDefaultBtn = T("STRGLOBAL_DEFAULT");
    c.StrLeggiBtn = T("STRGLOBAL_LEGGI");
    c.StrSalvaBtn = T("STRGLOBAL_SALVA");
    c.StrEsciBtn = T("STRGLOBAL_ESCI");
    // The button column is as wide as its longest caption; the window grows to hold it.
    int column = 110;
    for (QPushButton* b : {SaveBtn, ReadBtn, SetupComBtn, EsciBtn})
        column = std::max(column, b->sizeHint().width());
    for (QPushButton* b : {SaveBtn, ReadBtn, SetupComBtn, EsciBtn}) b->resize(column, b->height());
    if (width() < SaveBtn->x() + column + 20) resize(SaveBtn->x() + column + 20, height());
}

// Options are re-read on every showing, so edits left unsaved when the window last closed are
// discarded. Only the maximized state saved by done is put back.
void TOpzioniFrm::FormShow() {
    ApplyOptionCaptions();
    if (savedWindowState_ & Qt::WindowMaximized) setWindowState(savedWindowState_);
    ReadOptions();
}

// The state is recorded before the window is un-maximized, so FormShow can maximize it again the
// next time it opens.
void TOpzioniFrm::done(int r) {
    savedWindowState_ = windowState();
    if (windowState() & Qt::WindowMaximized) setWindowState(Qt::WindowNoState);
    TFormDialog::done(r);
}
