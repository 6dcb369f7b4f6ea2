/*
 * Shows the address book and passes chosen addresses to the compose window's recipient boxes.
 * Loading the form copies the Book table into global arrays, and the list is filled from those
 * arrays, so list item, array element and table row share one position. Selecting an item sets the
 * global BookIndex, which the recipient buttons and the entry dialog then read. Code that adds or
 * deletes an entry has to keep table, arrays and BookCount in step and then call fillList, as
 * mnuDelete_Click and the entry dialog do.
 */
#include "compose/frmNewAddBook.h"

#include "app/Failure.h"
#include "app/State.h"
#include "compose/frmBookEdit.h"
#include "compose/frmNewMail.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/layout/twips.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Globals;

namespace {

// autoDefault is switched off so that a button does not become the default merely by having the
// focus; Enter stays with the one set as default.
QPushButton* button(QWidget* parent, const char* name, const QString& caption)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

QAction* command(QMenuBar* bar, const char* name, const QString& caption)
{
    QAction* a = bar->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

// A recipient box of the compose window gains an address: after what it holds
// when that is more than two characters, else in place of it.
void addRecipient(QLineEdit* box, const QString& address)
{
    const QString old = box->text();
    box->setText(old.size() > 2 ? old + QStringLiteral(", ") + address : address);
}

QString selectedEmail(QTreeWidget* list)
{
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    // Column 1 is the address column; the result is empty both without a selection and for an
    // entry with no address, so a caller that must tell them apart tests the selection itself.
    return selected.isEmpty() ? QString() : selected.first()->text(1);
}

// A null field becomes an empty string, so the arrays hold plain text only.
QString textOf(const Db::Value& v) { return Db::isNull(v) ? QString() : v.toString(); }

// The address book's entry count as the 16-bit count holds it, with its spare slot.
int16_t entryCount(int rows) { return int16_t(std::clamp(rows, 0, INT16_MAX - 1)); }

} // namespace

frmNewAddBook::frmNewAddBook()
{
    setObjectName(QStringLiteral("frmNewAddBook"));
    setWindowTitle(QStringLiteral("Address Book"));

    menuBar = new QMenuBar(this);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    mnuAdd = command(menuBar, "mnuAdd", QStringLiteral("&Add"));
    mnuView = command(menuBar, "mnuView", QStringLiteral("&View"));
    mnuEdit = command(menuBar, "mnuEdit", QStringLiteral("&Edit"));
    mnuDelete = command(menuBar, "mnuDelete", QStringLiteral("&Delete"));

    lsvAddressBook = new QTreeWidget(this);
    lsvAddressBook->setObjectName(QStringLiteral("lsvAddressBook"));
    lsvAddressBook->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Email"), QStringLiteral("Phone")});
    lsvAddressBook->setRootIsDecorated(false);
    lsvAddressBook->setUniformRowHeights(true);
    lsvAddressBook->setAllColumnsShowFocus(true);
    lsvAddressBook->setSelectionMode(QAbstractItemView::SingleSelection);
    lsvAddressBook->header()->resizeSection(0, Twips::toPx(2200));
    lsvAddressBook->header()->resizeSection(1, Twips::toPx(2800));

    cmdTo = button(this, "cmdTo", QStringLiteral("To"));
    cmdCC = button(this, "cmdCC", QStringLiteral("CC"));
    cmdBCC = button(this, "cmdBCC", QStringLiteral("BCC"));
    cmdDone = button(this, "cmdDone", QStringLiteral("Done"));
    cmdDone->setDefault(true);
    // Never shown: its text tells a double click which recipient box to fill. The initial "lblCC"
    // is neither "CC" nor "BCC" and so stands for the To box.
    lblCC = new QLabel(QStringLiteral("lblCC"), this);
    lblCC->setObjectName(QStringLiteral("lblCC"));
    lblCC->hide();

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {cmdTo, cmdCC, cmdBCC})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(cmdDone);
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
    layout->addWidget(lsvAddressBook);
    layout->addLayout(buttons);
    resize(Twips::toPx(7200), Twips::toPx(4800));

