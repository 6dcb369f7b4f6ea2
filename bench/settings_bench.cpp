// The settings windows at size:
//  - deleting an account whose folder holds 100,000 messages, the whole "Delete"
//    command of the accounts window with both questions answered Yes, against a bare
//    SQLCipher DELETE of the same rows (and their long texts) on a copy of the same
//    store, in one transaction;
//  - opening the options window on a folder tree of 200 folders.
// Each round starts from a fresh copy of the same store. Prints the medians and the
// ratio (goals: delete <= 1.5, options window under 100 ms).
#include "BenchStats.h"
#include "ScriptedDialogs.h"
#include "app/Forms.h"
#include "app/AppEnd.h"
#include "base/ProgramDir.h"
#include "app/Settings.h"
#include "app/State.h"
#include "login/frmOpenLogin.h"
#include "mainwin/frmMain.h"
#include "settings/frmAccountOptions.h"
#include "settings/frmProgOptions.h"
#include "store/MailDB.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int FolderMessages = 100000;
constexpr int OtherMessages = 10000;
constexpr int TreeFolders = 200;
constexpr int Rounds = 3;
const QString Password = QStringLiteral("bench password");
const QString Doomed = QStringLiteral("a1@example.org");

// The headers come first, then whole filler lines of 69 characters until the text reaches 1,500,
// so a message ends up between 1,500 and 1,568 characters long. The one arg() call fills every %1,
// which keeps the sender, subject and Message-ID of a message in step.
QString body(int i)
{
    QString text = QStringLiteral("From: Sender %1 <sender%1@example.org>\r\nTo: reader@example.org\r\n"
                                  "Subject: Message number %1\r\nDate: Thu, 23 Jul 1998 14:05:33 -0400\r\n"
                                  "Message-ID: <%1@bench.example.org>\r\n\r\n")
                       .arg(i);
    while (text.size() < 1500)
        text += QStringLiteral("The quick brown fox jumps over the lazy dog, line after line of it.\r\n");
    return text;
}

// Writes through the shared log-in recordset, which is dereferenced unchecked and so must be open
// before the first call.
void addLogin(const QString& user, const QString& file)
{
    Db::Recordset& login = *Globals::LoginRS;
    login.AddNew();
    login.setField("UserName", user);
    login.setField("Password", Password);
    login.setField("Administrator", 0);
    login.setField("Date", QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    login.setField("DBName", file);
    login.Update();
}

// A store with two accounts, their folders and the messages spread over them, and
// `extraFolders` more folders.
void makeStore(const QString& file, int folderMessages, int otherMessages, int extraFolders)
{
    // CreateMailDatabase takes no arguments, so the path and password go in through the globals
    // before it is called.
    Globals::UserMailDBPath = App::programFile(file);
    Globals::UserMailDBPassword = Password;
    MailDB::CreateMailDatabase();
    auto db = Db::Database::open(Globals::UserMailDBPath, Password);
    db->beginTrans();
    auto a = db->openTable("Accounts");
    // The doomed account goes in second, and program() picks it as entry 1 of the account list.
    for (const QString& address : {QStringLiteral("a0@example.org"), Doomed}) {
        a->AddNew();
        a->setField("RealName", QString("Ann"));
        a->setField("UserName", QString("ann"));
        a->setField("Password", QString("pw"));
        a->setField("SMTPServer", QString("smtp.example.org"));
        a->setField("POPServer", QString("pop.example.org"));
        a->setField("EmailAddress", address);
        a->setField("DeleteMessage", 0);
        a->setField("SigFile", QString());
        a->Update();
    }
    auto f = db->openTable("Folders");
    QStringList names{"a0@example.org", Doomed};
    for (int i = 0; i < extraFolders; ++i)
        names << QStringLiteral("Folder %1").arg(i);
    for (const QString& name : names) {
        f->AddNew();
        f->setField("FolderName", name);
        f->Update();
    }
    auto e = db->openTable("Email");
    // With no extra folders, names has two entries and all the other messages land in names[0].
    // With 195 extra there are 197: i = 198 gives remainder 1, the doomed folder's place, and is
    // sent to names[0], while i = 199 gives 2 and goes to "Folder 0".
    for (int i = 0; i < folderMessages + otherMessages; ++i) {
        e->AddNew();
        // The other messages stay out of the doomed folder.
        e->setField("Folder", i < folderMessages ? Doomed : (i % names.size() == 1 ? names[0] : names[i % names.size()]));
        e->setField("From", QStringLiteral("Sender %1 <sender%1@example.org>").arg(i % 5000));
        e->setField("Date", QStringLiteral("07/23/98     14:05"));
        e->setField("Subject", QStringLiteral("Message number %1").arg(i));
        e->setField("FullMessage", body(i));
        e->setField("Read", 1);
        e->setField("MessageID", QStringLiteral(" <%1@bench.example.org>").arg(i));
        e->Update();
    }
    auto c = db->openTable("Config");
    c->MoveFirst();
    c->Edit();
    c->setField("Network", 1);
    c->setField("Selected", QString("r0r1"));
    c->setField("MailBoxTotal", 2);
    c->Update();
    db->commitTrans();
    // Opening the folder query once, as every log-in's tree does, makes the index.
    db->openWhere("Email", "Folder", Doomed)->close();
    // Closed before returning, so that copyFile later copies a complete file that this connection
    // no longer holds open.
    db->close();
}

// QFile::copy refuses to overwrite, so the copy of the last round is removed first. In the first
// round there is nothing to remove, and that result is ignored.
void copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to))
        qFatal("cannot copy %s", qPrintable(from));
}

