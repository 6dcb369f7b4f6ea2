// The compose window as a user drives it, without a server: its opening, the
// account list, attachments, the signature, the refusals of SendMail, the
// command line, the Tab key and the layout.
#include "TestMain.h"
#include "ComposeFixture.h"
#include "Modal.h"
#include "ScriptedDialogs.h"

#include "compose/Attachments.h"
#include "platform/spell/SpellDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>

using namespace ComposeTest;
using TestSupport::ScriptedDialogs;

// Each case starts from a user written afresh, logs in and drives the real widgets, then checks
// the window, the Outbox or the message control that outgoing() returns. Functions ending in _data
// supply rows for the test of the same name, and Qt Test runs init() and cleanup() around each
// row, so a row can rely on nothing left by the row before it.
class TestCompose : public QObject {
    Q_OBJECT

    frmNewMail* start(const QList<Account>& accounts = {{"ann@example.org", "ann", "", ""}},
                      const QString& defaultSend = QString())
    {
        makeUser(accounts, "127.0.0.1", defaultSend);
        frmMain* w = logIn();
        // A failed login gives null instead of a failure here, because QVERIFY returns without a
        // value and cannot be used in a function that returns one. Callers therefore check the
        // pointer before they use it.
        return w ? openCompose(w) : nullptr;
    }

private slots:
    void init() { TestSupport::startLoginCase(); }
    void cleanup()
    {
        // The case is closed down first, and the list of unexpected boxes is read last. The
        // command line is static, so it is emptied here, or the one set by
        // commandLineOpensTheMessage() would still be in place at the next login.
        TestSupport::endCase();
        frmMain::setCommand(QString());
        // A box that no test scripted fails the case here, even when the checks in the test body
        // passed, and its text is put in the failure report.
        QVERIFY2(TestSupport::unexpectedModals().isEmpty(), qPrintable(TestSupport::unexpectedModals().join(", ")));
    }

    void opensWithItsControls()
    {
        // Declared before the window is opened, so boxes raised during login are covered too. As a
        // local it is destroyed when the test function returns, which is before cleanup() runs.
        ScriptedDialogs dialogs;
        frmNewMail* c = start({{"ann@example.org", "ann", "", ""}, {"ann@work.example", "ann2", "", ""}},
                              "ann@work.example");
        QVERIFY(c);
        QCOMPARE(c->windowTitle(), QString("New Message"));
        QVERIFY(c->isVisible());
        QCOMPARE(c->cmbAccountSelect->count(), 2);
        // The default sending address equals that of the second account, so the list starts at
        // index 1 and not at the first entry.
        QCOMPARE(c->cmbAccountSelect->currentIndex(), 1);
        // QCOMPARE needs the same type on both sides, hence the int16_t around the literal here
        // and in later checks.
        QCOMPARE(Globals::CurrentAccount, int16_t(1));
        QVERIFY(!c->tbStop->isEnabled());
        QVERIFY(!c->cmdAddToBook->isEnabled());
        QVERIFY(c->mnuBase64->isChecked());
        QStringList tips;
        // Separators are actions as well and are skipped. For the rest, the number kept in data(),
        // the caption and the tool tip are joined, so one comparison covers the order, the count
        // and the texts of the buttons.
        for (QAction* a : c->Toolbar1->actions())
            if (!a->isSeparator())
                tips << a->data().toString() + ":" + a->text() + ":" + a->toolTip();
        QCOMPARE(tips, (QStringList{"1:Send:Send Message Now", "2:Address Book:Open Address Book",
                                    "3:Spell Check:Spell Checker", "4:Stop:Stop Mail Transfer"}));
        // Changing the selection must carry over to the global at once, without any further step
        // by the user.
        c->cmbAccountSelect->setCurrentIndex(0);
        QCOMPARE(Globals::CurrentAccount, int16_t(0));
    }

