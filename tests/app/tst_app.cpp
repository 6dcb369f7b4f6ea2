// Shared utilities: the error log, the version text, opening links, the state
// reset and the failure forms.
#include "ScriptedDialogs.h"
#include "TestMain.h"
#include "base/AppError.h"
#include "app/Failure.h"
#include "app/MailStuff.h"
#include "base/ProgramDir.h"
#include "app/Forms.h"
#include "app/State.h"
#include "platform/dialogs/Dialogs.h"

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <stdexcept>
#include <QTimer>

#include <QDate>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

// Checks the shared utilities by what they leave behind: text in Errlog.txt, values in Globals,
// recorded or scripted message boxes, and the output of a started program. init gives the tests a
// fresh program directory and process-start globals, so a test can compare a whole log file or a
// starting value exactly. The window tests run real event loops and wait for activation events,
// while the failure tests replace the user with ScriptedDialogs. g_opened is filled by the hook in
// the link test, which clears it first and takes the hook off afterwards.
static QStringList g_opened;

// A window of ours that counts its activation handlers.
class frmCounting : public QDialog, public FormBase {
    Q_OBJECT
public:
    // Both counts only grow, so a test compares running totals: a window that is left and comes
    // back stands at 2 activations, not 1.
    int activations = 0;
    int deactivations = 0;
    void Form_Activate() override { ++activations; }
    void Form_Deactivate() override { ++deactivations; }
};

