// The program's files on an installation shared by several people: after a log-in,
// a fetch and a send every file the program made is its owner's only, and a signal
// that ends the program takes the decrypted work files with it. The program runs
// in a child process (this executable started again with QUILLET_PRIVATE_CHILD
// set) that starts as the program does; this process looks at the files with
// stat and sends the signal.
#include "TestMain.h"
#include "LoginFixture.h"
#include "MailStoreFixture.h"
#include "Modal.h"
#include "ProgramDirFixture.h"
#include "ScriptedDialogs.h"
#include "servers/DovecotServer.h"
#include "servers/SmtpServer.h"

#include "app/Forms.h"
#include "app/AppEnd.h"
#include "app/PrivateFiles.h"
#include "base/ProgramDir.h"
#include "app/Settings.h"
#include "app/State.h"
#include "compose/frmNewMail.h"
#include "compose/frmSendingMail.h"
#include "mainwin/frmMain.h"
#include "platform/mail/MailControl.h"
#include "retrieve/frmMailStatus.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

using TestSupport::DovecotServer;
using TestSupport::SmtpServer;

namespace {

// An HTML message with an inline picture: the viewer writes both into temp/.
const QByteArray kMessage =
    "From: Bob <bob@example.net>\r\nTo: ann@example.org\r\nSubject: Private\r\n"
    "Date: Thu, 23 Jul 1998 14:05:33 -0400\r\nMessage-ID: <private@x>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/html; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
    "<html><body><p>Account number 12345</p><img src=\"cid:pic@x\"></body></html>\r\n"
    "--b1\r\nContent-Type: image/gif\r\nContent-ID: <pic@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7\r\n--b1--\r\n";

bool waitFor(const std::function<bool()>& done, int ms = 30000)
{
    return QTest::qWaitFor(done, ms);
}

void say(const QByteArray& line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

// ------------------------------------------------------------ the child

int childMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    App::guardSessionFiles(); // as the program starts
    App::setEndHook([](int) {});
    TestSupport::installModalGuard();
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, App::programFile("system-config"));
    TestSupport::ScriptedDialogs dialogs; // boxes answer by themselves

    TestSupport::loadLoginWindow();
    TestSupport::makeMailDatabase(App::programFile("ann.qdt"), "pw", [](const Db::DatabasePtr& db) {
        TestSupport::addAccount(db, {"ann@example.org"});
        TestSupport::addFolders(db, {"Inbox"});
        TestSupport::addEmails(db, {{"Inbox", "bob@example.net", "07/23/98     14:05", "Kept",
                                     QString::fromLatin1(kMessage), 1}});
        TestSupport::editConfig(db, [](Db::Recordset& c) {
            c.setField("Network", 1);
            c.setField("MailBoxTotal", 1);
            c.setField("Selected", QString("r0"));
            c.setField("PlayWave", 0);
            c.setField("LastFolder", 4);
            c.setField("DefaultSend", QString("ann@example.org"));
        });
    });
    TestSupport::addLoginRow("ann", "pw", 0, "ann.qdt");
    frmMain* w = TestSupport::logIn("ann", "pw");
    if (!w)
        return 3;

    // A fetch.
    Forms::get<frmMailStatus>()->mMail1->setPop3Port(quint16(qEnvironmentVariableIntValue("QUILLET_POP_PORT")));
    w->mnuGetMail->trigger();
    if (qEnvironmentVariableIsSet("QUILLET_PRIVATE_DURING_FETCH")) {
        // The signal comes while messages are still arriving.
        if (!waitFor([] { return Globals::MailState != Globals::mailStateIdle; }, 10000))
            return 8;
        say("go");
        return app.exec();
    }
    if (!waitFor([] {
            return Forms::isLoaded<frmMailStatus>()
                   && Forms::get<frmMailStatus>()->lblStatus->text() == "Mail Retrieval Completed"
                   && Globals::MailState == Globals::mailStateIdle;
        }))
        return 4;

