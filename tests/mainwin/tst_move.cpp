// Moving the selected messages of the main window's list after a real log-in:
// the "Move To..." items, the destination chooser, "Send To Trash" by every route,
// the priority flag, and a large move done with one rebuild and one listing.
#include "TestMain.h"
#include "mainwin/frmMoveSelect.h"
#include "platform/mail/MailControl.h"
#include "platform/layout/twips.h"
#include "tst_list_support.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>

using namespace ListSupport;
using TestSupport::ScriptedDialogs;

// Drives the main window through its actions, clicks and keys, then compares three views of the
// result: the stored rows, the folder tree with its counts, and the message list. A case creates
// its ScriptedDialogs, writes a mail file with makeUser and then logs in; the stored rows are read
// back through Globals::UserMailDB. The last number given to makeUser is the 1-based position of
// the folder listed after log-in, while listFolder and topLevelItem count from 0. Outbox, Sent and
// Trash normally come first, so a user's own first folder is position 4 but index 3.
class TestMove : public QObject {
    Q_OBJECT

    // Senders "<folder> 00", "<folder> 01", ...: the list sorts them in this order.
    static QList<Message> inFolder(const QString& folder, int count, QVariant read = 1)
    {
        // The number in From is padded to two digits so that text order equals creation order for
        // up to 100 messages; unpadded, "10" would sort before "2". The subject is not padded:
        // message 3 of Inbox is "Inbox 03" with "Inbox subject 3".
        QList<Message> out;
        for (int i = 0; i < count; ++i)
            out << Message{folder, QStringLiteral("%1 %2").arg(folder).arg(i, 2, 10, QChar('0')),
                           QStringLiteral("%1 subject %2").arg(folder).arg(i), QStringLiteral("07/23/98     14:05"), read};
        return out;
    }

    // The exact Folder of the one Email row whose From is `from`.
    static QString storedFolder(const QString& from)
    {
        // From serves as the key, so a case must give each message it looks up a unique sender.
        // With no match or several, the placeholder text is returned, which makes the caller's
        // comparison fail with a readable reason instead of reading from an arbitrary row.
        auto rs = Globals::UserMailDB->openWhere("Email", "From", from);
        return rs->RecordCount() == 1 ? rs->text("Folder") : QStringLiteral("(no single row)");
    }

    // Compares the item's whole text, case included, and gives null when no item carries that
    // folder name.
    static QAction* moveToItem(frmMain* w, const QString& folder)
    {
        for (QAction* a : w->mnuPopFolders)
            if (a->text() == folder)
                return a;
        return nullptr;
    }

    // Rows are positions in the list as it is now sorted, counted from 0, and must exist. The old
    // selection is dropped first because log-in or an earlier step may have left a row selected,
    // which would then be moved as well.
    static void select(frmMain* w, const QList<int>& rows)
    {
        w->lsvMailHeader->clearSelection();
        for (int row : rows)
            w->lsvMailHeader->topLevelItem(row)->setSelected(true);
    }

    static QStringList chooserRows(frmMoveSelect* chooser)
    {
        QStringList out;
        for (int i = 0; i < chooser->lstFolders->count(); ++i)
            out << chooser->lstFolders->item(i)->text();
        return out;
    }

    // A failed QVERIFY in here returns from this helper alone, and the calling case runs on to its
    // own next check. A click that succeeds closes the chooser, so callers do not use the pointer
    // again afterwards.
    static void clickChooserRow(frmMoveSelect* chooser, const QString& folder)
    {
        const auto found = chooser->lstFolders->findItems(folder, Qt::MatchExactly);
        QVERIFY(found.size() == 1);
        // Item views take mouse events on their viewport, and visualItemRect is given in viewport
        // coordinates, so the click must go there and not to the list widget itself.
        QTest::mouseClick(chooser->lstFolders->viewport(), Qt::LeftButton, {},
                          chooser->lstFolders->visualItemRect(found.first()).center());
    }

