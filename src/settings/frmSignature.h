#pragma once
#include "app/Forms.h"
#include "platform/dialogs/CommonDialog.h"

#include <QDialog>

class QAction;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;

// "Signature Text": writes the signature file of the account shown in the accounts
// window, under a name made from its user name and POP server, and hands the path
// back to that window. Modeless.
class frmSignature : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmSignature();

    QMenuBar* menuBar;
    QMenu* mnuFile;
    QAction* mnuLoad;
    QAction* mnuSave;
    QAction* mnuSaveAs;
    QAction* mnuClose;
    QMenu* mnuEdit;
    QAction* mnuCut;
    QAction* mnuCopy;
    QAction* mnuPaste;
    QPlainTextEdit* txtSignature;
    QPushButton* cmdSave;
    QPushButton* cmdCancel;
    CommonDialog CommonDialog1;

    QString SigFilePath;

    // The signature file's path for a user name and POP server: always a file
    // directly inside dir.
    static QString DerivedPath(const QString& dir, const QString& userName, const QString& popServer);

    void Form_Load() override;
    void cmdSave_Click();
    void cmdCancel_Click();
    void mnuLoad_Click();
    void mnuSave_Click();
    void mnuSaveAs_Click();
    void mnuClose_Click();

public slots:
    void reject() override; // Esc answers as Cancel

private:
    void writeTo(const QString& path);
};
