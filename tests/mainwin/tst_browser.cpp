// The browser view in the real main window: web and mail links the user clicks
// handed to the desktop, crafted pages that lead nowhere by themselves, no local
// file outside the page's folder, no remote request and no script for any page,
// and the toolbar's "Print" of the shown page.
#include "TestMain.h"
#include "tst_viewer_support.h"

#include "app/MailStuff.h"
#include "platform/printer/Printer.h"

#include <QAction>
#include <QPrinter>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace ViewerSupport;
using TestSupport::ScriptedDialogs;

namespace {

// Filled by recordOpen while that function is the shell-open hook, and emptied in init(). Tests
// compare the whole list, so a repeated or unexpected open fails a row just as a missing one does.
QStringList g_opened;
void recordOpen(const QString& target) { g_opened << target; }

// A desktop opener that logs its calls stands first on PATH for the whole run.
QTemporaryDir g_opener;
// Lies beside the scripts in the same temporary folder and holds one argument per line. init()
// deletes it, so within a test a missing log means that no script has been called.
QString openerLog() { return g_opener.filePath("calls.log"); }

// Runs once, from initTestCase(). The folder goes in front of the old PATH instead of replacing
// it, so other tools such as pdftotext are still found.
void installDesktopOpener()
{
    for (const char* name : {"xdg-open", "xdg-email", "x-www-browser", "sensible-browser", "gio", "kde-open",
                             "gnome-open", "exo-open", "www-browser"}) {
        const QString path = g_opener.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // Each argument becomes a line of its own, and >> keeps the lines of earlier calls. A call
        // without arguments leaves no trace.
        f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + openerLog().toUtf8() + "'; done\n");
        f.close();
        // Without the execute bit the search along PATH would pass over the script and go on to a
        // real opener of the same name.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("PATH", g_opener.path().toUtf8() + ':' + qgetenv("PATH"));
    // These two variables can name a browser directly, and it would then be started past the
    // scripts on PATH.
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
}

// An unreadable or missing log counts as no calls. The line break that ends the log gives no empty
// entry, so one call with one address yields a list of exactly one string.
QStringList desktopCalls()
{
    QFile f(openerLog());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// The body goes in as it stands, under a header that promises us-ascii and 7bit, so callers pass
// plain ASCII markup. The tests expect a message built here to be shown from htmltrue.htm.
QString htmlMessage(const QString& body)
{
    return "From: Mallory <mallory@example.org>\r\nTo: ann@example.org\r\nSubject: Crafted\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n<html><body>"
           + body + "</body></html>\r\n";
}

// Only the name is compared, because the folder differs from run to run. For a page that is not a
// local file toLocalFile() is empty and so is the result, which means that a move to a web address
// fails the comparison too.
QString pageFile(frmMain* w) { return QFileInfo(w->brwWebBrowserView->url().toLocalFile()).fileName(); }

// A loopback HTTP server that counts the connections made to it.
class CountingServer : public QTcpServer {
public:
    CountingServer()
    {
        // Port 0 lets the system pick a free port, which the tests read back with serverPort() and
        // write into their messages. A failed listen is not reported here, so each test that makes
        // a server checks isListening() first.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting sockets, hence the loop. The count goes up
            // on the bare connection, before any request is read, so even a connection opened
            // ahead of need and never used would show.
            while (QTcpSocket* s = nextPendingConnection()) {
                ++connections;
                s->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok");
                s->disconnectFromHost();
            }
        });
    }
    // Changes only while the event loop runs, so a test has to wait before it reads the count.
    int connections = 0;
};

// Gives an empty string when pdftotext cannot be started or prints nothing. A test for text that
// must be absent therefore also has to look for text that must be present.
QString pdfText(const QString& pdf)
{
    QProcess p;
    p.start("pdftotext", {"-layout", pdf, "-"});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Clicks into the page at a point of the view, as the user does.
void clickInto(frmMain* w, QPoint at)
{
    // A web engine view takes mouse and key events in an inner widget, which it names as its focus
    // proxy. The view itself is only the fallback for when there is no proxy.
    QWidget* target = w->brwWebBrowserView->focusProxy() ? w->brwWebBrowserView->focusProxy() : w->brwWebBrowserView;
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
}

} // namespace

