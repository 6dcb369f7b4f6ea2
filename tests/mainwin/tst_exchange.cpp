// The message export ("&Formated" and "&RawMail") and the single-message import
// (Shift with a right-button release on the main window's own surface), after a
// real log-in, checked on the files written and the rows stored.
#include "TestMain.h"
#include "base/ErrorNumbers.h"
#include "platform/dialogs/CommonDialog.h"
#include "platform/mail/MailControl.h"
#include "tst_list_support.h"
#include "tst_viewer_support.h"

#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>

using TestSupport::ScriptedDialogs;
using ViewerSupport::fileBytes;
using ViewerSupport::sample;

namespace {

// The subject is filled in before the body is appended, so a "%1" in a body would stay as it is.
// The other headers are fixed, and tests compare against them.
QString message(const QString& subject, const QString& body = QStringLiteral("Hello there.\r\n"))
{
    return QStringLiteral("From: Alice Example <alice@example.org>\r\nTo: Bob Example <bob@example.net>\r\n"
                          "Subject: %1\r\nDate: Thu, 23 Jul 1998 14:05:33 -0400\r\nMessage-ID: <x-1@example.org>\r\n\r\n")
               .arg(subject)
           + body;
}

// A message as another program saved it: a date form retrieval would rewrite, a
// Message-ID and two parts.
QString incoming()
{
    // The import tests compare the stored row with these headers. The second part also supplies
    // the attachment button that the tests for protected files click.
    return QStringLiteral("From: Carol Example <carol@example.org>\r\nTo: ann@example.org\r\nSubject: Five parts\r\n"
                          "Date: Fri, 24 Jul 1998 09:00:00 +0000\r\nMessage-ID: <mixed-5@example.org>\r\n"
                          "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                          "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nHere it is.\r\n"
                          "--b1\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQF\r\n--b1--\r\n");
}

// A point of the window's own surface that no control covers.
QPoint barePoint(frmMain* w)
{
    // Looks at every third pixel in both directions and takes the first point without a child
    // widget. The point is relative to the central widget, so the click has to be sent to that
    // same widget.
    QWidget* surface = w->centralWidget();
    for (int y = 2; y < surface->height(); y += 3)
        for (int x = 2; x < surface->width(); x += 3)
            if (!surface->childAt(x, y))
                return {x, y};
    // No free point was found. gesture() checks for this before it clicks.
    return {-1, -1};
}

// Old content is cut off first, so the file then holds exactly these bytes. A file that cannot be
// opened marks the running test as failed.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Read and ID stay variants so that a test can tell a stored 0 from a field that was never set.
struct StoredRow {
    QString folder, from, date, subject, fullMessage, messageId;
    QVariant read, id;
};

// Opens the table anew at each call, so rows the program has just added are seen. It needs a
// logged-in user, because the database is the one the program itself has open. Rows come in table
// order, and the tests expect an imported message last.
QList<StoredRow> storedRows()
{
    QList<StoredRow> out;
    auto rs = Globals::UserMailDB->openTable("Email");
    // The record count is tested first, so an empty table ends the loop before any row is read.
    for (; rs->RecordCount() > 0 && !rs->isEOF(); rs->MoveNext())
        out << StoredRow{rs->text("Folder"),      rs->text("From"),      rs->text("Date"), rs->text("Subject"),
                         rs->text("FullMessage"), rs->text("MessageID"), rs->field("Read"), rs->field("ID")};
    return out;
}

} // namespace

// The tests drive the real menu entries and mouse events. Answers for file dialogs are queued in
// ScriptedDialogs before the action, since the dialog is answered while the action runs, and each
// request is kept for checking.
class TestExchange : public QObject {
    Q_OBJECT

    QString outFile(const QString& name) const { return App::programFile(name); }

private slots:
    void init() { TestSupport::startLoginCase(); }
    void cleanup() { TestSupport::endCase(); }

    // ---------------------------------------------------------------- export

