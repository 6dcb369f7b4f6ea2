/*
 * Lets the user add, edit and delete mail accounts, moving values between the input boxes, the
 * global account arrays and the database cursors. An account's combo row, array index and record
 * position are one number, so a chosen row can address its record. NewAccountMode marks an account
 * not stored yet, AccountChanged an edit to the shown one, and both steer Save, Close and Delete.
 * NumAccounts already counts an account being entered, so leaving that mode either stores the
 * count or takes it back. Deletion writes in one transaction and then rebuilds arrays, list and
 * folder tree.
 */
#include "settings/frmAccountOptions.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/MailStuff.h"
#include "app/State.h"
#include "app/WaitCursor.h"
#include "mainwin/frmMain.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/mail/MailControl.h"
#include "platform/layout/twips.h"
#include "settings/frmProgOptions.h"
#include "settings/frmSignature.h"
#include "store/AccountList.h"
#include "store/MailDB.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

using namespace Globals;

namespace {

[[noreturn]] void objectNotSet()
{
    throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
}

// Turns an unset cursor into an AppError, so callers running under Failure::ignored or
// Failure::capture see an ordinary failure and not a null dereference. The caller only borrows the
// reference; the pointer passed in keeps the cursor.
Db::Recordset& openCursor(const Db::RecordsetPtr& rs)
{
    if (!rs)
        objectNotSet();
    return *rs;
}

// The parent owns the widget, and r is relative to that parent: inside a group box the coordinates
// start at the box, not at the window. The two helpers below work the same way.
QLabel* label(const QString& caption, const char* name, QWidget* parent, const QRect& r)
{
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(r);
    return l;
}

QLineEdit* textBox(const char* name, QWidget* parent, const QRect& r)
{
    auto* t = new QLineEdit(parent);
    t->setObjectName(QLatin1String(name));
    t->setGeometry(r);
    return t;
}

QPushButton* button(const QString& caption, const char* name, QWidget* parent, const QRect& r)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    // With auto-default off and no default button set in this window, Enter in a text box does not
    // press Save or Delete.
    b->setAutoDefault(false);
    b->setGeometry(r);
    return b;
}

