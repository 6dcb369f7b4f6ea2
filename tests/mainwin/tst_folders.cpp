// The folder tree of the main window after a real log-in: nodes, counts and
// pictures, the start folder, selecting and right-clicking folders, and the
// folder menus kept in step with the tree.
#include "TestMain.h"
#include "tst_list_support.h"

#include <QAction>
#include <QMenu>

using namespace ListSupport;
using TestSupport::ScriptedDialogs;

// Logs in with prepared folders and messages and checks what the main window builds from them: the
// nodes with their counts and pictures, the listed folder, and the menus that repeat the folder
// names. Selecting is done with real mouse clicks on the tree's viewport, since listing a folder
// hangs on the click and not just on the current item. Folder positions exist in two counts: tree
// indexes start at 0, while node keys, LastFolder and CurrentFolderNode start at 1. The later
// cases change the shared FoldersRS or CurrentFolderNode directly and then call the window's own
// refresh or menu item.
class TestFolders : public QObject {
    Q_OBJECT

    static QList<Message> inFolder(const QString& folder, int count)
    {
        QList<Message> out;
        for (int i = 0; i < count; ++i)
            out << Message{folder, QStringLiteral("%1 sender %2").arg(folder).arg(i), QStringLiteral("s%1").arg(i),
                           QStringLiteral("07/23/98     14:05"), 1};
        return out;
    }

private slots:
    void init() { TestSupport::startLoginCase(); }
    void cleanup() { TestSupport::endCase(); }

    void nodesShowNamesCountsAndPictures()
    {
        ScriptedDialogs dialogs;
        QList<Message> messages = inFolder("Sent", 12) + inFolder("Lists (old)", 4) + inFolder("ann@example.org", 2);
        messages << Message{"sent", "lower-case folder", "x", "07/23/98     14:05", 1};
        // The user's folders follow the three required ones in the order given here, so the first
        // of them becomes node 4, and the second "Sent" at the end becomes node 9. Both "Sent"
        // nodes show 13: twelve messages stored as "Sent" and one as "sent".
        makeUser("ann", "pw", "ann.qdt",
                 {"ann@example.org", "Lists (old)", "Trashcan", "trash", "Trash@home.org", "Sent"}, messages);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);

