// The program killed (SIGKILL) at random moments of a retrieval run, of a
// compaction, of an account's deletion, of sending (Send Now, Send Later, the
// Outbox's Send Now) and of two retrieval runs of the program started twice for
// one user: no message may be lost, stored twice or sent without its copy in
// "Sent", an account is whole or gone, and the user must always be able to log in
// afterwards. The program runs in a child process (this executable started again
// with QUILLET_KILLED_CHILD set); this process kills it and then checks the
// servers, the store and a real log-in. QUILLET_KILL_TRIES_RETRIEVAL,
// QUILLET_KILL_TRIES_COMPACTION, QUILLET_KILL_TRIES_ACCOUNT_DELETE,
// QUILLET_KILL_TRIES_SENDING (per way of sending) and QUILLET_KILL_TRIES_TWO_INSTANCES
// set the number of tries (tests/kill-at-random.sh runs the full counts).
#include "TestMain.h"
#include "LoginFixture.h"
#include "MailStoreFixture.h"
#include "Modal.h"
#include "ProgramDirFixture.h"
#include "ScriptedDialogs.h"
#include "SqlcipherShell.h"
#include "servers/DovecotServer.h"
#include "servers/SmtpServer.h"

#include "app/AppEnd.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "compose/frmNewMail.h"
#include "compose/frmSendingMail.h"
#include "mainwin/MessageList.h"
#include "mainwin/frmMain.h"
#include "platform/mail/MailControl.h"
#include "retrieve/frmMailStatus.h"
#include "settings/frmAccountOptions.h"
#include "store/MailDB.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include <QTreeWidget>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QSet>
#include <QtTest>

#include <csignal>
#include <cstdio>

using TestSupport::DovecotServer;

namespace {

// A variable that is unset, not a number, zero or negative gives the fallback, so a mistyped
// setting cannot turn a test into one with no rounds.
int tries(const char* name, int fallback)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(name, &ok);
    return ok && n > 0 ? n : fallback;
}

// Takes the first Message-ID of each text, without its angle brackets. A text that has none adds
// nothing, and equal IDs fall together, so the result tells which messages exist but not how
// often. Latin-1 maps every byte to one character, so no message text can fail to convert.
QSet<QString> idsIn(const QList<QByteArray>& texts)
{
    static const QRegularExpression re(QStringLiteral("Message-ID: <([^>]+)>"), QRegularExpression::CaseInsensitiveOption);
    QSet<QString> out;
    for (const QByteArray& t : texts) {
        const auto m = re.match(QString::fromLatin1(t));
        if (m.hasMatch())
            out.insert(m.captured(1));
    }
    return out;
}

// The size is a lower bound: whole lines of 72 bytes are added until it is reached, so the result
// can be up to 71 bytes longer. A size below that of the headers gives a message with an empty
// body.
QByteArray message(const QString& id, int size)
{
    QByteArray m = "From: Sender <sender@example.net>\r\nTo: ann@example.org\r\nSubject: Message " + id.toUtf8() +
                   "\r\nDate: Thu, 23 Jul 1998 14:05:33 -0400\r\nMessage-ID: <" + id.toUtf8() + ">\r\n\r\n";
    const QByteArray line = QByteArray(70, 'x') + "\r\n";
    while (m.size() < size)
        m += line;
    return m;
}

// The Message-IDs of the messages in the store, from their stored texts.
QSet<QString> storedIds(const QString& path, const QString& password)
{
    // Opens the store file directly instead of going through Globals, so it works while nobody is
    // logged in. The database is closed before returning because a child or a log-in opens the
    // same file next.
    QList<QByteArray> texts;
    Db::DatabasePtr db = Db::Database::open(path, password);
    auto rs = db->openTable("Email");
    for (; rs->RecordCount() > 0 && !rs->isEOF(); rs->MoveNext())
        texts << rs->text("FullMessage").toLatin1();
    db->close();
    return idsIn(texts);
}

// ------------------------------------------------------------ the child

// Every row of a folder: subject and whole text.
QList<QPair<QString, QString>> folderRows(const Db::DatabasePtr& db, const QString& folder)
{
    QList<QPair<QString, QString>> out;
    auto rs = db->openWhere("Email", "Folder", folder);
    for (; rs->RecordCount() > 0 && !rs->isEOF(); rs->MoveNext())
        out << qMakePair(rs->text("Subject"), rs->text("FullMessage"));
    return out;
}

// The attachment every sent message carries: big enough for the transfer to take a while.
QByteArray attachmentBytes()
{
    // A linear congruential generator with a fixed start, wrapping at 32 bits, gives the same
    // 1,536,000 bytes in each call and each process. The test can therefore compare an attachment
    // that the child sent with one it makes itself. The top byte is used because the low bits of
    // such a generator repeat after short periods.
    QByteArray b(1500 * 1024, '\0');
    quint32 x = 12345;
    for (qsizetype i = 0; i < b.size(); ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = char(x >> 24);
    }
    return b;
}

