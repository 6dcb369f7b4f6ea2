/*
 * Creates a user, or edits one, in a single dialog whose window title selects the mode. The opener
 * fills the boxes before showing it; the first showEvent records them, and cmdOK_Click later runs
 * createUser or editUser. Creating makes or imports the user's mail database and then adds the row
 * to LoginRS, while editing changes the administrator flag alone or also the name and password. A
 * user's mail database is opened with the log-in password, so both must change together. Errors in
 * either path are thrown up to cmdOK_Click, which shows them and leaves the dialog open for
 * another try.
 */
#include "login/frmNewUser.h"

#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/PrivateFiles.h"
#include "base/ProgramDir.h"
#include "app/Settings.h"
#include "app/State.h"
#include "app/WaitCursor.h"
#include "login/PasswordHash.h"
#include "login/frmListUsers.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/layout/twips.h"
#include "store/MailDB.h"

#include <QCheckBox>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

using namespace Globals;

namespace {

// The title is the mode switch: frmListUsers sets this same text, and any other title means a new
// user is created.
const QString kEditCaption = QStringLiteral("Edit User");

// Calls f(position) on each Login row in table order, the cursor standing on it,
// until f returns false.
template <class F> void forEachLoginRow(F f)
{
    // A missing login database is an error here, while an empty table simply makes no calls.
    if (!LoginRS)
        throw AppError(ErrNo::DbClosed, QStringLiteral("The login database is not open."));
    if (LoginRS->RecordCount() == 0)
        return;
    LoginRS->MoveFirst();
    // When f returns false the cursor stays on that row; after a full walk it stands past the last
    // one. Callers that then write must position it again, as moveToLoginRow does.
    for (int pos = 0; !LoginRS->isEOF(); ++pos) {
        if (!f(pos))
            return;
        LoginRS->MoveNext();
    }
}

void moveToLoginRow(int pos)
{
    // Move is relative, so it has to start from the first row; pos counts from 0 as in
    // forEachLoginRow.
    LoginRS->MoveFirst();
    if (pos > 0)
        LoginRS->Move(pos);
}

// The first row, other than `except`, whose name equals `name` regardless of case.
bool nameTaken(const QString& name, int except)
{
    bool taken = false;
    const QString lower = name.toLower();
    forEachLoginRow([&](int pos) {
        // The walk stops at the first match, so taken keeps the verdict on the last row visited.
        // An except of -1 equals no position, so every row is compared.
        taken = pos != except && LoginRS->text("UserName").toLower() == lower;
        return !taken;
    });
    return taken;
}

// The log-in window compares names without their surrounding blanks.
QString trimBlanks(const QString& s)
{
    // Only spaces are cut, not tabs or other white space: "  Ann " ends with b = 2 and e = 5 and
    // gives "Ann". A string of spaces alone gives an empty one.
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == ' ')
        ++b;
    while (e > b && s[e - 1] == ' ')
        --e;
    return s.mid(b, e - b);
}

// Gives the mail database at `path` the password `newPassword`.
void rekey(const QString& path, const QString& oldPassword, const QString& newPassword)
{
    // Works on a handle of its own, so the shared UserMailDB is left as it is. The store must open
    // under oldPassword.
    Db::DatabasePtr db = Db::Database::open(path, oldPassword, true);
    db->changePassword(oldPassword, newPassword);
    db->close();
}

} // namespace

