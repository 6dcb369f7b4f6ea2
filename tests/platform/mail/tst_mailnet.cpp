// POP3 and SMTP against real servers on loopback (Dovecot, aiosmtpd) and a scripted
// server for the faults they will not give on demand.
#include "TestMain.h"

#include "AppErrorOf.h"
#include "base/AppError.h"
#include "platform/mail/MailControl.h"
#include "platform/mail/MailTransport.h"
#include "MailControlDrive.h"
#include "servers/DovecotServer.h"
#include "servers/ScriptedServer.h"
#include "servers/ServerSupport.h"
#include "servers/SmtpServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace TestSupport;
using Tls = DovecotServer::Tls;
// Lets the enum travel in a QVariant, which the Tls column of the log-on test needs. The macro
// specializes a Qt template, so it has to stand outside any namespace and carry the fully
// qualified name.
Q_DECLARE_METATYPE(TestSupport::DovecotServer::Tls)

namespace {

// Builds a message whose sender name, subject, Message-ID and body lines carry i, so that two
// samples never compare equal by accident. bodyBytes is a lower bound for the whole message,
// headers included. With i = 1 and the default 200, headers and dot line make 143 bytes and two
// body lines of 33 bring it to 209.
QByteArray sampleMessage(int i, int bodyBytes = 200)
{
    QByteArray m = "From: Sender " + QByteArray::number(i) + " <sender@example.org>\r\n"
                   "To: alice@example.org\r\n"
                   "Subject: Message " + QByteArray::number(i) + "\r\n"
                   "Message-ID: <" + QByteArray::number(i) + "@example.org>\r\n"
                   "\r\n";
    // POP3 and SMTP double a leading dot on the wire and the receiver removes it again. With this
    // line in each sample, a comparison of the whole message also catches a dot that is lost or
    // left doubled.
    m += ".a line that starts with a dot\r\n";
    // The size is tested before a whole line is appended, so the result overshoots by less than
    // one line and still ends in CRLF.
    while (m.size() < bodyBytes)
        m += "body line " + QByteArray::number(i) + " of the message text\r\n";
    return m;
}

// Records everything a transport reports, and waits for the end of an operation.
struct Recorder {
    // The spies attach here, so a Recorder has to exist before the operation it is to watch. Slots
    // run in the order they were connected: a handler connected later, even one that destroys the
    // transport, runs after the spies have noted the signal.
    explicit Recorder(MailTransport& t)
        : done(&t, &MailTransport::done), error(&t, &MailTransport::error),
          progress(&t, &MailTransport::progress), debug(&t, &MailTransport::debug)
    {
    }
    // Waits for one done() or error(); true for done().
    bool finish(int timeoutMs = 20000)
    {
        // The counts are taken on entry, so a test may call finish() again for each operation
        // without clearing the spies. An end that was reported before the call would not be seen,
        // and the wait would run to its timeout.
        const qsizetype d = done.size(), e = error.size();
        QElapsedTimer t;
        t.start();
        // Sockets and signals need a running event loop; qWait() spins it in steps of 5 ms until
        // either list grows or the time is up.
        while (done.size() == d && error.size() == e && t.elapsed() < timeoutMs)
            QTest::qWait(5);
        // False stands for an error() as well as for a timeout. Tests that expect a failure
        // therefore go on to compare the code, and those that expect success check for an empty
        // error list before they quote its text.
        return done.size() > d;
    }
    // Reads the newest done(), so at least one must have arrived; the same holds for lastCode()
    // and lastMessage() with error().
    MailTransport::Result lastResult() const { return done.last().at(0).value<MailTransport::Result>(); }
    int lastCode() const { return error.last().at(0).toInt(); }
    QString lastMessage() const { return error.last().at(1).toString(); }
    // The protocol lines reported so far over the life of the transport, oldest first. They add up
    // across operations and connections, which is why the tests look at the tail or count a given
    // line.
    QStringList lines() const
    {
        QStringList all;
        for (const auto& args : debug)
            all << args.at(0).toString();
        return all;
    }
    // The sum over the four signals. Taken before and after a pause, an unchanged number shows
    // that nothing at all was reported in between.
    int events() const { return int(done.size() + error.size() + progress.size() + debug.size()); }

    QSignalSpy done, error, progress, debug;
};

} // namespace

// Qt Test runs each private slot as a test, once for each row its _data() partner adds, so a new
// test must be declared here to be run. The first group drives MailTransport directly, the later
// two go through MailControl, whose properties and actions sit on top of it.
class TestMailNet : public QObject {
    Q_OBJECT

private slots:
    void popLogOnReportsCountWithoutPassword_data();
    void popLogOnReportsCountWithoutPassword();
    void popFetchHeadersThenWholeWithProgress();
    void fetchLoopKeepsEachFetchsEventsTogether();
    void progressHandlerMayEndTheFetch_data();
    void progressHandlerMayEndTheFetch();
    void popDeleteCommittedOnlyByQuit_data();
    void popDeleteCommittedOnlyByQuit();
    void popWrongPasswordThenLogOnAgain();
    void popLogOnRefusedForAnotherCause();
    void untrustedCertificateIsRefused();
    void networkFailures_data();
    void networkFailures();
    void cannotStart_data();
    void cannotStart();
    void serverForms_data();
    void serverForms();
    void onlyThisMachineGoesWithoutTls_data();
    void onlyThisMachineGoesWithoutTls();
    void remoteServerWithoutTlsGetsNothingInClear_data();
    void remoteServerWithoutTlsGetsNothingInClear();
    void smtpSilentServerIsWaitedForOnce_data();
    void smtpSilentServerIsWaitedForOnce();
    void popErrOnRetrEndsInServerReply();
    void popCutMessageIsAnErrorAndNeverDone();
    void smtpSendRecordsEnvelopeAndData_data();
    void smtpSendRecordsEnvelopeAndData();
    void smtpRefusalKeepsFailingReply_data();
    void smtpRefusalKeepsFailingReply();
    void smtpAuthRefused();
    void abortLeavesNoLaterEvent_data();
    void abortLeavesNoLaterEvent();

    // Through the mail control, as the retrieval and sending windows drive it.
    void controlRetrievalRound();
    void controlRefusedLogOn();
    void controlSendKeepsBccOutOfTheMessage();
    void controlSendRefusedKeepsFailingReplyLast();
    void controlDestroyedMidFetchAbandonsIt();

    // The control on messages it loads and writes, against Dovecot and aiosmtpd.
    void serverOperationCannotStart_data();
    void serverOperationCannotStart();
    void popThroughControl();
    void popRefusedPassword();
    void smtpSendHidesBcc();
    void sentForwardIsANewMessage();
};

// Covers the three TLS modes with the server given both ways. Where the last column is true,
// loopback is treated as a remote host, so these rows show that a log-on over TLS is still allowed
// there, by STARTTLS as well as by TLS from the start.
void TestMailNet::popLogOnReportsCountWithoutPassword_data()
{
    QTest::addColumn<Tls>("tls");
    QTest::addColumn<QString>("server"); // %1: the server's port; "" = host and port apart
    QTest::addColumn<bool>("remote");    // loopback counted as a remote host
    QTest::newRow("plain") << Tls::Off << "" << false;
    QTest::newRow("STARTTLS, trusted certificate") << Tls::StartTls << "" << false;
    QTest::newRow("STARTTLS, host:port") << Tls::StartTls << "127.0.0.1:%1" << false;
    QTest::newRow("STARTTLS, remote") << Tls::StartTls << "localhost:%1" << true;
    QTest::newRow("TLS from the start, pop3s://host:port") << Tls::Implicit << "pop3s://localhost:%1" << false;
    // The capitals and the closing slash are deliberate: the scheme is matched in any case and an
    // empty path is accepted.
    QTest::newRow("TLS from the start, remote") << Tls::Implicit << "POP3S://127.0.0.1:%1/" << true;
}

// Logs on to a mailbox of three messages, checks the count that done() carries, then searches the
// protocol log for the password in each form in which a log-on could have sent it.
void TestMailNet::popLogOnReportsCountWithoutPassword()
{
    QFETCH(Tls, tls);
    QFETCH(QString, server);
    QFETCH(bool, remote);
    DovecotServer pop(tls);
    pop.addUser("alice", "s3cret-Pw");
    for (int i = 1; i <= 3; ++i)
        pop.addMessage("alice", sampleMessage(i));
    QVERIFY2(pop.start(), qPrintable(pop.errorText()));

    // The certificate of the test CA is trusted as a user would trust one.
    qputenv("QUILLET_CA_FILE", pop.caFile().toLocal8Bit());
    MailTransport::setLoopbackCountsAsRemote(remote);
    // The environment variable and the loopback switch belong to the whole process. QVERIFY and
    // QCOMPARE leave the function at once on failure, so only a scope guard makes sure the next
    // row or test does not inherit them.
    auto restore = qScopeGuard([] {
        qunsetenv("QUILLET_CA_FILE");
        MailTransport::setLoopbackCountsAsRemote(false);
    });
    // Declared after the guard and so destroyed before it runs: the transport is gone by the time
    // the settings are put back.
    MailTransport t;
    Recorder rec(t);
    // When the row gives a server text, the port is written into it and the port argument is 0, so
    // the text alone decides where the connection goes.
    if (server.isEmpty())
        t.popConnect("127.0.0.1", pop.port(), "alice", "s3cret-Pw");
    else
        t.popConnect(server.arg(pop.port()), 0, "alice", "s3cret-Pw");
    // A timeout leaves no error() to quote, hence the check for an empty list.
    QVERIFY2(rec.finish(), qPrintable(rec.error.isEmpty() ? "" : rec.lastMessage()));
    QCOMPARE(rec.lastResult().messageCount, 3);
    QVERIFY(t.isConnected());

    const QStringList lines = rec.lines();
    // QStringList::contains() compares whole lines, so this asks for the command STLS by itself.
    // It must appear in the StartTls rows and must be absent both in plain text and where TLS
    // starts with the connection.
    QCOMPARE(lines.contains("STLS"), tls == Tls::StartTls);
    for (const QString& l : lines) {
        QVERIFY2(!l.contains("s3cret-Pw"), qPrintable(l));
        // The AUTH PLAIN form: NUL, user, NUL, password, in base64. The length is given because
        // the text begins with NUL and would otherwise be taken as empty: 1 + 5 + 1 + 9 = 16.
        QVERIFY2(!l.contains(QByteArray("\0alice\0s3cret-Pw", 16).toBase64()), qPrintable(l));
        // AUTH LOGIN sends the password by itself in base64, which the PLAIN form above would not
        // match.
        QVERIFY2(!l.contains(QByteArray("s3cret-Pw").toBase64()), qPrintable(l));
    }
    // Shows that the log did record the log-on, so the searches above did not pass merely because
    // there was nothing to search.
    QVERIFY(lines.contains("+OK Logged in."));

    t.popDisconnect();
    QVERIFY(rec.finish());
    QVERIFY(!t.isConnected());
    // The last two lines must be QUIT and its answer: the disconnect says goodbye and waits for
    // the reply before it reports done().
    QCOMPARE(rec.lines().mid(rec.lines().size() - 2), QStringList({"QUIT", "+OK Logging out."}));
}

