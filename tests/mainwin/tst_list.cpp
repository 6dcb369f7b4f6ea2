// The message list of the main window after a real log-in: items, keys, icons
// and columns, sorting, marking read, the pop-up menu and the plain view.
#include "TestMain.h"
#include "tst_list_support.h"
#include "StoreLock.h"
#include "compose/frmNewMail.h"

#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

using namespace ListSupport;
using TestSupport::ScriptedDialogs;

// Runs the main window's message list against stores built for each case and checks the screen and
// the store together. A case writes its rows with makeUser, logs in, acts on the list by mouse,
// key, header click or menu action, then compares item texts, icons and keys with the stored Read
// and Folder values. Logging in already lists a folder and shows its top message, so the cases
// start from a list with one message selected, unless the folder is empty. The shown body is read
// back from a file the viewer writes.
class TestList : public QObject {
    Q_OBJECT

    static void clickItem(frmMain* w, int row, Qt::MouseButton button = Qt::LeftButton,
                          Qt::KeyboardModifiers mods = {})
    {
        QTest::mouseClick(w->lsvMailHeader->viewport(), button, mods, itemCentre(w->lsvMailHeader, row));
    }

    // Gives the item only when exactly one sender matches; none or several give null. The match is
    // case sensitive, so "BOB" does not find "bob". Cases that look items up this way need
    // distinct sender names.
    static MessageItem* itemFrom(frmMain* w, const QString& from)
    {
        const auto found = w->lsvMailHeader->findItems(from, Qt::MatchExactly, 0);
        return found.size() == 1 ? found.first() : nullptr;
    }

    // A missing or ambiguous sender gives -1 instead of a null item being read, so the comparison
    // in the case fails with a value that can be printed.
    static int iconOf(frmMain* w, const QString& from)
    {
        MessageItem* item = itemFrom(w, from);
        return item ? frmMain::Image(item) : -1;
    }

    // The text of the message shown last, as the viewer keeps it for reply and print.
    static QString shownText()
    {
        // An unreadable file gives a marker text and not an empty string. A case that expects
        // QString() therefore proves that the file exists and holds nothing but white space.
        // Trimming drops the line end after the body, so bodies compare as they were given.
        QFile f(App::programFile("temp/textm.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString("(no textm.txt)");
    }

private slots:
    // Qt Test calls init and cleanup around each data row as well as each plain test, so every row
    // of a data-driven case logs in afresh.
    void init() { TestSupport::startLoginCase(); }
    void cleanup() { TestSupport::endCase(); }

    void itemsKeysIconsAndColumns()
    {
        ScriptedDialogs dialogs;
        // The rows are stored in an order that differs from the sorted one. "Olga" lies in another
        // folder and must not appear, while "inbox" in small letters must still count as Inbox.
        // The date forms and the Read values 0, 1, 2 and null are mixed on purpose to cover each
        // conversion in one listing.
        makeUser("ann", "pw", "ann.qdt", {"Inbox"},
                 {{"Inbox", "Carol", "Third", "Thu, 23 Jul 1998 14:05:33 -0400", 0},
                  {"Inbox", "alice", "First", "01/05/98     10:00", 1},
                  {"Outbox", "Olga", "Elsewhere", "01/05/98     10:00", 0},
                  {"inbox", "Bob", "Second", "12/31/97     23:59", 2},
                  {"Inbox", "dave", "Fourth", "2/2/99 8:00", QVariant()}},
                 4);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        MessageList* list = w->lsvMailHeader;
        QCOMPARE(list->columnCount(), 3);
        QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QString("Sender"));
        QCOMPARE(list->model()->headerData(1, Qt::Horizontal).toString(), QString("Subject"));
        QCOMPARE(list->model()->headerData(2, Qt::Horizontal).toString(), QString("Date"));

        // Sorted by sender (case aside); keys give the row's position in the folder's cursor.
        QCOMPARE(texts(list, 0), QStringList({"alice", "Bob", "Carol", "dave"}));
        QCOMPARE(texts(list, 1), QStringList({"First", "Second", "Third", "Fourth"}));
        // Each date form ends up as two-digit month, day and year with a 24-hour time: "2/2/99
        // 8:00" becomes "02/02/99     08:00". The zone offset is not applied, so 14:05:33 -0400 is
        // listed as 14:05, with the seconds dropped.
        QCOMPARE(texts(list, 2), QStringList({"01/05/98     10:00", "12/31/97     23:59", "07/23/98     14:05",
                                              "02/02/99     08:00"}));
        QStringList keys;
        QList<int> icons;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            keys << frmMain::Key(list->topLevelItem(i));
            icons << frmMain::Image(list->topLevelItem(i));
            QCOMPARE(list->topLevelItem(i)->icon(0).cacheKey(),
                     w->ImageList2.ListImages(icons.last()).cacheKey());
        }
        // The number in a key counts from 0 over the rows of the listed folder only. Carol, alice,
        // Bob and dave are 0, 1, 2 and 3 in the cursor, Olga being left out, so the sorted list
        // reads 1, 2, 0, 3.
        QCOMPARE(keys, QStringList({"R 1", "R 2", "R 0", "R 3"}));
        // A null Read, as dave has, takes the read icon; only 0 gives the unread one.
        QCOMPARE(icons, QList<int>({frmMain::imgRead, frmMain::imgFlagged, frmMain::imgUnread, frmMain::imgRead}));
        // ReachItemRow has to put the shared EmailRS cursor on the item's own row although list
        // order and cursor order differ. Row 0 of the list, for instance, must reach cursor row 1,
        // which is alice.
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            w->ReachItemRow(list->topLevelItem(i));
            QCOMPARE(Globals::EmailRS->text("From"), list->topLevelItem(i)->text(0));
        }