frmNewUser::frmNewUser()
{
    setObjectName("frmNewUser");
    setWindowTitle(QStringLiteral("Create New User"));
    Label1 = new QLabel(QStringLiteral("User Name:"), this);
    txtUserName = new QLineEdit(this);
    lblPassword = new QLabel(QStringLiteral("Password:"), this);
    txtPassword = new QLineEdit(this);
    txtPassword->setEchoMode(QLineEdit::Password);
    txtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*" for each character
    lblPassword2 = new QLabel(QStringLiteral("Confirm Password"), this);
    txtPassword2 = new QLineEdit(this);
    txtPassword2->setEchoMode(QLineEdit::Password);
    txtPassword2->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*" for each character
    chkAdministrator = new QCheckBox(QStringLiteral("Administration Privileges"), this);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    // Enter in a text box presses OK; Cancel has auto-default off so that it does not take over
    // that role.
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setAutoDefault(false);
    menuBar = new QMenuBar(this);
    mnuImport = menuBar->addMenu(QStringLiteral("&Import"));
    mnuImportQuillet = mnuImport->addAction(QStringLiteral("&Quillet Lanthory Edition"));

    const struct {
        QObject* o;
        const char* name;
    } names[] = {{Label1, "Label1"},           {txtUserName, "txtUserName"},   {lblPassword, "lblPassword"},
                 {txtPassword, "txtPassword"}, {lblPassword2, "lblPassword2"}, {txtPassword2, "txtPassword2"},
                 {chkAdministrator, "chkAdministrator"}, {cmdOK, "cmdOK"}, {cmdCancel, "cmdCancel"},
                 {menuBar, "menuBar"},         {mnuImport, "mnuImport"},       {mnuImportQuillet, "mnuImportQuillet"}};
    for (const auto& n : names)
        n.o->setObjectName(QString::fromLatin1(n.name));

    Label1->setBuddy(txtUserName);
    lblPassword->setBuddy(txtPassword);
    lblPassword2->setBuddy(txtPassword2);
    for (QLineEdit* e : {txtUserName, txtPassword, txtPassword2})
        e->setMinimumWidth(Twips::toPx(2880));
    for (QPushButton* b : {cmdOK, cmdCancel})
        b->setMinimumWidth(Twips::toPx(1215));

    auto* grid = new QGridLayout(this);
    // Set through the layout, the menu bar's height is counted in the size hint that fixes the
    // window size below.
    grid->setMenuBar(menuBar);
    grid->setContentsMargins(Twips::toPx(240), Twips::toPx(240), Twips::toPx(240), Twips::toPx(240));
    grid->setHorizontalSpacing(Twips::toPx(120));
    grid->setVerticalSpacing(Twips::toPx(120));
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(txtUserName, 0, 1);
    grid->addWidget(lblPassword, 1, 0);
    grid->addWidget(txtPassword, 1, 1);
    grid->addWidget(lblPassword2, 2, 0);
    grid->addWidget(txtPassword2, 2, 1);
    grid->addWidget(chkAdministrator, 3, 1);
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(Twips::toPx(120));
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    buttons->addStretch();
    grid->setColumnMinimumWidth(2, Twips::toPx(120));
    grid->addLayout(buttons, 0, 3, 4, 1);

    connect(cmdOK, &QPushButton::clicked, this, Failure::handler("frmNewUser.cmdOK_Click", [this] { cmdOK_Click(); }));
    connect(cmdCancel, &QPushButton::clicked, this,
            Failure::handler("frmNewUser.cmdCancel_Click", [this] { cmdCancel_Click(); }));
    connect(mnuImportQuillet, &QAction::triggered, this,
            Failure::handler("frmNewUser.mnuImportQuillet_Click", [this] { mnuImportQuillet_Click(); }));

    adjustSize();
    setFixedSize(sizeHint());
}

void frmNewUser::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (auto* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // A show event can come more than once; the opening values must be those of the first, not
    // what the user has typed since.
    if (opened_)
        return;
    opened_ = true;
    // editedRow finds the user by this name even after the box was changed, and editUser needs the
    // opening password as the store's old one.
    openedName_ = txtUserName->text();
    openedPassword_ = txtPassword->text();
    Failure::unhandled("frmNewUser.Show", [this] {
        // Only administrators create users: the first user must be one, or no one could.
        if (windowTitle() != kEditCaption && LoginRS && LoginRS->RecordCount() == 0) {
            // The box is locked as well as checked; createUser applies the same rule again when it
            // works out the flag.
            chkAdministrator->setChecked(true);
            chkAdministrator->setEnabled(false);
        }
    });
}

void frmNewUser::reject()
{
    // Esc and the close box end the dialog as Cancel does, so the next opening starts fresh.
    if (Forms::isLoaded<frmNewUser>() && Forms::get<frmNewUser>() == this) {
        Failure::unhandled("frmNewUser.cmdCancel_Click", [this] { cmdCancel_Click(); });
        return;
    }
    QDialog::reject();
}

QString frmNewUser::DBNameFor(const QString& userName)
{
    QString base;
    // Only a-z and 0-9 are kept, so the name is fit for a file: "Ann-Marie 2" becomes
    // annmarie2.qdt. A name without any such character leaves the base empty and gives ".qdt", or
    // "1.qdt" when that is taken.
    for (QChar c : userName.toLower())
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            base += c;
    // A name is free only when no file has it and no user's row names it (the row's
    // file may be away for a while, as during a compaction): two users never share
    // a store. The login database and the single-user edition's stores are never taken.
    QSet<QString> taken{QStringLiteral("qx.qdt"), QStringLiteral("mail.qdt"), QStringLiteral("mail1.qdt")};
    // If the rows cannot be read, the names gathered so far and the check for existing files still
    // apply.
    Failure::ignored([&] {
        forEachLoginRow([&](int) {
            taken.insert(LoginRS->text("DBName").toLower());
            return true;
        });
    });
    const auto free = [&](const QString& name) {
        return !taken.contains(name.toLower()) && !QFileInfo::exists(App::programFile(name));
    };
    QString name = base + QStringLiteral(".qdt");
    // The number grows until a name is free: for the user "mail", mail.qdt and mail1.qdt are
    // reserved, so the first candidate is mail2.qdt.
    for (int n = 1; !free(name); ++n)
        name = base + QString::number(n) + QStringLiteral(".qdt");
    return name;
}

