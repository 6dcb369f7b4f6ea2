// The windows around a retrieval run, driven as a user does through a real log-in
// against a real Dovecot on loopback: the account selection dialog, the fresh-mail
// list, the status window's summary lines and its dial-up side (a scripted phone book).
#include "RetrievalFixture.h"

#include "platform/dialup/DialupControl.h"
#include "platform/dialup/ScriptedPhoneBook.h"
#include "compose/frmNewMail.h"
#include "retrieve/frmFreshMail.h"
#include "retrieve/frmMailSelect.h"
#include "retrieve/frmRAS.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

using namespace RetrievalFixture;

namespace {

// A user "ann" with these accounts, all selected; copies are stored again.
void makeUser(const QList<Account>& accounts, int network, const std::function<void(Db::Recordset&)>& config = {})
{
    // The caller's config runs after NoDuplicates is set, so a field it sets wins. With duplicates
    // stored, a message fetched twice shows up as two rows in its folder, which the counts in the
    // cases below rely on.
    RetrievalFixture::makeUser(accounts, "127.0.0.1", network, [&](Db::Recordset& c) {
        c.setField("NoDuplicates", 0);
        if (config)
            config(c);
    });
}

// Three accounts with one message each, nothing deleted on the server: a second
// pass over an account would store its message twice.
QList<Account> threeAccounts(DovecotServer& pop)
{
    QList<Account> accounts;
    // Declaring name as a QString converts the literals, so name + "pw" joins strings instead of
    // adding two char pointers, which would not compile.
    for (const QString name : {"ann", "bob", "cat"}) {
        pop.addUser(name, name + "pw");
        pop.addMessage(name, message(name + "1@x", "For " + name));
        accounts << Account{name + "@example.org", name, name + "pw", 0};
    }
    return accounts;
}

// Collects the Subject of the rows whose Folder matches, in the order the recordset delivers them.
// A folder without rows, or one that does not exist, gives an empty list, so "nothing was fetched"
// can be compared directly.
QStringList storedSubjects(const QString& folder)
{
    QStringList out;
    auto rs = Globals::UserMailDB->openWhere("Email", "Folder", folder);
    for (; !rs->isEOF(); rs->MoveNext())
        out << rs->text("Subject");
    return out;
}

// Looks at the first row of the folder only. The result -1 means that the folder holds no message,
// so a comparison with 0 proves both that a message is there and that it is unread.
int storedRead(const QString& folder)
{
    auto rs = Globals::UserMailDB->openWhere("Email", "Folder", folder);
    return rs->isEOF() ? -1 : rs->integer("Read");
}

// Row texts from top to bottom, so comparing the result checks the order of the list as well as
// its content.
QStringList rows(QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Clicks the first row whose text matches exactly. The QVERIFY2 here leaves just this helper: the
// test is marked as failed, but its caller runs on after the call.
void clickRow(QListWidget* list, const QString& text)
{
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(text));
    // visualItemRect() is in viewport coordinates, so a row scrolled out of sight would put the
    // click outside the visible area.
    list->scrollToItem(found.first());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.first()).center());
}

// The folder of the tree node that CurrentFolderNode names.
QString folderInHand(frmMain* w)
{
    // Only top-level nodes are searched. An empty result means that none carries the current key,
    // and the callers check for that before they compare folders.
    for (int i = 0; i < w->tvwFolders->topLevelItemCount(); ++i)
        if (w->ExtractTVWKey(w->tvwFolders->topLevelItem(i)) == Globals::CurrentFolderNode)
            return frmMain::FolderName(w->tvwFolders->topLevelItem(i));
    return QString();
}

// Finds the button by the number kept in its action's data, not by its place on the toolbar. Null
// entries in the list are skipped. Callers use the result unchecked, so the tag must exist: 7
// opens the account selection, 2 the compose window, 8 the fresh-mail list.
QAction* toolbarButton(frmMain* w, int tag)
{
    for (QAction* b : w->Toolbar1Buttons)
        if (b && b->data().toInt() == tag)
            return b;
    return nullptr;
}

// The account selection dialog opened from the toolbar, as the user sees it.
frmMailSelect* openSelectDialog(frmMain* w)
{
    // The dialog is hidden rather than unloaded when it is done, so a second call in the same
    // log-in can meet the same window. The wait below runs the event loop, which means that
    // signals of a run under way can arrive during this call.
    toolbarButton(w, 7)->trigger();
    frmMailSelect* d = Forms::get<frmMailSelect>();
    // A display without a window manager may not activate it again once hidden.
    if (!QTest::qWaitFor([d] { return d->isActiveWindow(); }, 1000))
        d->Form_Activate();
    return d;
}

// Clears the selection first, so the result does not depend on what was selected on opening. The
// clicks carry no modifier key, so {2, 0} ends with both rows selected only because clicks in this
// list add up.
void selectRows(frmMailSelect* d, const QList<int>& clicked)
{
    QTest::mouseClick(d->cmdSelectNone, Qt::LeftButton);
    // The row number is turned into its text and looked up again, which works as long as no two
    // accounts share an address.
    for (int row : clicked)
        clickRow(d->lstAccountSelect, d->lstAccountSelect->item(row)->text());
}

