// Reply, forward, Send Now and the account preselection after a real log-in,
// with stored messages shown in the viewer first; what lands in the compose window.
#include "TestMain.h"
#include "compose/frmNewMail.h"
#include "compose/frmSendingMail.h"
#include "servers/SmtpServer.h"
#include "platform/mail/MailControl.h"
#include "tst_viewer_support.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolBar>

using namespace ViewerSupport;
using TestSupport::ScriptedDialogs;

namespace {

// One message to be put in the user's database before log-in; makeReplyUser turns each into a row
// of the mail table.
struct Stored {
    QString folder;
    // Kept as a QString: a message with raw 8-bit bytes goes in through fromLatin1, one character
    // per byte.
    QString text; // the whole message as stored
};

// User "ann" (password "pw") with the folders, messages and account addresses
// given, listing `lastFolder` at log-in; QuoteReply as given.
void makeReplyUser(const QStringList& folders, const QList<Stored>& messages, int lastFolder, int quoteReply = 1,
                   const QStringList& accounts = {})
{
    // The rows differ in their sender column, numbered in list order with two digits: the first
    // message gets "sender 00", the second "sender 01". Date and subject column are the same for
    // all, so what a test expects of the subject or the address must come from the message text,
    // not from the row.
    QList<TestSupport::EmailRow> rows;
    int n = 0;
    for (const Stored& m : messages)
        rows << TestSupport::EmailRow{m.folder, QStringLiteral("sender %1").arg(n++, 2, 10, QLatin1Char('0')),
                                      QStringLiteral("07/23/98     14:05"), QStringLiteral("stored"), m.text, 1};
    // The tests use lastFolder 1 for "Outbox" and 2 for "Sent"; the folders passed in count from
    // 4. With one folder "Inbox" that is 4, with two folders the second is 5.
    TestSupport::makeMailUser("ann", "pw", "ann.qdt", folders, rows, lastFolder);
    // The settings and accounts are written straight into the finished database, before any
    // log-in, so that the program finds them there when it starts the session.
    Db::DatabasePtr db = Db::Database::open(App::programFile("ann.qdt"), "pw");
    TestSupport::editConfig(db, [&](Db::Recordset& c) { c.setField("QuoteReply", quoteReply); });
    Db::RecordsetPtr rs = db->openTable("Accounts");
    // One account per address, in the order given; accountPreselection relies on that order for
    // the account's index. With the default empty list the user has no account, which is enough
    // for tests that never send.
    for (const QString& address : accounts) {
        rs->AddNew();
        rs->setField("RealName", QString("Ann"));
        rs->setField("UserName", QString("ann"));
        rs->setField("Password", QString("x"));
        rs->setField("SMTPServer", QString("127.0.0.1"));
        rs->setField("POPServer", QString("127.0.0.1"));
        rs->setField("EmailAddress", address);
        rs->setField("DeleteMessage", 0);
        rs->Update();
    }
    // Closed here because the log-in that follows opens the same file itself.
    db->close();
}

// Logs in and also requires that the viewer shows a message page. Null stands for either failure,
// so callers need a single QVERIFY. It suits only users whose listed folder holds a message.
frmMain* logInShown()
{
    frmMain* w = TestSupport::logIn("ann", "pw");
    return w && pageShown(w) ? w : nullptr;
}

// The body must bring its own CRLF line ends. All three values are filled in by one arg() call, so
// a "%1" inside a subject or body would stay as it is.
QString plainMessage(const QString& from, const QString& subject, const QString& body)
{
    return QStringLiteral("From: %1\r\nTo: ann@example.org\r\nCc: cc@example.org\r\nSubject: %2\r\n"
                          "Date: Thu, 23 Jul 1998 14:05:33 -0400\r\nMessage-ID: <m1@example.org>\r\n\r\n%3")
        .arg(from, subject, body);
}

// A failed QVERIFY here marks the test as failed but returns only from this helper. The file is
// flushed and closed when f goes out of scope, before the caller triggers the reply.
void writeTextm(const QByteArray& bytes)
{
    QFile f(tempPath("textm.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Null when no compose window is loaded or when it is loaded but hidden. The isLoaded test comes
// first because Forms::get hands out a window even if none was open, as the tests that prepare a
// draft rely on.
frmNewMail* shownCompose()
{
    if (!Forms::isLoaded<frmNewMail>())
        return nullptr;
    frmNewMail* c = Forms::get<frmNewMail>();
    return c->isVisible() ? c : nullptr;
}

// The top-level parts of a message: media type and content decoded from its
// transfer encoding (text through its charset, as UTF-8).
QList<QPair<QString, QByteArray>> decodedParts(const QByteArray& message)
{
    MailControl m;
    m.setActionFlags(mailFlagFromText);
    m.setMessageText(QString::fromLatin1(message));
    m.setAction(mailActionGet);
    QList<QPair<QString, QByteArray>> out;
    for (int i = 0; i < m.PartCount(); ++i) {
        // The index selects the part that the following actions work on. Each part is opened,
        // decoded and closed before the index moves on.
        m.setPartIndex(i);
        m.setAction(mailActionOpenPart);
        const QString type = m.ContentType() + "/" + m.ContentSubType();
        m.setActionFlags(mailFlagDecode | mailFlagToText);
        m.setAction(mailActionDecodePart);
        out << qMakePair(type, m.ContentType() == "text" ? m.MessageText().toUtf8() : m.MessageText().toLatin1());
        m.setAction(mailActionClosePart);
    }
    return out;
}

// Both conditions are needed: an idle state alone could also be seen before sending has begun,
// whereas the sending window must be gone as well. Gives up with false after 20 seconds.
bool sendEnded()
{
    return QTest::qWaitFor(
        [] { return Globals::MailState == Globals::mailStateIdle && !Forms::isLoaded<frmSendingMail>(); }, 20000);
}

// Buttons are found by the number in their action's data, not by position or text; the reply
// button has 3. Null if no button bears the tag.
QAction* toolbarButton(frmMain* w, int tag)
{
    for (QAction* a : w->Toolbar1Buttons)
        if (a->data().toInt() == tag)
            return a;
    return nullptr;
}

} // namespace

// Each test builds a user database, logs in through the real start-up path, triggers an action of
// the main window and reads the result from the compose window, the global state or the SMTP
// server.
class TestReply : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around every test function and also around every data row, so
    // each row gets its own user and log-in.
    void init() { TestSupport::startLoginCase(); }
    void cleanup() { TestSupport::endCase(); }

    void commandsAreEnabled()
    {
        ScriptedDialogs dialogs;
        // "Inbox" is listed but empty: these commands are enabled without any message being shown.
        makeReplyUser({"Inbox"}, {}, 4);
        frmMain* w = TestSupport::logIn("ann", "pw");
        QVERIFY(w);
        for (QAction* a : {w->mnuReply, w->mnuForward, w->mnuAddToBook, w->mnuPopReply, w->mnuPopForward,
                           w->mnuPopAddToBook, toolbarButton(w, 3), toolbarButton(w, 4)})
            QVERIFY2(a && a->isEnabled(), qPrintable(a ? a->objectName() : QString("missing")));
        QVERIFY(!w->mnuSendNow->isEnabled()); // only while "Outbox" or "Sent" is listed
    }

    // The quoting of temp/textm.txt as the reply's text.
    void replyQuotes_data()
    {
        QTest::addColumn<QByteArray>("textm");
        QTest::addColumn<QString>("expected");
        // The heading repeats the sender of the message built in replyQuotes; change one and the
        // other must follow.
        const QString head = "Quoted Message from Dee Dunn <dee@example.org>---\r\n\r\n";
        // Shows the whole scheme: "<" before every line, the first letter of the text capitalised
        // but not that of later lines, and a lone "<" after the last line break.
        QTest::newRow("two lines, lower-case start")
            << QByteArray("hello there\r\nsecond line\r\n") << head + "<Hello there\r\n<second line\r\n<";
        // An empty text yields nothing at all, not even the heading.
        QTest::newRow("empty file") << QByteArray() << QString();
        // The missing break is supplied: "one line" gives the same ending as "one line\r\n" would.
        QTest::newRow("no line break at the end") << QByteArray("one line") << head + "<One line\r\n<";
        QTest::newRow("empty last line") << QByteArray("last\r\n\r\n") << head + "<Last\r\n<\r\n<";
        QTest::newRow("LF line ends, UTF-8") << QByteArray("\xc3\xa9t\xc3\xa9\nzwei\n") << head + "<\u00c9t\u00e9\r\n<zwei\r\n<";
        QByteArray longText;
        QString longQuoted = head;
        // Each line has 48 characters plus the digits of its number, CRLF included, so the 1000
        // lines come to 50,890 characters. The quoted text adds one "<" per line.
        for (int i = 0; i < 1000; ++i) {
            const QByteArray line = QByteArray("Line ") + QByteArray::number(i) + " " + QByteArray(40, 'x');
            longText += line + "\r\n";
            longQuoted += "<" + QString::fromLatin1(line) + "\r\n";
        }
        QTest::newRow("a text over 32,767 characters") << longText << longQuoted + "<";
    }
    void replyQuotes()
    {
        QFETCH(QByteArray, textm);
        QFETCH(QString, expected);
        ScriptedDialogs dialogs;
        makeReplyUser({"Inbox"}, {{"Inbox", plainMessage("Dee Dunn <dee@example.org>", "Lunch", "Hi.\r\n")}}, 4);
        frmMain* w = logInShown();
        QVERIFY(w);
        // Written only once the message is on show. The expected quotes hold nothing of its "Hi.",
        // which proves that the reply reads this file and not the stored message.
        writeTextm(textm);
        w->mnuReply->trigger();
        frmNewMail* compose = shownCompose();
        QVERIFY(compose);
        // toPlainText separates lines with a bare LF; turning that into CRLF lets the expected
        // strings be written with CRLF.
        QCOMPARE(compose->txtBody->toPlainText().replace("\n", "\r\n"), expected);
        QCOMPARE(compose->txtSubject->text(), QString("Re: Lunch"));
        QCOMPARE(compose->txtSendTo->text(), QString("Dee Dunn <dee@example.org>"));
        QVERIFY(dialogs.shown.isEmpty());
    }

    // What a reply quotes is the text as shown: decoded from base64 and its
    // charset; header words decoded in the subject and the address.
    void replyQuotesDecodedText_data()
    {
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("body");
        QTest::newRow("base64, iso-8859-1") << "base64-text.eml" << "Re: Base64 text" << "alice@example.org"
                                            << "Quoted Message from alice@example.org---\n\n<Grüße aus Köln\n<zweite Zeile\n<";
        QTest::newRow("encoded words") << "encoded-headers.eml" << "Re: Café crème— and more"
                                       << "Jürgen Müller <juergen@example.de>"
                                       << "Quoted Message from Jürgen Müller <juergen@example.de>---\n\n<Grüße, Jürgen\n<";
    }
    void replyQuotesDecodedText()
    {
        // This local hides the helper of the same name, hence the qualified ViewerSupport::sample
        // call below.
        QFETCH(QString, sample);
        QFETCH(QString, subject);
        QFETCH(QString, to);
        QFETCH(QString, body);
        ScriptedDialogs dialogs;
        makeReplyUser({"Inbox"}, {{"Inbox", ViewerSupport::sample(sample)}}, 4);
        frmMain* w = logInShown();
        QVERIFY(w);
        // Takes the toolbar route; replyQuotes uses the menu and replyWithoutQuotingKeepsTheText
        // the popup menu, so all three ways to reply are exercised.
        toolbarButton(w, 3)->trigger();
        frmNewMail* compose = shownCompose();
        QVERIFY(compose);
        QCOMPARE(compose->txtSubject->text(), subject);
        QCOMPARE(compose->txtSendTo->text(), to);
        QCOMPARE(compose->txtBody->toPlainText(), body);
        // Pictures are saved only when the variable is set. The row name is cut at its first
        // comma: "base64, iso-8859-1" gives reply-base64.png.
        if (const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR"); !dir.isEmpty()) {
            compose->resize(760, 520);
            QTest::qWait(200);
            compose->grab().save(dir + "/reply-" + QString(QTest::currentDataTag()).section(',', 0, 0) + ".png");
        }
    }

    void replyWithoutQuotingKeepsTheText_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::newRow("new window") << "";
        QTest::newRow("open window with a draft") << "my draft";
    }
    void replyWithoutQuotingKeepsTheText()
    {
        QFETCH(QString, draft);
        ScriptedDialogs dialogs;
        // The last argument turns QuoteReply off. The subject already starts with "Re: " to show
        // that the prefix is added regardless.
        makeReplyUser({"Inbox"}, {{"Inbox", plainMessage("dee@example.org", "Re: Lunch", "Hi.\r\n")}}, 4, 0);
        frmMain* w = logInShown();
        QVERIFY(w);
        // An empty draft means that no window is opened beforehand, so the reply has to create
        // one.
        if (!draft.isEmpty()) {
            frmNewMail* c = Forms::get<frmNewMail>();
            c->show();
            c->txtBody->setPlainText(draft);
            c->txtCC->setText("kept@example.org");
        }
        w->mnuPopReply->trigger();
        frmNewMail* compose = shownCompose();
        QVERIFY(compose);
        QCOMPARE(compose->txtBody->toPlainText(), draft);
        QCOMPARE(compose->txtSubject->text(), QString("Re: Re: Lunch"));
        QCOMPARE(compose->txtSendTo->text(), QString("dee@example.org"));
        QCOMPARE(compose->txtCC->text(), draft.isEmpty() ? QString() : QString("kept@example.org"));
    }

    void nothingShownNothingDone()
    {
        ScriptedDialogs dialogs;
        makeReplyUser({"Inbox"}, {}, 4);
        // Plain logIn, since the empty folder gives no page for logInShown to find.
        frmMain* w = TestSupport::logIn("ann", "pw");
        QVERIFY(w);
        w->mnuReply->trigger();
        w->mnuForward->trigger();
        toolbarButton(w, 4)->trigger();
        QVERIFY(!shownCompose());
        QVERIFY(!QFile::exists(App::programFile("fwd.mml")));
        QCOMPARE(Globals::ForwardPending, int16_t(0));
        QVERIFY(dialogs.shown.isEmpty());
    }

    // Forward of a forward nests the brackets; the whole message goes to fwd.mml
    // exactly as stored.
    void forwardOfAForward()
    {
        ScriptedDialogs dialogs;
        // As a server sends it: CRLF line ends.
        const QString stored = ViewerSupport::sample("forward-plain.eml").replace("\r\n", "\n").replace("\n", "\r\n");
        makeReplyUser({"Inbox"}, {{"Inbox", stored}}, 4);
        frmMain* w = logInShown();
        QVERIFY(w);
        // The window is filled but not shown; the forward has to reuse it, make it visible, keep
        // the recipient and replace the body.
        frmNewMail* c = Forms::get<frmNewMail>();
        c->txtSendTo->setText("kept@example.org");
        c->txtBody->setPlainText("replaced");
        w->mnuForward->trigger();
        frmNewMail* compose = shownCompose();
        QVERIFY(compose);
        QCOMPARE(compose->txtSubject->text(), QString("[FWD: [FWD: Lunch on Friday]]"));
        // The body quotes the stored subject with its single pair of brackets; only the new
        // subject gains a second one. The date line stays, empty, in the expected text.
        QCOMPARE(compose->txtBody->toPlainText(),
                 QString("[Forwarded Message: [FWD: Lunch on Friday]]\n[From: Bob Example <bob@example.net>]\n"
                         "[To: carol@example.com]\n[Date: ]\n\n"));
        QCOMPARE(compose->txtSendTo->text(), QString("kept@example.org"));
        QCOMPARE(Globals::ForwardPending, int16_t(1));
        // The sample was first reduced to LF and then expanded to CRLF, so one that already had
        // CRLF does not end up with doubled CRs in this comparison.
        QCOMPARE(fileBytes(App::programFile("fwd.mml")), stored.toUtf8());
    }

    // Send Now of a queued message: the compose window filled from it, the stored
    // copy moved to "Trash".
    void sendNowFromOutbox()
    {
        ScriptedDialogs dialogs;
        const QString queued = "From: ann@example.org\r\nTo: bob@example.net\r\nCc: carol@example.com\r\n"
                               "Subject: Queued one\r\nDate: Thu, 23 Jul 1998 14:05:33 -0400\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                               "Caf=C3=A9 at noon?\r\nSee you.\r\n";
        // No extra folders are needed, as "Outbox" is there for every user. The second message
        // makes sure that the one sent is picked by what is shown.
        makeReplyUser({}, {{"Outbox", queued}, {"Outbox", plainMessage("ann@example.org", "Other", "x\r\n")}}, 1);
        frmMain* w = logInShown();
        QVERIFY(w);
        QVERIFY(w->mnuSendNow->isEnabled());
        // Log-in has already shown a message; clearing the selection first makes row 0 a fresh
        // choice. The subject check below confirms that it is the intended one.
        w->lsvMailHeader->clearSelection();
        showItem(w, 0);
        QVERIFY(pageShown(w));
        QCOMPARE(w->Mail1->Subject(), QString("Queued one"));
        w->mnuSendNow->trigger();
        frmNewMail* compose = shownCompose();
        QVERIFY(compose);
        QCOMPARE(compose->txtSubject->text(), QString("Queued one"));
        QCOMPARE(compose->txtSendTo->text(), QString("bob@example.net"));
        QCOMPARE(compose->txtCC->text(), QString("carol@example.com"));
        // The line break that ended the queued text was SendMail's own.
        QCOMPARE(compose->txtBody->toPlainText(), QString("Café at noon?\nSee you."));
        // Queued until the server has it.
        QCOMPARE(Globals::UserMailDB->openWhere("Email", "Folder", "Trash")->RecordCount(), 0);
        // Filling the compose window alone moves nothing: both rows are still queued.
        QCOMPARE(Globals::UserMailDB->openWhere("Email", "Folder", "Outbox")->RecordCount(), 2);
        QVERIFY(dialogs.shown.isEmpty());
    }

    // A forward sent to a real SMTP server: the typed text first, then every part
    // of the shown message as it was stored.
    void forwardArrivesWithEveryPart()
    {
        TestSupport::SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        ScriptedDialogs dialogs;
        const QByteArray stored = ViewerSupport::sample("mixed-five.eml").toLatin1();
        makeReplyUser({"Inbox"}, {{"Inbox", QString::fromLatin1(stored)}}, 4, 1, {"ann@example.org"});
        frmMain* w = logInShown();
        QVERIFY(w);
        Forms::get<frmSendingMail>()->mMail1->setSmtpPort(smtp.port());
        w->mnuForward->trigger();
        frmNewMail* compose = shownCompose();
        QVERIFY(compose);
        compose->cmbAccountSelect->setCurrentIndex(0); // the account, as the user picks it
        QTest::keyClicks(compose->txtSendTo, "bob@example.net");
        // The forward has already put its note in the body; typing at the start puts the new words
        // before it, with no break between, as the check of the first part expects.
        compose->txtBody->moveCursor(QTextCursor::Start);
        QTest::keyClicks(compose->txtBody, "Have a look at these.");
        compose->mnuSendNow->trigger();
        // QPointer turns null when the window is destroyed, so the failure text reads the status
        // only while there is a window.
        const QPointer<frmNewMail> open = compose; // gone once the message is sent
        QVERIFY2(sendEnded(), qPrintable(dialogs.messages().join("|") + " / " + (open ? open->statusText() : "")));
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.messages().join("|")));
        QCOMPARE(smtp.received().size(), 1);
        const QByteArray sent = smtp.received().first().data;
        // Only the typed address is a recipient; none is taken from the forwarded message.
        QCOMPARE(smtp.received().first().recipients, QStringList({"bob@example.net"}));

