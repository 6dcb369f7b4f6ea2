#pragma once
#include "app/Forms.h"

#include <QDialog>

class QListWidget;
class QPushButton;

// "Fresh Mail!": the folders that received new mail in retrieval runs, in
// alphabetical order. A click removes the row and shows that folder in the main
// window. Hiding keeps the rows; the window unloads when it becomes empty.
class frmFreshMail : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmFreshMail();

    QListWidget* lstFreshMail;
    QPushButton* cmdCancel;

    void Form_QueryUnload(bool& cancel, int unloadMode) override;
    void cmdCancel_Click();
    void lstFreshMail_Click(const QString& clickedRow);

public slots:
    void reject() override; // Esc and the close box answer as Cancel
};
