#pragma once
#include "app/Forms.h"
#include "platform/db/Database.h"
#include "platform/dialogs/CommonDialog.h"

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "Email Account Options": lists the accounts by address, shows the eight fields of
// one, enters a new account, saves the shown account into Accounts and deletes one.
// Modeless, one instance.
//
// The window keeps the position of the account it shows in ShownAccount, apart from
// Globals::CurrentAccount, which a retrieval run moves on while the window is open:
// Save always writes the account the window shows.
class frmAccountOptions : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmAccountOptions();

    QGroupBox* fraSelect;
    QComboBox* cmbSelectAccount;
    QPushButton* cmdNewAccount;
    QGroupBox* fraAccount;
    QLabel* lblRealName;
    QLineEdit* txtRealName;
    QLabel* lblUserName;
    QLineEdit* txtUserName;
    QLabel* lblPassword;
    QLineEdit* txtPassword;
    QGroupBox* fraServer;
    QLabel* lblSMTPServer;
    QLineEdit* txtSMTPServer;
    QLabel* lblPOPServer;
    QLineEdit* txtPOPServer;
    QLabel* lblEmailAddress;
    QLineEdit* txtEmailAddress;
    QGroupBox* fraConnection;
    QCheckBox* chkDeleteMessage;
    QLabel* lblSigFile;
    QLineEdit* txtSigFile;
    QPushButton* cmdBrowseSigFile;
    QPushButton* cmdCreateSig;
    QPushButton* cmdDelete;
    QPushButton* cmdDone;
    QPushButton* cmdCancel;
    CommonDialog CommonDialog1;

    int16_t OldNumAccounts = 0;
    int16_t NewAccountMode = 0;
    int16_t AccountChanged = 0;
    // Position in the account list of the account shown (the row Save writes).
    int16_t ShownAccount = 0;

    void LoadListBox();
    void LoadAccounts();
    void ChangeSelections(int16_t intAccountNum);

    void Form_Load() override;
    void Form_Activate() override;
    void cmbSelectAccount_Click();
    void cmdNewAccount_Click();
    void cmdDone_Click();
    void cmdCancel_Click();
    void cmdBrowseSigFile_Click();
    void cmdCreateSig_Click();
    void cmdDelete_Click();
    void chkDeleteMessage_Click();
    void txtField_Change();
    void txtEmailAddress_Change();
    void txtEmailAddress_Click();
    void txtPOPServer_Click();

public slots:
    void reject() override; // Esc answers as Close

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    // Save's check of the fields the store refuses empty; false after telling the user.
    bool fieldsComplete();
    void writeFields(Db::Recordset& rs);
    void selectFolderNode();
    // The account's row, its folder and messages when asked, and the settings that
    // count or name accounts, in one transaction of the store.
    void deleteAccountRows(int n, const QString& address, bool withFolder);
};
