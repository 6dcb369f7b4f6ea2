#pragma once
#include "app/Forms.h"

#include <QDialog>
#include <cstdint>

class QAction;
class QLabel;
class QMenuBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// "Address Book": the user's Book table, held while the window is open in the
// process-wide arrays BookName/BookEmail/BookPhone/BookNotes (entry i = row i in
// table order) and listed one item per entry in that order. Puts addresses into
// the compose window's To, CC and BCC, and starts adding, viewing, editing and
// deleting entries. Modeless, one instance; every opening reads the table anew.
class frmNewAddBook : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmNewAddBook();

    QMenuBar* menuBar;
    QAction* mnuAdd;
    QAction* mnuView;
    QAction* mnuEdit;
    QAction* mnuDelete;
    QTreeWidget* lsvAddressBook; // columns "Name", "Email", "Phone"
    QPushButton* cmdTo;
    QPushButton* cmdCC;
    QPushButton* cmdBCC;
    QPushButton* cmdDone;
    QLabel* lblCC; // hidden target marker of a double click: "TO", "CC", "BCC" or "lblCC"

    // The current entry's position in the arrays; 0 when the window opens.
    int16_t BookIndex = 0;

    void Form_Load() override;

    // Fills the list from the arrays, one item per entry in entry order.
    void fillList();

    void lsvAddressBook_ItemClick(QTreeWidgetItem* item);
    void lsvAddressBook_DblClick();
    void cmdTo_Click();
    void cmdCC_Click();
    void cmdBCC_Click();
    void cmdDone_Click();
    void mnuAdd_Click();
    void mnuView_Click();
    void mnuEdit_Click();
    void mnuDelete_Click();

public slots:
    void reject() override; // Esc and the close box close the window as "Done" does

private:
    // "&View" and "&Edit": the entry dialog on the current entry, once one is selected.
    void openEntry(const QString& noSelection);
};
