// The address book window and its entry dialog after a real log-in: putting
// addresses into the compose window, adding from every opener, editing, deleting.
#include "TestMain.h"
#include "compose/frmBookEdit.h"
#include "compose/frmNewAddBook.h"
#include "compose/frmNewMail.h"
#include "platform/mail/MailControl.h"
#include "tst_book_support.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

using namespace BookSupport;
using TestSupport::ScriptedDialogs;

namespace {

// Drives the address book window, its entry dialog and the compose window with real clicks and
// keys after a log-in, then compares what the user sees with what is kept. An entry lives in three
// places that have to agree: the rows of the book's list, the process-wide arrays read by
// arrays(), and the Book table read by storedBook(). A case first makes the user's database, then
// logs in, then opens the book, since the window needs a logged-in user. Message boxes are
// answered by ScriptedDialogs, whose answers are queued before the action that asks. These three
// entries are the usual starting book, with one empty note and one empty phone among them.
const QList<Entry> kThree = {{"Ann Archer", "ann@example.org", "555-0101", "first"},
                             {"Bob Baker", "bob@example.org", "555-0102", ""},
                             {"Cy Cole", "cy@example.org", "", "third"}};

// Reads one column from top to bottom as plain texts, so a case can compare the whole list, its
// order included, in one step. An empty list gives an empty result.
QStringList column(QTreeWidget* list, int c)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(c);
    return out;
}

// Goes through the menu action as a user would and returns null if no book was loaded by it.
// Asking isLoaded first matters because Forms::get is also used here for windows that nobody has
// opened, so get alone would not prove that the menu worked.
frmNewAddBook* openBook(frmMain* w)
{
    w->mnuFileViewBook->trigger();
    return Forms::isLoaded<frmNewAddBook>() ? Forms::get<frmNewAddBook>() : nullptr;
}

// User "ann" with these entries logged in, and the book opened from the main window.
frmNewAddBook* logInToBook(const QList<Entry>& entries)
{
    makeBookUser("ann", entries);
    frmMain* w = logIn();
    return w ? openBook(w) : nullptr;
}

// Scrolls first because visualItemRect gives viewport coordinates: for a row outside the visible
// area the click would land beside the list. The row has to exist, as topLevelItem returns null
// past the end.
void clickRow(frmNewAddBook* book, int row)
{
    QTreeWidget* list = book->lsvAddressBook;
    list->scrollToItem(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(row)).center());
}

