/*
 * Runs the user manager window over the shared LoginRS record set. Each activation refills the
 * list from the table, and ListAdminFlags is filled in step with it, so list row, flag index and
 * table position are the same number. Adding and editing are handed to frmNewUser; removal deletes
 * the user's mail database file and then the row. Methods here move the LoginRS cursor freely, so
 * code that needs a certain row must position it again.
 */
#include "login/frmListUsers.h"

#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "login/frmNewUser.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/layout/twips.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

using namespace Globals;

frmListUsers::frmListUsers()
{
    setObjectName("frmListUsers");
    setWindowTitle(QStringLiteral("User Manager"));
    lstUsers = new QListWidget(this);
    lstUsers->setSelectionMode(QAbstractItemView::SingleSelection);
    cmdAddUser = new QPushButton(QStringLiteral("Add User"), this);
    cmdEdit = new QPushButton(QStringLiteral("Edit User"), this);
    cmdEdit->setEnabled(false);
    cmdRemove = new QPushButton(QStringLiteral("Remove User"), this);
    cmdExit = new QPushButton(QStringLiteral("Exit"), this);

    const struct {
        QWidget* w;
        const char* name;
    } names[] = {{lstUsers, "lstUsers"}, {cmdAddUser, "cmdAddUser"}, {cmdEdit, "cmdEdit"},
                 {cmdRemove, "cmdRemove"}, {cmdExit, "cmdExit"}};
    for (const auto& n : names)
        n.w->setObjectName(QString::fromLatin1(n.name));
    for (QPushButton* b : {cmdAddUser, cmdEdit, cmdRemove, cmdExit}) {
        b->setAutoDefault(false);
        b->setMinimumWidth(Twips::toPx(1500));
    }
    lstUsers->setMinimumSize(Twips::toPx(2880), Twips::toPx(2400));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(Twips::toPx(240), Twips::toPx(240), Twips::toPx(240), Twips::toPx(240));
    grid->setHorizontalSpacing(Twips::toPx(240));
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(Twips::toPx(120));
    buttons->addWidget(cmdAddUser);
    buttons->addWidget(cmdEdit);
    buttons->addWidget(cmdRemove);
    buttons->addStretch();
    buttons->addWidget(cmdExit);
    grid->addWidget(lstUsers, 0, 0);
    grid->addLayout(buttons, 0, 1);

    connect(cmdAddUser, &QPushButton::clicked, this,
            Failure::handler("frmListUsers.cmdAddUser_Click", [this] { cmdAddUser_Click(); }));
    connect(cmdEdit, &QPushButton::clicked, this, Failure::handler("frmListUsers.cmdEdit_Click", [this] { cmdEdit_Click(); }));
    connect(cmdRemove, &QPushButton::clicked, this,
            Failure::handler("frmListUsers.cmdRemove_Click", [this] { cmdRemove_Click(); }));
    connect(cmdExit, &QPushButton::clicked, this, Failure::handler("frmListUsers.cmdExit_Click", [this] { cmdExit_Click(); }));

    adjustSize();
    setFixedSize(sizeHint());
}

void frmListUsers::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // rect().center() is relative to the window itself, so the difference is the top-left corner
    // that centres it on the screen.
    if (auto* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Only the instance that Forms holds is unloaded through cmdExit_Click; any other falls back to
// the plain dialog close.
void frmListUsers::reject()
{
    // Esc and the close box end the window as Exit does.
    if (Forms::isLoaded<frmListUsers>() && Forms::get<frmListUsers>() == this) {
        Failure::unhandled("frmListUsers.cmdExit_Click", [this] { cmdExit_Click(); });
        return;
    }
    QDialog::reject();
}

void frmListUsers::Form_Activate()
{
    // A user added or changed in frmNewUser shows up when this window becomes active again. The
    // refill also drops the selection.
    Failure::unhandled("frmListUsers.Form_Activate", [this] { listUsers(); });
}

void frmListUsers::listUsers()
{
    lstUsers->clear();
    ListAdminFlags.clear();
    if (!LoginRS || LoginRS->RecordCount() == 0)
        return;
    LoginRS->MoveFirst();
    while (!LoginRS->isEOF()) {
        lstUsers->addItem(LoginRS->text("UserName"));
        ListAdminFlags << int16_t(LoginRS->integer("Administrator"));
        LoginRS->MoveNext();
    }
}

int frmListUsers::selectedUserRow() const
{
    if (!LoginRS || LoginRS->RecordCount() == 0)
        return -1;
    LoginRS->MoveFirst();
    for (int pos = 0; !LoginRS->isEOF() && pos < lstUsers->count(); ++pos) {
        const QListWidgetItem* item = lstUsers->item(pos);
        // Both position and name must match, so a list that no longer fits the table gives -1
        // instead of a wrong row. With A, B, C listed and B selected the result is 1; if A's row
        // has since gone, B at position 1 meets C and the result is -1.
        if (item->isSelected() && item->text() == LoginRS->text("UserName"))
            return pos;
        LoginRS->MoveNext();
    }
    return -1;
}

void frmListUsers::cmdAddUser_Click() { Forms::showModal<frmNewUser>(this); }

void frmListUsers::cmdEdit_Click()
{
    const QList<QListWidgetItem*> selected = lstUsers->selectedItems();
    if (selected.isEmpty())
        return;
    const int pos = lstUsers->row(selected.first());
    frmNewUser* dlg = Forms::get<frmNewUser>();
    // frmNewUser recognises an edit by this exact title, so the two texts must stay equal.
    dlg->setWindowTitle(QStringLiteral("Edit User"));
    // The boxes are filled before the dialog is shown because its first showEvent records their
    // contents as the opening values.
    dlg->txtUserName->setText(selected.first()->text());
    for (QWidget* w : std::initializer_list<QWidget*>{dlg->txtUserName, dlg->txtPassword, dlg->txtPassword2,
                                                      dlg->lblPassword, dlg->lblPassword2})
        w->setEnabled(false);
    // value() gives 0 for a position outside the list, which leaves the box unchecked.
    dlg->chkAdministrator->setChecked(ListAdminFlags.value(pos) == 1);
    Forms::showModal<frmNewUser>(this);
}

void frmListUsers::cmdRemove_Click()
{
    const int row = selectedUserRow();
    if (row < 0)
        return;
    const QString name = lstUsers->item(row)->text();
    if (Dialogs::msgBox(QStringLiteral("Delete user ") + name + QStringLiteral("?"), Dialogs::vbYesNo) != Dialogs::vbYes)
        return;
    Failure::boxed(QStringLiteral("Error deleting user or user database. "), [&] {
        // The cursor is placed again because the question box runs events, and a refill by
        // Form_Activate in that time walks LoginRS to its end.
        LoginRS->MoveFirst();
        if (row > 0)
            LoginRS->Move(row);
        const QString path = App::programDir() + '/' + LoginRS->text("DBName");
        QFile file(path);
        // isFile also turns down a directory: with an empty DBName the path would be the program
        // directory itself.
        if (!QFileInfo(path).isFile())
            throw AppError(ErrNo::FileNotFound, QStringLiteral("File not found: %1").arg(path));
        if (!file.remove())
            throw AppError(ErrNo::PermissionDenied, file.errorString());
        // The row goes only after its file; a throw above leaves the user in the table and in the
        // list.
        LoginRS->Delete();
        Dialogs::msgBox(name + QStringLiteral(" has been removed."));
        listUsers();
    });
}

void frmListUsers::cmdExit_Click() { Forms::unload(this); }
