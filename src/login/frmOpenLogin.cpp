/*
 * Runs the log-in window from laying out its widgets to handing over to the main window. Form_Load
 * opens the login database, creating it when the file is absent, and readUsers copies its rows
 * into three lists that ValidateUser searches. Its numeric result decides, through refuse, whether
 * a button's action goes ahead. Logging in then passes through OpenQuillet, which finds the user's
 * store file, claims it with a lock, opens it and offers a rescue when it is damaged. stayOnLogin_
 * carries the outcome back to the button handler, which either keeps this window or unloads it.
 */
#include "login/frmOpenLogin.h"

#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/AppEnd.h"
#include "app/MailStuff.h"
#include "base/ProgramDir.h"
#include "app/Settings.h"
#include "app/State.h"
#include "app/WaitCursor.h"
#include "login/PasswordHash.h"
#include "login/frmListUsers.h"
#include "login/frmNewUser.h"
#include "mainwin/frmMain.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/layout/twips.h"
#include "store/MailDB.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

using namespace Globals;

// Null means that OpenQuillet shows frmMain itself. The pointer is static to the file, so one
// setting serves all instances of the window.
static void (*g_mainWindowOpener)() = nullptr;

void frmOpenLogin::setMainWindowOpener(void (*opener)()) { g_mainWindowOpener = opener; }