    // Each slot runs inside Failure::handler under the name given here, so the name should stay
    // that of the slot it is paired with.
    const auto wire = [this](auto* sender, auto signal, const char* name, void (frmNewAddBook::*slot)()) {
        connect(sender, signal, this, Failure::handler(QString::fromLatin1(name), [this, slot] { (this->*slot)(); }));
    };
    wire(cmdTo, &QPushButton::clicked, "frmNewAddBook.cmdTo_Click", &frmNewAddBook::cmdTo_Click);
    wire(cmdCC, &QPushButton::clicked, "frmNewAddBook.cmdCC_Click", &frmNewAddBook::cmdCC_Click);
    wire(cmdBCC, &QPushButton::clicked, "frmNewAddBook.cmdBCC_Click", &frmNewAddBook::cmdBCC_Click);
    wire(cmdDone, &QPushButton::clicked, "frmNewAddBook.cmdDone_Click", &frmNewAddBook::cmdDone_Click);
    wire(mnuAdd, &QAction::triggered, "frmNewAddBook.mnuAdd_Click", &frmNewAddBook::mnuAdd_Click);
    wire(mnuView, &QAction::triggered, "frmNewAddBook.mnuView_Click", &frmNewAddBook::mnuView_Click);
    wire(mnuEdit, &QAction::triggered, "frmNewAddBook.mnuEdit_Click", &frmNewAddBook::mnuEdit_Click);
    wire(mnuDelete, &QAction::triggered, "frmNewAddBook.mnuDelete_Click", &frmNewAddBook::mnuDelete_Click);
    // A selection by mouse or by key makes its entry the current one.
    connect(lsvAddressBook, &QTreeWidget::itemSelectionChanged, this, [this] {
        // An emptied selection is passed over and leaves BookIndex at its last value, which is why
        // the commands that use BookIndex test the selection first.
        const QList<QTreeWidgetItem*> selected = lsvAddressBook->selectedItems();
        if (!selected.isEmpty())
            Failure::ignored([&] { lsvAddressBook_ItemClick(selected.first()); });
    });
    connect(lsvAddressBook, &QTreeWidget::itemDoubleClicked, this,
            Failure::handler(QStringLiteral("frmNewAddBook.lsvAddressBook_DblClick"), [this] { lsvAddressBook_DblClick(); }));
}

void frmNewAddBook::Form_Load()
{
    BookIndex = 0;
    int rows = 0;
    // A count that cannot be read leaves rows at 0, and the window opens with an empty list.
    Failure::ignored([&] { rows = BookRS->RecordCount(); });
    // The clamp leaves room for the spare: 40000 rows give a count of 32766, and the 32767
    // elements then still fit a 16-bit number.
    BookCount = entryCount(rows);
    QList<QString>* arrays[4] = {&BookName, &BookEmail, &BookPhone, &BookNotes};
    // Fresh lists drop what an earlier load left, so a field that cannot be read shows as empty
    // and not as old text.
    for (QList<QString>* a : arrays)
        *a = QList<QString>(BookCount + 1);
    // One read of the table for all four fields; a field that cannot be read that
    // way is read alone, and one that still fails leaves its elements empty.
    QList<QList<Db::Value>> columns;
    if (!Failure::ignored([&] { columns = BookRS->readFields({0, 1, 2, 3}); })) {
        columns = QList<QList<Db::Value>>(4);
        for (int k = 0; k < 4; ++k)
            Failure::ignored([&] { columns[k] = BookRS->readFields({k}).value(0); });
    }
    for (int k = 0; k < 4; ++k) {
        const QList<Db::Value>& column = columns.at(k);
        // A column may be shorter than the count, after a failed read, or longer, when the count
        // was clamped; the smaller number keeps both indexes in range.
        const int n = std::min<int>(BookCount, int(column.size()));
        for (int i = 0; i < n; ++i)
            (*arrays[k])[i] = textOf(column.at(i));
    }
    fillList();
}

void frmNewAddBook::fillList()
{
    // Clearing deletes the items and the selection with them, so after each refill the user has to
    // select again before a recipient button or Edit will act.
    lsvAddressBook->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(BookCount);
    // One item is made for each entry, in array order and without sorting; mnuDelete_Click takes
    // an item's position as the entry's position.
    for (int i = 0; i < BookCount; ++i)
        items << new QTreeWidgetItem(QStringList{BookName.value(i), BookEmail.value(i), BookPhone.value(i)});
    lsvAddressBook->addTopLevelItems(items);
}

void frmNewAddBook::lsvAddressBook_ItemClick(QTreeWidgetItem* item)
{
    // The address is searched for among the first BookCount elements only, which leaves out the
    // spare slot. If it is not found, BookIndex stays as it was.
    const qsizetype at = BookEmail.mid(0, BookCount).indexOf(item->text(1));
    if (at >= 0)
        BookIndex = int16_t(at);
}

void frmNewAddBook::lsvAddressBook_DblClick()
{
    const QString address = selectedEmail(lsvAddressBook);
    // The selection is tested rather than the address, because an entry may have an empty address.
    if (lsvAddressBook->selectedItems().isEmpty())
        return; // nothing listed to take
    frmNewMail* compose = Forms::get<frmNewMail>();
    if (!compose->isVisible()) {
        compose->show();
        activateWindow();
    }
    const QString marker = lblCC->text();
    // The marker is compared whole: "CC" and "BCC" pick their own boxes and any other text picks
    // To.
    QLineEdit* target = marker == QLatin1String("CC")    ? compose->txtCC
                        : marker == QLatin1String("BCC") ? compose->txtBCC
                                                         : compose->txtSendTo;
    addRecipient(target, address);
    Forms::unload(this);
}

