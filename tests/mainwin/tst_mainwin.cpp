// The main window from a real log-in: its start-up, frame, closing, log-out and
// compaction, driven through the log-in window, menus, keys and the mouse.
#include "LoginFixture.h"
#include "MailStoreFixture.h"
#include "Modal.h"
#include "ScriptedDialogs.h"
#include "TestMain.h"
#include "base/ErrorNumbers.h"
#include "app/AppEnd.h"
#include "base/ProgramDir.h"
#include "app/Settings.h"
#include "app/State.h"
#include "login/frmNewUser.h"
#include "login/frmOpenLogin.h"
#include "mainwin/frmMain.h"
#include "platform/lock/ProcessLock.h"
#include "mainwin/frmMain_dialup.h"
#include "platform/dialup/ScriptedPhoneBook.h"
#include "platform/layout/twips.h"
#include "registry/Registry.h"
#include "store/MailDB.h"
#include "store/MailDB_compact.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QTreeWidget>

using TestSupport::ScriptedDialogs;

namespace {

// The one account the cases here use. makeUser() creates the store under this file name and
// password and adds the matching login row, and logIn() and openStore() use the same values, so a
// change here reaches all of them together.
const QString kUser = QStringLiteral("ann");
const QString kPassword = QStringLiteral("Secret1");
const QString kFile = QStringLiteral("ann.qdt");

// Worked out on each call instead of being kept in a constant, so it follows whatever
// App::programFile() gives at that moment.
QString storePath() { return App::programFile(kFile); }

// Opens the store file a second time, beside the session's Globals::UserMailDB, so that a test
// reads what is really stored and not what a window's recordset holds.
Db::DatabasePtr openStore() { return Db::Database::open(storePath(), kPassword); }

// A file that can't be opened gives the same empty result as an empty file. Comparing two results
// therefore means something only when the expected one is known to have content.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using TestSupport::addFolders;
using TestSupport::editConfig;
using TestSupport::errlog;

// Adds messages numbered from 0 to count - 1, with the number in both sender and subject. The
// folder name is stored as given and is not looked up in Folders: tests use "trash" in lower case
// and "Old", which no folder list here contains.
void addMessages(const Db::DatabasePtr& db, const QString& folder, int count, const QString& body = "Hello.")
{
    QList<TestSupport::EmailRow> rows;
    // In the message text %1 stands twice and the first arg() fills both places with the number.
    // The body then goes to %2, the lowest marker left, so the order of the two arg() calls must
    // stay.
    for (int i = 0; i < count; ++i)
        rows << TestSupport::EmailRow{folder, QStringLiteral("sender%1@example.org").arg(i), "07/23/98     14:05",
                                      QStringLiteral("Message %1").arg(i),
                                      QStringLiteral("From: sender%1@example.org\r\nSubject: Message %1\r\n\r\n%2\r\n")
                                          .arg(i)
                                          .arg(body),
                                      1};
    // One transaction around all rows, so a filling of a hundred messages is committed once and
    // not row by row.
    db->beginTrans();
    TestSupport::addEmails(db, rows);
    db->commitTrans();
}

// The login row of a user whose password is kept as typed.
void addLogin(const QString& file) { TestSupport::addLoginRow(kUser, kPassword, 0, file, "1/1/26"); }

// A user with a fresh mail database (Outbox, Sent, Trash plus `folders`), on the
// local network, with a login row. The database is handed to `prepare` first.
void makeUser(const QStringList& folders = {"Inbox", "Lists (old)"}, const TestSupport::DatabaseFill& prepare = {})
{
    TestSupport::loadLoginWindow();
    // The store is filled in a fixed order: folders, messages, the Config change, then the test's
    // own part.
    TestSupport::makeMailDatabase(storePath(), kPassword, [&](const Db::DatabasePtr& db) {
        addFolders(db, folders);
        // These three rows are all the mail of a default user. The compaction tests rely on it
        // when they expect 3 rows in the Email table at the end.
        addMessages(db, "Inbox", 3);
        editConfig(db, [](Db::Recordset& c) { c.setField("Network", 1); });
        // Runs last so that a test can override what was set above: dialupAvailability() puts
        // Network back to 0, and configWithoutRow() deletes the Config row altogether. The
        // default, an empty `prepare`, is passed over.
        if (prepare)
            prepare(db);
    });
    addLogin(kFile);
}

frmMain* logIn() { return TestSupport::logIn(kUser, kPassword, 3000); }

// For tests that need nothing special in the store. Its callers create their ScriptedDialogs
// first, so that boxes shown during the log-in are already recorded. The result is checked with
// QVERIFY before it is used.
frmMain* loggedIn()
{
    makeUser();
    return logIn();
}

// Qt measures in pixels while the expected places in these tests are in twips (1/1440 inch), so
// measured values are converted before comparing. Positions are relative to the parent widget, not
// to the screen.
int twipsLeft(QWidget* w) { return Twips::fromPx(w->x()); }
int twipsWidth(QWidget* w) { return Twips::fromPx(w->width()); }
int twipsTop(QWidget* w) { return Twips::fromPx(w->y()); }
int twipsHeight(QWidget* w) { return Twips::fromPx(w->height()); }
// The inner size is that of the central widget, so the menu bar and the window frame are not part
// of it. That is why resizeLayout() adds the menu bar's height when it wants a certain inner
// height.
int innerWidth(frmMain* m) { return Twips::fromPx(m->centralWidget()->width()); }
int innerHeight(frmMain* m) { return Twips::fromPx(m->centralWidget()->height()); }

// Lets closed windows really go away. processEvents() alone does not carry out a deleteLater()
// made at this loop level, so those events are sent explicitly. The first pass lets queued work
// ask for its deletions, and the last one handles what the destructors queued.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Compared letter for letter with the box the program shows, and also used by FailingDialogs to
// recognise the question that has to fail. A change of the program's text must be made here too.
const QString kBusyQuestion =
    QStringLiteral("All Mail operations have not completed. Are you sure you want to exit Quillet?");
// Asked after the busy question when both apply; see closeQuestions_data().
const QString kDialupQuestion = QStringLiteral(
    "Closing Quillet will close your connection to the Internet. Do you stil want to exit Quillet?");
// Shown once for each setting that can't be read, always with this same text, so tests expect as
// many copies of it as there are failures.
const QString kConfigMessage =
    QStringLiteral("There is an error in the configuration settings. Check all settings and click save.");

// The status window's dial-up control dials the scripted entry and connects.
void connectDialup()
{
    // The entry name must be one that the test has given to ScriptedPhoneBook::setEntries(), and
    // the log-in must have loaded the status window that owns this control.
    DialupControl& ras = DialupStandIn::statusWindowRAS();
    ras.setEntryName("Modem");
    ras.PrepareDial();
    // The spy is connected before Dial(), so it is already listening when Done comes.
    QSignalSpy done(&ras, &DialupControl::Done);
    ras.Dial();
    // A failing QVERIFY returns from this helper and not from the test that called it; the test
    // runs on, already marked as failed.
    QVERIFY(done.wait(3000));
    QCOMPARE(ras.ConnectionState(), 8192);
}

} // namespace

// A window of ours whose unload fails.
class frmFailingUnload : public QDialog, public FormBase {
public:
    // Thrown while the main window, on its own closing, unloads the others. The text must turn up
    // both in a message box and in Errlog.txt, under frmMain.Form_Unload.
    void Form_Unload(bool&) override { throw AppError(75, "The window could not close."); }
};

