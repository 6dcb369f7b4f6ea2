// Retrieval against a POP3 server that misbehaves (scripted on loopback): what is
// stored, what stays on the server and what the user is told.
#include "TestMain.h"
#include "LoginFixture.h"
#include "MailStoreFixture.h"
#include "ScriptedDialogs.h"
#include "servers/ScriptedServer.h"

#include "app/Forms.h"
#include "app/State.h"
#include "mainwin/frmMain.h"
#include "platform/mail/MailControl.h"
#include "retrieve/frmMailStatus.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "RetrievalFixture.h"

using namespace RetrievalFixture;

namespace {

// A message of exactly `size` bytes (CRLF lines), as LIST would count it.
QByteArray sized(const QString& id, const QString& subject, int size)
{
    // The padding line is 26 bytes, so the loop may overshoot; cutting to size - 2 and adding CRLF
    // brings the length to exactly `size`. The ending CRLF also lets retr() put its closing dot on
    // a line of its own. `size` has to exceed the length of what message() builds, or the cut
    // would fall into that text instead of the padding.
    QByteArray m = message(id, subject);
    while (m.size() < size)
        m += "padding line of the body\r\n";
    m.truncate(size - 2);
    return m + "\r\n";
}

// The bytes go out without dot-stuffing, so `m` must end in CRLF and hold no line that starts with
// a dot; otherwise the reply would end early or in the wrong place.
QByteArray retr(const QByteArray& m) { return "+OK message follows\r\n" + m + ".\r\n"; }

// Builds a multi-line LIST reply from the claimed sizes, which need not match what RETR sends.
// {539, 1079} gives "+OK 2 messages", "1 539", "2 1079" and the closing dot. The sizes are 64-bit
// so that a claim of 99999999999999 fits.
QByteArray list(const QList<qint64>& sizes)
{
    QByteArray l = "+OK " + QByteArray::number(sizes.size()) + " messages\r\n";
    for (int i = 0; i < sizes.size(); ++i)
        l += QByteArray::number(i + 1) + " " + QByteArray::number(sizes[i]) + "\r\n";
    return l + ".\r\n";
}

enum class Retr1 { Whole, CutBeforeDot, Endless, Drip, Err };

} // namespace

// Qt needs the enum registered before it can be a test data column, and the macro has to stand
// outside the namespace.
Q_DECLARE_METATYPE(Retr1)