// Fetches the same message twice on one connection, first its headers and then all of it, and
// checks that the progress of the whole fetch rises to the exact size.
void TestMailNet::popFetchHeadersThenWholeWithProgress()
{
    DovecotServer pop;
    pop.addUser("alice", "pw");
    pop.addMessage("alice", sampleMessage(1));
    // Large enough to arrive in several pieces, which the check for at least two progress reports
    // below depends on.
    const QByteArray big = sampleMessage(2, 300000);
    pop.addMessage("alice", big);
    QVERIFY2(pop.start(), qPrintable(pop.errorText()));

    MailTransport t;
    Recorder rec(t);
    t.popConnect("127.0.0.1", pop.port(), "alice", "pw");
    QVERIFY(rec.finish());

    t.popFetch(2, true);
    QVERIFY(rec.finish());
    const QByteArray header = rec.lastResult().message;
    QVERIFY(header.contains("Subject: Message 2\r\n"));
    // The sample has this text only in its body, so its absence shows that the header fetch
    // brought no body lines.
    QVERIFY(!header.contains("body line"));
    QCOMPARE(rec.lastResult().messageNumber, 2);

    // Drops what the connect and the header fetch may have reported, so that the totals checked
    // below belong to the whole fetch alone.
    rec.progress.clear();
    t.popFetch(2, false);
    QVERIFY(rec.finish());
    // Byte for byte, so CRLF line ends and the line with the leading dot must come through
    // unchanged and without the closing dot of the protocol.
    QCOMPARE(rec.lastResult().message, big);
    QVERIFY(rec.progress.size() >= 2);
    // Starts below zero so that a first report of 0 bytes passes. Equal neighbours are allowed
    // here; the fetch loop test demands a strict rise.
    qint64 before = -1;
    for (const auto& p : rec.progress) {
        QCOMPARE(p.at(1).toLongLong(), qint64(big.size()));
        QVERIFY(p.at(0).toLongLong() >= before);
        before = p.at(0).toLongLong();
    }
    QCOMPARE(before, qint64(big.size()));

    // Same connection throughout: one log-on.
    QCOMPARE(rec.lines().count("+OK Logged in."), 1);
    t.popDisconnect();
    QVERIFY(rec.finish());
}

// Runs 32 fetches in a chain and writes progress, errors and ends into one list, then reads that
// list back to prove that no report strays into the stretch of a neighbouring fetch.
void TestMailNet::fetchLoopKeepsEachFetchsEventsTogether()
{
    // Fetched one after another as the retrieval does, each next fetch started from
    // the done() of the last: small messages whose end is awaited after their first
    // bytes, one-chunk ones, and a large one that is not.
    QList<QByteArray> messages;
    // Each third message is one of about 300 bytes, the others are about 40000, so the two kinds
    // follow each other in both orders.
    for (int i = 1; i <= 30; ++i)
        messages << sampleMessage(i, i % 3 == 0 ? 300 : 40000);
    // A further message after the large one shows that nothing of the large transfer spills into
    // the next.
    messages << sampleMessage(31, 600000) << sampleMessage(32, 40000);
    DovecotServer pop;
    pop.addUser("alice", "pw");
    for (const QByteArray& m : messages)
        pop.addMessage("alice", m);
    QVERIFY2(pop.start(), qPrintable(pop.errorText()));

    MailTransport t;
    t.setDebugEnabled(false);
    QStringList log;
    QList<QByteArray> got;
    int next = 0;
    QObject::connect(&t, &MailTransport::progress, [&](qint64 n, qint64 d) { log << QString("P %1/%2").arg(n).arg(d); });
    QObject::connect(&t, &MailTransport::error, [&](int code, const QString& text) { log << QString("E %1 %2").arg(code).arg(text); });
    // Starts the next fetch from inside the done() handler, so the transport must already be ready
    // for a new command when it emits. The result is copied first, before popFetch() begins
    // another operation.
    QObject::connect(&t, &MailTransport::done, [&](const MailTransport::Result& r) {
        // The connect also ends in done(). It is left out of the log, but it does advance the
        // counter below and so starts the chain.
        if (r.operation == MailTransport::Operation::PopFetch) {
            log << QString("D %1").arg(r.messageNumber);
            got << r.message;
        }
        // The connect raises the counter from 0 to 1 and fetches message 1; the done() of message
        // 32 raises it to 33, which is past the end, and the chain stops.
        if (++next <= messages.size())
            t.popFetch(next, false);
    });
    t.popConnect("127.0.0.1", pop.port(), "alice", "pw");
    // An error entry starts with "E " and ends the wait early. The comparison that follows then
    // fails at once, without the full 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(got.size() == messages.size() || log.join(' ').contains("E "), 20000);
    QCOMPARE(got, messages);

    // Between the end of one fetch and the end of the next: only that message's own
    // progress, rising, ending at its whole size just before its done().
    qsizetype at = 0;
    // Takes the log apart message by message. Message 3 is 308 bytes long, so its stretch holds
    // progress entries that rise to "P 308/308", followed by "D 3".
    for (int i = 0; i < messages.size(); ++i) {
        const qint64 size = messages[i].size();
        qint64 last = -1;
        for (; at < log.size() && log[at].startsWith("P "); ++at) {
            // Turns an entry such as "P 100/308" into "100" and "308": mid(2) drops the letter and
            // the blank.
            const QStringList f = log[at].mid(2).split('/');
            QCOMPARE(f[1].toLongLong(), size);
            QVERIFY2(f[0].toLongLong() > last, qPrintable(log[at]));
            last = f[0].toLongLong();
        }
        // Since last starts at -1, this also fails when a message reported no progress at all.
        QCOMPARE(last, size);
        // value() gives an empty string past the end of the list, so a missing end shows up as a
        // failed comparison and not as a failed index.
        QCOMPARE(log.value(at++), QString("D %1").arg(i + 1));
    }
    // No entry may be left over, which rules out a progress report or an error after the last
    // done().
    QCOMPARE(at, log.size());
}

void TestMailNet::progressHandlerMayEndTheFetch_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("abort") << false;
    QTest::newRow("destroy") << true;
}

// The handler runs while the transport is still inside its own emit. The test checks that the
// transport copes with being aborted or deleted at that point and that no second report follows.
void TestMailNet::progressHandlerMayEndTheFetch()
{
    // A first progress report of a small message is where its end is awaited: a
    // handler that aborts or destroys the transport there ends it all the same.
    QFETCH(bool, destroy);
    DovecotServer pop;
    pop.addUser("alice", "pw");
    pop.addMessage("alice", sampleMessage(1, 100000));
    QVERIFY2(pop.start(), qPrintable(pop.errorText()));

    // Held by pointer so that the handler can destroy it in the middle of the signal.
    auto t = std::make_unique<MailTransport>();
    MailTransport* raw = t.get();
    Recorder rec(*t);
    t->popConnect("127.0.0.1", pop.port(), "alice", "pw");
    QVERIFY(rec.finish());
    int reports = 0;
    // Connected after the log-on, so the counter sees the reports of the fetch. After t.reset()
    // the emitting object is gone, and the code that emitted must not touch its members when the
    // signal returns.
    QObject::connect(raw, &MailTransport::progress, [&](qint64, qint64) {
        ++reports;
        if (destroy)
            t.reset();
        else
            raw->abort();
    });
    raw->popFetch(1, false);
    QTRY_VERIFY(reports > 0);
    // Gives a late report the time to arrive; without the pause the count of one would prove
    // little.
    QTest::qWait(300);
    QCOMPARE(reports, 1);
    // With the transport destroyed there is nothing left to ask, and the checks below would go
    // through an empty pointer.
    if (destroy) {
        QVERIFY(!t);
        return;
    }
    QCOMPARE(rec.done.size(), 1); // the connect's only
    QCOMPARE(rec.error.size(), 0);
    QVERIFY(!t->isConnected());
    // The aborting handler is still connected. The new log-on has to succeed all the same, on the
    // same object.
    t->popConnect("127.0.0.1", pop.port(), "alice", "pw");
    const bool ok = rec.finish();
    QVERIFY2(ok, qPrintable(rec.error.isEmpty() ? QString("timeout, reports %1").arg(reports) : rec.lastMessage()));
}