// Form_Activate is called directly on both forms, so nothing waits for the window system to
// activate them. Left-over answers are cleared before the click, or a dialog during log-in could
// consume one meant for another step.
frmMain* logIn(TestSupport::ScriptedDialogs& dialogs, const QString& user)
{
    frmOpenLogin* login = Forms::get<frmOpenLogin>();
    login->show();
    login->Form_Activate();
    login->txtUserName->setText(user);
    login->txtPassword->setText(Password);
    dialogs.answers.clear();
    login->cmdOpenQuillet->click();
    QApplication::processEvents();
    frmMain* w = Forms::get<frmMain>();
    w->Form_Activate();
    return w;
}

void logOut(TestSupport::ScriptedDialogs& dialogs, frmMain* w)
{
    dialogs.answers.clear();
    dialogs.answerYes();
    w->mnuLogOut_Click();
    QApplication::processEvents();
}

// Times the click on Delete alone: the copy, the log-in, the row count and the log-out stay
// outside the timer. The number of messages remaining goes out through left, to be set beside that
// of raw().
double program(TestSupport::ScriptedDialogs& dialogs, int* left)
{
    copyFile(App::programFile("template.qdt"), App::programFile("deleter.qdt"));
    frmMain* w = logIn(dialogs, "deleter");
    frmAccountOptions* a = Forms::show<frmAccountOptions>();
    a->cmbSelectAccount->setCurrentIndex(1);
    dialogs.answers.clear();
    dialogs.answerYes();
    dialogs.answerYes();
    QElapsedTimer t;
    t.start();
    a->cmdDelete->click();
    // Still inside the timer, so work the command posts to the event queue is counted too.
    QApplication::processEvents();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    *left = Globals::UserMailDB->openTable("Email")->RecordCount();
    Forms::unload<frmProgOptions>();
    logOut(dialogs, w);
    return ms;
}