class TestHostileServer : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each data row and cleanup() after it, so no row sees the store or
    // the windows of the one before.
    void init() { startRetrievalCase(); }
    void cleanup() { endRetrievalCase(); }

    void misbehavingServer_data()
    {
        // Two messages of 1,079 bytes; the server misbehaves over the first. The
        // account deletes what it stored.
        QTest::addColumn<qint64>("listed1");   // LIST's size for message 1 (-1: LIST never ends)
        QTest::addColumn<Retr1>("retr1");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("deleted"); // DELE committed on the server
        QTest::addColumn<QString>("told");        // the message box ("" none)
        QTest::addColumn<bool>("noDuplicates");   // headers checked first, and a second run

        const QString cut = "The server ended the connection before the end of message 1: nothing of it was kept, "
                            "and it stays on the server.";
        // The claimed size must neither stop the fetch nor decide how much is read: both messages
        // are expected whole and deleted.
        QTest::newRow("LIST size past any memory") << qint64(99999999999999) << Retr1::Whole
                                                   << QStringList{"One", "Two"} << QStringList{"DELE 1", "DELE 2"} << "" << false;
        QTest::newRow("LIST understated, whole message") << qint64(539) << Retr1::Whole << QStringList{"One", "Two"}
                                                         << QStringList{"DELE 1", "DELE 2"} << "" << false;
        QTest::newRow("LIST overstated") << qint64(100000) << Retr1::Whole << QStringList{"One", "Two"}
                                         << QStringList{"DELE 1", "DELE 2"} << "" << false;
        // The server sends exactly the 539 bytes that LIST claimed and then closes. Counting bytes
        // would take the message for complete; the missing dot is what shows that it was cut.
        QTest::newRow("LIST understated, cut before the dot") << qint64(539) << Retr1::CutBeforeDot
                                                              << QStringList{"Two"} << QStringList{"DELE 2"} << cut << false;
        QTest::newRow("LIST understated, cut before the dot, checked for copies, two runs")
            << qint64(539) << Retr1::CutBeforeDot << QStringList{"Two"} << QStringList{"DELE 2", "DELE 2"} << cut
            << true; // the scripted server keeps what it deleted: the second run finds it stored
        QTest::newRow("LIST right, cut before the dot") << qint64(1079) << Retr1::CutBeforeDot << QStringList{"Two"}
                                                        << QStringList{"DELE 2"} << cut << false;
        QTest::newRow("RETR that never ends")
            << qint64(1079) << Retr1::Endless << QStringList{"Two"} << QStringList{"DELE 2"}
            << "Message 1 on the server is larger than it can be (over 1052892 bytes, listed as 1079 bytes): it was "
               "not fetched and stays on the server." << false;
        QTest::newRow("RETR dripping") << qint64(1079) << Retr1::Drip << QStringList{"Two"} << QStringList{"DELE 2"}
                                       << "The current connection has timed out." << false;
        // The text told is the server's own reply line without its CRLF, and the run still goes on
        // to message 2.
        QTest::newRow("RETR refused") << qint64(1079) << Retr1::Err << QStringList{"Two"} << QStringList{"DELE 2"}
                                      << "-ERR Message is locked" << false;
        // Without a complete listing there is no message to go on with, so this is the one row
        // that expects message 2 neither stored nor deleted.
        QTest::newRow("LIST that never ends")
            << qint64(-1) << Retr1::Whole << QStringList{} << QStringList{}
            << "The server's answer is larger than it can be (over 67108864 bytes): nothing was fetched." << false;
    }

    void misbehavingServer()
    {
        QFETCH(qint64, listed1);
        QFETCH(Retr1, retr1);
        QFETCH(QStringList, stored);
        QFETCH(QStringList, deleted);
        QFETCH(QString, told);
        QFETCH(bool, noDuplicates);

        // Both messages really have 1079 bytes, which makes the rows that list 1079 truthful and
        // the others false by a known amount.
        const QByteArray one = sized("1@x", "One", 1079), two = sized("2@x", "Two", 1079);
        QScopedPointer<ScriptedServer> pop(ScriptedServer::pop3({}));
        if (listed1 < 0)
            pop->onPlay("LIST", ScriptedServer::endless("+OK 2 messages\r\n"));
        else
            pop->on("LIST", list({listed1, 1079}));
        switch (retr1) {
        case Retr1::Whole: pop->on("RETR 1", retr(one)); break;
        case Retr1::CutBeforeDot:
            // 539 bytes are about half of the message. Closing here also ends the log-on, so
            // message 2 can be had only over a new connection.
            pop->on("RETR 1", "+OK message follows\r\n" + one.left(539), ScriptedServer::Then::Close);
            break;
        case Retr1::Endless: pop->onPlay("RETR 1", ScriptedServer::endless("+OK message follows\r\n" + one)); break;
        case Retr1::Drip: pop->onPlay("RETR 1", ScriptedServer::drip("+OK message follows\r\n", one + ".\r\n", 100)); break;
        case Retr1::Err: pop->on("RETR 1", "-ERR Message is locked\r\n"); break;
        }
        pop->on("RETR 2", retr(two));
        // TOP answers with the headers alone. The + 4 keeps the CRLF that ends the last header
        // line and the empty line after it. These replies serve the rows that check for copies
        // before fetching.
        pop->on("TOP 1", retr(one.left(one.indexOf("\r\n\r\n") + 4)));
        pop->on("TOP 2", retr(two.left(two.indexOf("\r\n\r\n") + 4)));

        // The 1 marks the account as deleting what it stored. makeUser() sets NoDuplicates to 1
        // first and calls this function afterwards, so the row's value wins.
        makeUser({{"ann@example.org", "ann", "annpw", 1}}, "127.0.0.1", 1,
                 [&](Db::Recordset& c) { c.setField("NoDuplicates", noDuplicates ? 1 : 0); });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop->port());
        QVERIFY(w);
        // Short limits on the control that the run will use, set before Get Mail starts, keep the
        // stalling rows within the 15 seconds checked below.
        status()->mMail1->setTimeouts(2000, 1500);
        QElapsedTimer clock;
        clock.start();
        w->mnuGetMail->trigger();
        QVERIFY(runEnded(30000));
        // runEnded() waits up to twice this long, so a run that ends late fails here with its time
        // shown, apart from one that does not end at all.
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        if (noDuplicates) {
            // The next run finds no copy of the cut message stored: it neither takes
            // the part it got for the message nor deletes the message on the server.
            status()->lblStatus->clear();
            // The label had to be emptied first: runEnded() looks for "Mail Retrieval Completed"
            // in it, and the text left by the first run would end the wait before the second run
            // had begun.
            w->mnuGetMail->trigger();
            QVERIFY(runEnded(30000));
        }

        QStringList subjects;
        // The qualification is needed because the local `stored`, fetched from the data row, hides
        // the fixture's function of that name.
        for (const StoredRow& r : RetrievalFixture::stored("ann@example.org"))
            subjects << r.subject;
        QCOMPARE(subjects, stored);
        QStringList committed;
        for (const QByteArray& c : pop->committedDeletions())
            committed << QString::fromLatin1(c);
        QCOMPARE(committed, deleted);
        // Each run shows the box once, so the rows with two runs expect the same text twice.
        QCOMPARE(dialogs.messages(), told.isEmpty() ? QStringList{} : QStringList(noDuplicates ? 2 : 1, told));
        // The summary names the message left behind and carries the full text as its tooltip. A
        // listing that never ends gives no message number to name, hence the test of listed1.
        if (!told.isEmpty() && listed1 >= 0) {
            const QStringList lines = summary(status());
            const int at = int(lines.indexOf("ann@example.org: message 1 left on the server"));
            QVERIFY2(at >= 0, qPrintable(lines.join(" | ")));
            QCOMPARE(status()->lstBoxes->item(at)->toolTip(), told);
        }
    }

    void deletionsBeforeAFailedMessageAreMadeAgain()
    {
        // Message 2 is cut off: the log-on ends uncommitted, so message 1's deletion is
        // marked again in the next one, which goes on with message 3.
        const QByteArray one = sized("1@x", "One", 700), two = sized("2@x", "Two", 700),
                         three = sized("3@x", "Three", 700);
        // The three sizes are what the server lists, and they match the messages built above. With
        // NoDuplicates off below, no TOP replies are scripted.
        QScopedPointer<ScriptedServer> pop(ScriptedServer::pop3({700, 700, 700}));
        pop->on("RETR 1", retr(one));
        pop->on("RETR 2", "+OK message follows\r\n" + two.left(300), ScriptedServer::Then::Close);
        pop->on("RETR 3", retr(three));
        makeUser({{"ann@example.org", "ann", "annpw", 1}}, "127.0.0.1", 1,
                 [](Db::Recordset& c) { c.setField("NoDuplicates", 0); });
        ScriptedDialogs dialogs;
        frmMain* w = logInTo(pop->port());
        QVERIFY(w);
        w->mnuGetMail->trigger();
        QVERIFY(runEnded(30000));
        QStringList subjects;
        for (const StoredRow& r : RetrievalFixture::stored("ann@example.org"))
            subjects << r.subject;
        QCOMPARE(subjects, QStringList({"One", "Three"}));
        // DELE 1 is expected once although it is marked in both log-ons, because the first log-on
        // ended without committing it.
        QCOMPARE(pop->committedDeletions(), QList<QByteArray>({"DELE 1", "DELE 3"}));
        // One connection up to the cut and one for the rest: the failed message must not cost a
        // further log-on.
        QCOMPARE(pop->connections(), 2);
        QCOMPARE(dialogs.messages().size(), 1);
        // A failed message must not hide that the others arrived.
        QVERIFY(summary(status()).contains("ann@example.org has NEW MAIL!"));
    }
};

QUILLET_TEST_MAIN(TestHostileServer)
#include "tst_hostile_server.moc"