void TestMailNet::popDeleteCommittedOnlyByQuit_data()
{
    QTest::addColumn<bool>("quit");
    QTest::addColumn<int>("left");
    QTest::newRow("disconnect sends QUIT") << true << 1;
    QTest::newRow("abort drops the connection") << false << 2;
}

// In POP3 a DELE only marks a message, and the server removes it when the session ends with QUIT.
// Of two messages one is marked; a disconnect leaves one, an abort leaves both.
void TestMailNet::popDeleteCommittedOnlyByQuit()
{
    QFETCH(bool, quit);
    QFETCH(int, left);
    DovecotServer pop;
    pop.addUser("alice", "pw");
    pop.addMessage("alice", sampleMessage(1));
    pop.addMessage("alice", sampleMessage(2));
    QVERIFY2(pop.start(), qPrintable(pop.errorText()));

    MailTransport t;
    Recorder rec(t);
    t.popConnect("127.0.0.1", pop.port(), "alice", "pw");
    QVERIFY(rec.finish());
    t.popDelete(1);
    QVERIFY(rec.finish());
    QCOMPARE(rec.lastResult().messageNumber, 1);
    QCOMPARE(pop.messageCount("alice"), 2); // marked only
    if (quit) {
        t.popDisconnect();
        QVERIFY(rec.finish());
    } else {
        t.abort();
    }
    // The server acts on the end of the session in its own time, so the count is polled.
    QTRY_COMPARE(pop.messageCount("alice"), left);
    // In the abort row the count is 2 from the start and the poll passes at once. This pause and
    // the second look are what would reveal a deletion made after all.
    QTest::qWait(200);
    QCOMPARE(pop.messageCount("alice"), left);
}

// A refused log-on must end in a single error, leave the transport disconnected and allow a second
// try on the same object, as after a password prompt.
void TestMailNet::popWrongPasswordThenLogOnAgain()
{
    DovecotServer pop;
    pop.addUser("alice", "right");
    pop.addMessage("alice", sampleMessage(1));
    QVERIFY2(pop.start(), qPrintable(pop.errorText()));

    MailTransport t;
    Recorder rec(t);
    t.popConnect("127.0.0.1", pop.port(), "alice", "wrong");
    QVERIFY(!rec.finish());
    QCOMPARE(rec.lastCode(), 20002);
    // For a wrong password the transport reports this fixed text; the next test covers a refusal
    // for which the server's own line is passed on.
    QCOMPARE(rec.lastMessage(), QString("Invalid password."));
    QCOMPARE(rec.done.size(), 0);
    QVERIFY(!t.isConnected());

    t.popConnect("127.0.0.1", pop.port(), "alice", "right");
    QVERIFY(rec.finish());
    QCOMPARE(rec.lastResult().messageCount, 1);
    t.popDisconnect();
    QVERIFY(rec.finish());
}

void TestMailNet::popLogOnRefusedForAnotherCause()
{
    // A locked mailbox is not a wrong password: the server's words are shown.
    ScriptedServer s("+OK scripted POP3 ready\r\n");
    // The capability list offers USER and no STLS, which leads to the plain USER and PASS exchange
    // scripted below; RESP-CODES announces bracketed codes such as [IN-USE].
    s.on("CAPA", "+OK\r\nUSER\r\nRESP-CODES\r\n.\r\n");
    s.on("USER", "+OK\r\n");
    s.on("PASS", "-ERR [IN-USE] Mailbox is locked by another POP3 session\r\n");
    MailTransport t;
    Recorder rec(t);
    t.popConnect("127.0.0.1", s.port(), "alice", "pw");
    QVERIFY(!rec.finish());
    QCOMPARE(rec.lastCode(), 20002);
    // Same code as for a wrong password, but the text is the whole reply line, "-ERR" included, so
    // the user can tell the two causes apart.
    QCOMPARE(rec.lastMessage(), QString("-ERR [IN-USE] Mailbox is locked by another POP3 session"));
}

// Both servers offer TLS with a certificate from the test CA, and this test names no CA file. Each
// connect must fail with 20003, even on loopback, where plain text would be allowed.
void TestMailNet::untrustedCertificateIsRefused()
{
    DovecotServer pop(Tls::StartTls);
    pop.addUser("alice", "pw");
    QVERIFY2(pop.start(), qPrintable(pop.errorText()));
    SmtpServer::Options tlsOnly;
    tlsOnly.startTls = true;
    SmtpServer smtp(tlsOnly);
    QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));

    // Neither server's certificate is trusted: no fall-back to plain text.
    MailTransport t;
    Recorder rec(t);
    t.popConnect("127.0.0.1", pop.port(), "alice", "pw");
    QVERIFY(!rec.finish());
    QCOMPARE(rec.lastCode(), 20003);
    QVERIFY(!rec.lines().contains("+OK Logged in."));

    // The same object goes on to SMTP after the failed POP3 connect, so the first failure must
    // leave nothing behind that blocks the second.
    t.smtpConnect("127.0.0.1", smtp.port());
    QVERIFY(!rec.finish());
    QCOMPARE(rec.lastCode(), 20003);
}

// The numbers are Winsock error codes: refused, timed out, host not found and connection reset.
void TestMailNet::networkFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::newRow("refused") << "refused" << 10061;
    QTest::newRow("no greeting: timed out") << "silent" << 10060;
    QTest::newRow("host not found") << "nohost" << 11001;
    QTest::newRow("closed at once: reset") << "closed" << 10054;
}

// Produces each failure on purpose and runs it through POP3 and SMTP, which must report the same
// code and the same text for it.
void TestMailNet::networkFailures()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    // With an empty greeting the server accepts the connection and then says nothing, so the
    // client waits until its own time limit.
    ScriptedServer silent("");
    QString host = "127.0.0.1";
    quint16 port = 0;
    if (kind == "refused")
        port = freeLoopbackPort();
    else if (kind == "silent")
        port = silent.port();
    else if (kind == "nohost")
        host = "no-such-host.invalid", port = 110;
    QTcpServer* closer = nullptr;
    if (kind == "closed") { // accepts, then closes without a greeting
        closer = new QTcpServer(this);
        closer->listen(QHostAddress::LocalHost, 0);
        // The server object is also the context of the connection, so the lambda cannot run once
        // it is deleted. One newConnection may stand for several waiting sockets, hence the loop.
        connect(closer, &QTcpServer::newConnection, closer, [closer] {
            while (QTcpSocket* s = closer->nextPendingConnection())
                s->disconnectFromHost();
        });
        port = closer->serverPort();
    }

    for (bool pop : {true, false}) {
        MailTransport t;
        // Short limits keep the silent row well inside the 20 seconds that finish() waits;
        // otherwise the test could give up before the transport does.
        t.setTimeouts(2000, 1000);
        Recorder rec(t);
        if (pop)
            t.popConnect(host, port, "alice", "pw");
        else
            t.smtpConnect(host, port);
        QVERIFY(!rec.finish());
        QCOMPARE(rec.lastCode(), code);
        // The text must be the one that belongs to the code, so that the same failure reads the
        // same wherever it is shown.
        QCOMPARE(rec.lastMessage(), MailTransport::networkErrorText(code));
        QCOMPARE(rec.done.size(), 0);
        QVERIFY(!t.isConnected());
    }
    // Deleting a null pointer does nothing, so the other rows need no check. Should a check above
    // fail and leave early, the parent given at creation still frees the server.
    delete closer;
}

// Host texts that must be refused before any connection is tried. The two long ones pass the DNS
// limits: a label may have 63 characters, so 64 is the first length that is too long.
void TestMailNet::cannotStart_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("code");
    QTest::newRow("empty host") << "" << 10039;
    QTest::newRow("blank host") << "   " << 10039;
    QTest::newRow("host name too long") << QString(256, 'a') << 10063;
    QTest::newRow("label too long") << QString(64, 'a') + ".example" << 10063;
    // Within a URL a slash or question mark ends the host and an @ splits off a user name, so
    // these texts would name another target than they seem to. They are refused as hosts.
    QTest::newRow("URL parts in host") << "evil.example/x?y" << 11001;
    QTest::newRow("user part in host") << "user@evil.example" << 11001;
}

// Faults known at the time of the call are thrown, not signalled. appErrorOf() yields the number
// of the thrown error, and the count at the end makes sure that the same fault is not reported by
// a signal as well.
void TestMailNet::cannotStart()
{
    QFETCH(QString, host);
    QFETCH(int, code);
    MailTransport t;
    Recorder rec(t);
    QCOMPARE(appErrorOf([&] { t.popConnect(host, 110, "a", "b"); }), code);
    QCOMPARE(appErrorOf([&] { t.smtpConnect(host, 25); }), code);
    // Nothing connected: commands that need a connection refuse at once.
    QCOMPARE(appErrorOf([&] { t.popFetch(1, false); }), 10057);
    QCOMPARE(appErrorOf([&] { t.popDelete(1); }), 10057);
    QCOMPARE(appErrorOf([&] { t.smtpSend("a@b", {"c@d"}, "x"); }), 10057);
    // Lets queued signals be delivered before they are counted.
    QTest::qWait(50);
    QCOMPARE(rec.events(), 0);
}