void frmNewUser::Form_Activate()
{
    Failure::unhandled("frmNewUser.Form_Activate", [this] {
        if (txtUserName->isEnabled())
            txtUserName->setFocus();
    });
}

void frmNewUser::cmdOK_Click()
{
    WaitCursor wait;
    const bool edit = windowTitle() == kEditCaption;
    AppError failure;
    // Both paths unload the dialog as their last step, so after a failure it is still open with
    // its contents. The wait cursor is put back before the message box appears.
    if (!Failure::capture([&] { edit ? editUser(wait) : createUser(wait); }, &failure)) {
        wait.restore();
        Dialogs::msgBox((edit ? QStringLiteral("Error updating user. ") : QStringLiteral("Error creating user. ")) +
                        failure.description);
    }
}

// Checks the boxes for both modes and reports the first problem found, restoring the cursor before
// each message. editedRow is left out of the name check so that a user may keep the same name or
// change only its case; creation passes -1. Two empty password boxes count as equal, which lets
// the user manager's flag-only edit through.
bool frmNewUser::boxesAccepted(WaitCursor& wait, int editedRow)
{
    const QString name = txtUserName->text();
    if (name.isEmpty()) {
        wait.restore();
        Dialogs::msgBox(QStringLiteral("You must enter a user name."));
        return false;
    }
    if (nameTaken(name, editedRow)) {
        wait.restore();
        Dialogs::msgBox(QStringLiteral("User Name ") + name + QStringLiteral(" is already in use. Please pick a different name."));
        txtUserName->setFocus();
        return false;
    }
    if (txtPassword->text() != txtPassword2->text()) {
        wait.restore();
        Dialogs::msgBox(QStringLiteral("Passwords do not match!"));
        txtPassword->setFocus();
        return false;
    }
    return true;
}

