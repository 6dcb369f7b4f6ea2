// Sending through real SMTP servers on loopback (aiosmtpd), from the compose
// window as a user fills it: what arrives, what is kept in "Sent" and "Outbox",
// and what the user sees when the server refuses.
#include "TestMain.h"
#include "ComposeFixture.h"
#include "ScriptedDialogs.h"
#include "servers/ScriptedServer.h"
#include "servers/SmtpServer.h"

#include "FileSizeLimit.h"
#include "servers/DovecotServer.h"

#include "compose/Attachments.h"
#include "mainwin/MessageList.h"
#include "platform/browser/BrowserView.h"
#include "platform/dialup/DialupControl.h"
#include "platform/dialup/ScriptedPhoneBook.h"
#include "retrieve/frmMailStatus.h"
#include "retrieve/frmRAS.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QPushButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTreeWidget>

using namespace ComposeTest;
using TestSupport::ScriptedDialogs;
using TestSupport::SmtpServer;

namespace {

// Common start of the single-account tests: log in, open the compose window, direct the send to
// port. A failed step gives null, because QVERIFY returns without a value and so cannot be used in
// a function that returns a pointer. Callers therefore check the result with QVERIFY(c) before
// they touch the window.
frmNewMail* logInAndCompose(quint16 port)
{
    frmMain* w = logIn();
    if (!w)
        return nullptr;
    frmNewMail* c = openCompose(w);
    if (c)
        pointAt(port);
    return c;
}

// Sets the fields directly instead of typing into them. CC, BCC and the account box are left as
// they are, so a test that needs them sets them itself.
void fill(frmNewMail* c, const QString& to, const QString& subject, const QString& body)
{
    c->txtSendTo->setText(to);
    c->txtSubject->setText(subject);
    c->txtBody->setPlainText(body);
}

// Cuts at the first blank line but keeps the line end of the last header: for "A: b\r\n\r\nX" the
// index is 4 and left(6) gives "A: b\r\n". That way a check for "Name: value\r\n" also matches the
// last header. Data without a blank line gives -1 + 2, one byte.
QByteArray headerBlock(const QByteArray& data) { return data.left(data.indexOf("\r\n\r\n") + 2); }

// Attaches the file as the user does: "Attachments:" and the file picked in the Open dialog.
void attach(frmNewMail* c, ScriptedDialogs& dialogs, const QString& path)
{
    // The answer has to be queued first. The click opens the dialog from inside mouseClick, so
    // code after the click comes too late to answer it.
    dialogs.answerFile(path);
    QTest::mouseClick(c->cmdAttachments, Qt::LeftButton);
}

// Base64 as mail programs usually write it, in lines of 76 characters, each ended with CRLF. The
// last line may be shorter: 5000 bytes encode to 6668 characters, which makes 87 full lines and
// one of 56. Empty input gives empty output.
QByteArray wrapped(const QByteArray& base64)
{
    QByteArray out;
    for (int i = 0; i < base64.size(); i += 76)
        out += base64.mid(i, 76) + "\r\n";
    return out;
}

// Pseudo-random but repeatable content: the same n and seed give the same bytes, and a shorter n
// gives a prefix of a longer one. The values spread over the whole byte range, so a transfer that
// altered line ends, NULs or bytes above 127 would show up in a comparison.
QByteArray bytesOfSize(int n, int seed)
{
    QByteArray b(n, '\0');
    // Unsigned arithmetic wraps modulo 2^32, which is well defined. The + 1 keeps seed 0 from
    // starting at 0: x is then 1, the first step makes it 0x41C67EA6, and the first byte is 0x41.
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after very few
        // steps.
        b[i] = char(x >> 24);
    }
    return b;
}

// Attaches a new file of n bytes from seed, named name in the program directory, as
// the user does; its bytes.
QByteArray attachNew(frmNewMail* c, ScriptedDialogs& dialogs, const QString& name, int n, int seed)
{
    // The bytes are returned so that the caller can compare what arrives with what was written. A
    // file of the same name in the program directory is replaced.
    const QByteArray bytes = bytesOfSize(n, seed);
    writeBytes(App::programFile(name), bytes);
    attach(c, dialogs, App::programFile(name));
    return bytes;
}

// An SMTP server that takes every message; quit is its reply to QUIT ("": none,
// the client waits).
void scriptSmtp(TestSupport::ScriptedServer& server, const QByteArray& quit = "221 Bye\r\n")
{
    // The replies cover one whole SMTP dialogue. Neither STARTTLS nor AUTH is offered, so this
    // script suits sends over loopback that need no log-on. The greeting is not part of it: it
    // comes from the server's constructor or from a later greet().
    server.on("EHLO", "250-test\r\n250 8BITMIME\r\n");
    server.on("NOOP", "250 OK\r\n");
    server.on("MAIL FROM", "250 OK\r\n");
    server.on("RCPT TO", "250 OK\r\n");
    server.on("DATA", "354 go on\r\n");
    // A line with a single dot ends the message text, so this is the moment of acceptance. The
    // tests about "Sent" depend on what the program does between this reply and the one to QUIT.
    server.on(".", "250 queued\r\n");
    // Without an entry, QUIT falls to the empty fallback below and the client is left waiting.
    if (!quit.isEmpty())
        server.on("QUIT", quit, TestSupport::ScriptedServer::Then::Close);
    // The lines of the message between DATA and the dot match no entry. They must get no reply, or
    // the client would take it for the answer to the dot.
    server.setFallback("");
}

// Searches the top level of the tree by folder name. The item's own text cannot be compared,
// because it carries a count, as in "Outbox  (0)". The item belongs to the tree; null means there
// is no such folder.
QTreeWidgetItem* folderNode(frmMain* w, const QString& name)
{
    for (int i = 0; i < w->tvwFolders->topLevelItemCount(); ++i)
        if (frmMain::FolderName(w->tvwFolders->topLevelItem(i)) == name)
            return w->tvwFolders->topLevelItem(i);
    return nullptr;
}

// Lists the folder and shows its message at row, as a user clicks them.
void showStored(frmMain* w, const QString& folder, int row)
{
    // A failing QVERIFY in this helper leaves the helper alone. The calling test runs on, already
    // marked as failed.
    QTreeWidgetItem* node = folderNode(w, folder);
    QVERIFY(node);
    QTest::mouseClick(w->tvwFolders->viewport(), Qt::LeftButton, {}, w->tvwFolders->visualItemRect(node).center());
    MessageList* list = w->lsvMailHeader;
    // Guards the next line: topLevelItem() returns null for a row that does not exist, and null
    // cannot be passed to visualItemRect().
    QVERIFY(list->topLevelItemCount() > row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(row)).center());
    // The message is displayed asynchronously. Going on before the view has finished would let the
    // next step act on a message still being loaded; a main window without a view has nothing to
    // wait for.
    QVERIFY(QTest::qWaitFor([w] { return !w->brwWebBrowserView || !w->brwWebBrowserView->Busy(); }, 15000));
}

// Opens the message at the top of "Outbox" again as a user does (listed, shown,
// Send Now); the compose window it opens in.
frmNewMail* openQueued(frmMain* w)
{
    showStored(w, "Outbox", 0);
    // This is the main window's Send Now, which opens the stored message in a compose window. The
    // send itself starts with the compose window's own mnuSendNow.
    w->mnuSendNow->trigger();
    return Forms::get<frmNewMail>();
}

// Waits until the status window reports completion and the mail state is idle again; the label
// alone could be set while the retrieval is still winding up. The event loop runs during the wait,
// so sends under way make progress too. False means the time ran out.
bool retrievalEnded(int timeoutMs = 20000)
{
    return QTest::qWaitFor(
        [] {
            return Forms::isLoaded<frmMailStatus>() &&
                   Forms::get<frmMailStatus>()->lblStatus->text() == "Mail Retrieval Completed" &&
                   Globals::MailState == Globals::mailStateIdle;
        },
        timeoutMs);
}

} // namespace

