#pragma once
#include "app/Forms.h"

#include <QDialog>

class QGroupBox;
class QListWidget;
class QPushButton;

// "Select Mail Boxes": which accounts the next retrieval runs check, for the rest
// of the log-in (never written to Config), and optionally a run at once.
// Modeless; its closing buttons hide it, and each activation rebuilds the list.
class frmMailSelect : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmMailSelect();

    QGroupBox* Frame1;
    QListWidget* lstAccountSelect;
    QPushButton* cmdSelectAll;
    QPushButton* cmdSelectNone;
    QPushButton* cmdGetMail;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;

    void Form_Activate() override;
    void cmdSelectAll_Click();
    void cmdSelectNone_Click();
    void cmdOK_Click();
    void cmdGetMail_Click();
    void cmdCancel_Click();

public slots:
    void reject() override; // Esc answers as Cancel

private:
    void takeSelection();
};