    // A forward, sent.
    const auto forward = [w] {
        w->mnuForward->trigger();
        frmNewMail* c = Forms::isLoaded<frmNewMail>() ? Forms::get<frmNewMail>() : nullptr;
        if (c)
            c->txtSendTo->setText("carl@example.net");
        return c;
    };
    frmNewMail* c = forward();
    if (!c)
        return 5;
    Forms::get<frmSendingMail>()->mMail1->setSmtpPort(quint16(qEnvironmentVariableIntValue("QUILLET_SMTP_PORT")));
    c->mnuSendNow->trigger();
    if (!waitFor([] { return Globals::MailState == Globals::mailStateIdle && !Forms::isLoaded<frmSendingMail>(); }))
        return 6;
    say("forward kept after sending: " + QByteArray(QFile::exists(App::programFile("fwd.mml")) ? "yes" : "no"));

    // A second forward stays open, and the message stays shown, until the signal.
    if (!forward())
        return 7;
    say("go");
    return app.exec();
}

QString modeText(uint mode) { return QString::number(mode & 07777, 8); }

// This test program run again as the child, with `vars` added to its environment;
// killed if it still runs when this ends.
struct Child : QProcess {
    explicit Child(const QList<std::pair<QString, QString>>& vars)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUILLET_PRIVATE_CHILD", "1");
        for (const auto& [name, value] : vars)
            env.insert(name, value);
        setProcessEnvironment(env);
        setStandardErrorFile(QProcess::nullDevice()); // the engine's start-up chatter
        start(QCoreApplication::applicationFilePath(), {});
    }
    ~Child() override
    {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished(10000);
        }
    }
    // What it wrote up to the "go" line with which it says it is ready (all it
    // wrote, when it ended or went quiet first).
    QByteArray untilGo()
    {
        QByteArray out;
        while (!out.contains("go\n") && state() == QProcess::Running && waitForReadyRead(60000))
            out += readAllStandardOutput();
        return out;
    }
};

} // namespace

class TestPrivate : public QObject {
    Q_OBJECT

private slots:
    void filesArePrivateAndASignalTakesTheWorkFiles_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    // The program itself, ended by a signal while its first window (the licence)
    // is up: the work files an earlier run left go at the start, those of this run
    // with the signal, and the licence is not taken as accepted.
    void theProgramEndsOnASignalAtItsFirstWindow_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void theProgramEndsOnASignalAtItsFirstWindow()
    {
        QFETCH(int, sig);
        const QString home = TestSupport::freshProgramDir();
        const auto plant = [&](const QString& name) {
            QFile f(home + '/' + name);
            return f.open(QIODevice::WriteOnly) && f.write("decrypted mail") > 0;
        };
        QVERIFY(QDir().mkdir(home + "/temp"));
        QVERIFY(plant("temp/htmltrue.htm") && plant("fwd.mml"));
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUILLET_HOME", home);
        program.setProcessEnvironment(env);
        program.setStandardErrorFile(QProcess::nullDevice());
        program.start(QStringLiteral(QUILLET_PROGRAM), {});
        QVERIFY(program.waitForStarted(10000));
        const auto stop = qScopeGuard([&] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished(10000);
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(home + "/temp/htmltrue.htm") && !QFile::exists(home + "/fwd.mml"), 20000);
        QTest::qWait(1500); // the licence window is up
        QCOMPARE(program.state(), QProcess::Running);
        QVERIFY(plant("temp/textm.txt") && plant("fwd.mml"));
        ::kill(pid_t(program.processId()), sig);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 128 + sig);
        QCOMPARE(QDir(home + "/temp").entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
        QVERIFY(!QFile::exists(home + "/fwd.mml"));
        QVERIFY(!App::Settings::licenseAccepted());
    }

