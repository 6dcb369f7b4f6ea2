#pragma once
#include "app/Forms.h"

#include <QDialog>
#include <QList>
#include <cstdint>

class QListWidget;
class QPushButton;

// Lists the users; administrators add, edit (flag only) and remove them here.
class frmListUsers : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmListUsers();

    QListWidget* lstUsers;
    QPushButton* cmdAddUser;
    QPushButton* cmdEdit;
    QPushButton* cmdRemove;
    QPushButton* cmdExit;
    QList<int16_t> ListAdminFlags;

    void Form_Activate() override;
    void cmdAddUser_Click();
    void cmdEdit_Click();
    void cmdRemove_Click();
    void cmdExit_Click();

    // The selected user's row, found by walking the rows and the list side by side:
    // its position in table order, -1 when nothing selected matches its row.
    int selectedUserRow() const;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void listUsers();
};
