// The accounts window, the signature editor and the deletion of an account, driven
// through the real windows after a real log-in.
#include "TestMain.h"
#include "SettingsSupport.h"
#include "ScriptedDialogs.h"
#include "SqlcipherShell.h"
#include "servers/DovecotServer.h"
#include "servers/SmtpServer.h"

#include "app/Failure.h"
#include "compose/frmNewMail.h"
#include "compose/frmSendingMail.h"
#include "platform/dialup/ScriptedPhoneBook.h"
#include "platform/mail/MailControl.h"
#include "retrieve/frmMailStatus.h"
#include "settings/frmAccountOptions.h"
#include "settings/frmProgOptions.h"
#include "settings/frmSignature.h"
#include "store/MailDB.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

using namespace SettingsTest;
using TestSupport::DovecotServer;
using TestSupport::SmtpServer;
// Lets Qt's meta-type system carry this enum, so accountOnAnyPortFetchesAndSends can hold it as a
// column of its data table and fetch it back with QFETCH. The macro specializes a Qt template, so
// it has to stand outside the anonymous namespace below and ahead of the first addColumn that
// names the type.
Q_DECLARE_METATYPE(TestSupport::DovecotServer::Tls)
using TestSupport::ScriptedDialogs;

namespace {

// Ask for the window again after each opening. A closed window is no longer loaded in Forms, so a
// pointer from before the close must not be used any more; deleteAccount assigns its pointer anew
// for that reason.
frmAccountOptions* accountsWindow() { return Forms::get<frmAccountOptions>(); }

// "&Options" > "&Accounts", the window then made active as a user finds it.
frmAccountOptions* openAccounts(frmMain* w)
{
    // The action behind "Accounts" is named mnuMailBoxes. The one for the program options window
    // is mnuGeneral, so the two are easily mixed up.
    w->mnuMailBoxes->trigger();
    frmAccountOptions* a = accountsWindow();
    // The fallback call is needed because the window prepares itself in Form_Activate: with no
    // stored account, that is where it enters new-account mode. Tests that read the fields
    // straight after this helper depend on the activation having run.
    if (!QTest::qWaitForWindowActive(a, 2000))
        a->Form_Activate(); // a display without a window manager may not activate it
    return a;
}

// Replaces the text by key events, as a user would, so the window sees an edit and not a
// programmatic setText. An empty text leaves the box empty, because the old content is deleted
// before anything is typed; the signature tests use that to blank the POP server.
void type(QLineEdit* box, const QString& text)
{
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

// Types into the boxes without clicking them, since a click on the POP server or address box fills
// that box by itself. The name "Ann Other" differs from the "Ann" that makeUser stores, so a test
// can tell an added row from an existing one. The delete-message tick and the signature path are
// left as the window set them.
void fillNew(frmAccountOptions* a, const QString& address, const QString& pop = "pop.example.org")
{
    type(a->txtRealName, "Ann Other");
    type(a->txtUserName, "ann");
    type(a->txtPassword, "secret");
    type(a->txtSMTPServer, "smtp.example.org");
    type(a->txtPOPServer, pop);
    type(a->txtEmailAddress, address);
}

// The rows come in list order. Tests compare that order with the rows of Accounts and pass the
// same positions to setCurrentIndex.
QStringList comboRows(QComboBox* c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// The file is opened without text translation, so "\r\n" reaches the comparison as it was written.
// A file that can't be opened gives a marker text instead of an empty string, which keeps "not
// written" apart from "written empty" in a failed comparison.
QString readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

// Statements run on a store with the standard sqlcipher shell, as another tool would.
bool sqlite(const QString& path, const QString& password, const QStringList& statements)
{
    // Both callers run this between makeUser and logIn, so a trigger is already in place when the
    // program opens the store. Either a non-zero exit code or any error text counts as failure,
    // and the warning shows the reason that a bare QVERIFY on the result would hide.
    const TestSupport::ShellResult r = TestSupport::runSqlcipherShell(path, password, statements);
    if (r.exitCode != 0 || !r.errors.isEmpty())
        qWarning() << "sqlcipher:" << r.exitCode << r.errors;
    return r.exitCode == 0 && r.errors.isEmpty();
}

// How many Message-IDs the store has on record as downloaded by the account.
int downloadsOnRecord(const QString& address)
{
    // Reads the store of the logged-in user, so it can be called only after logIn(). The rows it
    // counts are the ones MailDB::RecordDownload adds.
    return Globals::UserMailDB->countWhere(MailDB::DownloadRecordTable(), "Account", address);
}

QTreeWidgetItem* folderNode(frmMain* w, const QString& name)
{
    for (int i = 0; i < w->tvwFolders->topLevelItemCount(); ++i)
        if (frmMain::FolderName(w->tvwFolders->topLevelItem(i)) == name)
            return w->tvwFolders->topLevelItem(i);
    return nullptr;
}

// One row for the Email table. The folder is stored exactly as given, including its case, and the
// subject stands both in its own field and in the raw message. Tests read the Subject column back
// to see which messages survived.
TestSupport::EmailRow mail(const QString& folder, const QString& subject)
{
    return {folder, "Sender <s@example.net>", "07/23/98     14:05", subject,
            "From: s@example.net\r\nSubject: " + subject + "\r\n\r\nBody\r\n"};
}

} // namespace

// Qt Test runs each private slot as a case, once per row of the matching _data slot. A case builds
// the store with makeUser, creates ScriptedDialogs, logs in, and then works the windows with
// clicks and keys. Answers to dialogs are queued before the click that raises them, because the
// dialog is answered while that click is still being handled. Results are checked in up to three
// places that must agree: the window, the tables of the store, and the values in Globals.
class TestAccounts : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Runs before each case and again before each data row, so no row starts with the user,
        // windows or dialogs of the one before it.
        SettingsTest::startCase();
    }
    void cleanup()
    {
        // Runs even when a QVERIFY has left the test function early. It also fails a case in which
        // a modal window appeared that the script didn't expect.
        SettingsTest::endCase();
    }

    // With no stored account, the window enters new-account mode by itself and counts the unsaved
    // account at once, so NumAccounts is 0 + 1 = 1. A second activation must leave it at 1, and
    // dropping the account must bring it back to 0.
    void noAccountOpensInNewAccountModeAtEachActivation()
    {
        makeUser({});
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        QCOMPARE(a->windowTitle(), QString("Email Account Options"));
        QVERIFY(a->isVisible());
        // isHidden() tells that the box itself was hidden. !isVisible() would also hold when just
        // its parent window was not shown.
        QVERIFY(a->cmbSelectAccount->isHidden());
        QVERIFY(!a->cmdNewAccount->isEnabled());
        // The same button reads "Cancel" while a new account is entered and "Close" once a stored
        // account is shown, so its caption tells the mode.
        QCOMPARE(a->cmdCancel->text(), QString("Cancel"));
        QVERIFY(a->cmdDone->isEnabled());
        QVERIFY(a->chkDeleteMessage->isChecked());
        QCOMPARE(a->focusWidget(), a->txtRealName);
        // Globals keeps its counts as int16_t, and the cast gives QCOMPARE the same type on both
        // sides.
        QCOMPARE(Globals::NumAccounts, int16_t(1));

        // Back from another window of the program: the fields are emptied again, and
        // the new account is still counted once.
        type(a->txtRealName, "half typed");
        // The two handlers are called directly, so the change of window doesn't depend on how the
        // display hands out focus.
        a->Form_Deactivate();
        a->Form_Activate();
        QCOMPARE(a->txtRealName->text(), QString());
        QCOMPARE(Globals::NumAccounts, int16_t(1));

        // Close drops the new account: the question, No, and the count goes back.
        dialogs.answerNo();
        // The No has to be queued before this click: the question is raised and answered inside
        // the click's own handling, and the window is gone when the call returns.
        QTest::mouseClick(a->cmdCancel, Qt::LeftButton);
        QCOMPARE(dialogs.messages(), QStringList{"Do you want to save your changes?"});
        QVERIFY(!Forms::isLoaded<frmAccountOptions>());
        QCOMPARE(Globals::NumAccounts, int16_t(0));
        QCOMPARE(column("Accounts", "EmailAddress"), QStringList());
        QVERIFY(dialogs.verify());
    }

