#include "login/frmNewUser.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

frmNewUser::frmNewUser()
{
    setObjectName("frmNewUser");
    setWindowTitle(QStringLiteral("Create New User"));
    Label1 = new QLabel(QStringLiteral("User Name:"), this);
    txtUserName = new QLineEdit(this);
    lblPassword = new QLabel(QStringLiteral("Password:"), this);
    txtPassword = new QLineEdit(this);
    txtPassword->setEchoMode(QLineEdit::Password);
    lblPassword2 = new QLabel(QStringLiteral("Confirm Password"), this);
    txtPassword2 = new QLineEdit(this);
    txtPassword2->setEchoMode(QLineEdit::Password);
    chkAdministrator = new QCheckBox(QStringLiteral("Administration Privileges"), this);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setAutoDefault(false);
    menuBar = new QMenuBar(this);
    mnuImport = menuBar->addMenu(QStringLiteral("&Import"));
    mnuImportQuillet = mnuImport->addAction(QStringLiteral("&Quillet Lanthory Edition"));

    auto* grid = new QGridLayout(this);
    grid->setMenuBar(menuBar);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(txtUserName, 0, 1);
    grid->addWidget(lblPassword, 1, 0);
    grid->addWidget(txtPassword, 1, 1);
    grid->addWidget(lblPassword2, 2, 0);
    grid->addWidget(txtPassword2, 2, 1);
    grid->addWidget(chkAdministrator, 3, 1);
    grid->addWidget(cmdOK, 0, 2);
    grid->addWidget(cmdCancel, 1, 2);

    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    connect(mnuImportQuillet, &QAction::triggered, this, [this] { mnuImportQuillet_Click(); });
}

void frmNewUser::Form_Activate() {}
void frmNewUser::cmdOK_Click() {}
void frmNewUser::cmdCancel_Click() { Forms::unload(this); }
void frmNewUser::mnuImportQuillet_Click() {}