// Each test builds a mail store, logs in and acts on the real window. Opens are watched at two
// places: g_opened sees what the program hands to its hook, desktopCalls() sees what reaches a
// desktop opener by another way. Checking both tells "opened once, by the program" from "opened
// twice".
class TestBrowser : public QObject {
    Q_OBJECT

    frmMain* show(const QList<QString>& messages)
    {
        makeUser(messages);
        frmMain* w = logIn();
        // A failed log-in is passed on as null, since QVERIFY cannot return a value from here.
        // Callers check the pointer before they use it.
        if (w) {
            w->show();
            w->activateWindow();
            // Focus starts in the message list, so the page has had neither focus nor a click
            // until the test gives it one.
            w->lsvMailHeader->setFocus();
            QTest::qWait(300); // the first frame of the page
        }
        return w;
    }

private slots:
    void initTestCase() { installDesktopOpener(); }
    void init()
    {
        QFile::remove(openerLog());
        TestSupport::startLoginCase();
        g_opened.clear();
        // Set before the test body logs in, so an open during log-in or while the first page loads
        // is recorded as well.
        MailStuff::setShellOpenHook(recordOpen);
    }
    void cleanup()
    {
        MailStuff::setShellOpenHook(nullptr);
        // The hook of printingThePage() refers to local variables of that test. It has to be gone
        // before another test prints, and cleanup() also runs after a test that failed half way.
        Printing::setJobStartHook(nullptr);
        TestSupport::endCase();
    }