// An empty host column marks a text that must be refused, and the port column then holds the error
// number. Otherwise the row gives the parts the text is split into, with 110 and 25 as the default
// ports for POP3 and SMTP.
void TestMailNet::serverForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("pop");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port"); // or the AppError number when refused
    QTest::addColumn<bool>("implicitTls");
    QTest::newRow("host") << "mail.example.org" << true << "mail.example.org" << 110 << false;
    QTest::newRow("host, SMTP") << " mail.example.org " << false << "mail.example.org" << 25 << false;
    QTest::newRow("host:port") << "127.0.0.1:21010" << true << "127.0.0.1" << 21010 << false;
    // The port alone switches to TLS from the start here, with no scheme in the text; 465 does the
    // same for SMTP, while 587 does not.
    QTest::newRow("host:995 is TLS from the start") << "mail.example.org:995" << true << "mail.example.org" << 995
                                                    << true;
    QTest::newRow("host:465 is TLS from the start") << "mail.example.org:465" << false << "mail.example.org" << 465
                                                    << true;
    QTest::newRow("submission 587 is STARTTLS") << "mail.example.org:587" << false << "mail.example.org" << 587
                                                << false;
    QTest::newRow("[IPv6]:port") << "[2001:db8::1]:1995" << true << "2001:db8::1" << 1995 << false;
    QTest::newRow("[IPv6]") << "[::1]" << false << "::1" << 25 << false;
    // More than one colon and a valid address: the last group is part of the address and not a
    // port, so the default port applies. An IPv6 address with a port needs brackets, as in the
    // rows above.
    QTest::newRow("bare IPv6") << "fe80::1" << true << "fe80::1" << 110 << false;
    QTest::newRow("pop3s://host") << "pop3s://mail.example.org" << true << "mail.example.org" << 995 << true;
    QTest::newRow("pop3s://host:port/") << "POP3S://mail.example.org:2995/" << true << "mail.example.org" << 2995
                                        << true;
    QTest::newRow("smtps://host") << "smtps://mail.example.org" << false << "mail.example.org" << 465 << true;
    QTest::newRow("smtp://[IPv6]:port") << "smtp://[::1]:2525" << false << "::1" << 2525 << false;
    QTest::newRow("port 0") << "mail.example.org:0" << true << "" << 10022 << false;
    // One more than a 16-bit port can hold; cut to 16 bits it would turn into 0, so the range must
    // be checked before the conversion.
    QTest::newRow("port 65536") << "mail.example.org:65536" << true << "" << 10022 << false;
    QTest::newRow("port not a number") << "mail.example.org:pop" << true << "" << 10022 << false;
    QTest::newRow("empty port") << "mail.example.org:" << true << "" << 10022 << false;
    QTest::newRow("no host") << ":110" << true << "" << 11001 << false;
    // The scheme has to fit the protocol that is asked for, so a valid SMTP form is refused where
    // a POP3 server is expected.
    QTest::newRow("smtps:// in the POP box") << "smtps://mail.example.org" << true << "" << 11001 << false;
    QTest::newRow("another scheme") << "http://mail.example.org" << false << "" << 11001 << false;
    QTest::newRow("path") << "pop3://mail.example.org/x" << true << "" << 11001 << false;
    QTest::newRow("not IPv6 in brackets") << "[mail.example.org]:110" << true << "" << 11001 << false;
    // Neither an IPv6 address nor host:port. It is refused as a bad host, and no attempt is made
    // to take 110 as the port.
    QTest::newRow("two colons, not IPv6") << "mail:example:110" << true << "" << 11001 << false;
    QTest::newRow("empty") << "  " << true << "" << 10039 << false;
}

void TestMailNet::serverForms()
{
    QFETCH(QString, text);
    QFETCH(bool, pop);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, implicitTls);
    // A refused text is tried twice, through the parser and through a connect, so that both give
    // the same number. The return keeps the comparisons for accepted texts from running.
    if (host.isEmpty()) {
        QCOMPARE(appErrorOf([&] { MailTransport::parseServer(text, pop); }), port);
        // A connect refuses the same text before it starts.
        MailTransport t;
        if (pop)
            QCOMPARE(appErrorOf([&] { t.popConnect(text, 0, "a", "b"); }), port);
        else
            QCOMPARE(appErrorOf([&] { t.smtpConnect(text, 0); }), port);
        return;
    }
    const MailTransport::Server s = MailTransport::parseServer(text, pop);
    QCOMPARE(s.host, host);
    QCOMPARE(int(s.port), port);
    QCOMPARE(s.implicitTls, implicitTls);
}

// Decides for which hosts a connection without TLS is tolerated. A host taken for loopback by
// mistake would be sent a password in clear, so doubtful names must come out as false.
void TestMailNet::onlyThisMachineGoesWithoutTls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("localhost") << "localhost:2110" << true;
    QTest::newRow("localhost, any case") << "LocalHost" << true;
    QTest::newRow("127.0.0.1") << "127.0.0.1:2110" << true;
    QTest::newRow("elsewhere in 127/8") << "127.1.2.3" << true;
    QTest::newRow("::1") << "[::1]:2110" << true;
    // libcurl resolves only "localhost" itself; "localhost." is asked of the DNS
    // server, whose answer may be any machine.
    QTest::newRow("localhost. (asked of DNS)") << "localhost.:2110" << false;
    // Begins like the loopback address but is an ordinary DNS name, so a comparison of the first
    // characters would not do.
    QTest::newRow("a name that begins 127.0.0.1") << "127.0.0.1.example.org" << false;
    QTest::newRow("a name for this machine") << "mailhost:2110" << false;
}

void TestMailNet::onlyThisMachineGoesWithoutTls()
{
    QFETCH(QString, text);
    QFETCH(bool, loopback);
    // The host is parsed first, as a connect gets it: "[::1]:2110" reaches isLoopback() as "::1",
    // without brackets and port.
    QCOMPARE(MailTransport::isLoopback(MailTransport::parseServer(text, true).host), loopback);
}

// The expected texts keep %1 for the port, which is known only once the scripted server is
// listening. They tell the user what was withheld and which address or port to try instead.
void TestMailNet::remoteServerWithoutTlsGetsNothingInClear_data()
{
    QTest::addColumn<bool>("pop");
    QTest::addColumn<QByteArray>("capabilities"); // the server's CAPA or EHLO answer
    QTest::addColumn<QString>("told");
    const QString pop = "The server 127.0.0.1:%1 offers no secure connection (STLS), so it was sent no password. "
                        "Reach it securely with pop3s://127.0.0.1 (TLS from the start, port 995) or on a port where "
                        "it offers STLS.";
    const QString smtp = "The server 127.0.0.1:%1 offers no secure connection (STARTTLS), so it was sent no password "
                         "and no message. Reach it securely with smtps://127.0.0.1 (TLS from the start, port 465) or "
                         "on a port where it offers STARTTLS, such as 587.";
    QTest::newRow("POP3, no STLS") << true << QByteArray("+OK\r\nUSER\r\nTOP\r\n.\r\n") << pop;
    // A server that does not know CAPA has offered no STLS either, and is treated just like one
    // whose list lacks it.
    QTest::newRow("POP3, no CAPA at all") << true << QByteArray("-ERR unknown command\r\n") << pop;
    QTest::newRow("SMTP, no STARTTLS") << false << QByteArray("250-scripted\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n")
                                       << smtp;
}

// The scripted server would accept a log-on and a message in clear, so nothing but the client's
// own refusal can keep the password back. The commands it recorded are the evidence.
void TestMailNet::remoteServerWithoutTlsGetsNothingInClear()
{
    QFETCH(bool, pop);
    QFETCH(QByteArray, capabilities);
    QFETCH(QString, told);
    ScriptedServer s(pop ? "+OK scripted POP3 ready\r\n" : "220 scripted ESMTP\r\n");
    if (pop) {
        s.on("CAPA", capabilities);
        // These replies would let a plain log-on succeed. If the client sent USER after all, the
        // connect would end in done() and the test would fail.
        s.on("USER", "+OK\r\n");
        s.on("PASS", "+OK Logged in.\r\n");
        s.on("LIST", "+OK 0 messages\r\n.\r\n");
    } else {
        s.on("EHLO", capabilities);
        s.on("AUTH", "235 2.7.0 Authentication successful\r\n");
        s.on("NOOP", "250 OK\r\n");
        s.on("MAIL", "250 OK\r\n");
        s.on("RCPT", "250 OK\r\n");
        s.on("DATA", "354 go ahead\r\n");
    }
    s.on("QUIT", pop ? "+OK bye\r\n" : "221 bye\r\n", ScriptedServer::Then::Close);
    // The server runs on this machine, where plain text is allowed, so loopback has to count as
    // remote for the refusal to take effect.
    MailTransport::setLoopbackCountsAsRemote(true);
    auto restore = qScopeGuard([] { MailTransport::setLoopbackCountsAsRemote(false); });

    MailTransport t;
    Recorder rec(t);
    if (pop)
        t.popConnect("127.0.0.1:" + QString::number(s.port()), 0, "alice", "pw-in-clear");
    else
        t.smtpConnect("127.0.0.1:" + QString::number(s.port()), 0, "alice", "pw-in-clear");
    QVERIFY(!rec.finish());
    QCOMPARE(rec.lastCode(), 20003);
    QCOMPARE(rec.lastMessage(), told.arg(s.port()));
    QVERIFY(!t.isConnected());
    // After the refusal there is no connection, so a send is turned down with 10057 and the
    // message text does not leave the client either.
    QCOMPARE(appErrorOf([&] { t.smtpSend("a@b.example", {"c@d.example"}, "Subject: secret\r\n\r\nbody\r\n"); }),
             10057);
    // Leaves the server time to record anything still under way before its list is read.
    QTest::qWait(100);
    for (const QByteArray& c : s.commands()) {
        const QByteArray u = c.toUpper();
        // Checks commands by their first word in any case, and the password as plain text
        // anywhere. A base64 password sent along with AUTH is caught by the word AUTH.
        QVERIFY2(!u.startsWith("USER") && !u.startsWith("PASS") && !u.startsWith("AUTH") && !u.startsWith("APOP")
                     && !u.startsWith("MAIL") && !u.startsWith("DATA") && !c.contains("pw-in-clear"),
                 c.constData());
    }

    // On loopback (as the tests need) the same server is spoken to in clear.
    MailTransport::setLoopbackCountsAsRemote(false);
    // Same server, same replies, only the switch is different: success now shows that the refusal
    // above came from the rule for remote hosts and not from a fault in the script.
    if (pop)
        t.popConnect("127.0.0.1:" + QString::number(s.port()), 0, "alice", "pw");
    else
        t.smtpConnect("127.0.0.1:" + QString::number(s.port()), 0);
    QVERIFY2(rec.finish(), qPrintable(rec.lastMessage()));
}