// QtTest runs init(), the test and cleanup() anew for every test and every data row, so each row
// has its own log-in and its own globals. A slot ending in _data fills the table for the slot of
// the same name and does not itself test the window.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        TestSupport::startCase();
        // The command line is a static value that outlives the window; without this the recipient
        // set by commandLine() would still be there for the next test.
        frmMain::setCommand(QString());
        ScriptedPhoneBook::install();
        // Dial-up is off unless a test turns it on. With no phone book available a log-in uses
        // Network 1 whatever Config says, as the first row of dialupAvailability() shows.
        ScriptedPhoneBook::instance().setAvailable(false);
    }

    void cleanup()
    {
        // compactionFailsAfterTheSwap() leaves its throwing hook in place and counts on this line
        // to remove it, also when the test stops halfway.
        MailDB::setCompactStepHook({});
        Forms::destroyAll();
        DialupStandIn::unload();
        settle();
        ScriptedPhoneBook::uninstall();
        Globals::ResetToProcessStart();
        // Stands last on purpose: a failing QVERIFY2 returns at once, and the resets above must
        // have run by then or the next test would start with this one's state.
        QVERIFY2(TestSupport::unexpectedModals().isEmpty(), qPrintable(TestSupport::unexpectedModals().join(", ")));
    }

    // --- start-up

    void logInShowsTheMainWindowWithTheStartFolder()
    {
        ScriptedDialogs dialogs;
        makeUser();
        frmMain* m = logIn();
        QVERIFY(m);
        QVERIFY(dialogs.verify());
        QVERIFY(m->isVisible());
        QVERIFY(m->windowState() & Qt::WindowMaximized);
        QVERIFY(!Forms::isLoaded<frmOpenLogin>());
        QVERIFY(m->windowTitle().startsWith(QString::fromLatin1(App::ProgramTitle)));
        QCOMPARE(Globals::CRLF, QString("\r\n"));
        // The log-in adds the closing slash. After a log-out the value is the bare directory
        // again, which logOutReturnsToTheLogIn() checks.
        QCOMPARE(Globals::SigDir, App::programDir() + "/");
        // The system reports the current directory with links resolved, so the program directory
        // has to be made canonical before the two can be compared.
        QCOMPARE(QDir::currentPath(), QDir(App::programDir()).canonicalPath());
        QCOMPARE(Globals::CurrentAccount, int16_t(0));
        // Outbox, Sent and Trash, which come with the store, plus the two folders makeUser() adds
        // by default.
        QCOMPARE(m->tvwFolders->topLevelItemCount(), 5);
        QCOMPARE(m->tvwFolders->currentItem(), m->tvwFolders->topLevelItem(0));
        QCOMPARE(m->ActivatedOnce, int16_t(1));
        QVERIFY(m->lsvMailHeader->selectionBehavior() == QAbstractItemView::SelectRows);
        // The interval of one minute is set, but with the default settings the timer is not
        // running after the log-in.
        QVERIFY(!m->Timer2->isActive());
        QCOMPARE(m->Timer2->interval(), 60000);
        QVERIFY(errlog().isEmpty());
    }

    void configValuesBecomeSettings()
    {
        ScriptedDialogs dialogs;
        makeUser({"Inbox"}, [](const Db::DatabasePtr& db) {
            editConfig(db, [](Db::Recordset& c) {
                c.setField("QuoteReply", 0);
                c.setField("DefaultSend", "ann@example.org");
                c.setField("CheckInterval", 15);
                c.setField("PlayWave", 0);
                c.setField("WavePath", "");
                c.setField("BrowserPath", "https://example.org/");
                c.setField("Dialup", "Modem");
                c.setField("NoDuplicates", 0);
            });
        });
        // Set to the opposite of the stored 0 before the log-in, so that the check below can pass
        // only if the value was really read from Config.
        Globals::NoDuplicates = 1;
        QVERIFY(logIn());
        QCOMPARE(Globals::QuoteReply, int16_t(0));
        QCOMPARE(Globals::DefaultSend, QString("ann@example.org"));
        QCOMPARE(Globals::CheckInterval, int16_t(15));
        QCOMPARE(Globals::PlayWave, int16_t(0));
        QCOMPARE(Globals::WavePath, QString("ditty1.wav")); // an empty path names the program's own sound
        QCOMPARE(Globals::BrowserPath, QString("https://example.org/"));
        QCOMPARE(Globals::Dialup, QString("Modem"));
        QCOMPARE(Globals::NoDuplicates, int16_t(0));
        QVERIFY(dialogs.verify());
    }

    // The tree has seven nodes here, the three built-in folders and four more, and LastFolder
    // counts them from 1. `stored` is what Config must hold after the log-in.
    void startFolder_data()
    {
        QTest::addColumn<int>("lastFolder");
        QTest::addColumn<int>("selected"); // tree position from 1
        QTest::addColumn<int>("stored");
        QTest::newRow("second") << 2 << 2 << 2;
        QTest::newRow("last") << 7 << 7 << 7;
        // 0 stands for no folder: the first node is selected and Config is corrected to 1.
        QTest::newRow("zero means the first") << 0 << 1 << 1;
        // 9 is past the seven nodes, so the first one is selected, but unlike the 0 above the
        // stored number is left as it was.
        QTest::newRow("beyond the tree") << 9 << 1 << 9;
    }
    void startFolder()
    {
        QFETCH(int, lastFolder);
        QFETCH(int, selected);
        QFETCH(int, stored);
        ScriptedDialogs dialogs;
        makeUser({"Inbox", "Lists", "Work", "Home"}, [&](const Db::DatabasePtr& db) {
            editConfig(db, [&](Db::Recordset& c) { c.setField("LastFolder", lastFolder); });
        });
        frmMain* m = logIn();
        QVERIFY(m);
        QCOMPARE(m->tvwFolders->topLevelItemCount(), 7);
        QTreeWidgetItem* node = m->tvwFolders->topLevelItem(selected - 1);
        QCOMPARE(m->tvwFolders->currentItem(), node);
        // The start folder is listed: the caption names it.
        QCOMPARE(m->windowTitle(), QString::fromLatin1(App::ProgramTitle) + " - " + frmMain::FolderName(node));
        // ConfigRS is the session's own recordset and may stand anywhere, so it is placed on the
        // one Config row before a field is read.
        Globals::ConfigRS->MoveFirst();
        QCOMPARE(Globals::ConfigRS->integer("LastFolder"), stored);
        QVERIFY(dialogs.verify());
    }

    void configWithoutRow()
    {
        ScriptedDialogs dialogs;
        // A Config table without a row is not a configuration error: no message appears and the
        // session runs with the values checked below. A row with Null fields is treated
        // differently, see configFieldsMissing().
        makeUser({"Inbox"}, [](const Db::DatabasePtr& db) {
            auto c = db->openTable("Config");
            c->MoveFirst();
            c->Delete();
        });
        frmMain* m = logIn();
        QVERIFY(m);
        QVERIFY(dialogs.messages().isEmpty());
        QCOMPARE(Globals::CurrentFolderNode, int16_t(1));
        QCOMPARE(Globals::MailBoxTotal, int16_t(0));
        QCOMPARE(Globals::SelectedAccounts, QList<int16_t>{0});
        QCOMPARE(Globals::WavePath, QString("ditty1.wav"));
        QCOMPARE(m->tvwFolders->currentItem(), m->tvwFolders->topLevelItem(0));
        // The log-in must not add the missing row by itself.
        QCOMPARE(Globals::ConfigRS->RecordCount(), 0);
    }

    // Selected holds account numbers, each led by the letter r. They fill a list of MailBoxTotal +
    // 1 entries that starts out as zeros, so "r0r2r3" with a total of 3 gives four entries: 0, 2,
    // 3 and an unused 0. An entry that can't be stored is reported and the reading goes on.
    void selectedParsing_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("total");
        QTest::addColumn<QList<int16_t>>("accounts");
        QTest::addColumn<int>("failures");
        QTest::newRow("three") << "r0r2r3" << 3 << QList<int16_t>{0, 2, 3, 0} << 0;
        QTest::newRow("two digits") << "r12r3" << 2 << QList<int16_t>{12, 3, 0} << 0;
        QTest::newRow("empty") << "" << 0 << QList<int16_t>{0} << 0;
        // The empty text between the two r's takes no place in the list and is not reported: 5
        // lands in the first of the two entries.
        QTest::newRow("empty entry passed over") << "rr5" << 1 << QList<int16_t>{5, 0} << 0;
        // "x" is reported once and uses up no entry, so 1 goes to the first place and the other
        // two of the three stay 0.
        QTest::newRow("not a number") << "rxr1" << 2 << QList<int16_t>{1, 0, 0} << 1;
        // A total of 1 makes two entries. Accounts 1 and 2 fill them, and account 3 finds no room
        // and is reported.
        QTest::newRow("no free slot") << "r1r2r3" << 1 << QList<int16_t>{1, 2} << 1;
        // 70000 is above 32767, the largest number an int16_t entry holds. It is reported and not
        // cut down to a wrong account number, and both entries stay 0.
        QTest::newRow("beyond 16 bits") << "r70000" << 1 << QList<int16_t>{0, 0} << 1;
    }
    void selectedParsing()
    {
        QFETCH(QString, selected);
        QFETCH(int, total);
        QFETCH(QList<int16_t>, accounts);
        QFETCH(int, failures);
        ScriptedDialogs dialogs;
        makeUser({"Inbox"}, [&](const Db::DatabasePtr& db) {
            editConfig(db, [&](Db::Recordset& c) {
                c.setField("Selected", selected);
                c.setField("MailBoxTotal", total);
            });
        });
        QVERIFY(logIn());
        QCOMPARE(Globals::MailBoxTotal, int16_t(total));
        QCOMPARE(Globals::SelectedAccounts, accounts);
        // Builds a list of `failures` equal messages; with 0 failures the list is empty, which
        // means that no box at all may have been shown.
        QCOMPARE(dialogs.messages(), QStringList(qsizetype(failures), kConfigMessage));
        QCOMPARE(errlog().count("Module: frmMain.form_load-config"), failures);
    }

    void configFieldsMissing_data()
    {
        QTest::addColumn<QStringList>("nullFields");
        QTest::newRow("one") << QStringList{"QuoteReply"};
        // Text and number fields mixed, to show that each Null is caught on its own and the first
        // does not end the reading.
        QTest::newRow("three") << QStringList{"DefaultSend", "CheckInterval", "Dialup"};
    }
    void configFieldsMissing()
    {
        QFETCH(QStringList, nullFields);
        ScriptedDialogs dialogs;
        makeUser({"Inbox"}, [&](const Db::DatabasePtr& db) {
            editConfig(db, [&](Db::Recordset& c) {
                for (const QString& f : nullFields)
                    c.setField(f, QVariant());
                // A readable value beside the Null ones. It must arrive in Globals::PlayWave, or a
                // failing field has stopped the others.
                c.setField("PlayWave", 0);
            });
        });
        frmMain* m = logIn();
        QVERIFY(m);
        // Each failing field is reported once; the others are still read.
        QCOMPARE(dialogs.messages(), QStringList(nullFields.size(), kConfigMessage));
        QCOMPARE(errlog().count("Module: frmMain.form_load-config"), nullFields.size());
        QVERIFY(errlog().contains("Err.Description: Invalid use of Null"));
        QCOMPARE(Globals::PlayWave, int16_t(0));
        QVERIFY(m->isVisible());
    }

    // The log-in brings a store up to 18 Config and 8 Email fields. With 16 Config fields both
    // Disconnect and NoDuplicates are absent, with 17 just NoDuplicates, and an Email table of 7
    // fields has no MessageID.
    void upgradesOlderStores_data()
    {
        QTest::addColumn<int>("configFields");
        QTest::addColumn<int>("emailFields");
        QTest::newRow("Config of 16 fields") << 16 << 8;
        QTest::newRow("Config of 17 fields") << 17 << 8;
        QTest::newRow("Email of 7 fields") << 18 << 7;
    }
    void upgradesOlderStores()
    {
        QFETCH(int, configFields);
        QFETCH(int, emailFields);
        ScriptedDialogs dialogs;
        // makeUser() can't be used here because it makes a store with today's tables. The licence
        // and the log-in window are therefore prepared by hand before the store is built.
        App::Settings::setLicenseAccepted();
        Forms::get<frmOpenLogin>();
        {
            auto db = Db::Database::create(storePath(), kPassword);
            Db::TableDef email = MailDB::EmailTable();
            // Keeps the first n fields of the current definition. This gives an older table only
            // as long as new fields are added at the end of it; one inserted in the middle would
            // make these rows test something else.
            email.fields = email.fields.mid(0, emailFields);
            db->createTable(email);
            db->createTable(MailDB::FoldersTable());
            db->createTable(MailDB::AccountsTable());
            Db::TableDef config = MailDB::ConfigTable();
            config.fields = config.fields.mid(0, configFields);
            db->createTable(config);
            db->createTable(MailDB::BookTable());
            addFolders(db, {"Outbox", "Sent", "Trash", "Inbox"});
            auto e = db->openTable("Email");
            e->AddNew();
            e->setField("Folder", "Inbox");
            e->setField("From", "old@example.org");
            e->setField("Date", "07/23/98     14:05");
            e->setField("Subject", "Kept");
            e->setField("FullMessage", "From: old@example.org\r\nSubject: Kept\r\n\r\nOld.\r\n");
            e->setField("Read", 1);
            e->Update();
            auto c = db->openTable("Config");
            c->AddNew();
            // Node 4 is Inbox, after Outbox, Sent and Trash. The check of topLevelItem(3) after
            // the log-in shows that the setting survived the upgrade.
            c->setField("LastFolder", 4);
            c->setField("QuoteReply", 1);
            c->setField("DefaultSend", "");
            c->setField("MailBoxTotal", 0);
            c->setField("Selected", "");
            c->setField("CheckInterval", 0);
            c->setField("FontSize", 0);
            c->setField("WordWrap", 1);
            c->setField("PlayWave", 1);
            c->setField("WavePath", "ditty1.wav");
            c->setField("BrowserPath", "");
            c->setField("CheckOnStart", 0);
            c->setField("Network", 1);
            c->setField("Dialup", "");
            c->setField("MaxAccounts", 0);
            c->setField("CloseStatus", 0);
            // The table was cut to configFields fields, so a field may be set only where it
            // exists: Disconnect is the 17th and NoDuplicates the 18th.
            if (configFields >= 17)
                c->setField("Disconnect", 5);
            if (configFields >= 18)
                c->setField("NoDuplicates", 1);
            c->Update();
            // The hand-made store is closed before the log-in opens the same file and changes its
            // tables.
            db->close();
        }
        addLogin(kFile);
        frmMain* m = logIn();
        QVERIFY(m);
        QVERIFY(dialogs.verify());
        QCOMPARE(m->tvwFolders->currentItem(), m->tvwFolders->topLevelItem(3));

        auto db = openStore();
        QCOMPARE(db->tableDef("Config").fieldCount(), 18);
        QCOMPARE(db->tableDef("Email").fieldCount(), 8);
        auto c = db->openTable("Config");
        if (configFields < 18) {
            // The 17-field store was saved with Disconnect 5, and 0 is expected all the same: an
            // upgrade resets this field even where it already existed. The 18-field row is left
            // out because nothing is upgraded in its Config.
            QCOMPARE(c->field("Disconnect").toInt(), 0);
            QCOMPARE(c->field("NoDuplicates").toInt(), 0);
            QCOMPARE(Globals::NoDuplicates, int16_t(0));
        }
        auto e = db->openTable("Email");
        // The message that was there before the upgrade gets Null in the new field, not an empty
        // text.
        if (emailFields < 8)
            QVERIFY(Db::isNull(e->field("MessageID")));
        QCOMPARE(e->text("Subject"), QString("Kept"));
        // The last Email field is MessageID. It must accept an empty text whether it was added by
        // the upgrade or made with the table.
        QVERIFY(db->tableDef("Email").fields.last().allowZeroLength);
    }

    // The question comes at 100 messages in Trash; 99 is the last count that passes in silence.
    void trashQuestion_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("asked");
        QTest::newRow("99") << 99 << false;
        QTest::newRow("100") << 100 << true;
    }
    void trashQuestion()
    {
        QFETCH(int, messages);
        QFETCH(bool, asked);
        ScriptedDialogs dialogs;
        // The folder is written in lower case on purpose. The messages must still count as Trash,
        // both for the question and in the query for "Trash" at the end, so names are compared
        // without regard to case.
        makeUser({"Inbox"}, [&](const Db::DatabasePtr& db) { addMessages(db, "trash", messages); });
        if (asked)
            dialogs.answerNo();
        QVERIFY(logIn());
        QVERIFY(dialogs.verify());
        if (asked) {
            QCOMPARE(dialogs.shown.size(), 1);
            QCOMPARE(dialogs.shown[0].text,
                     QString("The Trash Folder has gotten quite large. Would you like to empty it now?"));
            QCOMPARE(dialogs.shown[0].title, QString("Trash Warning"));
            QCOMPARE(dialogs.shown[0].buttons, int(Dialogs::vbYesNo));
        } else {
            QVERIFY(dialogs.shown.isEmpty());
        }
        // Answering No deletes nothing, so the count is the same whether or not the question was
        // asked.
        QCOMPARE(Globals::UserMailDB->openWhere("Email", "Folder", "Trash")->RecordCount(), messages);
    }

    // Config asks for dial-up (Network 0) in both rows. When the machine has none, the session
    // falls back to the local network, 1.
    void dialupAvailability_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<int>("network");
        QTest::newRow("unavailable") << false << 1;
        QTest::newRow("available") << true << 0;
    }
    void dialupAvailability()
    {
        QFETCH(bool, available);
        QFETCH(int, network);
        ScriptedDialogs dialogs;
        ScriptedPhoneBook::instance().setAvailable(available);
        ScriptedPhoneBook::instance().setEntries({"Modem"});
        makeUser({"Inbox"}, [](const Db::DatabasePtr& db) {
            editConfig(db, [](Db::Recordset& c) { c.setField("Network", 0); });
        });
        QVERIFY(logIn());
        QCOMPARE(Globals::Network, int16_t(network));
        QVERIFY(DialupStandIn::statusWindowLoaded());
        Globals::ConfigRS->MoveFirst();
        // Had the fallback been written to Config, the user's choice of dial-up would be lost for
        // later log-ins on which it is available again.
        QCOMPARE(Globals::ConfigRS->integer("Network"), 0); // only the log-in's value changes
    }

    // A recipient is taken when the command starts with a small m, a slash and one blank.
    // Everything after the blank counts, inner blanks included, so "m/ Bob Smith" gives "Bob
    // Smith". Any other form gives an empty recipient and no error.
    void commandLine_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("recipient");
        QTest::newRow("address") << "m/ bob@example.org" << "bob@example.org";
        QTest::newRow("name with blanks") << "m/ Bob Smith" << "Bob Smith";
        QTest::newRow("capital M") << "M/ bob@example.org" << "";
        QTest::newRow("no blank") << "m/bob@example.org" << "";
        QTest::newRow("none") << "" << "";
    }
    void commandLine()
    {
        QFETCH(QString, command);
        QFETCH(QString, recipient);
        ScriptedDialogs dialogs;
        makeUser();
        // Has to be set before the log-in, because the main window takes the recipient from it
        // while starting.
        frmMain::setCommand(command);
        frmMain* m = logIn();
        QVERIFY(m);
        QCOMPARE(m->CommandLineRecipient, recipient);
    }

    void firstActivationChecksMailOnce()
    {
        ScriptedDialogs dialogs;
        makeUser({"Inbox"}, [](const Db::DatabasePtr& db) {
            // No accounts are selected in this store, so a mail check ends at once with the
            // message below. That message therefore serves as the sign that a check was started,
            // without any network.
            editConfig(db, [](Db::Recordset& c) { c.setField("CheckOnStart", 1); });
        });
        frmMain* m = logIn();
        QVERIFY(m);
        QCOMPARE(dialogs.messages(), QStringList{"Select Accounts to Retrieve First!"});

        // A second window takes the activation away and the main window gets it back. This second
        // activation must not check mail again, so the count of messages stays at 1.
        QWidget other;
        other.show();
        other.activateWindow();
        // Waits until the change has really happened; otherwise the main window might not have
        // lost the activation and getting it back would test nothing.
        QVERIFY(QTest::qWaitForWindowActive(&other));
        m->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m));
        QCOMPARE(dialogs.messages().size(), 1);
    }

    void deactivationRemembersTheSelectedFolder()
    {
        ScriptedDialogs dialogs;
        makeUser({"Inbox", "Lists"});
        frmMain* m = logIn();
        QVERIFY(m);
        // The fifth node, Lists, at index 4. It is selected without a click, so CurrentFolderNode,
        // which counts from 1, is brought up to date by the deactivation.
        m->tvwFolders->setCurrentItem(m->tvwFolders->topLevelItem(4));
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QCOMPARE(Globals::CurrentFolderNode, int16_t(5));
    }

    void registryFirstAndLaterStarts()
    {
        ScriptedDialogs dialogs;
        QVERIFY(QFile::remove(RegistryStore::filePath())); // a machine where Quillet never ran
        // Makes sure of the starting point: with the client key present the log-in would ask
        // nothing and the test would fail for another reason.
        QVERIFY(!Registry::GetRegValue("Software\\Clients\\Mail\\Quillet", "").isValid());
        makeUser();
        dialogs.answerNo();
        frmMain* m = logIn();
        QVERIFY(m);
        QCOMPARE(dialogs.messages(),
                 QStringList{"Would you like to make Quillet your default mail client for Internet Explorer?"});
        // The key is written although the answer was No, and its presence is what keeps later
        // log-ins from asking. The stored text ends in a null character that belongs to its
        // length, so the expected text has one too.
        QCOMPARE(Registry::GetRegValue("Software\\Clients\\Mail\\Quillet", "").toString(), QString("Quillet") + QChar(0));

        // A later log-in finds the client key and asks nothing.
        dialogs.clear();
        // This Yes is for the log-out question, not for the default mail client question, which
        // must not come up again.
        dialogs.answerYes();
        m->mnuLogOut_Click();
        settle();
        QVERIFY(logIn());
        QVERIFY(dialogs.verify());
        QCOMPARE(dialogs.messages().size(), 1); // the log-out question only
    }

    // --- the frame

    void menus_data()
    {
        // The Qt object name by which the action is found. Entries that belong to one group end in
        // their index, such as mnuFileSearch0 and mnuFileSearch1. In the caption & marks the
        // access key, and an empty shortcut means that the action must have none.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shortcut");
        QTest::newRow("view book") << "mnuFileViewBook" << "&View" << "";
        QTest::newRow("export book") << "mnuFileExportBook" << "&Export Address Book" << "";
        QTest::newRow("import book") << "mnuFileImportBook" << "&Import Address Book" << "";
        QTest::newRow("new folder") << "mnuNewFolder" << "&New Folder" << "";
        QTest::newRow("delete folder") << "mnuDeleteFolder" << "&Delete Current Folder" << "";
        QTest::newRow("search sender") << "mnuFileSearch0" << "Search S&ender" << "";
        QTest::newRow("search subject") << "mnuFileSearch1" << "Search S&ubject" << "";
        QTest::newRow("find next") << "mnuFileFindNext" << "Find &Next" << "F3";
        QTest::newRow("print") << "mnuPrint" << "&Print..." << "";
        QTest::newRow("empty trash") << "mnuEmptyTrash" << "Empty &Trash" << "";
        QTest::newRow("compact") << "mnuFileCompact" << "&Compact Folders" << "";
        QTest::newRow("import data") << "mnuFileImportData" << "&Import Quillet Data" << "";
        QTest::newRow("log out") << "mnuLogOut" << "&Log Out" << "";
        QTest::newRow("exit") << "mnuExit" << "E&xit" << "";
        QTest::newRow("headers") << "mnuViewHeaders" << "&Message Header" << "";
        QTest::newRow("send now") << "mnuSendNow" << "&Send Now" << "";
        QTest::newRow("create new") << "mnuNewMessage" << "&Create New" << "";
        QTest::newRow("reply") << "mnuReply" << "&Reply" << "";
        QTest::newRow("forward") << "mnuForward" << "&Forward" << "";
        QTest::newRow("add to book") << "mnuAddToBook" << "&Add To Address Book" << "";
        QTest::newRow("formatted") << "mnuExportType0" << "&Formated" << "";
        QTest::newRow("raw") << "mnuExportType1" << "&RawMail" << "";
        QTest::newRow("get mail") << "mnuGetMail" << "&Get Mail" << "Ctrl+M";
        QTest::newRow("move") << "mnuMove" << "&Move..." << "";
        QTest::newRow("trash") << "mnuDelete" << "Send To &Trash" << "";
        QTest::newRow("accounts") << "mnuMailBoxes" << "&Accounts" << "";
        QTest::newRow("general") << "mnuGeneral" << "&General" << "";
        QTest::newRow("help") << "mnuViewHelp" << "&Help topics" << "";
        QTest::newRow("about") << "mnuAbout" << "&About Quillet" << "";
    }
    void menus()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, shortcut);
        ScriptedDialogs dialogs;
        frmMain* m = loggedIn();
        QVERIFY(m);
        auto* a = m->findChild<QAction*>(name);
        QVERIFY2(a, qPrintable(name));
        QCOMPARE(a->text(), caption);
        QCOMPARE(a->shortcut().toString(), shortcut);
    }

    void menuBarOrder()
    {
        ScriptedDialogs dialogs;
        frmMain* m = loggedIn();
        QVERIFY(m);
        QStringList titles;
        // Hidden entries are passed over, so the list holds what the user sees in the bar. The
        // pop-up and Fresh Mail menus are checked separately below.
        for (QAction* a : m->menuBar()->actions())
            if (a->isVisible())
                titles << a->text();
        QCOMPARE(titles, (QStringList{"&File", "&View", "&Message", "&Options", "&Help"}));
        QStringList file;
        for (QAction* a : m->mnuFile->actions())
            file << (a->isSeparator() ? QString("-") : a->text());
        QCOMPARE(file, (QStringList{"&Address Book", "&New Folder", "&Delete Current Folder", "&Find Message...",
                                    "Find &Next", "&Print...", "-", "Empty &Trash", "&Compact Folders",
                                    "&Import Quillet Data", "-", "&Log Out", "-", "E&xit"}));
        QStringList pop;
        // The pop-up menu has its own actions with captions of their own, without access keys, and
        // is not a copy of the Message menu.
        for (QAction* a : m->mnuPopParent->actions())
            pop << (a->isSeparator() ? QString("-") : a->text());
        QCOMPARE(pop, (QStringList{"Reply", "Forward", "Add To Address Book", "Priority Flag", "-", "Move To...",
                                   "Send to Trash"}));
        QVERIFY(!m->mnuFreshMail->menuAction()->isVisible());
        QCOMPARE(m->mnuFolderName.value(0)->text(), QString("FolderName"));
    }

    // Positions count from 1 and include the separators, which have tag 0. For a real button the
    // tag from 1 to 8 is both its command number and the number of its picture in ImageList1, so
    // the two must be kept in step.
    void toolbar_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("tip");
        QTest::newRow("1") << 1 << 1 << "Get Mail" << "Get Mail";
        QTest::newRow("2") << 2 << 0 << "" << "";
        QTest::newRow("3") << 3 << 2 << "New" << "Create New Message";
        QTest::newRow("4") << 4 << 3 << "Reply" << "Reply to selected message";
        QTest::newRow("5") << 5 << 4 << "Forward" << "Forward selected message";
        QTest::newRow("6") << 6 << 0 << "" << "";
        // The blank at the end of the tip is part of the text and is compared.
        QTest::newRow("7") << 7 << 5 << "Delete" << "Send selected message to Trash ";
        QTest::newRow("8") << 8 << 6 << "Print" << "Print selected message";
        QTest::newRow("9") << 9 << 0 << "" << "";
        QTest::newRow("10") << 10 << 7 << "Select Accounts" << "Select Accounts to retrieve";
        QTest::newRow("11") << 11 << 0 << "" << "";
        QTest::newRow("12") << 12 << 8 << "Fresh Mail" << "Check Folders With Fresh Mail";
    }
    void toolbar()
    {
        QFETCH(int, position);
        QFETCH(int, tag);
        QFETCH(QString, caption);
        QFETCH(QString, tip);
        ScriptedDialogs dialogs;
        frmMain* m = loggedIn();
        QVERIFY(m);
        QCOMPARE(m->Toolbar1Buttons.size(), 12);
        QAction* b = m->Toolbar1Buttons[position - 1];
        QCOMPARE(b->isSeparator(), tag == 0);
        // A separator has no caption, tip or picture to check.
        if (tag == 0)
            return;
        QCOMPARE(b->data().toInt(), tag);
        QCOMPARE(b->text(), caption);
        QCOMPARE(b->toolTip(), tip);
        QVERIFY(!m->ImageList1.ListImages(tag).isNull());
    }

    void imagesOfTheLists()
    {
        ScriptedDialogs dialogs;
        frmMain* m = loggedIn();
        QVERIFY(m);
        QCOMPARE(m->ImageList2.Count(), 8);
        for (int i = 1; i <= 8; ++i)
            QVERIFY(!m->ImageList2.ListImages(i).pixmap(16).toImage().isNull());
        // Each picture is its own.
        QVERIFY(m->ImageList2.ListImages(3).pixmap(16).toImage() != m->ImageList2.ListImages(4).pixmap(16).toImage());
        // Pairs of neighbouring pictures are compared, which would show a list filled with one
        // picture repeated or cut at the wrong place.
        QVERIFY(m->ImageList2.ListImages(7).pixmap(16).toImage() != m->ImageList2.ListImages(8).pixmap(16).toImage());
        // Pictures count from 1 to 8. A number past the end gives a null icon and does not fail.
        QVERIFY(m->ImageList2.ListImages(9).isNull());
    }

    void designPlaces()
    {
        ScriptedDialogs dialogs;
        frmMain* m = loggedIn();
        QVERIFY(m);
        QCOMPARE(twipsLeft(m->tvwFolders), 30);
        QCOMPARE(twipsTop(m->tvwFolders), 720);
        // The splitter lies partly over its neighbours: the message list starts 60 twips to the
        // right of the splitter's left edge, 1590 + 60 = 1650, although the splitter is 105 wide.
        // The same distance of 60 is kept when it moves.
        QCOMPARE(twipsLeft(m->picSplit), 1590);
        QCOMPARE(twipsWidth(m->picSplit), 105);
        QCOMPARE(twipsLeft(m->lsvMailHeader), 1650);
        QCOMPARE(twipsHeight(m->lsvMailHeader), 1890);
        QCOMPARE(twipsTop(m->lblHeader), 2640);
        QVERIFY(m->lblHeader->font().bold());
        QVERIFY(!m->picSplitV->isEnabled());
        QCOMPARE(twipsTop(m->brwWebBrowser), 3150);
        QCOMPARE(m->cmdLinkButton.size(), 4);
        // The first three buttons are 2025 wide and start 2040 apart, which leaves a gap of 15
        // between them; the last one is narrower.
        const int lefts[4] = {1740, 3780, 5820, 7860};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(twipsLeft(m->cmdLinkButton[i]), lefts[i]);
            QCOMPARE(twipsWidth(m->cmdLinkButton[i]), i == 3 ? 1305 : 2025);
            // isVisibleTo() looks at the button's own state within the window, so the check does
            // not depend on whether the window itself is on the screen.
            QVERIFY(!m->cmdLinkButton[i]->isVisibleTo(m));
        }
        QCOMPARE(m->StatusBar1Panels.size(), 3);
        QCOMPARE(m->CommonDialog1.DialogTitle, QString("Save Attachment"));
    }

    void resizeLayout()
    {
        ScriptedDialogs dialogs;
        frmMain* m = loggedIn();
        QVERIFY(m);
        // The log-in leaves the window maximized, and the sizes set below are meant for a normal
        // window.
        m->showNormal();
        m->resize(Twips::toPx(12000), Twips::toPx(8000));
        QCoreApplication::processEvents();
        const int W = innerWidth(m), H = innerHeight(m);
        // Makes sure the width survives the conversion to twips and back, since the sums below are
        // all made with W in twips.
        QCOMPARE(Twips::toPx(W), m->centralWidget()->width());
        const int tree = twipsWidth(m->tvwFolders);
        const int sb = twipsHeight(m->StatusBar1);
        QCOMPARE(twipsTop(m->StatusBar1), H - sb);
        QCOMPARE(twipsWidth(m->lsvMailHeader), W - tree - 30);
        QCOMPARE(twipsWidth(m->lblHeader), W - tree - 30);
        // After a window resize the browser view is 120 twips narrower than the message list. A
        // splitter move sets it to the list's width instead, see splitterKeys().
        QCOMPARE(twipsWidth(m->brwWebBrowser), W - tree - 150);
        // 3150 is the view's fixed top, so it reaches down to the status bar exactly; in the same
        // way the tree below starts at 720.
        QCOMPARE(twipsHeight(m->brwWebBrowser), H - 3150 - sb);
        QCOMPARE(twipsHeight(m->tvwFolders), H - sb - 720);
        const int link = twipsHeight(m->cmdLinkButton[0]);
        for (QPushButton* b : m->cmdLinkButton)
            QCOMPARE(twipsTop(b), H - sb - link);
        QCOMPARE(twipsWidth(m->Line1), W);

        // Attachment buttons take their height from the browser view.
        m->cmdLinkButton[0]->show();
        // The button's new state is taken into account when the layout is worked out, which a
        // resize brings about. The size must differ from the one before, or no resize event would
        // come.
        m->resize(Twips::toPx(11000), Twips::toPx(7000));
        QCoreApplication::processEvents();
        QCOMPARE(twipsHeight(m->brwWebBrowser), innerHeight(m) - 3150 - sb - link);

        // Too low a window changes nothing.
        const QRect before = m->brwWebBrowser->geometry();
        // The inner height becomes about 3150, which is where the browser view starts. The usual
        // sum, 3150 - 3150 - status bar - button, would be negative, so the layout has to stay as
        // it was.
        m->resize(Twips::toPx(11000), Twips::toPx(3150) + m->menuBar()->height());
        QCoreApplication::processEvents();
        QCOMPARE(m->brwWebBrowser->geometry(), before);
    }

    void statusBarAfterABurstOfTexts()
    {
        // The bar is laid out and painted once a frame while texts come fast: a
        // resize meanwhile must still reach the panels, the last text stays.
        ScriptedDialogs dialogs;
        frmMain* m = loggedIn();
        QVERIFY(m);
        m->showNormal();
        m->resize(Twips::toPx(10000), Twips::toPx(7000));
        // Gives the layout time to settle, because the gap measured next is the value the panels
        // must come back to.
        QTest::qWait(50);
        QLabel* text = m->StatusBar1Panels[0];
        QLabel* clock = m->StatusBar1Panels[2];
        // The distance from the clock panel to the right end of the bar. It does not depend on the
        // window's width, so it can be compared before and after the resize.
        const int gap = m->StatusBar1->width() - clock->geometry().right();
        const int width = m->StatusBar1->width();
        for (int i = 1; i <= 20; ++i) {
            text->setText(QString("Getting Message  %1 of 20").arg(i));
            QCoreApplication::processEvents();
            // In the middle of the burst, when the bar's own layout may be held back, so this
            // resize is the one that could get lost.
            if (i == 10)
                m->resize(Twips::toPx(12000), Twips::toPx(7000));
        }
        // The bar itself has its new width at once. The panels inside may follow a little later,
        // which is why the next two checks are repeated until they hold or time runs out.
        QVERIFY(m->StatusBar1->width() > width);
        QTRY_COMPARE(m->StatusBar1->width() - clock->geometry().right(), gap);
        QTRY_VERIFY(m->StatusBar1->updatesEnabled());
        QCOMPARE(text->text(), QString("Getting Message  20 of 20"));
        QVERIFY(text->geometry().right() < clock->geometry().left());
        // Holding the layout back must be temporary: a layout left disabled would ignore every
        // later resize.
        QVERIFY(m->StatusBar1->layout()->isEnabled());
    }

    void splitterKeys()
    {
        ScriptedDialogs dialogs;
        frmMain* m = loggedIn();
        QVERIFY(m);
        const int W = innerWidth(m);

        // A plain arrow key moves the splitter by 60 twips: 1590 + 60 = 1650. The tree ends 15
        // short of that, 1635 wide, and the list starts 60 past it, at 1710.
        QTest::keyClick(m->picSplit, Qt::Key_Right);
        QCOMPARE(twipsLeft(m->picSplit), 1650);
        QCOMPARE(twipsWidth(m->tvwFolders), 1635);
        QCOMPARE(twipsLeft(m->lsvMailHeader), 1710);
        QCOMPARE(twipsWidth(m->lsvMailHeader), W - 1635 - 30);
        // The list and the browser view get the same width here, unlike after a window resize,
        // where the view is 120 narrower.
        QCOMPARE(twipsWidth(m->brwWebBrowser), W - 1635 - 30);

        // Shift makes the step 360: 1650 - 360 = 1290.
        QTest::keyClick(m->picSplit, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(twipsLeft(m->picSplit), 1290);
        QTest::keyClick(m->picSplit, Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
        // With Ctrl the splitter goes straight to its limit, on the right side 120 twips before
        // the inner edge; Shift held as well makes no difference.
        QCOMPARE(twipsLeft(m->picSplit), W - 120);

        // Ctrl+Left: 90 twips from the left edge, the tree 75 wide and hidden.
        QTest::keyClick(m->picSplit, Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(twipsLeft(m->picSplit), 90);
        QCOMPARE(twipsWidth(m->tvwFolders), 75);
        QVERIFY(!m->tvwFolders->isVisible());
        QVERIFY(m->lsvMailHeader->isVisible());
        QCOMPARE(twipsLeft(m->lsvMailHeader), 150);

        // At the limit Left does nothing.
        QTest::keyClick(m->picSplit, Qt::Key_Left);
        // 90 is the smallest position. A full step of 60 from there would give 30, and no part of
        // it is made.
        QCOMPARE(twipsLeft(m->picSplit), 90);

        // Widening shows the tree again once it is wider than 95 twips.
        QTest::keyClick(m->picSplit, Qt::Key_Right);
        // 90 + 60 = 150, less 15 gives a tree 135 wide, which is above the limit of 95.
        QCOMPARE(twipsWidth(m->tvwFolders), 135);
        QVERIFY(m->tvwFolders->isVisible());

        // Other keys only set the pane widths.
        m->lsvMailHeader->resize(10, m->lsvMailHeader->height());
        QTest::keyClick(m->picSplit, Qt::Key_A);
        QCOMPARE(twipsLeft(m->picSplit), 150);
        QCOMPARE(twipsWidth(m->lsvMailHeader), W - 135 - 30);
    }

    void splitterFollowsThePointer()
    {
        ScriptedDialogs dialogs;
        frmMain* m = loggedIn();
        QVERIFY(m);
        const int W = innerWidth(m);
        // The event is built by hand so that the test states exactly which buttons are down. The
        // position is relative to the splitter, so it is the distance to move and not a place in
        // the window.
        auto move = [&](int xTwips, Qt::MouseButtons buttons) {
            const QPointF pos(Twips::toPx(xTwips), 5);
            QMouseEvent e(QEvent::MouseMove, pos, m->picSplit->mapToGlobal(pos), Qt::NoButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(m->picSplit, &e);
        };
        // With no button held the pointer is just passing over and nothing may move.
        move(600, Qt::NoButton);
        QCOMPARE(twipsLeft(m->picSplit), 1590);
        move(600, Qt::LeftButton);
        // 1590 + 600 = 2190. The next move is counted from this new place: 2190 - 300 = 1890.
        QCOMPARE(twipsLeft(m->picSplit), 2190);
        QCOMPARE(twipsWidth(m->tvwFolders), 2175);
        QCOMPARE(twipsLeft(m->lblHeader), 2250);
        QCOMPARE(twipsWidth(m->lblHeader), W - 2175 - 30);
        move(-300, Qt::LeftButton);
        QCOMPARE(twipsLeft(m->picSplit), 1890);
        // A move that would take the pane past the right edge is not made.
        move(W, Qt::LeftButton);
        // The splitter stays where it was and is not pushed to the limit of W - 120, as Ctrl with
        // the right arrow key would do.
        QCOMPARE(twipsLeft(m->picSplit), 1890);
    }

    void helpTopics()
    {
        ScriptedDialogs dialogs;
        frmMain* m = loggedIn();
        QVERIFY(m);
        m->mnuViewHelp->trigger();
        // The help window is a child of the main window and is found by its object name.
        auto* help = m->findChild<QDialog*>("HelpWindow");
        QVERIFY(help);
        QVERIFY(help->isVisible());
        QVERIFY(help->findChild<QTextBrowser*>()->toPlainText().contains("Getting mail"));
        QVERIFY(dialogs.messages().isEmpty());

        help->close();
        // With the help file gone, the same menu item must answer with one message that names the
        // file.
        QFile::remove(App::programFile("quillet.hlp"));
        m->mnuViewHelp->trigger();
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY(dialogs.lastMessage().contains("quillet.hlp"));
    }

    void messageHeader()
    {
        ScriptedDialogs dialogs;
        makeUser();
        frmMain* m = logIn();
        QVERIFY(m);
        m->tvwFolders->setCurrentItem(m->tvwFolders->topLevelItem(3)); // Inbox
        // Setting the current item moves the selection but does not count as a click, so the click
        // handler is called directly to list the folder.
        m->tvwFolders_Click();
        // Forgets earlier boxes, so that shown[0] below is the one with the header.
        dialogs.clear();
        m->mnuViewHeaders->trigger();
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY(dialogs.lastMessage().contains("Subject: Message "));
        QVERIFY(dialogs.lastMessage().contains("From: sender"));
        QCOMPARE(dialogs.shown[0].buttons, int(Dialogs::vbOKOnly));
    }

    // --- closing, exit and log-out

    void closeQuestions_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("network");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("questions");
        QTest::addColumn<bool>("closes");
        const int Y = Dialogs::vbYes, N = Dialogs::vbNo;
        QTest::newRow("idle, local network") << false << 1 << false << QList<int>{} << QStringList{} << true;
        QTest::newRow("busy, local network, Yes") << true << 1 << false << QList<int>{Y} << QStringList{kBusyQuestion} << true;
        QTest::newRow("busy, local network, No") << true << 1 << false << QList<int>{N} << QStringList{kBusyQuestion} << false;
        QTest::newRow("idle, dial-up down") << false << 0 << false << QList<int>{} << QStringList{} << true;
        QTest::newRow("idle, connected, No") << false << 0 << true << QList<int>{N} << QStringList{kDialupQuestion} << false;
        QTest::newRow("busy, connected, No then Yes")
            << true << 0 << true << QList<int>{N, Y} << QStringList{kBusyQuestion, kDialupQuestion} << false;
        QTest::newRow("busy, connected, Yes then No")
            << true << 0 << true << QList<int>{Y, N} << QStringList{kBusyQuestion, kDialupQuestion} << false;
        // Only this one of the three busy and connected rows closes the window, since both
        // questions are answered Yes.
        QTest::newRow("busy, connected, Yes twice")
            << true << 0 << true << QList<int>{Y, Y} << QStringList{kBusyQuestion, kDialupQuestion} << true;
    }
    void closeQuestions()
    {
        QFETCH(bool, busy);
        QFETCH(int, network);
        QFETCH(bool, connected);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, questions);
        QFETCH(bool, closes);
        ScriptedDialogs dialogs;
        // Must come before the log-in, which reads the phone book to decide whether dial-up can be
        // used.
        ScriptedPhoneBook::instance().setAvailable(true);
        ScriptedPhoneBook::instance().setEntries({"Modem"});
        makeUser();
        frmMain* m = logIn();
        QVERIFY(m);
        if (connected)
            connectDialup();
        // Set after the log-in, because the log-in fills Network from Config and would overwrite
        // it.
        Globals::Network = int16_t(network);
        Globals::MailState = busy ? Globals::mailStateTransfer : Globals::mailStateIdle;
        // Boxes from the log-in are dropped, so the list compared below holds the questions of the
        // closing alone.
        dialogs.clear();
        for (int a : answers)
            dialogs.answers.push_back(a);

        m->close();
        settle();
        QCOMPARE(dialogs.messages(), questions);
        QVERIFY(dialogs.verify());
        if (!questions.isEmpty() && questions[0] == kBusyQuestion)
            QCOMPARE(dialogs.shown[0].title, QString("Aborting Mail Operation"));
        QCOMPARE(Forms::isLoaded<frmMain>(), !closes);
        // Closing the main window ends the program, while a refused closing must leave it running
        // with the store still open.
        QCOMPARE(App::hasEnded(), closes);
        if (!closes)
            QVERIFY(Globals::UserMailDB && Globals::UserMailDB->isOpen());
    }

    void logOutReturnsToTheLogIn()
    {
        ScriptedDialogs dialogs;
        makeUser();
        frmMain* m = logIn();
        QVERIFY(m);
        // The work file in temp and fwd.mml stand for what a session leaves behind. The log-out
        // has to remove both, but must keep the temp directory itself.
        QDir().mkpath(App::programFile("temp"));
        QFile work(App::programFile("temp/page.htm"));
        QVERIFY(work.open(QIODevice::WriteOnly));
        work.close();
        QFile forward(App::programFile("fwd.mml")); // a forwarded message of the session
        QVERIFY(forward.open(QIODevice::WriteOnly));
        forward.close();
        // A second open window, to show that the log-out closes more than the main one.
        Forms::get<frmNewUser>();
        // Keeps hold of this session's database, so that its closing can be checked even after the
        // globals have been reset.
        Db::DatabasePtr store = Globals::UserMailDB;
        dialogs.clear();
        dialogs.answerYes();

        m->mnuLogOut->trigger();
        settle();
        QVERIFY(dialogs.verify());
        QCOMPARE(dialogs.shown.value(0).text, QString("End your Quillet session and return to the log in Screen?"));
        QCOMPARE(dialogs.shown.value(0).title, QString("Log Out"));
        QVERIFY(!Forms::isLoaded<frmMain>());
        QVERIFY(!Forms::isLoaded<frmNewUser>());
        QVERIFY(!store->isOpen());
        QVERIFY(QDir(App::programFile("temp")).entryList(QDir::Files).isEmpty());
        QVERIFY(QDir(App::programFile("temp")).exists());
        QVERIFY(!QFile::exists(App::programFile("fwd.mml")));
        // During a session CurrentAccount is 0, so finding 1 here shows that the globals were put
        // back to their starting values.
        QCOMPARE(Globals::CurrentAccount, int16_t(1)); // reset values
        QCOMPARE(Globals::Network, int16_t(1));
        QCOMPARE(Globals::SigDir, App::programDir());
        QVERIFY(!App::hasEnded());
        frmOpenLogin* login = Forms::get<frmOpenLogin>();
        QVERIFY(login->isVisible());
        QVERIFY(login->LoginDB);

        // A new log-in starts the window afresh.
        frmMain* again = logIn();
        QVERIFY(again);
        QCOMPARE(again->ActivatedOnce, int16_t(1));
        QCOMPARE(Globals::SigDir, App::programDir() + "/");
        QCOMPARE(again->tvwFolders->currentItem(), again->tvwFolders->topLevelItem(0));
    }

    void logOutAnsweredNo()
    {
        ScriptedDialogs dialogs;
        makeUser();
        frmMain* m = logIn();
        QVERIFY(m);
        dialogs.clear();
        dialogs.answerNo();
        m->mnuLogOut->trigger();
        settle();
        // A No leaves the whole session alone: the window stays, the store stays open and no
        // log-in window appears.
        QVERIFY(Forms::isLoaded<frmMain>());
        QVERIFY(Globals::UserMailDB->isOpen());
        QVERIFY(!Forms::isLoaded<frmOpenLogin>());
    }

    void logOutRefusedWhileSending()
    {
        ScriptedDialogs dialogs;
        makeUser();
        frmMain* m = logIn();
        QVERIFY(m);
        Globals::MailState = Globals::mailStateSmtpConnect;
        dialogs.clear();
        // Two answers in the order of the questions: Yes to the log-out, then No to the busy
        // question that closing the main window brings up.
        dialogs.answerYes();
        dialogs.answerNo();
        m->mnuLogOut->trigger();
        settle();
        QCOMPARE(dialogs.messages(), (QStringList{"End your Quillet session and return to the log in Screen?", kBusyQuestion}));
        QVERIFY(Forms::isLoaded<frmMain>());
        QVERIFY(Globals::UserMailDB->isOpen());
        // The recordsets are checked as well as the database. Nothing of the session may be closed
        // before the main window has agreed to close.
        QVERIFY(Globals::EmailRS->isOpen());
        QVERIFY(!Forms::isLoaded<frmOpenLogin>());
    }

    void exitClosesEveryWindow()
    {
        ScriptedDialogs dialogs;
        makeUser();
        frmMain* m = logIn();
        QVERIFY(m);
        Forms::get<frmNewUser>();
        m->mnuExit->trigger();
        settle();
        QVERIFY(Forms::loaded().isEmpty());
        QVERIFY(App::hasEnded());
        // After an exit the global still refers to the database, which must then be closed.
        QVERIFY(!Globals::UserMailDB->isOpen());
    }

    void exitRefusedKeepsTheMainWindow()
    {
        ScriptedDialogs dialogs;
        makeUser();
        frmMain* m = logIn();
        QVERIFY(m);
        Forms::get<frmNewUser>();
        Globals::MailState = Globals::mailStateTransfer;
        dialogs.clear();
        dialogs.answerNo();
        m->mnuExit->trigger();
        settle();
        // The other window is gone although the exit was refused; the main window alone is left,
        // with its session whole.
        QCOMPARE(Forms::loaded(), QList<QWidget*>{m});
        QVERIFY(!App::hasEnded());
        QVERIFY(Globals::UserMailDB->isOpen());
    }

    void unloadFailuresAreShownAndNeverEndTheProgram_data()
    {
        QTest::addColumn<bool>("inQuestion"); // else in another window's unload
        QTest::newRow("the busy question fails") << true;
        QTest::newRow("a window's unload fails") << false;
    }
    void unloadFailuresAreShownAndNeverEndTheProgram()
    {
        QFETCH(bool, inQuestion);
        struct FailingDialogs : ScriptedDialogs {
            int msgBox(const QString& text, int buttons, const QString& title) override
            {
                // The base class is called first so that the question is recorded like any other.
                // The throw follows for the busy question alone, because the box that reports the
                // failure comes through this same method and has to work.
                const int answer = ScriptedDialogs::msgBox(text, buttons, title);
                if (text == kBusyQuestion)
                    throw AppError(3146, "The question could not be asked.");
                return answer;
            }
        } dialogs;
        makeUser();
        frmMain* m = logIn();
        QVERIFY(m);
        Forms::get<frmNewUser>();
        // The question is asked only when mail is busy, so the first case sets a transfer going.
        // The second opens a window that throws when it is unloaded.
        if (inQuestion)
            Globals::MailState = Globals::mailStateTransfer;
        else
            Forms::get<frmFailingUnload>();
        QList<int> ends;
        // Records the codes with which the program is ended, so that a closing that fails can be
        // told from an ordinary one.
        App::setEndHook([&](int code) { ends << code; });
        dialogs.clear();
        m->close(); // the close box
        settle();
        // The first hook refers to the local list `ends`, so it must be replaced before this test
        // returns.
        App::setEndHook([](int) {});
        QVERIFY(!ends.contains(1));
        const QString failure = inQuestion ? "The question could not be asked." : "The window could not close.";
        QCOMPARE(dialogs.messages().last(), failure);
        QFile log(App::programFile("Errlog.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // The module name in the log tells where the failure was caught: in Form_QueryUnload
        // before anything is closed, or in Form_Unload when the closing is already under way.
        QVERIFY2(text.contains((inQuestion ? "Module: frmMain.Form_QueryUnload\r\nErr.Description: "
                                           : "Module: frmMain.Form_Unload\r\nErr.Description: ") + failure),
                 qPrintable(text));
        if (inQuestion) {
            // Nothing was closed.
            QVERIFY(Forms::isLoaded<frmMain>());
            // A question that could not be asked counts as a refusal: the other window and the
            // store stay open too.
            QVERIFY(m->isVisible());
            QVERIFY(Forms::isLoaded<frmNewUser>());
            QVERIFY(Globals::UserMailDB->isOpen());
        } else {
            // The other windows closed as they would have.
            QVERIFY(!Forms::isLoaded<frmMain>());
            QVERIFY(!Forms::isLoaded<frmNewUser>());
        }
    }

    // --- compaction

    void compactionAnsweredNo()
    {
        ScriptedDialogs dialogs;
        makeUser();
        frmMain* m = logIn();
        QVERIFY(m);
        const Db::DatabasePtr store = Globals::UserMailDB;
        dialogs.clear();
        dialogs.answerNo();
        m->mnuFileCompact->trigger();
        QVERIFY(dialogs.verify());
        QVERIFY(dialogs.lastMessage().startsWith("This will clean and compact the message database."));
        // It is the very same database object, so the store was not closed and opened again before
        // the question was answered.
        QCOMPARE(Globals::UserMailDB, store);
        QVERIFY(store->isOpen());
        for (const char* f : {"temp1.qxd", "temp2.qxd", "mail.bak"})
            QVERIFY(!QFile::exists(App::programFile(f)));
    }

    void compactionGivesSpaceBack_data()
    {
        QTest::addColumn<bool>("staleWorkFiles");
        QTest::newRow("clean") << false;
        QTest::newRow("stale temp1.qxd and temp2.qxd") << true;
    }
    void compactionGivesSpaceBack()
    {
        QFETCH(bool, staleWorkFiles);
        ScriptedDialogs dialogs;
        // Adds 60 messages of 4000 characters, some 240,000 in all, so that the file has a clear
        // amount of space to give back.
        makeUser({"Inbox"}, [](const Db::DatabasePtr& db) { addMessages(db, "Old", 60, QString(4000, 'x')); });
        frmMain* m = logIn();
        QVERIFY(m);
        {
            auto old = Globals::UserMailDB->openWhere("Email", "Folder", "Old");
            // Each Delete lowers RecordCount, so taking the first row again and again ends when
            // the folder is empty. The recordset goes out of use at the closing brace, before the
            // store is replaced.
            while (old->RecordCount() > 0) {
                old->MoveFirst();
                old->Delete();
            }
        }
        // Files of these names that are no databases at all, as a broken-off run might leave them.
        // The compaction must replace them and not stop at them.
        if (staleWorkFiles)
            for (const char* f : {"temp1.qxd", "temp2.qxd"}) {
                QFile stale(App::programFile(f));
                QVERIFY(stale.open(QIODevice::WriteOnly));
                stale.write("left over");
            }
        // Measured after the deletions, so the smaller size at the end is due to the compaction
        // and not to the deleting.
        const qint64 before = QFileInfo(storePath()).size();
        const int listed = m->lsvMailHeader->topLevelItemCount();
        dialogs.clear();
        dialogs.answerYes();
        m->mnuFileCompact->trigger();
        QVERIFY(dialogs.verify());
        QCOMPARE(dialogs.messages().last(), QString("Folders have been compacted."));
        for (const char* f : {"temp1.qxd", "temp2.qxd", "mail.bak"})
            QVERIFY2(!QFile::exists(App::programFile(f)), f);
        QVERIFY(QFileInfo(storePath()).size() < before);
        // All five recordsets of the session belonged to the old store and must have been opened
        // again on the new one; a window would otherwise read through a closed one.
        for (auto* rs : {&Globals::EmailRS, &Globals::FoldersRS, &Globals::ConfigRS, &Globals::AccountsRS, &Globals::BookRS})
            QVERIFY(*rs && (*rs)->isOpen());
        // The selected folder is listed again from the new store.
        QCOMPARE(m->lsvMailHeader->topLevelItemCount(), listed);
        QCOMPARE(Globals::EmailRS->RecordCount(), listed);
        // Read through a separate connection: of the 63 messages the 3 in Inbox are left.
        QCOMPARE(openStore()->openTable("Email")->RecordCount(), 3);
        // No wait cursor may be left behind when the work is done.
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // The program directory's work files serve one compaction at a time, whichever
    // process runs it.
    void compactionWhileAnotherRuns()
    {
        ScriptedDialogs dialogs;
        makeUser();
        frmMain* m = logIn();
        QVERIFY(m);
        // The whole file as it was before, since the refused compaction must not change a single
        // byte of it.
        const QByteArray before = [&] {
            QFile f(storePath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        std::unique_ptr<ProcessLock> other;
        // Taken by the test itself to stand in for another process. The lock is held as long as
        // `other` lives, which is to the end of the test.
        QCOMPARE(ProcessLock::tryTake(MailDB::CompactionLockPath(), &other), ProcessLock::Result::Taken);
        // Plays the work file of the compaction that is running. A refused one must not clear it
        // away, so the lock has to be tried before old work files are removed.
        QFile running(App::programFile("temp1.qxd"));
        QVERIFY(running.open(QIODevice::WriteOnly));
        running.write("being written");
        running.close();
        dialogs.clear();
        dialogs.answerYes();
        m->mnuFileCompact->trigger();
        QVERIFY(dialogs.verify());
        QCOMPARE(dialogs.messages().last(),
                 QString("Error compacting folders. Another compaction is running; try again when it is done."));
        QVERIFY(QFile::exists(App::programFile("temp1.qxd")));
        QVERIFY(Globals::UserMailDB && Globals::UserMailDB->isOpen());
        QFile f(storePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    void compactionWithStaleBackup_data()
    {
        QTest::addColumn<int>("kind"); // what an earlier, interrupted compaction left as mail.bak
        QTest::newRow("not a store") << 0;
        QTest::newRow("another user's store") << 1;
        QTest::newRow("this user's old store") << 2;
    }
    void compactionWithStaleBackup()
    {
        QFETCH(int, kind);
        ScriptedDialogs dialogs;
        makeUser();
        const QString bak = App::programFile("mail.bak");
        if (kind == 0) {
            QFile backup(bak);
            QVERIFY(backup.open(QIODevice::WriteOnly));
            backup.write("an earlier store");
        } else if (kind == 1) {
            // A real store, but made with another password, so this user's log-in details can't
            // open it.
            TestSupport::makeMailDatabase(bak, "Other");
        } else {
            // Copied before the log-in, while no session has the store open.
            QVERIFY(QFile::copy(storePath(), bak));
        }
        // Kept for the comparison at the end, as the file is expected to move to another name.
        const QByteArray stale = readFile(bak);
        frmMain* m = logIn();
        QVERIFY(m);
        // Twice: the stale file stops neither compaction, and nothing else is left.
        for (int round = 1; round <= 2; ++round) {
            dialogs.clear();
            dialogs.answerYes();
            m->mnuFileCompact->trigger();
            QCOMPARE(dialogs.messages().last(), QString("Folders have been compacted."));
            QVERIFY(!QFile::exists(bak));
            // The first round moves the stale file to mail.1.bak and removes its own mail.bak. The
            // second round then finds nothing to set aside, so a mail.2.bak would mean that the
            // first had left something.
            QVERIFY(!QFile::exists(App::programFile("mail.2.bak")));
        }
        // The stale file is kept whole: it may be the only copy of someone's mail.
        QCOMPARE(readFile(App::programFile("mail.1.bak")), stale);
        QCOMPARE(MailDB::CompactionBackups(), QStringList{App::programFile("mail.1.bak")});
        QVERIFY(Globals::UserMailDB->isOpen());
        QCOMPARE(Globals::FoldersRS->RecordCount(), 5);
        QCOMPARE(openStore()->openTable("Email")->RecordCount(), 3);
        QCOMPARE(m->lsvMailHeader->topLevelItemCount(), Globals::EmailRS->RecordCount());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // Both steps come after the old store has been moved out of its place, so a failure there has
    // to bring it back. The step is passed as an int because that is the type of the column.
    void compactionFailsAfterTheSwap_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("renaming the copy") << int(MailDB::CompactStep::RenameCompacted);
        QTest::newRow("reopening") << int(MailDB::CompactStep::Reopen);
    }
    void compactionFailsAfterTheSwap()
    {
        QFETCH(int, step);
        ScriptedDialogs dialogs;
        makeUser();
        frmMain* m = logIn();
        QVERIFY(m);
        // Called by the compaction with each step it reaches, and throws at the chosen one alone.
        // The step is captured by value because the hook lives on after this function, until
        // cleanup() removes it.
        MailDB::setCompactStepHook([step](MailDB::CompactStep s) {
            if (int(s) == step)
                throw AppError(ErrNo::PathFileAccess, "Path/File access error");
        });
        dialogs.clear();
        dialogs.answerYes();
        m->mnuFileCompact->trigger();
        QCOMPARE(dialogs.messages().last(), QString("Error compacting folders. Path/File access error"));
        // The old store is back at its path and open; nothing is lost.
        QVERIFY(!QFile::exists(App::programFile("mail.bak")));
        QVERIFY(Globals::UserMailDB->isOpen());
        // The session must be back on the file at its usual path and not on the backup under
        // another name.
        QCOMPARE(Globals::UserMailDB->path(), storePath());
        QCOMPARE(Globals::FoldersRS->RecordCount(), 5);
        QCOMPARE(openStore()->openTable("Email")->RecordCount(), 3);
    }

    void negativeMailBoxTotal()
    {
        ScriptedDialogs dialogs;
        makeUser({"Inbox"}, [](const Db::DatabasePtr& db) {
            editConfig(db, [](Db::Recordset& c) {
                c.setField("Selected", QString());
                // The list has one entry more than the total, so -1 would leave none at all, while
                // a total of 0 still gives a list with a single 0.
                c.setField("MailBoxTotal", -1);
            });
        });
        QVERIFY(logIn());
        // No list can be made for a negative total: reported as a configuration error,
        // and the list stays as the process started it.
        QCOMPARE(dialogs.messages(), QStringList{kConfigMessage});
        QCOMPARE(errlog().count("Module: frmMain.form_load-config"), 1);
        // Empty, unlike the single 0 of a store with no accounts selected: the failed setting has
        // not touched the list.
        QCOMPARE(Globals::SelectedAccounts, QList<int16_t>{});
    }
};

// The include below is needed because a class with Q_OBJECT stands in this source file and not in
// a header; it has to follow the class it belongs to.
QUILLET_TEST_MAIN(TestMainWindow)
#include "tst_mainwin.moc"