// A send of the child: waits for its end, printing when the copy in "Sent" was
// there (at the first Done after the server took the message).
int sendChild(frmMain* w, TestSupport::ScriptedDialogs& dialogs, const QString& what)
{
    // The tag is the message's subject, by which the test later finds this one message on the
    // server and in the folders. The result becomes the child's exit code: 0 for a clean end, 4
    // for a timeout, 5 when the queued message was not found, 6 when the attachment could not be
    // written and 7 when a message box appeared.
    const QString tag = qEnvironmentVariable("QUILLET_KILLED_TAG");
    const quint16 port = quint16(qEnvironmentVariableIntValue("QUILLET_KILLED_PORT"));
    frmNewMail* c = nullptr;
    // This way needs a message already queued under the same tag, which the test arranges by
    // running a "send-later" child first.
    if (what == "outbox-send") {
        QTreeWidget* tree = w->tvwFolders;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (frmMain::FolderName(tree->topLevelItem(i)) == "Outbox")
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->topLevelItem(i)).center());
        MessageList* list = w->lsvMailHeader;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(1) == tag)
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(i)).center());
        // The clicks pass silently over a missing folder or row, so this checks that the message
        // now shown is the one wanted before anything is sent.
        if (w->Mail1->Subject() != tag)
            return 5;
        w->mnuSendNow->trigger();
        c = Forms::get<frmNewMail>();
    } else {
        // Both the number and the text have to match for an action to be triggered.
        for (QAction* a : w->Toolbar1->actions())
            if (a->data().toInt() == 2 && a->text() == QLatin1String("New"))
                a->trigger();
        c = Forms::get<frmNewMail>();
        const QString file = App::programFile("big.bin");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return 6;
        f.write(attachmentBytes());
        f.close();
        // The answer is queued before the click, because the click itself asks for the file and
        // the scripted dialog must have its reply ready.
        dialogs.answerFile(file);
        QTest::mouseClick(c->cmdAttachments, Qt::LeftButton);
        c->txtSendTo->setText("bob@example.net");
        c->txtSubject->setText(tag);
        c->txtBody->setPlainText("Message " + tag);
    }
    frmSendingMail* sending = Forms::get<frmSendingMail>();
    // The port must be in place before the send is triggered, or the control would not go to the
    // test's server.
    sending->mMail1->setSmtpPort(port);
    bool stored = false;
    // "Sent" may already hold copies from earlier rounds, so the new copy is recognised by the
    // count rising above this value.
    const int before = Globals::UserMailDB->countWhere("Email", "Folder", QString("Sent"));
    // After the sending window's own handler of the same event.
    QObject::connect(sending->mMail1, &MailControl::Done, sending, [&] {
        // Done can come more than once in a send; the flag keeps the report to the first one that
        // finds the new copy.
        if (!stored && Globals::UserMailDB->countWhere("Email", "Folder", QString("Sent")) > before) {
            stored = true;
            // Wall-clock time, because the test subtracts from it the server's time of acceptance,
            // which was taken in another process.
            std::printf("stored %lld\n", QDateTime::currentMSecsSinceEpoch());
            // Output to a pipe is buffered, and SIGKILL would discard what is still in the buffer.
            // Flushing makes the line reach the test even if the kill follows at once.
            std::fflush(stdout);
        }
    });
    // The test starts its clock at this line. It is printed when the message is ready but not yet
    // sent, so that random kills fall into the send and not into log-in or composing.
    std::printf("go\n");
    std::fflush(stdout);
    (what == "send-later" ? c->mnuSendLater : c->mnuSendNow)->trigger();
    QElapsedTimer t;
    t.start();
    // The send counts as over once the compose window is gone and no sending is under way; either
    // alone could be true in the middle of it. The wait handles events, which the sending needs to
    // make progress.
    while (t.elapsed() < 60000) {
        if (!Forms::isLoaded<frmNewMail>() && !frmSendingMail::Busy())
            return dialogs.messages().isEmpty() ? 0 : 7;
        QTest::qWait(5);
    }
    return 4;
}

// The program's side of each test: logs in as "ann", does the one thing named by
// QUILLET_KILLED_CHILD and returns an exit code. Zero means that it came to its regular end, which
// runChild() reports as finished; 3 means that the log-in failed.
int childMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    App::setEndHook([](int) {});
    TestSupport::installModalGuard();
    TestSupport::ScriptedDialogs dialogs; // boxes answer by themselves
    const QString what = qEnvironmentVariable("QUILLET_KILLED_CHILD");
    TestSupport::loadLoginWindow();
    frmMain* w = TestSupport::logIn("ann", "pw");
    if (!w)
        return 3;
    // The prefix covers "send-now" and "send-later"; "outbox-send" begins differently and needs
    // its own test. These ways print their own "go" later, once a message is ready to be sent.
    if (what.startsWith("send") || what == "outbox-send")
        return sendChild(w, dialogs, what);
    // Printed after the log-in, so the time measured and the random kills cover the work itself.
    std::printf("go\n");
    std::fflush(stdout);
    if (what == "compaction") {
        // The call does the whole compaction before it returns, so there is nothing to wait for.
        MailDB::CompactMailDatabase();
        return 0;
    }
    if (what == "accountDelete") {
        // The second account with its folder, as a user deletes it.
        w->mnuMailBoxes->trigger();
        frmAccountOptions* a = Forms::get<frmAccountOptions>();
        a->cmbSelectAccount->setCurrentIndex(1);
        // Two answers are queued ahead for the questions that the click on Delete brings up.
        dialogs.answerYes();
        dialogs.answerYes();
        // A second mark after "go": the test waits for this one, which leaves the opening of the
        // options window out of the timed part.
        std::printf("delete\n");
        std::fflush(stdout);
        QTest::mouseClick(a->cmdDelete, Qt::LeftButton);
        return 0;
    }
    // What remains is a retrieval. The control must have the port before Get Mail is triggered; in
    // the tests that kill at a given instant it is the relay's port and not the server's.
    Forms::get<frmMailStatus>()->mMail1->setPop3Port(quint16(qEnvironmentVariableIntValue("QUILLET_KILLED_PORT")));
    w->mnuGetMail->trigger();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
        // The label alone is not enough: the mail state must be idle again too, or the child could
        // leave while the run is still winding up.
        if (Forms::isLoaded<frmMailStatus>() &&
            Forms::get<frmMailStatus>()->lblStatus->text() == "Mail Retrieval Completed" &&
            Globals::MailState == Globals::mailStateIdle)
            return 0;
        QTest::qWait(10);
    }
    return 4;
}

} // namespace

