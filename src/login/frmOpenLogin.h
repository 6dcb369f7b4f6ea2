#pragma once
#include "app/Forms.h"
#include "platform/db/Database.h"

#include <QDialog>
#include <QList>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;
class QGroupBox;

// The log-in window: keeps the login database open, lists the users, checks a
// typed name and password and logs the user in.
class frmOpenLogin : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmOpenLogin();

    QLabel* lblName;
    QLineEdit* txtUserName;
    QLabel* lblPassword;
    QLineEdit* txtPassword;
    QPushButton* cmdOpenQuillet;
    QPushButton* cmdExit;
    QGroupBox* Frame1;
    QPushButton* cmdNewUser;
    QPushButton* cmdListUsers;
    QPushButton* cmdEditUser;
    QLabel* lblVersion;
    QLabel* lblHTTP;

    Db::DatabasePtr LoginDB;
    QList<QString> LoginUserNames;
    QList<QString> LoginPasswords;
    QList<int16_t> LoginAdminFlags;

    void OpenQuillet(const QString& strLogUserName, const QString& strLogPassword);
    void CreateLoginDatabase(const QString& strDBPath, const QString& strPassword);
    void CreateLoginTableDef(const QString& strLoginDBPath, const QString& strLoginPassword);
    int16_t ValidateUser(QString& strLogUserName, const QString& strLogPassword);

    void Form_Load() override;
    void Form_Activate() override;
    void Form_Unload(bool& cancel) override;
    void cmdOpenQuillet_Click();
    void cmdNewUser_Click();
    void cmdListUsers_Click();
    void cmdEditUser_Click();
    void cmdExit_Click();
    void lblHTTP_Click();
    void txtUserName_GotFocus();
    void txtPassword_GotFocus();

    // Replaces the showing of the main window once the user's store is open (tests
    // put a stand-in there); nullptr shows the main window.
    static void setMainWindowOpener(void (*opener)());

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // The lists of names, passwords and flags read from the Login rows.
    void readUsers();
    // Whether another user whose store is missing could open mail.bak with this password.
    bool otherUserMayOwnBackup(const QString& userName, const QString& password) const;
    void closeLoginDB();
    // Shows the message of a refused validation code and moves the focus; true when refused.
    bool refuse(int16_t code, const QString& shortNameMessage);
    // Takes the user's store for this process; false (with the message shown) when
    // another process has the user logged in.
    bool claimStore(const QString& storePath, const QString& userName);
    // Set by OpenQuillet when the log-in window is to stay for another try.
    bool stayOnLogin_ = false;
    bool storeRepaired_ = false; // by rescueStore, into a new store

    // The opening of the user's store and the rescue of a damaged one (frmOpenLogin_store.cpp).
    // Opens the store, its five cursors, and brings an older store up to date.
    void openStore(const QString& path, const QString& password);
    void closeStore();
    // Whether a failure of openStore says the store is damaged.
    static bool storeDamage(const AppError& e);
    // Offers a repair of the damaged store and the newest compaction backup that is
    // surely this user's; true when one of them now stands at `path`.
    bool rescueStore(const QString& path, const QString& userName, const QString& password, const AppError& damage);
    // Whether another user logs in with this password (a backup that opens with it
    // may then be theirs).
    bool passwordOfAnotherUser(const QString& userName, const QString& password) const;
};
