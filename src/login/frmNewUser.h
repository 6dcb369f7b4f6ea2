#pragma once
#include "app/Forms.h"
#include "platform/dialogs/CommonDialog.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QAction;
class QPushButton;
class WaitCursor;

// Creates a user, or edits one (the caption "Edit User" selects edit mode).
class frmNewUser : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmNewUser();

    QLabel* Label1;
    QLineEdit* txtUserName;
    QLabel* lblPassword;
    QLineEdit* txtPassword;
    QLabel* lblPassword2;
    QLineEdit* txtPassword2;
    QCheckBox* chkAdministrator;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    QMenuBar* menuBar;
    QMenu* mnuImport;
    QAction* mnuImportQuillet;
    CommonDialog CommonDialog1;

    void Form_Activate() override;
    void cmdOK_Click();
    void cmdCancel_Click();
    void mnuImportQuillet_Click();

    // The mail database file name for a new user of that name: the letters a-z and
    // digits of the lower-cased name, numbered when such a file already exists.
    static QString DBNameFor(const QString& userName);

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    // Steps that refuse the typed boxes; false when refused (the message shown).
    bool boxesAccepted(WaitCursor& wait, int editedRow);
    void createUser(WaitCursor& wait);
    void editUser(WaitCursor& wait);
    // Position in table order of the row being edited, -1 when it is gone.
    int editedRow() const;

    // What the opener put in the boxes: the edited user as validated by the log-in
    // window, with the password it accepted (the mail database's current password).
    bool opened_ = false;
    QString openedName_;
    QString openedPassword_;
};
