#pragma once
#include "app/Forms.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// The POP password of one account, asked during a retrieval run. The caller words
// the prompt in lblEnter, shows the window modal and reads txtPassword once it is
// hidden again: "" means the account is skipped. The typed text stays only in the
// box, which every showing empties.
class frmPassword : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmPassword();

    QLabel* lblEnter;
    QLineEdit* txtPassword;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;

    void Form_Activate() override;
    void Form_QueryUnload(bool& cancel, int unloadMode) override;
    void cmdOK_Click();
    void cmdCancel_Click();

    // Shows the prompt modal, owned by owner, and returns what was typed ("" after Cancel).
    static QString ask(const QString& prompt, QWidget* owner);

public slots:
    void reject() override; // Esc answers as Cancel

protected:
    void showEvent(QShowEvent* e) override;
};