// Most tests here share one pattern. They build a store, let one child run to its end to learn how
// long the work takes, then kill further children at random moments within about that time and
// check after each kill. This process must not hold the store while a child runs, so the helpers
// close their windows and reset the globals before they return.
class TestKilled : public QObject {
    Q_OBJECT

    // Runs the child; kills it after killAfterMs (never when negative). Returns how
    // long it ran, from its "go".
    // A send's child gets its message's tag; it tells when the kill came and when
    // its copy was in "Sent".
    qint64 runChild(const QString& what, int port, int killAfterMs, bool* finished, const QByteArray& from = "go\n",
                    const QString& tag = QString(), qint64* killedAt = nullptr, qint64* storedAt = nullptr)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUILLET_KILLED_CHILD", what);
        env.insert("QUILLET_KILLED_TAG", tag);
        env.insert("QUILLET_KILLED_PORT", QString::number(port));
        // The child works in this test's program directory, so both see the same store.
        env.insert("QUILLET_HOME", App::programDir());
        child.setProcessEnvironment(env);
        child.setStandardErrorFile(QProcess::nullDevice()); // the engine's start-up chatter
        // The same executable is started again; the variable set above is what turns it into the
        // child.
        child.start(QCoreApplication::applicationFilePath(), {});
        *finished = false;
        if (!child.waitForStarted(10000))
            return -1;
        QByteArray out;
        // Output is collected because one read may bring several lines or part of one. The loop
        // also stops when the child ends or stays silent for 30 seconds, so the mark is not
        // certain to have come when the clock starts.
        while (!out.contains(from) && child.waitForReadyRead(30000))
            out += child.readAllStandardOutput();
        QElapsedTimer t;
        t.start();
        qint64 elapsed = 0;
        // The wait doubles as the delay before the kill. If the child ends within it, nothing is
        // killed and the other branch judges its exit; with a delay of 0 the kill follows the mark
        // at once.
        if (killAfterMs >= 0 && !child.waitForFinished(killAfterMs)) {
            // Taken just before the signal, so the recorded time is not later than the kill.
            if (killedAt)
                *killedAt = QDateTime::currentMSecsSinceEpoch();
            // A child that has just ended has no id: kill(0) would end this whole process group.
            if (const qint64 pid = child.processId(); pid > 0)
                ::kill(pid_t(pid), SIGKILL);
            child.waitForFinished(10000);
            elapsed = t.elapsed();
        } else {
            // With no kill planned, the child gets up to 60 seconds, the same limit that its own
            // waiting loops have.
            if (killAfterMs < 0)
                child.waitForFinished(60000);
            elapsed = t.elapsed();
            *finished = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
            if (!*finished)
                qWarning("child %s ended with %d", qPrintable(what), child.exitCode());
        }
        // What the child had flushed stays readable in the pipe after its death, so a "stored"
        // line is found even when the kill came right after it.
        out += child.readAllStandardOutput();
        static const QRegularExpression stored(QStringLiteral("stored (\\d+)"));
        const QRegularExpressionMatch m = stored.match(QString::fromLatin1(out));
        // 0 stands for a copy that was not reported.
        if (storedAt)
            *storedAt = m.hasMatch() ? m.captured(1).toLongLong() : 0;
        return elapsed;
    }

    // A real log-in to the store, then every window closed again.
    bool canLogIn()
    {
        // Logs in within this process, through the same window a user has, so whatever the program
        // does to a damaged store at log-in happens here too. The checks that follow therefore see
        // what the user would find.
        TestSupport::ScriptedDialogs dialogs;
        TestSupport::loadLoginWindow();
        frmMain* w = TestSupport::logIn("ann", "pw");
        const bool ok = w && Globals::UserMailDB && Globals::UserMailDB->isOpen();
        TestSupport::closeAllWindows();
        // Together with closing the windows this puts the process back to where nobody is logged
        // in. Without it the next child could find the store still held and be refused.
        Globals::ResetToProcessStart();
        if (!ok)
            qWarning() << "log-in failed:" << dialogs.messages();
        return ok;
    }

    // Builds a fresh program directory with one account and `messages` stored mails of some 20,000
    // bytes each. The port is not written to the store: a child gets it from runChild() through
    // its environment.
    void makeUser(int port, int noDuplicates, int messages)
    {
        TestSupport::startLoginCase();
        TestSupport::makeMailDatabase(App::programFile("ann.qdt"), "pw", [&](const Db::DatabasePtr& db) {
            TestSupport::addAccount(db, {"ann@example.org"});
            TestSupport::editConfig(db, [&](Db::Recordset& c) {
                c.setField("Network", 1);
                c.setField("MailBoxTotal", 1);
                c.setField("Selected", QString("r0"));
                c.setField("PlayWave", 0);
                c.setField("NoDuplicates", noDuplicates);
                c.setField("DefaultSend", QString("ann@example.org"));
            });
            // One transaction for all rows spares a commit for each of them.
            db->beginTrans();
            QList<TestSupport::EmailRow> rows;
            for (int i = 0; i < messages; ++i)
                rows << TestSupport::EmailRow{"ann@example.org", "x", "07/23/98     14:05", "kept",
                                              QString::fromLatin1(message(QString("kept%1@x").arg(i), 20000))};
            TestSupport::addEmails(db, rows);
            db->commitTrans();
        });
        TestSupport::addLoginRow("ann", "pw", 0, "ann.qdt");
        // startLoginCase() leaves the log-in window open, so it is closed here and the globals are
        // reset before a child uses the directory.
        TestSupport::closeAllWindows();
        Globals::ResetToProcessStart();
        Q_UNUSED(port);
    }

    // Three accounts, all default mailboxes; the second one's folder holds `messages`.
    void makeAccountsUser(int messages)
    {
        // Builds the store that accountState() knows how to judge: the second account has
        // `messages` mails and as many download records, the first has 5 of each as a control
        // group, and the third has none. A change to these numbers or to the settings must be made
        // in accountState() as well.
        TestSupport::startLoginCase();
        TestSupport::makeMailDatabase(App::programFile("ann.qdt"), "pw", [&](const Db::DatabasePtr& db) {
            for (int i = 0; i < 3; ++i)
                TestSupport::addAccount(db, {QString("a%1@example.org").arg(i)});
            TestSupport::editConfig(db, [&](Db::Recordset& c) {
                c.setField("Network", 1);
                c.setField("MailBoxTotal", 3);
                c.setField("Selected", QString("r0r1r2"));
                c.setField("MaxAccounts", 3);
                c.setField("PlayWave", 0);
            });
            TestSupport::addFolders(db, {"a0@example.org", "a1@example.org", "a2@example.org"});
            db->beginTrans();
            QList<TestSupport::EmailRow> rows;
            for (int i = 0; i < messages; ++i)
                rows << TestSupport::EmailRow{"a1@example.org", "x", "07/23/98     14:05", "gone",
                                              QString::fromLatin1(message(QString("a1m%1@x").arg(i), 600))};
            for (int i = 0; i < 5; ++i)
                rows << TestSupport::EmailRow{"a0@example.org", "x", "07/23/98     14:05", "kept",
                                              QString::fromLatin1(message(QString("a0m%1@x").arg(i), 600))};
            TestSupport::addEmails(db, rows);
            // What each account downloaded, as the store keeps it.
            db->createTable(Db::TableDef(MailDB::DownloadRecordTable())
                                .add("Account", Db::FieldType::Text)
                                .add("MessageID", Db::FieldType::Text));
            auto record = db->openTable(MailDB::DownloadRecordTable());
            for (int i = 0; i < messages + 5; ++i) {
                record->AddNew();
                record->setField("Account", QString(i < messages ? "a1@example.org" : "a0@example.org"));
                record->setField("MessageID", QString("<m%1@x>").arg(i));
                record->Update();
            }
            db->commitTrans();
        });
        TestSupport::addLoginRow("ann", "pw", 0, "ann.qdt");
        TestSupport::closeAllWindows();
        Globals::ResetToProcessStart();
    }

    // The second account as the store holds it: "whole", "gone" or what is amiss.
    QString accountState(int messages)
    {
        // Gathers everything that a deletion touches: the account row, the folder, its mails, its
        // download records and three settings. All of them have to agree on one of two states, and
        // any mixture comes back as a description for the failure message.
        Db::DatabasePtr db = Db::Database::open(App::programFile("ann.qdt"), "pw");
        QStringList accounts, folders;
        for (auto rs = db->openTable("Accounts"); !rs->isEOF(); rs->MoveNext())
            accounts << rs->text("EmailAddress");
        for (auto rs = db->openTable("Folders"); !rs->isEOF(); rs->MoveNext())
            folders << rs->text("FolderName");
        const int inFolder = db->countWhere("Email", "Folder", QString("a1@example.org"));
        // 5 mails and 5 download records of the first account make 10.
        const int others = db->countWhere("Email", "Folder", QString("a0@example.org"))
                           + db->countWhere(MailDB::DownloadRecordTable(), "Account", QString("a0@example.org"));
        const int onRecord = db->countWhere(MailDB::DownloadRecordTable(), "Account", QString("a1@example.org"));
        auto config = db->openTable("Config");
        const QString settings = QString("%1 %2 %3")
                                     .arg(config->integer("MaxAccounts"))
                                     .arg(config->text("Selected"))
                                     .arg(config->integer("MailBoxTotal"));
        db->close();
        const QString seen = QString("accounts %1, folders %2, %3 messages, %4 on record, settings %5, %6 others")
                                 .arg(accounts.join(' '), folders.join(' '))
                                 .arg(inFolder)
                                 .arg(onRecord)
                                 .arg(settings)
                                 .arg(others);
        // Tested first: harm to another account's data is a failure even if the second account
        // itself looks whole or gone.
        if (others != 10)
            return seen;
        if (accounts == QStringList({"a0@example.org", "a1@example.org", "a2@example.org"})
            && folders.contains("a1@example.org") && inFolder == messages && onRecord == messages
            && settings == "3 r0r1r2 3")
            return "whole";
        if (accounts == QStringList({"a0@example.org", "a2@example.org"}) && !folders.contains("a1@example.org")
            && inFolder == 0 && onRecord == 0 && settings == "2 r0r1 2")
            return "gone";
        return seen;
    }

