#pragma once
#include "app/Forms.h"

#include <QDialog>

class QListWidget;
class QPushButton;

// The destination chooser: the main window's folders in alphabetical order; a
// click on one moves the main window's selected messages there and closes it.
// Modeless; filled when it loads, so each opening lists the folders afresh, and
// filled again whenever the folder tree changes while it is open.
class frmMoveSelect : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmMoveSelect();

    QListWidget* lstFolders;
    QPushButton* cmdCancel;

    void Form_Load() override;
    void Form_Resize();
    void lstFolders_Click();
    void cmdCancel_Click();

public slots:
    void reject() override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    bool followingTree_ = false;
    bool refillPending_ = false;
};