    void linkAfterClickingIntoThePage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("page");
        // The point must fall on the link as the page is laid out, so a change to the sample or to
        // the page's margins calls for a new one. The last column differs because a text message
        // is shown from html.htm and an HTML message from htmltrue.htm.
        QTest::newRow("web address in a text page")
            << "viewer/links.eml" << QPoint(60, 16) << "http://example.org/first-link-on-the-page" << "html.htm";
        QTest::newRow("mail address in an HTML page")
            << "viewer/mailto.eml" << QPoint(60, 60) << "mailto:alice@example.org" << "htmltrue.htm";
    }
    void linkAfterClickingIntoThePage()
    {
        QFETCH(QString, message);
        QFETCH(QPoint, at);
        QFETCH(QString, opened);
        QFETCH(QString, page);
        ScriptedDialogs dialogs;
        frmMain* w = show({sample(message)});
        QVERIFY(w);
        // Checked before and after the click, which shows that the click sets the flag and not the
        // loading of the page.
        QVERIFY(!w->UserNavigating);
        clickInto(w, at);
        QTRY_COMPARE_WITH_TIMEOUT(g_opened, QStringList({opened}), 10000);
        QVERIFY(w->UserNavigating);
        // Time for a late navigation or a late desktop opener, which the checks below would
        // otherwise miss.
        QTest::qWait(300);
        QCOMPARE(pageFile(w), page);
        QCOMPARE(desktopCalls(), QStringList()); // handed on once, by the program
        QVERIFY(!w->brwWebBrowserView->Busy());
        QVERIFY(dialogs.verify());
    }

    // The test replaces LOCALFILE and PORT in the body with a real file and a real port. Text in
    // "typed" is followed by Return, which submits the form. Rows that type also click first,
    // because the input field needs the focus.
    void thePageLeadsNowhereByItself_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("clickFirst");
        QTest::addColumn<QString>("typed");
        // A link fills the page, so that a click anywhere follows it.
        const QString link = "<a href=\"%1\" style=\"display:block;width:100%;height:500px\">follow</a>";
        // The delay of one second leaves room for the 300 ms wait in show() and for the click, so
        // the refresh comes due when UserNavigating is already set. The next row, with a delay of
        // 0, covers the time before any click.
        QTest::newRow("refresh to a web address after a click")
            << "<meta http-equiv=\"refresh\" content=\"1; url=http://127.0.0.1:PORT/track?u=ann\"><p>Tracked</p>"
            << true << "";
        QTest::newRow("refresh to a local file before a click")
            << "<meta http-equiv=\"refresh\" content=\"0; url=LOCALFILE\"><p>Moving on</p>" << false << "";
        QTest::newRow("refresh to a local file after a click")
            << "<meta http-equiv=\"refresh\" content=\"1; url=LOCALFILE\"><p>Moving on</p>" << true << "";
        QTest::newRow("GET form with what was typed")
            << "<form action=\"http://127.0.0.1:PORT/search\" method=\"get\">"
               "<input name=\"q\" style=\"width:600px;height:400px\"></form>"
            << true << "secret words";
        QTest::newRow("form to a local file")
            << "<form action=\"LOCALFILE\" method=\"get\"><input name=\"q\" style=\"width:600px;height:400px\"></form>"
            << true << "x";
        QTest::newRow("file: link clicked") << link.arg("LOCALFILE") << true << "";
        QTest::newRow("relative link clicked") << link.arg("x.desktop") << true << "";
        QTest::newRow("link to a work file clicked") << link.arg("image0") << true << "";
        QTest::newRow("file: link to a new window clicked")
            << link.arg("LOCALFILE").replace("<a ", "<a target=\"_blank\" ") << true << "";
        // A form that names a new window is still a form.
        QTest::newRow("GET form to a new window with what was typed")
            << "<form action=\"http://127.0.0.1:PORT/search\" method=\"get\" target=\"_blank\">"
               "<input name=\"q\" style=\"width:600px;height:400px\"></form>"
            << true << "secret words";
        // The button itself covers the clicked point, so the form is submitted by the mouse alone
        // and with POST.
        QTest::newRow("button of a form to a new window clicked")
            << "<form action=\"http://127.0.0.1:PORT/track\" method=\"post\" target=\"_blank\">"
               "<input type=\"hidden\" name=\"u\" value=\"ann\">"
               "<input type=\"submit\" value=\"Go\" style=\"width:600px;height:400px\"></form>"
            << true << "";
    }
    void thePageLeadsNowhereByItself()
    {
        QFETCH(QString, body);
        QFETCH(bool, clickFirst);
        QFETCH(QString, typed);
        ScriptedDialogs dialogs;
        CountingServer server;
        QVERIFY(server.isListening());
        QTemporaryDir dir;
        const QString target = dir.filePath("target.htm");
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("<html><body>Arrived</body></html>");
        }
        // The sender's bytes in a work file, as an attachment of the message puts them there.
        body.replace("LOCALFILE", QUrl::fromLocalFile(target).toString())
            .replace("PORT", QString::number(server.serverPort()));
        frmMain* w = show({htmlMessage(body)});
        QVERIFY(w);
        QCOMPARE(pageFile(w), QString("htmltrue.htm"));
        // Gives the link to image0 a real file to lead to, so that the row does not pass merely
        // because nothing is there.
        writeFile(tempPath("image0"), "[Desktop Entry]\nExec=touch /tmp/owned\n");
        if (clickFirst) {
            clickInto(w, QPoint(100, 100));
            // The typing and the waiting below must happen in the state after a click, so the test
            // goes on only once the click has been noticed.
            QTRY_VERIFY(w->UserNavigating);
        }
        if (!typed.isEmpty()) {
            QTest::keyClicks(w->brwWebBrowserView->focusProxy(), typed);
            QTest::keyClick(w->brwWebBrowserView->focusProxy(), Qt::Key_Return);
        }
        // Longer than the longest refresh delay in the rows, 1 second, with time left for a load
        // or a connection to follow.
        QTest::qWait(2500);
        QCOMPARE(g_opened, QStringList());
        QCOMPARE(desktopCalls(), QStringList());
        QCOMPARE(server.connections, 0);
        QCOMPARE(pageFile(w), QString("htmltrue.htm"));
        QVERIFY(!pageText(w).contains("Arrived"));
    }

    // The desktop's own opener is reached for a clicked web link (on a desktop only:
    // the headless platform opens nothing).
    void clickedWebLinkReachesTheDesktopOpener()
    {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("needs a desktop (run by tst_browser_desktop)");
        ScriptedDialogs dialogs;
        // Takes out the hook that init() set, so the program goes all the way to the desktop and
        // the scripts on PATH record the call.
        MailStuff::setShellOpenHook(nullptr);
        const QString url = "http://example.org/clicked";
        frmMain* w = show({htmlMessage("<a href=\"" + url + "\" style=\"display:block;height:500px\">go</a>")});
        QVERIFY(w);
        clickInto(w, QPoint(100, 100));
        QTRY_COMPARE_WITH_TIMEOUT(desktopCalls(), QStringList({url}), 10000);
        QCOMPARE(pageFile(w), QString("htmltrue.htm"));
    }

    // A clicked link to a new window goes to the desktop; no window opens.
    void clickedLinkToANewWindow_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("web") << "http://example.org/new-window";
        QTest::newRow("mail") << "mailto:alice@example.org";
    }
    void clickedLinkToANewWindow()
    {
        QFETCH(QString, url);
        ScriptedDialogs dialogs;
        frmMain* w = show({htmlMessage("<a href=\"" + url + "\" target=\"_blank\" style=\"display:block;height:500px\">go</a>")});
        QVERIFY(w);
        clickInto(w, QPoint(100, 100));
        QTRY_COMPARE_WITH_TIMEOUT(g_opened, QStringList({url}), 10000);
        QTest::qWait(500);
        // Compared again after the wait: a second hand-over of the same link would make the list
        // {url, url}.
        QCOMPARE(g_opened, QStringList({url}));
        QCOMPARE(pageFile(w), QString("htmltrue.htm"));
        QCOMPARE(desktopCalls(), QStringList());
    }

    void localFilesOutsideThePageFolderAreNotShown()
    {
        ScriptedDialogs dialogs;
        QTemporaryDir dir;
        const QString secret = dir.filePath("secret.txt");
        writeFile(secret, "SECRET-LINE-4711\n");
        // Three ways out of the page's folder: a full address of a file the test made, a system
        // file, and a relative path that climbs one folder up.
        const QString body = "<p>Visible text</p>"
                             "<iframe src=\"" + QUrl::fromLocalFile(secret).toString() + "\" width=\"600\" height=\"100\"></iframe>"
                             "<iframe src=\"file:///etc/passwd\" width=\"600\" height=\"100\"></iframe>"
                             "<iframe src=\"../qx.qdt\" width=\"600\" height=\"100\"></iframe>";
        frmMain* w = show({htmlMessage(body)});
        QVERIFY(w);
        QTest::qWait(1000);
        const QString pdf = dir.filePath("page.pdf");
        // The spy is connected before printing starts, so the signal cannot be missed. The PDF
        // shows the page as drawn, frames included, so text inside a frame would be found in it.
        QSignalSpy printed(w->brwWebBrowserView, &QWebEngineView::pdfPrintingFinished);
        w->brwWebBrowserView->printToPdf(pdf);
        QVERIFY(printed.wait(30000));
        const QString text = pdfText(pdf);
        // Must come first: if the PDF or its text were empty, the check for absent text would pass
        // without proving anything.
        QVERIFY2(text.contains("Visible text"), qPrintable(text));
        QVERIFY2(!text.contains("SECRET-LINE") && !text.contains("root:"), qPrintable(text));
        QCOMPARE(g_opened, QStringList());
    }

    // The message's own pictures, in the page's folder, still load.
    void picturesOfThePageFolderLoad()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("related.eml")});
        QVERIFY(w);
        QCOMPARE(pageFile(w), QString("htmltrue.htm"));
        QTest::qWait(1000);
        QCOMPARE(w->brwWebBrowserView->BlockedRequests(), 0);
    }

    void noRemoteRequestAndNoScript()
    {
        ScriptedDialogs dialogs;
        CountingServer server;
        QVERIFY(server.isListening());
        QString message = sample("viewer/remote.eml");
        // Points the sample's remote addresses at the counting server, so any request the page
        // makes is seen.
        message.replace("PORT", QString::number(server.serverPort()));
        frmMain* w = show({message});
        QVERIFY(w);
        QCOMPARE(pageFile(w), QString("htmltrue.htm"));
        QTest::qWait(1500);
        QCOMPARE(server.connections, 0);
        QCOMPARE(w->brwWebBrowserView->title(), QString("Remote content"));
        const QString text = pageText(w);
        QVERIFY2(text.contains("Remote pictures below."), qPrintable(text));
        QVERIFY(!text.contains("SCRIPT RAN"));
        QVERIFY(g_opened.isEmpty());

        // The server does answer when asked directly.
        QTcpSocket probe;
        // Without this probe a count of 0 could also mean that the counter does not work. Nothing
        // needs to be sent, since connecting is enough to be counted.
        probe.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(probe.waitForConnected(5000));
        QTRY_COMPARE(server.connections, 1);
    }

    void printingThePage()
    {
        ScriptedDialogs dialogs;
        QTemporaryDir out;
        int jobs = 0;
        // Turns each job into a numbered PDF, so the first is page1.pdf. The hook also counts the
        // jobs, which is how the cancelled dialog is shown to start none: the count stays 1.
        Printing::setJobStartHook([&](QPrinter& p) {
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(out.filePath(QStringLiteral("page%1.pdf").arg(++jobs)));
        });
        frmMain* w = show({sample("html-only.eml")});
        QVERIFY(w);
        // The button is reached by its position, and the check of its text catches a change in the
        // toolbar's order.
        QAction* print = w->Toolbar1Buttons[7];
        QCOMPARE(print->text(), QString("Print"));
        QVERIFY(print->isEnabled());
        // The answer has to be queued before trigger(), because the dialog is shown and answered
        // inside that call.
        dialogs.answerPrint(1);
        print->trigger();
        QVERIFY(dialogs.verify());
        QCOMPARE(jobs, 1);
        const QString text = pdfText(out.filePath("page1.pdf"));
        QVERIFY2(text.contains(QString::fromUtf8("Caf\u00e9 news")) && text.contains("A long line that goes on"),
                 qPrintable(text));
        QCOMPARE(dialogs.messages(), QStringList());

        // A cancelled print dialog prints nothing and says nothing.
        dialogs.cancelPrint();
        print->trigger();
        QVERIFY(dialogs.verify());
        QCOMPARE(jobs, 1);
        QCOMPARE(dialogs.messages(), QStringList());
    }

    void closingTheWindowReleasesThePageBeforeItsProfile()
    {
        // A message handler is a plain function pointer, so the lambda can capture nothing and
        // needs a static list. That list outlives the test and is therefore cleared first.
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            warnings << m;
        });
        {
            ScriptedDialogs dialogs;
            frmMain* w = show({sample("plain.eml")});
            QVERIFY(w);
            QVERIFY(pageShown(w));
            TestSupport::closeAllWindows();
            // Objects given to deleteLater() go only when their deferred delete event is
            // delivered. Sending it here destroys page and profile while the handler is still
            // collecting.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        qInstallMessageHandler(previous);
        // Qt WebEngine prints this text when a profile is released while a page still uses it.
        for (const QString& m : warnings)
            QVERIFY2(!m.contains("Release of profile requested"), qPrintable(m));
    }

    void printWhileThePageLoads()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("plain.eml")});
        QVERIFY(w);
        w->brwWebBrowserView->Navigate(tempPath("html.htm"));
        // No event is processed between Navigate() and this call, so the page is still loading
        // when the command runs.
        w->Toolbar1Buttons[7]->trigger();
        QCOMPARE(dialogs.messages(), QStringList({"The Print command is currently disabled."}));
        QVERIFY(dialogs.verify()); // no print dialog was shown
        QVERIFY(pageShown(w));
    }
};

QUILLET_TEST_MAIN(TestBrowser)
#include "tst_browser.moc"