void frmNewAddBook::cmdTo_Click()
{
    // BookIndex is 0 after loading even though nothing is selected, so without this test the first
    // entry would be added unasked.
    if (lsvAddressBook->selectedItems().isEmpty()) {
        Dialogs::msgBox(QStringLiteral("Select someone to send to!"));
        return;
    }
    addRecipient(Forms::get<frmNewMail>()->txtSendTo, BookEmail.value(BookIndex));
}

void frmNewAddBook::cmdCC_Click()
{
    if (lsvAddressBook->selectedItems().isEmpty()) {
        Dialogs::msgBox(QStringLiteral("Select someone to CC to!"));
        return;
    }
    Forms::get<frmNewMail>()->txtCC->setText(BookEmail.value(BookIndex));
}

void frmNewAddBook::cmdBCC_Click()
{
    if (lsvAddressBook->selectedItems().isEmpty()) {
        Dialogs::msgBox(QStringLiteral("Select someone to BCC to!"));
        return;
    }
    Forms::get<frmNewMail>()->txtBCC->setText(BookEmail.value(BookIndex));
}

void frmNewAddBook::cmdDone_Click() { Forms::unload(this); }

// Esc arrives here and takes the same way out as Done, so the form is unloaded and not just
// hidden.
void frmNewAddBook::reject()
{
    Failure::unhandled(QStringLiteral("frmNewAddBook.cmdDone_Click"), [this] { cmdDone_Click(); });
}

// The caption must match the one frmBookEdit tests for, letter for letter; with any other text OK
// would treat the entry as an edit.
void frmNewAddBook::mnuAdd_Click() { showBookEntry(QStringLiteral("Address Book, New Entry")); }

void frmNewAddBook::mnuView_Click() { openEntry(QStringLiteral("Select an entry to view")); }

void frmNewAddBook::mnuEdit_Click() { openEntry(QStringLiteral("Select an entry to edit")); }

// View and Edit share this path and open the same editable dialog; they differ only in the message
// shown when nothing is selected. An empty list is left without a message.
void frmNewAddBook::openEntry(const QString& noSelection)
{
    if (lsvAddressBook->topLevelItemCount() == 0)
        return;
    if (lsvAddressBook->selectedItems().isEmpty()) {
        Dialogs::msgBox(noSelection);
        return;
    }
    frmBookEdit* d = showBookEntry(QStringLiteral("Address Book Edit"));
    d->lblBookNumber->setText(QString::number(BookIndex));
    d->txtName->setText(BookName.value(BookIndex));
    d->txtEmail->setText(BookEmail.value(BookIndex));
    d->txtPhone->setText(BookPhone.value(BookIndex));
    d->txtNotes->setPlainText(BookNotes.value(BookIndex));
    // Comes last because it takes its copy from the boxes just filled; that copy is how OK finds
    // the entry again if the book changes meanwhile.
    d->rememberOpenedEntry();
}

void frmNewAddBook::mnuDelete_Click()
{
    if (lsvAddressBook->topLevelItemCount() == 0)
        return;
    // The selected item's own entry goes: items stand in entry order and entries
    // in table order, so its position names both its entry and its row, also
    // after the list was filled again and with two entries of one address.
    const QList<QTreeWidgetItem*> selected = lsvAddressBook->selectedItems();
    // Without a selection the position is -1, which the range test below turns into the message.
    const int position = selected.isEmpty() ? -1 : lsvAddressBook->indexOfTopLevelItem(selected.first());
    if (position < 0 || position >= BookCount) {
        Dialogs::msgBox(QStringLiteral("You must select a name to remove."));
        return;
    }
    if (Dialogs::msgBox(QStringLiteral("Do you want to delete ") + BookName.value(position) + QStringLiteral("?"),
                        Dialogs::vbYesNo) == Dialogs::vbNo)
        return;
    // The row goes first, so a failing delete leaves the arrays as the table is.
    Db::Recordset& book = *BookRS;
    book.MoveFirst();
    // Counted from the first row: position 0 stays on it and position 2 reaches the third row.
    book.Move(position);
    book.Delete();
    // All four arrays lose the same element, which keeps them aligned and keeps the spare: 3
    // entries in 4 elements become 2 entries in 3.
    for (QList<QString>* a : {&BookName, &BookEmail, &BookPhone, &BookNotes})
        a->removeAt(position);
    // Later entries have now moved down by one, so an entry dialog still open holds an old
    // position and has to look its entry up by content.
    BookCount = int16_t(BookCount - 1);
    fillList();
}