// A single click comes before the double click at the same point, as with a real mouse, so the row
// is clicked before the double click acts on it. There is no scrolling here, so the row has to be
// in view already.
void doubleClickRow(frmNewAddBook* book, int row)
{
    QTreeWidget* list = book->lsvAddressBook;
    const QPoint at = list->visualItemRect(list->topLevelItem(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

// Types an entry into the open entry dialog and clicks OK.
void typeEntry(frmBookEdit* d, const Entry& e)
{
    // keyClicks adds to what a box already holds, so the boxes are emptied first. Without this an
    // edit of "Bob Baker" would end with old and new name in one text, and a proposed address
    // would stay in front of the typed one.
    for (QLineEdit* box : {d->txtName, d->txtEmail, d->txtPhone})
        box->clear();
    d->txtNotes->clear();
    QTest::keyClicks(d->txtName, e.name);
    QTest::keyClicks(d->txtEmail, e.email);
    QTest::keyClicks(d->txtPhone, e.phone);
    QTest::keyClicks(d->txtNotes, e.notes);
    // The click may leave the dialog open, for instance when the address is empty or the edited
    // entry is gone, so callers check for themselves whether it closed.
    QTest::mouseClick(d->cmdOK, Qt::LeftButton);
}

// Null means not loaded or loaded but hidden, so a case can use it both to fetch the dialog and to
// assert that none is on screen.
frmBookEdit* entryDialog()
{
    if (!Forms::isLoaded<frmBookEdit>())
        return nullptr;
    frmBookEdit* d = Forms::get<frmBookEdit>();
    return d->isVisible() ? d : nullptr;
}

} // namespace

// QtTest runs the private slots as cases; a slot with a twin ending in _data runs once for each
// row of that twin, fetching the columns by name with QFETCH.
class TestAddressBook : public QObject {
    Q_OBJECT

private slots:
    // Runs before each data row too, not just once per slot, and cleanup runs after it. That is
    // why the cases make their users anew and can all use the name "ann".
    void init() { TestSupport::startLoginCase(); }
    void cleanup() { TestSupport::endCase(); }

    void opensWithEveryEntry()
    {
        ScriptedDialogs dialogs;
        QList<Entry> entries = kThree;
        // The entry without a name goes in the middle, at index 1, so that a row dropped for its
        // empty name or sorted elsewhere would show in the column comparisons.
        entries.insert(1, {"", "noname@example.org", "555-0199", "no name"});
        makeBookUser("ann", entries);
        frmMain* w = logIn();
        QVERIFY(w);
        frmNewAddBook* book = openBook(w);
        QVERIFY(book && book->isVisible());
        QCOMPARE(book->windowTitle(), QString("Address Book"));
        QCOMPARE(column(book->lsvAddressBook, 0), QStringList({"Ann Archer", "", "Bob Baker", "Cy Cole"}));
        QCOMPARE(column(book->lsvAddressBook, 1),
                 QStringList({"ann@example.org", "noname@example.org", "bob@example.org", "cy@example.org"}));
        QCOMPARE(column(book->lsvAddressBook, 2), QStringList({"555-0101", "555-0199", "555-0102", ""}));
        // QCOMPARE wants both sides to have the same type, hence the cast to the 16-bit type of
        // the counter.
        QCOMPARE(Globals::BookCount, int16_t(4));
        QCOMPARE(arrays(), entries);
        // Four entries give five slots: the arrays are kept one longer than BookCount, and the
        // delete case checks that this still holds after an entry is removed.
        QCOMPARE(Globals::BookName.size(), 5); // one spare slot
        // The index is 0 although no row was clicked, so 0 does not mean that the first entry is
        // selected. The cases without a selection check that the buttons do not take it for one.
        QCOMPARE(book->BookIndex, int16_t(0));
        // This label carries the marker that tells who opened the book. The text "lblCC" stands
        // for the main window; the compose window's buttons set "TO", "CC" or "BCC", which decides
        // where a double click puts the address.
        QCOMPARE(book->lblCC->text(), QString("lblCC"));
        QVERIFY(dialogs.verify());
        // Pictures are written only when the variable names a directory. The block comes after the
        // checks, so its click cannot change what they see.
        if (const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR"); !dir.isEmpty()) {
            clickRow(book, 2);
            book->grab().save(dir + "/address-book.png");
        }
    }

    void recipientButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("To, empty") << "To" << "" << "bob@example.org";
        QTest::newRow("To, one character") << "To" << "x" << "bob@example.org";
        QTest::newRow("To, two characters") << "To" << "xy" << "bob@example.org";
        QTest::newRow("To, longer") << "To" << "xyz" << "xyz, bob@example.org";
        QTest::newRow("CC replaces") << "CC" << "old@example.org" << "bob@example.org";
        QTest::newRow("BCC replaces") << "BCC" << "old@example.org" << "bob@example.org";
    }
    void recipientButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, before);
        QFETCH(QString, after);
        ScriptedDialogs dialogs;
        makeBookUser("ann", kThree);
        frmMain* w = logIn();
        QVERIFY(w);
        // The compose window is fetched without being shown; the buttons have to fill its boxes
        // all the same.
        frmNewMail* compose = Forms::get<frmNewMail>();
        QLineEdit* box = button == "To" ? compose->txtSendTo : button == "CC" ? compose->txtCC : compose->txtBCC;
        QLineEdit* others[2];
        int k = 0;
        // Collects the two boxes the button must leave alone. Exactly one of the three equals box,
        // so k ends at 2 and fills the array without running past it.
        for (QLineEdit* b : {compose->txtSendTo, compose->txtCC, compose->txtBCC})
            if (b != box)
                others[k++] = b;
        // The other boxes get texts of their own, because an address wrongly written into an empty
        // box and one wrongly cleared should both be noticed.
        others[0]->setText("keep1");
        others[1]->setText("keep2");
        box->setText(before);
        frmNewAddBook* book = openBook(w);
        QVERIFY(book);
        clickRow(book, 1);
        QCOMPARE(book->BookIndex, int16_t(1));
        QPushButton* b = button == "To" ? book->cmdTo : button == "CC" ? book->cmdCC : book->cmdBCC;
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(box->text(), after);
        QCOMPARE(others[0]->text(), QString("keep1"));
        QCOMPARE(others[1]->text(), QString("keep2"));
        QVERIFY(Forms::isLoaded<frmNewAddBook>() && book->isVisible()); // the book stays open
        QVERIFY(dialogs.shown.isEmpty());
    }

    void recipientButtonsWithoutSelection_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("message");
        QTest::newRow("To") << "To" << "Select someone to send to!";
        QTest::newRow("CC") << "CC" << "Select someone to CC to!";
        QTest::newRow("BCC") << "BCC" << "Select someone to BCC to!";
    }
    // Nothing is clicked in the list, so BookIndex still has its opening value 0. The button must
    // answer with its own message and must not send Ann's address to the compose window.
    void recipientButtonsWithoutSelection()
    {
        QFETCH(QString, button);
        QFETCH(QString, message);
        ScriptedDialogs dialogs;
        frmNewAddBook* book = logInToBook(kThree);
        QVERIFY(book);
        QTest::mouseClick(button == "To" ? book->cmdTo : button == "CC" ? book->cmdCC : book->cmdBCC, Qt::LeftButton);
        QCOMPARE(dialogs.messages(), QStringList({message}));
        frmNewMail* compose = Forms::get<frmNewMail>();
        // Joining the three texts and comparing with an empty one proves in a single check that
        // all three boxes stayed empty.
        QCOMPARE(compose->txtSendTo->text() + compose->txtCC->text() + compose->txtBCC->text(), QString());
    }

    // A double click appends for CC as well, unlike the book's CC button, which replaces. The To
    // box keeps its two-character limit: "ab" is replaced, a full address is kept and followed by
    // the new one.
    void doubleClickByMarker_data()
    {
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("composeShown");
        QTest::newRow("main window's book, compose hidden") << "lblCC" << "" << "cy@example.org" << false;
        QTest::newRow("TO, appends") << "TO" << "ann@example.org" << "ann@example.org, cy@example.org" << true;
        QTest::newRow("TO, two characters replaced") << "TO" << "ab" << "cy@example.org" << true;
        QTest::newRow("CC, appends") << "CC" << "old@example.org" << "old@example.org, cy@example.org" << true;
        QTest::newRow("BCC, empty") << "BCC" << "" << "cy@example.org" << true;
    }
    void doubleClickByMarker()
    {
        QFETCH(QString, marker);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, composeShown);
        ScriptedDialogs dialogs;
        makeBookUser("ann", kThree);
        frmMain* w = logIn();
        QVERIFY(w);
        frmNewMail* compose = Forms::get<frmNewMail>();
        // The compose window's buttons can be clicked only when it is shown. The row for the main
        // window leaves it hidden, so the later visibility check proves that the double click
        // brings it up.
        if (composeShown)
            compose->show();
        // The marker "lblCC" falls through to the To box, which is where a double click in a book
        // opened from the main window writes.
        QLineEdit* box = marker == "CC" ? compose->txtCC : marker == "BCC" ? compose->txtBCC : compose->txtSendTo;
        box->setText(before);
        frmNewAddBook* book;
        if (marker == "lblCC") {
            book = openBook(w);
        } else { // the compose window's button opens the book with its marker
            QTest::mouseClick(marker == "CC" ? compose->cmdCC : marker == "BCC" ? compose->cmdBCC : compose->cmdMailTo,
                              Qt::LeftButton);
            book = Forms::isLoaded<frmNewAddBook>() ? Forms::get<frmNewAddBook>() : nullptr;
        }
        QVERIFY(book && book->isVisible());
        QCOMPARE(book->lblCC->text(), marker);
        doubleClickRow(book, 2);
        QCOMPARE(box->text(), after);
        QVERIFY(compose->isVisible());
        // The book closes itself after a double click, in contrast to the buttons. The check waits
        // while events are processed, since the window need not be gone when the click returns.
        QTRY_VERIFY(!Forms::isLoaded<frmNewAddBook>());
        QVERIFY(dialogs.shown.isEmpty());
    }

    // The book's own Add starts with an empty address. The other openers propose the sender or
    // recipient text as it stands, name and angle brackets included, and the dialog does not cut
    // it down to the bare address.
    void addFromEveryOpenerWithTheBookClosed_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("address book's Add") << "book" << "";
        QTest::newRow("main window's menu") << "menu" << "Dee Dunn <dee@example.org>";
        QTest::newRow("main window's pop-up") << "popup" << "Dee Dunn <dee@example.org>";
        QTest::newRow("compose window's Add...") << "compose" << "Dee Dunn <dee@example.org>";
    }
    void addFromEveryOpenerWithTheBookClosed()
    {
        QFETCH(QString, opener);
        QFETCH(QString, proposed);
        ScriptedDialogs dialogs;
        const QString message = "From: Dee Dunn <dee@example.org>\r\nTo: ann@example.org\r\nSubject: Hi\r\n"
                                "Date: Thu, 23 Jul 1998 14:05:33 -0400\r\n\r\nHello.\r\n";
        // The message is stored in the Inbox for the menu and pop-up rows, which add the sender of
        // the selected message; the other two rows do not touch it.
        makeBookUser("ann", kThree, {"Inbox"},
                     {{"Inbox", "Dee Dunn <dee@example.org>", "07/23/98     14:05", "Hi", message, 1}}, 4);
        frmMain* w = logIn();
        QVERIFY(w);
        if (opener == "book") {
            frmNewAddBook* book = openBook(w);
            QVERIFY(book);
            // Add is triggered first and the book closed afterwards, so this row reaches the same
            // state as the others: the entry dialog is open and no book is loaded.
            book->mnuAdd->trigger();
            QTest::mouseClick(book->cmdDone, Qt::LeftButton); // the book closes; the dialog stays
            QTRY_VERIFY(!Forms::isLoaded<frmNewAddBook>());
        } else if (opener == "compose") {
            frmNewMail* compose = Forms::get<frmNewMail>();
            compose->show();
            QTest::keyClicks(compose->txtSendTo, "Dee Dunn <dee@example.org>");
            QTest::mouseClick(compose->cmdAddToBook, Qt::LeftButton);
        } else {
            // Without this check an empty list would make topLevelItem(0) null and the click below
            // meaningless. The click selects the message whose sender the menu action takes.
            QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 1);
            QTest::mouseClick(w->lsvMailHeader->viewport(), Qt::LeftButton, {},
                              w->lsvMailHeader->visualItemRect(w->lsvMailHeader->topLevelItem(0)).center());
            (opener == "menu" ? w->mnuAddToBook : w->mnuPopAddToBook)->trigger();
        }
        frmBookEdit* d = entryDialog();
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QString("Address Book, New Entry"));
        QCOMPARE(d->txtEmail->text(), proposed);
        const Entry added{"Dee Dunn", "dee@example.org", "", ""};
        typeEntry(d, added);
        QTRY_VERIFY(!Forms::isLoaded<frmBookEdit>());
        // OK leaves the book loaded but hidden: the entry reaches the table, the arrays and the
        // list without a book window appearing that the user had not opened.
        QVERIFY(Forms::isLoaded<frmNewAddBook>());
        frmNewAddBook* book = Forms::get<frmNewAddBook>();
        QVERIFY(!book->isVisible());
        QCOMPARE(storedBook(), kThree + QList<Entry>{added});
        QCOMPARE(arrays(), kThree + QList<Entry>{added});
        QCOMPARE(column(book->lsvAddressBook, 1),
                 QStringList({"ann@example.org", "bob@example.org", "cy@example.org", "dee@example.org"}));
        QVERIFY(dialogs.shown.isEmpty());
    }

    // The refusal must not cost the user any typing: the dialog stays open with its texts, and
    // neither the table nor the list gains a row. The same dialog is then used to store an entry
    // that has only an address.
    void okWithoutAddressKeepsTheEntry()
    {
        ScriptedDialogs dialogs;
        frmNewAddBook* book = logInToBook({});
        QVERIFY(book);
        book->mnuAdd->trigger();
        frmBookEdit* d = entryDialog();
        QVERIFY(d);
        typeEntry(d, {"Name Only", "", "555", "notes"});
        QCOMPARE(dialogs.messages(), QStringList({"Enter an Email Address!"}));
        QVERIFY(entryDialog());
        QCOMPARE(d->txtName->text() + "|" + d->txtPhone->text() + "|" + d->txtNotes->toPlainText(),
                 QString("Name Only|555|notes"));
        QCOMPARE(storedBook(), QList<Entry>());
        QCOMPARE(book->lsvAddressBook->topLevelItemCount(), 0);

        // Only an address: the other fields are stored as empty texts, not Null.
        QTest::keyClicks(d->txtEmail, "only@example.org");
        d->txtName->clear();
        d->txtPhone->clear();
        d->txtNotes->clear();
        QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        // storedBook shows a Null field as "<null>", so the empty texts expected here would not
        // match a field that was left unset.
        QCOMPARE(storedBook(), QList<Entry>({{"", "only@example.org", "", ""}}));
        QCOMPARE(column(book->lsvAddressBook, 1), QStringList({"only@example.org"}));
    }

    // An edit rewrites every row from the arrays: a row changed behind the
    // window's back comes back as the window holds it.
    void editRewritesEveryRow()
    {
        ScriptedDialogs dialogs;
        frmNewAddBook* book = logInToBook(kThree);
        QVERIFY(book);
        {
            // A separate cursor moves two rows on from the first, to Cy Cole, and changes the name
            // in the table only; the arrays still hold the old one. The block releases the cursor
            // before the dialog writes.
            Db::RecordsetPtr rs = Globals::UserMailDB->openTable("Book");
            rs->Move(2);
            rs->Edit();
            rs->setField(0, QString("Changed Elsewhere"));
            rs->Update();
        }
        clickRow(book, 1);
        book->mnuEdit->trigger();
        frmBookEdit* d = entryDialog();
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QString("Address Book Edit"));
        // The dialog keeps the number of the entry it was opened for as text in a label, counted
        // from 0, so Bob Baker is "1".
        QCOMPARE(d->lblBookNumber->text(), QString("1"));
        QCOMPARE(d->txtName->text() + "|" + d->txtEmail->text() + "|" + d->txtPhone->text(),
                 QString("Bob Baker|bob@example.org|555-0102"));
        if (const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR"); !dir.isEmpty())
            d->grab().save(dir + "/book-entry.png");
        const Entry changed{"Robert Baker", "robert@example.org", "555-0200", "new notes"};
        typeEntry(d, changed);
        QTRY_VERIFY(!Forms::isLoaded<frmBookEdit>());
        // The third row is expected with its old name: "Changed Elsewhere" has been overwritten by
        // the array's "Cy Cole", although only the second entry was edited.
        const QList<Entry> expected = {kThree[0], changed, kThree[2]};
        QCOMPARE(storedBook(), expected);
        QCOMPARE(arrays(), expected);
        QCOMPARE(column(book->lsvAddressBook, 0), QStringList({"Ann Archer", "Robert Baker", "Cy Cole"}));
    }

    // The entry dialog left open while an entry is deleted in the book: OK writes the
    // entry it opened, wherever it stands now, or says that it is gone.
    void editOpenAcrossADelete_data()
    {
        QTest::addColumn<int>("deleted");
        QTest::newRow("an entry before it") << 0;
        QTest::newRow("the edited entry itself") << 1;
        QTest::newRow("an entry after it") << 2;
    }
    void editOpenAcrossADelete()
    {
        QFETCH(int, deleted);
        ScriptedDialogs dialogs;
        frmNewAddBook* book = logInToBook(kThree);
        QVERIFY(book);
        clickRow(book, 1);
        book->mnuEdit->trigger();
        frmBookEdit* d = entryDialog();
        QVERIFY(d);
        // Selecting another row while the dialog is open moves the book's current entry away from
        // the one being edited, so the dialog cannot rely on the book's selection when it stores.
        clickRow(book, deleted);
        dialogs.answerYes();
        book->mnuDelete->trigger();
        QList<Entry> left = kThree;
        left.removeAt(deleted);
        QCOMPARE(storedBook(), left);

        const Entry changed{"Robert Baker", "robert@example.org", "555-0200", "new notes"};
        typeEntry(d, changed);
        // For the deleted entry itself OK stores nothing and keeps the dialog open with the typed
        // texts; left stays as it was after the delete.
        if (deleted == 1) {
            QCOMPARE(dialogs.lastMessage(), QString("This entry is no longer in the address book: it was deleted "
                                                    "while the dialog was open. Nothing was stored."));
            QVERIFY(entryDialog());
        } else {
            QTRY_VERIFY(!Forms::isLoaded<frmBookEdit>());
            // Bob stood at index 1. Deleting Ann before him moves him to 0; deleting Cy after him
            // leaves him at 1. Writing to index 1 in both cases would overwrite Cy in the first.
            left[deleted == 0 ? 0 : 1] = changed;
        }
        QCOMPARE(storedBook(), left);
        QCOMPARE(arrays(), left);
        QVERIFY(dialogs.verify());
    }

    void viewAndEditNeedASelection_data()
    {
        QTest::addColumn<bool>("view");
        QTest::addColumn<QString>("message");
        QTest::newRow("View") << true << "Select an entry to view";
        QTest::newRow("Edit") << false << "Select an entry to edit";
    }
    void viewAndEditNeedASelection()
    {
        QFETCH(bool, view);
        QFETCH(QString, message);
        ScriptedDialogs dialogs;
        frmNewAddBook* book = logInToBook({});
        QVERIFY(book);
        (view ? book->mnuView : book->mnuEdit)->trigger(); // empty list: nothing
        // Delete is silent as well on an empty list; the message about selecting a name comes only
        // when there are entries to choose from, as deleteWithoutSelection shows.
        book->mnuDelete->trigger();
        QVERIFY(dialogs.shown.isEmpty());
        QVERIFY(!entryDialog());
        // The book is closed before a row goes straight into the table, and opened again so that
        // its list is filled with that row. The old pointer must not be used after the unload, so
        // book is assigned anew.
        Forms::unload(book);
        Globals::BookRS->AddNew();
        Globals::BookRS->setField(1, QString("a@example.org"));
        Globals::BookRS->Update();
        book = openBook(Forms::get<frmMain>());
        (view ? book->mnuView : book->mnuEdit)->trigger();
        QCOMPARE(dialogs.messages(), QStringList({message}));
        QVERIFY(!entryDialog());
        clickRow(book, 0);
        (view ? book->mnuView : book->mnuEdit)->trigger();
        QVERIFY(entryDialog());
        QCOMPARE(entryDialog()->txtEmail->text(), QString("a@example.org"));
    }

    // The selected entry goes, from the arrays and from the table, also once the
    // list was filled again in the same opening and with two entries of one address.
    void deleteTakesTheSelectedEntry_data()
    {
        // The column before names what is done ahead of the delete, and row counts in the list as
        // it stands after that. In "after a delete" Cy Cole goes first, then row 1 of the
        // remaining two is Bob Baker, which leaves Ann Archer.
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("left"); // names of the entries left
        QTest::newRow("first") << "" << 0 << QStringList({"Bob Baker", "Cy Cole"});
        QTest::newRow("middle") << "" << 1 << QStringList({"Ann Archer", "Cy Cole"});
        QTest::newRow("last") << "" << 2 << QStringList({"Ann Archer", "Bob Baker"});
        QTest::newRow("after an add, the added one") << "add" << 3 << QStringList({"Ann Archer", "Bob Baker", "Cy Cole"});
        QTest::newRow("after an add, an old one") << "add" << 1 << QStringList({"Ann Archer", "Cy Cole", "Dee Dunn"});
        QTest::newRow("after an edit") << "edit" << 2 << QStringList({"Ann Changed", "Bob Baker"});
        QTest::newRow("after a delete") << "delete" << 1 << QStringList({"Ann Archer"});
        QTest::newRow("second of one address") << "twin" << 3 << QStringList({"Ann Archer", "Bob Baker", "Cy Cole"});
        QTest::newRow("first of one address") << "twin" << 0 << QStringList({"Bob Baker", "Cy Cole", "Ann Twin"});
    }
    void deleteTakesTheSelectedEntry()
    {
        QFETCH(QString, before);
        QFETCH(int, row);
        QFETCH(QStringList, left);
        ScriptedDialogs dialogs;
        QList<Entry> entries = kThree;
        // The twin shares Ann's address but stands at row 3. A delete that looked for the first
        // entry with that address would take row 0 instead, and BookIndex is no help, since a
        // click on the twin sets it to 0.
        if (before == "twin")
            entries << Entry{"Ann Twin", "ann@example.org", "555-0909", "twin"};
        frmNewAddBook* book = logInToBook(entries);
        QVERIFY(book);
        if (before == "add") {
            book->mnuAdd->trigger();
            typeEntry(entryDialog(), {"Dee Dunn", "dee@example.org", "", ""});
        } else if (before == "edit") {
            clickRow(book, 0);
            book->mnuEdit->trigger();
            typeEntry(entryDialog(), {"Ann Changed", "ann@example.org", "555-0101", "first"});
        } else if (before == "delete") {
            clickRow(book, 2);
            dialogs.answerYes();
            book->mnuDelete->trigger();
        }
        // Lets the dialog of an add or edit disappear before the list is used; the rows that
        // opened none pass at once.
        QTRY_VERIFY(!Forms::isLoaded<frmBookEdit>());
        // Forgets the messages of the preparation, so that the next comparison sees just the one
        // question about the selected entry.
        dialogs.clear();
        const QString name = book->lsvAddressBook->topLevelItem(row)->text(0);
        clickRow(book, row);
        // Answering No comes first: the question must name the selected entry, and the number of
        // rows must still equal BookCount afterwards.
        dialogs.answerNo();
        book->mnuDelete->trigger();
        QCOMPARE(dialogs.messages(), QStringList({"Do you want to delete " + name + "?"}));
        QCOMPARE(dialogs.shown.last().buttons, int(Dialogs::vbYesNo));
        QCOMPARE(book->lsvAddressBook->topLevelItemCount(), Globals::BookCount);
        const int count = Globals::BookCount;

        clickRow(book, row);
        dialogs.answerYes();
        book->mnuDelete->trigger();
        QVERIFY(dialogs.verify());
        QCOMPARE(column(book->lsvAddressBook, 0), left);
        QCOMPARE(Globals::BookCount, int16_t(count - 1));
        // With three entries count is 3; after the delete two are left plus the spare slot, so the
        // array has 3 slots again. An array that was not shortened would have 4.
        QCOMPARE(Globals::BookName.size(), count); // the spare slot again
        QCOMPARE(storedBook(), arrays());
        QStringList storedNames;
        for (const Entry& e : storedBook())
            storedNames << e.name;
        QCOMPARE(storedNames, left);
    }

    // With entries in the list but none selected, Delete tells the user so and leaves the table
    // alone, although BookIndex is 0 at that moment.
    void deleteWithoutSelection()
    {
        ScriptedDialogs dialogs;
        frmNewAddBook* book = logInToBook(kThree);
        QVERIFY(book);
        book->mnuDelete->trigger();
        QCOMPARE(dialogs.messages(), QStringList({"You must select a name to remove."}));
        QCOMPARE(storedBook(), kThree);
    }

    void twoEntriesOfOneAddressMakeTheFirstCurrent()
    {
        ScriptedDialogs dialogs;
        frmNewAddBook* book = logInToBook(kThree + QList<Entry>{{"Ann Twin", "ann@example.org", "", ""}});
        QVERIFY(book);
        // Row 1 is clicked first so that BookIndex is no longer 0 from the opening. The click on
        // row 3 then has to bring it back to 0, the first entry with the same address.
        clickRow(book, 1);
        clickRow(book, 3);
        QCOMPARE(book->BookIndex, int16_t(0));
    }
};

// The class with Q_OBJECT is declared in this .cpp, so the generated moc code has to be included
// after it; without that include the program would not link.
QUILLET_TEST_MAIN(TestAddressBook)
#include "tst_addressbook.moc"