    void proposedName_data()
    {
        // Two things happen to a subject: it is tidied into a name, and a name that still cannot
        // be used gives way to "message.txt". The rows cover both, with the limits of each.
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("proposed");
        // Brackets around the whole subject and the colons are dropped: "[FWD: a: b]" loses its
        // first and last character, then both colons, which leaves "FWD a b".
        QTest::newRow("forwarded") << "[FWD: a: b]" << "FWD a b";
        QTest::newRow("reply") << "Re: x" << "Re x";
        // An opening bracket alone makes the last character go as well, whatever it is: "[no
        // close" becomes "no clos".
        QTest::newRow("bracket without its close") << "[no close" << "no clos";
        QTest::newRow("slash") << "a/b" << "message.txt";
        QTest::newRow("absolute path") << "/etc/cron.d/job" << "message.txt";
        QTest::newRow("backslash") << "..\\..\\x" << "message.txt";
        // The name is judged after the brackets are off, when ".." is left.
        QTest::newRow("dot dot") << "[..]" << "message.txt";
        // The raw header holds no control character. One appears only when the encoded word is
        // decoded, so this row shows that the decoded subject is what gets checked.
        QTest::newRow("control character") << "=?utf-8?q?a=07b?=" << "message.txt";
        QTest::newRow("question mark is a name character here") << "a?b" << "a?b";
        // The subject is 40 times "x" and then 10 times "y". The proposal is the 40 "x" alone, so
        // a name is cut after 40 characters.
        QTest::newRow("50 characters") << QString(50, 'x').replace(40, 10, "yyyyyyyyyy") << QString(40, 'x');
        // An empty subject is not a refused one: the dialog opens with an empty name, not with
        // "message.txt".
        QTest::newRow("empty") << "" << "";
    }
    void proposedName()
    {
        QFETCH(QString, subject);
        QFETCH(QString, proposed);
        ScriptedDialogs dialogs;
        ViewerSupport::makeUser({message(subject)});
        frmMain* w = ViewerSupport::logIn();
        QVERIFY(w);
        dialogs.cancelFile();
        // Entry 1 is the raw export and entry 0 the formatted one.
        w->mnuExportType[1]->trigger();
        // A refused proposal never reaches the screen: the dialog shows once, with "message.txt".
        QCOMPARE(dialogs.fileRequests.size(), 1);
        const Dialogs::FileRequest& req = dialogs.fileRequests[0];
        QCOMPARE(req.kind, Dialogs::FileKind::Save);
        QCOMPARE(req.fileName, proposed);
        QCOMPARE(req.filter, QString("Text (*.txt)|*.txt"));
        QCOMPARE(req.defaultExt, QString(".txt"));
        // The question about replacing an existing file is left to the dialog, which has to be
        // asked for it through this flag.
        QVERIFY(req.flags & CommonDialog::cdlOFNOverwritePrompt);
        // Cancelled: no file, no message.
        QCOMPARE(dialogs.messages(), QStringList());
        QVERIFY(dialogs.verify());
    }