frmOpenLogin::frmOpenLogin()
{
    setObjectName("frmOpenLogin");
    setWindowTitle(QStringLiteral("Quillet - Tarnel Edition Log In"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    lblName = new QLabel(QStringLiteral("User Name"), this);
    txtUserName = new QLineEdit(this);
    lblPassword = new QLabel(QStringLiteral("Password"), this);
    txtPassword = new QLineEdit(this);
    // The echo mode hides only what is drawn; text() still returns the typed password, which the
    // handlers pass to ValidateUser.
    txtPassword->setEchoMode(QLineEdit::Password);
    txtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*" for each character
    cmdOpenQuillet = new QPushButton(QStringLiteral("Open Quillet"), this);
    cmdOpenQuillet->setDefault(true);
    cmdExit = new QPushButton(QStringLiteral("Exit"), this);
    Frame1 = new QGroupBox(QStringLiteral("User Manager"), this);
    cmdNewUser = new QPushButton(QStringLiteral("New User"), Frame1);
    cmdListUsers = new QPushButton(QStringLiteral("List Users"), Frame1);
    cmdEditUser = new QPushButton(QStringLiteral("Edit User"), Frame1);
    lblVersion = new QLabel(this);
    lblHTTP = new QLabel(this);
    lblHTTP->setText(App::Settings::HomePageUrl());
    lblHTTP->setStyleSheet(QStringLiteral("color: blue; font-weight: bold; text-decoration: underline;"));
    lblHTTP->setCursor(Qt::PointingHandCursor);

    // Push buttons in a QDialog are auto-default, so the one with the focus would take over Enter.
    // With that turned off here, Enter stays with cmdOpenQuillet.
    for (auto* b : {cmdExit, cmdNewUser, cmdListUsers, cmdEditUser})
        b->setAutoDefault(false);

    // Pairs each widget with its member name, so that it can be found or styled by object name.
    const struct {
        QWidget* w;
        const char* name;
    } names[] = {{lblName, "lblName"},         {txtUserName, "txtUserName"},   {lblPassword, "lblPassword"},
                 {txtPassword, "txtPassword"}, {cmdOpenQuillet, "cmdOpenQuillet"}, {cmdExit, "cmdExit"},
                 {Frame1, "Frame1"},           {cmdNewUser, "cmdNewUser"},     {cmdListUsers, "cmdListUsers"},
                 {cmdEditUser, "cmdEditUser"}, {lblVersion, "lblVersion"},     {lblHTTP, "lblHTTP"}};
    for (const auto& n : names)
        n.w->setObjectName(QString::fromLatin1(n.name));

    auto* frameLayout = new QVBoxLayout(Frame1);
    frameLayout->addWidget(cmdNewUser);
    frameLayout->addWidget(cmdListUsers);
    frameLayout->addWidget(cmdEditUser);

    auto* grid = new QGridLayout(this);
    // The top margin of 1080 twips clears the painted band of 780 twips in paintEvent and leaves
    // 300 between them. Change the two together, or the first row slides under the band.
    grid->setContentsMargins(Twips::toPx(480), Twips::toPx(1080), Twips::toPx(480), Twips::toPx(300));
    grid->setHorizontalSpacing(Twips::toPx(360));
    grid->setVerticalSpacing(Twips::toPx(90));
    grid->addWidget(lblName, 0, 0);
    grid->addWidget(txtUserName, 1, 0);
    grid->addWidget(lblPassword, 2, 0);
    grid->addWidget(txtPassword, 3, 0);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(Twips::toPx(120));
    actions->addWidget(cmdOpenQuillet);
    actions->addWidget(cmdExit);
    grid->addLayout(actions, 4, 0);
    // Spans rows 0 to 4, so the group box stands beside both text boxes and the button row.
    grid->addWidget(Frame1, 0, 1, 5, 1);
    // Row 5 holds no widget; its minimum height sets the version and the link apart from the boxes
    // above.
    grid->setRowMinimumHeight(5, Twips::toPx(360));
    grid->addWidget(lblVersion, 6, 0);
    grid->addWidget(lblHTTP, 6, 1, Qt::AlignRight);
    txtUserName->setMinimumWidth(Twips::toPx(3000));

    // Focus and label clicks reach this class through eventFilter, as QLineEdit and QLabel have no
    // signal for them.
    txtUserName->installEventFilter(this);
    txtPassword->installEventFilter(this);
    lblHTTP->installEventFilter(this);

    // Each slot runs inside Failure::handler under its own name, so a new button should be
    // connected the same way.
    connect(cmdOpenQuillet, &QPushButton::clicked, this,
            Failure::handler("frmOpenLogin.cmdOpenQuillet_Click", [this] { cmdOpenQuillet_Click(); }));
    connect(cmdNewUser, &QPushButton::clicked, this,
            Failure::handler("frmOpenLogin.cmdNewUser_Click", [this] { cmdNewUser_Click(); }));
    connect(cmdListUsers, &QPushButton::clicked, this,
            Failure::handler("frmOpenLogin.cmdListUsers_Click", [this] { cmdListUsers_Click(); }));
    connect(cmdEditUser, &QPushButton::clicked, this,
            Failure::handler("frmOpenLogin.cmdEditUser_Click", [this] { cmdEditUser_Click(); }));
    connect(cmdExit, &QPushButton::clicked, this, Failure::handler("frmOpenLogin.cmdExit_Click", [this] { cmdExit_Click(); }));

    adjustSize();
    // Fixed at the size the layout asks for, so the window cannot be resized and the painted band
    // keeps its proportions.
    setFixedSize(sizeHint());
    if (auto* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Paints directly on the dialog, beneath its child widgets, and works from the current width and
// height each time.
void frmOpenLogin::paintEvent(QPaintEvent*)
{
    // The background picture: a blue band with the program's name above a light ground.
    QPainter p(this);
    const int band = Twips::toPx(780);
    QLinearGradient top(0, 0, 0, band);
    top.setColorAt(0, QColor(0x2f, 0x4f, 0x7f));
    top.setColorAt(1, QColor(0x5b, 0x7d, 0xb0));
    p.fillRect(QRect(0, 0, width(), band), top);
    // The second gradient starts where the band ends, so its first colour lies on the band's lower
    // edge and not behind it.
    QLinearGradient ground(0, band, 0, height());
    ground.setColorAt(0, QColor(0xee, 0xf1, 0xf6));
    ground.setColorAt(1, QColor(0xdc, 0xe3, 0xee));
    p.fillRect(QRect(0, band, width(), height() - band), ground);
    QFont f = font();
    // Scales the dialog's own font, so a 10 point font gives an 18 point title.
    f.setPointSizeF(f.pointSizeF() * 1.8);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(Twips::toPx(480), 0, width(), band), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Quillet"));
}

// Watches the two text boxes and the link label for the constructor. Focus events are passed on
// after the selection is scheduled; only the click on the link is swallowed.
bool frmOpenLogin::eventFilter(QObject* o, QEvent* e)
{
    // The selection waits for the next turn of the event loop. When the focus comes from a mouse
    // click, the press that follows would set the caret and undo a selection made at once.
    if (e->type() == QEvent::FocusIn) {
        if (o == txtUserName)
            QTimer::singleShot(0, this, Failure::handler("frmOpenLogin.txtUserName_GotFocus", [this] { txtUserName_GotFocus(); }));
        else if (o == txtPassword)
            QTimer::singleShot(0, this, Failure::handler("frmOpenLogin.txtPassword_GotFocus", [this] { txtPassword_GotFocus(); }));
    } else if (o == lblHTTP && e->type() == QEvent::MouseButtonRelease) {
        Failure::unhandled("frmOpenLogin.lblHTTP_Click", [this] { lblHTTP_Click(); });
        return true;
    }
    return QDialog::eventFilter(o, e);
}

void frmOpenLogin::keyPressEvent(QKeyEvent* e)
{
    // Esc must not hide the first window of the program.
    if (e->key() == Qt::Key_Escape)
        return;
    // Other keys need the base class, which turns Enter into a click on the default button.
    QDialog::keyPressEvent(e);
}

// Opens the login database and leaves LoginDB and LoginRS ready for the other methods. The lists
// are not filled here but in Form_Activate.
void frmOpenLogin::Form_Load()
{
    lblVersion->setText(QStringLiteral("Version %1.%2").arg(App::VersionMajor).arg(App::VersionMinor));
    const QString path = App::programFile("qx.qdt");
    // Without its users the program can do nothing: say why and end, at the start
    // as after a log-out, where no other window is left to carry on.
    AppError failure;
    const bool opened = Failure::capture(
        [&] {
            // A missing file is taken as a first start: an empty Login table is created, and
            // Form_Activate then finds no rows and asks for the first user.
            if (!QFile::exists(path)) {
                CreateLoginDatabase(path, App::Settings::LoginDBPassword());
                CreateLoginTableDef(path, App::Settings::LoginDBPassword());
            }
            // CreateLoginTableDef leaves the database open, so it is closed before being opened
            // again for use.
            closeLoginDB();
            LoginDB = Db::Database::open(path, App::Settings::LoginDBPassword());
            LoginRS = LoginDB->openTable(QStringLiteral("Login"));
        },
        &failure);
    if (opened)
        return;
    // The failure may have come after LoginDB was opened, for example in openTable, so what was
    // opened is let go before the message.
    closeLoginDB();
    Dialogs::msgBox(QStringLiteral("Quillet could not open its list of users (%1): ").arg(path) + failure.description);
    App::End(1);
}

// Reads the lists again on each activation, which picks up users added, edited or removed in the
// other windows.
void frmOpenLogin::Form_Activate()
{
    if (!LoginRS || !LoginRS->isOpen())
        return;
    // With no users nobody could pass ValidateUser. The lists are read afterwards even if the
    // dialog was cancelled; they are then empty.
    if (LoginRS->RecordCount() == 0) {
        Dialogs::msgBox(QStringLiteral("You must enter a username and password before using Quillet."));
        Forms::showModal<frmNewUser>(this);
    }
    readUsers();
}

// Fills three parallel lists: index i stands for the same row in each, in table order. They are
// cleared first, so an empty or closed table leaves no old users able to log in. The loop leaves
// LoginRS past its last row, so later readers must move it first.
void frmOpenLogin::readUsers()
{
    LoginUserNames.clear();
    LoginPasswords.clear();
    LoginAdminFlags.clear();
    if (!LoginRS || !LoginRS->isOpen() || LoginRS->RecordCount() == 0)
        return;
    LoginRS->MoveFirst();
    while (!LoginRS->isEOF()) {
        LoginUserNames << LoginRS->text("UserName");
        LoginPasswords << LoginRS->text("Password");
        // ValidateUser treats exactly 1 as administrator; any other number makes an ordinary user.
        LoginAdminFlags << int16_t(LoginRS->integer("Administrator"));
        LoginRS->MoveNext();
    }
}

void frmOpenLogin::Form_Unload(bool&)
{
    closeLoginDB();
}

// May be called when nothing is open, or twice in a row, as the handlers and Form_Unload do. The
// record set goes before the database it was opened from.
void frmOpenLogin::closeLoginDB()
{
    if (LoginRS && LoginDB && LoginRS.get())
        LoginRS.reset();
    if (LoginDB)
        LoginDB->close();
    LoginDB.reset();
}

// Leaves the new, still empty database open in LoginDB; the table is added by CreateLoginTableDef.
void frmOpenLogin::CreateLoginDatabase(const QString& strDBPath, const QString& strPassword)
{
    closeLoginDB();
    LoginDB = Db::Database::create(strDBPath, strPassword);
}

// Opens the file by path and password instead of using the open LoginDB, so it needs
// CreateLoginDatabase to have run first with the same two values.
void frmOpenLogin::CreateLoginTableDef(const QString& strLoginDBPath, const QString& strLoginPassword)
{
    closeLoginDB();
    LoginDB = Db::Database::open(strLoginDBPath, strLoginPassword);
    Db::TableDef login(QStringLiteral("Login"));
    // These names are used as text keys elsewhere: readUsers asks for UserName, Password and
    // Administrator, and OpenQuillet for DBName.
    login.add("UserName", Db::FieldType::Text)
        .add("Password", Db::FieldType::Text)
        .add("Administrator", Db::FieldType::Integer)
        .add("Date", Db::FieldType::Text)
        .add("DBName", Db::FieldType::Text);
    login.allowZeroLength("UserName").allowZeroLength("Password");
    LoginDB->createTable(login);
}

// Checks a typed name and password against the lists and returns 0 for a wrong password, 1 for an
// ordinary user, 2 for an unknown name, 3 for a name under two characters and 4 for an
// administrator. The name is changed in place to its trimmed, lower-case form, so callers pass a
// copy of the box's text.
int16_t frmOpenLogin::ValidateUser(QString& strLogUserName, const QString& strLogPassword)
{
    if (strLogUserName.size() < 2)
        return 3;
    // Trim blanks only, as typed names are compared without their surrounding blanks.
    qsizetype b = 0, e = strLogUserName.size();
    while (b < e && strLogUserName[b] == ' ')
        ++b;
    while (e > b && strLogUserName[e - 1] == ' ')
        --e;
    // For " Bob " the loops stop at b = 1 and e = 4, so mid(1, 3) gives "Bob" and the result is
    // "bob".
    strLogUserName = strLogUserName.mid(b, e - b).toLower();
    for (int i = 0; i < LoginUserNames.size(); ++i) {
        if (LoginUserNames[i].toLower() != strLogUserName)
            continue;
        // The first row with the name decides; a wrong password ends the search without trying
        // later rows.
        if (!PasswordHash::matches(LoginPasswords.value(i), strLogPassword))
            return 0;
        return LoginAdminFlags.value(i) == 1 ? 4 : 1;
    }
    return 2;
}

// Turns the codes of ValidateUser into a message and a focus move. Only 1 and 4 pass. The text for
// code 3 comes from the caller, since cmdNewUser_Click uses that code for missing rights as well.
bool frmOpenLogin::refuse(int16_t code, const QString& shortNameMessage)
{
    if (code == 1 || code == 4)
        return false;
    Dialogs::msgBox(code == 0 ? QStringLiteral("Invalid password.")
                    : code == 2 ? QStringLiteral("Invalid User Name.")
                                : shortNameMessage);
    (code == 0 ? txtPassword : txtUserName)->setFocus();
    return true;
}

// The code 3 message shared by opening, listing and editing.
static const QString kEnterValidName = QStringLiteral("You must enter a valid User Name first.");

// Checks the boxes, lets OpenQuillet do the work and then decides what becomes of this window.
void frmOpenLogin::cmdOpenQuillet_Click()
{
    QString name = txtUserName->text();
    const QString password = txtPassword->text();
    const int16_t code = ValidateUser(name, password);
    WaitCursor wait;
    if (refuse(code, kEnterValidName))
        return;
    // OpenQuillet and claimStore only ever set this to true, so a value left from an earlier try
    // must be cleared here.
    stayOnLogin_ = false;
    OpenQuillet(name, password);
    wait.restore();
    // The user declined or failed a rescue, or is logged in elsewhere; the login database stays
    // open for another try.
    if (stayOnLogin_) {
        txtPassword->setFocus();
        return;
    }
    closeLoginDB();
    Forms::unload(this);
    // When OpenQuillet reported an error without asking to stay, no main window came up. With this
    // window gone the program would run on unseen, so it is ended.
    bool otherWindow = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        otherWindow = otherWindow || (w != this && w->isVisible());
    if (!otherWindow)
        App::End(0);
}

// Finds the store of a user whom ValidateUser has accepted, opens it and shows the main window. It
// does not throw AppError to the caller: those errors end in a message box, with stayOnLogin_ left
// as it was.
void frmOpenLogin::OpenQuillet(const QString& strLogUserName, const QString& strLogPassword)
{
    try {
        QString dbName;
        if (LoginRS->RecordCount() > 0) {
            LoginRS->MoveFirst();
            while (!LoginRS->isEOF()) {
                if (LoginRS->text("UserName").toLower() == strLogUserName.toLower()) {
                    dbName = LoginRS->text("DBName");
                    break;
                }
                LoginRS->MoveNext();
            }
        }
        const QString path = App::programDir() + '/' + dbName;
        // An empty name would make the path that of the program directory itself, so it is
        // reported as a missing file.
        if (dbName.isEmpty())
            throw AppError(ErrNo::DbFileNotFound, QStringLiteral("Could not find file '%1'.").arg(path));
        // The claim comes before the restore, the clean-up and the opening, so that no other
        // process has the store in use while they run.
        if (!claimStore(path, strLogUserName))
            return;
        // Restores only when the store is missing, a backup exists and no other user could own it.
        // For a store that is present but damaged, rescueStore makes the offer.
        if (!QFile::exists(path) && !MailDB::CompactionBackups().isEmpty() &&
            !otherUserMayOwnBackup(strLogUserName, strLogPassword))
            MailDB::RestoreCompactionBackup(path, strLogPassword);
        // A compaction cut off leaves its work files behind; they go unless one runs now.
        Failure::logged(QStringLiteral("frmOpenLogin.OpenQuillet"), [] { MailDB::RemoveStaleCompactionFiles(); });
        // The password is the one just checked: a store that does not open with it
        // is damaged. What can be had of it is offered, once.
        AppError damage;
        if (!Failure::capture([&] { openStore(path, strLogPassword); }, &damage)) {
            // Errors that do not mean damage, or a file that is not there, go to the catch below
            // and are only reported.
            if (!storeDamage(damage) || !QFile::exists(path))
                throw damage;
            // The rescue moves the file aside, so no cursor or database may still hold it open.
            closeStore();
            if (!rescueStore(path, strLogUserName, strLogPassword, damage)) {
                // Gives up the claim, so that a later try, here or in another process, can take it
                // again.
                UserMailDBLock.reset();
                stayOnLogin_ = true;
                return;
            }
            // A second failure goes to the catch below and is not offered another rescue.
            openStore(path, strLogPassword);
            // The record outlives rows the repair could not read: what it names and
            // the store lacks is fetched again while the server keeps it.
            if (storeRepaired_)
                Failure::logged(QStringLiteral("frmOpenLogin.OpenQuillet"), [] { MailDB::ForgetDownloadsNotStored(); });
        }
    } catch (const AppError& e) {
        UserMailDBLock.reset();
        if (e.number == ErrNo::DbFileNotFound)
            Dialogs::msgBox(e.description + QStringLiteral(" Please verify that the file is in the Quillet Tarnel Edition directory."));
        else
            Dialogs::msgBox(QStringLiteral("Error opening user account database. ") + e.description);
        return;
    }
    if (g_mainWindowOpener) {
        g_mainWindowOpener();
        return;
    }
    Forms::get<frmMain>()->show();
}

// The lock file stands next to the store and carries its name with ".lock" added. The lock is kept
// in UserMailDBLock and so outlasts this window.
bool frmOpenLogin::claimStore(const QString& storePath, const QString& userName)
{
    const QString lockPath = storePath + QStringLiteral(".lock");
    // A log-in of this process that was never logged out is this one's to take over.
    if (UserMailDBLock && UserMailDBLock->path() == lockPath)
        return true;
    // Lets go of a lock on a different user's store before taking the new one.
    UserMailDBLock.reset();
    std::unique_ptr<ProcessLock> lock;
    ProcessLock::Result result = ProcessLock::Result::Taken;
    // A program directory that takes no lock file cannot hold a changing store either:
    // opening the store then says what is wrong.
    if (!Failure::logged(QStringLiteral("frmOpenLogin.OpenQuillet"),
                         [&] { result = ProcessLock::tryTake(lockPath, &lock); }))
        return true;
    if (result == ProcessLock::Result::Held) {
        Dialogs::msgBox(QStringLiteral("%1 is already logged in. Use the Quillet window where %1 is logged in, "
                                       "or log out there first.")
                            .arg(userName));
        stayOnLogin_ = true;
        return false;
    }
    UserMailDBLock = std::move(lock);
    return true;
}

// Looks for a user other than this one whose own store file is missing and whose password is the
// same. It moves LoginRS through the table, so a caller must not rely on the current row
// afterwards.
bool frmOpenLogin::otherUserMayOwnBackup(const QString& userName, const QString& password) const
{
    // Only a user whose store is missing can have been compacting; one with the same
    // password could open mail.bak too, so then it is nobody's to take.
    for (int i = 0; i < LoginUserNames.size(); ++i) {
        if (LoginUserNames[i].toLower() == userName.toLower())
            continue;
        QString dbName;
        for (LoginRS->MoveFirst(); !LoginRS->isEOF(); LoginRS->MoveNext())
            if (LoginRS->text("UserName").toLower() == LoginUserNames[i].toLower())
                dbName = LoginRS->text("DBName");
        // A user without a file name, or whose store is still there, is ruled out before the
        // password is compared.
        if (dbName.isEmpty() || QFile::exists(App::programDir() + '/' + dbName))
            continue;
        if (PasswordHash::matches(LoginPasswords.value(i), password))
            return true;
    }
    return false;
}

// Creates the first user without a check, and otherwise demands an administrator's name and
// password.
void frmOpenLogin::cmdNewUser_Click()
{
    if (LoginRS && LoginRS->isOpen() && LoginRS->RecordCount() == 0) {
        // Nobody to log in as: this makes the first (administrator) user.
        Forms::showModal<frmNewUser>(this);
        // The new row must reach the lists, or ValidateUser would not find the user just made.
        readUsers();
        return;
    }
    QString name = txtUserName->text();
    int16_t code = ValidateUser(name, txtPassword->text());
    if (code == 1)
        code = 3; // only administrators create users
    if (refuse(code, QStringLiteral("You must first enter the name of a user with administative privileges.")))
        return;
    Forms::showModal<frmNewUser>(this);
}

// Any valid user may see the list; only code 4 enables the buttons that change it.
void frmOpenLogin::cmdListUsers_Click()
{
    QString name = txtUserName->text();
    const int16_t code = ValidateUser(name, txtPassword->text());
    if (refuse(code, kEnterValidName))
        return;
    frmListUsers* list = Forms::get<frmListUsers>();
    const bool admin = code == 4;
    list->cmdAddUser->setEnabled(admin);
    list->cmdRemove->setEnabled(admin);
    list->cmdEdit->setEnabled(admin);
    Forms::showModal<frmListUsers>(this);
}

void frmOpenLogin::cmdEditUser_Click()
{
    QString name = txtUserName->text();
    const int16_t code = ValidateUser(name, txtPassword->text());
    if (refuse(code, kEnterValidName))
        return;
    // The form is filled before it is shown, and its caption is what puts it into edit mode.
    frmNewUser* dlg = Forms::get<frmNewUser>();
    dlg->setWindowTitle(QStringLiteral("Edit User"));
    dlg->txtUserName->setText(txtUserName->text());
    dlg->txtPassword->setText(txtPassword->text());
    const bool admin = code == 4;
    dlg->chkAdministrator->setChecked(admin);
    // An ordinary user cannot tick the box and so cannot raise his own rights here.
    dlg->chkAdministrator->setEnabled(admin);
    Forms::showModal<frmNewUser>(this);
}

void frmOpenLogin::cmdExit_Click()
{
    // Closed first, because App::End is to end the program.
    closeLoginDB();
    App::End(0);
}

void frmOpenLogin::lblHTTP_Click()
{
    // The label's text is the address itself, so what is shown is what opens.
    MailStuff::ShellOpen(this, lblHTTP->text());
}

void frmOpenLogin::txtUserName_GotFocus()
{
    // Selects the whole text, so that typing replaces it.
    txtUserName->setSelection(0, int(txtUserName->text().size()));
}

void frmOpenLogin::txtPassword_GotFocus()
{
    txtPassword->setSelection(0, int(txtPassword->text().size()));
}
