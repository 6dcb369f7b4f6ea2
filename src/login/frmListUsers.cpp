#include "login/frmListUsers.h"

#include <QGridLayout>
#include <QListWidget>
#include <QPushButton>

frmListUsers::frmListUsers()
{
    setObjectName("frmListUsers");
    setWindowTitle(QStringLiteral("User Manager"));
    lstUsers = new QListWidget(this);
    cmdAddUser = new QPushButton(QStringLiteral("Add User"), this);
    cmdEdit = new QPushButton(QStringLiteral("Edit User"), this);
    cmdEdit->setEnabled(false);
    cmdRemove = new QPushButton(QStringLiteral("Remove User"), this);
    cmdExit = new QPushButton(QStringLiteral("Exit"), this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(lstUsers, 0, 0, 5, 1);
    grid->addWidget(cmdAddUser, 0, 1);
    grid->addWidget(cmdEdit, 1, 1);
    grid->addWidget(cmdRemove, 2, 1);
    grid->addWidget(cmdExit, 4, 1);
    connect(cmdExit, &QPushButton::clicked, this, [this] { cmdExit_Click(); });
}

void frmListUsers::Form_Activate() {}
void frmListUsers::cmdAddUser_Click() {}
void frmListUsers::cmdEdit_Click() {}
void frmListUsers::cmdRemove_Click() {}
void frmListUsers::cmdExit_Click() { Forms::unload(this); }