    // Saves a new account whose folder name is already in use, then follows the result through the
    // Accounts, Folders and Config tables, the folder tree and the window itself.
    void newAccountIsStoredWithItsFolder()
    {
        // makeUser runs this function last, after it has written the accounts and the Config row,
        // and before anyone logs in.
        makeUser({}, {}, [](const Db::DatabasePtr& db) {
            // A folder of that name exists already, with two messages.
            TestSupport::addFolders(db, {"ann@example.org"});
            TestSupport::addEmails(db, {mail("ann@example.org", "one"), mail("ann@example.org", "two")});
        });
        // The stored row comes back damaged (no signature field), so the reload after
        // the save logs a failure while the typed password is in the window.
        QVERIFY(sqlite(App::programFile("ann.qdt"), "pw",
                       {"CREATE TRIGGER damage AFTER INSERT ON Accounts BEGIN "
                        "UPDATE Accounts SET SigFile = NULL WHERE __row = NEW.__row; END;"}));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        fillNew(a, "ann@example.org");
        // The box starts ticked for a new account, so one click clears it, and the stored
        // DeleteMessage is "0" below.
        tick(a->chkDeleteMessage); // unticked
        QTest::mouseClick(a->cmdDone, Qt::LeftButton);

        QCOMPARE(column("Accounts", "EmailAddress"), QStringList{"ann@example.org"});
        QCOMPARE(column("Accounts", "RealName"), QStringList{"Ann Other"});
        QCOMPARE(column("Accounts", "POPServer"), QStringList{"pop.example.org"});
        QCOMPARE(column("Accounts", "DeleteMessage"), QStringList{"0"});
        // Saving adds a folder row without regard to an existing one of the same name: three own
        // folders, the one added in the setup and the one from the save make five rows.
        QCOMPARE(column("Folders", "FolderName"),
                 QStringList({"Outbox", "Sent", "Trash", "ann@example.org", "ann@example.org"}));
        QCOMPARE(configValue("MaxAccounts").toInt(), 1);
        // Messages belong to a folder by its name alone, so both nodes of that name count the same
        // two messages.
        QCOMPARE(treeNodes(w), QStringList({"Outbox  (0)", "Sent  (0)", "Trash  (0)", "ann@example.org  (2)",
                                           "ann@example.org  (2)"}));
        // The window stays open and shows the stored account.
        QVERIFY(a->isVisible());
        QVERIFY(!a->cmbSelectAccount->isHidden());
        QCOMPARE(comboRows(a->cmbSelectAccount), QStringList{"ann@example.org"});
        QCOMPARE(a->txtRealName->text(), QString("Ann Other"));
        QCOMPARE(a->cmdCancel->text(), QString("Close"));
        // The flag must be back at 0 after the save, or Close would ask about changes that are
        // already stored.
        QCOMPARE(a->AccountChanged, int16_t(0));
        QCOMPARE(Globals::NumAccounts, int16_t(1));
        // Nothing changed since: Close asks nothing and keeps the new account counted.
        QTest::mouseClick(a->cmdCancel, Qt::LeftButton);
        QVERIFY(!Forms::isLoaded<frmAccountOptions>());
        QCOMPARE(Globals::NumAccounts, int16_t(1));
        QVERIFY(dialogs.shown.isEmpty());
        // The password is kept in the mail store only, also where a failure is logged.
        QVERIFY2(TestSupport::errlog().contains("MailStuff.ReadMailConfig"), qPrintable(TestSupport::errlog()));
        // This check means something only because the line before it proves that a failure was
        // logged while the password stood in the window. With an empty log it would hold for no
        // reason.
        QVERIFY(!TestSupport::errlog().contains("secret"));
    }

    // A store may have no Config row at all. The first save must then still leave one behind, with
    // the new address as DefaultSend and MaxAccounts at 1.
    void firstAccountWithoutConfigRowBecomesDefaultSender()
    {
        makeUser({}, {}, [](const Db::DatabasePtr& db) {
            // The row can be deleted here because makeUser has already written its Config
            // settings; the program then logs in to a store whose Config table is empty.
            auto c = db->openTable("Config");
            c->Delete();
        });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        fillNew(a, "ann@example.org");
        QTest::mouseClick(a->cmdDone, Qt::LeftButton);
        QCOMPARE(configValue("DefaultSend").toString(), QString("ann@example.org"));
        QCOMPARE(configValue("MaxAccounts").toInt(), 1);
    }

    void missingFieldIsNamedAndNothingIsLost_data()
    {
        // The column holds the object name of the box to leave empty, which the test looks up in
        // the window.
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("message");
        QTest::newRow("smtp") << "txtSMTPServer" << "Please fill in the SMTP Server before saving the account.";
        QTest::newRow("pop") << "txtPOPServer" << "Please fill in the POP Server before saving the account.";
        QTest::newRow("address") << "txtEmailAddress" << "Please fill in the Email Address before saving the account.";
    }
    void missingFieldIsNamedAndNothingIsLost()
    {
        QFETCH(QString, box);
        QFETCH(QString, message);
        makeUser({});
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        fillNew(a, "ann@example.org");
        // Looked up by object name, so a renamed box shows up here as null and not as a wrong
        // message further down.
        auto* empty = a->findChild<QLineEdit*>(box);
        QVERIFY(empty);
        // Emptied after fillNew has filled the other boxes, so the refusal can have just one
        // cause. The expected message must name this very box.
        empty->clear();
        QTest::mouseClick(a->cmdDone, Qt::LeftButton);
        QCOMPARE(dialogs.messages(), QStringList{message});
        QCOMPARE(column("Accounts", "EmailAddress"), QStringList());
        // The checks come before any write: a refused save must not leave a folder behind for an
        // account that doesn't exist.
        QCOMPARE(column("Folders", "FolderName"), QStringList({"Outbox", "Sent", "Trash"}));
        // Still in new-account mode with what was typed.
        QCOMPARE(a->NewAccountMode, int16_t(1));
        QCOMPARE(a->txtRealName->text(), QString("Ann Other"));
        // The focus goes to the box that needs filling, so the user can type at once.
        QCOMPARE(a->focusWidget(), empty);

        // Close, Yes: the save is refused again and the window stays open.
        dialogs.clear();
        // Yes sends Close through the same checks as Save. The recorded messages were cleared just
        // before, so the list below holds what this click raised: the question and then the
        // refusal. The window must stay, or the typed account would be lost.
        dialogs.answerYes();
        QTest::mouseClick(a->cmdCancel, Qt::LeftButton);
        QCOMPARE(dialogs.messages(), QStringList({"Do you want to save your changes?", message}));
        QVERIFY(Forms::isLoaded<frmAccountOptions>());
        QVERIFY(dialogs.verify());
    }

