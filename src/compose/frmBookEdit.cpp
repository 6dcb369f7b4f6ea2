/*
 * Edits one address-book entry and stores it twice: in the global arrays and in the Book table.
 * The window caption decides between adding and editing, and is read again on each check, so it
 * must not change while an entry is being stored. OK settles the entry's position, writes the
 * boxes into the arrays, has SaveBook write the table, refills the address book's list and unloads
 * the dialog. An edit relies on the arrays standing in table order, because SaveBook pairs entry
 * and row by position alone.
 */
#include "compose/frmBookEdit.h"

#include "app/Failure.h"
#include "app/State.h"
#include "compose/frmNewAddBook.h"
#include "mainwin/frmMain.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/layout/twips.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

using namespace Globals;

namespace {
// Serves as the mode switch as well as the title: isNewEntry compares the window title with it, so
// a caller that wants a new entry has to pass exactly this text.
const QString kNewCaption = QStringLiteral("Address Book, New Entry");

QLabel* label(QWidget* parent, const char* name, const QString& caption, int top)
{
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(Twips::rect(120, top, 1455, 285));
    return l;
}

QLineEdit* box(QWidget* parent, const char* name, int top)
{
    auto* t = new QLineEdit(parent);
    t->setObjectName(QString::fromLatin1(name));
    // The box starts 30 twips above its label, so the label at 240 has its box at 210.
    t->setGeometry(Twips::rect(1680, top - 30, 3615, 315));
    return t;
}

// The arrays hold BookCount entries plus one spare, all of one length.
void sizeArrays(int entries)
{
    for (QList<QString>* a : {&BookName, &BookEmail, &BookPhone, &BookNotes})
        a->resize(entries + 1);
}
} // namespace

frmBookEdit::frmBookEdit()
{
    setObjectName(QStringLiteral("frmBookEdit"));
    setWindowTitle(QStringLiteral("Address Book Entry"));

    lblName = label(this, "lblName", QStringLiteral("Name:"), 240);
    txtName = box(this, "txtName", 240);
    Label1 = label(this, "Label1", QStringLiteral("Email Address:"), 720);
    txtEmail = box(this, "txtEmail", 720);
    Label2 = label(this, "Label2", QStringLiteral("Phone Number:"), 1200);
    txtPhone = box(this, "txtPhone", 1200);
    Label3 = label(this, "Label3", QStringLiteral("Notes:"), 1680);
    txtNotes = new QPlainTextEdit(this);
    txtNotes->setObjectName(QStringLiteral("txtNotes"));
    txtNotes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtNotes->setTabChangesFocus(true);
    txtNotes->setGeometry(Twips::rect(1680, 1650, 3615, 1335));
    lblBookNumber = new QLabel(QStringLiteral("#"), this);
    lblBookNumber->setObjectName(QStringLiteral("lblBookNumber"));
    lblBookNumber->hide();

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    // With autoDefault off on both buttons, Enter in a text box does not press either of them.
    cmdOK->setAutoDefault(false);
    cmdOK->setGeometry(Twips::rect(1680, 3240, 1215, 375));
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);
    cmdCancel->setGeometry(Twips::rect(3120, 3240, 1215, 375));
    setFixedSize(Twips::toPx(5535), Twips::toPx(3900));

    connect(cmdOK, &QPushButton::clicked, this,
            Failure::handler(QStringLiteral("frmBookEdit.cmdOK_Click"), [this] { cmdOK_Click(); }));
    connect(cmdCancel, &QPushButton::clicked, this,
            Failure::handler(QStringLiteral("frmBookEdit.cmdCancel_Click"), [this] { cmdCancel_Click(); }));
}

bool frmBookEdit::isNewEntry() const { return windowTitle() == kNewCaption; }

void frmBookEdit::rememberOpenedEntry()
{
    // The order of the four values is the one openedEntryNow compares by index.
    opened_ = {txtName->text(), txtEmail->text(), txtPhone->text(), txtNotes->toPlainText()};
}

