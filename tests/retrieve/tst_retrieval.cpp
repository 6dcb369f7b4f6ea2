// Retrieval runs through a real log-in into the real main window, against a real
// Dovecot on loopback (and a scripted server for a message cut off mid-way).
#include "TestMain.h"
#include "LoginFixture.h"
#include "MailStoreFixture.h"
#include "ScriptedDialogs.h"
#include "FileSizeLimit.h"
#include "StoreLock.h"
#include "servers/DovecotServer.h"
#include "servers/ScriptedServer.h"

#include "app/MailStuff.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "mainwin/frmMain.h"
#include "platform/dialup/DialupControl.h"
#include "platform/dialup/ScriptedPhoneBook.h"
#include "platform/mail/MailControl.h"
#include "retrieve/ReceivedHeaders.h"
#include "retrieve/RetrievalEnd.h"
#include "retrieve/SocketErrorAction.h"
#include "retrieve/frmMailStatus.h"
#include "retrieve/frmPassword.h"
#include "retrieve/frmRAS.h"
#include "store/MailDB.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include "RetrievalFixture.h"

using namespace RetrievalFixture;

// Runs frmMain's Get Mail, by menu, toolbar or timer, and checks what reaches the mail store, the
// server, the status window and the message boxes. Most cases follow one order: fill and start a
// POP3 server, write the user's database with makeUser, set up the dialog recorder, log in on the
// server's port, trigger mnuGetMail and wait for runEnded. The trigger returns while a run is
// still going, so results count only after that wait. They are read from program-wide state:
// Globals, the open user database and the status() window. Several cases disturb the run on
// purpose, with a dropped connection, a store held by another process or a capped file size.
class TestRetrieval : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after each test function, and for a data-driven one
    // around each row. cleanup also runs when a check failed, so the program-wide state of a
    // broken case is not carried into the next.
    void init() { startRetrievalCase(); }
    void cleanup() { endRetrievalCase(); }

    // The broad case: two accounts on one server, one that deletes fetched mail (last account
    // field 1) and one that leaves it (0). It follows the result through the store, the server,
    // the summary, the menu, the icon and the folder tree, then runs again over what was left.
    void runOverTwoAccountsStoresEachInItsFolder()
    {
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addUser("bob", "bobpw");
        pop.addMessage("ann", message("a1@example.net", "First for Ann"));
        // This Date header has a one-digit hour and no weekday. The stored text is expected as
        // 04:05, padded to two digits, so that dates line up in one fixed form.
        pop.addMessage("ann", message("a2@example.net", "Second for Ann", "23 Jul 1998 4:05:33 +0200"));
        pop.addMessage("bob", message("b1@example.net", "Only for Bob"));
        // QVERIFY2 returns from the test function when it fails, so nothing below runs against a
        // server that did not start, and errorText tells why.
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        // PlayWave 1: without an audio output the notice is quiet and the run still ends.
        makeUser({{"ann@example.org", "ann", "annpw", 1}, {"bob@example.org", "bob", "bobpw", 0}}, "127.0.0.1", 1,
                 [](Db::Recordset& c) { c.setField("PlayWave", 1); });
        // Set up before the log-in so that any box opened from here on lands in its list. The
        // check near the end that the list is empty covers the log-in as well as the run.
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);

        // The trigger returns once the run is under way; the status window must be visible at that
        // point already, before runEnded processes the rest.
        w->mnuGetMail->trigger();
        QVERIFY(status()->isVisible());
        QVERIFY(runEnded());

        // Rows are compared by position, so the order in which the server lists the messages must
        // be kept in the store: a1 first, then a2.
        const QList<StoredRow> ann = stored("ann@example.org");
        QCOMPARE(ann.size(), 2);
        QCOMPARE(ann[0].subject, QString("First for Ann"));
        QCOMPARE(ann[0].from, QString("Sender <sender@example.net>"));
        QCOMPARE(ann[0].date, QString("07/23/98     14:05"));
        // The leading blank belongs to the stored id: it is the text after the header's colon.
        // Rows seeded by other cases carry it too, or they would not match as copies.
        QCOMPARE(ann[0].messageId, QString(" <a1@example.net>"));
        QCOMPARE(ann[0].read, 0);
        QCOMPARE(ann[1].date, QString("07/23/98     04:05"));
        QCOMPARE(ann[1].messageId, QString(" <a2@example.net>"));
        const QList<StoredRow> bob = stored("bob@example.org");
        QCOMPARE(bob.size(), 1);
        QCOMPARE(bob[0].subject, QString("Only for Bob"));

        // The whole message is stored as it was received.
        auto rs = Globals::UserMailDB->openWhere("Email", "Folder", "bob@example.org");
        QVERIFY(rs->text("FullMessage").contains("Body of Only for Bob"));

        QCOMPARE(folderRows(), QStringList({"Outbox", "Sent", "Trash", "ann@example.org", "bob@example.org"}));
        QCOMPARE(pop.messageCount("ann"), 0); // DeleteMessage set
        QCOMPARE(pop.messageCount("bob"), 1);

        // The summary has one line per account, in the order of the accounts given to makeUser.
        QCOMPARE(summary(status()),
                 QStringList({"ann@example.org has NEW MAIL!", "bob@example.org has NEW MAIL!"}));
        QCOMPARE(w->StatusBar1Panels[0]->text(), QString("You have new mail"));
        // QIcon has no comparison operator; equal cache keys show that the window uses the very
        // icon held in the image list.
        QCOMPARE(w->windowIcon().cacheKey(), w->ImageList2.ListImages(frmMain::imgNewMail).cacheKey());
        QVERIFY(w->mnuFreshMail->menuAction()->isVisible());
        QCOMPARE(w->mnuFolderName.size(), 2);
        QCOMPARE(w->mnuFolderName[0]->text(), QString("ann@example.org"));
        QCOMPARE(w->mnuFolderName[1]->text(), QString("bob@example.org"));
        QVERIFY(w->Toolbar1Buttons[11]->isEnabled());
        QVERIFY(status()->cmdClose->isEnabled());
        QVERIFY(!status()->cmdStop->isEnabled());
        // The tree was rebuilt with the new folders.
        QStringList nodes;
        for (int i = 0; i < w->tvwFolders->topLevelItemCount(); ++i)
            nodes << w->tvwFolders->topLevelItem(i)->text(0);
        QVERIFY(nodes.contains("ann@example.org  (2)"));
        QVERIFY(nodes.contains("bob@example.org  (1)"));
        QVERIFY(dialogs.shown.isEmpty());
        // For a look at the window after a run (under a real display).
        if (const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR"); !dir.isEmpty()) {
            // Lets the event loop run for a moment, so that pending layout and painting are done
            // before the windows are grabbed.
            QTest::qWait(300);
            status()->grab().save(dir + "/status-after-run.png");
            w->grab().save(dir + "/main-after-run.png");
        }

        // A second run: bob's message is already stored and stays on the server.
        w->mnuGetMail->trigger();
        // Ann's mailbox was emptied by the first run, so she has nothing waiting. Bob's single
        // message is listed again and recognised, which gives "old mail" and still one stored row.
        QVERIFY(runEnded());
        QCOMPARE(summary(status()),
                 QStringList({"ann@example.org has no mail waiting.", "bob@example.org has old mail on server."}));
        QCOMPARE(stored("bob@example.org").size(), 1);
        QCOMPARE(w->mnuFolderName.size(), 2); // each folder once on the menu
    }

    // Qt Test finds this function by its _data suffix and runs the test of the same name once per
    // row. The column names and types must agree with the QFETCH lines there.
    void noDuplicatesSkipsStoredMessageIds_data()
    {
        QTest::addColumn<QStringList>("onServer");
        QTest::addColumn<QStringList>("expectStored");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("newMail");
        // The seeded database holds old@x in ann's folder and new@x in "other". So new@x is
        // fetched although the store has that id somewhere: the check looks at the account's own
        // folder.
        QTest::newRow("one new, one stored")
            << QStringList{"old@x", "new@x"} << QStringList{" <old@x>", " <new@x>"} << "ann@example.org has NEW MAIL!"
            << true;
        // With nothing to store, the folder keeps its one row, yet the account still reports mail,
        // as old mail, because the server did list a message.
        QTest::newRow("all stored") << QStringList{"old@x"} << QStringList{" <old@x>"}
                                    << "ann@example.org has old mail on server." << false;
        // Stored in another folder, or as the stored text differs in case: not a copy.
        QTest::newRow("case counts") << QStringList{"OLD@x"} << QStringList{" <old@x>", " <OLD@x>"}
                                     << "ann@example.org has NEW MAIL!" << true;
    }

    // Seeds the store with two messages before the log-in, then lets one run meet the same ids on
    // the server. NoDuplicates is left as makeUser sets it, which has the check switched on.
    void noDuplicatesSkipsStoredMessageIds()
    {
        QFETCH(QStringList, onServer);
        QFETCH(QStringList, expectStored);
        QFETCH(QString, line);
        QFETCH(bool, newMail);
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        for (const QString& id : onServer)
            pop.addMessage("ann", message(id, "Subject " + id));
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        // The empty fourth argument leaves the Config row alone; the fifth edits the database
        // before the program opens it, so the rows look like mail of an earlier session.
        makeUser({{"ann@example.org", "ann", "annpw", 1}}, "127.0.0.1", 1, {}, [](const Db::DatabasePtr& db) {
            TestSupport::addFolders(db, {"ann@example.org", "other"});
            auto rs = db->openTable("Email");
            for (const char* folder : {"ann@example.org", "other"}) {
                rs->AddNew();
                rs->setField("Folder", QString(folder));
                rs->setField("From", QString("x"));
                rs->setField("Date", QString("07/23/98     14:05"));
                rs->setField("Subject", QString("kept"));
                rs->setField("FullMessage", QString("kept"));
                rs->setField("Read", 1);
                // One id per folder: old@x goes where the run must find it, new@x where it must be
                // ignored. Giving both folders the same id would no longer tell the two cases
                // apart.
                rs->setField("MessageID", QString(folder) == "other" ? QString(" <new@x>") : QString(" <old@x>"));
                rs->Update();
            }
        });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());

        // The seeded row comes first and a fetched one after it, so the comparison checks both the
        // content and the order of the folder.
        QStringList ids;
        for (const StoredRow& r : stored("ann@example.org"))
            ids << r.messageId;
        QCOMPARE(ids, expectStored);
        QCOMPARE(pop.messageCount("ann"), 0); // duplicates are deleted on the server too
        QCOMPARE(summary(status()), QStringList({line}));
        // The flag follows what was stored, not what was listed: a mailbox holding copies alone
        // leaves it at 0. The cast gives QCOMPARE two operands of the same type.
        QCOMPARE(Globals::NewMailArrived, int16_t(newMail ? 1 : 0));
        QCOMPARE(w->StatusBar1Panels[0]->text(), newMail ? QString("You have new mail") : QString("Mail Retrieval Completed"));
        // The icon must agree with the flag: after a run that stored nothing new the window shows
        // the normal icon.
        QCOMPARE(w->windowIcon().cacheKey(),
                 w->ImageList2.ListImages(newMail ? frmMain::imgNewMail : frmMain::imgNormal).cacheKey());
    }

    // Both rows take the message out of the account's folder. They differ in whether a copy
    // remains in the store: after a move it does, after emptying Trash it does not.
    void movedOrDeletedMailIsNotFetchedAgain_data()
    {
        QTest::addColumn<bool>("move");
        QTest::newRow("moved to another folder") << true;
        QTest::newRow("deleted and Trash emptied") << false;
    }

    // Left on the server, a message the user took out of the account's folder stays
    // out while the server lists it; once the server has let it go, the same
    // message sent again is new mail.
    void movedOrDeletedMailIsNotFetchedAgain()
    {
        // Four runs in a row: fetch both, fetch neither after the user took one away, run once
        // with that one gone from the server, then fetch it when it is sent again.
        QFETCH(bool, move);
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addMessage("ann", message("a1@x", "First"));
        pop.addMessage("ann", message("a2@x", "Second"));
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", 0}}, "127.0.0.1", 1, {},
                 [](const Db::DatabasePtr& db) { TestSupport::addFolders(db, {"ann@example.org", "other"}); });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        // The account's last field is 0, so both messages stay on the server and are listed again
        // by the later runs.
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(storedIds("ann@example.org"), QStringList({" <a1@x>", " <a2@x>"}));

        clickNode(w->tvwFolders, "ann@example.org");
        // The row is looked up by its subject, so the test does not depend on how the list is
        // sorted; -1 remains if it is not found.
        int row = -1;
        for (int i = 0; i < w->lsvMailHeader->topLevelItemCount(); ++i)
            if (w->lsvMailHeader->topLevelItem(i)->text(1) == "First")
                row = i;
        QVERIFY(row >= 0);
        // Mouse events of an item view go to its viewport, and visualItemRect gives its rectangle
        // in viewport coordinates, so the click lands in the middle of the row.
        QTest::mouseClick(w->lsvMailHeader->viewport(), Qt::LeftButton, {},
                          w->lsvMailHeader->visualItemRect(w->lsvMailHeader->topLevelItem(row)).center());
        // Confirms that the click opened the intended message, since the move or deletion below
        // acts on the selection.
        QCOMPARE(w->Mail1->Subject(), QString("First"));
        if (move) {
            // The target folder is found by its label in the popup's folder list. A null pointer
            // left by the loop fails the next check instead of being triggered.
            QAction* other = nullptr;
            for (QAction* a : w->mnuPopFolders)
                if (a->text() == "other")
                    other = a;
            QVERIFY(other);
            other->trigger();
        } else {
            // Deleting puts the message into Trash first, and emptying Trash removes that copy
            // too. From then on no folder holds the id, so a check that searched the stored mail
            // alone could not recognise it.
            QTest::keyClick(w->lsvMailHeader, Qt::Key_Delete);
            QCOMPARE(storedIds("Trash"), QStringList({" <a1@x>"}));
            w->mnuEmptyTrash->trigger();
            QCOMPARE(storedIds("Trash"), QStringList());
        }
        QCOMPARE(storedIds("ann@example.org"), QStringList({" <a2@x>"}));

        // The server still lists a1 and a2. A2 is found in the folder; a1 has left it and must be
        // recognised from the record of downloads.
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(storedIds("ann@example.org"), QStringList({" <a2@x>"}));
        QCOMPARE(storedIds("other"), move ? QStringList({" <a1@x>"}) : QStringList());
        QCOMPARE(summary(status()), QStringList({"ann@example.org has old mail on server."}));
        QCOMPARE(Globals::NewMailArrived, int16_t(0));
        // Neither message was deleted on the server: recognising a1 as fetched must not turn into
        // removing it for an account that leaves its mail there.
        QCOMPARE(pop.messageCount("ann"), 2);

        // Deleted on the server by another client, then sent again.
        QCOMPARE(pop.removeMessages("ann", "<a1@x>"), 1);
        // This run is needed: it sees a listing without a1, which is what lets the record drop
        // that id. Were a1 sent again before it, the program would take the message for the old
        // one.
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        pop.addMessage("ann", message("a1@x", "First again"));
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        // The message sent again is appended, so a2, kept since the first run, now comes before
        // a1.
        QCOMPARE(storedIds("ann@example.org"), QStringList({" <a2@x>", " <a1@x>"}));
        QCOMPARE(summary(status()).last(), QString("ann@example.org has NEW MAIL!"));
        QVERIFY(dialogs.shown.isEmpty());
        // The record of downloads has a table name of its own, which must not turn up in the list
        // of the store's tables.
        QVERIFY(!Globals::UserMailDB->tableNames().contains(MailDB::DownloadRecordTable()));
    }

    // The second row spells the address with other capitals and expects the same results, so both
    // spellings must lead to one folder and one record.
    void mailOfAccountsSharingAnAddressIsNotFetchedAgain_data()
    {
        QTest::addColumn<QString>("secondAddress");
        QTest::newRow("same spelling") << "ann@example.org";
        QTest::newRow("other case") << "Ann@Example.ORG";
    }

    // Two accounts of one address share its folder and its record of downloads: a
    // session of one lists only its own server, so it must not forget what the other
    // downloaded, or mail the user moved away comes back from the other server.
    void mailOfAccountsSharingAnAddressIsNotFetchedAgain()
    {
        // Ann and bob are two mailboxes on the server, each with one message, but their accounts
        // carry the same address. Both accounts leave their mail on the server, so each later
        // session lists its message again.
        QFETCH(QString, secondAddress);
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addUser("bob", "bobpw");
        pop.addMessage("ann", message("a1@x", "From the first"));
        pop.addMessage("bob", message("b1@x", "From the second"));
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", 0}, {secondAddress, "bob", "bobpw", 0}}, "127.0.0.1", 1, {},
                 [](const Db::DatabasePtr& db) { TestSupport::addFolders(db, {"ann@example.org", "other"}); });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        // Both messages arrive in the one folder, in account order, even when the second account
        // writes the address differently.
        QCOMPARE(storedIds("ann@example.org"), QStringList({" <a1@x>", " <b1@x>"}));

        // Both moved out of the shared folder.
        for (int moved = 0; moved < 2; ++moved) {
            // The folder is opened again on each pass because the move has changed its list. The
            // first remaining row is taken each time, so the count goes from 2 to 1 to 0.
            clickNode(w->tvwFolders, "ann@example.org");
            QVERIFY(w->lsvMailHeader->topLevelItemCount() > 0);
            QTest::mouseClick(w->lsvMailHeader->viewport(), Qt::LeftButton, {},
                              w->lsvMailHeader->visualItemRect(w->lsvMailHeader->topLevelItem(0)).center());
            QAction* other = nullptr;
            for (QAction* a : w->mnuPopFolders)
                if (a->text() == "other")
                    other = a;
            QVERIFY(other);
            other->trigger();
        }
        QCOMPARE(storedIds("ann@example.org"), QStringList());

        // One run would not be enough. If the first account's session dropped b1, the second
        // session of that run would fetch it; if the second dropped a1, that would show only when
        // the next run reaches the first account.
        for (int run = 0; run < 2; ++run) {
            w->mnuGetMail->trigger();
            QVERIFY(runEnded());
            QCOMPARE(storedIds("ann@example.org"), QStringList());
            QCOMPARE(storedIds("other").size(), 2);
        }
        QCOMPARE(Globals::NewMailArrived, int16_t(0));
        // Each mailbox still has its message, which shows that the runs above did meet both and
        // passed them over.
        QCOMPARE(pop.messageCount("ann"), 1);
        QCOMPARE(pop.messageCount("bob"), 1);
        QVERIFY(dialogs.shown.isEmpty());
    }

    // A DELE takes effect only at QUIT: a connection cut before it leaves the message
    // on the server, so the record must still hold it once the user has moved the
    // stored copy away.
    void deletionsNotCommittedAreNotForgotten()
    {
        // The scripted server is used here because the connection has to break at an exact
        // command, between DELE and QUIT.
        const QByteArray one = message("q1@x", "Kept on the server");
        // The list gives the size of each message in the mailbox, here a single one. The scoped
        // pointer owns the server and ends it with the test.
        QScopedPointer<ScriptedServer> pop(ScriptedServer::pop3({int(one.size())}));
        // Cuts after the line end of the last header. In "A: b\r\n\r\nbody" the blank line is
        // found at 4, and 4 + 2 keeps "A: b\r\n". The TOP reply below adds the empty line and the
        // closing dot itself.
        const QByteArray head = one.left(one.indexOf("\r\n\r\n") + 2);
        pop->on("TOP", "+OK\r\n" + head + "\r\n.\r\n");
        // The closing dot must stand on a line of its own, so this reply depends on the message
        // text ending with CRLF.
        pop->on("RETR", "+OK\r\n" + one + ".\r\n");
        // The server confirms the DELE and then drops the connection, so no QUIT arrives. By the
        // POP3 rules a message marked this way is not removed.
        pop->on("DELE", "+OK Marked to be deleted.\r\n", ScriptedServer::Then::Close);
        makeUser({{"ann@example.org", "ann", "annpw", 1}}, "127.0.0.1", 1, {},
                 [](const Db::DatabasePtr& db) { TestSupport::addFolders(db, {"ann@example.org", "other"}); });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop->port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        // The message had come whole before the cut, so its copy stays stored although the session
        // did not end properly.
        QCOMPARE(storedIds("ann@example.org"), QStringList({" <q1@x>"}));
        // The list holds deletions confirmed by a QUIT, not the DELE commands received, and so
        // must be empty at this point.
        QCOMPARE(pop->committedDeletions(), QList<QByteArray>());

        clickNode(w->tvwFolders, "ann@example.org");
        QTest::mouseClick(w->lsvMailHeader->viewport(), Qt::LeftButton, {},
                          w->lsvMailHeader->visualItemRect(w->lsvMailHeader->topLevelItem(0)).center());
        // Moves the single message to "other", so that the account's folder no longer shows the id
        // and the next run has the record alone to go by.
        QAction* other = nullptr;
        for (QAction* a : w->mnuPopFolders)
            if (a->text() == "other")
                other = a;
        QVERIFY(other);
        other->trigger();
        QCOMPARE(storedIds("other"), QStringList({" <q1@x>"}));

        // The server behaves now: the copy is known, and deleted on the server.
        pop->on("DELE", "+OK Marked to be deleted.\r\n");
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(storedIds("ann@example.org"), QStringList());
        QCOMPARE(storedIds("other"), QStringList({" <q1@x>"}));
        // The account deletes its mail, so a message recognised as already fetched is still
        // deleted, once, without being stored a second time.
        QCOMPARE(pop->committedDeletions(), QList<QByteArray>({"DELE 1"}));
        QVERIFY(dialogs.shown.isEmpty());
    }

    // The setting decides at which step the lock is taken: with the check on it is the step that
    // deletes a copy, without it the step that transfers a message.
    void storeHeldDuringTheRunKeepsTheMailOnTheServer_data()
    {
        QTest::addColumn<int>("noDuplicates");
        QTest::newRow("during the duplicate check") << 1;
        QTest::newRow("while a message is stored") << 0;
    }

    void storeHeldDuringTheRunKeepsTheMailOnTheServer()
    {
        // The store is held by another process, longer than the engine waits: with
        // the check, once the first message is done with (a copy, deleted on the
        // server), while the second is checked; without it, as the first is stored
        // (a session's copies are committed together, so within a session the store
        // is not let go). A second account waits for the next run.
        QFETCH(int, noDuplicates);
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addUser("bob", "bobpw");
        pop.addMessage("ann", message("old@x", "Stored before"));
        pop.addMessage("ann", message("new@x", "Not stored yet"));
        pop.addMessage("ann", message("newer@x", "Not stored either"));
        pop.addMessage("bob", message("b1@x", "For Bob"));
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", 1}, {"bob@example.org", "bob", "bobpw", 1}}, "127.0.0.1", 1,
                 [&](Db::Recordset& c) { c.setField("NoDuplicates", noDuplicates); },
                 [](const Db::DatabasePtr& db) {
                     TestSupport::addFolders(db, {"ann@example.org"});
                     storeCopy(db, "ann@example.org", " <old@x>");
                 });
        // Created before the log-in, so the exact list compared after the run also shows that no
        // other box came up on the way.
        HookedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        // The lambda is called on the spot so that the list can be const. Its size is compared
        // after the failed run.
        const QStringList nodesBefore = [&] {
            QStringList out;
            for (int i = 0; i < w->tvwFolders->topLevelItemCount(); ++i)
                out << w->tvwFolders->topLevelItem(i)->text(0);
            return out;
        }();
        TestSupport::StoreLock lock;
        bool locked = false, tried = false;
        // It is declared after lock, locked and tried, so it is destroyed before them and no
        // connection can reach a local that is already gone.
        QObject scope; // context of the connections to this test's locals: they end with it
        connect(status()->mMail1, &MailControl::Done, &scope, [&] {
            // With the check on, old@x is the first message and a copy, so the first stop at the
            // delete state comes right after it. With the check off, old@x is fetched like any
            // other and the transfer state comes first.
            const int at = noDuplicates == 1 ? Globals::mailStatePopDelete : Globals::mailStateTransfer;
            // Done is emitted many times in a run. The tried flag is set before the attempt, so
            // the lock is asked for once even if taking it fails, and locked then tells the
            // outcome.
            if (!tried && Globals::MailState == at) {
                tried = true;
                locked = lock.take(App::programFile("ann.qdt"), "pw");
            }
        });
        w->mnuGetMail->trigger();
        // The longer limit leaves time for the engine to wait for the held store and give up
        // before the run can end.
        QVERIFY(runEnded(40000));
        // Without this check the test could pass with the lock never taken, and would then say
        // nothing about a held store.
        QVERIFY(locked);
        QVERIFY(lock.held());
        // The list is compared whole: one box for the entire run, not one per message or per
        // account.
        QCOMPARE(dialogs.messages(),
                 QStringList{"Your mail store is in use by another program, so no more mail is fetched now. The messages "
                             "not yet saved stay on the server; Get Mail again later."});
        // With the check, old@x was already deleted as a copy and new@x and newer@x remain, which
        // makes 2. Without it nothing was stored, so nothing may be deleted and all 3 remain.
        QCOMPARE(pop.messageCount("ann"), noDuplicates == 1 ? 2 : 3);
        // Bob's message was not touched, since the run stops at the held store instead of trying
        // the next account.
        QCOMPARE(pop.messageCount("bob"), 1);
        QVERIFY(!status()->cmdStop->isEnabled());
        QCOMPARE(w->tvwFolders->topLevelItemCount(), nodesBefore.size()); // the tree as it was
        // The lock has to be let go before the store is read below, or the test itself would run
        // into it.
        lock.release();
        const QStringList before{" <old@x>"};
        QCOMPARE(storedIds("ann@example.org"), before);

        // The next run takes them.
        dialogs.clear();
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        // Without the check old@x was still on the server and is stored a second time: old, old,
        // new, newer. With it, old@x left the server in the first run, so the folder holds old,
        // new, newer.
        QStringList after = before;
        if (noDuplicates == 0)
            after << " <old@x>";
        QCOMPARE(storedIds("ann@example.org"), after + QStringList({" <new@x>", " <newer@x>"}));
        QCOMPARE(storedIds("bob@example.org"), QStringList({" <b1@x>"}));
        QCOMPARE(pop.messageCount("ann"), 0);
        QVERIFY2(dialogs.shown.isEmpty(), qPrintable(dialogs.messages().join(" | ")));
    }

    // The copies of a session are committed together: all of them are on disk, for
    // any other connection to read, by the time the QUIT that deletes them goes out.
    void copiesAreOnDiskBeforeQuit_data()
    {
        // The two settings take different ways through a session, with and without the check
        // before each transfer, and the rule must hold on both.
        QTest::addColumn<int>("noDuplicates");
        QTest::newRow("NoDuplicates 0") << 0;
        QTest::newRow("NoDuplicates 1") << 1;
    }

    // Watches the protocol lines for QUIT and, at that moment, counts the rows through a second
    // connection to the same file.
    void copiesAreOnDiskBeforeQuit()
    {
        QFETCH(int, noDuplicates);
        constexpr int Messages = 40;
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        for (int i = 0; i < Messages; ++i)
            pop.addMessage("ann", message(QString("m%1@x").arg(i), QString("Message %1").arg(i)));
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", 1}}, "127.0.0.1", 1,
                 [&](Db::Recordset& c) { c.setField("NoDuplicates", noDuplicates); });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        // A list instead of a single number, so that it also shows how many QUITs were sent.
        QList<int> onDiskAtQuit;
        // The Debug signal is expected to report the commands at this level; the handler below
        // compares its lines with "QUIT".
        status()->mMail1->setDebugLevel(1);
        connect(status()->mMail1, &MailControl::Debug, this, [&](const QString& line) {
            if (line != "QUIT")
                return;
            // A second connection does not see what the program's own has not committed yet, so
            // the count stands for what would survive if the program ended here. The program's own
            // connection would show the rows either way.
            Db::DatabasePtr other = Db::Database::open(App::programFile("ann.qdt"), "pw");
            onDiskAtQuit << other->countWhere("Email", "Folder", "ann@example.org");
        });
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        // One entry with the value 40: a single QUIT went out and the copies were all committed by
        // then. An entry below 40 would mean mail deleted on the server before its copy was kept.
        QCOMPARE(onDiskAtQuit, QList<int>({Messages}));
        QCOMPARE(stored("ann@example.org").size(), Messages);
        QCOMPARE(pop.messageCount("ann"), 0);
    }

    // Ann's three messages are too big for the room left in the file while bob's is small, so one
    // account fails and the next can still succeed in the same run.
    void fullDiskStopsTheAccountAndKeepsItsMail()
    {
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addUser("bob", "bobpw");
        // With 60000 characters, one message alone is far larger than the 4096 bytes of growth
        // allowed below.
        const QString body(60000, 'x');
        for (int i = 1; i <= 3; ++i)
            pop.addMessage("ann", message(QString("a%1@x").arg(i), "Big " + QString::number(i) + " " + body));
        pop.addMessage("bob", message("b1@x", "For Bob"));
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", 1}, {"bob@example.org", "bob", "bobpw", 1}}, "127.0.0.1", 1);
        HookedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        {
            // The cap is the file's size after the log-in plus 4096 bytes, so the store opens and
            // small writes work but a big message fails. The surrounding braces lift the cap
            // before the second run.
            TestSupport::FileSizeLimit full(QFileInfo(App::programFile("ann.qdt")).size() + 4096);
            w->mnuGetMail->trigger();
            QVERIFY(runEnded());
            // One box for the account, not one per message.
            QCOMPARE(dialogs.messages().size(), 1);
            // The box is checked by its beginning and its end, which leaves the engine's own
            // wording in the middle free to vary.
            QVERIFY2(dialogs.messages()[0].startsWith("Error Getting Mail: "), qPrintable(dialogs.messages()[0]));
            QVERIFY2(dialogs.messages()[0].endsWith(", 3146"), qPrintable(dialogs.messages()[0]));
        }
        // Nothing stored and all three still on the server: these two checks belong together,
        // since a deletion without a copy would lose the mail.
        QCOMPARE(stored("ann@example.org").size(), 0);
        QCOMPARE(pop.messageCount("ann"), 3);
        // The account after it still had its turn (its small message fit).
        QCOMPARE(storedIds("bob@example.org"), QStringList({" <b1@x>"}));
        // Bob's copy was committed, so his message was deleted: the failure of the first account
        // does not hold back the deletions of the second.
        QCOMPARE(pop.messageCount("bob"), 0);

        // With room again, the next run takes them.
        dialogs.clear();
        // The cap is gone, and the three messages left on the server arrive in their order and are
        // then deleted.
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(storedIds("ann@example.org"), QStringList({" <a1@x>", " <a2@x>", " <a3@x>"}));
        QCOMPARE(pop.messageCount("ann"), 0);
        QVERIFY(dialogs.shown.isEmpty());
    }

    // A message that does not come makes the program log on again; when the copies
    // before it cannot be kept (the disk is full), that log-on must neither happen
    // (its QUIT would let the server delete them) nor leave the run hanging.
    void fullDiskAtAReconnectKeepsTheMailAndEndsTheRun()
    {
        // The first message exceeds the room allowed further down, so its copy cannot be kept,
        // while it does arrive whole and would otherwise be due for deletion.
        const QByteArray first = message("a1@x", "Big " + QString(60000, 'x'));
        QScopedPointer<ScriptedServer> pop(ScriptedServer::pop3({int(first.size()), 400, 400}));
        // Replies are set per message number, so the three can behave differently: 1 is whole, 2
        // breaks off and 3 is small and whole.
        pop->on("RETR 1", "+OK\r\n" + first + ".\r\n");
        // The reply announces 400 octets, sends fewer and closes without the final dot, so the
        // program can tell that the message did not come whole. This is what calls for a new
        // log-on.
        pop->on("RETR 2", "+OK 400 octets\r\nFrom: a@b\r\nSubject: cut\r\n\r\nonly a part", ScriptedServer::Then::Close);
        pop->on("RETR 3", "+OK\r\n" + message("a3@x", "Small") + ".\r\n");
        makeUser({{"ann@example.org", "ann", "annpw", 1}}, "127.0.0.1", 1,
                 [](Db::Recordset& c) { c.setField("NoDuplicates", 0); });
        HookedDialogs dialogs;
        frmMain* w = logInTo(pop->port());
        QVERIFY(w);
        {
            // The same cap as in the case above, lifted at the closing brace so that the second
            // run has room.
            TestSupport::FileSizeLimit full(QFileInfo(App::programFile("ann.qdt")).size() + 4096);
            w->mnuGetMail->trigger();
            QVERIFY(runEnded());
        }
        // One connection means that the program did not log on again after the cut, once the copy
        // of the first message could not be committed.
        QCOMPARE(pop->connections(), 1);
        // No QUIT confirmed a deletion, so the first message is still on the server for the next
        // run.
        QVERIFY(pop->committedDeletions().isEmpty());
        QCOMPARE(dialogs.messages().size(), 2); // the cut message, then the store's failure
        QVERIFY2(dialogs.messages()[1].startsWith("Error Getting Mail: "), qPrintable(dialogs.messages()[1]));
        QCOMPARE(stored("ann@example.org").size(), 0);

        // With room again, the next run takes what came whole.
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(storedIds("ann@example.org"), QStringList({" <a1@x>", " <a3@x>"}));
    }

    // Both messages lack a Message-ID, and with NoDuplicates left switched on an empty id would
    // equal the other empty id. Treating them as copies would delete the second without storing
    // it.
    void messagesWithoutMessageIdAreNeverTakenForCopies()
    {
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addMessage("ann", message("", "No id one"));
        pop.addMessage("ann", message("", "No id two"));
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", 1}}, "127.0.0.1", 1);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(stored("ann@example.org").size(), 2);
    }

    // The simplest form of a cut message: a mailbox with one message that breaks off. A part must
    // not be stored as if it were the mail, and the original must stay on the server.
    void truncatedMessageIsNeitherStoredNorDeleted()
    {
        QScopedPointer<ScriptedServer> pop(ScriptedServer::pop3({400}));
        // The headers are complete, so the message looks usable up to the cut. What gives it away
        // is the connection closing before the final dot.
        pop->on("RETR", "+OK 400 octets\r\nFrom: a@b\r\nSubject: cut\r\n\r\nonly a part", ScriptedServer::Then::Close);
        makeUser({{"ann@example.org", "ann", "annpw", 1}}, "127.0.0.1", 1,
                 [](Db::Recordset& c) { c.setField("NoDuplicates", 0); });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop->port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        // The trigger returns before the server has answered, so the test waits until the cut is
        // reported, at most 15 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!dialogs.shown.isEmpty(), 15000);
        // Leaves time for a command sent after the box was closed to reach the server, so that a
        // late DELE would be seen by the loop below.
        QTest::qWait(200);
        QCOMPARE(stored("ann@example.org").size(), 0);
        // Looks through all commands the server received. Upper case is used for the comparison
        // because POP3 commands are not case-sensitive.
        for (const QByteArray& c : pop->commands())
            QVERIFY2(!c.toUpper().startsWith("DELE"), c.constData());
        // The message is passed over and the run ends (the rest of the mailbox would
        // come after it).
        QVERIFY(runEnded());
        // Checked a second time because the steps at the end of the run might store something that
        // was not there when the box came up.
        QCOMPARE(stored("ann@example.org").size(), 0);
    }

    // The two answers differ in what follows the rejected log-on: a valid password lets the run go
    // on, an empty one ends it with nothing stored.
    void wrongPasswordAsksAgain_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("storedCount");
        QTest::newRow("typed again") << "annpw" << 1;
        QTest::newRow("empty answer ends the run") << "" << 0;
    }

    // The account holds "wrong" while the mailbox expects "annpw", so the server rejects the first
    // log-on and the program has to ask.
    void wrongPasswordAsksAgain()
    {
        QFETCH(QString, answer);
        QFETCH(int, storedCount);
        DovecotServer pop;
        QVERIFY2(startWithOneMessage(pop, "Hello"), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "wrong", 0}}, "127.0.0.1", 1);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        QString prompt;
        // The answer is prepared before the trigger because the password window is modal: it keeps
        // control in its own event loop until one of its buttons is pressed.
        TestSupport::onModal<frmPassword>([&](frmPassword* p) {
            prompt = p->lblEnter->text();
            // The box must come up empty, so that the rejected password is neither shown nor sent
            // again by pressing OK.
            QCOMPARE(p->txtPassword->text(), QString());
            p->txtPassword->setText(answer);
            p->cmdOk->click();
        });
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        // value(0) gives an empty string for an empty list, so a box that did not appear shows up
        // as a failed comparison and not as an invalid index.
        QCOMPARE(dialogs.messages().value(0), QString("Invalid password."));
        QCOMPARE(prompt, QString("Please Enter Your Password for ann@example.org"));
        QCOMPARE(stored("ann@example.org").size(), storedCount);
        // The typed password is used for that log-on only.
        Globals::AccountsRS->MoveFirst();
        QCOMPARE(Globals::AccountsRS->text("Password"), QString("wrong"));
    }

    // Both rows have the same password typed in; they differ in the button pressed afterwards.
    void emptyStoredPasswordIsAsked_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("typed") << false;
        QTest::newRow("cancelled") << true;
    }

    // With no password stored the program asks before it tries to log on, unlike the case above,
    // where the server's refusal comes first.
    void emptyStoredPasswordIsAsked()
    {
        QFETCH(bool, cancel);
        DovecotServer pop;
        QVERIFY2(startWithOneMessage(pop, "Hello"), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "", 0}}, "127.0.0.1", 1);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        QString prompt;
        TestSupport::onModal<frmPassword>([&](frmPassword* p) {
            prompt = p->lblEnter->text();
            // The password is filled in even when Cancel follows, to show that Cancel discards it:
            // that row expects no stored message although "annpw" would have worked.
            p->txtPassword->setText("annpw");
            if (cancel)
                p->cmdCancel->click();
            else
                p->cmdOk->click();
        });
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(prompt, QString("Please Enter Your Password for ann@example.org"));
        QCOMPARE(stored("ann@example.org").size(), cancel ? 0 : 1);
        // No "Invalid password." box may appear, since no log-on with an empty password was tried,
        // and cancelling is not reported as an error.
        QVERIFY(dialogs.shown.isEmpty());
        QVERIFY(!status()->cmdStop->isEnabled());
    }

    // Each row gives an error number, the text of the box it brings up and the answer returned. An
    // empty text means that no box is shown.
    void networkErrorTable_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("answer"); // -1: no answer
        QTest::newRow("10004") << 10004 << "System level interrupt interrupted socket operation." << 1;
        QTest::newRow("10009") << 10009 << "Mail Format Error 10009" << 1;
        QTest::newRow("10013") << 10013 << "Mail Access Violation Error 10013" << 1;
        // Text and answer are independent: this number shows a box and still returns 0, while
        // 10037 further down returns 1 without a box.
        QTest::newRow("10014 goes on") << 10014 << "Mail Fault Error 10014" << 0;
        QTest::newRow("10022") << 10022 << "Invalid Mail Format, Error 10022" << 1;
        QTest::newRow("10024") << 10024 << "Mail File Error 10024" << 1;
        QTest::newRow("10025") << 10025
                               << "The IP address provided is not valid or the host specified by the IP does not exist."
                               << 1;
        QTest::newRow("10035") << 10035 << "" << 0;
        QTest::newRow("10036") << 10036 << "" << 0;
        QTest::newRow("10037") << 10037 << "" << 1;
        QTest::newRow("10038") << 10038 << "Invalid socket or not connected to remote." << 1;
        QTest::newRow("10039") << 10039 << "A destination address is required." << 2;
        QTest::newRow("10040") << 10040 << "Socket Error 10040" << 1;
        QTest::newRow("10041") << 10041 << "The specified port is the wrong type for this socket." << 1;
        QTest::newRow("10042") << 10042 << "" << 0;
        QTest::newRow("10043") << 10043 << "The specified port is not supported." << 1;
        QTest::newRow("10044") << 10044 << "The specified socket type is not supported in this address family." << 1;
        QTest::newRow("10045") << 10045
                               << "The referenced socket is not a type that supports connection-oriented service." << 1;
        QTest::newRow("10047") << 10047 << "Addresses in the specified family cannot be used with this socket." << 1;
        QTest::newRow("10048") << 10048 << "The specified address is already in use." << 1;
        QTest::newRow("10049") << 10049 << "The specified address is not available." << 1;
        QTest::newRow("10050") << 10050 << "The connected network is not available." << 1;
        QTest::newRow("10051") << 10051 << "The connected network is not reachable." << 1;
        QTest::newRow("10052") << 10052 << "The connected network connection has been reset." << 1;
        QTest::newRow("10053") << 10053
                               << "The current connection has been aborted by the network or intermediate services." << 1;
        QTest::newRow("10054") << 10054 << "The current socket connection has been reset." << 1;
        QTest::newRow("10055") << 10055 << "No buffer space is available. The socket cannot be connected." << 1;
        QTest::newRow("10056") << 10056 << "" << 2;
        QTest::newRow("10057") << 10057 << "" << 2;
        QTest::newRow("10058") << 10058 << "The connection has been shutdown." << 1;
        QTest::newRow("10060") << 10060 << "The current connection has timed out." << 1;
        QTest::newRow("10061") << 10061 << "The requested connection has been refused by the remote host." << 1;
        QTest::newRow("10063") << 10063 << "Specified host name is too long." << 1;
        QTest::newRow("10064") << 10064 << "Remote host is currently unavailable." << 1;
        QTest::newRow("10065") << 10065 << "Remote host is currently unreachable." << 1;
        QTest::newRow("10091") << 10091 << "Remote system is not ready." << 1;
        QTest::newRow("10092") << 10092
                               << "Current socket version not supported by application. Contact Technical support" << 1;
        QTest::newRow("10093") << 10093 << "Socket API is not initialized." << 1;
        QTest::newRow("10101") << 10101 << "Socket has been disconnected." << 2;
        QTest::newRow("11001") << 11001 << "Remote host could not be found." << 1;
        QTest::newRow("11002") << 11002 << "Remote host could not be found, try again." << 1;
        QTest::newRow("11004") << 11004 << "Remote host could not be found." << 1;
        // Numbers without an entry of their own give no answer, even between listed ones: 10046
        // lies between 10045 and 10047, and 11003 between 11002 and 11004.
        QTest::newRow("unlisted in range") << 10046 << "" << -1;
        QTest::newRow("11003 unlisted") << 11003 << "" << -1;
        QTest::newRow("outside") << 20002 << "" << -1;
    }

    // Calls the function directly, without a server or a log-in, since the result depends on the
    // number alone.
    void networkErrorTable()
    {
        QFETCH(int, number);
        QFETCH(QString, shown);
        QFETCH(int, answer);
        ScriptedDialogs dialogs;
        // The parameter is 16 bits wide; the largest number in the table, 20002, is still below
        // the limit of 32767, so the cast changes none of them.
        const std::optional<int> got = MailStuff::SocketErrorAction(int16_t(number));
        // An empty optional is turned into -1, which is none of the answers 0, 1 and 2, so "no
        // answer" is told apart from the answer 0.
        QCOMPARE(got.value_or(-1), answer);
        if (shown.isEmpty()) {
            QVERIFY(dialogs.shown.isEmpty());
        } else {
            // Exactly one box, with the text, the title and a lone OK button, so the user is
            // informed but not asked to choose.
            QCOMPARE(dialogs.shown.size(), 1);
            QCOMPARE(dialogs.shown[0].text, shown);
            QCOMPARE(dialogs.shown[0].title, QString("Quillet Tarnel Edition"));
            QCOMPARE(dialogs.shown[0].buttons, int(Dialogs::vbOKOnly));
        }
    }

    // Follows a failure that comes before any connection, including the state it leaves behind:
    // the run is stopped but not finished until the user presses Stop.
    void networkFailureAtTheStartStopsTheRun()
    {
        // The control refuses an over-long host name before connecting: the table's
        // message, then the failure with the account's address, and the run stops.
        makeUser({{"ann@example.org", "ann", "annpw", 0}}, QString(300, 'h') + ".example.org", 1);
        ScriptedDialogs dialogs;
        // The port has no effect here, because the host name of 312 characters is refused before a
        // connection is tried.
        frmMain* w = logInTo(110);
        QVERIFY(w);
        w->mnuGetMail->trigger();
        // There is no wait for runEnded: both boxes have come up by the time the trigger returns,
        // and the state checked below is not idle, so the run does not count as ended.
        const QStringList shown = dialogs.messages();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0], QString("Specified host name is too long."));
        QVERIFY2(shown[1].endsWith(", ann@example.org"), qPrintable(shown[1]));
        // The pointer must be back to the arrow, although the run did not reach its normal end.
        QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);
        // The state stays at the connecting step. That is what makes the status window refuse to
        // close in the next check.
        QCOMPARE(Globals::MailState, int16_t(Globals::mailStatePopConnect));
        // The status window refuses its close box until Stop.
        dialogs.clear();
        // close() asks the window as the close box would; the window must answer with the message
        // and stay loaded.
        status()->close();
        QCOMPARE(dialogs.messages(), QStringList({"Mail Operation in progress. To cancel press the Stop button."}));
        QVERIFY(Forms::isLoaded<frmMailStatus>());
        // Stop puts the state back to idle, from which another run can start.
        status()->cmdStop->click();
        QCOMPARE(Globals::MailState, int16_t(Globals::mailStateIdle));
    }

    // Calls the timer's handler by hand to test how ticks are counted, without waiting for real
    // minutes to pass.
    void timerTickRule()
    {
        // A user without accounts makes a check visible: when one falls due, it ends at once in
        // the box asking for accounts, and no server is needed.
        makeUser({}, "127.0.0.1", 1);
        ScriptedDialogs dialogs;
        frmMain* w = TestSupport::logIn("ann", "pw");
        QVERIFY(w);
        const QString refusal = "Select Accounts to Retrieve First!";
        Globals::CheckInterval = 2;
        // Started although the ticks are called by hand, because the last part checks that the
        // timer gets switched off.
        w->Timer2->start();
        QList<int> checks;
        for (int tick = 1; tick <= 6; ++tick) {
            // A tick counts as a check if the number of boxes grew during it, so the list does not
            // have to be cleared in between.
            const int before = int(dialogs.shown.size());
            w->Timer2_Timer();
            if (dialogs.shown.size() > before) {
                QCOMPARE(dialogs.lastMessage(), refusal);
                checks << tick;
            }
        }
        // With an interval of 2, ticks 1 and 2 are counted, tick 3 checks and starts the count
        // anew, and ticks 4 and 5 lead to the next check at 6.
        QCOMPARE(checks, QList<int>({3, 6})); // every CheckInterval + 1 ticks
        // One tick is 60000 milliseconds, so CheckInterval counts minutes.
        QCOMPARE(w->Timer2->interval(), 60000);

        // Lowering the interval below the count makes the next tick a check.
        w->Timer2_Timer();
        w->Timer2_Timer(); // count now 2
        // The count stands at 2 and the interval drops to 1. A rule that waited for the two to be
        // equal would miss this; the next tick must still check.
        Globals::CheckInterval = 1;
        dialogs.clear();
        w->Timer2_Timer();
        QCOMPARE(dialogs.messages(), QStringList({refusal}));

        // A tick with CheckInterval 0 switches the timer off.
        Globals::CheckInterval = 0;
        // The handler itself stops the timer, so a user who turns the checks off gets at most one
        // more tick.
        w->Timer2_Timer();
        QVERIFY(!w->Timer2->isActive());
    }

    // A check started by the timer fetches the mail like the menu does but must not bring a window
    // in front of the user's work.
    void timerCheckRunsHidden()
    {
        DovecotServer pop;
        QVERIFY2(startWithOneMessage(pop, "Checked"), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", 0}}, "127.0.0.1", 1);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        // With an interval of 1 the first tick is counted and the second starts the check.
        Globals::CheckInterval = 1;
        w->Timer2_Timer();
        w->Timer2_Timer(); // the check falls due
        QVERIFY(runEnded());
        QCOMPARE(stored("ann@example.org").size(), 1);
        QVERIFY(!status()->isVisible()); // the timer never shows the status window
        QVERIFY(dialogs.shown.isEmpty());
    }

    // The three rows are three ways to ask for mail while a run is busy, and each must be ignored
    // quietly.
    void startDuringARunLeavesTheRunAlone_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("menu") << "menu";
        QTest::newRow("toolbar") << "toolbar";
        QTest::newRow("timer") << "timer";
    }

    // The first run comes from the menu; the second request follows before the event loop has had
    // a chance to finish it.
    void startDuringARunLeavesTheRunAlone()
    {
        QFETCH(QString, how);
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addMessage("ann", message("a1@x", "One"));
        pop.addMessage("ann", message("a2@x", "Two"));
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        // Copies are stored again: a second run over the same mail would show.
        makeUser({{"ann@example.org", "ann", "annpw", 0}}, "127.0.0.1", 1,
                 [](Db::Recordset& c) { c.setField("NoDuplicates", 0); });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        // Makes sure that the run is still busy. If it had ended already, the second request would
        // be a normal new run and the test would prove nothing.
        QVERIFY(status()->RunBusy());
        if (how == "menu") {
            w->mnuGetMail->trigger();
        } else if (how == "toolbar") {
            QAction* getMail = nullptr;
            // The button is found by its data value, not its position. The list can hold null
            // entries, so the pointer is tested before its data is read.
            for (QAction* b : w->Toolbar1Buttons)
                if (b && b->data().toInt() == 1)
                    getMail = b;
            QVERIFY(getMail);
            getMail->trigger();
        } else {
            // Two ticks at an interval of 1 make a check fall due in the middle of the run.
            Globals::CheckInterval = 1;
            w->Timer2_Timer();
            w->Timer2_Timer();
        }
        QVERIFY(runEnded());
        // A second run started by mistake might begin after the first has ended, so it gets a
        // moment to show itself before the rows are counted.
        QTest::qWait(200);
        // The mail stays on the server and copies would be stored again, so a second run would
        // make four rows out of these two.
        QCOMPARE(storedIds("ann@example.org"), QStringList({" <a1@x>", " <a2@x>"}));
        QCOMPARE(summary(status()), QStringList({"ann@example.org has NEW MAIL!"}));
        // The user started the run and sees its window; a timer check falling due during it must
        // not hide that window.
        QVERIFY(status()->isVisible());
        QVERIFY(dialogs.shown.isEmpty());
    }

    // With NoDuplicates 0 a known id is no reason to skip a message. The store starts with a copy
    // under the same id as the message on the server.
    void noDuplicatesZeroStoresCopiesAgain()
    {
        DovecotServer pop;
        QVERIFY2(startWithOneMessage(pop, "Again"), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", 1}}, "127.0.0.1", 1,
                 [](Db::Recordset& c) { c.setField("NoDuplicates", 0); },
                 [](const Db::DatabasePtr& db) {
                     TestSupport::addFolders(db, {"ann@example.org"});
                     storeCopy(db, "ann@example.org", " <a1@x>");
                 });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(storedIds("ann@example.org"), QStringList({" <a1@x>", " <a1@x>"}));
        // Row 1 is the one just fetched; its subject shows that the new row came from the server
        // and is not the seeded one repeated.
        QCOMPARE(stored("ann@example.org")[1].subject, QString("Again")); // the whole message, fetched
        QCOMPARE(pop.messageCount("ann"), 0);
        QCOMPARE(summary(status()), QStringList({"ann@example.org has NEW MAIL!"}));
    }

    // The main window is created twice in one process, so anything kept outside it, such as the
    // number of fresh-mail menu items, must start over with the new window.
    void freshMailAfterLoggingOutAndInAgain()
    {
        DovecotServer pop;
        QVERIFY2(startWithOneMessage(pop, "Before"), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", 1}}, "127.0.0.1", 1);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(w->mnuFolderName[0]->text(), QString("ann@example.org"));
        // Logging out asks for confirmation, so the answer is set before the trigger.
        dialogs.answerYes();
        w->mnuLogOut->trigger();
        // A window released with deleteLater goes only when the event loop delivers its
        // DeferredDelete event. The test has not returned to the loop, so the event is sent by
        // hand before the check that the window is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!Forms::isLoaded<frmMain>());

        // The new window's menu starts with its first item only.
        pop.addMessage("ann", message("a2@x", "After"));
        // The old pointer is no longer valid after the log-out, so w is set to the new window
        // before it is used again.
        w = logInTo(pop.port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        // The count lives outside the window. Had it gone on from the earlier session it would be
        // 2, for a menu that has a single item.
        QCOMPARE(MailStuff::FreshMenuCount, int16_t(1));
        QCOMPARE(w->mnuFolderName.size(), 1);
        QCOMPARE(w->mnuFolderName[0]->text(), QString("ann@example.org"));
        QVERIFY(w->mnuFreshMail->menuAction()->isVisible());
        // "Before" was kept in the database across the log-out and "After" was added to it.
        QCOMPARE(stored("ann@example.org").size(), 2);
    }

    // Goes from the summary to the mail: a click on an account's line opens its folder in the main
    // window, and Close then puts the status window away.
    void summaryLineShowsItsFolderAndCloseHides()
    {
        DovecotServer pop;
        QVERIFY2(startWithOneMessage(pop, "Listed"), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", 1}}, "127.0.0.1", 1);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(Globals::NewMailArrived, int16_t(1));
        // A click on "ann@example.org has NEW MAIL!" lists that folder.
        QListWidget* list = status()->lstBoxes;
        // The list box takes its mouse events on the viewport too, and the click is aimed at the
        // centre of the first line.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        // FolderName gives the plain name, while the label in the tree can carry a figure after
        // it, so the label itself is not compared.
        QCOMPARE(frmMain::FolderName(w->tvwFolders->currentItem()), QString("ann@example.org"));
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 1);
        // Opening the folder counts as having seen the mail: the general flag and the one of the
        // first account are both cleared.
        QCOMPARE(Globals::NewMailArrived, int16_t(0));
        QCOMPARE(Globals::AccountHadMail.value(0), int16_t(0));
        // Close hides the window until the next run.
        QVERIFY(status()->cmdClose->isEnabled());
        QTest::mouseClick(status()->cmdClose, Qt::LeftButton);
        // Close hides the window but leaves it loaded, and its button is disabled again, as there
        // is no finished run left to put away.
        QVERIFY(Forms::isLoaded<frmMailStatus>());
        QVERIFY(!status()->isVisible());
        QVERIFY(!status()->cmdClose->isEnabled());
        QVERIFY(dialogs.shown.isEmpty());
    }

    // The Disconnect setting decides how the window goes: 0 hides it and 1 unloads it. The third
    // row repeats the first with the store held at the end of the run.
    void closeWhenDone_data()
    {
        QTest::addColumn<int>("disconnect");
        QTest::addColumn<bool>("endFails");
        QTest::addColumn<bool>("unloaded");
        QTest::newRow("close when done: hidden") << 0 << false << false;
        QTest::newRow("disconnect when done: unloaded") << 1 << false << true;
        QTest::newRow("a failing end of run still closes") << 0 << true << false;
    }

    // Ticks the box that closes the window while the run is going, then waits for the window to go
    // by itself, also when the last steps of the run fail.
    void closeWhenDone()
    {
        QFETCH(int, disconnect);
        QFETCH(bool, endFails);
        QFETCH(bool, unloaded);
        DovecotServer pop;
        QVERIFY2(startWithOneMessage(pop, "Closing"), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", 0}}, "127.0.0.1", 1,
                 [&](Db::Recordset& c) { c.setField("Disconnect", disconnect); });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        // The end of the run fails: the store is held by another process from the
        // moment the message is stored until after the window's end steps.
        TestSupport::StoreLock lock;
        bool locked = false;
        QObject scope; // context of the connections to this test's locals: they end with it
        if (endFails)
            connect(status()->mMail1, &MailControl::Done, &scope, [&] {
                // The quit state comes after the message has been stored and committed, so the
                // lock hits the end steps and not the mail. The locked flag keeps a later Done in
                // that state from taking it again.
                if (!locked && Globals::MailState == Globals::mailStatePopQuit)
                    locked = lock.take(App::programFile("ann.qdt"), "pw", 11000);
            });
        w->mnuGetMail->trigger();
        QVERIFY(status()->isVisible());
        // Called directly because the window may not become active on a test display, and the
        // caption checked next is expected from it.
        status()->Form_Activate(); // as when it became active
        QCOMPARE(status()->chkClose->text(), disconnect ? QString("Disconnect when done.") : QString("Close when done."));
        // The box may be ticked already. When it is not, the click must also save the choice in
        // the Config row, which is read back at once.
        if (!status()->chkClose->isChecked()) {
            QTest::mouseClick(status()->chkClose, Qt::LeftButton);
            Globals::ConfigRS->MoveFirst();
            QCOMPARE(Globals::ConfigRS->integer("CloseStatus"), 1);
        }
        QVERIFY(status()->chkClose->isChecked());
        // Both conditions are needed, as the state turns idle before the window has to be gone.
        // isLoaded is tested first, so status() is not asked for a window that has been unloaded.
        QTRY_VERIFY_WITH_TIMEOUT(Globals::MailState == Globals::mailStateIdle &&
                                     (!Forms::isLoaded<frmMailStatus>() || !status()->isVisible()),
                                 30000);
        // The store can be read only after the other process has let it go; where no lock was
        // taken there is nothing to wait for.
        QVERIFY(lock.waitReleased(15000));
        QCOMPARE(stored("ann@example.org").size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!Forms::isLoaded<frmMailStatus>() || !status()->isVisible(), 5000);
        // Tells hidden from unloaded, which the waits above accept alike.
        QCOMPARE(Forms::isLoaded<frmMailStatus>(), !unloaded);
        if (endFails) {
            QVERIFY(locked);
            // The failure has to be reported, and each box must be the retrieval error and nothing
            // unrelated. The error log must name the handler it happened in.
            QVERIFY(!dialogs.messages().isEmpty());
            for (const QString& m : dialogs.messages())
                QVERIFY2(m.startsWith("Error Getting Mail: "), qPrintable(m));
            QVERIFY(TestSupport::errlog().contains("frmMailStatus.mMail1_Done"));
        } else {
            QVERIFY(dialogs.shown.isEmpty());
        }
    }

    // Covers the ways an entry is found: the sole entry, the default from the settings, and the
    // choice in frmRAS, ended by OK or by Save.
    void dialUp_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("dialupSetting");
        QTest::addColumn<QString>("dialled");
        QTest::addColumn<bool>("save"); // the chooser's Save instead of OK, on the last entry
        QTest::newRow("one entry, no default") << QStringList{"Modem"} << "" << "Modem" << false;
        QTest::newRow("default entry") << QStringList{"Modem", "Office"} << "Office" << "Office" << false;
        QTest::newRow("chooser") << QStringList{"Modem", "Office"} << "" << "Modem" << false;
        QTest::newRow("chooser, saved") << QStringList{"Modem", "Office"} << "" << "Office" << true;
    }

    // Runs the retrieval with Network 0, so that a connection must be dialled first, on a phone
    // book that records the dialled names and opens no real line.
    void dialUp()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, dialupSetting);
        QFETCH(QString, dialled);
        QFETCH(bool, save);
        DovecotServer pop;
        QVERIFY2(startWithOneMessage(pop, "Dialled in"), qPrintable(pop.errorText()));
        // The phone book is one instance for the whole program, so it is set up before the log-in
        // for the program to find its entries.
        ScriptedPhoneBook::instance().setAvailable(true);
        ScriptedPhoneBook::instance().setEntries(entries);
        makeUser({{"ann@example.org", "ann", "annpw", 0}}, "127.0.0.1", 0,
                 [&](Db::Recordset& c) { c.setField("Dialup", dialupSetting); });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        QCOMPARE(Globals::Network, int16_t(0));
        bool chooserShown = false;
        // The answer is prepared only if the chooser is expected: no default and more than one
        // entry. In the other rows chooserShown stays false, which is compared further down.
        if (dialupSetting.isEmpty() && entries.size() > 1)
            TestSupport::onModal<frmRAS>([&](frmRAS* r) {
                chooserShown = true;
                QCOMPARE(r->lstEntries->count(), entries.size());
                if (save) {
                    // Picks the last entry, "Office", because the first is selected from the
                    // start: saving "Modem" would not show whether the selection was used.
                    r->lstEntries->setCurrentRow(r->lstEntries->count() - 1);
                    QTest::mouseClick(r->cmdSave, Qt::LeftButton);
                } else {
                    r->cmdOK->click(); // the first entry, selected from the start
                }
            });
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(chooserShown, dialupSetting.isEmpty() && entries.size() > 1);
        // The whole list is compared, so the right entry must have been dialled, and dialled once.
        QCOMPARE(ScriptedPhoneBook::instance().dialled(), QStringList({dialled}));
        QCOMPARE(stored("ann@example.org").size(), 1);
        QCOMPARE(status()->mRAS1->ConnectionState(), 8192);
        // Only Save keeps the choice for the next run, in the stored Config row.
        auto config = Globals::UserMailDB->openTable("Config");
        config->MoveFirst();
        // After OK the setting stays empty and the chooser would come up again next time; after
        // Save it holds "Office". A default that was already set is left as it was.
        QCOMPARE(config->text("Dialup"), save ? dialled : dialupSetting);
    }

    // Cancelling the chooser gives up the whole run before anything is dialled, so no server is
    // set up here.
    void dialUpChooserCancelStopsTheRun()
    {
        ScriptedPhoneBook::instance().setAvailable(true);
        ScriptedPhoneBook::instance().setEntries({"Modem", "Office"});
        makeUser({{"ann@example.org", "ann", "annpw", 0}}, "127.0.0.1", 0);
        ScriptedDialogs dialogs;
        frmMain* w = TestSupport::logIn("ann", "pw");
        QVERIFY(w);
        TestSupport::onModal<frmRAS>([](frmRAS* r) { r->cmdCancel->click(); });
        w->mnuGetMail->trigger();
        // The run does not get going, so there is no end to wait for; the short wait lets anything
        // still queued come up before the checks.
        QTest::qWait(50);
        QVERIFY(ScriptedPhoneBook::instance().dialled().isEmpty());
        QCOMPARE(Globals::MailState, int16_t(Globals::mailStateIdle));
        // The flag of a cancelled choice must be back at 0, or it would still stand when the user
        // tries again.
        QCOMPARE(Globals::DialupCancelled, int16_t(0));
        // No trace may be left in the windows either: the status window is not loaded and the
        // status bar text is empty.
        QVERIFY(!Forms::isLoaded<frmMailStatus>());
        QCOMPARE(w->StatusBar1Panels[0]->text(), QString());
    }

    // Two reasons for having no entry, with the same result expected: the phone book cannot be
    // reached, or it can and is empty.
    void noDialUpEntryGoesOnAsOnALan_data()
    {
        QTest::addColumn<bool>("phoneBook"); // NetworkManager reachable, with no dial-up entry
        QTest::newRow("no phone book") << false;
        QTest::newRow("empty phone book") << true;
    }

    // The settings ask for dial-up, but there is nothing to dial. The run must go on over the
    // existing network instead of stopping with an error.
    void noDialUpEntryGoesOnAsOnALan()
    {
        QFETCH(bool, phoneBook);
        DovecotServer pop;
        QVERIFY2(startWithOneMessage(pop, "No modem"), qPrintable(pop.errorText()));
        ScriptedPhoneBook::instance().setAvailable(phoneBook);
        ScriptedPhoneBook::instance().setEntries({});
        // "Network (LAN)" unticked, as it is by default.
        makeUser({{"ann@example.org", "ann", "annpw", 0}}, "127.0.0.1", 0);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QVERIFY(ScriptedPhoneBook::instance().dialled().isEmpty());
        QCOMPARE(stored("ann@example.org").size(), 1);
        // The user is not told that no entry was found, since the mail could be fetched all the
        // same.
        QVERIFY2(dialogs.shown.isEmpty(), qPrintable(dialogs.messages().join("|")));
    }

    // With two entries and no default the chooser would normally open. A connection that is
    // already up decides the matter, so no answer for a chooser is prepared here.
    void alreadyConnectedEntryIsUsedWithoutDialling()
    {
        DovecotServer pop;
        QVERIFY2(startWithOneMessage(pop, "Up already"), qPrintable(pop.errorText()));
        ScriptedPhoneBook::instance().setAvailable(true);
        ScriptedPhoneBook::instance().setEntries({"Modem", "Office"});
        // "Office" is the second entry, so the program must look through the connections and not
        // just at the first one.
        ScriptedPhoneBook::instance().setConnected("Office", true);
        makeUser({{"ann@example.org", "ann", "annpw", 0}}, "127.0.0.1", 0);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QVERIFY(ScriptedPhoneBook::instance().dialled().isEmpty());
        QCOMPARE(stored("ann@example.org").size(), 1);
    }

    // What is stored is what the server sent, byte for byte, whatever the message's form.
    void storedFormIsTheServersBytes()
    {
        // Builds one References line of 60 ids: ten of 18 characters and fifty of 19, together
        // 1130. That is beyond the 998 characters the mail format allows for a line, so any
        // folding or cutting would show.
        QByteArray refs;
        for (int i = 0; i < 60; ++i)
            refs += "<ref" + QByteArray::number(i) + "@example.org>";
        // The forms cover raw 8-bit text, bare LF line ends, an overlong header, header lines
        // without a colon, a signed message with odd spacing, and lines starting with dots. The
        // literals are split after \xdf because the following e would be read as one more hex
        // digit.
        const QList<QByteArray> forms = {
            "From: J\xfcrgen <j@example.de>\r\nSubject: Gr\xfc\xdf" "e\r\n\r\nS\xfc\xdf" "e aus K\xf6ln\r\n",
            "From: a@example.org\nSubject: lf\n\nline one\nline two\n",
            "From: a@example.org\r\nReferences: " + refs + "\r\nSubject: long\r\n\r\nbody\r\n",
            "From: a@b\r\nSubject: s\r\nline one\r\nline two\r\n\r\nrest\r\n",
            "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=sel;\r\n"
            "\th=from:to:subject; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
            "\tb=dzdVyOfAKCdLXdJOc9G2q8LoXSlEniSbav+yuU4zGeeruD00lszZVoG4ZHRNiYzR\r\n"
            "From:   Joe  <joe@example.org>\r\nSubject:  Is dinner ready?\r\n"
            "Content-Type: text/plain;charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nJo\xc3\xab.\r\n",
            "From: a@example.org\r\nSubject: dots\r\n\r\n.leading dot\r\n..two dots\r\n.\r\nend\r\n",
        };
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        // The messages are added in list order, and the comparison below relies on the stored rows
        // having the same order.
        for (const QByteArray& f : forms)
            pop.addMessage("ann", f);
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", 1}}, "127.0.0.1", 1);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(pop.messageCount("ann"), 0);

        auto rs = Globals::UserMailDB->openWhere("Email", "Folder", "ann@example.org");
        // The count is checked first, so the loop does not step past the last row if a message was
        // left out.
        QCOMPARE(rs->RecordCount(), int(forms.size()));
        for (const QByteArray& f : forms) {
            // The server keeps LF files and sends them with CRLF line ends.
            QByteArray sent = f;
            // Messages that already contain CRLF are left alone: replacing their LF as well would
            // turn "\r\n" into "\r\r\n".
            if (!sent.contains("\r\n"))
                sent.replace("\n", "\r\n");
            // The store keeps one character per byte, so toLatin1 gives the bytes back. The UTF-8
            // pair \xc3\xab is two characters here and becomes the same two bytes again. The dots
            // doubled by POP3 for the transfer must have been reduced to the original ones.
            QCOMPARE(rs->text("FullMessage").toLatin1(), sent);
            rs->MoveNext();
        }
        rs->MoveFirst();
        // The raw bytes of the first message are read as Latin-1 for the list: \xfc is ü and \xdf
        // is ß, which gives "Grüße".
        QCOMPARE(rs->text("Subject"), QString("Grüße"));
        QCOMPARE(rs->text("From"), QString("Jürgen <j@example.de>"));
    }
};

// The .moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header; without it the meta-object code that finds the test functions would not be
// linked.
QUILLET_TEST_MAIN(TestRetrieval)
#include "tst_retrieval.moc"