    void serverBoxRefusesWhatNoConnectCanUse_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // The closing hint names the scheme that fits the box, pop3s or smtps, so each box needs
        // its own text.
        const QString pop = ". Write it as host, host:port, [IPv6]:port or pop3s://host[:port].";
        const QString smtp = ". Write it as host, host:port, [IPv6]:port or smtps://host[:port].";
        // The rows stand at the edges of the rule. 65536 is one above the highest port and 0 one
        // below the lowest; then come an "@" in the host, a word in place of the port, and the
        // other protocol's scheme.
        QTest::newRow("POP port too high") << "txtPOPServer" << "mail.example.org:65536"
                                           << "The POP Server \"mail.example.org:65536\" cannot be used: its port must "
                                              "be a number from 1 to 65535" + pop;
        QTest::newRow("POP port 0") << "txtPOPServer" << "mail.example.org:0"
                                    << "The POP Server \"mail.example.org:0\" cannot be used: its port must be a "
                                       "number from 1 to 65535" + pop;
        QTest::newRow("POP not a host") << "txtPOPServer" << "user@mail.example.org"
                                        << "The POP Server \"user@mail.example.org\" cannot be used: it is not a host "
                                           "name or address" + pop;
        QTest::newRow("SMTP port not a number") << "txtSMTPServer" << "smtp.example.org:smtp"
                                                << "The SMTP Server \"smtp.example.org:smtp\" cannot be used: its port "
                                                   "must be a number from 1 to 65535" + smtp;
        // A scheme that doesn't belong to the box is not recognized as one. The whole text is then
        // judged as a host name and refused as such, not for its port.
        QTest::newRow("SMTP box with pop3s://") << "txtSMTPServer" << "pop3s://smtp.example.org"
                                                << "The SMTP Server \"pop3s://smtp.example.org\" cannot be used: it is "
                                                   "not a host name or address" + smtp;
    }
    void serverBoxRefusesWhatNoConnectCanUse()
    {
        QFETCH(QString, box);
        QFETCH(QString, text);
        QFETCH(QString, message);
        // Starts from a stored account, so there is an old value in the table that a refused save
        // could wrongly replace.
        makeUser(accounts(1));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        auto* server = a->findChild<QLineEdit*>(box);
        QVERIFY(server);
        const QString before = server->text();
        type(server, text);
        QTest::mouseClick(a->cmdDone, Qt::LeftButton);
        QCOMPARE(dialogs.messages(), QStringList{message});
        // Nothing stored; the window keeps what was typed, the box in focus.
        QCOMPARE(column("Accounts", box == "txtPOPServer" ? "POPServer" : "SMTPServer"), QStringList{before});
        QCOMPARE(server->text(), text);
        QCOMPARE(a->focusWidget(), server);
        // The edit still counts as unsaved after the refusal, so the user can correct the text and
        // press Save again, or be asked at Close.
        QCOMPARE(a->AccountChanged, int16_t(1));

        // Mended, it saves.
        dialogs.clear();
        // The POP text combines the harder forms: a scheme, an IPv6 address in brackets and a
        // port. The test starts no server, so Save judges the form of the text and needs no
        // connection.
        type(server, box == "txtPOPServer" ? "pop3s://[::1]:1995" : "smtp.example.org:587");
        QTest::mouseClick(a->cmdDone, Qt::LeftButton);
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.messages().join("|")));
        QCOMPARE(column("Accounts", box == "txtPOPServer" ? "POPServer" : "SMTPServer"), QStringList{server->text()});
    }

    // Covers the way from the typed server text to a real connection, for both ways of starting
    // TLS and for ports that the test servers choose.
    void accountOnAnyPortFetchesAndSends_data()
    {
        // %1: the server's port, as the user types it.
        QTest::addColumn<DovecotServer::Tls>("popTls");
        QTest::addColumn<QString>("popBox");
        QTest::addColumn<bool>("smtpImplicit");
        QTest::addColumn<QString>("smtpBox");
        QTest::newRow("STARTTLS, host:port") << DovecotServer::Tls::StartTls << "127.0.0.1:%1" << false
                                             << "localhost:%1";
        QTest::newRow("TLS from the start, pop3s:// and smtps://") << DovecotServer::Tls::Implicit
                                                                   << "pop3s://localhost:%1" << true
                                                                   << "smtps://127.0.0.1:%1";
    }
    void accountOnAnyPortFetchesAndSends()
    {
        QFETCH(DovecotServer::Tls, popTls);
        QFETCH(QString, popBox);
        QFETCH(bool, smtpImplicit);
        QFETCH(QString, smtpBox);
        // Both servers must be running before their port() is read for the text typed into the
        // window, and they have to outlive the retrieval and the sending at the end.
        DovecotServer pop(popTls);
        pop.addUser("ann", "annpw");
        pop.addMessage("ann", "From: Friend <f@example.net>\r\nTo: ann@example.org\r\nSubject: Over TLS\r\n"
                              "Date: Thu, 23 Jul 1998 14:05:33 -0400\r\nMessage-ID: <t@x>\r\n\r\nHello Ann\r\n");
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        SmtpServer::Options o;
        // An account has a single user name and password, so the SMTP server is given the same
        // pair as the POP server.
        o.user = "ann";
        o.password = "annpw";
        // Exactly one of the two options is set in each row: either TLS is required after a plain
        // start, or the connection begins with it. A message sent without TLS would fail in both.
        o.requireTls = !smtpImplicit;
        o.implicitTls = smtpImplicit;
        SmtpServer smtp(o);
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        // Both test CAs trusted, through the one file a user would name.
        QTemporaryDir dir;
        const QString ca = dir.filePath("ca.pem");
        {
            // The inner block closes the file, and so flushes it, before its path is handed on
            // through the environment.
            QFile out(ca);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // PEM certificates can simply be written one after another, so a single file serves
            // both servers.
            for (const QString& f : {pop.caFile(), smtp.caFile()}) {
                QFile in(f);
                QVERIFY(in.open(QIODevice::ReadOnly));
                out.write(in.readAll());
            }
        }
        // Set before the log-in, and so before the program makes its first TLS connection in this
        // case.
        qputenv("QUILLET_CA_FILE", ca.toLocal8Bit());
        // The guard also runs when a QVERIFY returns early. Without it, later cases in this
        // process would be pointed at a file that is removed along with the temporary directory.
        auto restore = qScopeGuard([] { qunsetenv("QUILLET_CA_FILE"); });

        makeUser({});
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        type(a->txtRealName, "Ann");
        type(a->txtUserName, "ann");
        type(a->txtPassword, "annpw");
        type(a->txtSMTPServer, smtpBox.arg(smtp.port()));
        type(a->txtPOPServer, popBox.arg(pop.port()));
        type(a->txtEmailAddress, "ann@example.org");
        tick(a->chkDeleteMessage); // keep mail on the server
        QTest::mouseClick(a->cmdDone, Qt::LeftButton);
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.messages().join("|")));
        QTest::mouseClick(a->cmdCancel, Qt::LeftButton);
        // The table keeps the text as typed, scheme and port included, because the later
        // connection is worked out from it.
        QCOMPARE(column("Accounts", "POPServer"), QStringList{popBox.arg(pop.port())});

        // Called by hand for the return from the accounts window to the main one, which a test
        // display may not signal.
        w->Form_Activate();
        w->mnuGeneral->trigger();
        frmProgOptions* opt = Forms::get<frmProgOptions>();
        // Saving an account doesn't choose it for retrieval. Without a selected mailbox, Get Mail
        // would stop with "Select Accounts to Retrieve First!".
        QTest::mouseClick(opt->cmdSelectAll, Qt::LeftButton);
        QTest::mouseClick(opt->cmdDone, Qt::LeftButton);

        w->mnuGetMail->trigger();
        // Retrieval runs on through the event loop after the menu action returns, so the test
        // polls for up to 15 seconds. It waits for the idle state as well as the label, since
        // sending must not begin while the retrieval is still winding up.
        QTRY_VERIFY_WITH_TIMEOUT(Forms::get<frmMailStatus>()->lblStatus->text() == "Mail Retrieval Completed" &&
                                     Globals::MailState == Globals::mailStateIdle,
                                 15000);
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.messages().join("|")));
        QCOMPARE(column("Email", "Subject"), QStringList{"Over TLS"});

        // And a message goes out through the account's SMTP server.
        for (QAction* act : w->Toolbar1->actions())
            if (act->data().toInt() == 2 && act->text() == QLatin1String("New")) {
                // The button is recognized by its data value together with its text. The loop
                // stops at the first match, so one compose window opens and not several.
                act->trigger();
                break;
            }
        QVERIFY(Forms::isLoaded<frmNewMail>());
        frmNewMail* c = Forms::get<frmNewMail>();
        // Chosen by address and not by position. An address that is not in the list would give -1,
        // leave the box without a selection and fail the sending.
        c->cmbAccountSelect->setCurrentIndex(c->cmbAccountSelect->findText("ann@example.org"));
        c->txtSendTo->setText("bob@example.net");
        c->txtSubject->setText("Reply over TLS");
        c->txtBody->setPlainText("Thanks");
        c->mnuSendNow->trigger();
        // Waits until the sending window has closed too, so that no window of this case is still
        // at work when the test ends.
        QTRY_VERIFY_WITH_TIMEOUT(Globals::MailState == Globals::mailStateIdle && !Forms::isLoaded<frmSendingMail>(),
                                 15000);
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.messages().join("|")));
        // The size is checked first because a failed QCOMPARE leaves the function; the accesses to
        // element 0 below rely on that.
        QCOMPARE(smtp.received().size(), 1);
        QVERIFY(smtp.received()[0].tls);
        QCOMPARE(smtp.received()[0].authUser, QString("ann"));
        QVERIFY(smtp.received()[0].data.contains("Subject: Reply over TLS"));
    }

    // A name pasted with a line break in it: Save keeps the name without its control
    // characters, and the message sent from the account has a From line of its own.
    void namesLoseTheirControlCharactersAtSave()
    {
        // A server with default options is enough here: the case is about the header lines that
        // arrive, not about how the connection is made.
        SmtpServer smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorText()));
        makeUser({});
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        fillNew(a, "ann@example.org");
        // fillNew put in an example host; the message has to reach the test server, so the box is
        // typed over with its address and port.
        type(a->txtSMTPServer, QString("127.0.0.1:%1").arg(smtp.port()));
        // Line breaks and control characters can't be brought in as typed text, so they come
        // through the clipboard. Selecting the old content first makes the paste replace it.
        const auto paste = [](QLineEdit* box, const QString& text) {
            QApplication::clipboard()->setText(text);
            box->setFocus();
            box->selectAll();
            QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        };
        paste(a->txtRealName, "Ann\r\nOther\x1b\x07");
        paste(a->txtUserName, "ann\r\nX-Injected: yes");
        QTest::mouseClick(a->cmdDone, Qt::LeftButton);
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.messages().join("|")));
        // The characters are dropped without a space in their place, so "Ann\r\nOther" followed by
        // two control characters becomes "AnnOther". The window shows the cleaned name as well,
        // not just the store.
        QCOMPARE(a->txtRealName->text(), QString("AnnOther"));
        QCOMPARE(column("Accounts", "RealName"), QStringList{"AnnOther"});
        // Only control characters go: the colon and the space are ordinary text and stay, which
        // matters for the Sender line below.
        QCOMPARE(column("Accounts", "UserName"), QStringList{"annX-Injected: yes"});
        QTest::mouseClick(a->cmdCancel, Qt::LeftButton);

        w->Form_Activate();
        for (QAction* act : w->Toolbar1->actions())
            if (act->data().toInt() == 2 && act->text() == QLatin1String("New")) {
                act->trigger();
                break;
            }
        QVERIFY(Forms::isLoaded<frmNewMail>());
        frmNewMail* c = Forms::get<frmNewMail>();
        c->cmbAccountSelect->setCurrentIndex(c->cmbAccountSelect->findText("ann@example.org"));
        c->txtSendTo->setText("bob@example.net");
        c->txtSubject->setText("Names");
        c->txtBody->setPlainText("Hello");
        c->mnuSendNow->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(Globals::MailState == Globals::mailStateIdle && !Forms::isLoaded<frmSendingMail>(),
                                 15000);
        QCOMPARE(smtp.received().size(), 1);
        QCOMPARE(smtp.received()[0].recipients, QStringList{"bob@example.net"});
        const QByteArray data = smtp.received()[0].data;
        // The two extra bytes keep the line end of the last header. Without them, a pattern that
        // ends in "\r\n" could not match a header standing last.
        const QByteArray head = data.left(data.indexOf("\r\n\r\n") + 2);
        QVERIFY2(!head.contains("\nOther") && !head.contains("\nX-Injected") && !head.contains('\x1b'), head.constData());
        // The leading "\r\n" in the pattern demands that the header begins a line of its own, and
        // the trailing one that nothing follows the address.
        QVERIFY2(head.contains("\r\nFrom: AnnOther <ann@example.org>\r\n"), head.constData());
        // A colon is not allowed in a bare display name, so this name is sent in quotes, while
        // "AnnOther" above needs none.
        QVERIFY2(head.contains("\r\nSender: \"annX-Injected: yes\" <ann@example.org>\r\n"), head.constData());
    }

    // The program's own folder names are no account address: refused at Save, for a
    // new account and for an edit, whatever their case.
    void ownFolderNameIsNoAddress_data()
    {
        // Inbox and Work are refused although the store made here has only Outbox, Sent and Trash
        // in its Folders table. The refusal therefore rests on the names themselves and not on the
        // folders that exist.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("edit");
        QTest::newRow("Inbox, new") << "Inbox" << false;
        QTest::newRow("outbox, new") << "outbox" << false;
        QTest::newRow("SENT, new") << "SENT" << false;
        QTest::newRow("Trash, edit") << "Trash" << true;
        QTest::newRow("wORK, edit") << "wORK" << true;
    }
    void ownFolderNameIsNoAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, edit);
        makeUser(accounts(1));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        if (edit)
            type(a->txtEmailAddress, address);
        else {
            // For a new account the window must first leave the stored one. For an edit the
            // address is typed over directly, so both ways into Save are covered.
            QTest::mouseClick(a->cmdNewAccount, Qt::LeftButton);
            fillNew(a, address);
        }
        QTest::mouseClick(a->cmdDone, Qt::LeftButton);
        QCOMPARE(dialogs.messages(),
                 QStringList{address + " is a folder name and cannot be an account's Email Address."});
        QCOMPARE(column("Accounts", "EmailAddress"), QStringList{"a0@example.org"});
        QCOMPARE(column("Folders", "FolderName"), QStringList({"Outbox", "Sent", "Trash"}));
        // The refusal must not change the mode. If a new account fell back to editing, the next
        // Save would rewrite a stored account.
        QCOMPARE(a->NewAccountMode, int16_t(edit ? 0 : 1));
        QCOMPARE(a->focusWidget(), a->txtEmailAddress);
    }

    // Switching accounts drops unsaved edits without a question, unlike closing the window, which
    // asks.
    void editsAreDroppedOnSwitchingAccounts()
    {
        makeUser(accounts(2));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        QCOMPARE(comboRows(a->cmbSelectAccount), QStringList({"a0@example.org", "a1@example.org"}));
        QCOMPARE(a->txtEmailAddress->text(), QString("a0@example.org"));
        // Save is disabled until a text box is edited. The typed name below enables it and sets
        // AccountChanged.
        QVERIFY(!a->cmdDone->isEnabled());
        type(a->txtRealName, "Changed");
        QVERIFY(a->cmdDone->isEnabled());
        QCOMPARE(a->AccountChanged, int16_t(1));

        // Choosing another row loads that account into the boxes. The loading itself must not
        // count as an edit, so AccountChanged is 0 afterwards.
        a->cmbSelectAccount->setCurrentIndex(1);
        QCOMPARE(a->txtEmailAddress->text(), QString("a1@example.org"));
        QCOMPARE(a->AccountChanged, int16_t(0));
        a->cmbSelectAccount->setCurrentIndex(0);
        // The typed name is gone when the first account is shown again, which proves that it was
        // not kept in memory either.
        QCOMPARE(a->txtRealName->text(), QString("Ann"));
        QTest::mouseClick(a->cmdCancel, Qt::LeftButton);
        // No question at Close, because switching has already cleared the change flag.
        QVERIFY(dialogs.shown.isEmpty());
        QCOMPARE(column("Accounts", "RealName"), QStringList({"Ann", "Ann"}));
    }

    void editedAccountIsRewrittenInPlace()
    {
        makeUser(accounts(3));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        // The middle one of three accounts is edited, so a write to the wrong position would show
        // in a neighbour on either side.
        a->cmbSelectAccount->setCurrentIndex(1);
        type(a->txtRealName, "Second");
        // The path is merely typed and nothing is written to it: Save stores it as it stands.
        type(a->txtSigFile, "/tmp/sig.txt");
        QTest::mouseClick(a->cmdDone, Qt::LeftButton);
        QCOMPARE(column("Accounts", "RealName"), QStringList({"Ann", "Second", "Ann"}));
        QCOMPARE(column("Accounts", "SigFile"), QStringList({"", "/tmp/sig.txt", ""}));
        // A changed address keeps the old folder: no folder row is added for an edit.
        QCOMPARE(column("Folders", "FolderName").size(), 3);
        // The list is shown from its first account again.
        QCOMPARE(a->cmbSelectAccount->currentIndex(), 0);
        // The lists in Globals are indexed from 0 like the combo box, and they must follow the
        // store after a save.
        QCOMPARE(Globals::AccountRealName.value(1), QString("Second"));
    }

    // Closing with unsaved changes asks first, and the answer decides what reaches the store. The
    // three rows are saving an edit, dropping an edit, and saving a change made with the check box
    // alone.
    void closeAsksBeforeDroppingChanges_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("tickOnly");
        QTest::newRow("yes saves") << true << false;
        QTest::newRow("no drops") << false << false;
        QTest::newRow("tick alone, yes") << true << true;
    }
    void closeAsksBeforeDroppingChanges()
    {
        QFETCH(bool, yes);
        QFETCH(bool, tickOnly);
        makeUser(accounts(1));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        if (tickOnly) {
            // The stored account has DeleteMessage 0, so one click means 1. It counts as a change
            // for the question at Close even though Save stays disabled.
            tick(a->chkDeleteMessage);
            QVERIFY(!a->cmdDone->isEnabled()); // a tick alone does not enable Save
        } else {
            type(a->txtRealName, "Renamed");
        }
        yes ? dialogs.answerYes() : dialogs.answerNo();
        // Escape has to take the same way out as the Close button, question included.
        QTest::keyClick(a, Qt::Key_Escape);
        QCOMPARE(dialogs.messages(), QStringList{"Do you want to save your changes?"});
        QVERIFY(!Forms::isLoaded<frmAccountOptions>());
        // With Yes after typing, the name becomes "Renamed". With No, or when just the box was
        // ticked, it stays "Ann".
        QCOMPARE(column("Accounts", "RealName"), QStringList{yes && !tickOnly ? "Renamed" : "Ann"});
        QCOMPARE(column("Accounts", "DeleteMessage"), QStringList{yes && tickOnly ? "1" : "0"});
        QCOMPARE(Globals::NumAccounts, int16_t(1));
    }

    void fillsByClick_data()
    {
        QTest::addColumn<QString>("pop");
        QTest::addColumn<QString>("address");
        // The address is the user name, "@" and the POP host. A host that begins with "mail", in
        // any case, first loses five characters, whatever the fifth one is.
        QTest::newRow("plain host") << "pop.example.org" << "ann@pop.example.org";
        QTest::newRow("four letters MAIL") << "MAIL" << "ann@";
        QTest::newRow("five letters") << "mailx" << "ann@";
        QTest::newRow("mail and a point") << "Mail.example.org" << "ann@example.org";
        // Five characters are cut here as well, and "mailh" is gone from "mailhost", which leaves
        // "ost.example.org". The row holds that behaviour fixed; the cut doesn't look for a point.
        QTest::newRow("mail without point") << "mailhost.example.org" << "ann@ost.example.org";
        // Three letters can't match "mail", so the host is used whole.
        QTest::newRow("three letters") << "mai" << "ann@mai";
    }
    void fillsByClick()
    {
        QFETCH(QString, pop);
        QFETCH(QString, address);
        makeUser(accounts(1));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        // A host that differs from the stored example.org one, so the copied text can only have
        // come from this box and not from the account.
        type(a->txtSMTPServer, "smtp.example.net");
        type(a->txtPOPServer, "typed");
        // A click replaces what the box holds with the SMTP server, so "typed" must be gone.
        QTest::mouseClick(a->txtPOPServer, Qt::LeftButton);
        QCOMPARE(a->txtPOPServer->text(), QString("smtp.example.net"));
        type(a->txtPOPServer, pop);
        QTest::mouseClick(a->txtEmailAddress, Qt::LeftButton);
        QCOMPARE(a->txtEmailAddress->text(), address);
        // A second click fills again, whatever the box holds.
        type(a->txtEmailAddress, "x@y");
        // The fill isn't limited to an empty box or to the first click: the typed "x@y" is
        // replaced by the derived address again.
        QTest::mouseClick(a->txtEmailAddress, Qt::LeftButton);
        QCOMPARE(a->txtEmailAddress->text(), address);
    }

    void browseTakesTextFilesOnly_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("taken");
        // The ending is compared without regard to case. None of these files is created by the
        // test, so the choice is judged by its name alone.
        QTest::newRow("capital TXT") << "/home/ann/SIG.TXT" << true;
        QTest::newRow("txt") << "/home/ann/sig.txt" << true;
        QTest::newRow("doc") << "/home/ann/sig.doc" << false;
    }
    void browseTakesTextFilesOnly()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, taken);
        makeUser(accounts(1));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        dialogs.answerFile(chosen);
        QTest::mouseClick(a->cmdBrowseSigFile, Qt::LeftButton);
        QCOMPARE(dialogs.fileRequests.size(), 1);
        QCOMPARE(dialogs.fileRequests[0].filter, QString("Text (*.txt)|*.txt"));
        if (taken) {
            QCOMPARE(a->txtSigFile->text(), chosen);
            // A chosen file counts as an edit like typed text, so Close will ask about it.
            QCOMPARE(a->AccountChanged, int16_t(1));
            QVERIFY(dialogs.messages().isEmpty());
        } else {
            QCOMPARE(a->txtSigFile->text(), QString());
            QCOMPARE(dialogs.messages(), QStringList{"Signature file must be a text file (.txt)"});
        }
        // Cancelling the dialog changes nothing and says nothing.
        dialogs.clear();
        const QString before = a->txtSigFile->text();
        // A cancelled dialog must be told apart from a wrong file. Treating it like one would
        // clear the path or show the text-file message.
        dialogs.cancelFile();
        QTest::mouseClick(a->cmdBrowseSigFile, Qt::LeftButton);
        QCOMPARE(a->txtSigFile->text(), before);
        QVERIFY(dialogs.messages().isEmpty());
    }

    // The file name is the user name followed by the POP server without its last four characters,
    // plus ".txt". Each path separator, each colon and each pair of points becomes one underscore,
    // so the result is always a plain name in the given directory.
    void derivedSignaturePath_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pop");
        QTest::addColumn<QString>("name");
        // "pop.example.com" without ".com" is "pop.example", which gives "annpop.example.txt". In
        // the next two rows a server of four characters adds nothing, and one of five adds its
        // first letter.
        QTest::newRow("server less its last four") << "ann" << "pop.example.com" << "annpop.example.txt";
        QTest::newRow("server of four") << "an" << "mail" << "an.txt";
        QTest::newRow("server of five") << "ann" << "pop.x" << "annp.txt";
        QTest::newRow("parent folder in the user name") << "../x" << "" << "__x.txt";
        // After "anna" come "/", "..", "/", ".." and "/", five replacements and so five
        // underscores. Then follow "etc", one more for its slash, and "passwd".
        QTest::newRow("path in the server") << "ann" << "a/../../etc/passwd.com" << "anna_____etc_passwd.txt";
        QTest::newRow("separators") << "a\\b:c" << "" << "a_b_c.txt";
    }
    void derivedSignaturePath()
    {
        QFETCH(QString, user);
        QFETCH(QString, pop);
        QFETCH(QString, name);
        const QString path = frmSignature::DerivedPath("/prog/", user, pop);
        QCOMPARE(path, "/prog/" + name);
        // "/prog/" has six characters, so mid(6) is the file name without the directory, whose own
        // slashes are allowed.
        QVERIFY(!path.mid(6).contains('/'));
        QVERIFY(!path.mid(6).contains(".."));
    }

    void derivedPathWithoutNames()
    {
        for (int i = 0; i < 20; ++i) {
            const QString path = frmSignature::DerivedPath("/prog/", "a", "");
            // A user name of one letter with no server is too little for a name of its own,
            // whereas two letters still gave "an.txt" above. A numbered name is used instead, and
            // the pattern accepts 0 to 19. The repetition gives the number twenty chances to fall
            // outside that range.
            QVERIFY2(QRegularExpression("^/prog/sigfile(1?[0-9])\\.txt$").match(path).hasMatch(), qPrintable(path));
        }
    }

    void createSignatureThenSave()
    {
        makeUser({Account{"a0@example.org"}, Account{"bob@example.org", "bob", "pop.example.net"}});
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        // The second account has its own user name and server, so the derived name
        // "bobpop.example.txt" can't be mistaken for one made from the first account.
        a->cmbSelectAccount->setCurrentIndex(1);
        QVERIFY(a->cmdCreateSig->isVisible());
        const QString existing = App::programFile("bobpop.example.txt");
        {
            QFile f(existing);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The old content is longer than the new signature. If the save didn't cut the file to
            // length first, the tail of this line would remain behind the new text.
            f.write("old signature that is longer than the new one\r\n");
        }
        QTest::mouseClick(a->cmdCreateSig, Qt::LeftButton);
        QVERIFY(Forms::isLoaded<frmSignature>());
        frmSignature* s = Forms::get<frmSignature>();
        QVERIFY(s->isVisible());
        QCOMPARE(s->windowTitle(), QString("Signature Text"));
        QCOMPARE(s->SigFilePath, existing);
        QCOMPARE(s->txtSignature->toPlainText(), QString()); // opens empty
        QTest::keyClicks(s->txtSignature, "Bob");
        QTest::keyClick(s->txtSignature, Qt::Key_Return);
        QTest::keyClicks(s->txtSignature, "bob@example.org");
        QTest::mouseClick(s->cmdSave, Qt::LeftButton);

        // The editor works with single line feeds; the file gets "\r\n" after each line, the last
        // one included.
        QCOMPARE(readFile(existing), QString("Bob\r\nbob@example.org\r\n"));
        QVERIFY(!Forms::isLoaded<frmSignature>());
        QCOMPARE(a->txtSigFile->text(), existing);
        // The Save button closes the editor and hands the path to the accounts window and to
        // Globals at once. The store gets it only when the account itself is saved, which is why
        // AccountChanged is 1 until then.
        QCOMPARE(Globals::AccountSigFile.value(1), existing);
        QCOMPARE(a->AccountChanged, int16_t(1));
        QTest::mouseClick(a->cmdDone, Qt::LeftButton);
        QCOMPARE(column("Accounts", "SigFile"), QStringList({"", existing}));

        // Attached in the compose window, it stands after one empty line, line for line.
        frmNewMail* compose = Forms::show<frmNewMail>();
        compose->cmbAccountSelect->setCurrentIndex(1);
        QTest::keyClicks(compose->txtBody, "Hello");
        QTest::mouseClick(compose->cmdSigFile, Qt::LeftButton);
        // On the way into the message the line ends turn back into single ones, and the final line
        // end of the file adds no empty line at the bottom.
        QCOMPARE(compose->txtBody->toPlainText(), QString("Hello\n\nBob\nbob@example.org"));
        QVERIFY(dialogs.shown.isEmpty());
    }

    void signatureMenus()
    {
        makeUser(accounts(1));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        QTest::mouseClick(a->cmdCreateSig, Qt::LeftButton);
        frmSignature* s = Forms::get<frmSignature>();
        QStringList file;
        // Separators have no useful text, so they are written as "-" and their place in the menu
        // is compared too.
        for (QAction* i : s->mnuFile->actions())
            file << (i->isSeparator() ? "-" : i->text());
        QCOMPARE(file, QStringList({"&Load", "&Save", "Save &As", "-", "&Close"}));

        // "Load" starts on "*.txt", so that text files are listed; cancelled, it changes nothing.
        s->txtSignature->setPlainText("Line one\nLine two");
        dialogs.cancelFile();
        s->mnuLoad->trigger();
        // A request is recorded even when the dialog is cancelled, so the name it started with can
        // still be checked.
        QCOMPARE(dialogs.fileRequests.last().fileName, QString("*.txt"));
        QCOMPARE(s->txtSignature->toPlainText(), QString("Line one\nLine two"));

        // "&Save" writes the file only; nothing is recorded for the account.
        s->mnuSave->trigger();
        QCOMPARE(readFile(s->SigFilePath), QString("Line one\r\nLine two\r\n"));
        // This differs from the Save button: the menu command leaves the account untouched and the
        // editor open.
        QCOMPARE(a->txtSigFile->text(), QString());
        QVERIFY(s->isVisible());

        // "Save As" proposes the derived path and writes where the user chose.
        const QString other = App::programFile("other.txt");
        dialogs.answerFile(other);
        s->mnuSaveAs->trigger();
        QCOMPARE(dialogs.fileRequests.last().kind, Dialogs::FileKind::Save);
        QCOMPARE(dialogs.fileRequests.last().fileName, s->SigFilePath);
        QCOMPARE(readFile(other), QString("Line one\r\nLine two\r\n"));
        // Saving elsewhere must not move the editor's own path. A later plain Save still goes to
        // the derived file.
        QCOMPARE(s->SigFilePath, App::programFile("annpop.example.txt"));

        // "Load" reads a file back as the text that was saved; it starts on the
        // dialog's last name.
        s->txtSignature->clear();
        dialogs.answerFile(other);
        s->mnuLoad->trigger();
        QCOMPARE(dialogs.fileRequests.last().fileName, other);
        // The "\r\n" pairs and the last line end added by the save are taken off again, so saving
        // and loading gives the same text back.
        QCOMPARE(s->txtSignature->toPlainText(), QString("Line one\nLine two"));

        // Cut and Paste act on the text.
        s->txtSignature->selectAll();
        // Cut puts the text on the clipboard, and the Paste that follows depends on it. The order
        // of the two steps matters.
        s->mnuCut->trigger();
        QCOMPARE(s->txtSignature->toPlainText(), QString());
        s->mnuPaste->trigger();
        QCOMPARE(s->txtSignature->toPlainText(), QString("Line one\nLine two"));

        // Cancel writes nothing.
        s->txtSignature->setPlainText("never saved");
        QTest::mouseClick(s->cmdCancel, Qt::LeftButton);
        QVERIFY(!Forms::isLoaded<frmSignature>());
        // The file still has the text from the menu Save, so "never saved" did not reach it.
        QCOMPARE(readFile(App::programFile("annpop.example.txt")), QString("Line one\r\nLine two\r\n"));
        QVERIFY(dialogs.verify());
    }

    void signatureNameFromATypedParentFolderStaysInTheProgramDirectory()
    {
        makeUser(accounts(1));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        // The name is derived from what stands in the boxes, not from the stored account: the user
        // name here was typed and not saved. By the replacement rules it becomes "____x.txt", with
        // one underscore for each ".." and each "/".
        type(a->txtUserName, "../../x");
        type(a->txtPOPServer, "");
        QTest::mouseClick(a->cmdCreateSig, Qt::LeftButton);
        frmSignature* s = Forms::get<frmSignature>();
        s->txtSignature->setPlainText("sig");
        QTest::mouseClick(s->cmdSave, Qt::LeftButton);
        const QString path = a->txtSigFile->text();
        // Both sides are made absolute, because the program directory may be given as a relative
        // path.
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(App::programDir()).absoluteFilePath());
        QCOMPARE(readFile(path), QString("sig\r\n"));
        QVERIFY(!QFile::exists(QDir(App::programDir()).absoluteFilePath("../../x.txt")));
    }

    // Delete ---------------------------------------------------------------------

    void deleteWithEmptyListOnlyRefuses()
    {
        // With no account there is nothing to select, so the window must refuse at once. No answer
        // is queued, and the refusal is the one message expected.
        makeUser({});
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        QTest::mouseClick(a->cmdDelete, Qt::LeftButton);
        QCOMPARE(dialogs.messages(), QStringList{"You must select an account to delete."});
        QVERIFY(dialogs.verify());
    }

    // Delete during New Account, answered No: nothing is stored and the window still
    // enters a new account, so its Save appends it instead of rewriting the account
    // shown before.
    void deleteAnsweredNoChangesNothing()
    {
        makeUser(accounts(2));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        QTest::mouseClick(a->cmdNewAccount, Qt::LeftButton);
        // Two stored accounts and the one being entered make three. The count must survive the
        // refused deletion unchanged.
        QCOMPARE(Globals::NumAccounts, int16_t(3));
        dialogs.answerNo();
        QTest::mouseClick(a->cmdDelete, Qt::LeftButton);
        // The account list is hidden in this mode but keeps its selection, so the question names
        // the first account.
        QCOMPARE(dialogs.messages(), QStringList{"Do you want to delete a0@example.org"});
        QCOMPARE(column("Accounts", "EmailAddress"), QStringList({"a0@example.org", "a1@example.org"}));
        // makeUser doesn't set MaxAccounts and nothing has been saved yet, so a value other than 0
        // would mean the refused deletion had written to Config.
        QCOMPARE(configValue("MaxAccounts").toInt(), 0);
        QCOMPARE(a->NewAccountMode, int16_t(1));
        QVERIFY(a->cmbSelectAccount->isHidden());
        QCOMPARE(a->cmdCancel->text(), QString("Cancel"));
        QVERIFY(!a->cmdNewAccount->isEnabled());
        QCOMPARE(Globals::NumAccounts, int16_t(3));

        fillNew(a, "new@example.org");
        QTest::mouseClick(a->cmdDone, Qt::LeftButton);
        QCOMPARE(column("Accounts", "EmailAddress"),
                 QStringList({"a0@example.org", "a1@example.org", "new@example.org"}));
        QCOMPARE(column("Accounts", "RealName"), QStringList({"Ann", "Ann", "Ann Other"}));
        QVERIFY(column("Folders", "FolderName").contains("new@example.org"));
        // Still three: the account that was counted while it was entered is now the stored one and
        // must not be counted twice.
        QCOMPARE(Globals::NumAccounts, int16_t(3));
        QVERIFY(dialogs.verify());
    }

    void deleteAccount_data()
    {
        QTest::addColumn<bool>("withFolder");
        QTest::newRow("with its folder") << true;
        QTest::newRow("keeping its folder") << false;
    }
    // Follows one deletion through each place that knows the account: Accounts, Folders, Email,
    // the download record, the default mailboxes in Config, the copies in Globals, and the
    // windows.
    void deleteAccount()
    {
        QFETCH(bool, withFolder);
        makeUser(accounts(3),
                 [](Db::Recordset& c) {
                     // The default mailboxes are stored as one text, each as "r" and the position
                     // of the account. A deletion must take out one entry and renumber those
                     // behind it.
                     c.setField("Selected", QString("r0r1r2"));
                     c.setField("MailBoxTotal", 3);
                 },
                 [](const Db::DatabasePtr& db) {
                     // The third folder differs from the second in case alone, to show how exactly
                     // the folder row is matched.
                     TestSupport::addFolders(db, {"a0@example.org", "a1@example.org", "A1@example.org"});
                     TestSupport::addEmails(db, {mail("a1@example.org", "one"), mail("a0@example.org", "keep"),
                                                 mail("A1@EXAMPLE.ORG", "two")});
                 });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        QCOMPARE(Globals::MailBoxTotal, int16_t(3));
        // Written after the log-in through the program's own function. The entry for the other
        // account shows that the deletion clears just the records of its own address.
        MailDB::RecordDownload("a0@example.org", "<k@x>");
        MailDB::RecordDownload("a1@example.org", "<1@x>");
        MailDB::RecordDownload("a1@example.org", "<2@x>");
        frmAccountOptions* a = openAccounts(w);
        a->cmbSelectAccount->setCurrentIndex(1);
        dialogs.answerYes();
        // The second answer is for the folder question. It decides about the folder and its
        // messages; the account goes in both rows.
        withFolder ? dialogs.answerYes() : dialogs.answerNo();
        QTest::mouseClick(a->cmdDelete, Qt::LeftButton);

        QCOMPARE(dialogs.messages(), QStringList({"Do you want to delete a1@example.org",
                                                  "Delete Account folder and all it's old messages?",
                                                  "You may need to change your default account selections now."}));
        QCOMPARE(column("Accounts", "EmailAddress"), QStringList({"a0@example.org", "a2@example.org"}));
        QCOMPARE(configValue("MaxAccounts").toInt(), 2);
        // The deleted account leaves the default mailboxes; later positions drop by one.
        QCOMPARE(configValue("Selected").toString(), QString("r0r1"));
        QCOMPARE(configValue("MailBoxTotal").toInt(), 2);
        QCOMPARE(Globals::MailBoxTotal, int16_t(2));
        // Just the first two entries are compared, since MailBoxTotal says how many of them count.
        QCOMPARE(Globals::SelectedAccounts.mid(0, 2), (QList<int16_t>{0, 1}));
        QCOMPARE(Globals::NumAccounts, int16_t(2));
        QCOMPARE(Globals::AccountEmailAddress.value(1), QString("a2@example.org"));
        // The account's record of downloaded messages goes with it, folder kept or not.
        QCOMPARE(downloadsOnRecord("a1@example.org"), 0);
        QCOMPARE(downloadsOnRecord("a0@example.org"), 1);
        if (withFolder) {
            // Exactly that name goes from Folders; messages go whatever their case.
            QCOMPARE(column("Folders", "FolderName"),
                     QStringList({"Outbox", "Sent", "Trash", "a0@example.org", "A1@example.org"}));
            QCOMPARE(column("Email", "Subject"), QStringList{"keep"});
        } else {
            // Three own folders and the three added ones are still there.
            QCOMPARE(column("Folders", "FolderName").size(), 6);
            QCOMPARE(column("Email", "Subject").size(), 3);
        }
        // The options window is open, the accounts window closed.
        QVERIFY(Forms::isLoaded<frmProgOptions>());
        QVERIFY(Forms::get<frmProgOptions>()->isVisible());
        QVERIFY(!Forms::isLoaded<frmAccountOptions>());
        // The options window must already show the renumbered choice, so that the user can adjust
        // it as the last message suggests.
        QCOMPARE(Forms::get<frmProgOptions>()->lstAccountSelect->selectedItems().size(), 2);
        QCOMPARE(treeNodes(w).size(), withFolder ? 5 : 6);

        // Opened again, the accounts window shows the first remaining account.
        a = openAccounts(w);
        // The window was closed by the deletion, so the pointer was fetched again before this
        // line.
        QCOMPARE(comboRows(a->cmbSelectAccount), QStringList({"a0@example.org", "a2@example.org"}));
        QCOMPARE(a->txtEmailAddress->text(), QString("a0@example.org"));
        QVERIFY(dialogs.verify());
    }

    // The list never keeps rows of a folder that is gone: it lists the folder the
    // tree selects afterwards.
    void deletingTheListedFolderListsTheSelectedOne()
    {
        makeUser(accounts(3), [](Db::Recordset&) {},
                 [](const Db::DatabasePtr& db) {
                     TestSupport::addFolders(db, {"a0@example.org", "a1@example.org", "a2@example.org"});
                     // The folders hold one, two and three messages, so the number of listed rows
                     // tells which folder the list shows.
                     TestSupport::addEmails(db, {mail("a0@example.org", "zero"), mail("a1@example.org", "one"),
                                                 mail("a1@example.org", "two"), mail("a2@example.org", "x"),
                                                 mail("a2@example.org", "y"), mail("a2@example.org", "z")});
                 });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        QTreeWidgetItem* folder = nullptr;
        for (int i = 0; i < w->tvwFolders->topLevelItemCount(); ++i)
            if (frmMain::FolderName(w->tvwFolders->topLevelItem(i)) == "a1@example.org")
                folder = w->tvwFolders->topLevelItem(i);
        QVERIFY2(folder, qPrintable(treeNodes(w).join("|")));
        // Item views take mouse events on their viewport, and visualItemRect gives its place in
        // the viewport's coordinates.
        QTest::mouseClick(w->tvwFolders->viewport(), Qt::LeftButton, {}, w->tvwFolders->visualItemRect(folder).center());
        QCOMPARE(w->lsvMailHeader->model()->rowCount(), 2);

        frmAccountOptions* a = openAccounts(w);
        a->cmbSelectAccount->setCurrentIndex(1);
        dialogs.answerYes();
        dialogs.answerYes();
        QTest::mouseClick(a->cmdDelete, Qt::LeftButton);
        QVERIFY(dialogs.verify());
        QTreeWidgetItem* selected = w->tvwFolders->currentItem();
        QVERIFY(selected);
        const QString shown = frmMain::FolderName(selected);
        QVERIFY(shown != "a1@example.org");
        // The expected number comes from the store for whichever folder was selected, so the test
        // doesn't fix which one that must be. A folder without messages gives 0, and the list must
        // then be empty.
        const int stored = int(column("Email", "Folder").count(shown));
        QCOMPARE(w->lsvMailHeader->model()->rowCount(), stored);
        QVERIFY2(dialogs.messages().filter("Error").isEmpty(), qPrintable(dialogs.messages().join("|")));
    }

    // A folder above the listed one goes with its account: the tree selects the
    // listed folder again by its name, so the folder commands act on what is shown.
    void deletingAFolderAboveKeepsTheListedOneSelected()
    {
        makeUser(accounts(3), [](Db::Recordset&) {},
                 [](const Db::DatabasePtr& db) {
                     TestSupport::addFolders(db, {"a0@example.org", "a1@example.org", "a2@example.org"});
                     TestSupport::addEmails(db, {mail("a0@example.org", "zero"), mail("a1@example.org", "one"),
                                                 mail("a1@example.org", "two"), mail("a2@example.org", "x")});
                 });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        QTreeWidgetItem* folder = folderNode(w, "a1@example.org");
        QVERIFY2(folder, qPrintable(treeNodes(w).join("|")));
        QTest::mouseClick(w->tvwFolders->viewport(), Qt::LeftButton, {}, w->tvwFolders->visualItemRect(folder).center());
        QCOMPARE(w->lsvMailHeader->model()->rowCount(), 2);

        frmAccountOptions* a = openAccounts(w);
        // The first account's folder stands above the listed one, so the listed folder moves up a
        // place. Selecting by the old position would land on its neighbour.
        a->cmbSelectAccount->setCurrentIndex(0);
        dialogs.answerYes();
        dialogs.answerYes();
        QTest::mouseClick(a->cmdDelete, Qt::LeftButton);
        QVERIFY(dialogs.verify());
        QVERIFY2(dialogs.messages().filter("Error").isEmpty(), qPrintable(dialogs.messages().join("|")));
        QVERIFY(w->tvwFolders->currentItem());
        QCOMPARE(frmMain::FolderName(w->tvwFolders->currentItem()), QString("a1@example.org"));
        // CurrentFolderNode counts from 1 and the tree from 0, hence the subtraction. The stored
        // number must have followed the move.
        QCOMPARE(w->tvwFolders->topLevelItem(Globals::CurrentFolderNode - 1), w->tvwFolders->currentItem());
        QCOMPARE(w->lsvMailHeader->model()->rowCount(), 2);
    }

    // The deletion is one change: when a step fails (here the store refuses to let
    // the messages go), the account, its folder, its messages and the settings stay
    // as they were, in the store and in memory.
    void failedDeleteLeavesTheAccountWhole_data()
    {
        QTest::addColumn<bool>("duringNewAccount");
        QTest::newRow("account shown") << false;
        QTest::newRow("during New Account") << true;
    }
    void failedDeleteLeavesTheAccountWhole()
    {
        QFETCH(bool, duringNewAccount);
        makeUser(accounts(3),
                 [](Db::Recordset& c) {
                     c.setField("Selected", QString("r0r1r2"));
                     c.setField("MailBoxTotal", 3);
                     // Given a real value here, so a count that was changed and not taken back
                     // would show.
                     c.setField("MaxAccounts", 3);
                 },
                 [](const Db::DatabasePtr& db) {
                     TestSupport::addFolders(db, {"a1@example.org"});
                     TestSupport::addEmails(db, {mail("a1@example.org", "one"), mail("a1@example.org", "two")});
                 });
        // Lets the failure come in the middle of the deletion: the store accepts other changes and
        // aborts at the first message, so whatever was done before has to be rolled back.
        QVERIFY(sqlite(App::programFile("ann.qdt"), "pw",
                       {"CREATE TRIGGER refuse BEFORE DELETE ON Email BEGIN SELECT RAISE(ABORT, 'refused'); END;"}));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        MailDB::RecordDownload("a1@example.org", "<1@x>");
        frmAccountOptions* a = openAccounts(w);
        a->cmbSelectAccount->setCurrentIndex(1);
        // Clicked after the second account was chosen. The hidden list keeps that choice, so both
        // rows try to delete the same account.
        if (duringNewAccount)
            QTest::mouseClick(a->cmdNewAccount, Qt::LeftButton);
        dialogs.answerYes();
        dialogs.answerYes();
        QTest::mouseClick(a->cmdDelete, Qt::LeftButton);
        // Two questions and one error. The advice about default accounts, which ends a successful
        // deletion, must not appear.
        QCOMPARE(dialogs.messages().size(), 3);
        // Just the beginning is compared, because the rest is left to the error that the store
        // reports.
        QVERIFY2(dialogs.messages()[2].startsWith("Error deleting account, "), qPrintable(dialogs.messages()[2]));
        QCOMPARE(column("Accounts", "EmailAddress"), QStringList({"a0@example.org", "a1@example.org", "a2@example.org"}));
        QVERIFY(column("Folders", "FolderName").contains("a1@example.org"));
        QCOMPARE(column("Email", "Subject"), QStringList({"one", "two"}));
        QCOMPARE(downloadsOnRecord("a1@example.org"), 1);
        QCOMPARE(configValue("MaxAccounts").toInt(), 3);
        QCOMPARE(configValue("Selected").toString(), QString("r0r1r2"));
        QCOMPARE(configValue("MailBoxTotal").toInt(), 3);
        QCOMPARE(Globals::MailBoxTotal, int16_t(3));
        QCOMPARE(Globals::SelectedAccounts.mid(0, 3), (QList<int16_t>{0, 1, 2}));
        // The three stored accounts, and one more when a new account is still being entered.
        QCOMPARE(Globals::NumAccounts, int16_t(duringNewAccount ? 4 : 3));
        QCOMPARE(a->NewAccountMode, int16_t(duringNewAccount ? 1 : 0));
        // Nothing happened: the window stays, the options window does not open.
        QVERIFY(Forms::isLoaded<frmAccountOptions>());
        QVERIFY(!Forms::isLoaded<frmProgOptions>());
        QVERIFY(dialogs.verify());
    }

    void deleteRenumbersTwoDigitPositions()
    {
        makeUser(accounts(12), [](Db::Recordset& c) {
            // Positions above 9 need two digits, so twelve accounts are made. Reading one digit
            // per entry would take r11 for r1.
            c.setField("Selected", QString("r11r3r10r0"));
            c.setField("MailBoxTotal", 4);
        });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        a->cmbSelectAccount->setCurrentIndex(3);
        dialogs.answerYes();
        dialogs.answerNo();
        QTest::mouseClick(a->cmdDelete, Qt::LeftButton);
        // Position 3 is removed; 11 and 10 drop to 10 and 9, and 0 stays because it lies before
        // the gap. The user's order is kept.
        QCOMPARE(configValue("Selected").toString(), QString("r10r9r0"));
        QCOMPARE(configValue("MailBoxTotal").toInt(), 3);
        QCOMPARE(Globals::SelectedAccounts.mid(0, 3), (QList<int16_t>{10, 9, 0}));
        QCOMPARE(Globals::MailBoxTotal, int16_t(3));
    }

    void deleteLastAccountEmptiesTheList()
    {
        makeUser(accounts(1), [](Db::Recordset& c) {
            c.setField("Selected", QString("r0"));
            c.setField("MailBoxTotal", 1);
        });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        dialogs.answerYes();
        dialogs.answerYes();
        QTest::mouseClick(a->cmdDelete, Qt::LeftButton);
        QCOMPARE(column("Accounts", "EmailAddress"), QStringList());
        // With the last account gone, the count and the default mailboxes must be empty in the
        // store and in Globals alike. A leftover "r0" would point at an account that no longer
        // exists.
        QCOMPARE(Globals::NumAccounts, int16_t(0));
        QCOMPARE(Globals::MailBoxTotal, int16_t(0));
        QCOMPARE(configValue("Selected").toString(), QString());
        // The next Get Mail retrieves nothing the user did not choose.
        dialogs.clear();
        w->Form_Activate();
        w->mnuGetMail->trigger();
        // The message shows that an empty choice is treated as no choice and is not read as all
        // accounts.
        QCOMPARE(dialogs.messages(), QStringList{"Select Accounts to Retrieve First!"});
        // The options window lists no account.
        QCOMPARE(Forms::get<frmProgOptions>()->lstAccountSelect->count(), 0);
    }

    void deleteRefusedWhenTheRowHoldsAnotherAddress()
    {
        makeUser(accounts(2));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        // Another window changed the table meanwhile.
        {
            auto rs = Globals::UserMailDB->openTable("Accounts");
            // Edit() works on the record the table stands on when opened, which is the first one
            // and so the account the window shows. The window itself still has the old address.
            rs->Edit();
            rs->setField("EmailAddress", QString("changed@example.org"));
            rs->Update();
        }
        // One answer is enough: the addresses are compared before the folder question is asked,
        // and the deletion ends there with both rows kept.
        dialogs.answerYes();
        QTest::mouseClick(a->cmdDelete, Qt::LeftButton);
        QCOMPARE(dialogs.messages(), QStringList({"Do you want to delete a0@example.org", "Error deleting account."}));
        QCOMPARE(column("Accounts", "EmailAddress").size(), 2);
        QVERIFY(Forms::isLoaded<frmAccountOptions>());
    }

    // Deletes an account with a very large folder and checks that one message in another folder is
    // left.
    void deleteFolderOf100000Messages()
    {
        makeUser(accounts(2), {}, [](const Db::DatabasePtr& db) {
            TestSupport::addFolders(db, {"a1@example.org"});
            QList<TestSupport::EmailRow> rows;
            rows.reserve(100000);
            for (int i = 0; i < 100000; ++i)
                rows << TestSupport::EmailRow{"a1@example.org", "s", "", QString::number(i), "m"};
            rows << mail("a0@example.org", "keep");
            // One transaction around the rows avoids a commit for each of them, which would
            // dominate the time to set up the case.
            db->beginTrans();
            TestSupport::addEmails(db, rows);
            db->commitTrans();
        });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        a->cmbSelectAccount->setCurrentIndex(1);
        dialogs.answerYes();
        dialogs.answerYes();
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(a->cmdDelete, Qt::LeftButton);
        // The time is reported and not judged, so a slow machine can't fail the case.
        qInfo("deleting the account with 100000 messages took %lld ms", t.elapsed());
        QCOMPARE(column("Email", "Subject"), QStringList{"keep"});
        QVERIFY(!column("Folders", "FolderName").contains("a1@example.org"));
    }

    // Retrieval meets the accounts window -----------------------------------------

    void saveDuringATimerRunWritesTheShownAccount()
    {
        // Each user has a message with a subject of its own, and both accounts are default
        // mailboxes, so the run has to pass from one to the other while the window is in use.
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addUser("bob", "bobpw");
        pop.addMessage("ann", "From: s@example.net\r\nSubject: for ann\r\nMessage-ID: <a@x>\r\n\r\nHi\r\n");
        pop.addMessage("bob", "From: s@example.net\r\nSubject: for bob\r\nMessage-ID: <b@x>\r\n\r\nHi\r\n");
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser({Account{"ann@example.org", "ann", "127.0.0.1", "127.0.0.1", "annpw"},
                  Account{"bob@example.org", "bob", "127.0.0.1", "127.0.0.1", "bobpw"}},
                 [](Db::Recordset& c) {
                     c.setField("Selected", QString("r0r1"));
                     c.setField("MailBoxTotal", 2);
                     c.setField("CheckInterval", 1);
                 });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        // The accounts name a bare host without a port, so the port of the test server is set on
        // the mail control itself.
        Forms::get<frmMailStatus>()->mMail1->setPop3Port(pop.port());
        frmAccountOptions* a = openAccounts(w);
        QCOMPARE(a->txtEmailAddress->text(), QString("ann@example.org"));
        type(a->txtRealName, "Ann Edited");

        // The periodic check falls due: the run has taken the first account.
        w->CheckTickCount = 1;
        w->Timer2_Timer();
        QVERIFY(Globals::MailState != Globals::mailStateIdle);
        // This number belongs to the running retrieval. Save must go by the account its window
        // shows; otherwise "Ann Edited" could land in the row of the account the run is working
        // on.
        QCOMPARE(Globals::CurrentAccount, int16_t(1));
        QTest::mouseClick(a->cmdDone, Qt::LeftButton);
        QCOMPARE(column("Accounts", "RealName"), QStringList({"Ann Edited", "Ann"}));
        QCOMPARE(column("Accounts", "EmailAddress"), QStringList({"ann@example.org", "bob@example.org"}));

        // The run goes on over both accounts undisturbed.
        QTRY_VERIFY_WITH_TIMEOUT(Forms::get<frmMailStatus>()->lblStatus->text() == "Mail Retrieval Completed" &&
                                     Globals::MailState == Globals::mailStateIdle,
                                 15000);
        auto count = [](const QString& folder) {
            return Globals::UserMailDB->openWhere("Email", "Folder", folder)->RecordCount();
        };
        // One message in each folder: neither account was skipped or fetched twice.
        QCOMPARE(count("ann@example.org"), 1);
        QCOMPARE(count("bob@example.org"), 1);
    }

    // The whole way of a first-time user, from an empty account list to a message on the screen,
    // with each step taken through the windows.
    void newcomerAddsAnAccountAndFetchesMail()
    {
        DovecotServer pop;
        pop.addUser("ann", "annpw");
        pop.addMessage("ann", "From: Friend <f@example.net>\r\nTo: ann@example.org\r\nSubject: Welcome\r\n"
                              "Date: Thu, 23 Jul 1998 14:05:33 -0400\r\nMessage-ID: <w@x>\r\n\r\nHello Ann\r\n");
        QVERIFY2(pop.start(), qPrintable(pop.errorText()));
        makeUser({});
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        Forms::get<frmMailStatus>()->mMail1->setPop3Port(pop.port());

        frmAccountOptions* a = openAccounts(w);
        type(a->txtRealName, "Ann");
        type(a->txtUserName, "ann");
        type(a->txtPassword, "annpw");
        type(a->txtSMTPServer, "127.0.0.1");
        QTest::mouseClick(a->txtPOPServer, Qt::LeftButton); // same host as SMTP
        // Typed without a click, since a click would fill the box with a derived address.
        type(a->txtEmailAddress, "ann@example.org");
        tick(a->chkDeleteMessage); // keep mail on the server
        QTest::mouseClick(a->cmdDone, Qt::LeftButton);
        QTest::mouseClick(a->cmdCancel, Qt::LeftButton);
        QVERIFY(!Forms::isLoaded<frmAccountOptions>());

        // Choose it as the default mailbox in the options window.
        w->Form_Activate();
        w->mnuGeneral->trigger();
        frmProgOptions* o = Forms::get<frmProgOptions>();
        QCOMPARE(o->lstAccountSelect->count(), 1);
        // Retrieval works from the selected mailboxes, not from the list of accounts, so this step
        // can't be left out before Get Mail.
        QTest::mouseClick(o->cmdSelectAll, Qt::LeftButton);
        QTest::mouseClick(o->cmdDone, Qt::LeftButton);
        QCOMPARE(Globals::MailBoxTotal, int16_t(1));

        w->mnuGetMail->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(Forms::get<frmMailStatus>()->lblStatus->text() == "Mail Retrieval Completed" &&
                                     Globals::MailState == Globals::mailStateIdle,
                                 15000);
        // The message is still on the server because the delete box was unticked when the account
        // was saved.
        QCOMPARE(pop.messageCount("ann"), 1);
        QTreeWidgetItem* folder = nullptr;
        for (int i = 0; i < w->tvwFolders->topLevelItemCount(); ++i)
            if (w->tvwFolders->topLevelItem(i)->text(0) == "ann@example.org  (1)")
                folder = w->tvwFolders->topLevelItem(i);
        QVERIFY2(folder, qPrintable(treeNodes(w).join("|")));
        QTest::mouseClick(w->tvwFolders->viewport(), Qt::LeftButton, {},
                          w->tvwFolders->visualItemRect(folder).center());
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 1);
        MessageItem* item = w->lsvMailHeader->topLevelItem(0);
        // Selecting the message makes the program write its text to the file that is read next.
        QTest::mouseClick(w->lsvMailHeader->viewport(), Qt::LeftButton, {},
                          w->lsvMailHeader->visualItemRect(item).center());
        QFile shown(App::programFile("temp/textm.txt"));
        QVERIFY(shown.open(QIODevice::ReadOnly));
        // Trimmed, because the line end after the body is not what this case is about.
        QCOMPARE(QString::fromUtf8(shown.readAll()).trimmed(), QString("Hello Ann"));
        QVERIFY(!TestSupport::errlog().contains("annpw"));
    }

    void screenshots()
    {
        // Without the variable, screenshot() would return at once and the case would pass without
        // doing anything; a skip says so in the test report.
        if (qEnvironmentVariableIsEmpty("QUILLET_SCREENSHOT_DIR"))
            QSKIP("screenshots are taken under a real display only");
        makeUser(accounts(2));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmAccountOptions* a = openAccounts(w);
        // Set without typing, because it serves the picture only and nothing is saved.
        a->txtSigFile->setText(App::programFile("annpop.example.txt"));
        screenshot(a, "accounts");
        QTest::mouseClick(a->cmdCreateSig, Qt::LeftButton);
        frmSignature* s = Forms::get<frmSignature>();
        s->txtSignature->setPlainText("Ann Other\nhttps://ann.example.org/");
        screenshot(s, "signature");
    }
};

// The include after this line brings in the code that moc generates for TestAccounts. It's needed
// because a class with Q_OBJECT is defined in a .cpp file here and not in a header.
QUILLET_TEST_MAIN(TestAccounts)
#include "tst_accounts.moc"