class TestApp : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Qt Test calls init before each test function and again for each data row, so no row sees
        // the log or globals of the one before.
        TestSupport::freshProgramDir();
        Globals::ResetToProcessStart();
    }

    void logErrorWritesSixLinesAndAppends()
    {
        MailStuff::LogError("frmMain.Form_Load", "Item not found in this collection.", 3265);
        QFile f(App::programFile("Errlog.txt"));
        QVERIFY(f.exists());
        // An empty description must still give its line, ending in the space after the colon, and
        // the negative number must come out signed.
        MailStuff::LogError("MailStuff.ReadMailConfig", "", -2147467259);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        const QString date = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
        // Comparing the whole file shows that the second call added its six lines after the first
        // six and that every line ends in CR LF. The date is in the system locale's short form, so
        // the expected text is built at run time.
        const QByteArray expected = (date + "\r\nQuillet Tarnel Edition\r\n1.0.48\r\nModule: frmMain.Form_Load\r\n"
                                            "Err.Description: Item not found in this collection.\r\nErr.#: 3265\r\n" +
                                     date + "\r\nQuillet Tarnel Edition\r\n1.0.48\r\nModule: MailStuff.ReadMailConfig\r\n"
                                            "Err.Description: \r\nErr.#: -2147467259\r\n")
                                        .toUtf8();
        QCOMPARE(data, expected);
    }

    void logErrorIntoUnwritableDirectoryIsSilent()
    {
        // The directory does not exist, so the log file cannot be created there.
        qputenv("QUILLET_HOME", "/nonexistent/quillet");
        MailStuff::LogError("x", "y", 1); // must neither throw nor crash
        QVERIFY(!QFile::exists("/nonexistent/quillet/Errlog.txt"));
        TestSupport::freshProgramDir();
    }

    void versionString_data()
    {
        QTest::addColumn<int>("flag");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "Version 1.0";
        QTest::newRow("1") << 1 << "Version 1.0.48";
        // 2 and -1 are nonzero yet give the short text: only the exact value 1 adds the third
        // part.
        QTest::newRow("2") << 2 << "Version 1.0";
        QTest::newRow("-1") << -1 << "Version 1.0";
    }
    void versionString()
    {
        // QFETCH needs the very type the column was declared with, so the flag is fetched as int
        // and narrowed only for the call.
        QFETCH(int, flag);
        QFETCH(QString, text);
        QCOMPARE(MailStuff::GetVersionString(int16_t(flag)), text);
    }

    void shellOpenPassesTargetUntouched()
    {
        g_opened.clear();
        MailStuff::setShellOpenHook([](const QString& t) { g_opened << t; });
        // The space, quotes, ampersand and semicolon would show any splitting, quoting or encoding
        // on the way; the hook must get one unchanged string.
        MailStuff::ShellOpen(nullptr, "https://example.org/a b?x=1&y=\"2\"; rm -rf /");
        MailStuff::setShellOpenHook(nullptr);
        QCOMPARE(g_opened, QStringList{"https://example.org/a b?x=1&y=\"2\"; rm -rf /"});
    }

    void programDirFollowsEnvironment()
    {
        const QString dir = TestSupport::ProgramDirFixture::current()->path();
        QCOMPARE(App::programDir(), dir);
        QCOMPARE(App::programFile("qx.qdt"), dir + "/qx.qdt");
    }

    void resetGlobalsGivesLogOutValues()
    {
        using namespace Globals;
        AccountRealName = {"a", "b", "c"};
        AccountDeleteMessage = {1, 1};
        SelectedAccounts = {0, 2, 3};
        CurrentAccount = 5;
        CurrentFolderNode = 9;
        Network = 0;
        NoDuplicates = 1;
        CRLF = "\r\n";
        UserMailDBPath = "/x/y.qdt";
        UserMailDBPassword = "secret";
        MailState = mailStateTransfer;
        LinkCaptions = {"a.txt", "b.txt"};
        MailStuff::ResetGlobals();
        // After the reset a list holds one blank element rather than none: the three names become
        // a single empty string, and SelectedAccounts goes from {0, 2, 3} to {0}.
        QCOMPARE(AccountRealName, QList<QString>{QString()});
        QCOMPARE(AccountDeleteMessage, QList<int16_t>{0});
        QCOMPARE(SelectedAccounts, QList<int16_t>{0});
        QCOMPARE(LinkCaptions, QList<QString>{QString()});
        QCOMPARE(BookName.size(), 1);
        QCOMPARE(CurrentAccount, int16_t(1));
        QCOMPARE(CurrentFolderNode, int16_t(1));
        QCOMPARE(Network, int16_t(1));
        QCOMPARE(MailState, int16_t(mailStateIdle));
        QCOMPARE(SigDir, App::programDir());
        QCOMPARE(UserMailDBPath, App::programDir());
        QVERIFY(UserMailDBPassword.isEmpty());
        // kept
        QCOMPARE(NoDuplicates, int16_t(1));
        QCOMPARE(CRLF, QString("\r\n"));
    }

    // Relies on init alone. Unlike the state after ResetGlobals, the lists are empty,
    // CurrentAccount and Network are 0 instead of 1, and the database path is empty instead of the
    // program directory.
    void processStartValuesHaveNoElements()
    {
        using namespace Globals;
        QVERIFY(AccountRealName.isEmpty());
        QVERIFY(SelectedAccounts.isEmpty());
        QCOMPARE(CurrentAccount, int16_t(0));
        QCOMPARE(Network, int16_t(0));
        QVERIFY(UserMailDBPath.isEmpty());
    }

    void messageBoxesAreNoActivation()
    {
        frmCounting* w = Forms::get<frmCounting>();
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTRY_COMPARE(w->activations, 1);
        // A real message box over the window, closed once it is up.
        QTimer::singleShot(200, [] {
            // Runs inside the event loop of the box, which blocks this test until it is closed;
            // the timer therefore has to be set before msgBox is called.
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        QCOMPARE(Dialogs::msgBox("Folders have been compacted."), int(Dialogs::vbOK));
        w->activateWindow(); // what a window manager does once the box is gone
        QVERIFY(QTest::qWaitForWindowActive(w));
        // Gives late events time to arrive; without the pause the unchanged counts could pass
        // before a wrong handler call had run.
        QTest::qWait(100);
        QCOMPARE(w->deactivations, 0);
        QCOMPARE(w->activations, 1);
        // Another window of ours does count.
        QDialog other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTRY_COMPARE(w->deactivations, 1);
        other.close();
        w->activateWindow();
        QTRY_COMPARE(w->activations, 2);
        Forms::unload(w);
    }

    void failureForms()
    {
        TestSupport::ScriptedDialogs dialogs;
        int steps = 0;
        // Each wrapper returns true only when its step ends without throwing. They differ in what
        // becomes of the error: ignored shows nothing, logged writes to Errlog.txt, shown and
        // boxed put their prefix before the message in a box.
        QVERIFY(!Failure::ignored([&] { ++steps; throw AppError(1, "one"); }));
        QVERIFY(Failure::ignored([&] { ++steps; }));
        QVERIFY(!Failure::logged("frmTest.Step", [&] { throw AppError(3024, "Could not find file 'x'."); }));
        QVERIFY(!Failure::shown("Error compacting folders. ", [&] { throw AppError(58, "File already exists"); }));
        QVERIFY(!Failure::boxed("Error: ", [&] { throw std::runtime_error("boom"); }));
        // Both ignored steps ran once, the throwing one up to its throw.
        QCOMPARE(steps, 2);
        QCOMPARE(dialogs.messages(), (QStringList{"Error compacting folders. File already exists", "Error: boom"}));
        QCOMPARE(dialogs.shown.first().title, QString("Quillet Tarnel Edition"));
        QFile log(App::programFile("Errlog.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY(text.contains("Module: frmTest.Step\r\nErr.Description: Could not find file 'x'.\r\nErr.#: 3024\r\n"));
        QVERIFY(dialogs.verify());
    }

    void handlerCatchesWhateverIsThrown_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("AppError") << 0 << "Could not find file 'x'.";
        QTest::newRow("std::exception") << 1 << "boom";
        // An int or an unrelated class carries no message text, so a fixed sentence stands in for
        // it.
        QTest::newRow("an int") << 2 << "An unexpected failure occurred.";
        QTest::newRow("another class") << 3 << "An unexpected failure occurred.";
    }
    void handlerCatchesWhateverIsThrown()
    {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        struct NotAnException {};
        TestSupport::ScriptedDialogs dialogs;
        QPushButton button;
        // The handler has to stop every exception itself, since Qt does not support one passing
        // from a slot through its signal code.
        QObject::connect(&button, &QPushButton::clicked, &button, Failure::handler("frmTest.cmdThrow_Click", [kind] {
            switch (kind) {
            case 0: throw AppError(3024, "Could not find file 'x'.");
            case 1: throw std::runtime_error("boom");
            case 2: throw 42;
            default: throw NotAnException{};
            }
        }));
        // click() calls the slot directly, so the box and the log entry are complete when it
        // returns.
        button.click();
        QCOMPARE(dialogs.messages(), QStringList{shown});
        QFile log(App::programFile("Errlog.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY2(text.contains("Module: frmTest.cmdThrow_Click\r\nErr.Description: " + shown), qPrintable(text));
    }

    void withoutADesktopSessionTheProgramSaysSo()
    {
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too, because a value inherited from the test run could let the
        // program start without a display.
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(v));
        env.insert("QUILLET_HOME", home.path());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUILLET_PROGRAM), {});
        QVERIFY(p.waitForFinished(30000));
        // A normal exit with a nonzero code means the program ended itself; an abort inside Qt
        // would count as a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY(p.exitCode() != 0);
        // The whole of stderr is compared, so an extra line from Qt would fail the test.
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()),
                 QString("Quillet needs a desktop session (X11 or Wayland, DISPLAY or WAYLAND_DISPLAY); on a machine "
                         "without one, run it as: xvfb-run ./quillet\n"));
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
    }

    void messageBoxShowsItsTextAsItStands()
    {
        // A name or a message's text inside a box is never taken for markup.
        const QString text = QStringLiteral("New user <b>Ann</b> &amp; co has been created.");
        QString shownText;
        // Qt::PlainText is 0, so the start value must differ, or a box that was never inspected
        // would pass.
        int format = -1;
        QTimer::singleShot(200, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shownText = box->text();
                // text() returns the string as it was set under any format, so only the format
                // shows that the tags are displayed literally.
                format = int(box->textFormat());
                box->close();
            }
        });
        QCOMPARE(Dialogs::msgBox(text), int(Dialogs::vbOK));
        QCOMPARE(shownText, text);
        QCOMPARE(format, int(Qt::PlainText));
    }
};

QUILLET_TEST_MAIN(TestApp)
#include "tst_app.moc"