    // A signal in the middle of a fetch still ends the program cleanly: the work
    // files go, and the store opens again with every message it had.
    void aSignalDuringAFetchEndsCleanly()
    {
        const QString home = TestSupport::freshProgramDir();
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        const QByteArray filler = QByteArray(70, 'x') + "\r\n";
        for (int i = 0; i < 40; ++i) {
            QByteArray m = "From: Bob <bob@example.net>\r\nTo: ann@example.org\r\nSubject: Bulk " + QByteArray::number(i)
                           + "\r\nMessage-ID: <bulk" + QByteArray::number(i) + "@x>\r\n\r\n";
            while (m.size() < 200000)
                m += filler;
            pop.addMessage("ann", m);
        }
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        Child child({{"QUILLET_PRIVATE_DURING_FETCH", "1"},
                     {"QUILLET_HOME", home},
                     {"QUILLET_POP_PORT", QString::number(pop.port())}});
        QVERIFY(child.waitForStarted(10000));
        const QByteArray out = child.untilGo();
        QVERIFY2(out.contains("go\n"), qPrintable(QString("child said: %1, exit %2").arg(QString(out)).arg(child.exitCode())));
        QVERIFY(QDir(home + "/temp").entryList(QDir::Files).size() >= 1);
        ::kill(pid_t(child.processId()), SIGTERM);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 128 + SIGTERM);
        QCOMPARE(QDir(home + "/temp").entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
        Db::DatabasePtr db = Db::Database::open(home + "/ann.qdt", "pw");
        const int stored = db->openTable("Email")->RecordCount();
        QVERIFY(stored >= 1); // the message stored before the fetch
        QTest::qWait(200);   // the server sees the cut connection
        QVERIFY(pop.messageCount("ann") + stored - 1 >= 40); // nothing lost on the way
        db->close();
    }

    void filesArePrivateAndASignalTakesTheWorkFiles()
    {
        QFETCH(int, sig);
        const QString home = TestSupport::freshProgramDir();
        // Files the test made itself, with their own modes.
        QStringList ours{"license.txt", "ditty1.wav", "quillet.hlp"};
        for (const QString& dir : {QString("system-config")})
            for (QDirIterator it(home + '/' + dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                 QDirIterator::Subdirectories);
                 it.hasNext();)
                ours << QDir(home).relativeFilePath(it.next());
        ours << "system-config";
        // What an earlier run that was killed left behind.
        QVERIFY(QDir().mkdir(home + "/temp", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        for (const char* name : {"temp/htmltrue.htm", "fwd.mml"}) {
            QFile f(home + '/' + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("LEFT BY AN EARLIER RUN");
        }

        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addMessage("ann", kMessage);
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));

        Child child({{"QUILLET_HOME", home},
                     {"QUILLET_POP_PORT", QString::number(pop.port())},
                     {"QUILLET_SMTP_PORT", QString::number(smtp.port())}});
        QVERIFY(child.waitForStarted(10000));
        const QByteArray out = child.untilGo();
        QVERIFY2(out.contains("go\n"), qPrintable(QString("child said: %1, exit %2").arg(QString(out)).arg(child.exitCode())));
        QVERIFY2(out.contains("forward kept after sending: no\n"), out.constData());
        QCOMPARE(pop.messageCount("ann"), 0);
        QCOMPARE(smtp.received().size(), 1);

        // Every file and folder the program made: readable by its owner only.
        QStringList made, wrong;
        for (QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            const QString rel = QDir(home).relativeFilePath(path);
            if (ours.contains(rel))
                continue;
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            const uint want = S_ISDIR(st.st_mode) ? 0700 : 0600;
            made << rel;
            if ((st.st_mode & 07777) != want)
                wrong << rel + " " + modeText(st.st_mode);
        }
        made.sort();
        for (const char* expected : {"qx.qdt", "ann.qdt", "quillet.ini", "temp", "temp/htmltrue.htm", "fwd.mml"})
            QVERIFY2(made.contains(expected), qPrintable(expected + QString(" missing from ") + made.join(", ")));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
        QVERIFY2(QDir(home + "/temp").entryList(QDir::Files).size() >= 2, qPrintable(made.join(", ")));
        const auto contents = [&](const QString& name) {
            QFile f(home + '/' + name);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QVERIFY(!contents("temp/htmltrue.htm").contains("EARLIER RUN"));
        QVERIFY(contents("temp/htmltrue.htm").contains("Account number 12345"));
        QVERIFY(!contents("fwd.mml").contains("EARLIER RUN"));

        // The signal: the program ends by itself, and the decrypted mail goes with it.
        ::kill(pid_t(child.processId()), sig);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 128 + sig);
        QCOMPARE(QDir(home + "/temp").entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
        QVERIFY(!QFile::exists(home + "/fwd.mml"));
        QVERIFY(QFile::exists(home + "/ann.qdt"));
    }
};

QUILLET_TEST_MAIN_WITH_CHILD(TestPrivate, "QUILLET_PRIVATE_CHILD", childMain)

#include "tst_private.moc"