// The position entries of a stored default-mailbox text ("r0r2r12").
QList<int> selectedEntries(const QString& text)
{
    // "r0r2r12" splits into an empty piece, "0", "2" and "12"; the empty one is skipped and the
    // result is 0, 2, 12. An empty text gives an empty list. A piece that is not a number throws,
    // which during a deletion rolls the whole transaction back.
    QList<int> out;
    for (const QString& piece : text.split(QLatin1Char('r'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = piece.toInt(&ok);
        if (!ok)
            throw AppError(13, QStringLiteral("Type mismatch"));
        out << n;
    }
    return out;
}

// A phase of the deletion: a failing step is reported with its own prefix and the
// command goes on.
void deleteStep(const QString& prefix, const std::function<void()>& step)
{
    // capture returns false when the step threw and leaves the error in e. Nothing is passed on to
    // the caller, so a step whose outcome matters later has to record it in a variable of its own.
    AppError e;
    if (!Failure::capture(step, &e))
        Dialogs::msgBox(prefix + e.description + QString::number(e.number));
}

bool isOwnFolderName(const QString& address)
{
    for (const char* name : {"Inbox", "Outbox", "Sent", "Trash", "Work"})
        if (address.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The first prefix is for steps up to and including the database transaction, the second for
// refreshing lists and windows after the account is gone.
const QString kPhase1 = QStringLiteral("Error deleting account, ");
const QString kPhase2 = QStringLiteral("Error deleting message or folder, ");

} // namespace

frmAccountOptions::frmAccountOptions()
{
    setObjectName(QStringLiteral("frmAccountOptions"));
    setWindowTitle(QStringLiteral("Email Account Options"));
    // A fixed tool window: no minimise or maximise button, no taskbar entry.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setModal(false);

    fraSelect = new QGroupBox(QStringLiteral("Select Email Account"), this);
    fraSelect->setObjectName(QStringLiteral("fraSelect"));
    fraSelect->setGeometry(Twips::rect(120, 120, 6375, 795));
    cmbSelectAccount = new QComboBox(fraSelect);
    cmbSelectAccount->setObjectName(QStringLiteral("cmbSelectAccount"));
    cmbSelectAccount->setEditable(false);
    cmbSelectAccount->setGeometry(Twips::rect(240, 330, 4335, 315));
    cmdNewAccount = button(QStringLiteral("New Account"), "cmdNewAccount", fraSelect, Twips::rect(4695, 300, 1560, 375));

    // Both text box groups and the signature row share these columns. A label ends at 240 + 1455 =
    // 1695, just before the boxes at 1800. The signature box is narrower: it ends at 1800 + 2655 =
    // 4455, before the Browse button at 4560.
    const int labelLeft = 240, labelWidth = 1455, boxLeft = 1800, boxWidth = 4335;
    fraAccount = new QGroupBox(QStringLiteral("Account Information"), this);
    fraAccount->setObjectName(QStringLiteral("fraAccount"));
    fraAccount->setGeometry(Twips::rect(120, 1020, 6375, 1455));
    lblRealName = label(QStringLiteral("Real Name"), "lblRealName", fraAccount, Twips::rect(labelLeft, 330, labelWidth, 255));
    txtRealName = textBox("txtRealName", fraAccount, Twips::rect(boxLeft, 300, boxWidth, 315));
    lblUserName = label(QStringLiteral("User Name"), "lblUserName", fraAccount, Twips::rect(labelLeft, 690, labelWidth, 255));
    txtUserName = textBox("txtUserName", fraAccount, Twips::rect(boxLeft, 660, boxWidth, 315));
    lblPassword = label(QStringLiteral("Password"), "lblPassword", fraAccount, Twips::rect(labelLeft, 1050, labelWidth, 255));
    txtPassword = textBox("txtPassword", fraAccount, Twips::rect(boxLeft, 1020, boxWidth, 315));
    txtPassword->setEchoMode(QLineEdit::Password);
    txtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*" for each character

    fraServer = new QGroupBox(QStringLiteral("Server Information"), this);
    fraServer->setObjectName(QStringLiteral("fraServer"));
    fraServer->setGeometry(Twips::rect(120, 2580, 6375, 1455));
    lblSMTPServer = label(QStringLiteral("SMTP Server"), "lblSMTPServer", fraServer, Twips::rect(labelLeft, 330, labelWidth, 255));
    txtSMTPServer = textBox("txtSMTPServer", fraServer, Twips::rect(boxLeft, 300, boxWidth, 315));
    lblPOPServer = label(QStringLiteral("POP Server"), "lblPOPServer", fraServer, Twips::rect(labelLeft, 690, labelWidth, 255));
    txtPOPServer = textBox("txtPOPServer", fraServer, Twips::rect(boxLeft, 660, boxWidth, 315));
    lblEmailAddress =
        label(QStringLiteral("Email Address"), "lblEmailAddress", fraServer, Twips::rect(labelLeft, 1050, labelWidth, 255));
    txtEmailAddress = textBox("txtEmailAddress", fraServer, Twips::rect(boxLeft, 1020, boxWidth, 315));

    fraConnection = new QGroupBox(QStringLiteral("Connection Preferences"), this);
    fraConnection->setObjectName(QStringLiteral("fraConnection"));
    fraConnection->setGeometry(Twips::rect(120, 4140, 6375, 1215));
    chkDeleteMessage = new QCheckBox(QStringLiteral("Delete message from server after downloading."), fraConnection);
    chkDeleteMessage->setObjectName(QStringLiteral("chkDeleteMessage"));
    chkDeleteMessage->setGeometry(Twips::rect(240, 300, 5895, 315));
    lblSigFile = label(QStringLiteral("Signature File:"), "lblSigFile", fraConnection, Twips::rect(labelLeft, 750, labelWidth, 255));
    txtSigFile = textBox("txtSigFile", fraConnection, Twips::rect(boxLeft, 720, 2655, 315));
    cmdBrowseSigFile = button(QStringLiteral("Browse"), "cmdBrowseSigFile", fraConnection, Twips::rect(4560, 690, 795, 375));
    cmdCreateSig = button(QStringLiteral("Create"), "cmdCreateSig", fraConnection, Twips::rect(5400, 690, 795, 375));

    cmdDelete = button(QStringLiteral("Delete"), "cmdDelete", this, Twips::rect(120, 5475, 1215, 375));
    cmdDone = button(QStringLiteral("Save"), "cmdDone", this, Twips::rect(3960, 5475, 1215, 375));
    cmdCancel = button(QStringLiteral("Close"), "cmdCancel", this, Twips::rect(5280, 5475, 1215, 375));

    setFixedSize(Twips::toPx(6615), Twips::toPx(5970));

    const auto wire = [this](QAbstractButton* b, const char* name, void (frmAccountOptions::*f)()) {
        connect(b, &QAbstractButton::clicked, this,
                Failure::handler(QStringLiteral("frmAccountOptions.") + QLatin1String(name), [this, f] { (this->*f)(); }));
    };
    wire(cmdNewAccount, "cmdNewAccount_Click", &frmAccountOptions::cmdNewAccount_Click);
    wire(cmdDone, "cmdDone_Click", &frmAccountOptions::cmdDone_Click);
    wire(cmdCancel, "cmdCancel_Click", &frmAccountOptions::cmdCancel_Click);
    wire(cmdBrowseSigFile, "cmdBrowseSigFile_Click", &frmAccountOptions::cmdBrowseSigFile_Click);
    wire(cmdCreateSig, "cmdCreateSig_Click", &frmAccountOptions::cmdCreateSig_Click);
    wire(cmdDelete, "cmdDelete_Click", &frmAccountOptions::cmdDelete_Click);
    // A value set by code counts as a click, as it does for the text boxes' changes.
    connect(chkDeleteMessage, &QCheckBox::toggled, this,
            Failure::handler(QStringLiteral("frmAccountOptions.chkDeleteMessage_Click"),
                             [this] { chkDeleteMessage_Click(); }));
    // Choosing a row, by the user or by code, shows that account.
    const auto show = Failure::handler(QStringLiteral("frmAccountOptions.cmbSelectAccount_Click"),
                                       [this] { cmbSelectAccount_Click(); });
    // currentIndexChanged covers rows set by code; activated also fires when the user picks the
    // row already shown, which loads its stored values again over unsaved edits. A normal choice
    // fires both, and the second run repeats the first.
    connect(cmbSelectAccount, &QComboBox::currentIndexChanged, this, show);
    connect(cmbSelectAccount, &QComboBox::activated, this, show);
    for (QLineEdit* t : {txtRealName, txtUserName, txtPassword, txtSMTPServer, txtPOPServer, txtSigFile})
        connect(t, &QLineEdit::textChanged, this,
                Failure::handler(QStringLiteral("frmAccountOptions.") + t->objectName() + QStringLiteral("_Change"),
                                 [this] { txtField_Change(); }));
    // The address box is left out of the loop above because its handler calls txtField_Change
    // itself and also updates the Create button.
    connect(txtEmailAddress, &QLineEdit::textChanged, this,
            Failure::handler(QStringLiteral("frmAccountOptions.txtEmailAddress_Change"),
                             [this] { txtEmailAddress_Change(); }));
    // QLineEdit has no clicked signal, so clicks into these two boxes are caught by the event
    // filter.
    txtPOPServer->installEventFilter(this);
    txtEmailAddress->installEventFilter(this);
}

// The event goes on to the base class in every case, so the box still handles the mouse itself.
// The type test comes before the cast, which is valid for mouse events only.
bool frmAccountOptions::eventFilter(QObject* o, QEvent* e)
{
    // A click into the box: the button released over it.
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        if (o == txtPOPServer)
            Failure::unhandled(QStringLiteral("frmAccountOptions.txtPOPServer_Click"), [this] { txtPOPServer_Click(); });
        else if (o == txtEmailAddress)
            Failure::unhandled(QStringLiteral("frmAccountOptions.txtEmailAddress_Click"),
                               [this] { txtEmailAddress_Click(); });
    }
    return QDialog::eventFilter(o, e);
}

void frmAccountOptions::LoadListBox()
{
    // If a row was current, clearing signals index -1, and cmbSelectAccount_Click records that no
    // account is shown. With no accounts the list simply stays empty.
    cmbSelectAccount->clear();
    if (NumAccounts > 0) {
        QStringList addresses;
        for (int i = 0; i < NumAccounts; ++i)
            addresses << AccountEmailAddress.value(i);
        {
            const QSignalBlocker quiet(cmbSelectAccount); // the rows arrive first, then row 0 is chosen
            cmbSelectAccount->addItems(addresses);
            // An empty combo box selects row 0 by itself when rows are added. Going back to -1
            // makes the setCurrentIndex(0) below a real change, so its signal fires and the first
            // account's values reach the boxes.
            cmbSelectAccount->setCurrentIndex(-1);
        }
        cmbSelectAccount->setCurrentIndex(0);
    }
}

void frmAccountOptions::Form_Load()
{
    ShownAccount = 0;
    // cmdCancel_Click puts this count back if an account was begun and not saved.
    OldNumAccounts = NumAccounts;
    cmdNewAccount->setEnabled(true);
    LoadListBox();
    cmdCreateSig->setVisible(!txtEmailAddress->text().isEmpty());
    // This has to come last: filling the boxes in LoadListBox fires their change handlers, which
    // enable Save.
    cmdDone->setEnabled(false);
}

// With no account to show, the window goes straight to entering one. Activation can happen many
// times, and the mode test in cmdNewAccount_Click keeps the count from growing each time.
void frmAccountOptions::Form_Activate()
{
    if (cmbSelectAccount->count() == 0)
        cmdNewAccount_Click();
}

void frmAccountOptions::cmbSelectAccount_Click()
{
    const int row = cmbSelectAccount->currentIndex();
    // -1 is kept as it is and means that no account is shown; a later save then adds a row instead
    // of editing one.
    ShownAccount = int16_t(row);
    if (row > -1) {
        txtRealName->setText(AccountRealName.value(row));
        txtUserName->setText(AccountUserName.value(row));
        txtPassword->setText(AccountPassword.value(row));
        txtSMTPServer->setText(AccountSMTPServer.value(row));
        txtPOPServer->setText(AccountPOPServer.value(row));
        txtEmailAddress->setText(AccountEmailAddress.value(row));
        chkDeleteMessage->setChecked(AccountDeleteMessage.value(row) != 0);
        txtSigFile->setText(AccountSigFile.value(row));
    }
    // The setText and setChecked calls above run the change handlers, which set this flag to 1.
    // Resetting it before them would make each newly shown account look edited.
    AccountChanged = 0;
}

void frmAccountOptions::txtField_Change()
{
    AccountChanged = 1;
    cmdDone->setEnabled(true);
}

void frmAccountOptions::txtEmailAddress_Change()
{
    txtField_Change();
    cmdCreateSig->setVisible(!txtEmailAddress->text().isEmpty());
}

void frmAccountOptions::chkDeleteMessage_Click() { AccountChanged = 1; }

// A click replaces whatever the POP box holds with the SMTP server's text; if that differs, the
// change counts as an edit.
void frmAccountOptions::txtPOPServer_Click() { txtPOPServer->setText(txtSMTPServer->text()); }

void frmAccountOptions::txtEmailAddress_Click()
{
    const QString pop = txtPOPServer->text();
    // A POP server named "mail...." stands for the domain after "mail.".
    const QString host = pop.left(4).toLower() == QLatin1String("mail") ? pop.mid(5) : pop;
    txtEmailAddress->setText(txtUserName->text() + QLatin1Char('@') + host);
}

// Empties the boxes for a new account and counts it at once: with two stored accounts NumAccounts
// becomes 3 here. cmdDone_Click later writes that number as MaxAccounts, while Close and a
// confirmed deletion take it back.
void frmAccountOptions::cmdNewAccount_Click()
{
    // Entering the mode counts the new account once, however often it is entered.
    if (NewAccountMode == 0)
        NumAccounts = int16_t(NumAccounts + 1);
    NewAccountMode = 1;
    for (QLineEdit* t : {txtRealName, txtUserName, txtPassword, txtSMTPServer, txtPOPServer, txtEmailAddress, txtSigFile})
        t->clear();
    chkDeleteMessage->setChecked(true);
    for (QLineEdit* t : {txtRealName, txtUserName, txtPassword, txtSMTPServer, txtPOPServer, txtEmailAddress})
        t->setReadOnly(false);
    // The hidden combo box keeps its current row, so cmdDelete_Click can still read an index from
    // it in this mode.
    cmbSelectAccount->hide();
    cmdNewAccount->setEnabled(false);
    cmdCancel->setText(QStringLiteral("Cancel"));
    cmdDone->setEnabled(true);
    txtRealName->setFocus();
}

// Stops at the first box that fails, names it in a message and gives it the focus. Empty boxes are
// looked for first, so the server check below always has some text to judge. The user name,
// password and signature file may stay empty.
bool frmAccountOptions::fieldsComplete()
{
    // The store takes no empty server or address: say so rather than lose the account.
    const struct {
        QLineEdit* box;
        const char* name;
    } required[] = {{txtSMTPServer, "SMTP Server"}, {txtPOPServer, "POP Server"}, {txtEmailAddress, "Email Address"}};
    for (const auto& r : required) {
        if (r.box->text().isEmpty()) {
            Dialogs::msgBox(QStringLiteral("Please fill in the ") + QLatin1String(r.name) +
                            QStringLiteral(" before saving the account."));
            r.box->setFocus();
            return false;
        }
    }
    // A server that no connect could use is refused now, not at the next Get Mail.
    const struct {
        QLineEdit* box;
        const char* name;
        bool pop;
    } servers[] = {{txtSMTPServer, "SMTP Server", false}, {txtPOPServer, "POP Server", true}};
    for (const auto& s : servers) {
        // An empty result means the server text is usable; otherwise it holds the reason, which
        // goes into the message. The pop flag also picks the scheme shown as an example there.
        const QString problem = MailControl::ServerProblem(s.box->text(), s.pop);
        if (problem.isEmpty())
            continue;
        Dialogs::msgBox(QStringLiteral("The ") + QLatin1String(s.name) + QStringLiteral(" \"") + s.box->text() +
                        QStringLiteral("\" cannot be used: ") + problem + QStringLiteral(". Write it as host, host:port, [IPv6]:port or ") +
                        QLatin1String(s.pop ? "pop3s" : "smtps") + QStringLiteral("://host[:port]."));
        s.box->setFocus();
        return false;
    }
    return true;
}

// The caller must have called AddNew or Edit on the cursor first. The failure is thrown on after
// the cleanup, so the caller's step ends there and can handle or report it.
void frmAccountOptions::writeFields(Db::Recordset& rs)
{
    rs.setField(QStringLiteral("RealName"), txtRealName->text());
    rs.setField(QStringLiteral("UserName"), txtUserName->text());
    rs.setField(QStringLiteral("Password"), txtPassword->text());
    rs.setField(QStringLiteral("SMTPServer"), txtSMTPServer->text());
    rs.setField(QStringLiteral("POPServer"), txtPOPServer->text());
    rs.setField(QStringLiteral("EmailAddress"), txtEmailAddress->text());
    rs.setField(QStringLiteral("DeleteMessage"), chkDeleteMessage->isChecked() ? 1 : 0);
    rs.setField(QStringLiteral("SigFile"), txtSigFile->text());
    try {
        rs.Update();
    } catch (...) {
        // A refused row must not stay pending in the cursor.
        Failure::ignored([&] { rs.CancelUpdate(); });
        throw;
    }
}

void frmAccountOptions::selectFolderNode()
{
    // The tree is rebuilt and the list stays: the listed folder is selected again
    // by its name, since a deleted folder above it moves it up. Only a folder that
    // is gone falls back to the node at CurrentFolderNode.
    frmMain* m = Forms::get<frmMain>();
    // The name has to be read before LoadFolderCombo rebuilds the tree, because the item it comes
    // from belongs to the old content.
    QString listed;
    if (QTreeWidgetItem* node = m->tvwFolders->currentItem())
        listed = frmMain::FolderName(node);
    m->LoadFolderCombo();
    // Folder positions count from 1, tree items from 0. If the listed folder was at position 7 and
    // one above it was deleted, the search below finds it at 6 and moves CurrentFolderNode there.
    // When two folders have the same name, the first one is taken.
    const auto named = [&](int position) {
        QTreeWidgetItem* node = m->tvwFolders->topLevelItem(position - 1);
        return node && frmMain::FolderName(node) == listed;
    };
    if (!listed.isEmpty() && !named(CurrentFolderNode)) {
        for (int p = 1; p <= m->tvwFolders->topLevelItemCount(); ++p)
            if (named(p)) {
                CurrentFolderNode = int16_t(p);
                break;
            }
    }
    // topLevelItem returns null for a position outside the tree, for instance when the last folder
    // was listed and is now gone.
    QTreeWidgetItem* node = m->tvwFolders->topLevelItem(CurrentFolderNode - 1);
    if (!node)
        throw AppError(35600, QStringLiteral("Index out of bounds"));
    m->tvwFolders->setCurrentItem(node);
}

void frmAccountOptions::cmdDone_Click()
{
    // A name goes into the From and Sender lines of every message: a pasted line
    // break would end the header there.
    for (QLineEdit* box : {txtRealName, txtUserName})
        if (const QString clean = MailStuff::WithoutControlChars(box->text()); clean != box->text())
            box->setText(clean);
    // Without a new account or an edit there is nothing to check, and the code goes on to reload
    // the list. A refusal returns with both flags still set, which is how cmdCancel_Click can tell
    // that nothing was saved.
    if ((NewAccountMode == 1 || AccountChanged == 1) && !fieldsComplete())
        return;
    // An account's folder bears its address: a folder of these names would be shared
    // with the account, and deleted with it.
    if ((NewAccountMode == 1 || AccountChanged == 1) && isOwnFolderName(txtEmailAddress->text().trimmed())) {
        Dialogs::msgBox(txtEmailAddress->text().trimmed()
                        + QStringLiteral(" is a folder name and cannot be an account's Email Address."));
        txtEmailAddress->setFocus();
        return;
    }
    WaitCursor wait;
    if (NewAccountMode == 1) {
        // A new account takes three writes: its own row, a folder named after its address, and the
        // settings. Each runs in its own guard, so an error in one does not keep the next from
        // being tried.
        Failure::ignored([&] {
            Db::Recordset& rs = openCursor(AccountsRS);
            rs.AddNew();
            writeFields(rs);
        });
        Failure::ignored([&] {
            Db::Recordset& rs = openCursor(FoldersRS);
            rs.AddNew();
            rs.setField(QStringLiteral("FolderName"), txtEmailAddress->text());
            try {
                rs.Update();
            } catch (...) {
                Failure::ignored([&] { rs.CancelUpdate(); });
                throw;
            }
        });
        Failure::ignored([&] {
            Db::Recordset& rs = openCursor(ConfigRS);
            // The settings table is used as a single row. The first save creates it and makes this
            // account the default sender; later saves edit the row and leave DefaultSend alone.
            if (rs.RecordCount() == 0) {
                rs.AddNew();
                rs.setField(QStringLiteral("DefaultSend"), txtEmailAddress->text());
            } else {
                rs.MoveFirst();
                rs.Edit();
            }
            // The new account is already in this number, because cmdNewAccount_Click added it.
            rs.setField(QStringLiteral("MaxAccounts"), int(NumAccounts));
            rs.Update();
        });
        NewAccountMode = 0;
    } else if (AccountChanged == 1) {
        Failure::ignored([&] {
            Db::Recordset& rs = openCursor(AccountsRS);
            const int rows = rs.RecordCount();
            // ShownAccount is used as the record position, counted from 0. A position outside the
            // table, such as -1 for no account shown, has no row to edit, so the values go into a
            // new one.
            if (ShownAccount >= rows || ShownAccount < 0) {
                rs.AddNew();
            } else {
                rs.MoveFirst();
                rs.Move(ShownAccount);
                rs.Edit();
            }
            writeFields(rs);
        });
    }

    // The configuration must be read before LoadListBox, which builds its rows from the global
    // count and addresses.
    Failure::ignored([] { MailStuff::ReadMailConfig(); });
    // The list now is what is stored; closing later puts back this count, not the one
    // from before the save.
    OldNumAccounts = NumAccounts;
    Failure::ignored([&] { LoadListBox(); });
    AccountChanged = 0;
    cmdNewAccount->setEnabled(true);
    cmbSelectAccount->show();
    cmdCancel->setText(QStringLiteral("Close"));
    Failure::ignored([&] { cmbSelectAccount_Click(); });
    Failure::ignored([&] { selectFolderNode(); });
}

void frmAccountOptions::cmdCancel_Click()
{
    WaitCursor wait;
    if (AccountChanged == 1) {
        if (Dialogs::msgBox(QStringLiteral("Do you want to save your changes?"), Dialogs::vbYesNo) == Dialogs::vbYes) {
            // cmdDone_Click returns nothing, so the two flags tell the outcome: both are 0 after
            // it has run through, while an early return leaves at least one of them set.
            cmdDone_Click();
            // A save that was refused for a missing field keeps the window open.
            if (AccountChanged == 0 && NewAccountMode == 0) {
                wait.restore();
                Failure::ignored([&] { Forms::unload(this); });
            }
            return;
        }
        AccountChanged = 0;
    }
    // Takes back the count added for an unsaved account: with two stored accounts it goes from 3
    // to 2. After a save OldNumAccounts is already the new count, so nothing is lost here.
    NumAccounts = OldNumAccounts;
    NewAccountMode = 0;
    cmbSelectAccount->show();
    wait.restore();
    Failure::ignored([&] { Forms::unload(this); });
}

// Returning without QDialog::reject leaves the closing to cmdCancel_Click, so the window stays
// open when the user chose to save and the save was refused.
void frmAccountOptions::reject()
{
    // Esc answers as Close; the frame's close box closes without asking.
    if (Forms::isLoaded<frmAccountOptions>() && Forms::get<frmAccountOptions>() == this) {
        Failure::unhandled(QStringLiteral("frmAccountOptions.cmdCancel_Click"), [this] { cmdCancel_Click(); });
        return;
    }
    QDialog::reject();
}

void frmAccountOptions::cmdBrowseSigFile_Click()
{
    bool chosen = false;
    // CancelError turns a cancelled dialog into an error, which skips the last assignment. The
    // flag is needed because FileName alone would not show whether this call chose it.
    Failure::ignored([&] {
        CommonDialog1.Filter = QStringLiteral("Text (*.txt)|*.txt");
        CommonDialog1.CancelError = true;
        CommonDialog1.ShowOpen();
        chosen = true;
    });
    if (!chosen)
        return; // cancelled
    const QString name = CommonDialog1.FileName;
    if (name.isEmpty())
        return;
    // Only the last three letters are compared, in any case, so "sig.TXT" is accepted.
    if (name.right(3).toLower() != QLatin1String("txt")) {
        Failure::ignored([] { Dialogs::msgBox(QStringLiteral("Signature file must be a text file (.txt)")); });
        return;
    }
    txtSigFile->setText(name);
}

void frmAccountOptions::cmdCreateSig_Click()
{
    // An editor that could not make its file name has closed itself already.
    Forms::get<frmSignature>();
    if (Forms::isLoaded<frmSignature>())
        Forms::show<frmSignature>();
}

// Fills the global arrays from the table in cursor order. That order makes array index, combo row
// and record position agree, and both cmdDone_Click and deleteAccountRows move to a record on the
// strength of it.
void frmAccountOptions::LoadAccounts()
{
    Db::Recordset& rs = openCursor(AccountsRS);
    const int count = rs.RecordCount();
    if (count <= 0) {
        // The last account is gone: the list must not go on offering it.
        NumAccounts = 0;
        MailStuff::SizeAccountList(1);
        return;
    }
    NumAccounts = int16_t(count);
    // The arrays get one element more than there are accounts, and with no accounts they keep a
    // single one.
    MailStuff::SizeAccountList(qsizetype(NumAccounts) + 1);
    // A null in any field read here throws and ends the loading at that account; the arrays hold
    // no nulls in place of text or numbers.
    const auto take = [&rs](const char* field) {
        const Db::Value v = rs.field(QString::fromLatin1(field));
        if (Db::isNull(v))
            throw AppError(ErrNo::InvalidUseOfNull, QStringLiteral("Invalid use of Null"));
        return v;
    };
    rs.MoveFirst();
    for (int i = 0; i < NumAccounts; ++i) {
        AccountRealName[i] = take("RealName").toString();
        AccountUserName[i] = take("UserName").toString();
        AccountPassword[i] = take("Password").toString();
        AccountSMTPServer[i] = take("SMTPServer").toString();
        AccountPOPServer[i] = take("POPServer").toString();
        AccountEmailAddress[i] = take("EmailAddress").toString();
        AccountDeleteMessage[i] = int16_t(take("DeleteMessage").toInt());
        AccountSigFile[i] = take("SigFile").toString();
        rs.MoveNext();
    }
}

// Works on the selection twice, in memory and in the settings row. Deleting account 2 turns the
// entries 0, 2, 12 into 0, 11, so the stored text "r0r2r12" becomes "r0r11". deleteAccountRows
// calls it inside its transaction, which covers the stored half only.
void frmAccountOptions::ChangeSelections(int16_t intAccountNum)
{
    // The deleted account's own entry goes, every later position drops by one, and
    // the count follows, so that the list, its text and MailBoxTotal agree.
    const auto renumber = [intAccountNum](const QList<int>& entries) {
        QList<int> out;
        for (int n : entries) {
            if (n < intAccountNum)
                out << n;
            else if (n > intAccountNum)
                out << n - 1;
        }
        return out;
    };

    QList<int> inMemory;
    // Both limits are needed: the list is longer than MailBoxTotal by at least the spare element
    // added below, and that spare must not be taken for account 0.
    for (int i = 0; i < MailBoxTotal && i < SelectedAccounts.size(); ++i)
        inMemory << SelectedAccounts[i];
    const QList<int> kept = renumber(inMemory);
    // The spare zero at the end keeps the list from ever being empty; MailBoxTotal, not the list
    // size, says how many entries count.
    SelectedAccounts = QList<int16_t>(kept.size() + 1, 0);
    for (int i = 0; i < kept.size(); ++i)
        SelectedAccounts[i] = int16_t(kept[i]);
    MailBoxTotal = int16_t(kept.size());

    Db::Recordset& config = openCursor(ConfigRS);
    if (config.RecordCount() == 0)
        return;
    config.MoveFirst();
    const QList<int> stored = selectedEntries(config.text(QStringLiteral("Selected")));
    const QList<int> storedKept = renumber(stored);
    QString text;
    for (int n : storedKept)
        text += QLatin1Char('r') + QString::number(n);
    const int storedTotal = config.integer(QStringLiteral("MailBoxTotal"));
    config.Edit();
    config.setField(QStringLiteral("Selected"), text);
    // The stored total drops by the number of entries removed and is not recounted from the text:
    // 3 with one entry gone becomes 2. max keeps it from going below zero.
    config.setField(QStringLiteral("MailBoxTotal"),
                    std::max(0, storedTotal - int(stored.size() - storedKept.size())));
    config.Update();
}

// Does all database writes of a deletion in one transaction. NumAccounts and the address array
// must still describe the accounts before the deletion, without any unsaved new one: the new
// MaxAccounts is NumAccounts - 1, and the search for a shared address reads the old list. Any
// error rolls back and is thrown on to cmdDelete_Click.
void frmAccountOptions::deleteAccountRows(int n, const QString& address, bool withFolder)
{
    if (!UserMailDB)
        objectNotSet();
    Db::Database& db = *UserMailDB;
    db.beginTrans();
    try {
        Db::Recordset& config = openCursor(ConfigRS);
        if (config.RecordCount() > 0) {
            config.MoveFirst();
            config.Edit();
            config.setField(QStringLiteral("MaxAccounts"), NumAccounts - 1);
            config.Update();
        }
        Db::Recordset& rs = openCursor(AccountsRS);
        rs.MoveFirst();
        rs.Move(n);
        // Row n comes from the combo box, while the table could have changed under it. The address
        // is compared again here, inside the transaction, so that a shifted row ends in a rollback
        // and not in the loss of another account.
        if (rs.text(QStringLiteral("EmailAddress")) != address)
            throw AppError(ErrNo::Internal, QStringLiteral("The account row holds another address."));
        rs.Delete();
        // What the account downloaded goes with it, unless another account of the
        // same address (the record names accounts by address) still needs it.
        bool shared = false;
        // The account itself is skipped by position and not by address, since a second account
        // with the same address is just what is being looked for.
        for (int i = 0; i < NumAccounts; ++i)
            if (i != n && AccountEmailAddress.value(i).compare(address, Qt::CaseInsensitive) == 0)
                shared = true;
        if (!shared)
            MailDB::ForgetAccountDownloads(address);
        if (withFolder) {
            Db::Recordset& folders = openCursor(FoldersRS);
            if (folders.RecordCount() > 0) {
                folders.MoveFirst();
                while (!folders.isEOF()) {
                    if (folders.text(QStringLiteral("FolderName")) == address)
                        folders.Delete();
                    folders.MoveNext();
                }
            }
            // A folder's messages match its name without regard to case.
            db.deleteWhere(QStringLiteral("Email"), QStringLiteral("Folder"), address);
        }
        ChangeSelections(int16_t(n));
        db.commitTrans();
    } catch (...) {
        // A failing rollback is swallowed so that the caller gets the error that caused it.
        Failure::ignored([&] { db.rollback(); });
        throw;
    }
}

// Runs in a fixed order: confirm, check the row, ask about the folder, write the transaction, then
// refresh the memory and the windows. Up to the commit, a failed write restores the modes and
// lists; after it the account is gone, so each refresh step only reports its error and the next
// still runs.
void frmAccountOptions::cmdDelete_Click()
{
    // New-account mode is left only once an account is really deleted: after a No
    // the window still enters a new account, and its Save must not rewrite the
    // account shown before.
    const auto leaveModes = [this] {
        if (NewAccountMode == 1)
            NumAccounts = int16_t(NumAccounts - 1);
        NewAccountMode = 0;
        AccountChanged = 0;
    };
    if (NewAccountMode == 0)
        deleteStep(kPhase1, leaveModes);
    const int n = cmbSelectAccount->currentIndex();
    if (n < 0) {
        Dialogs::msgBox(QStringLiteral("You must select an account to delete."));
        return;
    }
    const QString address = AccountEmailAddress.value(n);
    if (Dialogs::msgBox(QStringLiteral("Do you want to delete ") + address, Dialogs::vbYesNo) != Dialogs::vbYes)
        return;
    // A deletion that fails changes nothing, the window's mode included.
    const int16_t modeBefore = NewAccountMode, changedBefore = AccountChanged, countBefore = NumAccounts;
    // If two accounts are stored and a third is being entered, the count is 3; leaveModes makes it
    // 2, and this puts back 3 together with the mode, so the user can go on entering the account.
    const auto restoreModes = [&] {
        NewAccountMode = modeBefore;
        AccountChanged = changedBefore;
        NumAccounts = countBefore;
    };
    deleteStep(kPhase1, leaveModes);
    // Another window may have changed the table meanwhile: nothing is written then.
    bool refused = false;
    // Looks at the row before the folder question is asked. The result has to leave the step
    // through refused, because deleteStep returns nothing.
    deleteStep(kPhase1, [&] {
        Db::Recordset& rs = openCursor(AccountsRS);
        rs.MoveFirst();
        rs.Move(n);
        refused = rs.text(QStringLiteral("EmailAddress")) != address;
    });
    if (refused) {
        restoreModes();
        Dialogs::msgBox(QStringLiteral("Error deleting account."));
        return;
    }
    const bool withFolder =
        !address.isEmpty() &&
        Dialogs::msgBox(QStringLiteral("Delete Account folder and all it's old messages?"), Dialogs::vbYesNo) ==
            Dialogs::vbYes;

    // The account, its folder and messages and the settings that count or name
    // accounts change as one: a failure or a kill leaves the account whole.
    frmMain* m = Forms::get<frmMain>();
    bool listed = false; // the main window lists the account's folder
    // This must be found out before the deletion, while the tree still shows the folder. It
    // decides below whether the message list has to be shown again.
    Failure::ignored([&] {
        QTreeWidgetItem* node = m->tvwFolders->currentItem();
        listed = node && frmMain::FolderName(node).compare(address, Qt::CaseInsensitive) == 0;
    });
    // ChangeSelections changes these two in memory, where a database rollback does not reach, so
    // copies are kept for the failure branch.
    const QList<int16_t> selectedBefore = SelectedAccounts;
    const int16_t totalBefore = MailBoxTotal;
    AppError e;
    if (!Failure::capture([&] { deleteAccountRows(n, address, withFolder); }, &e)) {
        SelectedAccounts = selectedBefore;
        MailBoxTotal = totalBefore;
        restoreModes();
        Dialogs::msgBox(kPhase1 + e.description + QString::number(e.number));
        // The cursor of the listed folder may have let go of rows that are back.
        if (listed)
            Failure::ignored([] { MailStuff::ShowSelectedFolder(); });
        return;
    }

    // The lists and windows that show the accounts follow.
    const bool listedGone = withFolder && listed;
    if (listedGone) {
        // The tree has not been rebuilt yet, so its current item can still be the deleted folder;
        // the node is checked again before the mail control is used.
        deleteStep(kPhase2, [&] {
            QTreeWidgetItem* node = m->tvwFolders->currentItem();
            if (node && frmMain::FolderName(node) == address) {
                m->Mail1->setActionFlags(mailFlagFromText);
                m->Mail1->setMessageText(QString());
                m->Mail1->setAction(mailActionGet);
            }
        });
    }
    // The arrays and NumAccounts must be renewed first, because the combo box below is filled from
    // them.
    deleteStep(kPhase2, [&] { LoadAccounts(); });
    deleteStep(kPhase2, [&] {
        // With signals blocked, choosing row 0 does not run cmbSelectAccount_Click, so no other
        // account's values appear in the boxes.
        const QSignalBlocker quiet(cmbSelectAccount);
        cmbSelectAccount->clear();
        for (int i = 0; i < NumAccounts; ++i)
            cmbSelectAccount->addItem(AccountEmailAddress.value(i));
        cmbSelectAccount->setCurrentIndex(cmbSelectAccount->count() > 0 ? 0 : -1);
    });
    deleteStep(kPhase2, [&] {
        for (QLineEdit* t :
             {txtRealName, txtUserName, txtPassword, txtSMTPServer, txtPOPServer, txtEmailAddress, txtSigFile})
            t->clear();
        chkDeleteMessage->setChecked(false);
        // Emptying the boxes and the check mark fires the change handlers, so the flag is reset
        // after them.
        AccountChanged = 0;
    });
    deleteStep(kPhase2, [] { MailStuff::ReadMailConfig(); });
    Dialogs::msgBox(QStringLiteral("You may need to change your default account selections now."));
    deleteStep(kPhase2, [] { Forms::show<frmProgOptions>(); });
    deleteStep(kPhase2, [&] { Forms::unload(this); });
    // The folder tree is rebuilt without the deleted folder before the message list is shown again
    // below, so that the list follows a folder that still exists.
    deleteStep(kPhase2, [&] { selectFolderNode(); });
    // A list of the deleted messages would reach rows that are gone.
    if (listedGone)
        deleteStep(kPhase2, [] { MailStuff::ShowSelectedFolder(); });
}