    void formattedFile_data()
    {
        QTest::addColumn<QString>("sampleName");
        QTest::addColumn<QByteArray>("expected");
        // The layout is three header lines, two blank lines, the text and one more blank line. The
        // subject is not written. The sample's last line has no line break of its own and gets one
        // here.
        QTest::newRow("plain text") << "plain.eml"
                                    << QByteArray("From: Alice Example <alice@example.org>\r\n"
                                                  "To: Bob Example <bob@example.net>\r\n"
                                                  "Date: Thu, 23 Jul 1998 14:05:33 -0400\r\n"
                                                  "\r\n\r\n"
                                                  "Hello Bob,\r\n"
                                                  "\r\n"
                                                  "Lunch on Friday? The menu is at http://example.org/menu today.\r\n"
                                                  "The last line has no line break\r\n"
                                                  "\r\n");
        // A message without plain text still gives a file: the headers, the two blank lines, and
        // the closing line break right after them.
        QTest::newRow("no text lines") << "html-only.eml"
                                       << QByteArray("From: Alice Example <alice@example.org>\r\n"
                                                     "To: bob@example.net\r\n"
                                                     "Date: Fri, 24 Jul 1998 09:00:00 +0200\r\n"
                                                     "\r\n\r\n\r\n");
    }
    void formattedFile()
    {
        QFETCH(QString, sampleName);
        QFETCH(QByteArray, expected);
        ScriptedDialogs dialogs;
        ViewerSupport::makeUser({sample(sampleName)});
        frmMain* w = ViewerSupport::logIn();
        QVERIFY(w);
        const QString out = outFile("formatted.txt");
        // The old content is longer than the expected text, so bytes left over from it would show
        // up in the comparison.
        writeFile(out, QByteArray(5000, 'o')); // replaced, not appended to
        dialogs.answerFile(out);
        w->mnuExportType[0]->trigger();
        QCOMPARE(fileBytes(out), expected);
        QCOMPARE(dialogs.messages(), QStringList());
        QVERIFY(dialogs.verify());
    }

    // A forward whose last part is the forwarded message: the viewer's walk leaves
    // the control on that part, the export still names and heads the shown message.
    void formattedExportOfAForwardReadsTheShownMessage()
    {
        ScriptedDialogs dialogs;
        ViewerSupport::makeUser({sample("forward-plain.eml")});
        frmMain* w = ViewerSupport::logIn();
        QVERIFY(w);
        const QString out = outFile("forward.txt");
        dialogs.answerFile(out);
        w->mnuExportType[0]->trigger();
        QCOMPARE(dialogs.fileRequests.size(), 1);
        // The proposed name comes from the subject of the forward itself, tidied in the same way
        // as in proposedName().
        QCOMPARE(dialogs.fileRequests[0].fileName, QString("FWD Lunch on Friday"));
        const QByteArray bytes = fileBytes(out);
        // Sender and receiver must be those of the forward, not those of the message inside it.
        QVERIFY2(bytes.startsWith("From: Bob Example <bob@example.net>\r\nTo: carol@example.com\r\nDate: "),
                 bytes.constData());
        QVERIFY2(bytes.contains("See Alice's note below."), bytes.constData());
        QVERIFY(dialogs.verify());
    }

    void rawFileIsTheStoredMessage()
    {
        ScriptedDialogs dialogs;
        const QString first = sample("plain.eml");
        const QString second = sample("mixed-five.eml");
        ViewerSupport::makeUser({first, second});
        frmMain* w = ViewerSupport::logIn();
        QVERIFY(w);
        // Exports the second message, so a command that took the first row instead of the shown
        // one would fail.
        ViewerSupport::showItem(w, 1);
        const QString out = outFile("raw.txt");
        writeFile(out, QByteArray(200000, 'o'));
        dialogs.answerFile(out);
        w->mnuExportType[1]->trigger();
        // The export adds one line break after the stored text and changes nothing else, so the
        // file is two bytes longer than the message.
        QCOMPARE(fileBytes(out), second.toUtf8() + "\r\n");
        QVERIFY(dialogs.verify());
    }

    void refusedNameIsRetriedAsMessageTxt()
    {
        ScriptedDialogs dialogs;
        // Tidying gives "Re plans/2027", and the slash makes it unusable as a name.
        ViewerSupport::makeUser({message("Re: plans/2027")});
        frmMain* w = ViewerSupport::logIn();
        QVERIFY(w);
        const QString out = outFile("chosen.txt");
        dialogs.answerFile(out);
        w->mnuExportType[0]->trigger();
        QCOMPARE(dialogs.fileRequests.size(), 1);
        QCOMPARE(dialogs.fileRequests[0].fileName, QString("message.txt"));
        // The export goes on into the file chosen in the second showing; nothing lands
        // in a folder the subject named.
        QVERIFY(fileBytes(out).startsWith("From: Alice Example <alice@example.org>\r\n"));
        // The folder that "Re plans/2027" would have named must not have been created.
        QVERIFY(!QFile::exists(App::programFile("Re plans")));
        QVERIFY(dialogs.verify());
    }

