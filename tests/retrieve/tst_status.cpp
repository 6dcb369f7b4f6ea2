// What the status window says during a run, and how a run goes on past a failing
// account, a network failure as an account starts, and a failing end-of-run step;
// through a real log-in against a real Dovecot on loopback.
#include "RetrievalFixture.h"
#include "StoreLock.h"

#include "app/State.h"
#include "platform/dialup/ScriptedPhoneBook.h"
#include "retrieve/frmMailStatus.h"
#include "retrieve/frmPassword.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

using namespace RetrievalFixture;

namespace {

// Every text the status line takes from now on, after the header's numbers
// ("1/2 " while the first of two accounts is in hand).
struct StatusRecorder {
    QStringList texts;
    explicit StatusRecorder(frmMailStatus* s)
    {
        QObject::connect(s->lblStatus, &StatusLabel::textChanged, s, [this, s](const QString& text) {
            texts << s->lblCurrentBox->text() + "/" + s->lblTotalBoxes->text() + " " + text;
        });
    }
};

void cancelPasswordPrompt()
{
    TestSupport::onModal<frmPassword>([](frmPassword* p) { p->cmdCancel->click(); });
}

} // namespace

class TestStatus : public QObject {
    Q_OBJECT

private slots:
    void init() { startRetrievalCase(); }
    void cleanup() { endRetrievalCase(); }

    void statusTextsOfARun_data()
    {
        QTest::addColumn<int>("noDuplicates");
        QTest::addColumn<QStringList>("onServer");    // Message-IDs in ann's mailbox
        QTest::addColumn<QStringList>("storedBefore"); // already in ann's folder
        QTest::addColumn<QString>("password");        // ann's stored one; "" asks, and the prompt is cancelled
        QTest::addColumn<bool>("withBob");            // a second account, with an empty mailbox
        QTest::addColumn<QStringList>("texts");
        const QString a = "ann@example.org";
        QTest::newRow("checked, then fetched whole")
            << 1 << QStringList{"a1@x", "a2@x"} << QStringList{} << "annpw" << false
            << QStringList{"1/1 Connecting to " + a, "1/1 There are  2 messages on server",
                           "1/1 Checking Message  1 of 2 From " + a, "1/1 Getting Message  1 of 2 From " + a,
                           "1/1 Checking Message  2 of 2 From " + a, "1/1 Getting Message  2 of 2 From " + a,
                           "1/1 Mail Retrieval Completed"};
        QTest::newRow("fetched whole at once")
            << 0 << QStringList{"a1@x"} << QStringList{} << "annpw" << false
            << QStringList{"1/1 Connecting to " + a, "1/1 There are  1 messages on server",
                           "1/1 Getting Message  1 of 1 From " + a, "1/1 Mail Retrieval Completed"};
        QTest::newRow("a stored copy is only checked")
            << 1 << QStringList{"a1@x"} << QStringList{" <a1@x>"} << "annpw" << false
            << QStringList{"1/1 Connecting to " + a, "1/1 There are  1 messages on server",
                           "1/1 Checking Message  1 of 1 From " + a, "1/1 Mail Retrieval Completed"};
        QTest::newRow("empty mailbox")
            << 1 << QStringList{} << QStringList{} << "annpw" << false
            << QStringList{"1/1 Connecting to " + a, "1/1 No mail waiting for " + a, "1/1 Mail Retrieval Completed"};
        QTest::newRow("password prompt cancelled")
            << 1 << QStringList{"a1@x"} << QStringList{} << "" << false
            << QStringList{"1/1 Connecting to " + a, "1/1 Canceling " + a, "1/1 Mail Retrieval Completed"};
        QTest::newRow("two accounts")
            << 1 << QStringList{"a1@x"} << QStringList{} << "annpw" << true
            << QStringList{"1/2 Connecting to " + a, "1/2 There are  1 messages on server",
                           "1/2 Checking Message  1 of 1 From " + a, "1/2 Getting Message  1 of 1 From " + a,
                           "2/2 Connecting to bob@example.org", "2/2 No mail waiting for bob@example.org",
                           "2/2 Mail Retrieval Completed"};
    }

    void statusTextsOfARun()
    {
        QFETCH(int, noDuplicates);
        QFETCH(QStringList, onServer);
        QFETCH(QStringList, storedBefore);
        QFETCH(QString, password);
        QFETCH(bool, withBob);
        QFETCH(QStringList, texts);
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addUser("bob", "bobpw");
        for (const QString& id : onServer)
            pop.addMessage("ann", message(id, "Subject " + id));
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        QList<Account> accounts{{"ann@example.org", "ann", password, 0}};
        if (withBob)
            accounts << Account{"bob@example.org", "bob", "bobpw", 0};
        makeUser(accounts, "127.0.0.1", 1, [&](Db::Recordset& c) { c.setField("NoDuplicates", noDuplicates); },
                 [&](const Db::DatabasePtr& db) {
                     TestSupport::addFolders(db, {"ann@example.org"});
                     for (const QString& id : storedBefore)
                         storeCopy(db, "ann@example.org", id);
                 });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        if (password.isEmpty())
            cancelPasswordPrompt();
        StatusRecorder recorded(status());
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(recorded.texts, texts);
        // The window's header: "Checking Mailbox " n "of" m.
        QCOMPARE(status()->Label1->text() + status()->lblCurrentBox->text() + " " + status()->Label2->text() + " " +
                     status()->lblTotalBoxes->text(),
                 withBob ? QString("Checking Mailbox 2 of 2") : QString("Checking Mailbox 1 of 1"));
        QVERIFY(dialogs.shown.isEmpty());
    }