    // Gives null both when the command loads no chooser and when the chooser is loaded but hidden,
    // so callers verify the pointer before using it. Whether the form is loaded is asked first, so
    // that it is fetched only once it exists.
    static frmMoveSelect* openChooser(frmMain* w)
    {
        w->mnuMove->trigger();
        if (!Forms::isLoaded<frmMoveSelect>())
            return nullptr;
        frmMoveSelect* chooser = Forms::get<frmMoveSelect>();
        return chooser->isVisible() ? chooser : nullptr;
    }

private slots:
    // Qt Test runs init and cleanup around every test function and, for data-driven ones, around
    // every data row, so each row starts with its own log-in and mail file.
    void init() { TestSupport::startLoginCase(); }
    void cleanup() { TestSupport::endCase(); }

    void commandsAreEnabled()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {"Archive"}, {});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        // The user has no messages at all, so the commands must be enabled even with an empty
        // list. Toolbar button 6 is the one that sendToTrash clicks.
        for (QAction* a : {w->mnuMove, w->mnuDelete, w->mnuPopPriority, w->mnuPopDelete, w->Toolbar1Buttons[6]})
            QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
        for (QAction* a : w->mnuPopFolders)
            QVERIFY2(a->isEnabled(), qPrintable(a->text()));
    }

    // Qt Test pairs a function with the one of the same name plus "_data" and calls it once for
    // each row added there; QFETCH reads the columns by name, so name and type must agree in both.
    void moveThreeToArchive_data()
    {
        QTest::addColumn<bool>("byChooser");
        QTest::newRow("\"Move To...\" item") << false;
        QTest::newRow("chooser") << true;
    }
    void moveThreeToArchive()
    {
        QFETCH(bool, byChooser);
        ScriptedDialogs dialogs;
        QList<Message> inbox = inFolder("Inbox", 5);
        // Read holds 0 for unread, 1 for read and 2 for flagged. One of the moved messages is
        // flagged to show that a move changes the folder and leaves this value alone.
        inbox[3].read = 2; // flagged
        // Position 4 is Inbox, after Outbox, Sent and Trash, so the source folder is listed as
        // soon as the user is logged in.
        makeUser("ann", "pw", "ann.qdt", {"Inbox", "Archive"}, inbox + inFolder("Archive", 1), 4);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"Inbox 00", "Inbox 01", "Inbox 02", "Inbox 03", "Inbox 04"}));
        QVERIFY(w->lblHeader->text().endsWith("Subject: Inbox subject 0"));

        // Rows 0, 1 and 3 leave a gap, so the move has to follow the selection and cannot pass by
        // taking a continuous block.
        select(w, {0, 1, 3}); // the shown message among them
        if (byChooser) {
            frmMoveSelect* chooser = openChooser(w);
            QVERIFY(chooser);
            clickChooserRow(chooser, "Archive");
            QVERIFY(!Forms::isLoaded<frmMoveSelect>());
        } else {
            QAction* item = moveToItem(w, "Archive");
            QVERIFY(item);
            item->trigger();
        }

        QVERIFY(dialogs.messages().isEmpty());
        for (const char* from : {"Inbox 00", "Inbox 01", "Inbox 03"})
            QCOMPARE(storedFolder(from), QString("Archive"));
        for (const char* from : {"Inbox 02", "Inbox 04"})
            QCOMPARE(storedFolder(from), QString("Inbox"));
        QCOMPARE(storedRead("Inbox 03"), QVariant(2)); // still flagged
        // The counts include read messages: Inbox goes from 5 to 2, and Archive from 1 to 4 with
        // the three that arrive.
        QCOMPARE(texts(w->tvwFolders),
                 QStringList({"Outbox  (0)", "Sent  (0)", "Trash  (0)", "Inbox  (2)", "Archive  (4)"}));
        // The source is selected and listed again; the first remaining message is shown.
        QCOMPARE(w->tvwFolders->currentItem(), w->tvwFolders->topLevelItem(3));
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"Inbox 02", "Inbox 04"}));
        QVERIFY(w->lblHeader->text().endsWith("Subject: Inbox subject 2"));
        QCOMPARE(w->windowTitle(), caption("Inbox"));

        // Index 4 is Archive. Listing it afresh builds the row from the stored value, so the flag
        // image checked below comes from the database and not from an item left over from before
        // the move.
        listFolder(w, 4);
        // value(0) gives null when nothing is found, so a lost message fails the check below
        // instead of indexing an empty list.
        MessageItem* flagged = w->lsvMailHeader->findItems("Inbox 03", Qt::MatchExactly).value(0);
        QVERIFY(flagged);
        QCOMPARE(frmMain::Image(flagged), int(frmMain::imgFlagged));
        QVERIFY(dialogs.verify());
    }

    void nothingSelectedMovesNothing()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {"Archive"}, inFolder("Sent", 2), 2);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        // A message stored behind the tree's back shows that the tree is rebuilt.
        {
            auto rs = Globals::UserMailDB->openTable("Email");
            rs->AddNew();
            rs->setField("Folder", "Archive");
            rs->setField("From", "late");
            rs->setField("Read", 1);
            rs->Update();
        }
        // Log-in may leave a message selected, so the selection has to be cleared for the move to
        // have nothing to work on.
        w->lsvMailHeader->clearSelection();
        moveToItem(w, "Archive")->trigger();
        QCOMPARE(storedFolder("Sent 00"), QString("Sent"));
        QCOMPARE(storedFolder("Sent 01"), QString("Sent"));
        // The tree was built at log-in, when Archive was empty; the count of 1 can only appear if
        // the command rebuilds the tree even though it moved nothing.
        QCOMPARE(w->tvwFolders->topLevelItem(3)->text(0), QString("Archive  (1)"));
        QCOMPARE(w->tvwFolders->currentItem(), w->tvwFolders->topLevelItem(1));
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 2);
        QVERIFY(dialogs.messages().isEmpty());
    }

    void moveOntoItself_data()
    {
        QTest::addColumn<bool>("byChooser");
        QTest::newRow("Send To Trash while Trash is listed") << false;
        QTest::newRow("the listed folder in the chooser") << true;
    }
    void moveOntoItself()
    {
        QFETCH(bool, byChooser);
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {}, inFolder("Trash", 2), 3);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        select(w, {0, 1});
        if (byChooser) {
            frmMoveSelect* chooser = openChooser(w);
            QVERIFY(chooser);
            clickChooserRow(chooser, "Trash");
            QVERIFY(!Forms::isLoaded<frmMoveSelect>()); // it closes all the same
        } else {
            w->mnuDelete->trigger();
        }
        // Two messages are selected but the refusal appears once, so it concerns the move as a
        // whole and not each message.
        QCOMPARE(dialogs.messages(), QStringList({"You can not move a message onto itself!"}));
        QCOMPARE(storedFolder("Trash 00"), QString("Trash"));
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 2);
        // The selection survives, so the refused move has left the list as the user had it.
        QCOMPARE(w->lsvMailHeader->selectedItems().size(), 2);
        QCOMPARE(storedFolders(), QStringList({"Outbox", "Sent", "Trash"}));
    }

    void sendToTrash_data()
    {
        QTest::addColumn<QString>("route");
        // The first string is the row's name in the test report; the second is the route that the
        // test body branches on, and the two need not match.
        QTest::newRow("menu") << "menu";
        QTest::newRow("pop-up") << "popup";
        QTest::newRow("toolbar") << "toolbar";
        QTest::newRow("Delete key") << "key";
        QTest::newRow("Shift+Delete") << "shift-key";
    }
    void sendToTrash()
    {
        QFETCH(QString, route);
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {}, inFolder("Sent", 3) + inFolder("Trash", 1), 2);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        select(w, {1});
        if (route == "menu")
            w->mnuDelete->trigger();
        else if (route == "popup")
            w->mnuPopDelete->trigger();
        else if (route == "toolbar")
            QTest::mouseClick(w->Toolbar1->widgetForAction(w->Toolbar1Buttons[6]), Qt::LeftButton);
        else
            QTest::keyClick(w->lsvMailHeader, Qt::Key_Delete,
                            route == "shift-key" ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(storedFolder("Sent 01"), QString("Trash"));
        QCOMPARE(storedFolder("Sent 00"), QString("Sent"));
        // One message changes folder: Sent drops from 3 to 2 and Trash rises from 1 to 2.
        QCOMPARE(texts(w->tvwFolders), QStringList({"Outbox  (0)", "Sent  (2)", "Trash  (2)"}));
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"Sent 00", "Sent 02"}));
        QCOMPARE(storedFolders(), QStringList({"Outbox", "Sent", "Trash"}));
        QVERIFY(dialogs.messages().isEmpty());
    }

    void sendToTrashAddsTheTrashFolder_data()
    {
        QTest::addColumn<QString>("replacement"); // what the Trash row becomes; empty: removed
        QTest::newRow("no Trash row") << "";
        QTest::newRow("only a row \"trash\"") << "trash";
    }
    void sendToTrashAddsTheTrashFolder()
    {
        QFETCH(QString, replacement);
        ScriptedDialogs dialogs;
        // Work is to be the listed folder. Without a Trash row the order is Outbox, Sent, Work, so
        // it is position 3; with the row renamed to "trash" it stays at position 4.
        makeUser("ann", "pw", "ann.qdt", {"Work"}, inFolder("Work", 2), replacement.isEmpty() ? 3 : 4);
        {
            // The Folders table is altered before log-in over a separate connection, which is
            // closed again, so the window builds its tree from the altered table.
            auto db = Db::Database::open(App::programFile("ann.qdt"), "pw");
            auto rs = db->openWhere("Folders", "FolderName", "Trash");
            QCOMPARE(rs->RecordCount(), 1);
            if (replacement.isEmpty()) {
                rs->Delete();
            } else {
                rs->Edit();
                rs->setField("FolderName", replacement);
                rs->Update();
            }
            db->close();
        }
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QCOMPARE(frmMain::FolderName(w->tvwFolders->currentItem()), QString("Work"));
        select(w, {0});
        w->mnuDelete->trigger();

        // A new Trash row is expected at the very end. The renamed row "trash" stays in its place
        // and does not count as the Trash folder, so the name is matched with regard to case.
        QStringList folders{"Outbox", "Sent"};
        if (!replacement.isEmpty())
            folders << replacement;
        folders << "Work" << "Trash";
        QCOMPARE(storedFolders(), folders);
        QCOMPARE(storedFolder("Work 00"), QString("Trash"));
        QTreeWidgetItem* last = w->tvwFolders->topLevelItem(w->tvwFolders->topLevelItemCount() - 1);
        QCOMPARE(last->text(0), QString("Trash  (1)"));
        // The tree has been rebuilt with one more node, yet Work must still be the selected
        // folder, as its position did not change.
        QCOMPARE(frmMain::FolderName(w->tvwFolders->currentItem()), QString("Work"));
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"Work 01"}));
    }

    void priorityFlag()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {}, inFolder("Sent", 3, 0), 2);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        MessageList* list = w->lsvMailHeader;
        // The second message, still unread, made the selected item without showing it.
        MessageItem* item = list->topLevelItem(1);
        QCOMPARE(frmMain::Image(item), int(frmMain::imgUnread));
        list->setCurrentItem(item);
        QCOMPARE(list->selectedItems(), QList<MessageItem*>({item}));

        // The first trigger turns unread (0) into flagged (2), the second turns flagged into read
        // (1); the earlier unread state does not come back. The same item pointer is used after
        // both, so the command has to update the row in place and not list the folder again.
        w->mnuPopPriority->trigger();
        QCOMPARE(frmMain::Image(item), int(frmMain::imgFlagged));
        QCOMPARE(storedRead("Sent 01"), QVariant(2));
        w->mnuPopPriority->trigger();
        QCOMPARE(frmMain::Image(item), int(frmMain::imgRead));
        QCOMPARE(storedRead("Sent 01"), QVariant(1));
        QCOMPARE(storedRead("Sent 02"), QVariant(0)); // no other row changes

        // Nothing selected: nothing happens.
        list->clearSelection();
        w->mnuPopPriority->trigger();
        QCOMPARE(storedRead("Sent 01"), QVariant(1));
        QVERIFY(dialogs.messages().isEmpty());
    }

    void moveToOpensTheChooserBeyond15Folders_data()
    {
        QTest::addColumn<int>("userFolders");
        QTest::addColumn<bool>("chooser");
        // The three built-in folders count too: 12 + 3 = 15 still gets the plain submenu, and 13 +
        // 3 = 16 is the first size that opens the chooser.
        QTest::newRow("15 nodes") << 12 << false;
        QTest::newRow("16 nodes") << 13 << true;
    }
    void moveToOpensTheChooserBeyond15Folders()
    {
        QFETCH(int, userFolders);
        QFETCH(bool, chooser);
        ScriptedDialogs dialogs;
        QStringList folders;
        for (int i = 0; i < userFolders; ++i)
            folders << QStringLiteral("F%1").arg(i, 2, 10, QChar('0'));
        makeUser("ann", "pw", "ann.qdt", folders, inFolder("Sent", 1), 2);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QCOMPARE(w->tvwFolders->topLevelItemCount(), userFolders + 3);
        // The parent menu is opened before its submenu, as when a user reaches "Move To" through
        // the pop-up. Showing the submenu is what may open the chooser; no item is triggered.
        w->mnuPopParent->popup(QPoint(100, 100));
        w->mnuPopMove->popup(QPoint(200, 100));
        QVERIFY(w->mnuPopMove->isVisible());
        QCOMPARE(Forms::isLoaded<frmMoveSelect>(), chooser);
        if (chooser) {
            QVERIFY(Forms::get<frmMoveSelect>()->isVisible());
            QCOMPARE(Forms::get<frmMoveSelect>()->lstFolders->count(), userFolders + 3);
        }
        // An open pop-up menu takes mouse and keyboard input in Qt, so both are closed, the inner
        // one first, before the case ends.
        w->mnuPopMove->close();
        w->mnuPopParent->close();
    }

    void chooserListsTheFoldersSorted()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {"zeta", "Alpha", "beta", "Lists (old)"}, inFolder("Sent", 2), 2);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        frmMoveSelect* chooser = openChooser(w);
        QVERIFY(chooser);
        QCOMPARE(chooser->windowTitle(), QString("Select Destination"));
        // Being modeless, the chooser leaves the main window usable, which
        // chooserFollowsTheTreeWhileOpen depends on when it adds and deletes folders.
        QVERIFY(!chooser->isModal());
        // The order ignores case: by character code, "beta" and "zeta" would both come after
        // "Trash". The built-in folders are sorted in with the others and do not lead as they do
        // in the tree.
        QCOMPARE(chooserRows(chooser), QStringList({"Alpha", "beta", "Lists (old)", "Outbox", "Sent", "Trash", "zeta"}));
        QVERIFY(chooser->lstFolders->selectedItems().isEmpty());
        QCOMPARE(chooser->cmdCancel->text(), QString("Cancel"));

        // Wider: the list keeps 200 twips to its right.
        chooser->resize(chooser->width() + 150, chooser->height());
        // The list is laid out again while events are processed, so its width is measured after
        // this call.
        QApplication::processEvents();
        // One pixel of difference is allowed because twips seldom give whole pixels: at 96 dots
        // per inch, 200 twips are 200 * 96 / 1440 = 13.33 pixels.
        QVERIFY(qAbs(chooser->lstFolders->width() - (chooser->width() - Twips::toPx(200))) <= 1);

        // Cancel closes without moving; the next opening lists the folders afresh.
        QTest::mouseClick(chooser->cmdCancel, Qt::LeftButton);
        QVERIFY(!Forms::isLoaded<frmMoveSelect>());
        QCOMPARE(storedFolder("Sent 00"), QString("Sent"));
        // The answer is scripted before the command runs, because the command asks for the folder
        // name while it is being triggered.
        dialogs.answerInput("Mid");
        w->mnuNewFolder->trigger();
        chooser = openChooser(w);
        QVERIFY(chooser);
        QCOMPARE(chooserRows(chooser),
                 QStringList({"Alpha", "beta", "Lists (old)", "Mid", "Outbox", "Sent", "Trash", "zeta"}));
        // Esc closes it as Cancel does.
        QTest::keyClick(chooser, Qt::Key_Escape);
        QVERIFY(!Forms::isLoaded<frmMoveSelect>());
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 2);
        QVERIFY(dialogs.verify());
    }

    void chooserFollowsTheTreeWhileOpen()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {"zeta", "Work"}, inFolder("Work", 2), 5);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        frmMoveSelect* chooser = openChooser(w);
        QVERIFY(chooser);
        QCOMPARE(chooserRows(chooser), QStringList({"Outbox", "Sent", "Trash", "Work", "zeta"}));

        dialogs.answerInput("Mid");
        w->mnuNewFolder->trigger();
        // QTRY_COMPARE runs the event loop and repeats the comparison until it holds or times out,
        // so the chooser may refresh a little after the tree has changed.
        QTRY_COMPARE(chooserRows(chooser), QStringList({"Mid", "Outbox", "Sent", "Trash", "Work", "zeta"}));

        // zeta deleted: a message can no longer be moved into it.
        QTest::mouseClick(w->tvwFolders->viewport(), Qt::LeftButton, {}, itemCentre(w->tvwFolders, 3));
        // Deleting a folder asks twice, so two answers are scripted before the command is
        // triggered.
        dialogs.answerYes();
        dialogs.answerYes();
        w->mnuDeleteFolder->trigger();
        QTRY_COMPARE(chooserRows(chooser), QStringList({"Mid", "Outbox", "Sent", "Trash", "Work"}));
        QVERIFY(chooser->isVisible());
        QVERIFY(dialogs.verify());
    }

    void moveThousandOfTenThousand()
    {
        ScriptedDialogs dialogs;
        QList<Message> messages;
        // Five digits keep text order equal to creation order for all 10000 messages, so list row
        // n holds the sender numbered n.
        for (int i = 0; i < 10000; ++i)
            messages << Message{"Inbox", QStringLiteral("m%1").arg(i, 5, 10, QChar('0')), QStringLiteral("subject %1").arg(i),
                                QStringLiteral("07/23/98     14:05"), 1};
        makeUser("ann", "pw", "ann.qdt", {"Inbox", "Archive"}, messages, 4);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        MessageList* list = w->lsvMailHeader;
        QCOMPARE(list->topLevelItemCount(), 10000);
        // Every tenth message.
        QItemSelection chosen;
        for (int row = 0; row < 10000; row += 10)
            chosen.select(list->model()->index(row, 0), list->model()->index(row, 2));
        list->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
        QCOMPARE(list->selectedItems().size(), 1000);

        int treeRebuilds = 0, listings = 0;
        // Declared after the two counters and therefore destroyed before them, so no connected
        // lambda can run once the integers it refers to are gone.
        QObject counting; // the counters' connections end with them
        // Clearing the tree resets its model once per rebuild. The list is counted by insertions
        // instead: adding all remaining rows in one batch signals once, while adding them one by
        // one would signal 9000 times.
        connect(w->tvwFolders->model(), &QAbstractItemModel::modelReset, &counting, [&] { ++treeRebuilds; });
        connect(list->model(), &QAbstractItemModel::rowsInserted, &counting, [&] { ++listings; });
        QElapsedTimer timer;
        timer.start();
        moveToItem(w, "Archive")->trigger();
        const qint64 ms = timer.elapsed();
        // The time is printed for information and no limit is checked, so a slow machine cannot
        // fail the case; the two counters guard the cost instead.
        qInfo("moving 1000 of 10000 messages took %lld ms", ms);

        QCOMPARE(treeRebuilds, 1);
        QCOMPARE(listings, 1);
        QCOMPARE(list->topLevelItemCount(), 9000);
        QCOMPARE(w->tvwFolders->topLevelItem(3)->text(0), QString("Inbox  (9000)"));
        QCOMPARE(w->tvwFolders->topLevelItem(4)->text(0), QString("Archive  (1000)"));
        // The first and last selected rows, 0 and 9990, have moved, while 9999 is not a multiple
        // of ten and stays.
        QCOMPARE(storedFolder("m00000"), QString("Archive"));
        QCOMPARE(storedFolder("m09990"), QString("Archive"));
        QCOMPARE(storedFolder("m09999"), QString("Inbox"));
        QVERIFY(dialogs.messages().isEmpty());
    }

    void folderDeletedByAnotherSessionIsReportedWhenTheListIsRebuilt()
    {
        // The user's other session deletes "Archive" with its messages while this
        // window lists the last folder: the move is done, the listed node is gone.
        ScriptedDialogs dialogs;
        // The tree is Outbox, Sent, Trash, Archive, Inbox, with Inbox listed at position 5. Once
        // Archive is gone, a rebuilt tree has four nodes and position 5 no longer exists.
        makeUser("ann", "pw", "ann.qdt", {"Archive", "Inbox"}, inFolder("Archive", 1) + inFolder("Inbox", 2), 5);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"Inbox 00", "Inbox 01"}));
        {
            Db::DatabasePtr other = Db::Database::open(Globals::UserMailDBPath, Globals::UserMailDBPassword);
            auto folders = other->openTable("Folders");
            for (folders->MoveFirst(); !folders->isEOF(); folders->MoveNext())
                if (folders->text("FolderName") == "Archive")
                    folders->Delete();
            auto messages = other->openWhere("Email", "Folder", "Archive");
            // The recordset is put back on its first row before each deletion, so the loop does
            // not rely on where a deletion leaves it; it ends when the count reaches 0.
            while (messages->RecordCount() > 0) {
                messages->MoveFirst();
                messages->Delete();
            }
            other->close();
        }

        select(w, {0});
        w->mnuDelete->trigger();
        // Selecting the node fails, and so does listing with no node selected: each says so.
        const QString rebuild = "Error Rebuilding Message List. Reselect Folder.";
        QCOMPARE(dialogs.messages(), QStringList({rebuild, rebuild}));
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 0);
        // The errors concern the display alone: the message was stored in Trash before the tree
        // was rebuilt.
        QCOMPARE(storedFolder("Inbox 00"), QString("Trash"));
        QCOMPARE(texts(w->tvwFolders), QStringList({"Outbox  (0)", "Sent  (0)", "Trash  (1)", "Inbox  (1)"}));

        // Reselecting the folder lists what is left in it.
        listFolder(w, 3);
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"Inbox 01"}));
        QCOMPARE(w->windowTitle(), caption("Inbox"));
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated meta-object code is
// included below; without it the test slots could not be found and the program would not link.
QUILLET_TEST_MAIN(TestMove)
#include "tst_move.moc"