private slots:
    void accountDeleteKilledLeavesItWholeOrGone()
    {
        const int count = tries("QUILLET_KILL_TRIES_ACCOUNT_DELETE", 4);
        // The more rows there are to delete, the longer the deletion takes and the more kills land
        // inside it.
        const int messages = 7000;
        makeAccountsUser(messages);
        bool finished = false;
        const qint64 whole = runChild("accountDelete", 0, -1, &finished, "delete\n");
        QVERIFY(finished);
        // An uninterrupted deletion must end as "gone"; otherwise the rounds below would measure
        // against a wrong picture.
        QCOMPARE(accountState(messages), QString("gone"));
        QSet<QString> seen;
        for (int round = 1; round <= count; ++round) {
            // Each round needs the account back, so the store is built anew.
            makeAccountsUser(messages);
            // The bound is exclusive, so the delay runs from 0 to 120% of the measured time. For
            // 500 ms the bound is 601 and the delay 0 to 600 ms, so some kills come after the work
            // is done. The + 1 keeps the bound above zero when the measured time is 0.
            const int at = int(QRandomGenerator::global()->bounded(qint64(whole * 12 / 10 + 1)));
            runChild("accountDelete", 0, at, &finished, "delete\n");
            const QString context = QString("round %1, killed after %2 of %3 ms").arg(round).arg(at).arg(whole);
            QVERIFY2(canLogIn(), qPrintable(context));
            // Read after the log-in, so that anything the program puts right while logging in
            // counts.
            const QString state = accountState(messages);
            qInfo("account delete round %d: %s after %d of %lld ms: %s", round, finished ? "ended" : "killed", at, whole,
                  qPrintable(state));
            QVERIFY2(state == "whole" || state == "gone", qPrintable(context + ": " + state));
        }
    }

    void retrievalKilledLosesNoMessage_data()
    {
        QTest::addColumn<int>("noDuplicates");
        QTest::newRow("NoDuplicates 0") << 0;
        QTest::newRow("NoDuplicates 1") << 1;
    }

    void retrievalKilledLosesNoMessage()
    {
        QFETCH(int, noDuplicates);
        // The tries are shared between the two data rows and rounded up: the fallback of 6 gives 3
        // rounds for each.
        const int count = (tries("QUILLET_KILL_TRIES_RETRIEVAL", 6) + 1) / 2;
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser(pop.port(), noDuplicates, 0);
        QSet<QString> sent;
        // Puts 8 messages on the server and notes their IDs in `sent`, which grows over the
        // rounds. The round is part of the ID, so none repeats. The sizes go through 2,000, 42,000
        // and 82,000 bytes, which lets kills fall into short and long transfers.
        const auto deliver = [&](int round) {
            for (int i = 0; i < 8; ++i) {
                const QString id = QString("r%1m%2@x").arg(round).arg(i);
                pop.addMessage("ann", message(id, 2000 + 40000 * (i % 3)));
                sent.insert(id);
            }
        };
        // An uninterrupted run first: how long a run takes.
        deliver(0);
        bool finished = false;
        const qint64 whole = runChild("retrieval", pop.port(), -1, &finished);
        QVERIFY(finished);
        // The run has to empty the mailbox, and the next check then finds all 8 messages in the
        // store. This also proves that the account deletes what it fetched, without which the
        // rounds could lose nothing.
        QCOMPARE(pop.messageCount("ann"), 0);
        QCOMPARE(storedIds(App::programFile("ann.qdt"), "pw"), sent);

        for (int round = 1; round <= count; ++round) {
            deliver(round);
            const int at = int(QRandomGenerator::global()->bounded(qint64(whole * 12 / 10 + 1)));
            runChild("retrieval", pop.port(), at, &finished);
            qInfo("retrieval round %d: %s after %d of %lld ms", round, finished ? "ended" : "killed", at, whole);
            // The server commits deletions at QUIT only; give it a moment to see the cut.
            QTest::qWait(100);
            QVERIFY2(canLogIn(), qPrintable(QString("round %1, killed after %2 ms").arg(round).arg(at)));
            // A message counts as kept if it is on the server or in the store. Being in both is
            // fine: it was stored, but its deletion was not committed before the kill.
            const QSet<QString> kept = idsIn(pop.messages("ann")) + storedIds(App::programFile("ann.qdt"), "pw");
            const QSet<QString> lost = sent - kept;
            QVERIFY2(lost.isEmpty(), qPrintable(QString("round %1, killed after %2 ms: lost %3")
                                                    .arg(round).arg(at).arg(QStringList(lost.values()).join(' '))));
        }
        // A last run takes what the cut runs left.
        runChild("retrieval", pop.port(), -1, &finished);
        QVERIFY(finished);
        QCOMPARE(pop.messageCount("ann"), 0);
        // The mailbox is empty by now, so every message sent in any round has to be in the store.
        QVERIFY(sent - storedIds(App::programFile("ann.qdt"), "pw") == QSet<QString>());
    }

    // Killed at the instants where a copy not yet on disk would be lost: just after
    // its session's QUIT reached the server, just after a DELE (the last one is
    // followed by the commit), and after a reconnect that follows a message whose
    // answer was cut. A relay between the program and the server does the killing.
    void retrievalKilledAtQuitLosesNoMessage_data()
    {
        QTest::addColumn<int>("noDuplicates");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("nth");
        // Each setting of NoDuplicates gets the five instants. `nth` tells the relay which
        // occurrence to act on; since a round delivers 8 messages, the 8th DELE is the last one of
        // the first round.
        for (int noDuplicates : {0, 1}) {
            const QByteArray n = " NoDuplicates " + QByteArray::number(noDuplicates);
            QTest::newRow("after QUIT" + n) << noDuplicates << "quit" << 1;
            QTest::newRow("after the first DELE" + n) << noDuplicates << "dele" << 1;
            QTest::newRow("after the last DELE" + n) << noDuplicates << "dele" << 8;
            QTest::newRow("after QUIT of a reconnect" + n) << noDuplicates << "cut-quit" << 4;
            QTest::newRow("after a DELE of a reconnect" + n) << noDuplicates << "cut-dele" << 4;
        }
    }

    void retrievalKilledAtQuitLosesNoMessage()
    {
        QFETCH(int, noDuplicates);
        QFETCH(QString, mode);
        QFETCH(int, nth);
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser(pop.port(), noDuplicates, 0);
        QSet<QString> sent;
        // The three rounds use one store and one mailbox, so what a killed run left behind is
        // there for the next one to deal with.
        for (int round = 1; round <= 3; ++round) {
            for (int i = 0; i < 8; ++i) {
                const QString id = QString("q%1m%2@x").arg(round).arg(i);
                pop.addMessage("ann", message(id, 2000 + 40000 * (i % 3)));
                sent.insert(id);
            }
            QProcess relay;
            relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            relay.start("python3", {QStringLiteral(QUILLET_TEST_SERVERS_DIR "/kill_proxy.py"),
                                    QString::number(pop.port()), mode, QString::number(nth)});
            QVERIFY(relay.waitForStarted(10000));
            QVERIFY(relay.waitForReadyRead(10000));
            // The relay prints the port it listens on as its first line. Text that is not a number
            // becomes 0 and fails the next check.
            const int port = relay.readLine().trimmed().toInt();
            QVERIFY(port > 0);
            bool finished = false;
            // The child connects to the relay, which ends it at the chosen instant. The 20 seconds
            // are only a stop for a run in which that instant does not come, and runChild() would
            // then do the killing.
            runChild("retrieval", port, 20000, &finished);
            relay.waitForReadyRead(1000);
            const bool killed = relay.readAll().contains("killed");
            // The relay is ended before the result is checked, since a failing check leaves the
            // function at once.
            relay.kill();
            relay.waitForFinished(5000);
            // A round in which the relay did not strike would pass without having tested anything,
            // so it counts as a failure.
            QVERIFY2(killed, qPrintable(QString("%1 round %2: the instant never came").arg(mode).arg(round)));
            QTest::qWait(100);
            const QString store = App::programFile("ann.qdt");
            // SQLite answers this check with the single line "ok" when the file is sound. It runs
            // ahead of the log-in, so it judges the store as the kill left it.
            const TestSupport::ShellResult check = TestSupport::runSqlcipherShell(store, "pw", {"PRAGMA integrity_check;"});
            QVERIFY2(check.lines == QStringList{"ok"}, qPrintable(check.lines.join(' ') + check.errors));
            QVERIFY2(canLogIn(), qPrintable(QString("%1 round %2").arg(mode).arg(round)));
            const QSet<QString> lost = sent - (idsIn(pop.messages("ann")) + storedIds(store, "pw"));
            QVERIFY2(lost.isEmpty(), qPrintable(QString("%1 round %2: lost %3")
                                                    .arg(mode).arg(round).arg(QStringList(lost.values()).join(' '))));
        }
    }

    // The program started twice for one user, both getting mail, killed at a
    // random moment: the second log-in is refused while the first holds the store,
    // so no message is stored twice and none is lost; the kill frees the store.
    void twoInstancesOfOneUserStoreNothingTwice()
    {
        // Unlike runChild(), which handles one child at a time, the helpers below start and watch
        // two. The account's NoDuplicates is on.
        const int count = tries("QUILLET_KILL_TRIES_TWO_INSTANCES", 3);
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser(pop.port(), 1, 0);
        QSet<QString> sent;
        // 30 messages of 2,000, 22,000 or 42,000 bytes in turn make a run longer than the 8
        // messages of the tests above, which gives the second program time to arrive while the
        // first is at work.
        const auto deliver = [&](int round) {
            for (int i = 0; i < 30; ++i) {
                const QString id = QString("t%1m%2@x").arg(round).arg(i);
                pop.addMessage("ann", message(id, 2000 + 20000 * (i % 3)));
                sent.insert(id);
            }
        };
        // Takes the process by reference, because a QProcess cannot be copied and has to outlive
        // this call.
        const auto start = [&](QProcess& child) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QUILLET_KILLED_CHILD", "retrieval");
            env.insert("QUILLET_KILLED_PORT", QString::number(pop.port()));
            env.insert("QUILLET_HOME", App::programDir());
            child.setProcessEnvironment(env);
            child.setStandardErrorFile(QProcess::nullDevice());
            child.start(QCoreApplication::applicationFilePath(), {});
        };
        // Both started at once; killed after killAfterMs (never when negative).
        // Returns how long they ran and how many of them logged in.
        const auto runTwo = [&](int killAfterMs, int* loggedIn) {
            QProcess a, b;
            QElapsedTimer t;
            // The clock starts before the two programs do, so start-up and log-in are part of the
            // time here. `whole` is measured in the same way, which keeps the random moments below
            // in proportion.
            t.start();
            start(a);
            start(b);
            // Polls instead of waiting for one process, since either may end first: the refused
            // one may be gone long before the other has finished.
            while ((a.state() != QProcess::NotRunning || b.state() != QProcess::NotRunning) &&
                   (killAfterMs < 0 ? t.elapsed() < 60000 : t.elapsed() < killAfterMs))
                QTest::qWait(5);
            for (QProcess* p : {&a, &b}) {
                if (p->state() != QProcess::NotRunning)
                    ::kill(pid_t(p->processId()), SIGKILL);
                p->waitForFinished(10000);
            }
            *loggedIn = int(a.readAllStandardOutput().contains("go")) + int(b.readAllStandardOutput().contains("go"));
            return t.elapsed();
        };
        // A list and not a set, so that a message stored twice appears twice. Each row adds at
        // most one ID.
        const auto storedList = [] {
            QStringList ids;
            Db::DatabasePtr db = Db::Database::open(App::programFile("ann.qdt"), "pw");
            auto rs = db->openTable("Email");
            for (; rs->RecordCount() > 0 && !rs->isEOF(); rs->MoveNext())
                ids << QStringList(idsIn({rs->text("FullMessage").toLatin1()}).values());
            db->close();
            return ids;
        };
        deliver(0);
        int loggedIn = 0;
        const qint64 whole = runTwo(-1, &loggedIn);
        // Not exactly one: if the first program is done before the second tries to log in, the
        // second gets in as well.
        QVERIFY(loggedIn >= 1);
        QCOMPARE(pop.messageCount("ann"), 0);
        // Comparing the sizes shows both kinds of error at once, a missing message as too few rows
        // and a duplicate as too many.
        QCOMPARE(storedList().size(), sent.size());

        for (int round = 1; round <= count; ++round) {
            deliver(round);
            const int at = int(QRandomGenerator::global()->bounded(qint64(whole * 12 / 10 + 1)));
            runTwo(at, &loggedIn);
            qInfo("two instances, round %d: %d logged in, killed after %d of %lld ms", round, loggedIn, at, whole);
            QTest::qWait(100);
            const QString context = QString("round %1, killed after %2 ms").arg(round).arg(at);
            QVERIFY2(canLogIn(), qPrintable(context));
            const QStringList stored = storedList();
            // Turning the list into a set removes repeats, so the sizes differ exactly when an ID
            // occurs more than once.
            QVERIFY2(stored.size() == QSet<QString>(stored.begin(), stored.end()).size(),
                     qPrintable(context + ": a message stored twice"));
            const QSet<QString> lost = sent - (idsIn(pop.messages("ann")) + QSet<QString>(stored.begin(), stored.end()));
            QVERIFY2(lost.isEmpty(), qPrintable(context + ": lost " + QStringList(lost.values()).join(' ')));
        }
    }

    void sendingKilledLosesNoMessage()
    {
        const int count = tries("QUILLET_KILL_TRIES_SENDING", 3);
        // A server slow to answer QUIT: a copy kept only after its reply would be
        // missing for most of every send.
        TestSupport::SmtpServer::Options o;
        o.quitDelayMs = 1000;
        // From the server's acceptance to the copy in "Sent" (measured below: some
        // 30-50 ms for a message of 2 MB here); a kill within it may find none.
        const qint64 bound = 400;
        TestSupport::SmtpServer smtp(o);
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        // The server's port is handed to each child by runChild() and does not matter here.
        makeUser(0, 0, 0);
        const QString store = App::programFile("ann.qdt");
        int serial = 0;
        // Each send gets a subject of its own, because the store and the server's record are
        // carried through all rounds.
        const auto newTag = [&] { return QString("Kill %1").arg(++serial); };
        // Looks for the whole header line with its line ends, so that "Kill 1" does not also match
        // the message "Kill 10".
        const auto deliveries = [&](const QString& tag) {
            QList<TestSupport::SmtpServer::Received> out;
            for (const TestSupport::SmtpServer::Received& r : smtp.received())
                if (r.data.contains("\r\nSubject: " + tag.toUtf8() + "\r\n"))
                    out << r;
            return out;
        };
        // Opens and closes the store on each call, since the children have to be able to open it
        // in between.
        const auto rowsOf = [&](const QString& folder, const QString& tag) {
            Db::DatabasePtr db = Db::Database::open(store, "pw");
            QStringList texts;
            for (const auto& [subject, text] : folderRows(db, folder))
                if (subject == tag)
                    texts << text;
            db->close();
            return texts;
        };
        bool finished = false;

        // Uninterrupted first: how long each way takes, and the instant from the
        // server's acceptance to the copy in "Sent".
        QList<qint64> instants;
        QHash<QString, qint64> whole;
        for (const QString what : {"send-now", "send-later", "outbox-send", "send-now"}) {
            const QString tag = newTag();
            if (what == "outbox-send") {
                // Queues the message first and lets that child finish, so the time measured below
                // is that of sending from the Outbox alone.
                runChild("send-later", smtp.port(), -1, &finished, "go\n", tag);
                QVERIFY(finished);
            }
            qint64 stored = 0;
            const qint64 took = runChild(what, smtp.port(), -1, &finished, "go\n", tag, nullptr, &stored);
            QVERIFY2(finished, qPrintable(what));
            // "send-now" is run twice, and the longer time is kept as the range for its random
            // kills.
            whole[what] = std::max(whole.value(what), took);
            // Sending later puts the message into the Outbox and does not contact the server, so
            // there is no acceptance to measure from.
            if (what == "send-later") {
                QCOMPARE(rowsOf("Outbox", tag).size(), 1);
                continue;
            }
            QCOMPARE(deliveries(tag).size(), 1);
            QCOMPARE(rowsOf("Sent", tag).size(), 1);
            QVERIFY(stored > 0);
            // The child's time of the copy minus the server's time of acceptance; both are
            // wall-clock times of the same machine. A copy seen at 10,040 for a message accepted
            // at 10,000 gives 40 ms.
            instants << stored - deliveries(tag)[0].acceptedMs;
        }
        const qint64 instant = *std::max_element(instants.begin(), instants.end());
        QStringList shown;
        for (qint64 i : instants)
            shown << QString::number(i);
        qInfo("acceptance to the copy in Sent: %s ms", qPrintable(shown.join(", ")));
        // The rounds below excuse a missing copy when the kill came within `bound` of the
        // acceptance. That is justified only while the measured instants stay inside it.
        QVERIFY2(instant <= bound, qPrintable(shown.join(", ")));

        // The failures that random timing can bring are counted and judged after the last round,
        // so that the whole picture is printed even when an early round goes wrong.
        int lost = 0, withoutCopy = 0, inTheInstant = 0, killed = 0;
        for (int round = 1; round <= count; ++round) {
            for (const QString what : {"send-now", "send-later", "outbox-send"}) {
                const QString tag = newTag();
                if (what == "outbox-send") {
                    runChild("send-later", smtp.port(), -1, &finished, "go\n", tag);
                    QVERIFY(finished);
                }
                // From 0 to 110% of the longest uninterrupted time of this way of sending.
                const int at = int(QRandomGenerator::global()->bounded(qint64(whole[what] * 11 / 10 + 1)));
                qint64 killedAt = 0;
                runChild(what, smtp.port(), at, &finished, "go\n", tag, &killedAt);
                killed += finished ? 0 : 1;
                QTest::qWait(100); // the server's last file
                const QString context = QString("%1 round %2, killed after %3 ms").arg(what).arg(round).arg(at);
                QVERIFY2(canLogIn(), qPrintable(context));
                const QList<TestSupport::SmtpServer::Received> got = deliveries(tag);
                const QStringList sent = rowsOf("Sent", tag), outbox = rowsOf("Outbox", tag), trash = rowsOf("Trash", tag);
                qInfo("%s: %s; delivered %d, Sent %d, Outbox %d, Trash %d", qPrintable(context),
                      finished ? "ended" : "killed", int(got.size()), int(sent.size()), int(outbox.size()),
                      int(trash.size()));
                // The server may have the message once at most, and "Sent" must not show a message
                // that the server did not take.
                QVERIFY2(got.size() <= 1 && sent.size() <= got.size(), qPrintable(context));
                if (!got.isEmpty() && sent.isEmpty()) {
                    // Example: for a message accepted at 10,000, a kill at 10,120 gives 120, which
                    // is within the bound of 400 and excused, while a kill at 10,900 gives 900 and
                    // counts as a missing copy. A child that ended by itself leaves killedAt at 0
                    // and would give a hugely negative number, hence the test of `finished` below.
                    const qint64 after = killedAt - got[0].acceptedMs;
                    // Killed before the acceptance, the client had sent its last byte
                    // and never heard back.
                    if (!finished && after <= bound) {
                        ++inTheInstant;
                    } else {
                        ++withoutCopy;
                        qWarning("%s: delivered without a copy in Sent, killed %lld ms after acceptance",
                                 qPrintable(context), after);
                    }
                }
                if (what == "send-later") {
                    // No row in the Outbox is allowed too: the kill may have come before the
                    // message was stored.
                    QVERIFY2(got.isEmpty() && outbox.size() <= 1, qPrintable(context));
                    if (!outbox.isEmpty()) {
                        // A row that is there must be complete. The stored text is loaded into a
                        // mail control, its attachment is written to a file, and the bytes are
                        // compared with a fresh set from attachmentBytes().
                        MailControl m;
                        m.setMessageText(outbox[0]);
                        m.setAction(mailActionGet);
                        // The part is chosen before it is opened, and opened before it is saved;
                        // it has to be the attachment for the comparison to hold.
                        m.setPartIndex(1);
                        m.setAction(mailActionOpenPart);
                        m.setTargetFile(App::programFile("part.bin"));
                        m.SavePart();
                        QFile f(App::programFile("part.bin"));
                        QVERIFY(f.open(QIODevice::ReadOnly));
                        QVERIFY2(f.readAll() == attachmentBytes(), qPrintable(context));
                    }
                }
                // Outbox and Trash together must hold the message exactly once. One row in the
                // Outbox is fine whether or not the server has the message. One row in Trash is
                // fine if it was delivered and has its copy in "Sent". No row at all, or one in
                // each, counts as lost.
                if (what == "outbox-send") {
                    // Queued once, and in "Trash" only as a sent message.
                    if (outbox.size() + trash.size() != 1 || (!trash.isEmpty() && (got.isEmpty() || sent.isEmpty()))) {
                        ++lost;
                        qWarning("%s: the queued message is lost", qPrintable(context));
                    }
                }
            }
        }
        qInfo("sending: %d kills; %d queued messages lost, %d delivered without a copy in Sent, %d killed within "
              "the instant",
              killed, lost, withoutCopy, inTheInstant);
        QCOMPARE(lost, 0);
        QCOMPARE(withoutCopy, 0);
    }

    void compactionKilledLeavesAStoreToLogInTo()
    {
        const int count = tries("QUILLET_KILL_TRIES_COMPACTION", 5);
        // 150 messages of some 20,000 bytes make a store of about 3 MB, so the compaction has
        // something to copy.
        makeUser(0, 0, 150);
        // Compaction must not change what is stored, so this one set is the measure for every
        // round.
        const QSet<QString> before = storedIds(App::programFile("ann.qdt"), "pw");
        bool finished = false;
        const qint64 whole = runChild("compaction", 0, -1, &finished);
        QVERIFY(finished);
        // A compaction that came to its end leaves no mail.bak behind.
        QVERIFY(!QFile::exists(App::programFile("mail.bak")));
        for (int round = 1; round <= count; ++round) {
            const int at = int(QRandomGenerator::global()->bounded(qint64(whole * 12 / 10 + 1)));
            // The store is not rebuilt between rounds, so each compaction starts from whatever the
            // last kill and the log-in after it left.
            runChild("compaction", 0, at, &finished);
            // Reported before the log-in, because a kill can leave the directory without ann.qdt
            // and the log-in has to cope with that.
            qInfo("compaction round %d: %s after %d of %lld ms%s", round, finished ? "ended" : "killed", at, whole,
                  QFile::exists(App::programFile("ann.qdt")) ? "" : ", store missing");
            const QString context = QString("round %1, killed after %2 ms").arg(round).arg(at);
            QVERIFY2(canLogIn(), qPrintable(context));
            // Follows the log-in, since the store file may not be in its place before. Equality
            // rules out lost messages as well as foreign ones.
            QVERIFY2(storedIds(App::programFile("ann.qdt"), "pw") == before, qPrintable(context));
            // A compaction killed after the swap leaves the old store as mail.bak; the
            // next round's compaction must not stop at it.
        }
    }
};

// The variable named here must be the one that runChild() sets, or a started child would run the
// tests again instead of childMain().
QUILLET_TEST_MAIN_WITH_CHILD(TestKilled, "QUILLET_KILLED_CHILD", childMain)

#include "tst_killed.moc"