double raw(int* left)
{
    const QString file = App::programFile("raw.qdt");
    copyFile(App::programFile("template.qdt"), file);
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // The key has to match the one the store was written with, prefix included, and sqlite3_key
    // must come before the first read of the file.
    const QByteArray key = "quillet-db:" + Password.toUtf8();
    sqlite3_key(db, key.constData(), int(key.size()));
    // SQLCipher derives the key on first access, which is slow by design, so this read also keeps
    // that cost out of the timing.
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr); // the key is checked here
    const QByteArray folded = Doomed.toCaseFolded().toUtf8();
    QElapsedTimer t;
    t.start();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    // The long texts go first, because their rows are found through Email; with the Email rows
    // gone the subquery would return nothing and the texts would stay behind.
    for (const char* sql : {"DELETE FROM \"__memo_Email\" WHERE \"__row\" IN "
                            "(SELECT \"__row\" FROM \"Email\" WHERE \"__fold_Folder\" = ?1)",
                            "DELETE FROM \"Email\" WHERE \"__fold_Folder\" = ?1"}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
            qFatal("%s", sqlite3_errmsg(db));
        // SQLITE_STATIC makes SQLite keep the pointer without copying, which holds because folded
        // outlives the statement.
        sqlite3_bind_text(st, 1, folded.constData(), int(folded.size()), SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE)
            qFatal("%s", sqlite3_errmsg(db));
        sqlite3_finalize(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM \"Email\"", -1, &st, nullptr);
    sqlite3_step(st);
    *left = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home(QDir::tempPath() + "/quillet-bench-XXXXXX");
    qputenv("QUILLET_HOME", home.path().toUtf8());
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
    QApplication app(argc, argv);
    // With a hook installed App::End returns to its caller; without one it would call std::exit
    // and the results would never be printed.
    App::setEndHook([](int) {});
    TestSupport::ScriptedDialogs dialogs;

    App::Settings::setLicenseAccepted();
    // Wanted for its creation only, and before addLogin, which needs Globals::LoginRS.
    Forms::get<frmOpenLogin>();
    QElapsedTimer setup;
    setup.start();
    makeStore("template.qdt", FolderMessages, OtherMessages, 0);
    addLogin("deleter", "deleter.qdt");
    makeStore("tree.qdt", 0, 20000, TreeFolders - 5);
    addLogin("treer", "tree.qdt");
    std::printf("setup: %.1f s\n", double(setup.elapsed()) / 1000);

    std::vector<double> prog, bare;
    int progLeft = 0, bareLeft = 0;
    // The two sides alternate within a round, so a slow spell of the machine is likelier to touch
    // both than just one.
    for (int r = 0; r < Rounds; ++r) {
        bare.push_back(raw(&bareLeft));
        prog.push_back(program(dialogs, &progLeft));
    }
    const double p = median(prog), b = median(bare);
    std::printf("delete of an account with %d messages (left %d / %d): program %.0f ms, bare DELETE %.0f ms, "
                "ratio %.2f (goal <= 1.5)\n",
                FolderMessages, progLeft, bareLeft, p, b, p / b);

    frmMain* w = logIn(dialogs, "treer");
    std::vector<double> open;
    int rows = 0;
    // Nine openings within one log-in. The window is unloaded after each, outside the timer, so
    // that the next round has to open it afresh.
    for (int r = 0; r < Rounds * 3; ++r) {
        QElapsedTimer t;
        t.start();
        w->mnuGeneral->trigger();
        QApplication::processEvents();
        open.push_back(double(t.nsecsElapsed()) / 1e6);
        rows = Forms::get<frmProgOptions>()->cmbFolders->count();
        Forms::unload<frmProgOptions>();
        QApplication::processEvents();
    }
    std::printf("options window on a tree of %d folders (%d rows): %.1f ms (goal < 100 ms)\n",
                w->tvwFolders->topLevelItemCount(), rows, median(open));
    if (!dialogs.unexpected.isEmpty())
        std::printf("unexpected dialogs: %s\n", qPrintable(dialogs.unexpected.join(" | ")));
    // Windows have to go while the QApplication still exists, and no event loop runs after this
    // point to carry out deferred deletes, so those are sent by hand.
    Forms::destroyAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // pages before their profiles
    return 0;
}