void frmNewUser::createUser(WaitCursor& wait)
{
    if (!boxesAccepted(wait, -1))
        return;
    const QString name = txtUserName->text();
    const QString password = txtPassword->text();
    // Hashing can throw, so it is done before any file or row exists that would have to be undone.
    const QString stored = PasswordHash::hash(password);
    // The first user becomes an administrator whatever the box says.
    const int16_t admin = chkAdministrator->isChecked() || LoginRS->RecordCount() == 0 ? 1 : 0;
    const QString dbName = DBNameFor(name);
    const QString path = App::programDir() + '/' + dbName;
    // These shared values are set before CreateMailDatabase, which takes no arguments.
    UserMailDBPath = path;
    UserMailDBPassword = password;

    // The store is made first and the row added only once it exists, so a failure
    // leaves neither a row without its store nor a half-made file.
    bool madeFile = false;
    try {
        const QString chosen = CommonDialog1.FileName;
        // mnuImportQuillet_Click leaves its choice in this shared dialog; fewer than two
        // characters means that no file was chosen and a new store is made.
        if (chosen.size() < 2) {
            // Whatever the making leaves at the path is ours to remove if it fails.
            madeFile = !QFile::exists(path);
            MailDB::CreateMailDatabase();
            if (!QFile::exists(path))
                throw AppError(ErrNo::PathFileAccess,
                               QStringLiteral("The mail database %1 could not be made in the program directory.").arg(dbName));
        } else {
            QFile source(chosen);
            // QFile::copy does not overwrite, so if a file has appeared at the path the copy fails
            // while madeFile is still false, and the clean-up leaves that file alone.
            if (!source.copy(path))
                throw AppError(ErrNo::PathFileAccess, QStringLiteral("Could not copy '%1': %2").arg(chosen, source.errorString()));
            madeFile = true;
            App::makePrivate(path); // a copy keeps the mode of the file it came from
            const QString singleUserPassword = App::Settings::SingleUserDBPassword();
            // The copy still has the single-user password and is given the new user's. The shared
            // handle is used so that the outer catch can close it if the change fails.
            UserMailDB = Db::Database::open(path, singleUserPassword, true);
            UserMailDB->changePassword(singleUserPassword, password);
            UserMailDB->close();
            UserMailDB.reset();
        }

        LoginRS->AddNew();
        try {
            LoginRS->setField("UserName", name);
            LoginRS->setField("Password", stored);
            LoginRS->setField("Administrator", admin);
            LoginRS->setField("Date", QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
            LoginRS->setField("DBName", dbName);
            LoginRS->Update();
        } catch (...) {
            // The pending row is dropped first; ignoring an error from that keeps the original one
            // for the rethrow, which goes on to the outer catch to remove the store.
            Failure::ignored([] { LoginRS->CancelUpdate(); });
            throw;
        }
    } catch (...) {
        // The store is closed before its file is removed.
        if (UserMailDB) {
            Failure::ignored([] { UserMailDB->close(); });
            UserMailDB.reset();
        }
        if (madeFile)
            QFile::remove(path);
        throw;
    }
    wait.restore();
    Dialogs::msgBox(QStringLiteral("New user ") + name + QStringLiteral(" has been created. You may now log in to Quillet."));
    Forms::unload(this);
}

int frmNewUser::editedRow() const
{
    // The parent window tells who opened the dialog: the user manager knows its selected row,
    // otherwise the row is looked up by name.
    if (auto* manager = qobject_cast<frmListUsers*>(parentWidget()))
        return manager->selectedUserRow();
    // The user the log-in window validated: the first row of that name, blanks and case aside.
    const QString wanted = trimBlanks(openedName_).toLower();
    int found = -1;
    forEachLoginRow([&](int pos) {
        // Stopping at the first match settles which row counts when several names differ only in
        // case. No match leaves -1.
        if (LoginRS->text("UserName").toLower() == wanted)
            found = pos;
        return found < 0;
    });
    return found;
}

void frmNewUser::editUser(WaitCursor& wait)
{
    // The row is found before the checks because the name check must leave it out; a missing row
    // is reported only once the boxes have passed.
    const int row = editedRow();
    if (!boxesAccepted(wait, row))
        return;
    if (row < 0)
        throw AppError(ErrNo::DbItemNotFound, QStringLiteral("The user %1 no longer exists.").arg(openedName_));
    const QString name = txtUserName->text();
    const int16_t admin = chkAdministrator->isChecked() ? 1 : 0;

    if (qobject_cast<frmListUsers*>(parentWidget()) || !txtPassword->isEnabled()) {
        // The user manager changes the flag only.
        moveToLoginRow(row);
        // A password an older version stored as typed is kept from now on as its hash;
        // it stays the same password.
        const QString storedPassword = LoginRS->text("Password");
        // An empty result marks a password that is already a hash; hash itself gives a non-empty
        // string or throws, so the two cases cannot be confused.
        const QString hashed = PasswordHash::isHash(storedPassword) ? QString() : PasswordHash::hash(storedPassword);
        moveToLoginRow(row);
        LoginRS->Edit();
        try {
            LoginRS->setField("Administrator", admin);
            if (!hashed.isEmpty())
                LoginRS->setField("Password", hashed);
            LoginRS->Update();
        } catch (...) {
            Failure::ignored([] { LoginRS->CancelUpdate(); });
            throw;
        }
    } else {
        const QString password = txtPassword->text();
        const QString stored = PasswordHash::hash(password);
        // The file name comes from the row, not from the name box: renaming a user keeps the
        // DBName, so "Ann" renamed to "Beth" goes on using ann.qdt.
        moveToLoginRow(row);
        const QString path = App::programDir() + '/' + LoginRS->text("DBName");
        // The store is re-keyed first and the row written only after, and a failed
        // row write puts the old password back: row and store always agree.
        rekey(path, openedPassword_, password);
        try {
            moveToLoginRow(row);
            LoginRS->Edit();
            try {
                LoginRS->setField("UserName", name);
                LoginRS->setField("Password", stored);
                LoginRS->setField("Administrator", admin);
                LoginRS->Update();
            } catch (...) {
                // Ends the edit without writing it, so no half-changed row is pending while the
                // store's password is put back.
                Failure::ignored([] { LoginRS->CancelUpdate(); });
                throw;
            }
        } catch (const AppError& e) {
            // If the old password could be put back, the row's own error goes on unchanged. If
            // that fails too, the message says that the store now needs the new password although
            // the row was not updated.
            if (Failure::ignored([&] { rekey(path, password, openedPassword_); }))
                throw;
            throw AppError(e.number, e.description + QStringLiteral(" The mail database already has the new password."));
        }
    }
    wait.restore();
    Dialogs::msgBox(QStringLiteral("User ") + name + QStringLiteral(" has been updated."));
    Forms::unload(this);
}

void frmNewUser::cmdCancel_Click() { Forms::unload(this); }

void frmNewUser::mnuImportQuillet_Click()
{
    // This only chooses a file; createUser copies it when OK is pressed.
    CommonDialog1.Filter = QStringLiteral("Quillet Data Table (mail1.qdt)|mail1.qdt");
    CommonDialog1.CancelError = true;
    AppError failure;
    // With CancelError set, cancelling arrives as an error of its own number and is passed over in
    // silence, just as a successful choice returns without a message.
    if (Failure::capture([this] { CommonDialog1.ShowOpen(); }, &failure) || failure.number == ErrNo::DlgCancel)
        return;
    Dialogs::msgBox(QStringLiteral("Error importing file. ") + failure.description);
}
