#pragma once
#include "app/Forms.h"

#include <QDialog>

class QListWidget;
class QPushButton;

// "Dial-Up Networking": the phone-book entry to dial when a transfer needs a
// connection and none is set. Shown modal; the choice goes to the dial-up
// controls of the retrieval status window and of the sending window; Save also
// makes it the default entry; Cancel stops the transfer that asked.
class frmRAS : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmRAS();

    QListWidget* lstEntries;
    QPushButton* cmdOK;
    QPushButton* cmdSave;
    QPushButton* cmdCancel;

    void Form_Load() override;
    void Form_QueryUnload(bool& cancel, int unloadMode) override;
    void cmdOK_Click();
    void lstEntries_DblClick();
    void cmdSave_Click();
    void cmdCancel_Click();

public slots:
    void reject() override; // Esc and the close box answer as Cancel

private:
    // The selected entry's name; false when the list has no row to take.
    bool chosen(QString* name) const;
};
