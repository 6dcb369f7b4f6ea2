// Searching the main window's message list by sender or subject after a real
// log-in: "Search Sender", "Search Subject" and "Find Next" over the list as shown.
#include "TestMain.h"
#include "tst_list_support.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>

using namespace ListSupport;
using TestSupport::ScriptedDialogs;

// Drives the search commands through the real menu actions of a logged-in main window and checks
// which message ends up current, selected and shown in the viewer. Each case creates its
// ScriptedDialogs before logging in, queues the answer for the search box, triggers an action and
// compares shownHit() and FoundIndex. FoundIndex is a position counted from 1 in the list as
// sorted at that moment, with 0 meaning no hit, and Find Next carries on after it. The cases share
// no window: init() and cleanup() run around each test function and each data row.
class TestSearch : public QObject {
    Q_OBJECT

    // Sorted by sender: amy, BOB jones, carl, dina, eve bobbins; "bob" is in 2 and 5.
    static QList<Message> five()
    {
        // Stored out of order on purpose, so positions in the tests can only come from the sorted
        // list. The last number is the read mark: amy starts at 1, and the others at 0 so that a
        // hit can be seen to change it.
        return {{"Sent", "carl", "third", "07/23/98     14:05", 0},
                {"Sent", "eve bobbins", "fifth", "07/23/98     14:05", 0},
                {"Sent", "amy", "first", "07/23/98     14:05", 1},
                {"Sent", "BOB jones", "second", "07/23/98     14:05", 0},
                {"Sent", "dina", "fourth Bob", "07/23/98     14:05", 0}};
    }

    // The sender of the list's current item when it is the one selected item, and
    // the viewer shows it.
    static QString shownHit(frmMain* w)
    {
        // Failures come back as text in brackets instead of through QVERIFY, which cannot be used
        // in a function that returns a value. The caller's QCOMPARE then prints the reason.
        MessageItem* item = w->lsvMailHeader->currentItem();
        if (!item || w->lsvMailHeader->selectedItems() != QList<MessageItem*>({item}))
            return "(no single selected item)";
        // Column 1 is the subject. Comparing it with the end of the header line catches a hit that
        // moved the selection but left the old message in the viewer.
        if (!w->lblHeader->text().endsWith("Subject: " + item->text(1)))
            return "(not shown: " + w->lblHeader->text() + ")";
        return item->text(0);
    }

    static frmMain* logInWith(const QList<Message>& messages)
    {
        // The user must be written before logIn(), which reads the same name and password. Callers
        // check the returned window with QVERIFY before using it.
        makeUser("ann", "pw", "ann.qdt", {}, messages, 2);
        return logIn("ann", "pw");
    }

private slots:
    void init() { TestSupport::startLoginCase(); }
    void cleanup() { TestSupport::endCase(); }

    void commandsAreEnabled()
    {
        ScriptedDialogs dialogs;
        frmMain* w = logInWith({});
        QVERIFY(w);
        // The list is empty here, so the commands must not depend on there being messages. Index 0
        // of mnuFileSearch searches senders, index 1 subjects.
        for (QAction* a : {w->mnuFileSearch[0], w->mnuFileSearch[1], w->mnuFileFindNext})
            QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
        QCOMPARE(w->mnuFileFindNext->shortcut(), QKeySequence(Qt::Key_F3));
    }