// Qt Test runs each slot as a test, once per row of its _data slot, with init() and cleanup()
// around each run. A typical test starts a server, creates the user and the scripted dialogs, logs
// in, fills the window and triggers a send. It then looks in three places: what the server
// received, the rows stored in the folders, and the messages the user saw.
class TestSending : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        TestSupport::startLoginCase();
        // Dialling goes through a scripted phone book that starts out unavailable. A test that
        // dials makes it available, gives it entries and passes 0 as the last argument of
        // makeUser.
        ScriptedPhoneBook::install();
        ScriptedPhoneBook::instance().setAvailable(false);
    }
    void cleanup()
    {
        TestSupport::endCase();
        ScriptedPhoneBook::uninstall();
        // Environment variables outlive a test, so the one set by sendsOverRequiredStartTls() is
        // removed here for the tests that follow.
        qunsetenv("QUILLET_CA_FILE");
        // Comes last because a failing QVERIFY2 returns at once, which would skip any cleaning up
        // placed after it.
        QVERIFY2(TestSupport::unexpectedModals().isEmpty(), qPrintable(TestSupport::unexpectedModals().join(", ")));
    }

    // The recipients are listed in the order the server must see them: To, then CC, then BCC.
    void plainSendArrivesAndIsKeptInSent_data()
    {
        QTest::addColumn<QString>("cc");
        QTest::addColumn<QString>("bcc");
        QTest::addColumn<QStringList>("recipients");
        QTest::newRow("to only") << "" << "" << QStringList{"bob@example.net"};
        QTest::newRow("cc and bcc") << "carl@example.net" << "dora@example.net"
                                    << QStringList{"bob@example.net", "carl@example.net", "dora@example.net"};
    }
    void plainSendArrivesAndIsKeptInSent()
    {
        QFETCH(QString, cc);
        QFETCH(QString, bcc);
        QFETCH(QStringList, recipients);
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(smtp.port());
        QVERIFY(c);
        QVERIFY(c->isVisible());
        QCOMPARE(c->cmbAccountSelect->currentText(), QString("ann@example.org"));
        fill(c, "bob@example.net", "Lunch", "Shall we meet at noon?\nAnn");
        c->txtCC->setText(cc);
        c->txtBCC->setText(bcc);
        QStringList statuses;
        QObject scope; // context of the connections to this test's locals: they end with it
        // Connected before the send starts, since the first status may be set while the trigger is
        // still running. The lambda refers to statuses, a local, and scope cuts the connection
        // when the test returns.
        connect(c, &frmNewMail::StatusTextChanged, &scope, [&](const QString& t) { statuses << t; });

        c->mnuSendNow->trigger();
        // The trigger returns with the send still under way: Stop is enabled already, while the
        // traffic with the server takes place in the event loop that sendEnded() runs.
        QVERIFY(c->tbStop->isEnabled());
        QVERIFY(sendEnded());

        // Compares the whole sequence, so a missing, repeated or reordered status fails as well.
        QCOMPARE(statuses.join("|"), QString("Connecting to 127.0.0.1|Sending to 127.0.0.1|Message Sent"));
        const QList<SmtpServer::Received> got = smtp.received();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].mailFrom, QString("ann@example.org"));
        QCOMPARE(got[0].recipients, recipients);
        const QByteArray head = headerBlock(got[0].data);
        // The CRLF in front requires the header to start a line. The text holds the program's
        // version number and has to change along with it.
        QVERIFY2(head.contains("\r\nX-Mailer: Quillet2 1.0.48\r\n"), head.constData());
        QVERIFY(head.contains("From: Ann Example <ann@example.org>\r\n"));
        // Quotes around a plain name are optional in a mail address, so both spellings pass.
        QVERIFY(head.contains("Sender: \"ann\" <ann@example.org>\r\n") || head.contains("Sender: ann <ann@example.org>\r\n"));
        QVERIFY(head.contains("Subject: Lunch\r\n"));
        // Blind copies appear in the envelope recipients checked above, but neither the header nor
        // the address may be in the data that the other recipients get.
        QVERIFY(!got[0].data.contains("Bcc:"));
        // An empty search text is found in any data, so without this condition the "to only" row
        // would fail.
        if (!bcc.isEmpty())
            QVERIFY(!got[0].data.contains(bcc.toUtf8()));
        // The typed "\n" arrives as CRLF, and the send puts one more line break after the last
        // line.
        QVERIFY(got[0].data.contains("\r\n\r\nShall we meet at noon?\r\nAnn\r\n"));

        const QList<Row> sent = rows("Sent");
        QCOMPARE(sent.size(), 1);
        // The stored copy counts as unread and has no message ID in its row.
        QCOMPARE(sent[0].read, 0);
        QCOMPARE(sent[0].subject, QString("Lunch"));
        QCOMPARE(sent[0].from, QString("Ann Example <ann@example.org>"));
        QVERIFY(sent[0].messageId.isEmpty());
        QVERIFY(sent[0].fullMessage.contains("Shall we meet at noon?"));
        // A successful send closes the compose window, so c must not be used from here on.
        QVERIFY(!Forms::isLoaded<frmNewMail>());
        QCOMPARE(Globals::MailState, Globals::mailStateIdle);
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.messages().join("|")));
    }

    // Sends four files whose names lead to different types and dispositions, and compares the
    // decoded parts with the bytes written. It also fixes the rule that the parts follow the order
    // in which the files were attached.
    void attachmentsArriveByteForByte()
    {
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(smtp.port());
        QVERIFY(c);
        // An upper-case extension, a plain one, a name with two dots and a name without a dot: the
        // type is chosen from the name, and each form takes its own way through that choice.
        const QStringList names{"photo.JPG", "data.zip", "report.final.zip", "README"};
        QList<QByteArray> contents;
        QStringList paths;
        for (int i = 0; i < names.size(); ++i) {
            contents << bytesOfSize(20000 + i * 777, i);
            paths << App::programFile(names[i]);
            writeBytes(paths[i], contents[i]);
            attach(c, dialogs, paths[i]);
        }
        // For files picked from disk the label shows full paths. For a message reopened from
        // "Outbox" it shows bare names, see outboxSendNowSendsTheQueuedMessageWhole().
        QCOMPARE(c->lblAttachments->text(), paths.join(" + "));
        fill(c, "bob@example.net", "Files", "Four files.");
        // Saves a picture of the window when the variable names a directory. The CC is there for
        // the picture alone and is cleared again, so the message sent is the same either way.
        if (const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR"); !dir.isEmpty()) {
            c->txtCC->setText("carl@example.net");
            c->resize(760, 520);
            c->grab().save(dir + "/compose.png");
            c->txtCC->clear();
        }
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());

        QCOMPARE(smtp.received().size(), 1);
        const QByteArray data = smtp.received()[0].data;
        QVERIFY(headerBlock(data).contains("multipart/mixed"));
        const QList<Part> parts = partsOf(data);
        QCOMPARE(parts.size(), 5);
        QCOMPARE(parts[0].type, QString("text/plain"));
        QCOMPARE(parts[0].bytes, QByteArray("Four files.\r\n"));
        // The upper-case "photo.JPG" is recognised and goes inline. "data.zip" gets the zip type,
        // but "report.final.zip", with its second dot, gets the general binary type, as does
        // "README".
        const QStringList types{"image/jpg", "application/x-zip-compressed", "application/octet-stream",
                                "application/octet-stream"};
        const QStringList dispositions{"inline", "attachment", "attachment", "attachment"};
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(parts[i + 1].type, types[i]);
            QCOMPARE(parts[i + 1].disposition,
                     dispositions[i] + "; filename=\"" + names[i] + "\"");
            QCOMPARE(parts[i + 1].encoding, QString("base64"));
            // QVERIFY2 names the file on failure; the contents are some 20000 bytes each and of no
            // use in a message.
            QVERIFY2(parts[i + 1].bytes == contents[i], qPrintable(names[i]));
        }
        // The file's own name, never the folder it was picked from.
        QCOMPARE(parts[2].parameters, QString("name=\"data.zip\""));
        QVERIFY(dialogs.messages().isEmpty());
    }

    // Names as a file system allows them, read back by Python's email parser: each
    // part keeps the headers the program wrote and nothing a name put there.
    void attachmentNamesCannotInjectHeaders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("received"); // the name the recipient's parser reads
        QTest::addColumn<QString>("wire");     // a piece of the part's raw header
        // CR and LF are dropped and the rest is joined: "a", "X-Injected: yes" and ".txt" become
        // "aX-Injected: yes.txt". The words stay in the name, where they do no more than look odd.
        QTest::newRow("line breaks and a header line")
            << "a\r\nX-Injected: yes\r\n.txt" << "aX-Injected: yes.txt" << "filename=\"aX-Injected: yes.txt\"";
        QTest::newRow("line feed alone") << "b\nX-Injected: yes.txt" << "bX-Injected: yes.txt" << "";
        // The control characters 0x01, 0x07 and 0x1B go; the printable "[31m" after the escape
        // stays.
        QTest::newRow("terminal escapes and bells") << "ctl\x01\x07\x1b[31mred.txt" << "ctl[31mred.txt" << "";
        // Both characters are legal in a file name and have to survive, which means they must be
        // escaped inside the quoted header value.
        QTest::newRow("quotes and a backslash") << "say \"hi\" \\ now.txt" << "say \"hi\" \\ now.txt" << "";
        // Such a name needs the extended parameter form, recognised by the "*" after "filename".
        // Each accented letter has to come back as the same letter.
        QTest::newRow("letters beyond ASCII") << QString::fromUtf8("Zo\u00eb r\u00e9sum\u00e9.pdf")
                                              << QString::fromUtf8("Zo\u00eb r\u00e9sum\u00e9.pdf") << "filename*=";
        // With 124 characters the name does not fit on a usual header line, so it also shows that
        // folding or splitting the value loses nothing.
        QTest::newRow("a long name") << QString(120, 'n') + ".txt" << QString(120, 'n') + ".txt" << "";
        QTest::newRow("a zip: its own name, not its folder") << "photos.zip" << "photos.zip" << "x-zip-compressed; name=photos.zip\r\n";
        QTest::newRow("a zip with a line break") << "x\r\nX-Injected: yes.zip" << "xX-Injected: yes.zip" << "";
    }
    void attachmentNamesCannotInjectHeaders()
    {
        QFETCH(QString, name);
        QFETCH(QString, received);
        QFETCH(QString, wire);
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(smtp.port());
        QVERIFY(c);
        // The folder has a telling name so that the check further down can find it anywhere in the
        // data if a path is sent along.
        QTemporaryDir folder(QDir::tempPath() + "/private-photos-XXXXXX");
        const QString path = folder.filePath(name);
        writeBytes(path, "the file's bytes");
        // Makes sure the file system accepted the unusual name; otherwise the test would go on
        // without the file it is about.
        QVERIFY(QFile::exists(path));
        attach(c, dialogs, path);
        fill(c, "bob@example.net", "Names", "A file.");
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());
        QCOMPARE(smtp.received().size(), 1);
        const QByteArray data = smtp.received()[0].data;

        QProcess python;
        // The script reads the message from standard input and lists, for each part that is not a
        // container, the header names, the decoded file name, the "name" parameter and the defects
        // the parser noticed. A "name" in extended form comes back as a tuple, which
        // collapse_rfc2231_value() turns into text.
        python.start("/usr/bin/python3", {"-c", R"(
import sys, json, email, email.utils
msg = email.message_from_bytes(sys.stdin.buffer.read())
parts = []
for p in msg.walk():
    if p.is_multipart():
        continue
    name = p.get_param("name")
    parts.append({"headers": [k.lower() for k in p.keys()], "filename": p.get_filename(),
                  "name": email.utils.collapse_rfc2231_value(name) if name else None,
                  "defects": [type(d).__name__ for d in p.defects]})
print(json.dumps({"top": [k.lower() for k in msg.keys()], "parts": parts}))
)"});
        python.write(data);
        // The script reads up to the end of its input. Without closing the channel it would wait
        // for more, and waitForFinished() would run into its limit.
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished(30000));
        const QJsonObject out = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
        QVERIFY2(!out.isEmpty(), python.readAllStandardError().constData());
        const QJsonArray parts = out["parts"].toArray();
        QCOMPARE(parts.size(), 2);
        const QJsonObject file = parts[1].toObject();
        QCOMPARE(file["filename"].toString(), received);
        QStringList headers;
        for (const QJsonValue& h : file["headers"].toArray())
            headers << h.toString();
        headers.sort();
        // Compared as an exact set, sorted because the order does not matter: a header smuggled in
        // by the name would be a fourth entry.
        QCOMPARE(headers, QStringList({"content-disposition", "content-transfer-encoding", "content-type"}));
        QCOMPARE(file["defects"].toArray().size(), 0);
        QVERIFY(!out["top"].toArray().contains(QJsonValue("x-injected")));
        // Looks at the raw bytes as well, in case the parser joined or skipped a line. The line
        // feed in front matters, since the name itself may contain "X-Injected".
        QVERIFY2(!data.contains("\nX-Injected"), data.constData());
        // The sender's folders stay the sender's.
        QVERIFY2(!data.contains("private-photos"), data.constData());
        if (name.endsWith(".zip"))
            QCOMPARE(file["name"].toString(), received);
        // An empty wire means that the row has no raw text to look for.
        if (!wire.isEmpty())
            QVERIFY2(data.contains(wire.toUtf8()), data.constData());
    }

    void signatureAndLongTextArrive()
    {
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        const QString sig = App::programFile("ann.sig");
        writeBytes(sig, "Ann Example\r\nQuillet user\r\n");
        makeUser({{"ann@example.org", "ann", "", sig}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(smtp.port());
        QVERIFY(c);
        // A reply-sized text of 1 MB: lines of 100 characters.
        QString text;
        const QString line = QString(99, 'x');
        // Stops at the first multiple of 100 that reaches 1048576, which is 1048600 characters.
        // chop(1) then leaves 1048599, without a line end, because the signature brings its own
        // line breaks.
        while (text.size() < 1024 * 1024)
            text += line + '\n';
        text.chop(1);
        fill(c, "bob@example.net", "Long", text);
        QTest::mouseClick(c->cmdSigFile, Qt::LeftButton);
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());
        QCOMPARE(smtp.received().size(), 1);
        // The program's own decoder reads the message back. The text is set first; Get takes the
        // message apart, and DecodePart then leaves the decoded text in MessageText().
        MailControl m;
        m.setMessageText(QString::fromLatin1(smtp.received()[0].data));
        m.setAction(mailActionGet);
        m.setAction(mailActionDecodePart);
        // The signature follows the text after an empty line.
        QString expected = text + "\r\n\r\nAnn Example\r\nQuillet user\r\n";
        // Done in two steps because text has "\n" and the signature "\r\n". Turning "\n" straight
        // into "\r\n" would make "\r\r\n" of the signature's line ends.
        expected.replace("\r\n", "\n").replace("\n", "\r\n");
        // The sizes are compared first, since two numbers say more on failure than a megabyte of
        // text would.
        QCOMPARE(m.MessageText().size(), expected.size());
        QVERIFY(m.MessageText() == expected);
    }

    void forwardCarriesItsPartsAndOneMoreAttachment_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("base64 in lines of 76") << "wrapped";
        // As some programs write it; SMTP takes no line over 998.
        QTest::newRow("base64 in one line") << "one line";
        // Bytes, not lines: lone CRs and LFs are the file's own.
        QTest::newRow("binary with lone line ends") << "binary";
    }
    void forwardCarriesItsPartsAndOneMoreAttachment()
    {
        QFETCH(QString, form);
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(smtp.port());
        QVERIFY(c);
        // The binary form repeats 17 bytes that hold a lone LF, a lone CR and a CRLF, 5100 bytes
        // in all. Any tidying of line ends would change them.
        const QByteArray original = form == "binary" ? QByteArray("line\nother\rlast\r\n").repeated(300) : bytesOfSize(5000, 7);
        // Unwrapped, the 5000 bytes make one line of 6668 characters, far over the SMTP limit, so
        // the program has to wrap it again. In each form the last CRLF belongs to the boundary
        // that follows, not to the file.
        const QByteArray encoded = form == "wrapped"  ? wrapped(original.toBase64())
                                   : form == "binary" ? original + "\r\n"
                                                      : original.toBase64() + "\r\n";
        writeBytes(App::programFile("fwd.mml"),
                   "From: Carl <carl@example.net>\r\nTo: ann@example.org\r\nSubject: Plans\r\n"
                   "Message-ID: <plans@example.net>\r\nDisposition-Notification-To: carl@example.net\r\n"
                   "Return-Receipt-To: carl@example.net\r\nMail-Followup-To: carl-list@example.net\r\n"
                   "MIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                   "--b1\r\nContent-Type: text/plain\r\n\r\nThe plans are attached.\r\n"
                   "--b1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: " +
                       (form == "binary" ? QByteArray("binary") : QByteArray("base64")) +
                       "\r\nContent-Disposition: attachment; filename=\"plans.bin\"\r\n\r\n" + encoded + "--b1--\r\n");
        // Together with fwd.mml in the program directory this flag marks a forward as waiting to
        // be sent. The send has to reset it to 0, as checked below; if it stayed set, the next
        // message could carry the forwarded parts as well.
        Globals::ForwardPending = 1;
        const QByteArray extra = bytesOfSize(3000, 8);
        const QString extraPath = App::programFile("notes.bin");
        writeBytes(extraPath, extra);
        attach(c, dialogs, extraPath);
        fill(c, "bob@example.net", "[FWD: Plans]", "See below.");
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.messages().join("|")));
        QCOMPARE(Globals::ForwardPending, int16_t(0));

        QCOMPARE(smtp.received().size(), 1);
        const QByteArray data = smtp.received()[0].data;
        QVERIFY(!data.contains("<plans@example.net>"));
        // Receipts and replies go to whoever this message asks, not to the original sender.
        for (const char* line : {"Disposition-Notification-To:", "Return-Receipt-To:", "Mail-Followup-To:"})
            QVERIFY2(!headerBlock(data).contains(line), line);
        const QList<Part> parts = partsOf(data);
        // In order: the typed text, the text of the forwarded message, its file, and the file
        // attached in this window.
        QCOMPARE(parts.size(), 4);
        QCOMPARE(parts[0].bytes, QByteArray("See below.\r\n"));
        // No line break at the end, because the one before a boundary belongs to the boundary. The
        // typed text above does end in one, added by the send.
        QCOMPARE(parts[1].bytes, QByteArray("The plans are attached."));
        QVERIFY(parts[2].bytes == original);
        QVERIFY(parts[3].bytes == extra);
        QCOMPARE(parts[3].disposition, QString("attachment; filename=\"notes.bin\""));
    }

    // A forwarded message without parts of its own is joined to the typed text instead of being
    // attached. The typed text is plain, the forwarded one quoted-printable, so the two have to be
    // brought into one encoding.
    void forwardOfSingleEncodedMessagePutsTextFirst()
    {
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(smtp.port());
        QVERIFY(c);
        writeBytes(App::programFile("fwd.mml"),
                   "From: Carl <carl@example.net>\r\nSubject: Tea\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                   "Caf=C3=A9 at f=\r\nour? 1+1=3D2\r\n");
        Globals::ForwardPending = 1;
        fill(c, "bob@example.net", "[FWD: Tea]", "Look:");
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());
        QCOMPARE(smtp.received().size(), 1);
        MailControl m;
        // Latin-1 maps each byte to one character, so the bytes reach the decoder unchanged and it
        // applies the message's own character set.
        m.setMessageText(QString::fromLatin1(smtp.received()[0].data));
        m.setAction(mailActionGet);
        m.setAction(mailActionDecodePart);
        QCOMPARE(m.MessageText(), QString::fromUtf8("Look:\r\nCafé at four? 1+1=2\r\n"));
    }

    // The server is on loopback and offers no required TLS, and the log-on still goes through.
    // passwordGoesToAnotherMachineOnlyOverTls() covers the same log-on at an address outside
    // loopback, where it is refused.
    void logsOnWhenTheServerAsks()
    {
        SmtpServer::Options o;
        o.user = "ann";
        o.password = "s3cret";
        SmtpServer smtp(o);
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({{"ann@example.org", "ann", "s3cret", ""}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(smtp.port());
        QVERIFY(c);
        fill(c, "bob@example.net", "Hi", "Hello");
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());
        QCOMPARE(smtp.received().size(), 1);
        QCOMPARE(smtp.received()[0].authUser, QString("ann"));
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.messages().join("|")));
    }

    void passwordGoesToAnotherMachineOnlyOverTls_data()
    {
        QTest::addColumn<bool>("serverAsks");
        QTest::newRow("server needs a log-on") << true;
        QTest::newRow("server needs none") << false;
    }
    void passwordGoesToAnotherMachineOnlyOverTls()
    {
        QFETCH(bool, serverAsks);
        QString address;
        // Takes an IPv4 address of this machine that is neither loopback nor link-local; with
        // several, the last one wins. The server runs here, yet to the program its address looks
        // like another machine.
        for (const QHostAddress& a : QNetworkInterface::allAddresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && !a.isLinkLocal())
                address = a.toString();
        if (address.isEmpty())
            QSKIP("no address of this machine outside loopback");
        SmtpServer::Options o;
        o.host = address;
        if (serverAsks) {
            o.user = "ann";
            o.password = "s3cret";
        }
        SmtpServer smtp(o);
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({{"ann@example.org", "ann", "s3cret", ""}}, address);
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(smtp.port());
        QVERIFY(c);
        fill(c, "bob@example.net", "Plain", "No TLS here");
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());
        // Neither the password nor the message goes to another machine in the clear,
        // whether or not the server would take mail without a log-on; the compose
        // window keeps the message.
        QVERIFY(smtp.received().isEmpty());
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY2(dialogs.messages()[0].startsWith("Error Sending Mail. The server " + address + ":"
                                                  + QString::number(smtp.port())
                                                  + " offers no secure connection (STARTTLS)"),
                 qPrintable(dialogs.messages()[0]));
        QVERIFY2(dialogs.messages()[0].contains("smtps://" + address), qPrintable(dialogs.messages()[0]));
        QVERIFY(Forms::isLoaded<frmNewMail>());
        // startsWith(), because an attempt to send adds a line break to the text in the window.
        QVERIFY(Forms::get<frmNewMail>()->txtBody->toPlainText().startsWith("No TLS here"));
    }

    void sendsOverRequiredStartTls()
    {
        SmtpServer::Options o;
        o.requireTls = true;
        o.user = "ann";
        o.password = "s3cret";
        SmtpServer smtp(o);
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        // Set before log-in and the send, so that the test server's certificate can be verified.
        // cleanup() unsets it.
        qputenv("QUILLET_CA_FILE", smtp.caFile().toLocal8Bit());
        makeUser({{"ann@example.org", "ann", "s3cret", ""}}, "localhost");
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(smtp.port());
        QVERIFY(c);
        fill(c, "bob@example.net", "Secure", "Over TLS");
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.messages().join("|")));
        QCOMPARE(smtp.received().size(), 1);
        QVERIFY(smtp.received()[0].tls);
        QCOMPARE(smtp.received()[0].authUser, QString("ann"));
    }

    // fault selects what goes wrong: 0 and 1 are refusals by the server, 2 a connection lost
    // during DATA, 3 a port where nothing listens. code is the number expected in the error log,
    // with 0 for a number that is not compared.
    void refusedSendKeepsTheMessage_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("messageStart");
        QTest::addColumn<int>("code");
        QTest::newRow("550 on RCPT") << 0 << "Unable to send the message. The Server responded; " << 20002;
        QTest::newRow("554 after DATA") << 1 << "Unable to send the message. The Server responded; " << 20002;
        QTest::newRow("dropped connection") << 2 << "Error Sending Mail. " << 0;
        QTest::newRow("nobody listening") << 3 << "Error Sending Mail. " << 10061;
    }
    void refusedSendKeepsTheMessage()
    {
        QFETCH(int, fault);
        QFETCH(QString, messageStart);
        QFETCH(int, code);
        SmtpServer::Options o;
        if (fault == 0)
            o.rejectRecipients = QStringList{"bob@example.net"};
        o.rejectData = fault == 1;
        o.dropData = fault == 2;
        SmtpServer smtp(o);
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        quint16 port = smtp.port();
        // The probe gets a free port from the system and gives it back at the end of the block, so
        // the port is valid but nobody answers there.
        if (fault == 3) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(port);
        QVERIFY(c);
        fill(c, "bob@example.net", "Refused", "Please keep me.");
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());

        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY2(dialogs.messages()[0].startsWith(messageStart), qPrintable(dialogs.messages()[0]));
        if (fault == 0)
            QVERIFY2(dialogs.messages()[0].contains("550"), qPrintable(dialogs.messages()[0]));
        if (fault == 1)
            QVERIFY2(dialogs.messages()[0].contains("554"), qPrintable(dialogs.messages()[0]));
        QVERIFY(rows("Sent").isEmpty());
        QVERIFY(Forms::isLoaded<frmNewMail>());
        // The text has gained the one line break that Send Now adds; the fields are otherwise as
        // the user left them.
        QCOMPARE(c->txtBody->toPlainText(), QString("Please keep me.\n"));
        QCOMPARE(c->txtSendTo->text(), QString("bob@example.net"));
        QVERIFY(!c->tbStop->isEnabled());
        QCOMPARE(Globals::MailState, Globals::mailStateIdle);
        const QStringList log = readFile(App::programFile("errorlog.txt")).split("\r\n");
        // One entry is four lines, each ended with CRLF: the date between "#" signs, the number,
        // and two quoted texts. Splitting it gives a fifth, empty piece.
        QCOMPARE(log.size(), 5);
        QCOMPARE(log[0], "#" + QDate::currentDate().toString("yyyy-MM-dd") + "#");
        if (code)
            QCOMPARE(log[1], QString::number(code));
        QVERIFY(log[2].startsWith('"') && log[2].endsWith('"'));
        QVERIFY(log[3].startsWith('"') && log[3].endsWith('"'));
        QCOMPARE(log[4], QString());
    }

    void secondAttemptAfterRefusalSendsOneCleanMessage()
    {
        SmtpServer::Options o;
        o.rejectRecipients = QStringList{"typo@example.net"};
        SmtpServer smtp(o);
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(smtp.port());
        QVERIFY(c);
        const QByteArray file = attachNew(c, dialogs, "a.bin", 4000, 3);
        fill(c, "typo@example.net", "Again", "Text");
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());
        const QString firstLog = readFile(App::programFile("errorlog.txt"));
        QVERIFY(firstLog.contains("typo@example.net") || firstLog.contains("550"));

        // The recipient alone is corrected, in the window that survived the refusal. Text and
        // attachment must still be there from the first attempt.
        c->txtSendTo->setText("bob@example.net");
        pointAt(smtp.port());
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());
        QCOMPARE(smtp.received().size(), 1);
        const QByteArray data = smtp.received()[0].data;
        // One X-Mailer header and two parts show that nothing built for the refused attempt was
        // added a second time.
        QCOMPARE(data.count("X-Mailer:"), 1);
        const QList<Part> parts = partsOf(data);
        QCOMPARE(parts.size(), 2);
        // Two line breaks, one for each Send Now.
        QCOMPARE(parts[0].bytes, QByteArray("Text\r\n\r\n"));
        QVERIFY(parts[1].bytes == file);
        QCOMPARE(rows("Sent").size(), 1);
        QVERIFY(!Forms::isLoaded<frmNewMail>());
    }

    void secondErrorReplacesErrorLog()
    {
        SmtpServer::Options o;
        o.rejectRecipients = QStringList{"first@example.net", "second@example.net"};
        SmtpServer smtp(o);
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(smtp.port());
        QVERIFY(c);
        fill(c, "first@example.net", "One", "Text");
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());
        c->txtSendTo->setText("second@example.net");
        pointAt(smtp.port());
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());
        const QString log = readFile(App::programFile("errorlog.txt"));
        // Four line ends are a single entry: the second error has replaced the first instead of
        // being appended.
        QCOMPARE(log.count("\r\n"), 4);
        QVERIFY2(!log.contains("first@example.net"), qPrintable(log));
    }

    void errorOnDisconnectAfterAcceptanceStillKeepsTheCopy()
    {
        // A server that takes the message and then answers QUIT with an error.
        TestSupport::ScriptedServer server("220 test ESMTP\r\n");
        // The same dialogue as scriptSmtp() with "421 closing badly" as its reply to QUIT.
        server.on("EHLO", "250-test\r\n250 8BITMIME\r\n");
        server.on("NOOP", "250 OK\r\n");
        server.on("MAIL FROM", "250 OK\r\n");
        server.on("RCPT TO", "250 OK\r\n");
        server.on("DATA", "354 go on\r\n");
        server.on(".", "250 queued\r\n");
        server.on("QUIT", "421 closing badly\r\n", TestSupport::ScriptedServer::Then::Close);
        server.setFallback("");
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(server.port());
        QVERIFY(c);
        fill(c, "bob@example.net", "Quit", "Text");
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());
        // The message was accepted at the dot, so it counts as sent: the copy is stored and the
        // window closed. The late error is still reported, once.
        QCOMPARE(rows("Sent").size(), 1);
        QVERIFY(!Forms::isLoaded<frmNewMail>());
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY2(dialogs.messages()[0].startsWith("The Server responded '") &&
                     dialogs.messages()[0].endsWith("' There may have been an error sending the message."),
                 qPrintable(dialogs.messages()[0]));
    }

    void stopWhileConnecting()
    {
        // A server that never greets: the send stays in "Connecting to".
        TestSupport::ScriptedServer server("");
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(server.port());
        QVERIFY(c);
        fill(c, "bob@example.net", "Stop", "Text");
        c->mnuSendNow->trigger();
        // Waits until the client has connected, so that Stop falls into the wait for the greeting
        // and not before the connection.
        QTRY_COMPARE(server.connections(), 1);
        QCOMPARE(c->statusText(), QString("Connecting to 127.0.0.1"));
        QVERIFY(c->tbStop->isEnabled());
        c->tbStop->trigger();
        QCOMPARE(c->statusText(), QString("Stopped while Connecting to 127.0.0.1"));
        QCOMPARE(Globals::MailState, Globals::mailStateIdle);
        QVERIFY(!c->tbStop->isEnabled());
        QVERIFY(!Forms::isLoaded<frmSendingMail>());
        // Lets leftover events run, so that a send that went on in spite of Stop would show in the
        // checks below.
        QTest::qWait(50);
        QVERIFY(rows("Sent").isEmpty());
        QVERIFY(Forms::isLoaded<frmNewMail>());
    }

    void dialsThenSendsAndAsksAboutTheConnection_data()
    {
        QTest::addColumn<bool>("disconnect");
        QTest::newRow("Yes: the connection ends") << true;
        QTest::newRow("No: it stays up") << false;
    }
    void dialsThenSendsAndAsksAboutTheConnection()
    {
        QFETCH(bool, disconnect);
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        ScriptedPhoneBook& book = ScriptedPhoneBook::instance();
        book.setAvailable(true);
        book.setEntries({"Office"});
        book.setOutcome("Office", ScriptedPhoneBook::Outcome{{2, 5}, true, 0, 5});
        // The 0 at the end sets Globals::Network to 0, checked below, and the send then dials
        // before it connects.
        makeUser({{"ann@example.org", "ann", "", ""}}, "127.0.0.1", QString(), 0);
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(smtp.port());
        QVERIFY(c);
        QCOMPARE(Globals::Network, int16_t(0));
        // Fetched before the send so that the progress of the dial-up control can be followed from
        // the start.
        frmSendingMail* sending = Forms::get<frmSendingMail>();
        QStringList labels;
        connect(sending->mRAS1, &DialupControl::Progress, this,
                [&] { labels << sending->lblStatus->text(); }, Qt::QueuedConnection);
        fill(c, "bob@example.net", "Dialled", "Over the phone");
        // The question comes at the end of the send, from within the event loop, so the answer has
        // to be ready beforehand.
        if (disconnect)
            dialogs.answerYes();
        else
            dialogs.answerNo();
        c->mnuSendNow->trigger();
        QVERIFY(sending->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(Globals::MailState == Globals::mailStateIdle && rows("Sent").size() == 1, 20000);
        // With Yes the sending window is unloaded. With No it is hidden but stays loaded, since it
        // holds the dial-up control whose connection is still up.
        QTRY_VERIFY(disconnect ? !Forms::isLoaded<frmSendingMail>() : !sending->isVisible());
        QCOMPARE(book.dialled(), QStringList{"Office"});
        QVERIFY2(labels.contains("Dialing Office"), qPrintable(labels.join("|")));
        QCOMPARE(dialogs.messages(), QStringList{"Do you want to disconnect from the Internet?"});
        QCOMPARE(smtp.received().size(), 1);
        if (!disconnect) {
            QVERIFY(Forms::isLoaded<frmSendingMail>());
            QCOMPARE(sending->mRAS1->ConnectionState(), DialupControl::StateConnected);
            // The next message over the kept connection carries nothing of this one.
            c = openCompose(Forms::get<frmMain>());
            fill(c, "carl@example.net", "Second", "Again");
            c->mnuSendNow->trigger();
            // Soon enough after the trigger: this send asks its question at its end, and the
            // events leading there run first in sendEnded().
            dialogs.answerYes();
            QVERIFY(sendEnded());
            QCOMPARE(smtp.received().size(), 2);
            QVERIFY(!smtp.received()[1].data.contains("Over the phone"));
            // Still one call in the list, so the second message went over the connection that was
            // left open.
            QCOMPARE(book.dialled(), QStringList{"Office"});
        }
    }

    void cancelledChooserDialsNothing()
    {
        ScriptedPhoneBook& book = ScriptedPhoneBook::instance();
        book.setAvailable(true);
        // With three entries the user has to choose, so the chooser appears. The tests with the
        // single entry "Office" dial without one.
        book.setEntries({"Home", "Office", "Mobile"});
        makeUser({{"ann@example.org", "ann", "", ""}}, "127.0.0.1", QString(), 0);
        ScriptedDialogs dialogs;
        // The port does not matter here, since cancelling ends the attempt before a server is
        // contacted.
        frmNewMail* c = logInAndCompose(25);
        QVERIFY(c);
        bool chooserShown = false;
        // Queued before Send Now: the chooser is modal, and the trigger does not return until it
        // is closed. The hook presses Cancel inside it.
        Forms::queueModalHook("frmRAS", [&](QWidget* w) {
            chooserShown = true;
            QTest::mouseClick(static_cast<frmRAS*>(w)->cmdCancel, Qt::LeftButton);
        });
        fill(c, "bob@example.net", "Not now", "Text");
        c->mnuSendNow->trigger();
        QVERIFY(chooserShown);
        QVERIFY(book.dialled().isEmpty());
        // The flag is back at 0 after the cancelled attempt, so it cannot affect the next one.
        QCOMPARE(Globals::DialupCancelled, int16_t(0));
        QCOMPARE(Globals::MailState, Globals::mailStateIdle);
        QVERIFY(!Forms::get<frmSendingMail>()->isVisible());
        QVERIFY(!c->tbStop->isEnabled());
    }

    // Delivered means kept: the copy is in "Sent" once the server has taken the
    // message, before the connection is ended.
    void sentCopyIsStoredBeforeQuit()
    {
        TestSupport::ScriptedServer server("220 test ESMTP\r\n");
        scriptSmtp(server, ""); // QUIT is never answered
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(server.port());
        QVERIFY(c);
        fill(c, "bob@example.net", "Kept", "Keep me.");
        c->mnuSendNow->trigger();
        // The client sends QUIT after the message has been accepted. A copy already in "Sent" at
        // this point was therefore stored before the connection ended.
        QTRY_VERIFY_WITH_TIMEOUT(server.commands().contains("QUIT"), 10000);
        const QList<Row> sent = rows("Sent");
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent[0].fullMessage.contains("Keep me."));
        QVERIFY(frmSendingMail::Busy());
        QCOMPARE(c->statusText(), QString("Message Sent"));
        c->tbStop->trigger();
        // Stopping at this stage neither removes the copy nor stores another.
        QCOMPARE(rows("Sent").size(), 1);
        QVERIFY(dialogs.messages().isEmpty());
    }

    // Stopped while the reply to QUIT is awaited, a message the server has taken
    // ends as sent: its window closes, so it cannot be sent a second time.
    void stopAfterAcceptanceEndsAsSent_data()
    {
        QTest::addColumn<bool>("fromOutbox");
        QTest::addColumn<bool>("dialled"); // Cancel in the sending window instead of Stop
        QTest::newRow("new message, Stop") << false << false;
        QTest::newRow("queued message, Stop") << true << false;
        QTest::newRow("new message, Cancel while dialled") << false << true;
    }
    void stopAfterAcceptanceEndsAsSent()
    {
        QFETCH(bool, fromOutbox);
        QFETCH(bool, dialled);
        TestSupport::SmtpServer::Options slowQuit;
        // Holds back the reply to QUIT for five seconds. In that time the message has been
        // accepted while the send is still busy, and this is where Stop or Cancel has to fall.
        slowQuit.quitDelayMs = 5000;
        SmtpServer smtp(slowQuit);
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        if (dialled) {
            ScriptedPhoneBook& book = ScriptedPhoneBook::instance();
            book.setAvailable(true);
            book.setEntries({"Office"});
            book.setOutcome("Office", ScriptedPhoneBook::Outcome{{2}, true, 0, 0});
        }
        makeUser({{"ann@example.org", "ann", "", ""}}, "127.0.0.1", QString(), dialled ? 0 : 1);
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmNewMail* c = openCompose(w);
        QVERIFY(c);
        const QByteArray file = attachNew(c, dialogs, "once.bin", 3000, 13);
        fill(c, "bob@example.net", "Once", "Only once");
        if (fromOutbox) {
            c->mnuSendLater->trigger();
            // Send Later has closed the first window, so c has to be replaced by the one that Send
            // Now in the main window opens.
            c = openQueued(w);
        }
        pointAt(smtp.port());
        c->mnuSendNow->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(c->statusText(), QString("Message Sent"), 10000);
        QCOMPARE(smtp.received().size(), 1);
        QVERIFY(frmSendingMail::Busy()); // QUIT is not answered yet
        // Becomes null when the window is deleted, which lets the test watch for that without
        // using the plain pointer c afterwards.
        const QPointer<frmNewMail> open = c;
        if (dialled)
            QTest::mouseClick(Forms::get<frmSendingMail>()->cmdCancel, Qt::LeftButton);
        else
            c->tbStop->trigger();
        QTRY_VERIFY(!open);
        QVERIFY(!Forms::isLoaded<frmNewMail>());
        QVERIFY(!frmSendingMail::Busy());
        QCOMPARE(rows("Sent").size(), 1);
        // value() gives an empty part where an index would be out of range, so a missing
        // attachment fails the comparison instead of ending the program.
        QCOMPARE(partsOf(rows("Sent")[0].fullMessage.toLatin1()).value(1).bytes, file);
        QVERIFY(rows("Outbox").isEmpty());
        // A message from "Outbox" ends in "Trash" once it is delivered; a new one never had a
        // stored copy to move.
        QCOMPARE(rows("Trash").size(), fromOutbox ? 1 : 0);
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.messages().join("|")));
        // Counted again after the window has closed: the message was not transmitted a second
        // time.
        QCOMPARE(smtp.received().size(), 1);
    }

    // A queued message of text alone is the stored one too: sent, it leaves
    // "Outbox"; queued again, it is queued once.
    void outboxTextOnlyMessageIsSentOrQueuedOnce_data()
    {
        QTest::addColumn<bool>("sendNow"); // else Send Later again
        QTest::newRow("Send Now") << true;
        QTest::newRow("Send Later") << false;
    }
    void outboxTextOnlyMessageIsSentOrQueuedOnce()
    {
        QFETCH(bool, sendNow);
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmNewMail* c = openCompose(w);
        QVERIFY(c);
        fill(c, "bob@example.net", "Plain", "Just text");
        c->mnuSendLater->trigger();
        // Taken before the message is reopened, to prove below that "Trash" receives exactly the
        // text that was queued.
        const QString queued = rows("Outbox").value(0).fullMessage;
        c = openQueued(w);
        QCOMPARE(c->txtBody->toPlainText(), QString("Just text"));
        if (sendNow) {
            pointAt(smtp.port());
            c->mnuSendNow->trigger();
            QVERIFY(sendEnded());
            QCOMPARE(smtp.received().size(), 1);
            QCOMPARE(rows("Sent").size(), 1);
            QVERIFY(rows("Outbox").isEmpty());
            QCOMPARE(folderNode(w, "Outbox")->text(0), QString("Outbox  (0)"));
            // The list on display belongs to "Outbox", so the row has to vanish from it and the
            // folder's count has to fall, not just the stored data.
            QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 0);
        } else {
            c->txtBody->setPlainText("Better text");
            c->mnuSendLater->trigger();
            const QList<Row> outbox = rows("Outbox");
            QCOMPARE(outbox.size(), 1);
            QVERIFY(outbox[0].fullMessage.contains("\r\n\r\nBetter text\r\n"));
            // The new message takes the place of the old one in the list as well.
            QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 1);
        }
        const QList<Row> trash = rows("Trash");
        QCOMPARE(trash.size(), 1);
        QCOMPARE(trash[0].fullMessage, queued);
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.messages().join("|")));
    }

    // The Outbox's Send Now gives the compose window the queued message whole; it
    // leaves "Outbox" only once the server has accepted it.
    void outboxSendNowSendsTheQueuedMessageWhole()
    {
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({{"ann@example.org", "ann", "", ""}, {"ann@work.example", "ann2", "", ""}});
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmNewMail* c = openCompose(w);
        QVERIFY(c);
        // Uses the second account, because the first is preselected and would not show whether the
        // account is remembered.
        c->cmbAccountSelect->setCurrentIndex(1);
        const QStringList names{"scan.pdf", "photo.JPG", "data.zip"};
        QList<QByteArray> contents;
        for (int i = 0; i < names.size(); ++i) {
            contents << bytesOfSize(9000 + 1000 * i, 20 + i);
            writeBytes(App::programFile(names[i]), contents[i]);
            attach(c, dialogs, App::programFile(names[i]));
        }
        fill(c, "bob@example.net", "Three files", QString::fromUtf8("Three files, café.\nAnn"));
        c->txtCC->setText("carl@example.net");
        c->txtBCC->setText("dora@example.net");
        c->mnuSendLater->trigger();
        QCOMPARE(rows("Outbox").size(), 1);
        const QString queued = rows("Outbox")[0].fullMessage;

        // Used for both reopenings. A failing check returns from the lambda alone, and the test
        // goes on, marked as failed.
        const auto checkFields = [&](frmNewMail* f) {
            QCOMPARE(f->txtSendTo->text(), QString("bob@example.net"));
            QCOMPARE(f->txtCC->text(), QString("carl@example.net"));
            QCOMPARE(f->txtBCC->text(), QString("dora@example.net"));
            QCOMPARE(f->txtSubject->text(), QString("Three files"));
            QCOMPARE(f->txtBody->toPlainText(), QString::fromUtf8("Three files, café.\nAnn"));
            QCOMPARE(f->cmbAccountSelect->currentText(), QString("ann@work.example"));
            // Bare names here: the files now come from the stored message and no longer from paths
            // on disk.
            QCOMPARE(f->lblAttachments->text(), names.join(" + "));
        };
        // Opened and closed again: still queued.
        c = openQueued(w);
        QVERIFY(c->isVisible());
        checkFields(c);
        if (const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR"); !dir.isEmpty()) {
            c->resize(760, 520);
            QApplication::processEvents();
            c->grab().save(dir + "/compose-from-outbox.png");
        }
        QCOMPARE(rows("Outbox").size(), 1);
        QVERIFY(rows("Trash").isEmpty());
        // Looking at a queued message must change nothing, so closing the window leaves "Outbox"
        // and "Trash" as they were.
        c->mnuClose->trigger();
        QCOMPARE(rows("Outbox").size(), 1);
        QVERIFY(rows("Trash").isEmpty());

        // A send that gets no answer, stopped: still queued.
        TestSupport::ScriptedServer silent("");
        c = openQueued(w);
        checkFields(c);
        pointAt(silent.port());
        c->mnuSendNow->trigger();
        // The connection has to exist before Stop, so that an attempt really is interrupted. The
        // window stays open, and the final send below starts from it.
        QTRY_COMPARE(silent.connections(), 1);
        c->tbStop->trigger();
        QCOMPARE(rows("Outbox").size(), 1);
        QVERIFY(rows("Trash").isEmpty());

        // Sent at last: whole, from its account, and only now in "Trash".
        pointAt(smtp.port());
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.messages().join("|")));
        QCOMPARE(smtp.received().size(), 1);
        const SmtpServer::Received got = smtp.received()[0];
        QCOMPARE(got.mailFrom, QString("ann@work.example"));
        QCOMPARE(got.recipients, (QStringList{"bob@example.net", "carl@example.net", "dora@example.net"}));
        QCOMPARE(got.data.count("X-Mailer:"), 1);
        const QList<Part> arrived = partsOf(got.data);
        // The stored message serves as the model: type and disposition of each file must be the
        // same after the way through "Outbox" and the compose window.
        const QList<Part> stored = partsOf(queued.toLatin1());
        QCOMPARE(arrived.size(), 4);
        // Each Send Now ends the text with one more line break; this was the second.
        QCOMPARE(QString::fromUtf8(arrived[0].bytes), QString::fromUtf8("Three files, café.\r\nAnn\r\n\r\n"));
        for (int i = 1; i < 4; ++i) {
            QCOMPARE(arrived[i].type, stored[i].type);
            QCOMPARE(arrived[i].disposition, stored[i].disposition);
            // Part 0 is the text, so file i is names[i - 1]. Part 2 is "photo.JPG", which goes
            // inline.
            QCOMPARE(arrived[i].disposition, (i == 2 ? "inline" : "attachment") + QString("; filename=\"") + names[i - 1] + "\"");
            QCOMPARE(arrived[i].encoding, QString("base64"));
            QVERIFY2(arrived[i].bytes == contents[i - 1], qPrintable(names[i - 1]));
        }
        QVERIFY(rows("Outbox").isEmpty());
        const QList<Row> trash = rows("Trash");
        QCOMPARE(trash.size(), 1);
        QCOMPARE(trash[0].fullMessage, queued);
        QCOMPARE(rows("Sent").size(), 1);
        QCOMPARE(folderNode(w, "Outbox")->text(0), QString("Outbox  (0)"));
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 0);
    }

    // Queued again from the compose window, the stored copy gives way to the new one.
    void outboxMessageQueuedAgainIsQueuedOnce()
    {
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmNewMail* c = openCompose(w);
        const QByteArray file = attachNew(c, dialogs, "a.bin", 3000, 9);
        fill(c, "bob@example.net", "Draft", "First words");
        c->mnuSendLater->trigger();
        c = openQueued(w);
        c->txtBody->setPlainText("Better words");
        c->mnuSendLater->trigger();
        const QList<Row> outbox = rows("Outbox");
        QCOMPARE(outbox.size(), 1);
        const QList<Part> parts = partsOf(outbox[0].fullMessage.toLatin1());
        QCOMPARE(parts.size(), 2);
        // The new text with its line break and nothing of "First words". The file was not attached
        // again; it comes from the stored copy.
        QCOMPARE(parts[0].bytes, QByteArray("Better words\r\n"));
        QVERIFY(parts[1].bytes == file);
        // The replaced copy goes to "Trash", as it does when a queued message is sent.
        QCOMPARE(rows("Trash").size(), 1);
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 1);
    }

    // Stopped or cancelled, a send leaves the message whole for its next try.
    void stoppedSendKeepsTheAttachments_data()
    {
        QTest::addColumn<bool>("dialling");
        QTest::newRow("Stop in the compose window") << false;
        QTest::newRow("Cancel in the sending window") << true;
    }
    void stoppedSendKeepsTheAttachments()
    {
        QFETCH(bool, dialling);
        TestSupport::ScriptedServer silent("");
        if (dialling) {
            ScriptedPhoneBook& book = ScriptedPhoneBook::instance();
            book.setAvailable(true);
            book.setEntries({"Office"});
            // The outcome is set so that the connection is still being made when Cancel is pressed
            // right after Send Now.
            book.setOutcome("Office", ScriptedPhoneBook::Outcome{{2}, true, 0, 60000});
        }
        makeUser({{"ann@example.org", "ann", "", ""}}, "127.0.0.1", QString(), dialling ? 0 : 1);
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(silent.port());
        QVERIFY(c);
        const QByteArray file = attachNew(c, dialogs, "keep.bin", 5000, 4);
        fill(c, "bob@example.net", "Stopped", "Text");
        c->mnuSendNow->trigger();
        if (dialling) {
            frmSendingMail* sending = Forms::get<frmSendingMail>();
            QVERIFY(sending->isVisible());
            QTest::mouseClick(sending->cmdCancel, Qt::LeftButton);
        } else {
            QTRY_COMPARE(silent.connections(), 1);
            c->tbStop->trigger();
        }
        // Both ways of stopping end in the same status and unload the sending window.
        QCOMPARE(c->statusText(), QString("Stopped while Connecting to 127.0.0.1"));
        QVERIFY(!Forms::isLoaded<frmSendingMail>());
        // Queuing the message is the test of wholeness: "Outbox" must get the text and the file
        // complete, although a send had already begun with them.
        c->mnuSendLater->trigger();
        const QList<Row> outbox = rows("Outbox");
        QCOMPARE(outbox.size(), 1);
        const QList<Part> parts = partsOf(outbox[0].fullMessage.toLatin1());
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[1].disposition, QString("attachment; filename=\"keep.bin\""));
        QVERIFY(parts[1].bytes == file);
        QVERIFY(dialogs.messages().isEmpty());
    }

    // A forwarded message of a single part that is not text follows the typed text.
    void forwardOfASinglePdfKeepsIt()
    {
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(smtp.port());
        QVERIFY(c);
        const QByteArray pdf = "%PDF-1.4\n" + bytesOfSize(12000, 11);
        // The message is itself the PDF, with no multipart around it. The program has to build the
        // multipart and move these content headers to the second part.
        writeBytes(App::programFile("fwd.mml"),
                   "From: Carl <carl@example.net>\r\nTo: ann@example.org\r\nSubject: Scan\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: application/pdf; name=\"scan.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
                   "Content-Disposition: attachment; filename=\"scan.pdf\"\r\n\r\n" +
                       wrapped(pdf.toBase64()));
        Globals::ForwardPending = 1;
        fill(c, "bob@example.net", "[FWD: Scan]", "Here is the scan.");
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());
        QCOMPARE(smtp.received().size(), 1);
        const QList<Part> parts = partsOf(smtp.received()[0].data);
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].type, QString("text/plain"));
        QCOMPARE(parts[0].bytes, QByteArray("Here is the scan.\r\n"));
        QCOMPARE(parts[1].type, QString("application/pdf"));
        QCOMPARE(parts[1].disposition, QString("attachment; filename=\"scan.pdf\""));
        QVERIFY(parts[1].bytes == pdf);
    }

    // A send under way keeps its message when its window is closed and another
    // one begun; that one is sent after it.
    void newMessageDuringASendLeavesItAlone()
    {
        // The missing greeting holds the first send at its start, which gives the test time to
        // close the window and begin another message.
        TestSupport::ScriptedServer server(""); // greets when the test says so
        scriptSmtp(server);
        ScriptedPhoneBook& book = ScriptedPhoneBook::instance();
        book.setAvailable(true);
        book.setEntries({"Office"});
        book.setOutcome("Office", ScriptedPhoneBook::Outcome{{2}, true, 0, 0});
        makeUser({{"ann@example.org", "ann", "", ""}}, "127.0.0.1", QString(), 0);
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmNewMail* c = openCompose(w);
        pointAt(server.port());
        fill(c, "bob@example.net", "First", "First message");
        c->mnuSendNow->trigger();
        QTRY_COMPARE(server.connections(), 1);
        // Closing the compose window does not end the send, because the message being sent no
        // longer depends on it.
        c->mnuClose->trigger();
        QVERIFY(!Forms::isLoaded<frmNewMail>());

        c = openCompose(w);
        const QByteArray file = attachNew(c, dialogs, "second.bin", 4000, 6);
        fill(c, "carl@example.net", "Second", "Second message");
        c->mnuSendNow->trigger();
        // One message is sent at a time. The second waits and can be stopped like a running one.
        QCOMPARE(c->statusText(), QString("Waiting for the message being sent"));
        QVERIFY(c->tbStop->isEnabled());
        // The answers are used in the order they are queued. No keeps the connection up for the
        // waiting message; with Yes first, it would have to dial again.
        dialogs.answerNo();  // the first send: the connection stays up
        dialogs.answerYes(); // the second: it ends
        server.greet("220 test ESMTP\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(!Forms::isLoaded<frmNewMail>() && !Forms::isLoaded<frmSendingMail>(), 20000);
        QCOMPARE(dialogs.messages(), (QStringList{"Do you want to disconnect from the Internet?",
                                                  "Do you want to disconnect from the Internet?"}));
        const QList<Row> sent = rows("Sent");
        QCOMPARE(sent.size(), 2);
        // The copies are stored in the order of sending, and each holds its own text, so the
        // second message did not overwrite the first while that was under way.
        QCOMPARE(sent[0].subject, QString("First"));
        QVERIFY(sent[0].fullMessage.contains("First message"));
        QCOMPARE(sent[1].subject, QString("Second"));
        const QList<Part> parts = partsOf(sent[1].fullMessage.toLatin1());
        QCOMPARE(parts.size(), 2);
        QVERIFY(parts[1].bytes == file);
        QVERIFY(server.commands().contains("RCPT TO:<bob@example.net>"));
        QVERIFY(server.commands().contains("RCPT TO:<carl@example.net>"));
    }

    // A message waiting for another send goes from the account in its own box,
    // whatever a retrieval meanwhile made the current account.
    void waitingMessageKeepsItsAccount()
    {
        TestSupport::ScriptedServer server(""); // greets when the test says so
        scriptSmtp(server);
        TestSupport::DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addMessage("ann", "From: x@example.net\r\nSubject: In\r\nMessage-ID: <in@x>\r\n\r\nHello\r\n");
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        // The port is part of the server setting, so both accounts reach the scripted server and
        // no pointAt is needed.
        makeUser({{"ann@example.org", "ann", "annpw", ""}, {"ann@work.example", "ann2", "", ""}},
                 "127.0.0.1:" + QString::number(server.port()));
        {
            // The database is changed before log-in and closed again, so that the program opens it
            // with these settings. The first account gets the POP3 server that the retrieval will
            // use.
            Db::DatabasePtr db = Db::Database::open(App::programFile("ann.qdt"), "pw");
            TestSupport::editConfig(db, [](Db::Recordset& cfg) { cfg.setField("Selected", QString("r0")); });
            Db::RecordsetPtr acc = db->openTable("Accounts");
            acc->Edit();
            acc->setField("POPServer", QString("127.0.0.1"));
            acc->Update();
            db->close();
        }
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        Forms::get<frmMailStatus>()->mMail1->setPop3Port(pop.port());
        frmNewMail* c = openCompose(w);
        fill(c, "bob@example.net", "First", "From home");
        c->mnuSendNow->trigger();
        QTRY_COMPARE(server.connections(), 1);
        c->mnuClose->trigger();
        c = openCompose(w);
        // The waiting message belongs to the second account. The retrieval below works with the
        // first, which would put the wrong sender on the message if the current account were read
        // at the moment of sending.
        c->cmbAccountSelect->setCurrentIndex(1);
        fill(c, "carl@example.net", "Second", "From work");
        c->mnuSendNow->trigger();
        QCOMPARE(c->statusText(), QString("Waiting for the message being sent"));
        w->mnuGetMail->trigger();
        // The retrieval has to finish while both sends are still held up by the missing greeting.
        // Only then does the second send start with another account as the current one.
        QVERIFY(retrievalEnded());
        server.greet("220 test ESMTP\r\n");
        // The window is expected to disappear during the wait. The failure text below asks this
        // pointer, which is null by then, and not a deleted window.
        const QPointer<frmNewMail> second = c;
        QVERIFY2(QTest::qWaitFor([] { return !Forms::isLoaded<frmNewMail>() && !Forms::isLoaded<frmSendingMail>(); }, 20000),
                 qPrintable(dialogs.messages().join("|") + " / " + (second ? second->statusText() : QString())));
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.messages().join("|")));
        const QList<Row> sent = rows("Sent");
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].from, QString("Ann Example <ann@example.org>"));
        QCOMPARE(sent[1].from, QString("Ann Example <ann@work.example>"));
        QVERIFY(server.commands().contains("MAIL FROM:<ann@work.example>"));
    }

    // A send and a retrieval started one after the other both run to their end.
    void sendAndRetrievalRunTogether_data()
    {
        QTest::addColumn<bool>("sendFirst");
        QTest::newRow("Get Mail while sending") << true;
        QTest::newRow("Send Now while retrieving") << false;
    }
    void sendAndRetrievalRunTogether()
    {
        QFETCH(bool, sendFirst);
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        TestSupport::DovecotServer pop;
        pop.addUser("ann", "annpw");
        for (int i = 0; i < 3; ++i)
            pop.addMessage("ann", "From: x@example.net\r\nSubject: In " + QByteArray::number(i) +
                                      "\r\nMessage-ID: <in" + QByteArray::number(i) + "@x>\r\n\r\nHello\r\n");
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser({{"ann@example.org", "ann", "annpw", ""}});
        {
            Db::DatabasePtr db = Db::Database::open(App::programFile("ann.qdt"), "pw");
            TestSupport::editConfig(db, [](Db::Recordset& cfg) { cfg.setField("Selected", QString("r0")); });
            Db::RecordsetPtr acc = db->openTable("Accounts");
            acc->Edit();
            // Retrieved messages are to be deleted from the server. POP3 carries out deletions at
            // QUIT, so an empty mailbox at the end shows that the session was closed properly and
            // not broken off.
            acc->setField("DeleteMessage", 1);
            acc->Update();
            db->close();
        }
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        Forms::get<frmMailStatus>()->mMail1->setPop3Port(pop.port());
        frmNewMail* c = openCompose(w);
        pointAt(smtp.port());
        fill(c, "bob@example.net", "Both", "At once");
        // The two starts follow each other without a turn of the event loop in between, so the
        // second begins while the first has barely started.
        if (sendFirst) {
            c->mnuSendNow->trigger();
            w->mnuGetMail->trigger();
        } else {
            w->mnuGetMail->trigger();
            c->mnuSendNow->trigger();
        }
        QVERIFY(sendEnded());
        QVERIFY(retrievalEnded());
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.messages().join("|")));
        QCOMPARE(smtp.received().size(), 1);
        QCOMPARE(rows("Sent").size(), 1);
        QVERIFY(!Forms::isLoaded<frmNewMail>());
        // Retrieved mail is stored in a folder named after the account's address.
        QCOMPARE(rows("ann@example.org").size(), 3);
        QCOMPARE(pop.messageCount("ann"), 0); // the POP3 session ended with QUIT
    }

    // Closing the main window asks while a message is being sent.
    void closingTheMainWindowAsksWhileSending()
    {
        TestSupport::ScriptedServer silent("");
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(silent.port());
        QVERIFY(c);
        fill(c, "bob@example.net", "Busy", "Text");
        c->mnuSendNow->trigger();
        QTRY_COMPARE(silent.connections(), 1);
        // The mail state describes retrievals. The question asked on closing must therefore also
        // depend on frmSendingMail::Busy(), or this send would go unnoticed.
        QCOMPARE(Globals::MailState, Globals::mailStateIdle); // no retrieval runs
        frmMain* w = Forms::get<frmMain>();
        // Queued before close(), which shows the question before it returns. With No, the main
        // window and the send both go on.
        dialogs.answerNo();
        w->close();
        QTest::qWait(50);
        QCOMPARE(dialogs.messages(),
                 QStringList{"All Mail operations have not completed. Are you sure you want to exit Quillet?"});
        QVERIFY(Forms::isLoaded<frmMain>());
        QVERIFY(frmSendingMail::Busy());
    }

    // A copy that cannot be stored (disk full) keeps the compose window open with
    // everything in it; a queued message that was delivered all the same is no
    // longer queued.
    void sentCopyThatCannotBeStoredKeepsTheMessage_data()
    {
        QTest::addColumn<bool>("fromOutbox");
        QTest::newRow("new message") << false;
        QTest::newRow("queued message") << true;
    }
    void sentCopyThatCannotBeStoredKeepsTheMessage()
    {
        QFETCH(bool, fromOutbox);
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmNewMail* c = openCompose(w);
        QVERIFY(c);
        const QByteArray file = attachNew(c, dialogs, "full.bin", 3000, 12);
        QString text;
        // The text is far larger than the 4096 bytes left free further down, so a copy of the
        // message cannot fit.
        while (text.size() < 200000)
            text += QString(99, 'y') + '\n';
        fill(c, "bob@example.net", "Full", text);
        QString queued;
        if (fromOutbox) {
            c->mnuSendLater->trigger();
            queued = rows("Outbox").value(0).fullMessage;
            c = openQueued(w);
        }
        pointAt(smtp.port());
        {
            // Room for changes in place, none for a copy of the message.
            TestSupport::FileSizeLimit full(QFileInfo(App::programFile("ann.qdt")).size() + 4096);
            c->mnuSendNow->trigger();
            QVERIFY(sendEnded());
        }
        // The message was delivered; storing the copy is the only step that failed. The user gets
        // one message about it and keeps the window.
        QCOMPARE(smtp.received().size(), 1);
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY2(dialogs.messages()[0].startsWith("Error saving message to Sent Folder, "),
                 qPrintable(dialogs.messages()[0]));
        QVERIFY(rows("Sent").isEmpty());
        QVERIFY(Forms::isLoaded<frmNewMail>());
        QCOMPARE(c->txtBody->toPlainText(), text + "\n");
        QCOMPARE(c->lblAttachments->text(), fromOutbox ? QString("full.bin") : App::programFile("full.bin"));
        if (fromOutbox) {
            // Delivered mail must not stay queued, or it could be sent twice. The move to "Trash"
            // succeeds under the limit, unlike the new copy in "Sent".
            QVERIFY(rows("Outbox").isEmpty());
            QCOMPARE(rows("Trash").value(0).fullMessage, queued);
            QCOMPARE(folderNode(w, "Outbox")->text(0), QString("Outbox  (0)"));
        }
        // With room again the user keeps it.
        c->mnuSendLater->trigger();
        const QList<Row> outbox = rows("Outbox");
        QCOMPARE(outbox.size(), 1);
        const QList<Part> parts = partsOf(outbox[0].fullMessage.toLatin1());
        QCOMPARE(parts.size(), 2);
        QVERIFY(parts[1].bytes == file);
    }

    // The account box's text is the sending account; text that names none is refused.
    void typedAccountText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("from"); // "" = refused
        QTest::newRow("names no account") << "nobody@else.example" << "";
        QTest::newRow("names the second account") << "ann@work.example" << "ann@work.example";
    }
    void typedAccountText()
    {
        QFETCH(QString, typed);
        QFETCH(QString, from);
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({{"ann@example.org", "ann", "", ""}, {"ann@work.example", "ann2", "", ""}});
        ScriptedDialogs dialogs;
        frmNewMail* c = logInAndCompose(smtp.port());
        QVERIFY(c);
        QCOMPARE(c->cmbAccountSelect->currentIndex(), 0);
        fill(c, "bob@example.net", "Account", "Text");
        // Replaces the preselected address by typing, which changes the text of the box without
        // picking an entry.
        c->cmbAccountSelect->lineEdit()->selectAll();
        QTest::keyClicks(c->cmbAccountSelect->lineEdit(), typed);
        // Makes sure that the box did not complete or correct the text while it was typed.
        QCOMPARE(c->cmbAccountSelect->currentText(), typed);
        c->mnuSendNow->trigger();
        if (from.isEmpty()) {
            c->mnuSendLater->trigger();
            // Send Now and Send Later are both refused with the same message, and neither starts a
            // send nor queues anything.
            QCOMPARE(dialogs.messages(), (QStringList{"Select Account First", "Select Account First"}));
            QVERIFY(!frmSendingMail::Busy());
            QVERIFY(rows("Outbox").isEmpty());
            QVERIFY(smtp.received().isEmpty());
            return;
        }
        QVERIFY(sendEnded());
        QCOMPARE(smtp.received().size(), 1);
        QCOMPARE(smtp.received()[0].mailFrom, from);
    }

    // SendMail's start meets network failures (here from the dial-up control):
    // each number as the table and SendMail's own rules say.
    void networkFailureWhileStarting_data()
    {
        // refusals are the error numbers the phone book reports for "Office". messages are the
        // ones shown before any question about disconnecting, which the test adds itself for a row
        // that is sent.
        QTest::addColumn<QList<int>>("refusals");
        QTest::addColumn<QStringList>("inputs"); // answers to "Destination Address?" ("" = Cancel)
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("stillStarting"); // the call went on past the failure
        QTest::newRow("10039, Cancel") << QList<int>{10039} << QStringList{""}
                                       << QStringList{"A destination address is required."} << false << false;
        QTest::newRow("10039, an address") << QList<int>{10039} << QStringList{"carl@example.net"}
                                           << QStringList{"A destination address is required."} << true << false;
        QTest::newRow("10056") << QList<int>{10056} << QStringList{} << QStringList{} << false << true;
        QTest::newRow("10057") << QList<int>{10057} << QStringList{}
                               << QStringList{"The current socket has not been connected, please try again."} << false
                               << false;
        // The same message is expected twice for this number.
        QTest::newRow("10101") << QList<int>{10101} << QStringList{}
                               << QStringList{"Socket has been disconnected.", "Socket has been disconnected."}
                               << false << false;
        // An unknown number in the network range is passed over without a message, and the start
        // goes on.
        QTest::newRow("unknown network number") << QList<int>{10999} << QStringList{} << QStringList{} << false
                                                << true;
        // A number outside that range is shown with its own text, and the send ends.
        QTest::newRow("outside the network numbers")
            << QList<int>{678} << QStringList{} << QStringList{"678, The dial-up connection could not be started."}
            << false << false;
    }
    void networkFailureWhileStarting()
    {
        QFETCH(QList<int>, refusals);
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, messages);
        QFETCH(bool, sent);
        QFETCH(bool, stillStarting);
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        ScriptedPhoneBook& book = ScriptedPhoneBook::instance();
        book.setAvailable(true);
        book.setEntries({"Office"});
        book.setOutcome("Office", ScriptedPhoneBook::Outcome{{2}, true, 0, 0});
        book.setRefusals("Office", refusals);
        makeUser({{"ann@example.org", "ann", "", ""}}, "127.0.0.1", QString(), 0);
        ScriptedDialogs dialogs;
        for (const QString& answer : inputs)
            answer.isEmpty() ? dialogs.cancelInput() : dialogs.answerInput(answer);
        if (sent)
            dialogs.answerYes(); // the connection question at the end
        frmNewMail* c = logInAndCompose(smtp.port());
        QVERIFY(c);
        fill(c, "bob@example.net", "Table", "Text");
        c->mnuSendNow->trigger();
        // Input boxes are not among messages(), so they are collected from the full record by
        // kind. They appear within the trigger, which is why no wait is needed before this check.
        QStringList inputsShown;
        for (const ScriptedDialogs::Shown& b : dialogs.shown)
            if (b.kind == "input")
                inputsShown << b.text;
        QCOMPARE(inputsShown, inputs.isEmpty() ? QStringList{} : QStringList{"Destination Address?"});
        if (sent) {
            QVERIFY(sendEnded());
            QCOMPARE(smtp.received().size(), 1);
            QCOMPARE(smtp.received()[0].recipients, QStringList{"carl@example.net"});
            messages << "Do you want to disconnect from the Internet?";
            QCOMPARE(dialogs.messages(), messages);
            return;
        }
        QCOMPARE(dialogs.messages(), messages);
        QVERIFY(Forms::isLoaded<frmNewMail>());
        QCOMPARE(c->txtBody->toPlainText(), QString("Text\n"));
        // After a failure that is passed over, the send is still busy and Stop stays enabled.
        // After one that ends it, both are off, with the window and its text kept.
        QCOMPARE(frmSendingMail::Busy(), stillStarting);
        QCOMPARE(c->tbStop->isEnabled(), stillStarting);
        QCOMPARE(c->statusText(), QString("Connecting to 127.0.0.1"));
        QTest::qWait(50);
        QVERIFY(smtp.received().isEmpty());
        QVERIFY(rows("Sent").isEmpty());
    }

    void sendLaterQueuesInOutboxAndNextMessageStartsEmpty()
    {
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({{"ann@example.org", "ann", "", ""}});
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        // Returns the label with its count, where folderNode() returns the item, because the label
        // is what this test compares before and after. Empty if there is no such folder.
        auto outboxNode = [&]() -> QString {
            for (int i = 0; i < w->tvwFolders->topLevelItemCount(); ++i)
                if (w->tvwFolders->topLevelItem(i)->text(0).startsWith("  Outbox") ||
                    w->tvwFolders->topLevelItem(i)->text(0).contains("Outbox"))
                    return w->tvwFolders->topLevelItem(i)->text(0);
            return QString();
        };
        const QString before = outboxNode();
        QTreeWidgetItem* selected = w->tvwFolders->currentItem();
        // Remembered as a row number, so the later check does not depend on the item still
        // existing after the tree has been updated. -1 means nothing was selected.
        const int selectedRow = selected ? w->tvwFolders->indexOfTopLevelItem(selected) : -1;

        frmNewMail* c = openCompose(w);
        QVERIFY(c);
        const QByteArray file = attachNew(c, dialogs, "later.bin", 6000, 5);
        fill(c, "bob@example.net", "Later", "Queued text");
        c->mnuSendLater->trigger();
        QVERIFY(!Forms::isLoaded<frmNewMail>());
        const QList<Row> outbox = rows("Outbox");
        QCOMPARE(outbox.size(), 1);
        QCOMPARE(outbox[0].subject, QString("Later"));
        QCOMPARE(outbox[0].read, 0);
        const QList<Part> parts = partsOf(outbox[0].fullMessage.toLatin1());
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].bytes, QByteArray("Queued text\r\n"));
        QVERIFY(parts[1].bytes == file);
        const QString after = outboxNode();
        QCOMPARE(before, QString("Outbox  (0)"));
        QCOMPARE(after, QString("Outbox  (1)"));
        // Updating the count of "Outbox" must not move the user's selection in the folder tree.
        if (selectedRow >= 0)
            QCOMPARE(w->tvwFolders->indexOfTopLevelItem(w->tvwFolders->currentItem()), selectedRow);
        QVERIFY(smtp.received().isEmpty());

        // The next message carries nothing of the queued one.
        c = openCompose(w);
        QVERIFY(c);
        pointAt(smtp.port());
        fill(c, "carl@example.net", "Next", "Plain");
        c->mnuSendNow->trigger();
        QVERIFY(sendEnded());
        QCOMPARE(smtp.received().size(), 1);
        const QByteArray data = smtp.received()[0].data;
        // A message without files is not multipart. An attachment left over from the queued
        // message would make it one.
        QVERIFY(!data.contains("multipart"));
        QVERIFY(!data.contains("Later"));
        QCOMPARE(data.count("X-Mailer:"), 1);
        QVERIFY(data.contains("\r\n\r\nPlain\r\n"));
    }
};

// Q_OBJECT is used in a source file here, so the code that moc generates for the class has to be
// included after its definition. Without it the meta-object is missing and the program does not
// link.
QUILLET_TEST_MAIN(TestSending)
#include "tst_sending.moc"
