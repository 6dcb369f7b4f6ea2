#pragma once
#include "app/Forms.h"

#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// One address-book entry, new or existing: the opening window sets the caption
// ("Address Book, New Entry" or "Address Book Edit") and the boxes after showing
// it. "OK" stores the entry in the process-wide arrays and in the Book table and
// refills the address book's list. Modeless, one instance.
class frmBookEdit : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmBookEdit();

    QLabel* lblName;
    QLineEdit* txtName;
    QLabel* Label1;
    QLineEdit* txtEmail;
    QLabel* Label2;
    QLineEdit* txtPhone;
    QLabel* Label3;
    QPlainTextEdit* txtNotes;
    QLabel* lblBookNumber; // hidden: an existing entry's position in the arrays
    QPushButton* cmdOK;
    QPushButton* cmdCancel;

    // True for the caption "Address Book, New Entry"; any other caption edits.
    bool isNewEntry() const;

    // For an edit: the entry as it stood when the dialog was filled, so that OK
    // finds it again after the book changed under the open dialog.
    void rememberOpenedEntry();

    // Writes the entry to the Book table, then refills the address book's list.
    void SaveBook();
    // Fills the address book window's list from the arrays (loading that window,
    // hidden, when it is not open; its load reads the arrays from the table first).
    void ReloadList();

    void cmdOK_Click();
    void cmdCancel_Click();

public slots:
    void reject() override; // Esc answers as Cancel

private:
    QStringList opened_; // name, address, phone, notes; empty when not known
};

// Shows the entry dialog (loaded when needed) with the caption that sets its mode.
frmBookEdit* showBookEntry(const QString& caption);
// Shows the entry dialog for a new entry with `email` in its address box: what
// the main window's and the compose window's "Add To Address Book" do.
void showNewBookEntry(const QString& email);
