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
};