    void defaultSendPicksTheFirstEqualAddress_data()
    {
        QTest::addColumn<QString>("defaultSend");
        QTest::addColumn<int>("selected");
        QTest::newRow("equal to two accounts") << "ann@example.org" << 0;
        // An address that no account has leaves the list without a selection, index -1, and does
        // not fall back to the first account. The next row shows that the comparison heeds case.
        QTest::newRow("equal to none") << "nobody@example.org" << -1;
        QTest::newRow("differs in case") << "ANN@example.org" << -1;
    }
    void defaultSendPicksTheFirstEqualAddress()
    {
        QFETCH(QString, defaultSend);
        QFETCH(int, selected);
        ScriptedDialogs dialogs;
        // Both accounts have the same address and differ in the second field alone, so index 0
        // proves that the first match wins.
        frmNewMail* c = start({{"ann@example.org", "a", "", ""}, {"ann@example.org", "b", "", ""}}, defaultSend);
        QVERIFY(c);
        QCOMPARE(c->cmbAccountSelect->currentIndex(), selected);
        if (selected < 0) {
            // Both ways of sending answer the same.
            c->mnuSendNow->trigger();
            // The window is still used after the first refusal, so a refusal must leave it loaded.
            // One box for each command makes the two equal messages expected below.
            c->mnuSendLater->trigger();
            QCOMPARE(dialogs.messages(), (QStringList{"Select Account First", "Select Account First"}));
            QVERIFY(rows("Outbox").isEmpty());
            QVERIFY(!c->tbStop->isEnabled());
        }
    }

    void emptyToIsRefusedAndNothingIsTouched()
    {
        ScriptedDialogs dialogs;
        frmNewMail* c = start();
        QVERIFY(c);
        c->txtSubject->setText("Subject");
        c->txtBody->setPlainText("Body");
        c->mnuSendLater->trigger();
        QCOMPARE(dialogs.messages(), QStringList{"You must tell me who to send this to!"});
        // SendCancelled is 1 after a refusal and 0 after a message was built, which is how the
        // tests tell the two outcomes apart.
        QCOMPARE(c->SendCancelled, int16_t(1));
        QCOMPARE(c->txtBody->toPlainText(), QString("Body"));
        // The refusal has to come before the sending window is loaded and before anything is put
        // in the Outbox.
        QVERIFY(!Forms::isLoaded<frmSendingMail>());
        QVERIFY(rows("Outbox").isEmpty());
        QVERIFY(c->isVisible());
    }