        const struct {
            const char* key;
            const char* text;
            int image;
        } expected[] = {
            {"t1", "Outbox  (0)", frmMain::imgFolder},
            {"t2", "Sent  (13)", frmMain::imgFolder}, // "sent" counts too: names compare without case
            {"t3", "Trash  (0)", frmMain::imgTrash},
            {"t4", "ann@example.org  (2)", frmMain::imgAccountFolder},
            {"t5", "Lists (old)  (4)", frmMain::imgFolder},
            {"t6", "Trashcan  (0)", frmMain::imgTrash},
            {"t7", "trash  (0)", frmMain::imgFolder},
            {"t8", "Trash@home.org  (0)", frmMain::imgAccountFolder},
            {"t9", "Sent  (13)", frmMain::imgFolder}, // a second folder of the same name
        };
        QCOMPARE(w->tvwFolders->topLevelItemCount(), int(std::size(expected)));
        for (int i = 0; i < int(std::size(expected)); ++i) {
            QTreeWidgetItem* node = w->tvwFolders->topLevelItem(i);
            QCOMPARE(frmMain::Key(node), QString(expected[i].key));
            QCOMPARE(node->text(0), QString(expected[i].text));
            QCOMPARE(frmMain::Image(node), expected[i].image);
            // QIcon has no equality operator. Equal cache keys mean that the node holds a copy of
            // the very icon from the image list.
            QCOMPARE(node->icon(0).cacheKey(), w->ImageList2.ListImages(expected[i].image).cacheKey());
            // The number is taken from the key, so "t4" gives 4 for the node at index 3.
            QCOMPARE(w->ExtractTVWKey(node), int16_t(i + 1));
            QCOMPARE(node->childCount(), 0);
        }
        QVERIFY(dialogs.verify());
    }

    void folderNameWithParenthesis()
    {
        ScriptedDialogs dialogs;
        // The name holds a parenthesis of its own, in front of the one with the count. Cutting the
        // label "Lists (old)  (4)" at the first parenthesis would leave "Lists", which names no
        // folder here, and the click below would list nothing.
        makeUser("ann", "pw", "ann.qdt", {"Lists (old)"}, inFolder("Lists (old)", 4) + inFolder("Trash", 1));
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QTreeWidgetItem* node = w->tvwFolders->topLevelItem(3);
        QCOMPARE(node->text(0), QString("Lists (old)  (4)"));
        QCOMPARE(frmMain::FolderName(node), QString("Lists (old)"));

        QTest::mouseClick(w->tvwFolders->viewport(), Qt::LeftButton, {}, itemCentre(w->tvwFolders, 3));
        QCOMPARE(w->tvwFolders->currentItem(), node);
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 4);
        QCOMPARE(w->windowTitle(), QString("Quillet Tarnel Edition - Lists (old)"));
        QCOMPARE(moveToCaptions(w), QStringList({"Outbox", "Sent", "Trash", "Lists (old)"}));
    }

    void startFolder_data()
    {
        QTest::addColumn<int>("lastFolder");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<int>("storedLastFolder");
        // A stored 0 is no valid position, as the count starts at 1. The first node is used
        // instead and the corrected value is written back.
        QTest::newRow("LastFolder 0: first node, stored back as 1") << 0 << "Outbox" << 1;
        QTest::newRow("LastFolder 3") << 3 << "Trash" << 3;
        QTest::newRow("LastFolder 5") << 5 << "Two" << 5;
        // A position past the end also falls back to the first node, but here the stored 9 stays
        // as it is.
        QTest::newRow("LastFolder 9 of seven: first node") << 9 << "Outbox" << 9;
    }
    void startFolder()
    {
        QFETCH(int, lastFolder);
        QFETCH(QString, listed);
        QFETCH(int, storedLastFolder);
        ScriptedDialogs dialogs;
        // The nodes are Outbox, Sent, Trash, One, Two, Three and Four, so position 5 is "Two". The
        // folders that can be listed hold 1, 2 and 3 messages, so the number of rows alone tells
        // which one is on the screen.
        makeUser("ann", "pw", "ann.qdt", {"One", "Two", "Three", "Four"},
                 inFolder("Outbox", 1) + inFolder("Trash", 2) + inFolder("Two", 3), lastFolder);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QCOMPARE(frmMain::FolderName(w->tvwFolders->currentItem()), listed);
        QCOMPARE(w->windowTitle(), "Quillet Tarnel Edition - " + listed);
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), listed == "Outbox" ? 1 : listed == "Trash" ? 2 : 3);
        Globals::ConfigRS->MoveFirst();
        QCOMPARE(Globals::ConfigRS->integer("LastFolder"), storedLastFolder);
        QVERIFY(dialogs.verify());
    }

    void sendNowFollowsTheListedFolder_data()
    {
        QTest::addColumn<int>("node");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("Outbox") << 0 << true;
        QTest::newRow("Sent") << 1 << true;
        QTest::newRow("Trash") << 2 << false;
        // The check for this command regards case: a user folder "outbox" does not pass for the
        // "Outbox", although the message counts treat the two names as one.
        QTest::newRow("user folder outbox") << 3 << false;
    }
    void sendNowFollowsTheListedFolder()
    {
        QFETCH(int, node);
        QFETCH(bool, enabled);
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {"outbox"}, {});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QTest::mouseClick(w->tvwFolders->viewport(), Qt::LeftButton, {}, itemCentre(w->tvwFolders, node));
        QCOMPARE(w->mnuSendNow->isEnabled(), enabled);
    }

    void rightClickSelectsWithoutListing()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {"Work"}, inFolder("Outbox", 2) + inFolder("Work", 3));
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 2); // Outbox, the start folder

        // The right click moves the selection to "Work" so that the pop-up's commands act on it,
        // while list and title stay with "Outbox". Selected and listed folder may therefore
        // differ, and code that needs one of them must not read the other.
        QTest::mouseClick(w->tvwFolders->viewport(), Qt::RightButton, {}, itemCentre(w->tvwFolders, 3));
        QCOMPARE(frmMain::FolderName(w->tvwFolders->currentItem()), QString("Work"));
        QVERIFY(w->mnuPopTreeParent->isVisible());
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 2); // still Outbox's messages
        QCOMPARE(w->windowTitle(), QString("Quillet Tarnel Edition - Outbox"));
        QStringList captions;
        for (QAction* a : w->mnuPopTreeParent->actions())
            captions << (a->isSeparator() ? "-" : a->text());
        QCOMPARE(captions, QStringList({"New Folder", "Rename Folder", "Delete Folder", "-", "Empty Trash"}));
        // The menu is closed before the next click, so that the visibility check below speaks of
        // that click alone.
        w->mnuPopTreeParent->close();

        // Below the last node: no menu, the selection stays.
        const QPoint below(10, w->tvwFolders->visualItemRect(w->tvwFolders->topLevelItem(3)).bottom() + 20);
        // Makes sure the point really hits no node; otherwise the click would test the same path
        // as before.
        QVERIFY(!w->tvwFolders->itemAt(below));
        QTest::mouseClick(w->tvwFolders->viewport(), Qt::RightButton, {}, below);
        QVERIFY(!w->mnuPopTreeParent->isVisible());
        QCOMPARE(frmMain::FolderName(w->tvwFolders->currentItem()), QString("Work"));
    }

    void moveToItemsFollowTheTree()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {"A", "B", "C", "D"}, {});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        int16_t restart = 0;
        // The log-in has already filled this menu. Loading it again must replace the seven
        // entries, not add seven more. FolderMenuCount holds the highest index and not the number
        // of entries, hence 6 for seven folders.
        MailStuff::LoadFolderMenus(restart);
        QCOMPARE(moveToCaptions(w), QStringList({"Outbox", "Sent", "Trash", "A", "B", "C", "D"}));
        QCOMPARE(MailStuff::FolderMenuCount, int16_t(6));
        QCOMPARE(restart, int16_t(0));

        // One folder gone: six items.
        Globals::FoldersRS->MoveFirst();
        // Move counts from the first row: Outbox is 0, Sent 1, Trash 2, A 3, and so 4 is "B".
        Globals::FoldersRS->Move(4);
        Globals::FoldersRS->Delete();
        w->LoadFolderCombo();
        restart = 1;
        MailStuff::LoadFolderMenus(restart);
        QCOMPARE(moveToCaptions(w), QStringList({"Outbox", "Sent", "Trash", "A", "C", "D"}));
        QCOMPARE(MailStuff::FolderMenuCount, int16_t(5));

        // A new folder: one item more, at the end.
        Globals::FoldersRS->AddNew();
        Globals::FoldersRS->setField("FolderName", "New one");
        Globals::FoldersRS->Update();
        w->LoadFolderCombo();
        MailStuff::LoadFolderMenus(restart);
        QCOMPARE(moveToCaptions(w), QStringList({"Outbox", "Sent", "Trash", "A", "C", "D", "New one"}));
        // Counts the actions in the menu itself: seven, less the deleted folder, plus the new one.
        QCOMPARE(w->mnuPopMove->actions().size(), 7);
        QVERIFY(dialogs.verify());
    }

    void nextUserGetsOnlyTheirFolders()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {"A", "B", "C", "D"}, {});
        makeUser("bob", "pw2", "bob.qdt", {}, {});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QCOMPARE(w->mnuPopFolders.size(), 7);
        // Logging out asks for confirmation, so the answer has to be queued before the call. The
        // main window is destroyed by it, and the old pointer may not be used until the second
        // log-in has replaced it.
        dialogs.answerYes();
        w->mnuLogOut_Click();
        QVERIFY(!Forms::isLoaded<frmMain>());
        w = logIn("bob", "pw2");
        QVERIFY(w);
        QCOMPARE(moveToCaptions(w), QStringList({"Outbox", "Sent", "Trash"}));
        // The second user has the three required folders alone, so the highest index falls from 6
        // to 2. Entries left over from the first user would show up in the captions above.
        QCOMPARE(MailStuff::FolderMenuCount, int16_t(2));
    }

    void freshMailItemSelectsTheFirstFolderOfItsName()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {"bob@example.org", "Other", "bob@example.org"},
                 inFolder("bob@example.org", 2));
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        // No slot is connected here: the window has to react to an item that was merely added to
        // the menu and to mnuFolderName.
        QAction* item = w->mnuFreshMail->addAction("bob@example.org");
        w->mnuFolderName << item;
        item->trigger();
        // The name belongs to nodes 4 and 6, and the search stops at the first of them.
        QCOMPARE(Globals::CurrentFolderNode, int16_t(4));
        QCOMPARE(w->tvwFolders->currentItem(), w->tvwFolders->topLevelItem(3));
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 2);
        QCOMPARE(w->windowTitle(), QString("Quillet Tarnel Edition - bob@example.org"));

        // A caption that names no folder keeps CurrentFolderNode.
        Globals::CurrentFolderNode = 5;
        QAction* none = w->mnuFreshMail->addAction("nobody@example.org");
        w->mnuFolderName << none;
        none->trigger();
        QCOMPARE(w->tvwFolders->currentItem(), w->tvwFolders->topLevelItem(4));
        QCOMPARE(w->windowTitle(), QString("Quillet Tarnel Edition - Other"));
    }

    void extractKeyWithoutNodeGivesOne()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {}, {});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        const QString before = errlog();
        // A null node is an expected failure: the method falls back to 1, the first folder, and
        // leaves exactly one entry in the log instead of raising an error to the caller.
        QCOMPARE(w->ExtractTVWKey(nullptr), int16_t(1));
        const QString entry = errlog().mid(before.size());
        QCOMPARE(entry.count("Module: "), 1);
        QVERIFY(entry.contains("Module: frmMain.ExtractTVWKey\r\n"));
    }
};

QUILLET_TEST_MAIN(TestFolders)
#include "tst_folders.moc"