    // The percentage of the message in hand as the server's bytes come in: a whole
    // message ends at 99 (one less than the whole percentage), and the percentage
    // goes once the message is stored.
    void progressOfAFetch()
    {
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addMessage("ann", message("a1@x", "Big " + QString(200000, 'x')));
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", 0}}, "127.0.0.1", 1,
                 [](Db::Recordset& c) { c.setField("NoDuplicates", 0); });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        frmMailStatus* s = status();
        qint64 lastNumerator = -1, lastDenominator = -1;
        QString percentAtEnd;
        int barAtEnd = -1;
        QObject scope; // context of the connections to this test's locals: they end with it
        connect(s->mMail1, &MailControl::Progress, &scope, [&](qint64 n, qint64 d) {
            lastNumerator = n;
            lastDenominator = d;
            percentAtEnd = s->lblPercent->isVisibleTo(s) ? s->lblPercent->text() : QString("hidden");
            barAtEnd = s->ProgressBar1->value();
        });
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QVERIFY(lastDenominator > 400000); // the size the server listed
        QCOMPARE(lastNumerator, lastDenominator);
        QCOMPARE(percentAtEnd, QString("99% downloaded"));
        QCOMPARE(barAtEnd, 99);
        QVERIFY(!s->lblPercent->isVisibleTo(s));
        QCOMPARE(s->ProgressBar1->value(), 0); // set back at the end of the run
        QCOMPARE(stored("ann@example.org").size(), 1);
    }

    // An account that fails before its mail is fetched is left out; the others
    // still get their mail, and the run ends as usual.
    void failingAccountLetsTheOthersRun_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("failingLast");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("log-on refused, no password given") << "refused" << false << QStringList{"Invalid password."};
        QTest::newRow("no stored password, prompt cancelled") << "no password" << false << QStringList{};
        QTest::newRow("server unreachable")
            << "unreachable" << false << QStringList{"The requested connection has been refused by the remote host."};
        QTest::newRow("server unreachable, last account")
            << "unreachable" << true << QStringList{"The requested connection has been refused by the remote host."};
    }

    void failingAccountLetsTheOthersRun()
    {
        QFETCH(QString, failure);
        QFETCH(bool, failingLast);
        QFETCH(QStringList, shown);
        DovecotServer pop;
        QVERIFY2(startWithAnnAndBob(pop), qPrintable(pop.errorText()));
        Account ann{"ann@example.org", "ann", "annpw", 1};
        if (failure == "refused")
            ann.password = "wrong";
        else if (failure == "no password")
            ann.password = "";
        else
            ann.popServer = "127.0.0.2"; // nothing listens there
        const Account bob{"bob@example.org", "bob", "bobpw", 1};
        makeUser(failingLast ? QList<Account>{bob, ann} : QList<Account>{ann, bob}, "127.0.0.1", 1);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        if (failure != "unreachable")
            cancelPasswordPrompt();
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(dialogs.messages(), shown);
        QCOMPARE(storedIds("bob@example.org"), QStringList({" <b1@x>"}));
        QCOMPARE(pop.messageCount("bob"), 0);
        QCOMPARE(stored("ann@example.org").size(), 0);
        QCOMPARE(pop.messageCount("ann"), 1);
        QCOMPARE(summary(status()), QStringList({"bob@example.org has NEW MAIL!"}));
        QCOMPARE(w->StatusBar1Panels[0]->text(), QString("You have new mail"));
        QVERIFY(!status()->cmdStop->isEnabled());
        QVERIFY(status()->cmdClose->isEnabled());
        QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);
    }

    // A network failure as the first account starts (here its dial is refused at
    // once): the table's answer decides whether the run goes on with the next
    // account or stops where it is.
    void networkFailureAsAnAccountStarts_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("then"); // "next account", "stop hidden", "stop shown"
        QTest::newRow("10014: answer 0") << 10014 << QStringList{"Mail Fault Error 10014"} << "next account";
        QTest::newRow("10056: answer 2, as 0") << 10056 << QStringList{} << "next account";
        QTest::newRow("unlisted: as 0") << 10046 << QStringList{} << "next account";
        QTest::newRow("10039: answer 2") << 10039 << QStringList{"A destination address is required."}
                                         << "stop hidden";
        QTest::newRow("10057: answer 2")
            << 10057 << QStringList{"The current socket has not been connected, please try again."} << "stop hidden";
        QTest::newRow("10101: answer 2")
            << 10101 << QStringList{"Socket has been disconnected.", "Socket has been disconnected."} << "stop hidden";
        QTest::newRow("10050: answer 1")
            << 10050
            << QStringList{"The connected network is not available.",
                           "The dial-up connection could not be started., ann@example.org"}
            << "stop shown";
    }

    void networkFailureAsAnAccountStarts()
    {
        QFETCH(int, number);
        QFETCH(QStringList, shown);
        QFETCH(QString, then);
        DovecotServer pop;
        QVERIFY2(startWithAnnAndBob(pop), qPrintable(pop.errorText()));
        ScriptedPhoneBook::instance().setAvailable(true);
        ScriptedPhoneBook::instance().setEntries({"Modem"});
        ScriptedPhoneBook::instance().setRefusals("Modem", {number});
        makeUser({{"ann@example.org", "ann", "annpw", 0}, {"bob@example.org", "bob", "bobpw", 0}}, "127.0.0.1", 0);
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        const QPointer<frmMailStatus> window = status();
        w->mnuGetMail->trigger();
        if (then == "next account") {
            QVERIFY(runEnded());
            QCOMPARE(dialogs.messages(), shown);
            QCOMPARE(ScriptedPhoneBook::instance().dialled(), QStringList({"Modem", "Modem"}));
            QCOMPARE(stored("ann@example.org").size(), 0);
            QCOMPARE(storedIds("bob@example.org"), QStringList({" <b1@x>"}));
            QCOMPARE(summary(status()), QStringList({"bob@example.org has NEW MAIL!"}));
            QVERIFY(window && window->isVisible());
            QVERIFY(!window->cmdStop->isEnabled());
            return;
        }
        // The run stops at the first account: nothing is fetched.
        QCOMPARE(dialogs.messages(), shown);
        QCOMPARE(Globals::MailState, int16_t(Globals::mailStatePopConnect));
        QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(window); // hidden at most, never closed
        QCOMPARE(window->isVisible(), then == "stop shown");
        if (then == "stop hidden") {
            QCOMPARE(status()->lblStatus->text(), QString());
            QCOMPARE(w->StatusBar1Panels[0]->text(), QString());
        }
        QTest::qWait(100);
        QCOMPARE(ScriptedPhoneBook::instance().dialled(), QStringList({"Modem"}));
        QCOMPARE(stored("ann@example.org").size(), 0);
        QCOMPARE(stored("bob@example.org").size(), 0);
        // The next start is a new run over both accounts.
        dialogs.clear();
        w->mnuGetMail->trigger();
        QVERIFY(runEnded());
        QCOMPARE(storedIds("ann@example.org"), QStringList({" <a1@x>"}));
        QCOMPARE(storedIds("bob@example.org"), QStringList({" <b1@x>"}));
        QVERIFY(dialogs.shown.isEmpty());
    }

    // A step at the end of the run fails (the store is held by another process while
    // the folder is listed again): its message is shown and logged, and the steps
    // after it still run: Stop is disabled and "close when done" hides the window.
    void failingEndOfRunStepLetsTheRestRun()
    {
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addMessage("ann", message("a1@x", "For Ann"));
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", 0}}, "127.0.0.1", 1,
                 [](Db::Recordset& c) { c.setField("CloseStatus", 1); });
        HookedDialogs dialogs;
        frmMain* w = logInTo(pop.port());
        QVERIFY(w);
        const QPointer<frmMailStatus> window = status();
        TestSupport::StoreLock lock;
        bool locked = false;
        QObject scope; // context of the connections to this test's locals: they end with it
        connect(status()->lblStatus, &StatusLabel::textChanged, &scope, [&](const QString& text) {
            if (!locked && text == "Mail Retrieval Completed")
                locked = lock.take(App::programFile("ann.qdt"), "pw");
        });
        dialogs.afterBox = [&] { lock.release(); };
        w->mnuGetMail->trigger();
        status()->Form_Activate(); // as when it became active: the box takes CloseStatus
        QVERIFY(status()->chkClose->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(Globals::MailState == Globals::mailStateIdle && !(window && window->isVisible()), 20000);
        QVERIFY(window); // hidden, not closed
        QVERIFY(locked);
        const QStringList shown = dialogs.messages();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith("Error Getting Mail: "), qPrintable(shown[0]));
        QVERIFY(TestSupport::errlog().contains("frmMailStatus.mMail1_Done"));
        QVERIFY(!status()->cmdStop->isEnabled());
        QVERIFY(!status()->cmdClose->isEnabled()); // disabled again by the close when done
        QCOMPARE(Globals::NewMailArrived, int16_t(0));
        QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(storedIds("ann@example.org"), QStringList({" <a1@x>"}));
    }
};

QUILLET_TEST_MAIN(TestStatus)
#include "tst_status.moc"