    // Eleven targets for each of three commands make 33 rows. "store" selects the wording of the
    // expected message: "a mail database" for true, "a file" for false. Mail.bak counts as a
    // database although its name ends differently.
    void exportsAndSavesNeverReplaceTheProgramsFiles_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("store");
        QTest::addColumn<int>("links"); // the path named in the dialog is a chain of links to the target
        const struct {
            const char* name;
            bool store;
            int links;
        } targets[] = {{"ann.qdt", true, 0},      {"qx.qdt", true, 0},           {"mail.bak", true, 0},
                       {"bob.qdt", true, 0},      {"quillet.ini", false, 0},     {"ann.words", false, 0},
                       {"ann.qdt.lock", false, 0}, {"ann.qdt-journal", false, 0}, {"ann.qdt", true, 1},
                       {"bob.qdt", true, 1},      {"bob.qdt", true, 2}};
        for (const char* command : {"formatted export", "raw export", "attachment"})
            for (const auto& t : targets)
                QTest::newRow(qPrintable(QString("%1 to %2%3").arg(command, t.name, t.links ? QString(" through %1 link(s)").arg(t.links) : QString())))
                    << command << t.name << t.store << t.links;
    }
    void exportsAndSavesNeverReplaceTheProgramsFiles()
    {
        QFETCH(QString, command);
        QFETCH(QString, target);
        QFETCH(bool, store);
        QFETCH(int, links);
        ScriptedDialogs dialogs;
        // This message has an attachment, which the "attachment" rows need for their button.
        ViewerSupport::makeUser({incoming()});
        // bob.qdt is away for a moment, as during a compaction; its name stays his.
        TestSupport::addLoginRow("bob", "pw", 0, "bob.qdt");
        frmMain* w = ViewerSupport::logIn();
        QVERIFY(w);
        writeFile(App::programFile("mail.bak"), "backup of a store");
        writeFile(App::programFile("ann.words"), "quillet\n");
        const QString file = App::programFile(target);
        // A refused command must leave things as they were, and that includes absence: bob.qdt
        // does not exist and must not be created.
        const bool existed = QFile::exists(file);
        const QByteArray before = existed ? fileBytes(file) : QByteArray();
        // Links in a folder of the user's own, the last one to the program's file.
        QTemporaryDir outside;
        QString path = file;
        // With two links the chain is link1.txt to link0.txt to the target, and the dialog is
        // answered with link1.txt. For bob.qdt the chain ends at a file that does not exist, so
        // the refusal cannot depend on the target being there.
        for (int i = 0; i < links; ++i) {
            const QString link = outside.filePath(QString("link%1.txt").arg(i));
            QVERIFY(QFile::link(path, link));
            path = link;
        }
        dialogs.answerFile(path);
        if (command == "attachment")
            QTest::mouseClick(w->cmdLinkButton[0], Qt::LeftButton);
        else
            w->mnuExportType[command == "raw export" ? 1 : 0]->trigger();
        const QString by = command == "attachment" ? "an attachment" : "a message";
        // The message names the path that was chosen, not the file behind it: through a link to
        // ann.qdt it begins with the path of link0.txt.
        QCOMPARE(dialogs.messages(),
                 QStringList{path + (store ? " is a mail database of Quillet" : " is a file of Quillet")
                             + " and cannot be replaced by " + by + "."});
        QCOMPARE(QFile::exists(file), existed);
        if (existed)
            QCOMPARE(fileBytes(file), before);
        QVERIFY(dialogs.verify());
        // The same command still writes to a file of the user's own.
        const QString own = App::programFile("own.txt");
        dialogs.answerFile(own);
        if (command == "attachment")
            QTest::mouseClick(w->cmdLinkButton[0], Qt::LeftButton);
        else
            w->mnuExportType[command == "raw export" ? 1 : 0]->trigger();
        QVERIFY(QFile::exists(own));
    }

    // ----------------------------------------------------- single-message import

    void gesture_data()
    {
        // Button and modifiers travel as plain numbers and are turned back into Qt's types in the
        // test.
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("overControl");
        QTest::addColumn<bool>("imports");
        QTest::newRow("right with Shift") << int(Qt::RightButton) << int(Qt::ShiftModifier) << false << true;
        // Shift has to be the only modifier: with Ctrl or Alt added, the same click does nothing.
        QTest::newRow("right with Shift and Ctrl")
            << int(Qt::RightButton) << int(Qt::ShiftModifier | Qt::ControlModifier) << false << false;
        QTest::newRow("right with Shift and Alt")
            << int(Qt::RightButton) << int(Qt::ShiftModifier | Qt::AltModifier) << false << false;
        QTest::newRow("right without Shift") << int(Qt::RightButton) << 0 << false << false;
        QTest::newRow("right with Ctrl") << int(Qt::RightButton) << int(Qt::ControlModifier) << false << false;
        QTest::newRow("left with Shift") << int(Qt::LeftButton) << int(Qt::ShiftModifier) << false << false;
        QTest::newRow("right with Shift over a control") << int(Qt::RightButton) << int(Qt::ShiftModifier) << true
                                                         << false;
    }
    void gesture()
    {
        QFETCH(int, button);
        QFETCH(int, modifiers);
        QFETCH(bool, overControl);
        QFETCH(bool, imports);
        ScriptedDialogs dialogs;
        ViewerSupport::makeUser({sample("plain.eml")});
        frmMain* w = ViewerSupport::logIn();
        QVERIFY(w);
        const QString file = outFile("incoming.txt");
        writeFile(file, incoming().toUtf8());
        // Only the importing row queues an answer. In the others no file dialog is expected at
        // all.
        if (imports)
            dialogs.answerFile(file);
        const auto b = Qt::MouseButton(button);
        const auto m = Qt::KeyboardModifiers(modifiers);
        if (overControl) {
            QTest::mouseClick(w->lblHeader, b, m, w->lblHeader->rect().center());
        } else {
            const QPoint at = barePoint(w);
            // Without a free point the click would land outside the surface, and the rows that
            // expect no import would pass for the wrong reason.
            QVERIFY(at.x() >= 0);
            QTest::mouseClick(w->centralWidget(), b, m, at);
        }
        // The store starts with one message, so an import makes two.
        QCOMPARE(storedRows().size(), imports ? 2 : 1);
        if (imports) {
            QCOMPARE(dialogs.fileRequests.size(), 1);
            QCOMPARE(dialogs.fileRequests[0].kind, Dialogs::FileKind::Open);
            QCOMPARE(dialogs.fileRequests[0].filter, QString("Text (*.txt)|*.txt"));
        }
        QVERIFY(dialogs.verify());
    }

    void importedIntoListedFolder_data()
    {
        // Positions of the folders in the tree, as listFolder() takes them.
        QTest::addColumn<int>("node");
        QTest::newRow("Outbox") << 0;
        QTest::newRow("Sent") << 1;
        QTest::newRow("Trash") << 2;
        QTest::newRow("Inbox") << 3;
    }
    void importedIntoListedFolder()
    {
        QFETCH(int, node);
        ScriptedDialogs dialogs;
        ViewerSupport::makeUser({sample("plain.eml")});
        frmMain* w = ViewerSupport::logIn();
        QVERIFY(w);
        // The import goes into the folder selected at that moment, so the folder is chosen first
        // and its name is kept for comparison with the stored row.
        ListSupport::listFolder(w, node);
        const QString folder = frmMain::FolderName(w->tvwFolders->currentItem());
        const int listed = w->lsvMailHeader->topLevelItemCount();
        const QString text = incoming();
        const QString file = outFile("incoming.txt");
        writeFile(file, text.toUtf8());
        dialogs.answerFile(file);
        QTest::mouseClick(w->centralWidget(), Qt::RightButton, Qt::ShiftModifier, barePoint(w));

        const QList<StoredRow> rows = storedRows();
        QCOMPARE(rows.size(), 2);
        // Row 0 is the message the store was made with, so the imported one is row 1.
        const StoredRow& r = rows[1];
        QCOMPARE(r.folder, folder);
        // An imported message is stored as unread, and its ID field is left unset.
        QCOMPARE(r.read, QVariant(0));
        QVERIFY(!r.id.isValid() || r.id.isNull());
        QCOMPARE(r.fullMessage, text);
        QCOMPARE(r.from, QString("Carol Example <carol@example.org>"));
        QCOMPARE(r.subject, QString("Five parts"));
        // The date as its header wrote it, not in the form retrieval stores.
        QCOMPARE(r.date, QString("Fri, 24 Jul 1998 09:00:00 +0000"));
        // The space after the header's colon stays in the stored Message-ID, while sender, subject
        // and date are stored without it.
        QCOMPARE(r.messageId, QString(" <mixed-5@example.org>"));
        // Nothing on the screen changes until the folder is listed again.
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), listed);
        // The import reads the file through the window's own mail control, which afterwards holds
        // the imported message while the list still shows the old rows.
        QCOMPARE(w->Mail1->Subject(), QString("Five parts"));
        ListSupport::listFolder(w, node);
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), listed + 1);
        QCOMPARE(TestSupport::errlog(), QString());
        QVERIFY(dialogs.verify());
    }

    void sameFileTwiceGivesTwoRows()
    {
        ScriptedDialogs dialogs;
        // The store starts empty, so both rows found at the end come from the imports.
        ViewerSupport::makeUser({});
        frmMain* w = ViewerSupport::logIn();
        QVERIFY(w);
        const QString file = outFile("incoming.txt");
        writeFile(file, sample("plain.eml").toUtf8());
        // One answer for each of the two clicks. No check for an equal message takes place: the
        // second import adds a row with the same text.
        dialogs.answerFile(file);
        dialogs.answerFile(file);
        QTest::mouseClick(w->centralWidget(), Qt::RightButton, Qt::ShiftModifier, barePoint(w));
        QTest::mouseClick(w->centralWidget(), Qt::RightButton, Qt::ShiftModifier, barePoint(w));
        const QList<StoredRow> rows = storedRows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].fullMessage, rows[1].fullMessage);
        QCOMPARE(rows[0].fullMessage, sample("plain.eml"));
        QVERIFY(dialogs.verify());
    }

    // A message is never changed on its way into the store and out again: the
    // bytes of the imported file come back from the raw export.
    void importedBytesComeBackFromRawExport()
    {
        ScriptedDialogs dialogs;
        ViewerSupport::makeUser({});
        frmMain* w = ViewerSupport::logIn();
        QVERIFY(w);
        // The mix is deliberate in its effect: a lone 0xE9 is not valid UTF-8, while the pairs
        // beside it are. Decoding the whole as UTF-8 would lose the first, and a tidying of line
        // ends would change the lone LF.
        const QByteArray bytes("From: =?iso-8859-1?q?Ren=E9?= <rene@example.org>\r\nSubject: caf\xe9 \xc3\xa9t\xc3\xa9\r\n"
                               "Date: Fri, 24 Jul 1998 09:00:00 +0000\r\n\r\n"
                               "Latin-1 caf\xe9, UTF-8 \xc3\xa9t\xc3\xa9, a lone LF\nand no CR LF at the end");
        const QString file = outFile("8bit.txt");
        writeFile(file, bytes);
        dialogs.answerFile(file);
        QTest::mouseClick(w->centralWidget(), Qt::RightButton, Qt::ShiftModifier, barePoint(w));
        QCOMPARE(storedRows().size(), 1);
        // The folder was not chosen by the test. Finding the message in the Inbox shows that this
        // folder is selected after log-in.
        ListSupport::listFolder(w, 3);
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 1);
        ViewerSupport::showItem(w, 0);
        const QString out = outFile("raw.txt");
        dialogs.answerFile(out);
        w->mnuExportType[1]->trigger();
        // The only difference allowed is the line break that the raw export adds at the end.
        QCOMPARE(fileBytes(out), bytes + "\r\n");
        QVERIFY(dialogs.verify());
    }

    void notAMessageIsLoggedAndNotStored_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("words without a header") << QByteArray("just some words\nand no header at all\n");
        // The length is given because the data holds zero bytes. Without it the array would end at
        // the first of them, after eight bytes.
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01", 21);
        QTest::newRow("empty file") << QByteArray();
    }
    void notAMessageIsLoggedAndNotStored()
    {
        QFETCH(QByteArray, bytes);
        ScriptedDialogs dialogs;
        ViewerSupport::makeUser({sample("plain.eml")});
        frmMain* w = ViewerSupport::logIn();
        QVERIFY(w);
        const QString file = outFile("junk.txt");
        writeFile(file, bytes);
        dialogs.answerFile(file);
        QTest::mouseClick(w->centralWidget(), Qt::RightButton, Qt::ShiftModifier, barePoint(w));
        // The count stays at the one message the store was made with. The failure goes to the
        // error log, under the module name below, and the user sees no message box.
        QCOMPARE(storedRows().size(), 1);
        QVERIFY2(TestSupport::errlog().contains("Module: mnuFileImportBook\r\n"), qPrintable(TestSupport::errlog()));
        QCOMPARE(dialogs.messages(), QStringList());
        QVERIFY(dialogs.verify());
    }

    void missingFileIsLogged()
    {
        ScriptedDialogs dialogs;
        ViewerSupport::makeUser({});
        frmMain* w = ViewerSupport::logIn();
        QVERIFY(w);
        // The dialog can return a name that no file has, and here nothing was written under it.
        // The import then logs "File not found" with its error number and stores nothing.
        dialogs.answerFile(outFile("gone.txt"));
        QTest::mouseClick(w->centralWidget(), Qt::RightButton, Qt::ShiftModifier, barePoint(w));
        QCOMPARE(storedRows().size(), 0);
        QVERIFY(TestSupport::errlog().contains(QString("Module: mnuFileImportBook\r\n") + "Err.Description: File not found"));
        QVERIFY(TestSupport::errlog().contains(QString("Err.#: %1\r\n").arg(ErrNo::FileNotFound)));
        QVERIFY(dialogs.verify());
    }

    void cancelledOrNoFolderDoesNothing_data()
    {
        QTest::addColumn<bool>("withoutNode");
        QTest::newRow("cancelled dialog") << false;
        QTest::newRow("no selected folder") << true;
    }
    void cancelledOrNoFolderDoesNothing()
    {
        QFETCH(bool, withoutNode);
        ScriptedDialogs dialogs;
        ViewerSupport::makeUser({sample("plain.eml")});
        frmMain* w = ViewerSupport::logIn();
        QVERIFY(w);
        // Without a selected folder there is nowhere to store a message, so the command stops
        // before the dialog. That is why the number of requests below is 0 for this row and 1 for
        // the cancelled dialog.
        if (withoutNode)
            w->tvwFolders->setCurrentItem(nullptr);
        else
            dialogs.cancelFile();
        QTest::mouseClick(w->centralWidget(), Qt::RightButton, Qt::ShiftModifier, barePoint(w));
        QCOMPARE(storedRows().size(), 1);
        QCOMPARE(dialogs.fileRequests.size(), withoutNode ? 0 : 1);
        QCOMPARE(dialogs.messages(), QStringList());
        // Neither case counts as an error, so unlike an unreadable file they leave the log empty.
        QCOMPARE(TestSupport::errlog(), QString());
        QVERIFY(dialogs.verify());
    }
};

// The class is declared in this source file, so the code moc generates for it has to be included
// here as well, after the class.
QUILLET_TEST_MAIN(TestExchange)
#include "tst_exchange.moc"
