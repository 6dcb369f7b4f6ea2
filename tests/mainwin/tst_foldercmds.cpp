// The folder commands of the main window after a real log-in: a new folder, the
// deletion of the selected folder with its messages, and emptying the Trash.
#include "TestMain.h"
#include "base/ErrorNumbers.h"
#include "platform/mail/MailControl.h"
#include "tst_list_support.h"

#include <QAction>
#include <QLabel>
#include <QMenu>

using namespace ListSupport;
using TestSupport::ScriptedDialogs;

// Most tests here take the same path: makeUser writes the store, logIn opens the main window on
// it, listFolder picks a tree node, answers are queued, and an action is triggered. The checks
// then read three places that have to agree: the stored rows, the folder tree and the message
// list. Answers are queued before the step that opens their box, because the box comes up inside
// that step.
class TestFolderCommands : public QObject {
    Q_OBJECT

    static QList<Message> inFolder(const QString& folder, int count, const QString& tag = QString())
    {
        QList<Message> out;
        // The index makes the messages distinguishable. It is padded to two digits in the sender
        // and left plain in the subject, so index 3 in Sent with no tag gives "Sent sender 03" and
        // "Sent subject 3".
        for (int i = 0; i < count; ++i)
            out << Message{folder, QStringLiteral("%1%2 sender %3").arg(tag, folder).arg(i, 2, 10, QChar('0')),
                           QStringLiteral("%1 subject %2").arg(folder).arg(i), QStringLiteral("07/23/98     14:05"), 1};
        return out;
    }

    // How many Email rows hold exactly this Folder.
    static int storedMessages(const QString& folder)
    {
        int n = 0;
        auto rs = Globals::UserMailDB->openTable("Email");
        // The count runs on a recordset opened for this call, so moving it does not move the one
        // behind the window's list. An empty table skips the loop and gives 0. The comparison
        // respects case: a row in "trash" is not counted for "Trash".
        for (; rs->RecordCount() > 0 && !rs->isEOF(); rs->MoveNext())
            n += rs->text("Folder") == folder;
        return n;
    }

    static QString selectedFolder(frmMain* w)
    {
        // With no current item the placeholder is returned, so a failed comparison prints "(none)"
        // instead of crashing on a null node. FolderName gives the bare name, "Sent" for a node
        // that shows "Sent  (3)".
        QTreeWidgetItem* node = w->tvwFolders->currentItem();
        return node ? frmMain::FolderName(node) : QStringLiteral("(none)");
    }

private slots:
    // Qt Test calls init and cleanup around each test function and again around each data row, so
    // no row sees the store or windows of the one before it.
    void init() { TestSupport::startLoginCase(); }
    void cleanup() { TestSupport::endCase(); }