// The server falls silent at one of two places: before the message text is sent, or once all of it
// has been sent.
void TestMailNet::smtpSilentServerIsWaitedForOnce_data()
{
    QTest::addColumn<bool>("answersData"); // 354 to DATA, then nothing after the final "."
    QTest::newRow("no answer to DATA") << false;
    QTest::newRow("no answer after the final dot") << true;
}

// After a timeout the connection is known to be dead. The test measures send and disconnect
// together, so that a disconnect which waits for the same server again would go over the limit.
void TestMailNet::smtpSilentServerIsWaitedForOnce()
{
    QFETCH(bool, answersData);
    ScriptedServer s("220 scripted ESMTP\r\n");
    s.on("EHLO", "250-scripted\r\n250 8BITMIME\r\n");
    s.on("NOOP", "250 OK\r\n");
    s.on("MAIL", "250 OK\r\n");
    s.on("RCPT", "250 OK\r\n");
    // With 354 the client goes on to send the text and the closing dot, and the silence starts
    // there; in the other row DATA itself gets no answer.
    if (answersData)
        s.on("DATA", "354 go ahead\r\n");
    else
        s.onPlay("DATA", ScriptedServer::silence());
    s.on("QUIT", "221 bye\r\n", ScriptedServer::Then::Close);
    s.setFallback(""); // the message's lines get no answer

    MailTransport t;
    t.setTimeouts(2000, 1000);
    Recorder rec(t);
    t.smtpConnect("127.0.0.1", s.port());
    QVERIFY(rec.finish());
    // Started after the connect, so that the measured time holds just the send and the disconnect.
    QElapsedTimer clock;
    clock.start();
    t.smtpSend("bob@example.org", {"carol@example.org"}, "Subject: x\r\n\r\ny\r\n");
    QVERIFY(!rec.finish());
    QCOMPARE(rec.lastCode(), 10060);
    QCOMPARE(rec.lastMessage(), MailTransport::networkErrorText(10060));
    t.smtpDisconnect();
    QVERIFY(rec.finish());
    // One wait of the response time, and no second one for a QUIT that a silent
    // server would not answer either.
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!t.isConnected());
    QTest::qWait(100);
    // A QUIT may be sent or left out, but not repeated, and the time check above shows that its
    // answer is not waited for.
    QVERIFY(s.commands().count("QUIT") <= 1);
    // The line with the single dot reaches the server only when DATA was answered, which confirms
    // that each row failed at the intended place.
    QCOMPARE(s.commands().contains(QByteArray(".")), answersData);
}

// A refused RETR must pass on the server's line, close the connection without QUIT and leave the
// transport able to log on again and fetch another message.
void TestMailNet::popErrOnRetrEndsInServerReply()
{
    // The mailbox holds two messages of 120 and 31 bytes; the transport should report a count of
    // 2.
    std::unique_ptr<ScriptedServer> s(ScriptedServer::pop3({120, 31}));
    s->on("RETR 1", "-ERR Message is locked by another session\r\n");
    // On the wire the last line has two dots, and the size is counted without the added one: 14 +
    // 2 + 15 = 31.
    s->on("RETR 2", "+OK 31 octets\r\nSubject: two\r\n\r\n..stuffed line\r\n.\r\n");

    MailTransport t;
    Recorder rec(t);
    t.popConnect("127.0.0.1", s->port(), "alice", "pw");
    QVERIFY(rec.finish());
    QCOMPARE(rec.lastResult().messageCount, 2);

    t.popFetch(1, false);
    QVERIFY(!rec.finish());
    QCOMPARE(rec.lastCode(), 20002);
    QCOMPARE(rec.lastMessage(), QString("-ERR Message is locked by another session"));
    QCOMPARE(rec.lines().last(), QString("-ERR Message is locked by another session"));
    // The log-on ends after a failed command, without QUIT: no deletion of it is
    // committed, so the mailbox keeps its numbering for the next log-on.
    QVERIFY(!t.isConnected());
    QTest::qWait(100);
    // The last command the server saw is the failed one, so no QUIT followed it.
    QCOMPARE(s->commands().last(), QByteArray("RETR 1"));
    QCOMPARE(appErrorOf([&] { t.popFetch(2, false); }), 10057);

    t.popConnect("127.0.0.1", s->port(), "alice", "pw");
    QVERIFY(rec.finish());
    t.popFetch(2, false);
    QVERIFY(rec.finish());
    // One of the two leading dots is gone, and so is the closing line with the single dot.
    QCOMPARE(rec.lastResult().message, QByteArray("Subject: two\r\n\r\n.stuffed line\r\n"));
}

// A connection that breaks in the middle of a message must not pass for a complete fetch, or a
// caller that deletes after done() would lose the mail.
void TestMailNet::popCutMessageIsAnErrorAndNeverDone()
{
    std::unique_ptr<ScriptedServer> s(ScriptedServer::pop3({500}));
    // Announces 500 bytes, sends a fragment without the closing dot line and hangs up.
    s->on("RETR 1", "+OK 500 octets\r\nSubject: cut\r\n\r\nthe first part of the b", ScriptedServer::Then::Close);
    // Would accept a deletion, so the absence of DELE at the end is the client's doing.
    s->on("DELE", "+OK\r\n");

    MailTransport t;
    Recorder rec(t);
    t.popConnect("127.0.0.1", s->port(), "alice", "pw");
    QVERIFY(rec.finish());
    t.popFetch(1, false);
    QVERIFY(!rec.finish());
    QCOMPARE(rec.lastCode(), 10054);
    QCOMPARE(rec.done.size(), 1); // the log-on only
    QVERIFY(!t.isConnected());
    // The message cannot be deleted on a connection that is gone, nor is one opened again.
    QCOMPARE(appErrorOf([&] { t.popDelete(1); }), 10057);
    QTest::qWait(100);
    // Still the one connection from the log-on: the refused deletion did not reconnect in the
    // background.
    QCOMPARE(s->connections(), 1);
    QVERIFY(!s->commands().contains("DELE 1"));
}

void TestMailNet::smtpSendRecordsEnvelopeAndData_data()
{
    QTest::addColumn<bool>("requireTls");
    QTest::addColumn<bool>("auth");
    QTest::addColumn<bool>("implicitTls");
    QTest::addColumn<QString>("server"); // %1: the server's port; "" = host and port apart
    QTest::addColumn<bool>("remote");
    QTest::newRow("plain") << false << false << false << "" << false;
    QTest::newRow("STARTTLS required, trusted certificate") << true << false << false << "" << false;
    QTest::newRow("AUTH") << false << true << false << "" << false;
    QTest::newRow("STARTTLS and AUTH") << true << true << false << "" << false;
    QTest::newRow("STARTTLS and AUTH, remote, host:port") << true << true << false << "localhost:%1" << true;
    QTest::newRow("TLS from the start and AUTH, smtps://") << false << true << true << "smtps://localhost:%1"
                                                         << false;
    QTest::newRow("TLS from the start, remote") << false << true << true << "smtps://127.0.0.1:%1" << true;
}

// Sends one message through each combination of TLS and log-on and compares what the server
// received: envelope, data, encryption and user. The protocol log is then searched for the
// password.
void TestMailNet::smtpSendRecordsEnvelopeAndData()
{
    QFETCH(bool, requireTls);
    QFETCH(bool, auth);
    QFETCH(bool, implicitTls);
    QFETCH(QString, server);
    QFETCH(bool, remote);
    SmtpServer::Options o;
    o.requireTls = requireTls;
    o.implicitTls = implicitTls;
    // Without this, user and password stay empty. They are still passed to smtpConnect() below,
    // and the server must then record no authenticated user.
    if (auth)
        o.user = "bob", o.password = "smtp-Secret";
    SmtpServer smtp(o);
    QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));

    MailTransport::setLoopbackCountsAsRemote(remote);
    auto restore = qScopeGuard([] { MailTransport::setLoopbackCountsAsRemote(false); });
    MailTransport t;
    // Names the CA for this one transport, in place of the environment variable used in the POP3
    // log-on test.
    t.setCaFile(smtp.caFile());
    Recorder rec(t);
    if (server.isEmpty())
        t.smtpConnect("127.0.0.1", smtp.port(), o.user, o.password);
    else
        t.smtpConnect(server.arg(smtp.port()), 0, o.user, o.password);
    QVERIFY2(rec.finish(), qPrintable(rec.error.isEmpty() ? "" : rec.lastMessage()));
    // Written with bare LF on purpose. SMTP wants CRLF, so the transport has to convert, and the
    // expected text further down is built by the same replacement.
    const QByteArray data = "From: Bob <bob@example.org>\nTo: carol@example.org\nSubject: Hi\n\n.leading dot\nend\n";
    // Two of the three recipients appear in no header. The envelope must follow the list that is
    // passed in and not the message text.
    t.smtpSend("bob@example.org", {"carol@example.org", "dave@example.org", "hidden@example.org"}, data);
    QVERIFY2(rec.finish(), qPrintable(rec.error.isEmpty() ? "" : rec.lastMessage()));
    t.smtpDisconnect();
    QVERIFY(rec.finish());

    const auto got = smtp.received();
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].mailFrom, QString("bob@example.org"));
    QCOMPARE(got[0].recipients, QStringList({"carol@example.org", "dave@example.org", "hidden@example.org"}));
    QCOMPARE(got[0].data, QByteArray(data).replace("\n", "\r\n"));
    // The server's view of the encryption: it holds for STARTTLS as well as for TLS from the
    // start, and is false in the two rows without either.
    QCOMPARE(got[0].tls, requireTls || implicitTls);
    QCOMPARE(got[0].authUser, auth ? QString("bob") : QString());
    QCOMPARE(rec.lines().contains("STARTTLS"), requireTls);
    QCOMPARE(rec.lines().count("QUIT"), 1);
    for (const QString& l : rec.lines()) {
        QVERIFY2(!l.contains("smtp-Secret"), qPrintable(l));
        // The AUTH PLAIN form with an explicit length because of the leading NUL: 1 + 3 + 1 + 11 =
        // 16.
        QVERIFY2(!l.contains(QByteArray("\0bob\0smtp-Secret", 16).toBase64()), qPrintable(l));
        QVERIFY2(!l.contains(QByteArray("smtp-Secret").toBase64()), qPrintable(l));
    }
}