        // The first item is selected and shown; the others keep their marks.
        QCOMPARE(list->selectedItems(), QList<MessageItem*>({list->topLevelItem(0)}));
        QCOMPARE(w->lblHeader->text(), QString("To: reader@example.org      Subject: First"));
        QCOMPARE(shownText(), QString("Hello there."));
        // Showing the first message must not touch the other rows: Carol stays unread, Bob
        // flagged, and dave's null is not turned into a number.
        QCOMPARE(storedRead("Carol"), QVariant(0));
        QCOMPARE(storedRead("Bob"), QVariant(2));
        QCOMPARE(storedRead("dave"), QVariant());
        QCOMPARE(w->windowTitle(), QString("Quillet Tarnel Edition - Inbox"));
        QVERIFY(dialogs.verify());
    }

    void firstItemIsMarkedRead_data()
    {
        QTest::addColumn<QVariant>("firstRead");
        QTest::addColumn<QVariant>("storedAfter");
        QTest::addColumn<int>("icon");
        // Only 0 changes, to 1. A flagged 2 must survive being shown, since writing 1 over it
        // would lose the flag.
        QTest::newRow("unread") << QVariant(0) << QVariant(1) << int(frmMain::imgRead);
        QTest::newRow("flagged stays flagged") << QVariant(2) << QVariant(2) << int(frmMain::imgFlagged);
        QTest::newRow("read") << QVariant(1) << QVariant(1) << int(frmMain::imgRead);
    }
    void firstItemIsMarkedRead()
    {
        QFETCH(QVariant, firstRead);
        QFETCH(QVariant, storedAfter);
        QFETCH(int, icon);
        ScriptedDialogs dialogs;
        // "amy" is stored second but sorts first. The message marked must be the top one of the
        // list and not the first row of the cursor; marking by cursor order would change "zed",
        // which is checked to stay 0.
        makeUser("ann", "pw", "ann.qdt", {},
                 {{"Outbox", "zed", "later", "01/01/98     00:00", 0}, {"Outbox", "amy", "first", "01/01/98     00:00", firstRead}});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QCOMPARE(w->lsvMailHeader->topLevelItem(0)->text(0), QString("amy"));
        QCOMPARE(storedRead("amy"), storedAfter);
        QCOMPARE(iconOf(w, "amy"), icon);
        QCOMPARE(storedRead("zed"), QVariant(0));
        QCOMPARE(iconOf(w, "zed"), int(frmMain::imgUnread));
        QVERIFY(w->lblHeader->text().endsWith("Subject: first"));
    }

    void sortingByColumnAndDirection()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {},
                 {{"Outbox", "x", "a", "01/05/98     09:00", 1},
                  {"Outbox", "y", "c", "12/31/97     10:00", 1},
                  {"Outbox", "z", "b", "Wed, 15 Jul 1998 10:00:00 +0000", 1}});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"x", "y", "z"}));

        // Choosing another column keeps the direction, ascending here. Subjects a, b, c belong to
        // x, z, y.
        clickHeader(w, 1); // another column: subject, in the direction in force
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"x", "z", "y"}));
        clickHeader(w, 2); // dates sort by their text: month first, 5 Jan 1998 before 31 Dec 1997
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"x", "z", "y"}));
        QCOMPARE(texts(w->lsvMailHeader, 2),
                 QStringList({"01/05/98     09:00", "07/15/98     10:00", "12/31/97     10:00"}));
        clickHeader(w, 2); // the same column again reverses
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"y", "z", "x"}));
        // The direction turned by the second click on the date column carries over to the sender
        // column, hence z, y, x. SortOrder 1 below stands for descending.
        clickHeader(w, 0); // sender, still descending
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"z", "y", "x"}));
        QCOMPARE(w->SortKey, int16_t(0));
        QCOMPARE(w->SortOrder, int16_t(1));

        // Listing again keeps the sort column and direction.
        listFolder(w, 0);
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"z", "y", "x"}));
        // The sort changes only what is shown, not the keys: "z" is now on top but was stored
        // third, so its key is still "R 2". The message shown after listing is the top one in the
        // sorted order, which is why the header ends in subject b.
        QCOMPARE(frmMain::Key(w->lsvMailHeader->topLevelItem(0)), QString("R 2"));
        QCOMPARE(w->lblHeader->text(), QString("To: reader@example.org      Subject: b"));
    }

    // Texts compare case folded: plain ASCII and other text side by side, shared
    // beginnings longer than any quick look, equal texts in cursor order, and dates
    // of the stored form whatever their digits.
    void sortOrderOfShownTexts_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("senders"); // in cursor order
        QTest::addColumn<QStringList>("dates");
        QTest::addColumn<QStringList>("sorted"); // senders as listed
        const QString d = "01/01/98     00:00";
        // Accented senders come after "zed", so the order follows character codes and not a
        // language's alphabet. The two long names differ only in their last letter and are stored
        // in the wrong order, so a comparison that stops early would leave them so. "BOB" and
        // "bob" are equal once folded and keep their cursor order.
        QTest::newRow("sender") << 0
                                << QStringList{"\u00c9mile", "zed", "averyveryverylongprefix-b", "eve",
                                               "averyveryverylongprefix-a", "BOB", "bob", "\u00e9mile"}
                                << QStringList(8, d)
                                << QStringList{"averyveryverylongprefix-a", "averyveryverylongprefix-b", "BOB", "bob",
                                               "eve", "zed", "\u00c9mile", "\u00e9mile"};
        // "23/01/98" has no valid month but is still placed by its text, after "12/31/97". "c" and
        // "e" share one date and stay in cursor order. The long form of "d" is sorted as 07/15/98,
        // between them and "a".
        QTest::newRow("date") << 2 << QStringList{"a", "b", "c", "d", "e"}
                              << QStringList{"12/31/97     10:00", "23/01/98     00:00", "01/05/98     09:00",
                                             "Wed, 15 Jul 1998 10:00:00 +0000", "01/05/98     09:00"}
                              << QStringList{"c", "e", "d", "a", "b"};
    }
    void sortOrderOfShownTexts()
    {
        QFETCH(int, column);
        QFETCH(QStringList, senders);
        QFETCH(QStringList, dates);
        QFETCH(QStringList, sorted);
        ScriptedDialogs dialogs;
        QList<Message> messages;
        for (qsizetype i = 0; i < senders.size(); ++i)
            messages << Message{"Outbox", senders[i], "s", dates[i], 1};
        makeUser("ann", "pw", "ann.qdt", {}, messages);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        // The list is already sorted by sender after log-in, so a click on column 0 at this point
        // would reverse it instead of setting it up.
        if (column != 0)
            clickHeader(w, column);
        QCOMPARE(texts(w->lsvMailHeader), sorted);
        clickHeader(w, column); // reversed: equal texts keep the order shown
        QStringList reversed;
        for (qsizetype i = sorted.size() - 1; i >= 0; --i)
            reversed << sorted[i];
        // A plain reversal also turns round the equal neighbours, which the list does not do, so
        // each such pair is swapped back. For dates, c e d a b reversed is b a d e c, and swapping
        // the last two gives the expected b a d c e.
        if (column == 0) {
            std::swap(reversed[0], reversed[1]); // the two spellings of "émile" are equal,
            std::swap(reversed[4], reversed[5]); // as are "BOB" and "bob"
        } else
            std::swap(reversed[3], reversed[4]); // "c" and "e" have one date
        QCOMPARE(texts(w->lsvMailHeader), reversed);
    }

    // The three senders are equal once folded, so sorting by sender can show nothing but the order
    // it started from. The subject sort first makes that order differ from the cursor's. If the
    // sender sort began again from the cursor, "bob" would return to the top; the keys 1, 2, 0
    // show that it does not.
    void resortingKeepsEqualTextsInTheOrderShown()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {},
                 {{"Outbox", "bob", "c", "01/01/98     00:00", 1},
                  {"Outbox", "BOB", "a", "01/01/98     00:00", 1},
                  {"Outbox", "Bob", "b", "01/01/98     00:00", 1}});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"bob", "BOB", "Bob"}));
        clickHeader(w, 1);
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"BOB", "Bob", "bob"}));
        clickHeader(w, 0);
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"BOB", "Bob", "bob"}));
        QStringList keys;
        for (int i = 0; i < w->lsvMailHeader->topLevelItemCount(); ++i)
            keys << frmMain::Key(w->lsvMailHeader->topLevelItem(i));
        QCOMPARE(keys, QStringList({"R 1", "R 2", "R 0"}));
    }

    void clickOnARowThatCannotBeReachedWritesNothing()
    {
        // The cursor stands on the flagged first row; the store is held by another
        // process while the unread one is clicked, and let go before the click ends.
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {},
                 {{"Outbox", "a-flagged", "one", "01/01/98     00:00", 2, "First body"},
                  {"Outbox", "b-unread", "two", "01/01/98     00:00", 0, "Second body"}});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QCOMPARE(iconOf(w, "a-flagged"), int(frmMain::imgFlagged));
        TestSupport::StoreLock lock;
        QVERIFY(lock.take(App::programFile("ann.qdt"), "pw", 7000));
        QTest::qWait(300);
        // The mouse events are delivered directly, so this call returns only after the list has
        // handled the click, including the time spent on the held store.
        clickItem(w, 1);
        QVERIFY(lock.waitReleased(10000));
        // Both rows are checked because the cursor is still on the flagged one when reaching the
        // clicked row fails. Marking read at that moment would put 1 over its 2. The viewer must
        // also be emptied, so that "First body" does not stay up beside another selected row.
        QCOMPARE(storedRead("a-flagged"), QVariant(2));
        QCOMPARE(storedRead("b-unread"), QVariant(0));
        QCOMPARE(shownText(), QString());
    }

    void clickShowsAndMarks()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {},
                 {{"Outbox", "a-first", "one", "01/01/98     00:00", 1, "First body"},
                  {"Outbox", "b-unread", "two", "01/01/98     00:00", 0, "Second body"},
                  {"Outbox", "c-flagged", "three", "01/01/98     00:00", 2, "Third body"},
                  {"Outbox", "d-null", "four", "01/01/98     00:00", QVariant(), "Fourth body"}});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QDir().mkpath(App::programFile("temp"));
        // A file is planted in the temp folder to stand for what an earlier message left behind;
        // showing the next message has to remove it. It is closed first because an open file
        // cannot be deleted on some platforms.
        QFile leftover(App::programFile("temp/old.gif"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();

        clickItem(w, 1);
        QCOMPARE(storedRead("b-unread"), QVariant(1));
        QCOMPARE(iconOf(w, "b-unread"), int(frmMain::imgRead));
        QCOMPARE(w->ClickedItemText, QString("b-unread"));
        QCOMPARE(shownText(), QString("Second body"));
        QVERIFY(w->lblHeader->text().endsWith("Subject: two"));
        QVERIFY(!QFile::exists(App::programFile("temp/old.gif")));

        clickItem(w, 2);
        QCOMPARE(storedRead("c-flagged"), QVariant(2));
        QCOMPARE(iconOf(w, "c-flagged"), int(frmMain::imgFlagged));
        QCOMPARE(shownText(), QString("Third body"));

        clickItem(w, 3);
        // A null Read already counts as read, so a click shows the message and leaves the null in
        // the store.
        QCOMPARE(storedRead("d-null"), QVariant());
        QCOMPARE(iconOf(w, "d-null"), int(frmMain::imgRead));
        QCOMPARE(w->ClickedItemText, QString("d-null"));

        // Here the handler is called without any mouse event, so it has to work from the current
        // item. The body must change back from the fourth message to the first.
        w->lsvMailHeader->setCurrentItem(w->lsvMailHeader->topLevelItem(0));
        w->LSVCLick();
        QCOMPARE(shownText(), QString("First body"));
        QVERIFY(dialogs.verify());
    }

    void keyboardMoveShowsTheMessage_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("command");
        QTest::newRow("Down") << 0 << int(Qt::Key_Down) << 1 << "Delete";
        QTest::newRow("Up") << 2 << int(Qt::Key_Up) << 1 << "Delete";
        QTest::newRow("End") << 0 << int(Qt::Key_End) << 3 << "Delete";
        QTest::newRow("Home") << 2 << int(Qt::Key_Home) << 0 << "Delete";
        // The four rows fit on one page, so Page Down and Page Up end at the last and first row.
        QTest::newRow("Page Down") << 1 << int(Qt::Key_PageDown) << 3 << "Delete";
        QTest::newRow("Page Up") << 3 << int(Qt::Key_PageUp) << 0 << "Delete";
        // The letter is typed after "subject ", the beginning shared by all four subjects, so only
        // the last keystroke decides the row: "subject c" ends on row 2.
        QTest::newRow("type-ahead") << 0 << int(Qt::Key_C) << 2 << "Delete";
        QTest::newRow("Down, then Move") << 0 << int(Qt::Key_Down) << 1 << "Move";
        QTest::newRow("type-ahead, then Move") << 3 << int(Qt::Key_B) << 1 << "Move";
        QTest::newRow("Down, then Reply") << 0 << int(Qt::Key_Down) << 1 << "Reply";
    }

    // The current row moved by the keyboard is shown as a click shows it, so Delete
    // then trashes the message the viewer shows.
    void keyboardMoveShowsTheMessage()
    {
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(int, to);
        QFETCH(QString, command);
        ScriptedDialogs dialogs;
        const QStringList senders{"a", "b", "c", "d"};
        QList<Message> messages;
        for (int i = 0; i < senders.size(); ++i)
            messages << Message{"Outbox", senders[i], "subject " + senders[i], "01/01/98     00:00", 0,
                                "Body " + senders[i]};
        makeUser("ann", "pw", "ann.qdt", {}, messages);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        clickItem(w, from);
        QCOMPARE(shownText(), "Body " + senders[from]);

        // Type-ahead: the clicked cell is the subject's.
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            QTest::keyClicks(w->lsvMailHeader, "subject " + QString(QChar(key)).toLower());
        else
            QTest::keyClick(w->lsvMailHeader, Qt::Key(key));
        // Current row, viewer file, ClickedItemText, stored mark and icon are compared one after
        // another, because the commands below act on this state and must all mean the same
        // message.
        QCOMPARE(w->lsvMailHeader->currentItem(), w->lsvMailHeader->topLevelItem(to));
        QCOMPARE(shownText(), "Body " + senders[to]);
        QCOMPARE(w->ClickedItemText, senders[to]);
        QCOMPARE(storedRead(senders[to]), QVariant(1));
        QCOMPARE(iconOf(w, senders[to]), int(frmMain::imgRead));

        // Reply changes no folder, so the case ends here and makes its own dialog check before
        // leaving.
        if (command == "Reply") {
            w->mnuReply->trigger();
            QVERIFY(Forms::isLoaded<frmNewMail>());
            QCOMPARE(Forms::get<frmNewMail>()->txtSubject->text(), "Re: subject " + senders[to]);
            QVERIFY(dialogs.verify());
            return;
        }
        if (command == "Move") {
            // The folder entries of the pop-up menu are actions found by their text. If there is
            // no "Sent" entry, the check stops the case before a null action is triggered.
            QAction* sent = nullptr;
            for (QAction* a : w->mnuPopFolders)
                if (a->text() == "Sent")
                    sent = a;
            QVERIFY(sent);
            sent->trigger();
        } else {
            QTest::keyClick(w->lsvMailHeader, Qt::Key_Delete);
        }
        const QString target = command == "Move" ? "Sent" : "Trash";
        // All four rows are read again from the store, so a command that hits the wrong message,
        // or more than one, is noticed. For Down from row 0, "b" must be in Trash and "a", "c" and
        // "d" still in Outbox.
        for (int i = 0; i < senders.size(); ++i) {
            auto rs = Globals::UserMailDB->openWhere("Email", "From", senders[i]);
            QCOMPARE(rs->text("Folder"), i == to ? target : QString("Outbox"));
        }
        QVERIFY(dialogs.verify());
    }

    void rightClickAddsToSelectionAndOffersMenu()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {},
                 {{"Outbox", "a", "one", "01/01/98     00:00", 1, "First body"},
                  {"Outbox", "b", "two", "01/01/98     00:00", 0, "Second body"},
                  {"Outbox", "c", "three", "01/01/98     00:00", 0, "Third body"}});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        MessageList* list = w->lsvMailHeader;

        // Row 0 is selected from the log-in, so adding row 2 makes two. A right click only
        // selects: it neither shows nor marks "c", and ClickedItemText stays empty because showing
        // the first message at log-in does not set it.
        clickItem(w, 2, Qt::RightButton);
        QVERIFY(w->mnuPopParent->isVisible());
        QCOMPARE(list->selectedItems().size(), 2);
        QVERIFY(list->topLevelItem(0)->isSelected() && list->topLevelItem(2)->isSelected());
        QCOMPARE(shownText(), QString("First body")); // still the first message
        QCOMPARE(storedRead("c"), QVariant(0));
        QCOMPARE(w->ClickedItemText, QString());
        // The menu must be closed here, or the later check that no menu opened would find this one
        // still visible.
        w->mnuPopParent->close();

        // The empty area below the items: no menu, no change.
        const QPoint below(10, list->visualItemRect(list->topLevelItem(2)).bottom() + 30);
        // Confirms that the point, 30 pixels below the last row, really hits no item; otherwise
        // the click would test a row instead of the empty area.
        QVERIFY(!list->itemAt(below));
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, below);
        QVERIFY(!w->mnuPopParent->isVisible());
        QCOMPARE(list->selectedItems().size(), 2);
    }

    void emptyFolderShowsAnEmptyMessage()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {"Empty"}, {{"Outbox", "a", "one", "01/01/98     00:00", 1}});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        // The log-in has just shown a message from Outbox, so this also checks that header, viewer
        // file and title do not keep anything from the folder left behind.
        listFolder(w, 3);
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 0);
        // The labels remain when there is no message. The wide gap is the place of the missing CC
        // part: three spaces before it and three after.
        QCOMPARE(w->lblHeader->text(), QString("To:       Subject: "));
        QCOMPARE(shownText(), QString());
        QCOMPARE(w->windowTitle(), QString("Quillet Tarnel Edition - Empty"));
        QCOMPARE(Globals::EmailRS->RecordCount(), 0);
        QVERIFY(dialogs.verify());
    }

    void headerLineCarriesTheCcLine()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {}, {});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        // The row is written straight to the table because this case needs its own raw header
        // lines. It is added after the log-in, so the folder must be listed again before the list
        // can hold it.
        auto rs = Globals::UserMailDB->openTable("Email");
        rs->AddNew();
        rs->setField("Folder", "Outbox");
        rs->setField("From", "cc sender");
        rs->setField("Subject", "with copy");
        rs->setField("FullMessage", "From: a@example.org\r\nTo: b@example.org\r\nCC: c@example.org\r\n"
                                    "Subject: with copy\r\n\r\nBody\r\n");
        rs->setField("Read", 1);
        rs->Update();
        listFolder(w, 0);
        QCOMPARE(w->lblHeader->text(), QString("To: b@example.org   CC: c@example.org   Subject: with copy"));
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so its generated
// moc code has to be included here, after the class is complete.
QUILLET_TEST_MAIN(TestList)
#include "tst_list.moc"
