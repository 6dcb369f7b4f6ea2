// The browser view in the real main window: links followed inside the view until
// the user clicks into it and handed to the desktop after, no remote request and
// no script for any page, and the toolbar's "Print" of the shown page.
#include "TestMain.h"
#include "tst_viewer_support.h"

#include "app/MailStuff.h"
#include "platform/printer/Printer.h"

#include <QAction>
#include <QPrinter>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace ViewerSupport;
using TestSupport::ScriptedDialogs;

namespace {

QStringList g_opened;
void recordOpen(const QString& target) { g_opened << target; }

QString pageFile(frmMain* w) { return QFileInfo(w->brwWebBrowserView->url().toLocalFile()).fileName(); }

// A loopback HTTP server that counts the connections made to it.
class CountingServer : public QTcpServer {
public:
    CountingServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                ++connections;
                s->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok");
                s->disconnectFromHost();
            }
        });
    }
    int connections = 0;
};

QString pdfText(const QString& pdf)
{
    QProcess p;
    p.start("pdftotext", {"-layout", pdf, "-"});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString pageText(frmMain* w)
{
    QString text;
    bool done = false;
    w->brwWebBrowserView->page()->toPlainText([&](const QString& t) {
        text = t;
        done = true;
    });
    QTest::qWaitFor([&] { return done; }, 10000);
    return text;
}

// Clicks into the page at a point of the view, as the user does.
void clickInto(frmMain* w, QPoint at)
{
    QWidget* target = w->brwWebBrowserView->focusProxy() ? w->brwWebBrowserView->focusProxy() : w->brwWebBrowserView;
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
}

} // namespace

class TestBrowser : public QObject {
    Q_OBJECT

    frmMain* show(const QList<QString>& messages)
    {
        makeUser(messages);
        frmMain* w = logIn();
        if (w) {
            w->show();
            w->activateWindow();
            w->lsvMailHeader->setFocus();
            QTest::qWait(300); // the first frame of the page
        }
        return w;
    }

private slots:
    void init()
    {
        TestSupport::startLoginCase();
        g_opened.clear();
        MailStuff::setShellOpenHook(recordOpen);
    }
    void cleanup()
    {
        MailStuff::setShellOpenHook(nullptr);
        Printing::setJobStartHook(nullptr);
        TestSupport::endCase();
    }

    void linkAfterClickingIntoThePage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("page");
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
        QVERIFY(!w->UserNavigating);
        clickInto(w, at);
        QTRY_COMPARE_WITH_TIMEOUT(g_opened, QStringList({opened}), 10000);
        QVERIFY(w->UserNavigating);
        QTest::qWait(300);
        QCOMPARE(pageFile(w), page);
        QVERIFY(!w->brwWebBrowserView->Busy());
        QVERIFY(dialogs.verify());
    }

    void navigationsOfThePageItself_data()
    {
        QTest::addColumn<int>("delay");
        QTest::addColumn<bool>("focusFirst");
        QTest::newRow("before the focus: followed in the view") << 0 << false;
        QTest::newRow("after the focus: to the desktop") << 2 << true;
    }
    void navigationsOfThePageItself()
    {
        QFETCH(int, delay);
        QFETCH(bool, focusFirst);
        ScriptedDialogs dialogs;
        QTemporaryDir dir;
        const QString target = dir.filePath("target.htm");
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("<html><body>Arrived</body></html>");
        }
        const QString url = QUrl::fromLocalFile(target).toString();
        QString message = sample("viewer/refresh.eml");
        message.replace("content=\"0;", QStringLiteral("content=\"%1;").arg(delay)).replace("REFRESH_TARGET", url);
        frmMain* w = show({message});
        QVERIFY(w);
        if (focusFirst) {
            clickInto(w, QPoint(300, 200));
            QTRY_VERIFY(w->UserNavigating);
            QTRY_COMPARE_WITH_TIMEOUT(g_opened, QStringList({url}), 10000);
            QCOMPARE(pageFile(w), QString("htmltrue.htm"));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(w->brwWebBrowserView->url().toString(), url, 10000);
            QVERIFY(g_opened.isEmpty());
            QVERIFY(!w->UserNavigating);
        }
    }

    void noRemoteRequestAndNoScript()
    {
        ScriptedDialogs dialogs;
        CountingServer server;
        QVERIFY(server.isListening());
        QString message = sample("viewer/remote.eml");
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
        probe.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(probe.waitForConnected(5000));
        QTRY_COMPARE(server.connections, 1);
    }

    void printingThePage()
    {
        ScriptedDialogs dialogs;
        QTemporaryDir out;
        int jobs = 0;
        Printing::setJobStartHook([&](QPrinter& p) {
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(out.filePath(QStringLiteral("page%1.pdf").arg(++jobs)));
        });
        frmMain* w = show({sample("html-only.eml")});
        QVERIFY(w);
        QAction* print = w->Toolbar1Buttons[7];
        QCOMPARE(print->text(), QString("Print"));
        QVERIFY(print->isEnabled());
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
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        qInstallMessageHandler(previous);
        for (const QString& m : warnings)
            QVERIFY2(!m.contains("Release of profile requested"), qPrintable(m));
    }

    void printWhileThePageLoads()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("plain.eml")});
        QVERIFY(w);
        w->brwWebBrowserView->Navigate(tempPath("html.htm"));
        w->Toolbar1Buttons[7]->trigger();
        QCOMPARE(dialogs.messages(), QStringList({"The Print command is currently disabled."}));
        QVERIFY(dialogs.verify()); // no print dialog was shown
        QVERIFY(pageShown(w));
    }
};

QUILLET_TEST_MAIN(TestBrowser)
#include "tst_browser.moc"