    void blankSubjectOrTextAsks_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("yes");
        // One blank field is enough to raise the question. The rows cover an empty text and an
        // empty subject separately, and the last one goes on to send.
        QTest::newRow("empty body, No") << "Hi" << "" << false;
        QTest::newRow("empty subject, No") << "" << "Text" << false;
        QTest::newRow("empty body, Yes") << "Hi" << "" << true;
    }
    void blankSubjectOrTextAsks()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(bool, yes);
        ScriptedDialogs dialogs;
        frmNewMail* c = start();
        QVERIFY(c);
        c->txtSendTo->setText("bob@example.net");
        c->txtSubject->setText(subject);
        c->txtBody->setPlainText(body);
        // The answer is scripted before SendMail() is called, because the question comes up inside
        // that call.
        if (yes)
            dialogs.answerYes();
        else
            dialogs.answerNo();
        // SendMail() is called directly, not through a menu command, so the window stays loaded
        // and both its text box and the built message can be examined afterwards.
        c->SendMail(0);
        QCOMPARE(dialogs.messages(), QStringList{"Subject or Message are blank. Do you really want to send this?"});
        QCOMPARE(c->SendCancelled, int16_t(yes ? 0 : 1));
        // Sending adds a line break to the text box itself: the empty body of the Yes row becomes
        // "\n" there and "\r\n" in the message. After No the text must be exactly as typed.
        QCOMPARE(c->txtBody->toPlainText(), yes ? body + "\n" : body);
        if (yes) {
            QCOMPARE(outgoing()->Body(0), body + "\r\n");
            QCOMPARE(outgoing()->To(), QString("bob@example.net"));
        }
    }

    void lineBreakInAHeaderFieldIsRefused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("To") << "to";
        QTest::newRow("CC") << "cc";
        QTest::newRow("BCC") << "bcc";
        QTest::newRow("Subject") << "subject";
    }
    void lineBreakInAHeaderFieldIsRefused()
    {
        QFETCH(QString, field);
        ScriptedDialogs dialogs;
        frmNewMail* c = start();
        QVERIFY(c);
        c->txtSendTo->setText("bob@example.net");
        c->txtSubject->setText("Hi");
        c->txtBody->setPlainText("Text");
        // In a mail header a line break ends the field, so the rest of this value would become a
        // Bcc field of its own.
        const QString evil = "x@example.net\r\nBcc: victim@example.net";
        // The other fields stay valid, so the refusal can come from the field under test alone.
        // The subject row uses a bare line feed, which must be refused just like the CR LF pair of
        // the address rows.
        if (field == "to")
            c->txtSendTo->setText(evil);
        else if (field == "cc")
            c->txtCC->setText(evil);
        else if (field == "bcc")
            c->txtBCC->setText(evil);
        else
            c->txtSubject->setText("Hi\nBcc: victim@example.net");
        c->mnuSendLater->trigger();
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY(dialogs.messages()[0].contains("line break"));
        QCOMPARE(c->SendCancelled, int16_t(1));
        QVERIFY(rows("Outbox").isEmpty());
        // A refused message must not gain the line break that a successful send adds to the text.
        QCOMPARE(c->txtBody->toPlainText(), QString("Text"));
    }

    void builtMessageCarriesTheFields()
    {
        ScriptedDialogs dialogs;
        frmNewMail* c = start({{"ann@example.org", "annuser", "", ""}});
        QVERIFY(c);
        c->txtSendTo->setText("bob@example.net");
        c->txtCC->setText("carl@example.net");
        c->txtBCC->setText("dora@example.net");
        c->txtSubject->setText("Fields");
        c->txtBody->setPlainText("One\nTwo");
        c->SendMail(0);
        MailControl* m = outgoing();
        QCOMPARE(m->To(), QString("bob@example.net"));
        QCOMPARE(m->Cc(), QString("carl@example.net"));
        QCOMPARE(m->Bcc(), QString("dora@example.net"));
        // The sender is a display name followed by the account's address in angle brackets; the
        // account's second field, "annuser", does not appear in it.
        QCOMPARE(m->From(), QString("Ann Example <ann@example.org>"));
        QStringList mailers;
        for (int i = 0; i < m->HeadersCount(); ++i)
            if (m->Headers(i).startsWith("X-Mailer:"))
                mailers << m->Headers(i);
        // The headers were collected by prefix, so this one comparison checks the value and also
        // that the header occurs exactly once.
        QCOMPARE(mailers, QStringList{"X-Mailer: Quillet2 1.0.48"});
        QCOMPARE(m->Host(), QString("127.0.0.1"));
        // "One\nTwo" first gets a closing line break, then each line break is sent as CR LF.
        QCOMPARE(m->Body(0), QString("One\r\nTwo\r\n"));
        QVERIFY(m->Sender().contains("ann@example.org"));
        // Identifier: year, month and day without zeros, the seconds of the day, "_Quillet".
        const QDate today = QDate::currentDate();
        // Without padding, 5 March 2024 gives "202435". The seconds of a day run from 0 to 86399,
        // so one to five digits follow: 09:00:05 gives 32405.
        const QString prefix = QString::number(today.year()) + QString::number(today.month()) +
                               QString::number(today.day());
        QVERIFY2(QRegularExpression("^" + prefix + "\\d{1,5}_Quillet$").match(m->MessageNumber()).hasMatch(),
                 qPrintable(m->MessageNumber()));
    }

    void identifiersOfTheSameSecondAreEqual()
    {
        ScriptedDialogs dialogs;
        frmNewMail* c = start();
        QVERIFY(c);
        c->txtSendTo->setText("bob@example.net");
        c->txtSubject->setText("S");
        c->txtBody->setPlainText("B");
        QString first, second;
        // The two calls may fall on either side of a tick of the clock, so the pair is repeated up
        // to five times until both lie in one second. The values of the last attempt are compared.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const QTime t0 = QTime::currentTime();
            c->SendMail(0);
            first = outgoing()->MessageNumber();
            c->SendMail(0);
            second = outgoing()->MessageNumber();
            if (QTime::currentTime().second() == t0.second())
                break;
        }
        QCOMPARE(first, second);
    }

    void extensionTable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<QString>("disposition");
        // The extension is matched without regard to case, while the name in the disposition keeps
        // its capitals. Images are marked inline, the other types attachment.
        QTest::newRow("photo.JPG") << "photo.JPG" << "image/jpg" << "" << "inline; filename=\"photo.JPG\"";
        QTest::newRow("logo.gif") << "logo.gif" << "image/gif" << "" << "inline; filename=\"logo.gif\"";
        QTest::newRow("data.zip") << "data.zip" << "application/x-zip-compressed" << "name=\"data.zip\""
                                  << "attachment; filename=\"data.zip\"";
        // A second dot in the name defeats the match: the file ends in .zip, yet it gets the
        // general type and no name parameter. The capitals row gives the same result, and so does
        // README, which has no extension.
        QTest::newRow("report.final.zip") << "report.final.zip" << "application/octet-stream" << ""
                                          << "attachment; filename=\"report.final.zip\"";
        QTest::newRow("Report.Final.ZIP") << "Report.Final.ZIP" << "application/octet-stream" << ""
                                          << "attachment; filename=\"Report.Final.ZIP\"";
        QTest::newRow("README") << "README" << "application/octet-stream" << ""
                                << "attachment; filename=\"README\"";
        // The CR LF pair is dropped, so the name stays on one header line, and each quote or
        // backslash gets a backslash in front. The tail yes\" thus turns into yes\\\" in both
        // parameters. With its single dot the name still counts as a zip.
        QTest::newRow("line break and quotes in a zip's name")
            << "a\r\nX-Injected: \"yes\\\".zip" << "application/x-zip-compressed"
            << "name=\"aX-Injected: \\\"yes\\\\\\\".zip\"" << "attachment; filename=\"aX-Injected: \\\"yes\\\\\\\".zip\"";
    }
    void extensionTable()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, parameters);
        QFETCH(QString, disposition);
        // No file is created for these rows; the result follows from the names passed in.
        const MailStuff::AttachmentType t = MailStuff::AttachmentTypeFor("/tmp/x/" + name, name);
        QCOMPARE(t.type + "/" + t.subType, type);
        QCOMPARE(t.parameters, parameters);
        QCOMPARE(t.disposition, disposition);
    }

    void boundaryIsANumberBelowTheLimit()
    {
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString b = MailStuff::NewBoundary();
            // Either a lone 0 or up to eleven digits without a leading zero, followed by the fixed
            // ending. Eleven digits do not fit in 32 bits, hence toULongLong() below.
            const QRegularExpressionMatch m = QRegularExpression("^(0|[1-9]\\d{0,10})_boundary$").match(b);
            QVERIFY2(m.hasMatch(), qPrintable(b));
            QVERIFY(m.captured(1).toULongLong() < 100000000000ULL);
            seen << b;
        }
        // The numbers are not promised to be unique, so a few repeats among the 200 are tolerated,
        // while a constant or short cycle fails.
        QVERIFY(seen.size() > 190);
    }

    void attachmentsMakeOneMultipartWithTextFirst()
    {
        ScriptedDialogs dialogs;
        frmNewMail* c = start();
        QVERIFY(c);
        const QString a = App::programFile("photo.JPG"), b = App::programFile("data.zip");
        writeBytes(a, QByteArray(100, 'a'));
        writeBytes(b, QByteArray(200, 'b'));
        dialogs.answerFile(a);
        QTest::mouseClick(c->cmdAttachments, Qt::LeftButton);
        // The first attachment already turns the message into a multipart one, before anything is
        // sent. The same control is used through the rest of the test.
        MailControl* m = outgoing();
        QCOMPARE(m->ContentType() + "/" + m->ContentSubType(), QString("multipart/mixed"));
        const QString boundary = m->Boundary();
        QVERIFY(boundary.endsWith("_boundary"));
        dialogs.answerFile(b);
        QTest::mouseClick(c->cmdAttachments, Qt::LeftButton);
        // A multipart body has one boundary between its parts, so the second file must join the
        // existing one and not start another.
        QCOMPARE(m->Boundary(), boundary);
        QCOMPARE(c->lblAttachments->text(), a + " + " + b);
        QCOMPARE(m->PartCount(), 2);

        c->txtSendTo->setText("bob@example.net");
        c->txtSubject->setText("S");
        c->txtBody->setPlainText("Typed");
        c->SendMail(0);
        // The typed text becomes a part only when the message is built: two files before
        // SendMail(), three parts after it.
        QCOMPARE(m->PartCount(), 3);
        // The part is selected before it is opened, and Body() then gives the text of the open
        // part. Index 0 shows that the text was put ahead of the files attached earlier.
        m->setPartIndex(0);
        m->setAction(mailActionOpenPart);
        QCOMPARE(m->Body(0), QString("Typed\r\n"));
        m->setAction(mailActionClosePart);
        QVERIFY(dialogs.verify());
    }

    void encodingMenuChoosesTheTransferEncoding_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("encoding");
        QTest::newRow("base64") << "mnuBase64" << "base64";
        QTest::newRow("quoted-printable") << "mnuQuotedPrintable" << "quoted-printable";
        QTest::newRow("uuencode") << "mnuUU" << "x-uuencode";
        QTest::newRow("binhex") << "mnuBinHex40" << "mac-binhex40";
    }
    void encodingMenuChoosesTheTransferEncoding()
    {
        QFETCH(QString, item);
        QFETCH(QString, encoding);
        ScriptedDialogs dialogs;
        frmNewMail* c = start();
        QVERIFY(c);
        // The rows name the menu items by object name. The encoding is chosen before the file is
        // attached.
        c->findChild<QAction*>(item)->trigger();
        QVERIFY(c->findChild<QAction*>(item)->isChecked());
        const QString path = App::programFile("file.dat");
        writeBytes(path, "line one\r\nline two\r\n");
        dialogs.answerFile(path);
        QTest::mouseClick(c->cmdAttachments, Qt::LeftButton);
        c->txtSendTo->setText("bob@example.net");
        c->txtSubject->setText("S");
        c->txtBody->setPlainText("T");
        c->SendMail(0);
        MailControl* m = outgoing();
        // The flag is set before the action, so that the message is written to MessageText(), from
        // where it can be taken apart again.
        m->setActionFlags(mailFlagToText);
        m->setAction(mailActionPut);
        const QList<Part> parts = partsOf(m->MessageText().toLatin1());
        QCOMPARE(parts.size(), 2);
        // Part 0 is the typed text and part 1 the file. Its bytes are compared after decoding, so
        // the encoding must bring back the CR LF pairs unchanged.
        QCOMPARE(parts[1].bytes, QByteArray("line one\r\nline two\r\n"));
        // BinHex is recognised by the content type of the part, the other three by the transfer
        // encoding.
        if (encoding == "mac-binhex40")
            QVERIFY(parts[1].type == "application/mac-binhex40");
        else
            QCOMPARE(parts[1].encoding, encoding);
    }

    void unreadableFileIsNotAttached_data()
    {
        QTest::addColumn<bool>("directory");
        QTest::newRow("missing file") << false;
        QTest::newRow("a folder") << true;
    }
    void unreadableFileIsNotAttached()
    {
        QFETCH(bool, directory);
        ScriptedDialogs dialogs;
        frmNewMail* c = start();
        QVERIFY(c);
        // A folder exists, so a mere check for existence would let it pass; it must be refused
        // with the same message as a missing file.
        const QString path = App::programFile(directory ? "temp" : "gone.bin");
        if (directory)
            QDir().mkpath(path);
        dialogs.answerFile(path);
        QTest::mouseClick(c->cmdAttachments, Qt::LeftButton);
        QCOMPARE(dialogs.messages(), QStringList{"Could not read " + path});
        QCOMPARE(c->lblAttachments->text(), QString());
        c->txtSendTo->setText("bob@example.net");
        c->txtSubject->setText("S");
        c->txtBody->setPlainText("T");
        c->SendMail(0);
        // The failed file must leave no empty part behind, and the message can still be built
        // without it.
        QCOMPARE(outgoing()->PartCount(), 0);
    }

    void cancelledOpenDialogAddsNothing()
    {
        ScriptedDialogs dialogs;
        frmNewMail* c = start();
        QVERIFY(c);
        dialogs.cancelFile();
        QTest::mouseClick(c->cmdAttachments, Qt::LeftButton);
        QVERIFY(dialogs.messages().isEmpty());
        QCOMPARE(c->lblAttachments->text(), QString());
    }

    void signature_data()
    {
        QTest::addColumn<QString>("path");
        // Null and empty differ here: QByteArray() writes no file, while QByteArray("") creates
        // one of zero length. A path starting with "@" is placed in the program folder.
        QTest::addColumn<QByteArray>("content"); // written when not null
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        // A path this short counts as no signature: the text stays as it was and no box appears,
        // although no such file was written.
        QTest::newRow("three characters") << "a.s" << QByteArray() << "Text" << "";
        QTest::newRow("missing file") << "/nonexistent/ann.sig" << QByteArray() << "Text"
                                      << "Missing signature file /nonexistent/ann.sig.";
        // An empty file still adds one line break. With content, a blank line separates text and
        // signature, and the final line break of the file is dropped, so "Ann" with or without one
        // ends the same way.
        QTest::newRow("empty file") << "@empty.sig" << QByteArray("") << "Text\n" << "";
        QTest::newRow("two lines") << "@two.sig" << QByteArray("Ann\r\nExample Ltd\r\n") << "Text\n\nAnn\nExample Ltd"
                                   << "";
        QTest::newRow("no final line break") << "@last.sig" << QByteArray("Ann") << "Text\n\nAnn" << "";
        // One box, and the text as it was.
        QTest::newRow("a folder") << "@sigdir" << QByteArray() << "Text" << "Error reading signature file.";
        // On Linux this file can be opened, but reading from its start fails, which reaches the
        // error after a successful open.
        QTest::newRow("opens but cannot be read") << "/proc/self/mem" << QByteArray() << "Text"
                                                  << "Error reading signature file.";
    }
    void signature()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        QFETCH(QString, body);
        QFETCH(QString, message);
        ScriptedDialogs dialogs;
        if (path.startsWith('@'))
            path = App::programFile(path.mid(1));
        if (path.endsWith("sigdir"))
            QDir().mkpath(path);
        if (!content.isNull())
            writeBytes(path, content);
        frmNewMail* c = start({{"ann@example.org", "ann", "", path}});
        QVERIFY(c);
        c->txtBody->setPlainText("Text");
        QTest::mouseClick(c->cmdSigFile, Qt::LeftButton);
        QCOMPARE(c->txtBody->toPlainText(), body);
        QCOMPARE(dialogs.messages(), message.isEmpty() ? QStringList() : QStringList{message});
    }

    void spellCheckChangesTheTextInPlace()
    {
        ScriptedDialogs dialogs;
        frmNewMail* c = start();
        QVERIFY(c);
        c->txtBody->setPlainText("Teh meeting is tomorow at the librery.");
        const QString words = SpellControl::personalWordListPath();
        QStringList shown;
        // The handler is registered before the command is triggered, because it has to run while
        // the modal dialog is open. Each button moves on to the next unknown word, so the list
        // shown records the order of the stops.
        TestSupport::onModal<SpellDialog>([&](SpellDialog* d) {
            shown << d->current().word;
            // A picture of the dialog is saved only when this variable names a folder; the checks
            // do not depend on it.
            if (const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR"); !dir.isEmpty())
                d->grab().save(dir + "/spell-dialog.png");
            d->txtChangeTo->setText("The");
            QTest::mouseClick(d->cmdChange, Qt::LeftButton);
            shown << d->current().word;
            QTest::mouseClick(d->cmdIgnoreAll, Qt::LeftButton);
            shown << d->current().word;
            QTest::mouseClick(d->cmdAdd, Qt::LeftButton);
            // The dialog may have closed itself after the last word. If it has not, it is ended
            // here so that the command can return.
            if (d->isVisible())
                d->reject();
        });
        c->mnuSpellCheck->trigger();
        QCOMPARE(shown, (QStringList{"Teh", "tomorow", "librery"}));
        // Only the changed word differs. Ignoring or adding a word leaves the text as it is, and
        // the added one must stand on a line of its own in the personal list.
        QCOMPARE(c->txtBody->toPlainText(), QString("The meeting is tomorow at the librery."));
        QVERIFY(readFile(words).split(QRegularExpression("[\r\n]+"), Qt::SkipEmptyParts).contains("librery"));
    }

    void addButtonFollowsTo()
    {
        ScriptedDialogs dialogs;
        frmNewMail* c = start();
        QVERIFY(c);
        // Typed through key events, so that the button is seen to follow each edit: one character
        // enables it, and deleting that character disables it again.
        QTest::keyClicks(c->txtSendTo, "b");
        QVERIFY(c->cmdAddToBook->isEnabled());
        QTest::keyClick(c->txtSendTo, Qt::Key_Backspace);
        QVERIFY(!c->cmdAddToBook->isEnabled());
    }

    void tabTypesATabOnlyInTheText()
    {
        ScriptedDialogs dialogs;
        frmNewMail* c = start();
        QVERIFY(c);
        // Keyboard focus needs an active window, and the hasFocus() checks below depend on it.
        TestSupport::showActive(c);
        c->txtBody->setFocus();
        QTest::keyClicks(c->txtBody, "a");
        QTest::keyClick(c->txtBody, Qt::Key_Tab);
        QTest::keyClicks(c->txtBody, "b");
        QCOMPARE(c->txtBody->toPlainText(), QString("a\tb"));
        QVERIFY(c->txtBody->hasFocus());
        c->txtSendTo->setFocus();
        QTest::keyClick(c->txtSendTo, Qt::Key_Tab);
        QVERIFY(!c->txtSendTo->hasFocus());
        QVERIFY(!c->txtSendTo->text().contains('\t'));
    }

    void textFillsTheWindowWhenResized()
    {
        ScriptedDialogs dialogs;
        frmNewMail* c = start();
        QVERIFY(c);
        c->resize(900, 700);
        // The resize takes effect through events, so they are handled before the geometry is read.
        QApplication::processEvents();
        QWidget* inner = c->centralWidget();
        QCOMPARE(c->txtBody->width(), inner->width());
        QCOMPARE(c->Frame1->width(), inner->width());
        // QRect::bottom() is the top plus the height minus one, hence the added 1.
        QCOMPARE(c->txtBody->geometry().bottom() + 1, inner->height());
        // Too low for any of the text: the text box shrinks to nothing, the status
        // bar stays.
        c->resize(500, 120);
        QApplication::processEvents();
        // Confirms that the window really became too low: the inner area ends above the top of the
        // text box. Otherwise the zero height below would prove nothing.
        QVERIFY2(inner->height() < c->txtBody->y(), qPrintable(QString::number(inner->height())));
        QCOMPARE(c->txtBody->height(), 0);
        QCOMPARE(c->txtBody->width(), inner->width());
        QVERIFY(c->StatusBar1->isVisible());
    }

    void closeAbandonsAForward()
    {
        ScriptedDialogs dialogs;
        frmNewMail* c = start();
        QVERIFY(c);
        // A forward in progress consists of this flag and the file fwd.mml. Closing the window has
        // to clear both.
        Globals::ForwardPending = 1;
        QFile forward(App::programFile("fwd.mml"));
        QVERIFY(forward.open(QIODevice::WriteOnly));
        forward.write("From: a@example.org\r\n\r\nforwarded\r\n");
        forward.close();
        c->mnuClose->trigger();
        // The window is unloaded by now, so c must not be used from here on.
        QVERIFY(!Forms::isLoaded<frmNewMail>());
        QCOMPARE(Globals::ForwardPending, int16_t(0));
        QVERIFY(!QFile::exists(App::programFile("fwd.mml")));
    }

    void newMessageStartsFromAnEmptyControl()
    {
        ScriptedDialogs dialogs;
        frmNewMail* c = start();
        QVERIFY(c);
        const QString path = App::programFile("x.bin");
        writeBytes(path, "xyz");
        dialogs.answerFile(path);
        QTest::mouseClick(c->cmdAttachments, Qt::LeftButton);
        c->txtSendTo->setText("bob@example.net");
        c->txtSubject->setText("First");
        c->txtBody->setPlainText("One");
        c->mnuSendLater->trigger();
        QVERIFY(!Forms::isLoaded<frmNewMail>());
        QVERIFY(Forms::isLoaded<frmSendingMail>());

        // Sending later unloaded the first window, so its pointer is replaced by that of a newly
        // opened one.
        c = openCompose(Forms::get<frmMain>());
        c->txtSendTo->setText("carl@example.net");
        c->txtSubject->setText("Second");
        c->txtBody->setPlainText("Two");
        c->SendMail(0);
        MailControl* m = outgoing();
        // The first message had an attachment. No parts and a single X-Mailer header show that
        // neither parts nor headers carry over to the second.
        QCOMPARE(m->PartCount(), 0);
        QCOMPARE(m->Body(0), QString("Two\r\n"));
        int mailers = 0;
        for (int i = 0; i < m->HeadersCount(); ++i)
            mailers += m->Headers(i).startsWith("X-Mailer:") ? 1 : 0;
        QCOMPARE(mailers, 1);
    }

    void commandLineOpensTheMessage_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("subject");
        QTest::newRow("address") << "m/ ann@example.org" << true << "ann@example.org" << "";
        QTest::newRow("name") << "m/ Ann Example" << true << "Ann Example" << "";
        QTest::newRow("mailto with subject") << "m/ mailto:ann@example.org?subject=Hi" << true << "ann@example.org"
                                             << "Hi";
        // The escapes are decoded as UTF-8: %40 gives @, and the two bytes %C3%A9 give one é. The
        // subject ends at the ampersand, so the body parameter does not run into it.
        QTest::newRow("mailto encoded") << "m/ mailto:ann%40example.org?subject=Caf%C3%A9%20at%204&body=x" << true
                                        << "ann@example.org" << QString::fromUtf8("Café at 4");
        // The switch is exactly a small m, a slash and a blank; with a capital or without the
        // blank the command opens nothing.
        QTest::newRow("capital M") << "M/ ann@example.org" << false << "" << "";
        QTest::newRow("no blank") << "m/ann@example.org" << false << "" << "";
    }
    void commandLineOpensTheMessage()
    {
        QFETCH(QString, command);
        QFETCH(bool, opens);
        QFETCH(QString, to);
        QFETCH(QString, subject);
        ScriptedDialogs dialogs;
        makeUser({{"ann@example.org", "ann", "", ""}});
        // Set before the login, which is when the command is acted on.
        frmMain::setCommand(command);
        frmMain* w = logIn();
        QVERIFY(w);
        if (!opens) {
            // The event loop runs for a moment, so that an opening put off until after the login
            // would be noticed.
            QTest::qWait(20);
            QVERIFY(!Forms::isLoaded<frmNewMail>());
            return;
        }
        // The window may appear some time after logIn() has returned, so this waits for it and
        // does not check just once.
        QTRY_VERIFY(Forms::isLoaded<frmNewMail>() && Forms::get<frmNewMail>()->isVisible());
        frmNewMail* c = Forms::get<frmNewMail>();
        QCOMPARE(c->txtSendTo->text(), to);
        QCOMPARE(c->txtSubject->text(), subject);
    }

    void createNewMenuOpensTheWindow()
    {
        ScriptedDialogs dialogs;
        makeUser({{"ann@example.org", "ann", "", ""}});
        frmMain* w = logIn();
        QVERIFY(w);
        QVERIFY(w->mnuNewMessage->isEnabled());
        w->mnuNewMessage->trigger();
        QVERIFY(Forms::isLoaded<frmNewMail>());
        QVERIFY(Forms::get<frmNewMail>()->isVisible());
    }
};

// The generated moc code is included after the class because Q_OBJECT is used in a source file and
// not in a header.
QUILLET_TEST_MAIN(TestCompose)
#include "tst_compose.moc"