        // Both sides are compared after decoding, so a part may travel in another transfer
        // encoding as long as its type and content are the same.
        const QList<QPair<QString, QByteArray>> original = decodedParts(stored);
        const QList<QPair<QString, QByteArray>> arrived = decodedParts(sent);
        QCOMPARE(original.size(), 6);
        // Seven parts arrive for six stored: the typed text is part 0, and stored part i is found
        // at i + 1.
        QCOMPARE(arrived.size(), original.size() + 1);
        QCOMPARE(arrived[0].first, QString("text/plain"));
        QVERIFY2(arrived[0].second.startsWith("Have a look at these.[Forwarded Message: Five files]"),
                 arrived[0].second.constData());
        for (int i = 0; i < original.size(); ++i) {
            QCOMPARE(arrived[i + 1].first, original[i].first);
            QVERIFY2(arrived[i + 1].second == original[i].second, qPrintable(original[i].first));
        }
    }

    // The listed folder's name picks the compose window's account; a folder that
    // bears no account's address keeps the selection.
    void accountPreselection_data()
    {
        QTest::addColumn<int>("node");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("selected");
        QTest::newRow("reply, plain folder") << 5 << false << "work@example.org";
        // Node 4 is the first folder; its whole name, brackets included, has to match the address
        // at index 1.
        QTest::newRow("forward, name with \"(\"") << 4 << true << "ann (home)@example.org";
        // "Sent" is no account's address, so index 0, set before the command, remains.
        QTest::newRow("reply from Sent keeps the selection") << 2 << false << "other@example.org";
    }
    void accountPreselection()
    {
        QFETCH(int, node);
        QFETCH(bool, forward);
        QFETCH(QString, selected);
        ScriptedDialogs dialogs;
        // The first address has no folder of its own. Starting from it, any other selection must
        // have come from the folder's name.
        const QStringList accounts = {"other@example.org", "ann (home)@example.org", "work@example.org"};
        makeReplyUser({"ann (home)@example.org", "work@example.org"},
                      {{"ann (home)@example.org", plainMessage("a@example.org", "Home", "x\r\n")},
                       {"work@example.org", plainMessage("b@example.org", "Work", "y\r\n")},
                       {"Sent", plainMessage("ann@example.org", "Sent", "z\r\n")}},
                      node, 1, accounts);
        frmMain* w = logInShown();
        QVERIFY(w);
        frmNewMail* c = Forms::get<frmNewMail>();
        c->cmbAccountSelect->setCurrentIndex(0);
        // Confirms that the global follows the combo box before the command runs, so the later
        // check of both means something.
        QCOMPARE(Globals::CurrentAccount, int16_t(0));
        (forward ? w->mnuForward : w->mnuReply)->trigger();
        QCOMPARE(c->cmbAccountSelect->currentText(), selected);
        QCOMPARE(Globals::CurrentAccount, int16_t(accounts.indexOf(selected)));
    }
};

QUILLET_TEST_MAIN(TestReply)
#include "tst_reply.moc"