// The first two faults have a reply to quote. When the connection drops there is none, and the
// empty text selects the comparison with the general network text.
void TestMailNet::smtpRefusalKeepsFailingReply_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reply");
    QTest::newRow("550 on RCPT") << "rcpt" << 20002 << "550 5.1.1 <nobody@example.org>: Recipient address rejected";
    QTest::newRow("554 after DATA") << "data" << 20002 << "554 5.6.0 Message content rejected";
    QTest::newRow("connection dropped after DATA") << "drop" << 10054 << "";
}

// Sends to a server that fails at a chosen step. What matters is that the reply which caused the
// failure reaches the error text and stays the last protocol line.
void TestMailNet::smtpRefusalKeepsFailingReply()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, reply);
    SmtpServer::Options o;
    o.rejectRecipients = {"nobody@example.org"};
    o.rejectData = fault == "data";
    o.dropData = fault == "drop";
    SmtpServer smtp(o);
    QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));

    MailTransport t;
    Recorder rec(t);
    t.smtpConnect("127.0.0.1", smtp.port());
    QVERIFY(rec.finish());
    // The recipient rejected by the server is used in the first row only, so that the other two
    // rows get as far as DATA.
    t.smtpSend("bob@example.org", {fault == "rcpt" ? "nobody@example.org" : "carol@example.org"},
               "Subject: x\r\n\r\ny\r\n");
    QVERIFY(!rec.finish());
    QCOMPARE(rec.lastCode(), code);
    if (!reply.isEmpty()) {
        QCOMPARE(rec.lastMessage(), reply);
        // The reply that failed is the last protocol line, not the closing exchange.
        QCOMPARE(rec.lines().last(), reply);
    } else {
        QCOMPARE(rec.lastMessage(), MailTransport::networkErrorText(code));
    }

    // The disconnect that follows an error always ends.
    t.smtpDisconnect();
    QVERIFY(rec.finish());
    QVERIFY(!t.isConnected());
    // The server must not count a message as received in any of the three cases.
    QCOMPARE(smtp.received().size(), 0);
}

void TestMailNet::smtpAuthRefused()
{
    SmtpServer::Options o;
    o.user = "bob";
    o.password = "right";
    SmtpServer smtp(o);
    QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
    MailTransport t;
    Recorder rec(t);
    t.smtpConnect("127.0.0.1", smtp.port(), "bob", "wrong");
    QVERIFY(!rec.finish());
    QCOMPARE(rec.lastCode(), 20002);
    // Only the reply code is fixed here. Unlike the POP3 log-on, the server's line is passed on
    // and not replaced by "Invalid password."
    QVERIFY2(rec.lastMessage().startsWith("535"), qPrintable(rec.lastMessage()));
    QVERIFY(!t.isConnected());
}

void TestMailNet::abortLeavesNoLaterEvent_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("mid-fetch") << "fetch";
    QTest::newRow("waiting for a greeting") << "connect";
}

// Aborts at two points where an answer is still due, then checks that abort() returns at once,
// that silence follows and that the same object can log on again.
void TestMailNet::abortLeavesNoLaterEvent()
{
    QFETCH(QString, when);
    DovecotServer pop;
    pop.addUser("alice", "pw");
    // With 8 MiB the transfer is still running when the first progress report arrives, so the
    // abort hits it midway.
    pop.addMessage("alice", sampleMessage(1, 8 * 1024 * 1024));
    QVERIFY2(pop.start(), qPrintable(pop.errorText()));
    ScriptedServer silent("");

    auto t = std::make_unique<MailTransport>();
    Recorder rec(*t);
    if (when == "fetch") {
        t->popConnect("127.0.0.1", pop.port(), "alice", "pw");
        QVERIFY(rec.finish());
        t->popFetch(1, false);
        QTRY_VERIFY(!rec.progress.isEmpty());
    } else {
        t->popConnect("127.0.0.1", silent.port(), "alice", "pw");
        // Waits until the server has accepted, so that the abort falls into the wait for the
        // greeting and not before the connection exists.
        QTRY_COMPARE(silent.connections(), 1);
    }
    QElapsedTimer clock;
    clock.start();
    t->abort();
    // An abort must not wait for the server: this limit is far below any network timeout.
    QVERIFY(clock.elapsed() < 100);
    // Taken after abort() returned, so whatever the call itself might report is not held against
    // it; later events are.
    const int before = rec.events();
    QTest::qWait(500);
    QCOMPARE(rec.events(), before);
    QVERIFY(!t->isConnected());

    // The transport is usable again at once.
    t->popConnect("127.0.0.1", pop.port(), "alice", "pw");
    QVERIFY(rec.finish());
    QCOMPARE(rec.lastResult().messageCount, 1);

    // Destroying a transport mid-transfer also ends it promptly.
    t->popFetch(1, false);
    QTRY_VERIFY(rec.progress.size() > 1);
    clock.restart();
    t.reset();
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
}

namespace {
// Every event of a mail control, in order: "Done", "AsyncError 20002 text", "Progress n/d", "Debug line".
struct ControlLog {
    explicit ControlLog(MailControl& c)
    {
        QObject::connect(&c, &MailControl::Done, [this] { events << "Done"; });
        QObject::connect(&c, &MailControl::AsyncError, [this](int code, const QString& text) {
            events << QString("AsyncError %1 %2").arg(code).arg(text);
        });
        QObject::connect(&c, &MailControl::Progress, [this](qint64 n, qint64 d) {
            events << QString("Progress %1/%2").arg(n).arg(d);
            lastProgress = {n, d};
        });
        QObject::connect(&c, &MailControl::Debug, [this](const QString& line) { debug << line; });
    }
    // Runs an action and waits for its end; returns "Done" or the AsyncError text.
    QString run(MailControl& c, int action, int flags = 0)
    {
        // Counted before the action starts, so an end that is signalled while setAction() is still
        // running is not missed.
        const qsizetype before = ends();
        // The flags must be in place before setAction(), which starts the operation. The default
        // of 0 clears those left by an earlier run.
        c.setActionFlags(flags);
        c.setAction(action);
        QElapsedTimer t;
        t.start();
        while (ends() == before && t.elapsed() < 20000)
            QTest::qWait(5);
        // Searches backwards for the newest end, since a Progress entry may stand after it. It is
        // reached after a timeout as well, and "timed out" is returned when no end was ever
        // logged.
        for (qsizetype i = events.size() - 1; i >= 0; --i)
            if (events[i] == "Done" || events[i].startsWith("AsyncError"))
                return events[i];
        return "timed out";
    }
    qsizetype ends() const
    {
        return std::count_if(events.begin(), events.end(),
                             [](const QString& e) { return e == "Done" || e.startsWith("AsyncError"); });
    }
    QStringList events, debug;
    std::pair<qint64, qint64> lastProgress{0, 0};
};
} // namespace

// A whole retrieval session: log on over STARTTLS, look at the headers of message 1, fetch message
// 2, delete it and disconnect. The number of messages on the server is checked before and after
// the QUIT.
void TestMailNet::controlRetrievalRound()
{
    DovecotServer pop(Tls::StartTls);
    pop.addUser("alice", "pw");
    // Name and subject are encoded words, one in UTF-8 and base64, the other in ISO-8859-1 and
    // quoted-printable. The control must hand out both decoded.
    const QByteArray first = "From: =?UTF-8?B?SsO8cmdlbg==?= <juergen@example.org>\r\n"
                             "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n"
                             "Message-ID: <first@example.org>\r\n\r\nHello\r\n";
    pop.addMessage("alice", first);
    pop.addMessage("alice", sampleMessage(2, 50000));
    QVERIFY2(pop.start(), qPrintable(pop.errorText()));
    qputenv("QUILLET_CA_FILE", pop.caFile().toLocal8Bit());

    MailControl mc;
    mc.setProtocol(mailProtocolPop3);
    mc.setPop3Port(pop.port());
    mc.setHost("127.0.0.1");
    mc.setUserName("alice");
    mc.setPassword("pw");
    mc.setDebugLevel(1);
    ControlLog log(mc);
    QCOMPARE(log.run(mc, mailActionConnect), QString("Done"));
    QCOMPARE(mc.MessageCount(), 2);
    QVERIFY(log.debug.contains("STLS"));

    // The header check, then the whole message, as the status window fetches them.
    mc.setMessageNumber("1");
    QCOMPARE(log.run(mc, mailActionGet, mailFlagFromServer | mailFlagHeadersOnly), QString("Done"));
    QCOMPARE(mc.Subject(), QString::fromUtf8("Grüße"));
    QCOMPARE(mc.From(), QString::fromUtf8("Jürgen <juergen@example.org>"));
    mc.setMessageNumber("2");
    QCOMPARE(log.run(mc, mailActionGet, mailFlagFromServer), QString("Done"));
    QCOMPARE(mc.Subject(), QString("Message 2"));
    QCOMPARE(log.lastProgress.first, log.lastProgress.second);
    // The total is the size of the sample, which is at least the 50000 asked for; this rules out a
    // pair of zeros passing the comparison above.
    QVERIFY(log.lastProgress.second >= 50000);
    // Writing to text involves no server, so the result is read right after the call and no end is
    // awaited.
    mc.setActionFlags(mailFlagToText);
    mc.setAction(mailActionPut);
    QVERIFY(mc.MessageText().contains("body line 2 of the message text"));

    // The message number is still 2 from the fetch, so that message is the one marked. The server
    // keeps showing both until the disconnect.
    QCOMPARE(log.run(mc, mailActionDeleteMessage), QString("Done"));
    QCOMPARE(pop.messageCount("alice"), 2);
    QCOMPARE(log.run(mc, mailActionDisconnect), QString("Done"));
    QCOMPARE(pop.messageCount("alice"), 1);
    qunsetenv("QUILLET_CA_FILE");
}