// Walks the rows from the top, so the result is ascending whatever the click order: clicks on 2
// and then 0 read back as {0, 2}.
QList<int> selectedRows(frmMailSelect* d)
{
    QList<int> out;
    for (int i = 0; i < d->lstAccountSelect->count(); ++i)
        if (d->lstAccountSelect->item(i)->isSelected())
            out << i;
    return out;
}

// Only the first MailBoxTotal entries of SelectedAccounts count as chosen; what lies behind them
// is cut off. A negative total is raised to 0 because mid() takes a length of -1 as "up to the
// end" and would return the whole list.
QList<int16_t> selectedInMemory()
{
    return Globals::SelectedAccounts.mid(0, std::max<int>(0, Globals::MailBoxTotal));
}

// Does nothing unless QUILLET_SCREENSHOT_DIR is set, so a normal run does not pay for the wait.
// The wait keeps the event loop going so that the window can paint. The directory must exist:
// save() does not create it, and a failed save does not fail the test.
void screenshot(QWidget* w, const QString& name)
{
    if (const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QTest::qWait(300);
        w->grab().save(dir + "/" + name + ".png");
    }
}

} // namespace

// Drives the windows with real clicks and keys and then checks three places: what the window
// shows, what Globals holds and what the user's mail database stored. The cases keep one order:
// fill the mailboxes, start the server, write the user, set up the scripted dialogs, log in to the
// server's port. chooserDeclined needs no server because its run stops before any mail is fetched.
// Modal windows block the call that opens them, so what to do in them is registered beforehand
// with onModal.
class TestRetrievalDialogs : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around every data row, not just around every test function,
    // so one row cannot hand its state to the next.
    void init() { startRetrievalCase(); }
    void cleanup() { endRetrievalCase(); }

    // ------------------------------------------------------ account selection

    void selectDialogChoosesTheAccountsOfARun_data()
    {
        // An empty "clicked" leaves the selection as the dialog opened it. "summary" also tells
        // which accounts must have been fetched, since the test derives the expected folders from
        // it.
        QTest::addColumn<QString>("selected"); // the stored default list
        QTest::addColumn<QList<int>>("shown"); // rows selected on opening
        QTest::addColumn<QList<int>>("clicked");
        QTest::addColumn<QStringList>("summary");
        QTest::newRow("default list r0r2") << "r0r2" << QList<int>{0, 2} << QList<int>{}
                                           << QStringList{"ann@example.org has NEW MAIL!",
                                                          "cat@example.org has NEW MAIL!"};
        // There are three rows, 0 to 2, so the 7 has no row of its own and is shown as row 2.
        // Together with r1 that gives bob and cat.
        QTest::newRow("a deleted position selects the last row")
            << "r1r7" << QList<int>{1, 2} << QList<int>{} << QStringList{"bob@example.org has NEW MAIL!",
                                                                        "cat@example.org has NEW MAIL!"};
        // Clicked 2 then 0: account 0 is checked first.
        QTest::newRow("account order, not click order")
            << "r1" << QList<int>{1} << QList<int>{2, 0}
            << QStringList{"ann@example.org has NEW MAIL!", "cat@example.org has NEW MAIL!"};
    }

    // Opens the dialog on a stored default list, optionally changes the choice, starts the run
    // from the dialog's own button and checks that just the chosen accounts were fetched.
    void selectDialogChoosesTheAccountsOfARun()
    {
        QFETCH(QString, selected);
        QFETCH(QList<int>, shown);
        QFETCH(QList<int>, clicked);
        QFETCH(QStringList, summary);
        DovecotServer pop;
        const QList<Account> accounts = threeAccounts(pop);
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser(accounts, 1, [&](Db::Recordset& c) {
            c.setField("Selected", selected);
            // The total has to agree with the list. Each entry starts with one "r", so "r0r2" and
            // "r1r7" give 2 and "r1" gives 1.
            c.setField("MailBoxTotal", int(selected.count('r')));
        });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        Globals::NewMailArrived = 1; // from an earlier run: this start leaves it

        frmMailSelect* d = openSelectDialog(w);
        QVERIFY(d->isVisible());
        QCOMPARE(rows(d->lstAccountSelect),
                 QStringList({"ann@example.org", "bob@example.org", "cat@example.org"}));
        // Checked before any click, because this is the selection that comes from the stored list
        // alone.
        QCOMPARE(selectedRows(d), shown);
        if (!clicked.isEmpty())
            selectRows(d, clicked);
        screenshot(d, "select-dialog");
        QTest::mouseClick(d->cmdGetMail, Qt::LeftButton);
        QVERIFY(!d->isVisible());
        QVERIFY(Forms::isLoaded<frmMailSelect>()); // hidden, not unloaded
        QVERIFY(status()->isVisible());
        QCOMPARE(Globals::NewMailArrived, int16_t(1));
        QVERIFY(runEnded());

        QCOMPARE(RetrievalFixture::summary(status()), summary);
        // Accounts left out must have an empty folder. For "r0r2", ann and cat hold one message
        // each and bob none, although a message waits for him on the server.
        for (const Account& a : accounts) {
            const bool checked = summary.contains(a.address + " has NEW MAIL!");
            QCOMPARE(storedSubjects(a.address), checked ? QStringList{"For " + a.user} : QStringList{});
        }
        QVERIFY(dialogs.shown.isEmpty());
        // The choice holds in memory for the log-in, never in the stored settings.
        Globals::ConfigRS->MoveFirst();
        QCOMPARE(Globals::ConfigRS->text("Selected"), selected);
    }

    void selectDialogWithoutAChoice_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Get Mail: refused, the dialog stays") << "getmail";
        QTest::newRow("OK: the next Get Mail refuses") << "ok";
        QTest::newRow("Cancel: nothing taken") << "cancel";
    }

    // The user starts with the three accounts selected, and the choice is then emptied in the
    // dialog. The three ways out differ in when the empty choice is refused and in whether it
    // reaches memory.
    void selectDialogWithoutAChoice()
    {
        QFETCH(QString, button);
        DovecotServer pop;
        const QList<Account> accounts = threeAccounts(pop);
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser(accounts, 1);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        const QString refusal = "Select Accounts to Retrieve First!";
        // A value other than 0, so that the Cancel branch can see it set back to 0.
        Globals::CurrentAccount = 2;
        frmMailSelect* d = openSelectDialog(w);
        QTest::mouseClick(d->cmdSelectNone, Qt::LeftButton);
        QCOMPARE(selectedRows(d), QList<int>{});
        if (button == "getmail") {
            QTest::mouseClick(d->cmdGetMail, Qt::LeftButton);
            QCOMPARE(dialogs.messages(), QStringList({refusal}));
            QVERIFY(d->isVisible());
            // The empty choice is already in memory although the run was refused: the refusal does
            // not restore the former list.
            QCOMPARE(Globals::MailBoxTotal, int16_t(0));
            QVERIFY(!status()->isVisible());
        } else if (button == "ok") {
            // OK accepts the empty choice without a message. The refusal comes with the next Get
            // Mail, from the main window this time.
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
            QVERIFY(!d->isVisible());
            QCOMPARE(Globals::MailBoxTotal, int16_t(0));
            w->mnuGetMail->trigger();
            QCOMPARE(dialogs.messages(), QStringList({refusal}));
        } else {
            // Cancelling is done with the Esc key. Nothing was selected in the dialog at that
            // moment, yet the list in memory must still name the three accounts.
            QTest::keyClick(d, Qt::Key_Escape);
            QVERIFY(!d->isVisible());
            QCOMPARE(selectedInMemory(), (QList<int16_t>{0, 1, 2}));
            QCOMPARE(Globals::CurrentAccount, int16_t(0));
            // Opening again shows the list in memory.
            d = openSelectDialog(w);
            QCOMPARE(selectedRows(d), (QList<int>{0, 1, 2}));
            QVERIFY(dialogs.shown.isEmpty());
        }
        QCOMPARE(storedSubjects("ann@example.org"), QStringList{});
    }

    void selectDialogDuringARunLeavesTheRunAlone_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QList<int>>("chosen");
        QTest::newRow("Get Mail, the last account") << "getmail" << QList<int>{2};
        QTest::newRow("Get Mail, the two later accounts") << "getmail" << QList<int>{1, 2};
        QTest::newRow("OK, the last account") << "ok" << QList<int>{2};
    }

    // Changes the selection from inside a run. The run must finish the list it started with, and
    // the new choice must apply to the run after it. A second run is then started to prove the
    // latter.
    void selectDialogDuringARunLeavesTheRunAlone()
    {
        QFETCH(QString, button);
        QFETCH(QList<int>, chosen);
        DovecotServer pop;
        const QList<Account> accounts = threeAccounts(pop);
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser(accounts, 1);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);

        // The choice is made while the first account's mail comes in.
        bool chose = false;
        QObject scope; // context of the connections to this test's locals: they end with it
        // Done is acted on once, at the first one that arrives in the transfer state. Waiting for
        // that state puts the choice after the log-on of the first account, with the other two
        // still to come.
        connect(status()->mMail1, &MailControl::Done, &scope, [&] {
            if (chose || Globals::MailState != Globals::mailStateTransfer)
                return;
            // Set before the dialog opens, because openSelectDialog runs the event loop while it
            // waits. Another Done arriving there would otherwise enter this block again.
            chose = true;
            frmMailSelect* d = openSelectDialog(w);
            selectRows(d, chosen);
            QTest::mouseClick(button == "ok" ? d->cmdOK : d->cmdGetMail, Qt::LeftButton);
            // A QVERIFY in this lambda ends the lambda, not the test function, which is why chose
            // is checked again after the run.
            QVERIFY(!d->isVisible());
        });
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QTest::qWait(200); // a second run would be under way by now
        QVERIFY(chose);
        QVERIFY(status()->isVisible());
        QCOMPARE(Globals::MailState, int16_t(Globals::mailStateIdle));

        // The run finished its own three accounts, each message once in its folder.
        QCOMPARE(RetrievalFixture::summary(status()), QStringList({"ann@example.org has NEW MAIL!", "bob@example.org has NEW MAIL!",
                                                        "cat@example.org has NEW MAIL!"}));
        // Since copies are stored again, an account visited twice would show its subject twice
        // here, and a skipped one would give an empty list.
        for (const Account& a : accounts)
            QCOMPARE(storedSubjects(a.address), QStringList{"For " + a.user});
        QVERIFY(dialogs.shown.isEmpty());

        // The choice is for the next run.
        QList<int16_t> expect;
        for (int r : chosen)
            expect << int16_t(r);
        // Holds for OK and Get Mail alike: during a run both just record the choice. For {1, 2}
        // the list in memory is 1, 2 with a total of 2.
        QCOMPARE(selectedInMemory(), expect);
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QStringList next;
        for (int r : chosen)
            next << accounts[r].address + " has NEW MAIL!";
        QCOMPARE(RetrievalFixture::summary(status()), next);
        // ann is position 0 and is in none of the choices, so her folder must not grow in the
        // second run. The chosen accounts are not checked this way, because their messages stayed
        // on the server and may be stored a second time.
        QCOMPARE(storedSubjects("ann@example.org").size(), 1);
    }

    // The compose window writes CurrentAccount (its sending account); a run under
    // way keeps its own place in its list.
    void composingDuringARunLeavesTheRunAlone_data()
    {
        // The first row lets the default sender decide the account, the second picks one by hand.
        // They write 0 and 2 to CurrentAccount while the run is at its first account.
        QTest::addColumn<QString>("defaultSend");
        QTest::addColumn<int>("picked"); // the account picked in the compose window, -1 none
        QTest::newRow("default sender is the first account") << "ann@example.org" << -1;
        QTest::newRow("the last account picked") << "" << 2;
    }

    // Opens the compose window in the middle of the first account's transfer. If the run took its
    // place from CurrentAccount, the 2 written by the second row would make it pass over bob, and
    // his summary line and message would be missing.
    void composingDuringARunLeavesTheRunAlone()
    {
        QFETCH(QString, defaultSend);
        QFETCH(int, picked);
        DovecotServer pop;
        const QList<Account> accounts = threeAccounts(pop);
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser(accounts, 1, [&](Db::Recordset& c) { c.setField("DefaultSend", defaultSend); });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        bool composed = false;
        QObject scope; // context of the connections to this test's locals: they end with it
        connect(status()->mMail1, &MailControl::Done, &scope, [&] {
            if (composed || Globals::MailState != Globals::mailStateTransfer)
                return;
            // Set first, so that a later Done of the same run does not open the compose window
            // again.
            composed = true;
            toolbarButton(w, 2)->trigger(); // "New"
            frmNewMail* compose = Forms::get<frmNewMail>();
            QVERIFY(compose->isVisible());
            if (picked >= 0)
                compose->cmbAccountSelect->setCurrentIndex(picked);
            // Makes sure that the shared value was really written during the run; without this the
            // case could pass without testing anything. A pick of 2 gives 2, no pick gives the
            // default sender at 0.
            QCOMPARE(Globals::CurrentAccount, int16_t(picked >= 0 ? picked : 0));
        });
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        // Leaves time for a stray extra pass to store its messages before they are counted.
        QTest::qWait(200);
        QVERIFY(composed);
        QCOMPARE(RetrievalFixture::summary(status()), QStringList({"ann@example.org has NEW MAIL!", "bob@example.org has NEW MAIL!",
                                                                   "cat@example.org has NEW MAIL!"}));
        for (const Account& a : accounts)
            QCOMPARE(storedSubjects(a.address), QStringList{"For " + a.user});
        QVERIFY(dialogs.shown.isEmpty());
    }

    // ------------------------------------------------------ summary lines

    void summaryLineClick_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("listed"); // the folder shown afterwards, "" for the folder in hand
        QTest::newRow("the line's folder") << "ann@example.org has NEW MAIL!" << "ann@example.org";
        // An empty mailbox has no folder yet: the folder in hand is shown again.
        QTest::newRow("no folder for the line") << "bob@example.org has no mail waiting." << "";
    }

    // A click on a summary line must bring up the folder it speaks of and take back the new-mail
    // marks, even when the line has no folder.
    void summaryLineClick()
    {
        QFETCH(QString, line);
        QFETCH(QString, listed);
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addUser("bob", "bobpw");
        pop.addMessage("ann", message("a1@x", "For ann"));
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", 0}, {"bob@example.org", "bob", "bobpw", 0}}, 1);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(Globals::NewMailArrived, int16_t(1));
        // value(0) yields 0 when the list is empty, so a run that did not fill the list fails the
        // comparison instead of stopping the program at an index check.
        QCOMPARE(Globals::AccountHadMail.value(0), int16_t(1));
        // The user looks at "Sent" meanwhile.
        clickNode(w->tvwFolders, "Sent");
        // Moving to "Sent" first makes the click matter: ann's folder cannot be the current one by
        // chance when it is checked below.
        QCOMPARE(frmMain::FolderName(w->tvwFolders->currentItem()), QString("Sent"));

        // Read before the click, because the click may change CurrentFolderNode and the expected
        // value would then follow the result it is meant to check.
        if (listed.isEmpty())
            listed = folderInHand(w);
        QVERIFY(!listed.isEmpty());
        clickRow(status()->lstBoxes, line);
        QCOMPARE(frmMain::FolderName(w->tvwFolders->currentItem()), listed);
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), int(storedSubjects(listed).size()));
        QCOMPARE(Globals::NewMailArrived, int16_t(0));
        // The comparison covers the length too: the list has three entries here although the user
        // has two accounts, and the entry set for ann is back to 0.
        QCOMPARE(Globals::AccountHadMail, QList<int16_t>({0, 0, 0}));
        QVERIFY(status()->isVisible());
        QVERIFY(dialogs.shown.isEmpty());
    }

    // ------------------------------------------------------ the fresh-mail list

    void freshMailList_data()
    {
        // "shown" has two special values: "=" is replaced in the test by the folder in hand, and
        // an empty text means that the tree must stay where it was, which is allowed for the
        // cancelling rows only.
        QTest::addColumn<QStringList>("withMail"); // accounts whose mailbox holds a message
        QTest::addColumn<QString>("deleteFolder"); // deleted by the user after the run
        QTest::addColumn<QString>("click");        // a row, or "cancel", "esc", "close box"
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("shown"); // folder listed afterwards; "=" the folder in hand, "" unchanged
        QStringList both{"zed", "amy"};
        QTest::newRow("one of two") << both << "" << "zed@example.org" << QStringList{"amy@example.org"}
                                    << "zed@example.org";
        QTest::newRow("the last one") << QStringList{"amy"} << "" << "amy@example.org" << QStringList{}
                                      << "amy@example.org";
        for (const char* how : {"cancel", "esc", "close box"})
            QTest::newRow(how) << both << "" << how << QStringList{"amy@example.org", "zed@example.org"} << "";
        // No node matches: the folder in hand is shown, the row still goes.
        QTest::newRow("a folder deleted after the run")
            << both << "zed@example.org" << "zed@example.org" << QStringList{"amy@example.org"} << "=";
    }

    // Fetches mail, optionally deletes a folder, opens the fresh-mail list and either clicks a row
    // or leaves the list. Afterwards the list, the toolbar button, the window icon, the tree and
    // the read flags must agree on which accounts still have fresh mail.
    void freshMailList()
    {
        QFETCH(QStringList, withMail);
        QFETCH(QString, deleteFolder);
        QFETCH(QString, click);
        QFETCH(QStringList, left);
        QFETCH(QString, shown);
        DovecotServer pop;
        QList<Account> accounts;
        // The accounts are created as zed, then amy, so the order the list shows, amy before zed,
        // cannot come from the account order.
        for (const QString name : {"zed", "amy"}) {
            pop.addUser(name, name + "pw");
            if (withMail.contains(name))
                pop.addMessage(name, message(name + "1@x", "For " + name));
            accounts << Account{name + "@example.org", name, name + "pw", 0};
        }
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser(accounts, 1);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        QAction* freshButton = toolbarButton(w, 8);
        QVERIFY(!freshButton->isEnabled());
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QVERIFY(freshButton->isEnabled());
        // QIcon has no comparison operator; equal cache keys mean that both are the same icon.
        QCOMPARE(w->windowIcon().cacheKey(), w->ImageList2.ListImages(frmMain::imgNewMail).cacheKey());
        if (!deleteFolder.isEmpty()) {
            clickNode(w->tvwFolders, deleteFolder);
            // The answers are queued before the trigger because the questions are asked while it
            // runs. verify() then checks the script, and clear() keeps these two questions out of
            // the final check that no dialog was shown.
            dialogs.answerYes();
            dialogs.answerYes();
            w->mnuDeleteFolder->trigger();
            QVERIFY(dialogs.verify());
            dialogs.clear();
        }
        // Taken after the deletion, so it names the folder that is current when the list opens.
        const QString before = frmMain::FolderName(w->tvwFolders->currentItem());
        if (shown == "=")
            shown = folderInHand(w);
        const bool cancelled = click == "cancel" || click == "esc" || click == "close box";
        QVERIFY(!shown.isEmpty() || cancelled);

        QStringList rowsShown;
        QString title;
        // The hook is registered before the button is triggered, since the trigger does not return
        // while the modal list is open. Rows and title are copied into locals because the window
        // may be gone once the hook has acted.
        TestSupport::onModal<frmFreshMail>([&](frmFreshMail* f) {
            rowsShown = rows(f->lstFreshMail);
            title = f->windowTitle();
            screenshot(f, "fresh-mail");
            if (click == "cancel")
                QTest::mouseClick(f->cmdCancel, Qt::LeftButton);
            else if (click == "esc")
                QTest::keyClick(f->lstFreshMail, Qt::Key_Escape);
            else if (click == "close box")
                f->close();
            else
                clickRow(f->lstFreshMail, click);
        });
        freshButton->trigger();
        // No hook left over means that the list really opened; otherwise the hook would still be
        // waiting and the checks below would look at empty locals.
        QCOMPARE(Forms::pendingModalHooks(), 0);
        QCOMPARE(title, QString("Fresh Mail!"));
        QStringList sorted = withMail;
        for (QString& n : sorted)
            n += "@example.org";
        sorted.sort();
        QCOMPARE(rowsShown, sorted);
        // deleteLater() takes effect only when the event loop handles it. Delivering those events
        // here removes an unloaded window before isLoaded is asked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // Emptied, the list is unloaded and the new-mail signs go; otherwise it is
        // only hidden and keeps its rows.
        QCOMPARE(Forms::isLoaded<frmFreshMail>(), !left.isEmpty());
        if (!left.isEmpty()) {
            QVERIFY(!Forms::get<frmFreshMail>()->isVisible());
            QCOMPARE(rows(Forms::get<frmFreshMail>()->lstFreshMail), left);
        }
        // Button and icon go together: both stay in the new-mail state while one row is left, and
        // both return to normal when the last one is clicked.
        QCOMPARE(freshButton->isEnabled(), !left.isEmpty());
        QCOMPARE(w->windowIcon().cacheKey(),
                 w->ImageList2.ListImages(left.isEmpty() ? frmMain::imgNormal : frmMain::imgNewMail).cacheKey());

        if (shown.isEmpty()) {
            QCOMPARE(frmMain::FolderName(w->tvwFolders->currentItem()), before);
        } else {
            QCOMPARE(frmMain::FolderName(w->tvwFolders->currentItem()), shown);
            const QStringList subjects = storedSubjects(shown);
            QCOMPARE(w->lsvMailHeader->topLevelItemCount(), int(subjects.size()));
            // The folder in hand may hold no message, and then there is no body and no read flag
            // to check.
            if (!subjects.isEmpty()) {
                // Its first message is shown, and so read.
                QVERIFY2(w->ShownMessage.contains("Body of " + subjects[0]), qPrintable(w->ShownMessage));
                // storedRead looks at the first row of the same query that gave subjects[0], so it
                // is the message whose body is shown.
                QCOMPARE(storedRead(shown), 1);
            }
        }
        // Accounts still listed must have their message stored and unread. A folder without a
        // message would give -1 and fail as well.
        for (const QString& n : left)
            QCOMPARE(storedRead(n), 0);
        QVERIFY2(dialogs.shown.isEmpty(), qPrintable(dialogs.messages().join(", ")));
    }

    // ------------------------------------------------------ dial-up

    void dialProgress_data()
    {
        QTest::addColumn<bool>("connects");
        QTest::newRow("dialled, the line drops during the run") << true;
        QTest::newRow("dialling fails") << false;
    }

    // Follows one dial-up from the first state to the end of the line. The scripted entry reports
    // three states and then the result, so four reports are due; when it connects, the line is
    // dropped later and a fifth follows.
    void dialProgress()
    {
        QFETCH(bool, connects);
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addMessage("ann", message("a1@x", "Dialled in"));
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        ScriptedPhoneBook::Outcome outcome;
        outcome.states = {DialupControl::StateOpenPort, DialupControl::StateConnectDevice,
                          DialupControl::StateAuthenticate};
        outcome.connects = connects;
        ScriptedPhoneBook::instance().setAvailable(true);
        ScriptedPhoneBook::instance().setEntries({"Modem"});
        ScriptedPhoneBook::instance().setOutcome("Modem", outcome);
        // The 0 selects dial-up instead of the local network, so Get Mail has to go through the
        // phone book first. With a single entry, "Modem", it is dialled without a chooser.
        makeUser({{"ann@example.org", "ann", "annpw", 0}}, 0);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);

        // What the window shows right after each state the control reports.
        struct Seen {
            QString text;
            bool stop, close, busy;
        };
        QList<Seen> seen;
        QObject scope; // context of the connections to this test's locals: they end with it
        // Qt calls directly connected slots in the order of their connection. The snapshot shows
        // the new text and buttons because the window's own handler was connected earlier.
        connect(status()->mRAS1, &DialupControl::Progress, &scope, [&](int) {
            // busy is true when either window shows the wait cursor, so a false value proves that
            // both pointers are normal again.
            seen << Seen{status()->lblStatus->text(), status()->cmdStop->isEnabled(), status()->cmdClose->isEnabled(),
                         status()->cursor().shape() == Qt::WaitCursor || w->cursor().shape() == Qt::WaitCursor};
        });
        // The line drops once the log-on over it has finished.
        bool dropped = false;
        connect(status()->mMail1, &MailControl::Done, &scope, [&] {
            if (!dropped && Globals::MailState == Globals::mailStateTransfer) {
                // Set before the drop, so that the later Done signals of the same transfer do not
                // drop the line again.
                dropped = true;
                ScriptedPhoneBook::instance().drop("Modem");
            }
        });
        w->mnuGetMail->trigger();
        QTRY_VERIFY(seen.size() >= 4);
        QStringList texts;
        for (int i = 0; i < 4; ++i)
            texts << seen[i].text;
        QCOMPARE(texts, QStringList({"Opening port...", "Dialing Modem", "Verifying user name and password...",
                                     connects ? "Connected." : "Disconnected."}));
        // While dialling, Stop is the one way out: it is enabled, Close is not, and a wait cursor
        // shows.
        for (int i = 0; i < 3; ++i)
            QVERIFY(seen[i].stop && !seen[i].close && seen[i].busy);
        if (connects) {
            // The fifth report comes from the drop during the transfer, so it can arrive well
            // after the first four.
            QTRY_VERIFY(seen.size() >= 5);
            QVERIFY(dropped);
            QCOMPARE(seen[4].text, QString("Disconnected."));
        }
        // Disconnected: Stop off, Close on, both pointers normal.
        QVERIFY(!seen.last().stop && seen.last().close && !seen.last().busy);
        QCOMPARE(status()->mRAS1->ConnectionState(), DialupControl::StateDisconnected);
        QVERIFY(dialogs.shown.isEmpty());
        if (connects) {
            // The transfer under way goes on to its end.
            QVERIFY(runEnded());
            QCOMPARE(storedSubjects("ann@example.org"), QStringList{"Dialled in"});
            return;
        }
        // The log-on never started; Close hides the window and a new run may start.
        QCOMPARE(Globals::MailState, int16_t(Globals::mailStatePopConnect));
        QCOMPARE(storedSubjects("ann@example.org"), QStringList{});
        QTest::mouseClick(status()->cmdClose, Qt::LeftButton);
        QVERIFY(!status()->isVisible());
        // Replaces the failing outcome with a default one, which lets the second attempt connect.
        // The new run starts although MailState was left at the connect state and not at idle.
        ScriptedPhoneBook::instance().setOutcome("Modem", ScriptedPhoneBook::Outcome{});
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(storedSubjects("ann@example.org"), QStringList{"Dialled in"});
        // One entry for the failed attempt and one for the repeated run; a silent retry would add
        // a third.
        QCOMPARE(ScriptedPhoneBook::instance().dialled(), QStringList({"Modem", "Modem"}));
    }

    void disconnectQuestion_data()
    {
        QTest::addColumn<int>("network");
        // The combinations decide whether the line is up at the end and whether the user is asked.
        // "loaded" tells a hidden status window from an unloaded one, and "hungUp" tells whether
        // the line was closed.
        QTest::addColumn<int>("disconnect"); // Config Disconnect: "Disconnect when done." ticked
        QTest::addColumn<QString>("answer"); // to the question, "" when none is asked
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("hungUp");
        QTest::newRow("No keeps the line and hides") << 0 << 0 << "no" << true << false;
        QTest::newRow("Yes closes and hangs up") << 0 << 0 << "yes" << false << true;
        QTest::newRow("local network: closed without a question") << 1 << 0 << "" << false << false;
        QTest::newRow("disconnect when done: no question") << 0 << 1 << "" << false << true;
    }

    // Ends a finished run by closing the status window, or by letting it close itself, and checks
    // what becomes of the window and the line. The mail must be stored in each of the four rows.
    void disconnectQuestion()
    {
        QFETCH(int, network);
        QFETCH(int, disconnect);
        QFETCH(QString, answer);
        QFETCH(bool, loaded);
        QFETCH(bool, hungUp);
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addMessage("ann", message("a1@x", "Dialled in"));
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        ScriptedPhoneBook::instance().setAvailable(network == 0);
        ScriptedPhoneBook::instance().setEntries({"Modem"});
        makeUser({{"ann@example.org", "ann", "annpw", 0}}, network,
                 [&](Db::Recordset& c) { c.setField("Disconnect", disconnect); });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        status()->Form_Activate(); // as when it became active
        if (!disconnect)
            QVERIFY(!status()->chkClose->isChecked());
        if (disconnect) {
            // With this setting the window unloads itself after the run, so the wait is for its
            // disappearance and no close box is used.
            QTRY_VERIFY(!Forms::isLoaded<frmMailStatus>());
        } else {
            QVERIFY(runEnded());
            QVERIFY(status()->isVisible());
            screenshot(status(), "status-dialled");
            // The line outlives the run: after a dial-up run it is still connected, which is why
            // closing the window has to ask. On the local network nothing was dialled.
            QCOMPARE(status()->mRAS1->ConnectionState(),
                     network == 0 ? DialupControl::StateConnected : DialupControl::StateDisconnected);
            // Queued before close(), because the question is asked and answered inside that call.
            if (answer == "yes")
                dialogs.answerYes();
            else if (answer == "no")
                dialogs.answerNo();
            status()->close(); // its close box
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (answer.isEmpty()) {
            QVERIFY2(dialogs.shown.isEmpty(), qPrintable(dialogs.messages().join(", ")));
        } else {
            QCOMPARE(dialogs.shown.size(), 1);
            QCOMPARE(dialogs.shown[0].text, QString("Do you want to close your internet connection?"));
            QCOMPARE(dialogs.shown[0].title, QString("Disconnect?"));
            QCOMPARE(dialogs.shown[0].buttons, int(Dialogs::vbYesNo));
        }
        QCOMPARE(Forms::isLoaded<frmMailStatus>(), loaded);
        if (loaded)
            QVERIFY(!status()->isVisible());
        QCOMPARE(ScriptedPhoneBook::instance().hungUp(), hungUp ? QStringList{"Modem"} : QStringList{});
        // True for the "No" row alone, which has dial-up and no hang-up. In the other rows the
        // line was hung up or was not dialled.
        QCOMPARE(ScriptedPhoneBook::instance().isConnected("Modem"), network == 0 && !hungUp);
        QCOMPARE(storedSubjects("ann@example.org"), QStringList{"Dialled in"});
    }

    // Every way of declining the chooser stops the run without dialling.
    void chooserDeclined_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("close box") << "close box";
    }

    // Declines the chooser in one of three ways, checks that the run left nothing behind and then
    // starts another.
    void chooserDeclined()
    {
        QFETCH(QString, how);
        ScriptedPhoneBook::instance().setAvailable(true);
        // Two entries with no saved default bring up the chooser; with a single entry there would
        // be nothing to choose.
        ScriptedPhoneBook::instance().setEntries({"Modem", "Office"});
        makeUser({{"ann@example.org", "ann", "annpw", 0}}, 0);
        ScriptedDialogs dialogs;
        // No server is started here. The run must end before it opens a mail connection, so the
        // port is not used.
        frmMain* w = logInTo(110);
        QVERIFY(w);
        TestSupport::onModal<frmRAS>([&](frmRAS* r) {
            if (how == "cancel")
                QTest::mouseClick(r->cmdCancel, Qt::LeftButton);
            else if (how == "esc")
                QTest::keyClick(r->lstEntries, Qt::Key_Escape);
            else
                r->close();
        });
        w->mnuGetMail->trigger();
        QCOMPARE(Forms::pendingModalHooks(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(50);
        QVERIFY(ScriptedPhoneBook::instance().dialled().isEmpty());
        QCOMPARE(Globals::MailState, int16_t(Globals::mailStateIdle));
        // The cancel mark must be reset, or the next Get Mail could take it for a fresh refusal.
        QCOMPARE(Globals::DialupCancelled, int16_t(0));
        QVERIFY(!Forms::isLoaded<frmRAS>());
        QVERIFY(!Forms::isLoaded<frmMailStatus>());
        QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(dialogs.shown.isEmpty());
        // The next Get Mail asks again.
        bool askedAgain = false;
        TestSupport::onModal<frmRAS>([&](frmRAS* r) {
            askedAgain = true;
            QTest::mouseClick(r->cmdCancel, Qt::LeftButton);
        });
        // The trigger returns after the modal chooser has closed, so askedAgain can be read at
        // once without waiting.
        w->mnuGetMail->trigger();
        QVERIFY(askedAgain);
    }

    // Picks an entry in the chooser, saves it, logs out and in again, and expects the second run
    // to dial that entry by itself. Both runs must fetch mail, so the whole path is used twice.
    void chooserSaveIsTheDefaultOfTheNextLogIn()
    {
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addMessage("ann", message("a1@x", "First"));
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        ScriptedPhoneBook::instance().setAvailable(true);
        ScriptedPhoneBook::instance().setEntries({"Modem", "Office", "Home"});
        // The last value is 1 here, unlike in the other cases: the message is deleted from the
        // server once fetched. With 0, "First" would come in again in the second run and, as
        // copies are stored again, appear twice.
        makeUser({{"ann@example.org", "ann", "annpw", 1}}, 0);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        QStringList listed;
        TestSupport::onModal<frmRAS>([&](frmRAS* r) {
            listed = rows(r->lstEntries);
            screenshot(r, "dialup-chooser");
            // "Office" is the second of three entries, so a run that simply took the first one
            // would dial "Modem" and fail the checks.
            clickRow(r->lstEntries, "Office");
            QTest::mouseClick(r->cmdSave, Qt::LeftButton);
        });
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(listed, QStringList({"Modem", "Office", "Home"}));
        QCOMPARE(Globals::Dialup, QString("Office"));

        // Both answers are queued in the order of the questions, since logging out asks them while
        // the trigger runs.
        dialogs.answerYes(); // log out
        dialogs.answerYes(); // and close the connection
        w->mnuLogOut->trigger();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!Forms::isLoaded<frmMain>());
        QVERIFY(dialogs.verify());
        QCOMPARE(ScriptedPhoneBook::instance().hungUp(), QStringList{"Office"});

        // The new log-in reads the saved entry and dials it without asking.
        Globals::Dialup.clear();
        pop.addMessage("ann", message("a2@x", "Second"));
        // The former main window was unloaded by the log-out, so w must be replaced before it is
        // used again.
        w = logInTo(pop.port());
        QVERIFY(w);
        QCOMPARE(Globals::Dialup, QString("Office"));
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        // No hook for the chooser was registered in the second run, so the second "Office" was
        // dialled from the saved default.
        QCOMPARE(ScriptedPhoneBook::instance().dialled(), QStringList({"Office", "Office"}));
        QCOMPARE(storedSubjects("ann@example.org"), QStringList({"First", "Second"}));
    }
};

// The .moc file is included after the class because a class with Q_OBJECT defined in a .cpp file
// needs its generated code in the same translation unit.
QUILLET_TEST_MAIN(TestRetrievalDialogs)
#include "tst_retrieval_dialogs.moc"