    void hitsTwoAndFiveThenNotFoundThenTwo()
    {
        ScriptedDialogs dialogs;
        frmMain* w = logInWith(five());
        QVERIFY(w);
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"amy", "BOB jones", "carl", "dina", "eve bobbins"}));
        QCOMPARE(shownHit(w), QString("amy"));

        dialogs.answerInput("bob"); // small letters find capitals
        w->mnuFileSearch[0]->trigger();
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].kind, QString("input"));
        QCOMPARE(dialogs.shown[0].text, QString("Enter text to search for"));
        QCOMPARE(dialogs.shown[0].title, QString("Sender Search"));
        QCOMPARE(shownHit(w), QString("BOB jones"));
        // BOB jones is row 1 counted from 0, hence 2 here.
        QCOMPARE(w->FoundIndex, int16_t(2));
        QCOMPARE(storedRead("BOB jones"), QVariant(1)); // shown, so read

        w->mnuFileFindNext->trigger();
        QCOMPARE(shownHit(w), QString("eve bobbins"));
        QCOMPARE(w->FoundIndex, int16_t(5));
        QCOMPARE(storedRead("dina"), QVariant(0)); // "Bob" in its subject does not count

        w->mnuFileFindNext->trigger();
        QCOMPARE(dialogs.lastMessage(), QString("Search text not found"));
        // The miss sets the position back to 0, which is why the following Find Next starts at the
        // top and reaches BOB jones again instead of failing twice.
        QCOMPARE(w->FoundIndex, int16_t(0));
        QCOMPARE(shownHit(w), QString("eve bobbins")); // the last hit stays shown

        w->mnuFileFindNext->trigger();
        QCOMPARE(shownHit(w), QString("BOB jones"));
        QCOMPARE(dialogs.messages(), QStringList({"Search text not found"}));
        QVERIFY(dialogs.verify());
    }

    void subjectSearch()
    {
        ScriptedDialogs dialogs;
        frmMain* w = logInWith(five());
        QVERIFY(w);
        dialogs.answerInput("BOB");
        w->mnuFileSearch[1]->trigger();
        QCOMPARE(dialogs.shown[0].title, QString("Subject Search"));
        // SearchField holds the column searched. Find Next reuses it: after dina at 4 only eve
        // bobbins is left, whose sender would match "BOB" but whose subject "fifth" does not.
        QCOMPARE(w->SearchField, int16_t(1));
        QCOMPARE(shownHit(w), QString("dina"));
        QCOMPARE(w->FoundIndex, int16_t(4));
        w->mnuFileFindNext->trigger();
        QCOMPARE(dialogs.lastMessage(), QString("Search text not found"));
    }

    void searchAfterResorting()
    {
        ScriptedDialogs dialogs;
        frmMain* w = logInWith(five());
        QVERIFY(w);
        dialogs.answerInput("bob");
        w->mnuFileSearch[0]->trigger();
        QCOMPARE(shownHit(w), QString("BOB jones"));

        // Sender again: descending. Find Next goes on after position 2 of the new order.
        clickHeader(w, 0);
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"eve bobbins", "dina", "carl", "BOB jones", "amy"}));
        w->mnuFileFindNext->trigger();
        // The position 2 survives the sorting, so the search looks at 3 (carl) and then stops at
        // 4. The hit at 1, eve bobbins, is passed over.
        QCOMPARE(w->FoundIndex, int16_t(4));
        QCOMPARE(shownHit(w), QString("BOB jones"));

        // The same search now finds another message first.
        dialogs.answerInput("bob");
        // A new search starts at the top. Going on after position 4 would leave only amy and find
        // nothing.
        w->mnuFileSearch[0]->trigger();
        QCOMPARE(w->FoundIndex, int16_t(1));
        QCOMPARE(shownHit(w), QString("eve bobbins"));
        QVERIFY(dialogs.verify());
    }

    void emptySearchText_data()
    {
        // Qt Test runs emptySearchText() once for each row added here. Both rows end at amy, but
        // by different columns and from different starting positions.
        QTest::addColumn<bool>("findNextFirst");
        QTest::addColumn<QString>("expected");
        QTest::newRow("cancelled subject search") << false << "amy";
        QTest::newRow("Find Next before any search") << true << "amy";
    }
    void emptySearchText()
    {
        QFETCH(bool, findNextFirst);
        QFETCH(QString, expected);
        ScriptedDialogs dialogs;
        // Sorted by sender: "", amy, zed. The first has no sender, zed no subject.
        frmMain* w = logInWith({{"Sent", "zed", "", "07/23/98     14:05", 1},
                                {"Sent", "", "no sender", "07/23/98     14:05", 1},
                                {"Sent", "amy", "hello", "07/23/98     14:05", 1}});
        QVERIFY(w);
        QCOMPARE(texts(w->lsvMailHeader), QStringList({"", "amy", "zed"}));
        if (findNextFirst) {
            w->mnuFileFindNext->trigger(); // empty text, sender column: skips the empty sender
            QCOMPARE(shownHit(w), expected);
            QCOMPARE(w->FoundIndex, int16_t(2));
        } else {
            // A cancelled box still searches, with empty text, which matches any field that is not
            // empty. In the subject column that is row 1, "no sender"; the next hit is amy's
            // "hello".
            dialogs.cancelInput();
            w->mnuFileSearch[1]->trigger(); // the first non-empty subject
            QCOMPARE(w->FoundIndex, int16_t(1));
            QCOMPARE(w->lsvMailHeader->currentItem(), w->lsvMailHeader->topLevelItem(0));
            w->mnuFileFindNext->trigger();
            QCOMPARE(shownHit(w), expected);
            w->mnuFileFindNext->trigger(); // zed has no subject
            QCOMPARE(dialogs.lastMessage(), QString("Search text not found"));
        }
    }

    void searchInAnEmptyFolder()
    {
        ScriptedDialogs dialogs;
        frmMain* w = logInWith(five());
        QVERIFY(w);
        dialogs.answerInput("bob");
        w->mnuFileSearch[0]->trigger();
        QCOMPARE(w->FoundIndex, int16_t(2));

        // Outbox is empty.
        QTest::mouseClick(w->tvwFolders->viewport(), Qt::LeftButton, {}, itemCentre(w->tvwFolders, 0));
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 0);
        // FoundIndex is still 2 from the other folder while the list now has no rows, so Find Next
        // must cope with a position beyond the end.
        w->mnuFileFindNext->trigger();
        QCOMPARE(dialogs.messages(), QStringList({"Search text not found"}));
        dialogs.answerInput("bob");
        w->mnuFileSearch[0]->trigger();
        QCOMPARE(dialogs.messages(), QStringList({"Search text not found", "Search text not found"}));
        QCOMPARE(w->FoundIndex, int16_t(0));
        QVERIFY(dialogs.verify());
    }

    void f3FindsTheNextHit()
    {
        ScriptedDialogs dialogs;
        frmMain* w = logInWith(five());
        QVERIFY(w);
        w->show();
        w->activateWindow();
        // A shortcut only fires in the active window, so the key must not be sent before the
        // window has become active.
        QVERIFY(QTest::qWaitForWindowActive(w));
        dialogs.answerInput("bob");
        w->mnuFileSearch[0]->trigger();
        QTest::keyClick(w->lsvMailHeader, Qt::Key_F3);
        QCOMPARE(shownHit(w), QString("eve bobbins"));
    }
};

// The class has Q_OBJECT in a .cpp file, so the moc output has to be included after it; without
// that the meta-object is undefined at link time.
QUILLET_TEST_MAIN(TestSearch)
#include "tst_search.moc"