// Where the entry the dialog opened stands now: at its old position when it is
// still there, else the first entry that holds what it held; -1 when it is gone.
static int openedEntryNow(const QStringList& opened, int position)
{
    const auto holds = [&](int i) {
        return BookName.value(i) == opened[0] && BookEmail.value(i) == opened[1] && BookPhone.value(i) == opened[2]
               && BookNotes.value(i) == opened[3];
    };
    // The old position is tried first so that, of two identical entries, the one that was opened
    // is chosen. If the entry at 2 was opened and the one at 0 is then deleted, position 2 no
    // longer holds it and the scan finds it at 1.
    if (position >= 0 && position < BookCount && holds(position))
        return position;
    for (int i = 0; i < BookCount; ++i)
        if (holds(i))
            return i;
    return -1;
}

void frmBookEdit::cmdOK_Click()
{
    if (txtEmail->text().isEmpty()) {
        Dialogs::msgBox(QStringLiteral("Enter an Email Address!"));
        return;
    }
    int position;
    if (isNewEntry()) {
        // The count grows before the arrays do: 3 entries become 4, the arrays get 5 elements with
        // the spare, and the new entry takes position 3.
        BookCount = int16_t(BookCount + 1);
        sizeArrays(BookCount);
        position = BookCount - 1;
    } else {
        bool ok = false;
        position = lblBookNumber->text().toInt(&ok);
        // A delete in the book while the dialog was open moves the entries on:
        // the position alone would name another entry.
        if (opened_.size() == 4)
            position = openedEntryNow(opened_, ok ? position : -1);
        if (opened_.size() == 4 && position < 0) {
            Dialogs::msgBox(QStringLiteral("This entry is no longer in the address book: it was deleted while the "
                                           "dialog was open. Nothing was stored."));
            return;
        }
        // The label starts as "#", which is not a number, so an edit whose position was never
        // filled in stops here, before an array element is changed.
        if (!ok || position < 0 || position >= BookCount)
            throw AppError(ErrNo::Internal, QStringLiteral("Invalid procedure call or argument"));
        lblBookNumber->setText(QString::number(position));
    }
    // The arrays are set before SaveBook runs, since an edit is written to the table from them and
    // not from the boxes.
    BookName[position] = txtName->text();
    BookEmail[position] = txtEmail->text();
    BookPhone[position] = txtPhone->text();
    BookNotes[position] = txtNotes->toPlainText();
    SaveBook();
    ReloadList();
    Forms::unload(this);
}

void frmBookEdit::SaveBook()
{
    Db::Recordset& book = *BookRS;
    // A new entry adds a single row straight from the boxes; the existing rows are not touched.
    if (isNewEntry()) {
        book.AddNew();
        book.setField(0, txtName->text());
        book.setField(1, txtEmail->text());
        book.setField(2, txtPhone->text());
        book.setField(3, txtNotes->toPlainText());
        book.Update();
    } else {
        // Every row is rewritten from the arrays, in table order, as one commit.
        frmMain::GroupedWrites([&] {
            // Row and entry advance together from the first row, and each row is updated before
            // the move to the next.
            book.MoveFirst();
            for (int i = 0; i < BookCount; ++i) {
                book.Edit();
                book.setField(0, BookName.value(i));
                book.setField(1, BookEmail.value(i));
                book.setField(2, BookPhone.value(i));
                book.setField(3, BookNotes.value(i));
                book.Update();
                book.MoveNext();
            }
        });
    }
    ReloadList();
}

void frmBookEdit::ReloadList()
{
    // This has to follow the table write: if the address book window is not loaded yet, getting it
    // reads the arrays afresh from the table, and a row not yet written would be missing from
    // them.
    frmNewAddBook* book = Forms::get<frmNewAddBook>();
    book->fillList();
}

void frmBookEdit::cmdCancel_Click() { Forms::unload(this); }

// Qt calls this for Esc. It unloads the form as Cancel does, where QDialog's own version would
// only hide it.
void frmBookEdit::reject()
{
    Failure::unhandled(QStringLiteral("frmBookEdit.cmdCancel_Click"), [this] { cmdCancel_Click(); });
}

// The caller fills the boxes through the returned pointer. For an edit it must also set
// lblBookNumber and then call rememberOpenedEntry, as frmNewAddBook::openEntry does.
frmBookEdit* showBookEntry(const QString& caption)
{
    frmBookEdit* d = Forms::get<frmBookEdit>();
    d->show();
    d->raise();
    d->activateWindow();
    d->setWindowTitle(caption);
    return d;
}

void showNewBookEntry(const QString& email) { showBookEntry(kNewCaption)->txtEmail->setText(email); }