void TestMailNet::controlRefusedLogOn()
{
    DovecotServer pop;
    pop.addUser("alice", "right");
    QVERIFY2(pop.start(), qPrintable(pop.errorText()));
    MailControl mc;
    mc.setProtocol(mailProtocolPop3);
    mc.setPop3Port(pop.port());
    mc.setHost("127.0.0.1");
    mc.setUserName("alice");
    mc.setPassword("wrong");
    ControlLog log(mc);
    QCOMPARE(log.run(mc, mailActionConnect), QString("AsyncError 20002 Invalid password."));
    // Catches a Done that would follow the error; the caller would take it for a successful
    // log-on.
    QTest::qWait(100);
    QVERIFY(!log.events.contains("Done"));

    // The status window logs on again with the answer to its password prompt.
    mc.setPassword("right");
    QCOMPARE(log.run(mc, mailActionConnect), QString("Done"));
    QCOMPARE(mc.MessageCount(), 0);
}

// The Bcc address has to be in the envelope, or it gets no mail, and must be absent from the data,
// or the other recipients see it.
void TestMailNet::controlSendKeepsBccOutOfTheMessage()
{
    SmtpServer::Options o;
    o.requireTls = true;
    SmtpServer smtp(o);
    QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
    qputenv("QUILLET_CA_FILE", smtp.caFile().toLocal8Bit());

    MailControl mc;
    mc.setProtocol(mailProtocolSmtp);
    mc.setSmtpPort(smtp.port());
    mc.setHost("127.0.0.1");
    mc.setDebugLevel(1);
    // A name with an address in angle brackets: the envelope must carry the bare address, as the
    // comparison with mailFrom shows.
    mc.setFrom("Bob Sender <bob@example.org>");
    mc.setTo("carol@example.org");
    mc.setCc("Dave <dave@example.org>");
    mc.setBcc("hidden@example.org");
    mc.setSubject("Plans");
    mc.setBody(0, "See you at noon.\r\n");
    ControlLog log(mc);
    QCOMPARE(log.run(mc, mailActionConnect), QString("Done"));
    QCOMPARE(log.run(mc, mailActionPut, mailFlagToServer), QString("Done"));
    QCOMPARE(log.run(mc, mailActionDisconnect), QString("Done"));
    qunsetenv("QUILLET_CA_FILE");

    const auto got = smtp.received();
    QCOMPARE(got.size(), 1);
    QVERIFY(got[0].tls);
    QCOMPARE(got[0].mailFrom, QString("bob@example.org"));
    // The recipients are gathered from To, Cc and Bcc, in that order.
    QCOMPARE(got[0].recipients, QStringList({"carol@example.org", "dave@example.org", "hidden@example.org"}));
    QVERIFY(got[0].data.contains("Subject: Plans\r\n"));
    QVERIFY(got[0].data.contains("See you at noon."));
    QVERIFY(!got[0].data.contains("hidden@example.org"));
    // Lower-cased and anchored to a line start, so a Bcc header in any spelling is found, even one
    // with an empty value.
    QVERIFY(!got[0].data.toLower().contains("\nbcc:"));
}

// The control must forward the transport's error unchanged and add no later debug line, and a
// disconnect after the failure must still end in Done.
void TestMailNet::controlSendRefusedKeepsFailingReplyLast()
{
    SmtpServer::Options o;
    o.rejectRecipients = {"nobody@example.org"};
    SmtpServer smtp(o);
    QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
    MailControl mc;
    mc.setProtocol(mailProtocolSmtp);
    mc.setSmtpPort(smtp.port());
    mc.setHost("127.0.0.1");
    mc.setDebugLevel(1);
    mc.setFrom("Bob <bob@example.org>");
    mc.setTo("nobody@example.org");
    mc.setSubject("x");
    mc.setBody(0, "y\r\n");
    ControlLog log(mc);
    QCOMPARE(log.run(mc, mailActionConnect), QString("Done"));
    const QString reply = "550 5.1.1 <nobody@example.org>: Recipient address rejected";
    QCOMPARE(log.run(mc, mailActionPut, mailFlagToServer), "AsyncError 20002 " + reply);
    QCOMPARE(log.debug.last(), reply); // what the sending window quotes
    QCOMPARE(log.run(mc, mailActionDisconnect), QString("Done"));
}

// Marks message 1 for deletion and destroys the control during the fetch of message 2. The
// deletion must lapse, because the session ends without QUIT.
void TestMailNet::controlDestroyedMidFetchAbandonsIt()
{
    DovecotServer pop;
    pop.addUser("alice", "pw");
    pop.addMessage("alice", sampleMessage(1));
    pop.addMessage("alice", sampleMessage(2, 8 * 1024 * 1024));
    QVERIFY2(pop.start(), qPrintable(pop.errorText()));

    auto mc = std::make_unique<MailControl>();
    mc->setProtocol(mailProtocolPop3);
    mc->setPop3Port(pop.port());
    mc->setHost("127.0.0.1");
    mc->setUserName("alice");
    mc->setPassword("pw");
    ControlLog log(*mc);
    QCOMPARE(log.run(*mc, mailActionConnect), QString("Done"));
    mc->setMessageNumber("1");
    QCOMPARE(log.run(*mc, mailActionDeleteMessage), QString("Done"));
    mc->setMessageNumber("2");
    // Started by hand and not through run(), which would wait for the end of the fetch.
    mc->setActionFlags(mailFlagFromServer);
    mc->setAction(mailActionGet);
    // At least some bytes have arrived, so the fetch is under way when the control is destroyed.
    QTRY_VERIFY(log.lastProgress.first > 0);

    // Stop: the window unloads with its control. No QUIT, so the deletion is not made.
    QElapsedTimer clock;
    clock.start();
    mc.reset();
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    // Time for the server to notice the lost connection; a deletion would show in the count
    // afterwards.
    QTest::qWait(300);
    QCOMPARE(pop.messageCount("alice"), 2);
}


// Operations that must be refused at the call. The message column is loaded into the control
// first, so a row can leave out a single header and keep the rest valid.
void TestMailNet::serverOperationCannotStart_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("number");
    const QString ok = QStringLiteral("From: a@example.org\r\nTo: b@example.org\r\n\r\nx\r\n");
    QTest::newRow("empty host") << mailProtocolPop3 << "" << mailActionConnect << 0 << ok << 10039;
    QTest::newRow("host name too long") << mailProtocolSmtp << QString(300, QLatin1Char('a')) << mailActionConnect << 0 << ok << 10063;
    QTest::newRow("no protocol") << mailProtocolNone << "127.0.0.1" << mailActionConnect << 0 << ok << 10043;
    // The To header exists but holds only blanks, which counts as no recipient. The control is not
    // connected either, yet 10039 is expected and not 10057: the addresses are checked before the
    // connection, as the next row shows for the sender.
    QTest::newRow("send without recipient") << mailProtocolSmtp << "127.0.0.1" << mailActionPut << mailFlagToServer
                                            << "From: a@example.org\r\nTo:   \r\n\r\nx\r\n" << 10039;
    QTest::newRow("send without sender") << mailProtocolSmtp << "127.0.0.1" << mailActionPut << mailFlagToServer
                                         << "To: b@example.org\r\n\r\nx\r\n" << 10022;
    QTest::newRow("send while not connected") << mailProtocolSmtp << "127.0.0.1" << mailActionPut << mailFlagToServer << ok << 10057;
    QTest::newRow("fetch while not connected") << mailProtocolPop3 << "127.0.0.1" << mailActionGet << mailFlagFromServer << ok << 10057;
}

void TestMailNet::serverOperationCannotStart()
{
    QFETCH(int, protocol);
    QFETCH(QString, host);
    QFETCH(int, action);
    QFETCH(int, flags);
    QFETCH(QString, message);
    QFETCH(int, number);
    MailControl m;
    loadText(m, message);
    m.setProtocol(protocol);
    m.setHost(host);
    m.setMessageNumber(QStringLiteral("1"));
    QSignalSpy done(&m, &MailControl::Done);
    QSignalSpy failed(&m, &MailControl::AsyncError);
    m.setActionFlags(flags);
    // The error must come out of setAction() itself; the two spies then show that no Done or
    // AsyncError follows it.
    QCOMPARE(appErrorOf([&] { m.setAction(action); }), number);
    QTest::qWait(200);
    QCOMPARE(done.count() + failed.count(), 0);
}