    void commandsAreEnabled()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {}, {});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        // The object name is the failure text, because the loop would otherwise not tell which of
        // the actions was disabled.
        for (QAction* a : {w->mnuNewFolder, w->mnuDeleteFolder, w->mnuEmptyTrash, w->mnuPopTreeNewFolder,
                           w->mnuPopTreeDelete, w->mnuPopTreeEmptyTrash})
            QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
    }

    void newFolder_data()
    {
        QTest::addColumn<bool>("fromPopup");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("folders");
        // The required folders come first and the user's own follow in stored order. Tree indexes
        // in these tests rest on that: 0 Outbox, 1 Sent, 2 Trash, and 3 for the first user folder.
        const QStringList before{"Outbox", "Sent", "Trash", "Work"};
        QTest::newRow("menu") << false << false << "Projects" << before + QStringList{"Projects"};
        QTest::newRow("folder pop-up") << true << false << "Projects" << before + QStringList{"Projects"};
        // Names are not checked for duplicates: answering "Work" when Work exists gives a second
        // folder of that name, five in all.
        QTest::newRow("a name given twice") << false << false << "Work" << before + QStringList{"Work"};
        // Cancelling and confirming an empty name must end alike, with the four folders unchanged
        // and no further box.
        QTest::newRow("cancelled") << false << true << "" << before;
        QTest::newRow("empty answer") << true << false << "" << before;
    }
    void newFolder()
    {
        QFETCH(bool, fromPopup);
        QFETCH(bool, cancel);
        QFETCH(QString, answer);
        QFETCH(QStringList, folders);
        ScriptedDialogs dialogs;
        // Sent gets three messages and Outbox one, so the row count checked at the end also tells
        // which of the two folders is listed.
        makeUser("ann", "pw", "ann.qdt", {"Work"}, inFolder("Sent", 3) + inFolder("Outbox", 1));
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        listFolder(w, 1);
        QCOMPARE(selectedFolder(w), QString("Sent"));

        if (cancel)
            dialogs.cancelInput();
        else
            dialogs.answerInput(answer);
        (fromPopup ? w->mnuPopTreeNewFolder : w->mnuNewFolder)->trigger();

        // One box in total: neither a duplicate name nor an empty one brings up a message after
        // the input box.
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].kind, QString("input"));
        QCOMPARE(dialogs.shown[0].text, QString("New Folder Name?"));
        QCOMPARE(dialogs.shown[0].title, QString("Quillet Tarnel Edition"));
        QCOMPARE(storedFolders(), folders);
        QCOMPARE(w->tvwFolders->topLevelItemCount(), int(folders.size()));
        // A new folder goes to the end of the tree with a count of zero: after "Projects" there
        // are five nodes and index 4 reads "Projects  (0)". In the cancelled rows the last node is
        // still Work at index 3, which has no messages either.
        QCOMPARE(w->tvwFolders->topLevelItem(int(folders.size()) - 1)->text(0), folders.last() + "  (0)");
        QCOMPARE(moveToCaptions(w), folders);
        // Sent is still selected and still listed.
        QCOMPARE(selectedFolder(w), QString("Sent"));
        // The item itself is compared as well as its name, which pins the selection to the second
        // node.
        QCOMPARE(w->tvwFolders->currentItem(), w->tvwFolders->topLevelItem(1));
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 3);
        QCOMPARE(w->windowTitle(), caption("Sent"));
        QVERIFY(dialogs.verify());
    }

    void newFolderWithoutSelectedNode()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {}, {});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        // No answer is queued in this test, since the command has to stop at the missing node
        // before its input box.
        w->tvwFolders->setCurrentItem(nullptr);
        w->mnuNewFolder->trigger();
        // The command ends before it asks for a name.
        QCOMPARE(dialogs.messages(), QStringList({"Object variable or With block variable not set"}));
        QCOMPARE(storedFolders(), QStringList({"Outbox", "Sent", "Trash"}));
        QVERIFY(dialogs.verify());
    }

    void requiredFoldersAreRefused_data()
    {
        QTest::addColumn<int>("node");
        QTest::newRow("Outbox") << 0;
        QTest::newRow("Sent") << 1;
        QTest::newRow("Trash") << 2;
    }
    void requiredFoldersAreRefused()
    {
        QFETCH(int, node);
        ScriptedDialogs dialogs;
        // One message in each required folder lets the same check, one row left, serve all three
        // data rows.
        makeUser("ann", "pw", "ann.qdt", {}, inFolder("Outbox", 1) + inFolder("Sent", 1) + inFolder("Trash", 1));
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        listFolder(w, node);
        w->mnuDeleteFolder->trigger();
        // The refusal is the only box, so it comes before the two questions that an ordinary
        // deletion asks.
        QCOMPARE(dialogs.messages(),
                 QStringList({"The OUTBOX, SENT, and TRASH folders are required and may not be deleted."}));
        QCOMPARE(storedFolders(), QStringList({"Outbox", "Sent", "Trash"}));
        QCOMPARE(storedMessages(frmMain::FolderName(w->tvwFolders->topLevelItem(node))), 1);
        QVERIFY(dialogs.verify());
    }

    void deleteWithoutSelectedNode()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {"Work"}, {});
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        w->tvwFolders->setCurrentItem(nullptr);
        w->mnuPopTreeDelete->trigger();
        // Deleting without a selection gives a proper prompt, unlike New Folder, which reports a
        // run-time error text in the same situation.
        QCOMPARE(dialogs.messages(), QStringList({"Select a folder first."}));
        QCOMPARE(storedFolders(), QStringList({"Outbox", "Sent", "Trash", "Work"}));
    }

    void deleteAnsweredNo_data()
    {
        QTest::addColumn<bool>("yesToFirst");
        QTest::newRow("No to the first question") << false;
        QTest::newRow("No to the second question") << true;
    }
    void deleteAnsweredNo()
    {
        QFETCH(bool, yesToFirst);
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {"Work"}, inFolder("Work", 2));
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        listFolder(w, 3);
        // Answers are used in the order queued. In the second data row the Yes goes to the first
        // question and the No to the second; in the first row the No meets the first question at
        // once.
        if (yesToFirst)
            dialogs.answerYes();
        dialogs.answerNo();
        w->mnuDeleteFolder->trigger();
        // A No to the first question must keep the second from being asked, hence one box there
        // and two in the other row.
        QCOMPARE(dialogs.shown.size(), yesToFirst ? 2 : 1);
        QCOMPARE(storedFolders(), QStringList({"Outbox", "Sent", "Trash", "Work"}));
        QCOMPARE(storedMessages("Work"), 2);
        // The tree caption and the list are checked next to the stored rows, because a declined
        // deletion may not touch the screen either.
        QCOMPARE(w->tvwFolders->topLevelItem(3)->text(0), QString("Work  (2)"));
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 2);
        QVERIFY(dialogs.verify());
    }

    void deleteFolderOf25Messages()
    {
        ScriptedDialogs dialogs;
        // The last argument is the start folder, stored as LastFolder and counted from 1. The
        // value 2 therefore means Sent, which is tree index 1.
        makeUser("ann", "pw", "ann.qdt", {"Work", "Lists"},
                 inFolder("Work", 25) + inFolder("Sent", 4) + inFolder("Lists", 2), 2);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QCOMPARE(moveToCaptions(w).size(), 5);
        // Index 3 is Work. Once it is deleted, Lists moves up from index 4 to 3, while Sent,
        // before it, keeps its place.
        listFolder(w, 3);
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 25);

        dialogs.answerYes();
        dialogs.answerYes();
        w->mnuDeleteFolder->trigger();

        QCOMPARE(dialogs.shown.size(), 2);
        QCOMPARE(dialogs.shown[0].text, QString("Remove Work and all of it's messages?"));
        QCOMPARE(dialogs.shown[1].text, QString("Are you sure about deleting the Work folder?"));
        for (const auto& s : dialogs.shown) {
            QCOMPARE(s.buttons, int(Dialogs::vbYesNo));
            QCOMPARE(s.title, QString("Quillet Tarnel Edition"));
        }
        QCOMPARE(storedFolders(), QStringList({"Outbox", "Sent", "Trash", "Lists"}));
        QCOMPARE(storedMessages("Work"), 0);
        // Sent and Lists keep their four and two messages, which shows that the deletion is
        // limited to the chosen folder.
        QCOMPARE(storedMessages("Sent"), 4);
        QCOMPARE(storedMessages("Lists"), 2);
        QCOMPARE(texts(w->tvwFolders), QStringList({"Outbox  (0)", "Sent  (4)", "Trash  (0)", "Lists  (2)"}));
        QCOMPARE(moveToCaptions(w), QStringList({"Outbox", "Sent", "Trash", "Lists"}));
        // The node at LastFolder is selected and listed.
        QCOMPARE(w->tvwFolders->currentItem(), w->tvwFolders->topLevelItem(1));
        // The global counts from 1 and the tree from 0, so 2 here and topLevelItem(1) above are
        // the same node. The cast gives both sides of QCOMPARE the same type.
        QCOMPARE(Globals::CurrentFolderNode, int16_t(2));
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 4);
        QCOMPARE(w->windowTitle(), caption("Sent"));
        QVERIFY(dialogs.verify());
    }

    void deletingUserTrashTakesTheTrashMessages()
    {
        // Messages belong to a folder without regard to case: deleting "trash"
        // deletes the messages of "Trash" too; the folder "Trash" stays.
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {"trash"}, inFolder("Trash", 3) + inFolder("Sent", 1));
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        // The three messages are stored under "Trash", yet the node "trash" counts them too.
        QCOMPARE(w->tvwFolders->topLevelItem(3)->text(0), QString("trash  (3)"));
        listFolder(w, 3);
        dialogs.answerYes();
        dialogs.answerYes();
        w->mnuPopTreeDelete->trigger();
        // Folder rows, unlike messages, are removed by exact name, so only the lower-case entry
        // goes.
        QCOMPARE(storedFolders(), QStringList({"Outbox", "Sent", "Trash"}));
        QCOMPARE(storedMessages("Trash"), 0);
        QCOMPARE(storedMessages("Sent"), 1);
        QCOMPARE(texts(w->tvwFolders), QStringList({"Outbox  (0)", "Sent  (1)", "Trash  (0)"}));
        QVERIFY(dialogs.verify());
    }

    void deleteWithLastFolderBeyondTheTree()
    {
        ScriptedDialogs dialogs;
        // The tree has five nodes and the start position is 5, so the log-in itself selects B at
        // index 4. Deleting B leaves four nodes and a stored position that points past the end.
        makeUser("ann", "pw", "ann.qdt", {"A", "B"}, inFolder("Outbox", 2) + inFolder("B", 1), 5);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QCOMPARE(selectedFolder(w), QString("B"));
        dialogs.answerYes();
        dialogs.answerYes();
        w->mnuDeleteFolder->trigger();
        // Four nodes are left: the first one is listed, with no failure.
        QCOMPARE(dialogs.messages().size(), 2);
        QCOMPARE(w->tvwFolders->topLevelItemCount(), 4);
        QCOMPARE(selectedFolder(w), QString("Outbox"));
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 2);
        QCOMPARE(w->windowTitle(), caption("Outbox"));
        // The configuration recordset is shared with the program, so it is put on its first row
        // before the field is read.
        Globals::ConfigRS->MoveFirst();
        QCOMPARE(Globals::ConfigRS->integer("LastFolder"), 5); // a deletion leaves the start folder alone
    }

    void deleteFailureShowsNumberAndDescription()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {"Work"}, inFolder("Work", 3));
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        listFolder(w, 3);
        Globals::ConfigRS->close(); // reading the start folder's position fails
        dialogs.answerYes();
        dialogs.answerYes();
        w->mnuDeleteFolder->trigger();
        const QString last = dialogs.lastMessage();
        // The box begins with the error number and a space; the description after it is left open.
        QVERIFY2(last.startsWith(QString::number(ErrNo::DbClosed) + " "), qPrintable(last));
        QVERIFY(last.size() > 6);
        // What was deleted before the failure stays deleted.
        QCOMPARE(storedFolders(), QStringList({"Outbox", "Sent", "Trash"}));
        // The failure comes after the rows and the folder are gone, when the command looks up
        // which folder to list next. The deletion is not rolled back.
        QCOMPARE(storedMessages("Work"), 0);
    }

    void emptyTrash_data()
    {
        QTest::addColumn<int>("listedNode");
        QTest::addColumn<bool>("fromPopup");
        QTest::newRow("Trash listed, menu") << 2 << false;
        QTest::newRow("Trash listed, folder pop-up") << 2 << true;
        QTest::newRow("another folder listed") << 1 << false;
    }
    void emptyTrash()
    {
        QFETCH(int, listedNode);
        QFETCH(bool, fromPopup);
        ScriptedDialogs dialogs;
        QList<Message> messages = inFolder("Trash", 4) + inFolder("Sent", 2);
        // This row is stored under the lower-case name and still belongs to Trash, so the folder
        // shows 4 + 1 = 5 messages and emptying it has to remove both spellings.
        messages << Message{"trash", "lower-case trash", "x", "07/23/98     14:05", 1};
        // Trashcan begins with the same letters and must keep its two messages, which would catch
        // a match on the start of the name. Adding 1 turns the tree index into the start position:
        // 2 becomes 3, Trash.
        makeUser("ann", "pw", "ann.qdt", {"Trashcan"}, messages + inFolder("Trashcan", 2), listedNode + 1);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QCOMPARE(w->tvwFolders->topLevelItem(2)->text(0), QString("Trash  (5)"));
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), listedNode == 2 ? 5 : 2);
        // The header is kept for the data row that lists Sent, where emptying Trash must leave the
        // displayed message alone.
        const QString shownHeader = w->lblHeader->text();

        (fromPopup ? w->mnuPopTreeEmptyTrash : w->mnuEmptyTrash)->trigger();

        QVERIFY(dialogs.messages().isEmpty()); // no question is asked
        // storedMessages respects case, so both spellings are added up.
        QCOMPARE(storedMessages("Trash") + storedMessages("trash"), 0);
        QCOMPARE(storedMessages("Sent"), 2);
        QCOMPARE(storedMessages("Trashcan"), 2);
        QCOMPARE(texts(w->tvwFolders), QStringList({"Outbox  (0)", "Sent  (2)", "Trash  (0)", "Trashcan  (2)"}));
        // With Trash listed, the list, the loaded mail and the header have to be cleared, or they
        // would show a deleted message. With Sent listed they stay as they were.
        if (listedNode == 2) {
            QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 0);
            QCOMPARE(w->Mail1->Subject(), QString());
            QVERIFY(!w->lblHeader->text().contains("Trash subject"));
            QCOMPARE(w->windowTitle(), caption("Trash"));
        } else {
            QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 2);
            QCOMPARE(w->lblHeader->text(), shownHeader);
            QCOMPARE(w->windowTitle(), caption("Sent"));
        }
        QVERIFY(dialogs.verify());
    }

    void emptyingAnEmptyTrash()
    {
        ScriptedDialogs dialogs;
        // Start position 3 lists the empty Trash, so the command runs with no rows in the store
        // and none on the screen.
        makeUser("ann", "pw", "ann.qdt", {}, inFolder("Sent", 1), 3);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        w->mnuEmptyTrash->trigger();
        QVERIFY(dialogs.messages().isEmpty());
        QCOMPARE(w->tvwFolders->topLevelItem(2)->text(0), QString("Trash  (0)"));
        QCOMPARE(storedMessages("Sent"), 1);
    }

    void emptyTrashFromTheStartUpQuestion()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {}, inFolder("Trash", 100) + inFolder("Sent", 1), 2);
        // The Yes is queued before logIn because the question comes up while the main window
        // starts; queued later, it would miss its box.
        dialogs.answerYes();
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        QCOMPARE(dialogs.messages(),
                 QStringList({"The Trash Folder has gotten quite large. Would you like to empty it now?"}));
        QCOMPARE(storedMessages("Trash"), 0);
        QCOMPARE(storedMessages("Sent"), 1);
        QCOMPARE(w->tvwFolders->topLevelItem(2)->text(0), QString("Trash  (0)"));
        QVERIFY(dialogs.verify());
    }

    void emptyTrashFailureIsShownAndLogged()
    {
        ScriptedDialogs dialogs;
        makeUser("ann", "pw", "ann.qdt", {}, inFolder("Trash", 2), 3);
        frmMain* w = logIn("ann", "pw");
        QVERIFY(w);
        // The log is cut at its earlier length, so that only what the command wrote is examined.
        const QString before = errlog();
        Globals::UserMailDB->close();
        w->mnuEmptyTrash->trigger();
        const QStringList shown = dialogs.messages();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith("Error emptying the Trash Folder. " + QString::number(ErrNo::DbClosed) + ", "),
                 qPrintable(shown[0]));
        const QString entry = errlog().mid(before.size());
        QCOMPARE(entry.count("Module: "), 1);
        QVERIFY2(entry.contains("Module: mnuEmptyTrash\r\n"), qPrintable(entry));
        QVERIFY(entry.contains(QString::number(ErrNo::DbClosed)));
        // The caption keeps its count because nothing was deleted. The stored rows cannot be
        // counted here, as the database is closed.
        QCOMPARE(w->tvwFolders->topLevelItem(2)->text(0), QString("Trash  (2)"));
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in this .cpp file;
// its meta-object is how Qt Test finds the private slots to run.
QUILLET_TEST_MAIN(TestFolderCommands)
#include "tst_foldercmds.moc"