namespace {
// Runs one server operation and waits for its end; true when it ended in Done.
bool runAndWait(MailControl& m, int action, QSignalSpy& done, QSignalSpy& failed)
{
    // Both signals are counted before the action starts. Flags are left alone here, unlike in
    // ControlLog::run(), so they carry over from one call to the next unless the test sets them.
    const int before = done.count() + failed.count();
    const int doneBefore = done.count();
    m.setAction(action);
    if (!QTest::qWaitFor([&] { return done.count() + failed.count() > before; }, 20000))
        return false;
    QTest::qWait(50); // nothing else may follow
    // Exactly one end, and that one a Done: a second signal during the short wait makes the result
    // false even if the first was a success.
    return done.count() + failed.count() == before + 1 && done.count() == doneBefore + 1;
}
} // namespace

// Retrieves a real multipart message through the control, headers first, then whole, and checks
// the part tree that comes out of it.
void TestMailNet::popThroughControl()
{
    TestSupport::DovecotServer server;
    server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    server.addMessage(QStringLiteral("alice"), fileBytes(dataPath(QStringLiteral("plain.eml"))));
    server.addMessage(QStringLiteral("alice"), fileBytes(dataPath(QStringLiteral("mixed-five.eml"))));
    QVERIFY2(server.start(), qPrintable(server.errorText()));

    MailControl m;
    m.setProtocol(mailProtocolPop3);
    m.setPop3Port(server.port());
    m.setHost(QStringLiteral("127.0.0.1"));
    m.setUserName(QStringLiteral("alice"));
    m.setPassword(QStringLiteral("secret"));
    QSignalSpy done(&m, &MailControl::Done);
    QSignalSpy failed(&m, &MailControl::AsyncError);
    QSignalSpy progress(&m, &MailControl::Progress);

    QVERIFY(runAndWait(m, mailActionConnect, done, failed));
    QCOMPARE(m.MessageCount(), 2);

    m.setMessageNumber(QStringLiteral("2"));
    m.setActionFlags(mailFlagFromServer | mailFlagHeadersOnly);
    QVERIFY(runAndWait(m, mailActionGet, done, failed));
    QCOMPARE(m.Subject(), QStringLiteral("Five files"));
    // Headers alone give no parts, although the headers belong to a multipart message; the full
    // fetch below replaces this state.
    QCOMPARE(m.PartCount(), 0);

    m.setActionFlags(mailFlagFromServer);
    QVERIFY(runAndWait(m, mailActionGet, done, failed));
    // The nesting of the parts written out as text, so a single comparison covers their types,
    // order and depth.
    QCOMPARE(walkMessage(m), QStringLiteral("multipart/mixed[text/plain,application/pdf,text/plain,application/octet-stream,"
                                            "application/mac-binhex40,application/vnd.ms-excel]"));
    QVERIFY(!progress.isEmpty());
    const QList<QVariant> last = progress.last();
    QCOMPARE(last[0].toLongLong(), last[1].toLongLong());

    // Still message 2, with the flags of the last fetch left in place. It disappears when the
    // disconnect ends the session, which leaves one.
    QVERIFY(runAndWait(m, mailActionDeleteMessage, done, failed));
    QVERIFY(runAndWait(m, mailActionDisconnect, done, failed));
    QTRY_COMPARE(server.messageCount(QStringLiteral("alice")), 1);
    QCOMPARE(failed.count(), 0);
}

// A refused password gives one AsyncError and no Done, and the same control can log on right after
// with the correct one.
void TestMailNet::popRefusedPassword()
{
    TestSupport::DovecotServer server;
    server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    MailControl m;
    m.setProtocol(mailProtocolPop3);
    m.setPop3Port(server.port());
    m.setHost(QStringLiteral("127.0.0.1"));
    m.setUserName(QStringLiteral("alice"));
    m.setPassword(QStringLiteral("wrong"));
    QSignalSpy done(&m, &MailControl::Done);
    QSignalSpy failed(&m, &MailControl::AsyncError);
    m.setAction(mailActionConnect);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
    QCOMPARE(failed.first()[1].toString(), QStringLiteral("Invalid password."));
    QTest::qWait(100);
    QCOMPARE(done.count(), 0);

    m.setPassword(QStringLiteral("secret")); // the log-on may follow at once
    QVERIFY(runAndWait(m, mailActionConnect, done, failed));
    QCOMPARE(m.MessageCount(), 0);
}

// Composes a message in the control, sends it, and compares the received data with the copy the
// control still holds: Bcc is missing from the first and present in the second.
void TestMailNet::smtpSendHidesBcc()
{
    TestSupport::SmtpServer server;
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    MailControl m;
    m.setProtocol(mailProtocolSmtp);
    m.setSmtpPort(server.port());
    m.setHost(QStringLiteral("127.0.0.1"));
    m.setDebugLevel(1);
    QSignalSpy done(&m, &MailControl::Done);
    QSignalSpy failed(&m, &MailControl::AsyncError);
    QSignalSpy debug(&m, &MailControl::Debug);

    // Begins with an empty message before the fields are set.
    loadText(m, QString());
    m.setTo(QStringLiteral("Bob <bob@example.net>"));
    m.setSubject(QStringLiteral("Hello"));
    m.setFrom(QStringLiteral("Alice Example <alice@example.org>"));
    // Bob is named here and in To. The envelope checked below lists him once, at his first
    // position, so he does not get the message twice.
    m.setCc(QStringLiteral("carol@example.com, bob@example.net"));
    m.setBcc(QStringLiteral("dave@example.com"));
    // This text becomes the start of the Message-ID. The pattern below expects a dot, hexadecimal
    // digits and the sender's domain after it.
    m.setMessageNumber(QStringLiteral("2026122172300_Quillet"));
    m.setBody(0, QStringLiteral("Hi Bob\r\n.leading dot\r\n"));

    QVERIFY(runAndWait(m, mailActionConnect, done, failed));
    m.setActionFlags(mailFlagToServer);
    QVERIFY(runAndWait(m, mailActionPut, done, failed));
    QVERIFY(runAndWait(m, mailActionDisconnect, done, failed));
    QVERIFY(!debug.isEmpty());

    QTRY_COMPARE(server.received().size(), 1);
    const auto got = server.received().first();
    QCOMPARE(got.mailFrom, QStringLiteral("alice@example.org"));
    QCOMPARE(got.recipients, QStringList({ "bob@example.net", "carol@example.com", "dave@example.com" }));
    QVERIFY(!got.data.contains("Bcc"));
    QVERIFY(!got.data.contains("dave@"));
    // One dot after the transfer, since the doubling on the wire is undone by the server.
    QVERIFY(got.data.contains("\r\n.leading dot\r\n"));
    const QRegularExpression id(QStringLiteral("Message-ID: <(2026122172300_Quillet\\.[0-9a-f]+@example\\.org)>"));
    const QString sent = QString::fromLatin1(got.data);
    const auto match = id.match(sent);
    QVERIFY2(match.hasMatch(), qPrintable(sent));
    // The test sets no date, so this header must have been added on sending. The pattern checks
    // the three-letter weekday and the comma.
    QVERIFY(sent.contains(QRegularExpression(QStringLiteral("\r\nDate: [A-Z][a-z][a-z], "))));

    // The held message is what was sent, with its Bcc line kept for the copy in Sent.
    const QString copy = putText(m);
    // The captured group is the identifier without angle brackets. Finding it in the held copy
    // shows that the identifier made for sending was kept and not created anew.
    QVERIFY(copy.contains(match.captured(1)));
    QCOMPARE(m.Bcc(), QStringLiteral("dave@example.com"));
}

void TestMailNet::sentForwardIsANewMessage()
{
    // A forward is built on the forwarded message loaded from its file; what
    // identified that message must not go out again.
    TestSupport::SmtpServer server;
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    MailControl m;
    m.setProtocol(mailProtocolSmtp);
    m.setSmtpPort(server.port());
    m.setHost(QStringLiteral("127.0.0.1"));
    QSignalSpy done(&m, &MailControl::Done);
    QSignalSpy failed(&m, &MailControl::AsyncError);

    // Brings along the headers of the original, including its identifiers and Received lines,
    // which the checks below look for in the sent data.
    loadFile(m, QStringLiteral("encoded-headers.eml"));
    // An index equal to the count appends a header; a lower one would address an existing header.
    m.setHeaders(m.HeadersCount(), QStringLiteral("Reply-To: juergen@example.de"));
    m.setDate(QStringLiteral("12/21/2026 8:05:00 PM"));
    m.setTo(QStringLiteral("zoe@example.org"));
    m.setSubject(QStringLiteral("[FWD: Café crème]"));
    m.setFrom(QStringLiteral("Bob <bob@example.net>"));
    // Clears the Cc taken over from the original, whose recipients would otherwise get the forward
    // too. The envelope check below allows only the new To address.
    m.setCc(QString());
    m.setBody(0, QStringLiteral("typed text\r\n") + m.Body(0));

    QVERIFY(runAndWait(m, mailActionConnect, done, failed));
    m.setActionFlags(mailFlagToServer);
    QVERIFY(runAndWait(m, mailActionPut, done, failed));
    QTRY_COMPARE(server.received().size(), 1);
    const auto got = server.received().first();
    QCOMPARE(got.recipients, QStringList({ "zoe@example.org" }));
    const QByteArray data = got.data;
    // The old identifiers may not appear anywhere in the data, whichever header held them, while a
    // Message-ID must still be present.
    QVERIFY(!data.contains("first-id@example.de"));
    QVERIFY(!data.contains("second-id@example.de"));
    QVERIFY(!data.contains("Received:"));
    QVERIFY(data.contains("\r\nReply-To: juergen@example.de\r\n")); // written after the load, so it stays
    QVERIFY(data.contains("\r\nMessage-ID: <"));
    QVERIFY(data.contains("\r\nSender: "));
}

// The class with Q_OBJECT is defined in a .cpp, so the output of moc has to be included below;
// without it the meta-object code would be missing at link time.
QUILLET_TEST_MAIN(TestMailNet)
#include "tst_mailnet.moc"
