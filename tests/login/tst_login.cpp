// Start-up and log-in: the licence agreement, the login database and the log-in
// window's validation table, driven through the windows' own buttons.
#include "AppErrorOf.h"
#include "LoginFixture.h"
#include "MailStoreFixture.h"
#include "Modal.h"
#include "ScriptedDialogs.h"
#include "OtherInstance.h"
#include "StoreLock.h"
#include "TestMain.h"
#include "app/AppEnd.h"
#include "login/Entry.h"
#include "base/ProgramDir.h"
#include "app/Settings.h"
#include "app/State.h"
#include "login/PasswordHash.h"
#include "login/frmLicense.h"
#include "login/frmListUsers.h"
#include "login/frmNewUser.h"
#include "login/frmOpenLogin.h"
#include "mainwin/frmMain.h"
#include "platform/lock/ProcessLock.h"
#include "store/MailDB.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>

#include <csignal>

using TestSupport::ScriptedDialogs;
using TestSupport::onModal;

// QVERIFY returns from this helper only: when the file can't be opened the running test is marked
// as failed, but its caller goes on to the next statement. The data reaches the disk when f is
// destroyed at the end, so a read after the call sees the whole of it.
static void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A file that is missing or can't be opened reads as an empty array, the same as an empty file.
// Two absent files therefore compare equal, so a test that depends on the file being there has to
// check for that separately.
static QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using TestSupport::addLoginRow;

// Spoils 40 bytes of one 1 KB page of a file's image.
static void spoilPage(QByteArray& bytes, qsizetype page)
{
    // The range is relative to the page: for page 3 it is bytes 3172 to 3211 of the image. XOR
    // with a non-zero value changes each byte whatever it held before. The page must lie wholly
    // inside the image, as the index is not checked here.
    for (int i = 100; i < 140; ++i)
        bytes[page * 1024 + i] = char(bytes[page * 1024 + i] ^ 0x5a);
}

// Damages a store as a failing disk would, so that opening it fails: its first
// page, a page of the message rows that a log-in reads, or its end cut off.
static QByteArray damageStore(const QString& path, const QString& how)
{
    // The store must not be open in this process while its bytes are replaced, so callers close
    // the windows and drop the globals first. The return value is the exact image left on disk,
    // which lets a test check later that the damaged file was kept byte for byte.
    const QByteArray good = readFile(path);
    QByteArray bad = good;
    if (how == "first page") {
        spoilPage(bad, 0);
    } else if (how == "cut short") {
        // The extra 300 bytes make the cut fall inside a page in a case such as 100 pages: 102400
        // * 6 / 10 is 61440, exactly 60 pages, and the file then ends 300 bytes into the next one.
        bad.truncate(good.size() * 6 / 10 + 300);
    } else {
        // Which page holds message rows isn't known beforehand, so the pages of the second half
        // are tried in turn; a file of 200 pages is searched from page 100 to 199. Every try
        // starts again from the good image, so that one page at most is spoiled, and the search
        // ends at the first page that makes opening the store or its Email table fail. The store
        // must have been made with the password "pw".
        for (qsizetype page = good.size() / 2048; page < good.size() / 1024; ++page) {
            bad = good;
            spoilPage(bad, page);
            writeFile(path, bad);
            if (TestSupport::appErrorOf([&] { Db::Database::open(path, "pw")->openTable("Email"); }) != 0)
                break;
        }
    }
    // For the two simple kinds of damage this is the write that spoils the file. After the page
    // search it writes the last image tried once more.
    writeFile(path, bad);
    return bad;
}

// The tests drive the real windows and read the results from shared state: the Globals recordsets
// and paths, App::hasEnded(), the loaded forms, the log and the files in the program directory. A
// modal window blocks the call that opens it, so a test registers its onModal hooks and queues its
// dialog answers before the click or the start that needs them. Tests that log a user in finish
// with Globals::ResetToProcessStart(), because those globals outlive the windows.
class TestLogin : public QObject {
    Q_OBJECT

    frmOpenLogin* startLogin()
    {
        // Showing the window activates it, and an activation that finds no users opens the modal
        // window for a first user. Callers with an empty login table therefore register a
        // frmNewUser hook before they call this.
        frmOpenLogin* w = TestSupport::loadLoginWindow();
        TestSupport::showActive(w, 1000);
        return w;
    }

    // A log-in window holding Ann (administrator), bob (plain, stored as typed) and Carl.
    frmOpenLogin* loginWithUsers(ScriptedDialogs& dialogs)
    {
        // The window is loaded first so that the login table is there to take the rows, and shown
        // only after they are added, so that its activation finds users and doesn't ask for a
        // first one. The rows name ann.qdt, bob.qdt and carl.qdt, but no such store is made here;
        // a test that needs one makes it. Carl's name is stored with a leading blank on purpose,
        // for the validation rows. Messages so far are cleared, so a test counts only its own.
        frmOpenLogin* w = TestSupport::loadLoginWindow();
        addLoginRow("Ann", PasswordHash::hash("Secret1"), 1, "ann.qdt");
        addLoginRow("bob", "Plain", 0, "bob.qdt");
        addLoginRow(" Carl", PasswordHash::hash("c"), 0, "carl.qdt");
        TestSupport::showActive(w, 1000);
        w->Form_Activate(); // lists rebuilt from the rows above
        dialogs.clear();
        return w;
    }

private slots:
    void init() { TestSupport::startCase(); }

    // Runs after each test, also after one that failed. A test whose own checks passed still fails
    // here if unexpectedModals() holds anything, and the failure message lists what it holds.
    void cleanup()
    {
        TestSupport::closeAllWindows();
        QVERIFY2(TestSupport::unexpectedModals().isEmpty(), qPrintable(TestSupport::unexpectedModals().join(", ")));
    }

    // --- licence agreement

    void licenseItems_data()
    {
        // The rows fix the reading rules: a comma or a line end closes an item, blanks and tabs
        // before an item go, and quotes keep a comma inside. Each item is preceded by CR LF, so a
        // text that isn't empty begins with a line break. A line end at the very end adds no item,
        // whereas a blank line in the middle does: "A", blank, "B" gives three items. What stands
        // between a closing quote and the next comma is lost.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("text");
        QTest::newRow("two phrases") << QByteArray("First part, second part\r\n") << "\r\nFirst part\r\nsecond part";
        QTest::newRow("quoted keeps comma") << QByteArray("\"First part, second part\"\r\n") << "\r\nFirst part, second part";
        QTest::newRow("empty file") << QByteArray() << "";
        QTest::newRow("lines") << QByteArray("One\r\nTwo\nThree") << "\r\nOne\r\nTwo\r\nThree";
        QTest::newRow("leading blanks") << QByteArray("   indented,\t tab") << "\r\nindented\r\ntab";
        QTest::newRow("blank line") << QByteArray("A\r\n\r\nB\r\n") << "\r\nA\r\n\r\nB";
        QTest::newRow("text after quote dropped") << QByteArray("\"Quoted\" tail, next") << "\r\nQuoted\r\nnext";
    }
    void licenseItems()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, text);
        writeFile(App::programFile("license.txt"), file);
        QCOMPARE(frmLicense::ReadLicenseText(App::programFile("license.txt")), text);
    }

    void licenseWindowShowsTextReadOnly()
    {
        // The file has to be in place before Forms::get, since the text is checked right after it
        // without showing the window. The edit box reports line breaks as a single "\n", so the CR
        // LF in front of each item comes back as one character, the leading one included.
        writeFile(App::programFile("license.txt"), "Terms, conditions\r\n");
        frmLicense* w = Forms::get<frmLicense>();
        QCOMPARE(w->windowTitle(), QString("Quillet License"));
        QCOMPARE(w->Text1->toPlainText(), QString("\nTerms\nconditions"));
        QVERIFY(w->Text1->isReadOnly());
        QCOMPARE(w->cmdAccept->text(), QString("Accept"));
        QCOMPARE(w->cmdDoNotAccept->text(), QString("DoNotAccept"));
    }

    void licenceReadsWithoutSideScrolling()
    {
        // The licence as installed: lines of at most 72 columns, every one whole in
        // the window without scrolling sideways (the scroll bars stay, unused).
        const QList<QByteArray> lines = readFile(QUILLET_ASSETS "/license.txt").split('\n');
        // Splitting an empty array still gives one empty line, so without this check a missing or
        // empty asset would pass the loop below unnoticed. The length is taken after decoding and
        // trimming: it counts characters rather than bytes, and leaves out a CR at the end.
        QVERIFY(lines.size() > 5);
        for (const QByteArray& line : lines)
            QVERIFY2(QString::fromUtf8(line).trimmed().size() <= 72, line.constData());
        frmLicense* w = Forms::get<frmLicense>();
        w->show();
        // The scroll ranges depend on the final size of the text area, so they are read only once
        // the window is on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // This phrase contains commas, which would split it into separate lines unless the item is
        // quoted in the licence file. The check therefore also guards the quoting of the installed
        // text.
        QVERIFY(w->Text1->toPlainText().contains("1. Quillet is licensed, not sold, to you"));
        QVERIFY(w->Text1->horizontalScrollBar()->isVisible());
        // A maximum of 0 means there is nothing to scroll to, although the bar itself is shown.
        QCOMPARE(w->Text1->horizontalScrollBar()->maximum(), 0);
        // The picture is saved only when the environment variable names a directory; an ordinary
        // run leaves no file behind.
        if (const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR"); !dir.isEmpty())
            w->grab().save(dir + "/licence.png");
    }

    void firstStartAcceptShowsLoginAndRemembers()
    {
        // Both hooks are needed for Main() to return: the licence window comes first, and the
        // log-in window then finds a new, empty login database and asks for a first user, which
        // the second hook cancels.
        ScriptedDialogs dialogs;
        bool licenseShown = false;
        onModal<frmLicense>([&](frmLicense* w) {
            licenseShown = true;
            QTest::mouseClick(w->cmdAccept, Qt::LeftButton);
        });
        onModal<frmNewUser>([](frmNewUser* w) { QTest::mouseClick(w->cmdCancel, Qt::LeftButton); });
        QVERIFY(Globals::Main());
        QVERIFY(licenseShown);
        QVERIFY(Forms::isLoaded<frmOpenLogin>());
        QVERIFY(App::Settings::licenseAccepted());
        QVERIFY(QFile::exists(App::programFile("qx.qdt")));

        // The next start goes straight to the log-in window.
        TestSupport::closeAllWindows();
        // Dropping the hooks makes the second start a real check: only the first-user window is
        // expected now. The windows were closed before it so that the isLoaded checks speak of the
        // second start and not of what the first one left.
        Forms::clearModalHooks();
        onModal<frmNewUser>([](frmNewUser* w) { QTest::mouseClick(w->cmdCancel, Qt::LeftButton); });
        QVERIFY(Globals::Main());
        QVERIFY(Forms::isLoaded<frmOpenLogin>());
        QVERIFY(!Forms::isLoaded<frmLicense>());
        Forms::clearModalHooks();
    }

    void doNotAcceptEndsWithoutRemembering()
    {
        // Refusing has to leave no trace. Neither the setting nor the login database may exist
        // afterwards, which also shows that the database is created only once the licence has been
        // accepted.
        ScriptedDialogs dialogs;
        onModal<frmLicense>([](frmLicense* w) { QTest::mouseClick(w->cmdDoNotAccept, Qt::LeftButton); });
        QVERIFY(!Globals::Main());
        QVERIFY(App::hasEnded());
        QVERIFY(!Forms::isLoaded<frmOpenLogin>());
        QVERIFY(!App::Settings::licenseAccepted());
        QVERIFY(!QFile::exists(App::programFile("qx.qdt")));
    }

    void missingLicenseEndsAfterMessage()
    {
        ScriptedDialogs dialogs;
        QFile::remove(App::programFile("license.txt"));
        // Missing from the installed copy as well.
        QTemporaryDir installed;
        // An empty directory stands in for the installation, so the licence can't be fetched from
        // there either. The setting is put back straight after the start and before the checks,
        // because a failing check returns at once and would leave later tests with a directory
        // that no longer exists.
        App::setInstalledDir(installed.path());
        const bool started = Globals::Main();
        App::setInstalledDir({});
        QVERIFY(!started);
        QVERIFY(App::hasEnded());
        QVERIFY(!Forms::isLoaded<frmOpenLogin>());
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY(dialogs.lastMessage().contains("license.txt"));
        QVERIFY(dialogs.lastMessage().contains("support@"));
    }

    void freshProgramDirGetsTheProgramsOwnFiles()
    {
        // QUILLET_HOME naming a folder that does not exist yet, on an installation
        // that has the files beside the executable.
        QTemporaryDir base;
        // Neither "new" nor "home" exists, so the start has to create both levels before it can
        // copy anything into them.
        const QString home = base.filePath("new/home");
        qputenv("QUILLET_HOME", home.toUtf8());
        App::setInstalledDir(QUILLET_ASSETS);
        ScriptedDialogs dialogs;
        bool licenseShown = false;
        onModal<frmLicense>([&](frmLicense* w) {
            licenseShown = w->Text1->toPlainText().contains("Quillet");
            QTest::mouseClick(w->cmdAccept, Qt::LeftButton);
        });
        onModal<frmNewUser>([](frmNewUser* w) { QTest::mouseClick(w->cmdCancel, Qt::LeftButton); });
        // The results of the two starts are kept in variables and checked after QUILLET_HOME and
        // the installed directory have been set back.
        const bool started = Globals::Main();
        TestSupport::closeAllWindows();
        Forms::clearModalHooks();
        // Byte for byte against the installed originals. A file that wasn't copied reads as empty
        // and so differs from an original that has content.
        for (const QString& name : App::programOwnFiles())
            QCOMPARE(readFile(home + "/" + name), readFile(QUILLET_ASSETS "/" + name));

        // A later start never overwrites what is there: neither a program file the
        // administrator replaced nor the users' files.
        writeFile(home + "/quillet.hlp", "our own help\r\n");
        // The login database is recorded after the first start, and the check for content rules
        // out comparing two missing files later on. No licence hook is registered for the second
        // start, since the acceptance has to be found in the new directory.
        const QByteArray login = readFile(home + "/qx.qdt");
        QVERIFY(!login.isEmpty());
        onModal<frmNewUser>([](frmNewUser* w) { QTest::mouseClick(w->cmdCancel, Qt::LeftButton); });
        const bool again = Globals::Main();
        TestSupport::closeAllWindows();
        Forms::clearModalHooks();
        App::setInstalledDir({});
        qputenv("QUILLET_HOME", TestSupport::ProgramDirFixture::current()->path().toUtf8());
        QVERIFY(started && again);
        QVERIFY(licenseShown);
        QCOMPARE(readFile(home + "/quillet.hlp"), QByteArray("our own help\r\n"));
        QCOMPARE(readFile(home + "/qx.qdt"), login);
        QVERIFY(dialogs.messages().isEmpty());
    }

    // --- login database

    void loginDatabaseCreatedEncrypted()
    {
        ScriptedDialogs dialogs;
        onModal<frmNewUser>([](frmNewUser* w) { QTest::mouseClick(w->cmdCancel, Qt::LeftButton); });
        frmOpenLogin* w = startLogin();
        QVERIFY(w->LoginDB);
        const QString path = App::programFile("qx.qdt");
        QVERIFY(QFile::exists(path));
        // Two signs that the file is encrypted as a whole: a column name isn't readable in it, and
        // it lacks the header text that opens a plain SQLite file.
        QVERIFY(!readFile(path).contains("UserName"));
        QVERIFY(!readFile(path).startsWith("SQLite format 3"));
        QVERIFY_THROWS_EXCEPTION(AppError, Db::Database::open(path, "wrong"));
        auto def = w->LoginDB->tableDef("Login");
        QStringList names;
        for (const auto& f : def.fields)
            names << f.name;
        // The exact order matters here, because the checks after this one pick the fields by
        // position: 0 UserName, 1 Password, 2 Administrator, 3 Date.
        QCOMPARE(names, (QStringList{"UserName", "Password", "Administrator", "Date", "DBName"}));
        QCOMPARE(def.fields[0].allowZeroLength, true);
        QCOMPARE(def.fields[1].allowZeroLength, true);
        QCOMPARE(def.fields[3].allowZeroLength, false);
        QCOMPARE(def.fields[2].type, Db::FieldType::Integer);
    }

    void loginPasswordIsASetting()
    {
        // The setting has to be in the file before the log-in window creates the database with it;
        // sync() writes it out at once instead of leaving it to a later moment.
        QSettings s(App::programFile("quillet.ini"), QSettings::IniFormat);
        s.setValue("Databases/LoginDBPassword", "Other#Pass");
        s.sync();
        ScriptedDialogs dialogs;
        onModal<frmNewUser>([](frmNewUser* w) { QTest::mouseClick(w->cmdCancel, Qt::LeftButton); });
        startLogin();
        // The windows and the shared login recordset are let go before the file is opened
        // directly. The new password must open it and another one must be refused, so the setting
        // was really used to create the database.
        TestSupport::closeAllWindows();
        Globals::LoginRS.reset();
        QVERIFY(Db::Database::open(App::programFile("qx.qdt"), "Other#Pass"));
        QVERIFY_THROWS_EXCEPTION(AppError, Db::Database::open(App::programFile("qx.qdt"), "HollTe##"));
        Forms::clearModalHooks();
    }

    void noUsersPromptsForFirstUserEachActivation()
    {
        // The two frmNewUser hooks registered below are used in turn, one for each window that
        // opens: the first cancels, the second creates the user. No third one is registered, so a
        // prompt after the user exists would not go unnoticed.
        ScriptedDialogs dialogs;
        int opened = 0;
        onModal<frmNewUser>([&](frmNewUser* w) {
            ++opened;
            QCOMPARE(w->windowTitle(), QString("Create New User"));
            QTest::mouseClick(w->cmdCancel, Qt::LeftButton);
        });
        // The activation after a cancel asks again; this time a user is made.
        onModal<frmNewUser>([&](frmNewUser* w) {
            ++opened;
            w->txtUserName->setText("First");
            w->txtPassword->setText("pw");
            w->txtPassword2->setText("pw");
            QTest::mouseClick(w->cmdOK, Qt::LeftButton);
        });
        frmOpenLogin* w = startLogin();
        // The prompt comes from the window's activation, which may arrive through the event loop
        // some time after startLogin returns, hence the waiting. Closing the modal window
        // activates the log-in window again where a window manager does that; otherwise the second
        // activation is made by hand.
        QTRY_VERIFY_WITH_TIMEOUT(opened >= 1, 2000);
        if (opened == 1) // no window manager to re-activate the window here
            w->Form_Activate();
        QTRY_COMPARE_WITH_TIMEOUT(opened, 2, 2000);
        // One message for each prompt. Equal texts are counted rather than the whole list, so
        // other messages don't disturb the result. The same count after the next activation shows
        // that a single user is enough to end the asking.
        QCOMPARE(dialogs.messages().count("You must enter a username and password before using Quillet."), 2);
        w->Form_Activate();
        QCOMPARE(w->LoginUserNames, QList<QString>{"First"});
        QCOMPARE(dialogs.messages().count("You must enter a username and password before using Quillet."), 2);
    }

    // --- validation

    void validateUser_data()
    {
        // The codes are 0 for a wrong password, 1 for a plain user, 2 for an unknown name, 3 for a
        // name that is too short and 4 for an administrator. The length is tested on the name as
        // typed, before trimming: two blanks pass that test, become "" and end as unknown, while
        // "A" ends as 3 and is left as it was. The stored name is compared without regard to case
        // but is not trimmed, so neither " c" nor "carl" finds " Carl". Passwords are compared
        // with case, hashed or not.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("validated");
        QTest::newRow("admin") << "Ann" << "Secret1" << 4 << "ann";
        QTest::newRow("other case, blanks") << "  aNN " << "Secret1" << 4 << "ann";
        QTest::newRow("password case counts") << "Ann" << "secret1" << 0 << "ann";
        QTest::newRow("plain stored password") << "bob" << "Plain" << 1 << "bob";
        QTest::newRow("plain stored, wrong") << "bob" << "plain" << 0 << "bob";
        QTest::newRow("unknown") << "zed" << "x" << 2 << "zed";
        QTest::newRow("one character") << "A" << "Secret1" << 3 << "A";
        QTest::newRow("empty") << "" << "" << 3 << "";
        QTest::newRow("two blanks") << "  " << "" << 2 << "";
        QTest::newRow("blank then letter is not Carl") << " c" << "c" << 2 << "c";
        QTest::newRow("stored name keeps its blank") << "carl" << "c" << 2 << "carl";
    }
    void validateUser()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(int, code);
        QFETCH(QString, validated);
        ScriptedDialogs dialogs;
        frmOpenLogin* w = loginWithUsers(dialogs);
        // ValidateUser rewrites the name it is given, trimmed and in lower case, so a copy is
        // passed and then checked as a second result.
        QString n = name;
        QCOMPARE(int(w->ValidateUser(n, password)), code);
        QCOMPARE(n, validated);
    }

    void userButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("opens");
        // These texts are compared in full with what the program shows, spelling included, so a
        // change of wording in the program has to be made here too. An empty message means that no
        // box appears, and an empty focus means that the focus isn't checked.
        const QString badPw = "Invalid password.", badName = "Invalid User Name.";
        const QString first = "You must enter a valid User Name first.";
        const QString admin = "You must first enter the name of a user with administative privileges.";
        // A wrong password and an unknown name are refused in the same way by the four buttons,
        // which gives eight rows. The focus goes to the box the user has to correct.
        for (const char* b : {"cmdOpenQuillet", "cmdNewUser", "cmdListUsers", "cmdEditUser"}) {
            QTest::addRow("%s wrong password", b) << b << "Ann" << "x" << badPw << "txtPassword" << "";
            QTest::addRow("%s unknown", b) << b << "nobody" << "x" << badName << "txtUserName" << "";
        }
        // A name that is too short isn't answered alike everywhere: the button for a new user asks
        // for an administrator, the other three for a valid name.
        QTest::newRow("open short") << "cmdOpenQuillet" << "A" << "" << first << "txtUserName" << "";
        QTest::newRow("new short") << "cmdNewUser" << "A" << "" << admin << "txtUserName" << "";
        QTest::newRow("list short") << "cmdListUsers" << "A" << "" << first << "txtUserName" << "";
        QTest::newRow("edit short") << "cmdEditUser" << "" << "" << first << "txtUserName" << "";
        // Bob's name and password are right, yet he may not create a user. He may still list the
        // users, with the buttons for changes disabled, and edit his own entry.
        QTest::newRow("new by plain user") << "cmdNewUser" << "bob" << "Plain" << admin << "txtUserName" << "";
        QTest::newRow("new by admin") << "cmdNewUser" << "Ann" << "Secret1" << "" << "" << "frmNewUser create";
        QTest::newRow("list by plain user") << "cmdListUsers" << "bob" << "Plain" << "" << "" << "frmListUsers disabled";
        QTest::newRow("list by admin") << "cmdListUsers" << "Ann" << "Secret1" << "" << "" << "frmListUsers enabled";
        QTest::newRow("edit plain user") << "cmdEditUser" << "bob" << "Plain" << "" << "" << "frmNewUser edit plain";
        QTest::newRow("edit admin") << "cmdEditUser" << "Ann" << "Secret1" << "" << "" << "frmNewUser edit admin";
    }
    void userButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        QFETCH(QString, opens);
        ScriptedDialogs dialogs;
        frmOpenLogin* w = loginWithUsers(dialogs);
        QString seen;
        // What opened is put into words and compared with the "opens" column. For editing, "admin"
        // needs the box both checked and enabled and "plain" needs it neither; a mixture gives "?"
        // and fails. The name and password must be filled in already and the repeated password
        // left empty. The click on Cancel ends the modal window, without which the test would
        // hang.
        onModal<frmNewUser>([&](frmNewUser* d) {
            if (d->windowTitle() == "Edit User") {
                seen = QString("frmNewUser edit %1").arg(d->chkAdministrator->isChecked() && d->chkAdministrator->isEnabled()
                                                           ? "admin"
                                                           : (!d->chkAdministrator->isChecked() && !d->chkAdministrator->isEnabled() ? "plain" : "?"));
                if (d->txtUserName->text() != name || d->txtPassword->text() != password || !d->txtPassword2->text().isEmpty())
                    seen += " (boxes wrong)";
            } else {
                seen = "frmNewUser create";
            }
            QTest::mouseClick(d->cmdCancel, Qt::LeftButton);
        });
        // The three buttons must agree; "mixed" matches no row and so fails the comparison.
        onModal<frmListUsers>([&](frmListUsers* d) {
            const bool all = d->cmdAddUser->isEnabled() && d->cmdRemove->isEnabled() && d->cmdEdit->isEnabled();
            const bool none = !d->cmdAddUser->isEnabled() && !d->cmdRemove->isEnabled() && !d->cmdEdit->isEnabled();
            seen = all ? "frmListUsers enabled" : none ? "frmListUsers disabled" : "frmListUsers mixed";
            QTest::mouseClick(d->cmdExit, Qt::LeftButton);
        });
        w->txtUserName->setText(name);
        w->txtPassword->setText(password);
        // The button column holds object names, so the button is looked up by name instead of
        // through a member.
        QTest::mouseClick(w->findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(dialogs.lastMessage(), message);
        QCOMPARE(seen, opens);
        if (!focus.isEmpty())
            QCOMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(), focus);
        // A busy cursor left over after a refusal or a closed dialog would show here.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        // Rows in which the log-in is refused use neither hook, and others use just one. The
        // remaining ones are dropped so that they can't answer a window of a later test.
        Forms::clearModalHooks();
    }

    // --- logging in

    void openQuilletOpensTheStore()
    {
        ScriptedDialogs dialogs;
        frmOpenLogin* w = loginWithUsers(dialogs);
        // The store is made with the user's log-in password, because that is the password the
        // log-in opens it with. Its name is the one in Ann's row of the login table.
        TestSupport::makeMailDatabase(App::programFile("ann.qdt"), "Secret1");
        // The opener is a lambda without captures, which can reach a static pointer but not a
        // local widget. The pointer is set on each run, since the widget lives only as long as
        // this function, and the opener is removed right after the click, before a failing check
        // can return.
        static QWidget* standIn;
        QWidget mainStandIn;
        standIn = &mainStandIn;
        frmOpenLogin::setMainWindowOpener([] { standIn->show(); });
        w->txtUserName->setText(" ANN");
        w->txtPassword->setText("Secret1");
        QTest::mouseClick(w->cmdOpenQuillet, Qt::LeftButton);
        frmOpenLogin::setMainWindowOpener(nullptr);
        QVERIFY(dialogs.messages().isEmpty());
        QVERIFY(mainStandIn.isVisible());
        QVERIFY(Globals::UserMailDB && Globals::UserMailDB->isOpen());
        QCOMPARE(Globals::UserMailDBPath, App::programFile("ann.qdt"));
        QCOMPARE(Globals::UserMailDBPassword, QString("Secret1"));
        // The log-in has to leave the five shared recordsets open, as the main window works with
        // them. The new store comes with three folders.
        for (auto* rs : {&Globals::EmailRS, &Globals::FoldersRS, &Globals::ConfigRS, &Globals::AccountsRS, &Globals::BookRS})
            QVERIFY(*rs && (*rs)->isOpen());
        QCOMPARE(Globals::FoldersRS->RecordCount(), 3);
        QVERIFY(!Forms::isLoaded<frmOpenLogin>()); // the log-in window closed itself
        QVERIFY(!App::hasEnded());                 // the main window carries on
        QVERIFY(!w->LoginDB);
        Globals::ResetToProcessStart();
    }

    void storeLeftAsCompactionBackup_data()
    {
        QTest::addColumn<QString>("backupPassword"); // mail.bak is the store of the user with it
        QTest::addColumn<int>("dora");               // 0: no Dora; 1: Dora (Ann's password) without store; 2: with store
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("backupName"); // mail.N.bak: set aside by a later compaction
        // A backup is put back only if it opens with the user's password and can't belong to
        // somebody else. With value 1 Dora has Ann's password and no store of her own, so the
        // backup may be hers and is refused. With value 2 she has her store, so it must be Ann's.
        // Numbered backups follow the same rule.
        QTest::newRow("own store") << "Secret1" << 0 << true << "mail.bak";
        QTest::newRow("another user's store") << "Plain" << 0 << false << "mail.bak";
        QTest::newRow("a user with the same password lost hers") << "Secret1" << 1 << false << "mail.bak";
        QTest::newRow("a user with the same password has hers") << "Secret1" << 2 << true << "mail.bak";
        QTest::newRow("own store, set aside") << "Secret1" << 0 << true << "mail.2.bak";
        QTest::newRow("another user's store, set aside") << "Plain" << 0 << false << "mail.1.bak";
    }
    void storeLeftAsCompactionBackup()
    {
        // A compaction killed between its renames: the old store is mail.bak, the
        // compacted copy temp1.qxd, and nothing stands under the user's name.
        QFETCH(QString, backupPassword);
        QFETCH(int, dora);
        QFETCH(bool, restored);
        QFETCH(QString, backupName);
        ScriptedDialogs dialogs;
        frmOpenLogin* w = loginWithUsers(dialogs);
        if (dora > 0) {
            addLoginRow("Dora", "Secret1", 0, "dora.qdt");
            if (dora == 2)
                TestSupport::makeMailDatabase(App::programFile("dora.qdt"), "Secret1");
            // The window keeps its own list of users, so it has to read the table again after
            // Dora's row is added.
            w->Form_Activate();
        }
        const QString bak = App::programFile(backupName);
        // The extra backup has a password that none of the users has, so the search must go past
        // it to the right one: for mail.2.bak the stranger is mail.1.bak, for mail.1.bak it is
        // mail.bak.
        if (backupName != "mail.bak") // a backup of someone else stands beside it
            TestSupport::makeMailDatabase(App::programFile(backupName == "mail.1.bak" ? "mail.bak" : "mail.1.bak"),
                                          "Other");
        // The folder "Kept" marks the contents. After a restore the store must show 4 folders, the
        // usual three and this one, which proves that the backup itself was opened and not a new
        // store.
        TestSupport::makeMailDatabase(bak, backupPassword,
                                      [](const Db::DatabasePtr& db) { TestSupport::addFolders(db, {"Kept"}); });
        QVERIFY(QFile::copy(bak, App::programFile("temp1.qxd")));
        static QWidget* standIn;
        QWidget mainStandIn;
        standIn = &mainStandIn;
        frmOpenLogin::setMainWindowOpener([] { standIn->show(); });
        w->txtUserName->setText("Ann");
        w->txtPassword->setText("Secret1");
        QTest::mouseClick(w->cmdOpenQuillet, Qt::LeftButton);
        frmOpenLogin::setMainWindowOpener(nullptr);
        QCOMPARE(mainStandIn.isVisible(), restored);
        // Putting back is a move and not a copy: the backup is gone when the store exists again,
        // and both stay as they were when it is refused.
        QCOMPARE(QFile::exists(bak), !restored);
        QCOMPARE(QFile::exists(App::programFile("ann.qdt")), restored);
        const QByteArray log = readFile(App::programFile("Errlog.txt"));
        if (restored) {
            QVERIFY(dialogs.messages().isEmpty());
            QCOMPARE(Globals::FoldersRS->RecordCount(), 4);
            QVERIFY2(log.contains(backupName.toUtf8() + " was put back"), log.constData());
        } else {
            QCOMPARE(dialogs.messages().size(), 1);
            QVERIFY2(dialogs.messages()[0].startsWith("Could not find file"), qPrintable(dialogs.messages()[0]));
            QVERIFY(!log.contains("was put back"));
        }
        Globals::ResetToProcessStart();
    }

    void openQuilletFailures_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("file missing") << "bob" << "Plain"
                                      << QString("Could not find file '%1'. Please verify that the file is in the Quillet "
                                                 "Tarnel Edition directory.");
    }
    void openQuilletFailures()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, message);
        ScriptedDialogs dialogs;
        frmOpenLogin* w = loginWithUsers(dialogs);
        // Ann's store lies in the directory with a different password, while it is bob who logs
        // in. The message must name bob's missing file. The path is filled in here and not in the
        // table, since it depends on the program directory of the run.
        TestSupport::makeMailDatabase(App::programFile("ann.qdt"), "another password");
        w->txtUserName->setText(user);
        w->txtPassword->setText(password);
        QTest::mouseClick(w->cmdOpenQuillet, Qt::LeftButton);
        QCOMPARE(dialogs.messages(), QStringList{message.contains("%1") ? message.arg(App::programFile("bob.qdt")) : message});
        // A missing store ends the program, unlike a damaged one or a user who is logged in
        // elsewhere, where the log-in window stays.
        QVERIFY(!Forms::isLoaded<frmOpenLogin>());
        QVERIFY(App::hasEnded());
        Globals::ResetToProcessStart();
    }

    void userLoggedInElsewhereIsRefused_data()
    {
        QTest::addColumn<QString>("then"); // how the other process lets the user go
        QTest::newRow("logs out") << "release";
        QTest::newRow("is killed") << "kill";
    }
    // The program started twice: the second log-in of a user is refused with a
    // message and the log-in window stays; another user logs in meanwhile, and once
    // the first process lets go the user logs in here.
    void userLoggedInElsewhereIsRefused()
    {
        QFETCH(QString, then);
        TestSupport::loadLoginWindow();
        TestSupport::makeMailUser("ann", "pw", "ann.qdt", {}, {}, 1);
        TestSupport::makeMailUser("bob", "bobpw", "bob.qdt", {}, {}, 1);
        // The users and their stores were made by this process, so it has to let go of everything
        // before the other process can log in as ann.
        TestSupport::closeAllWindows();
        Globals::ResetToProcessStart();
        TestSupport::OtherInstance other;
        QVERIFY2(other.logIn(App::programDir(), "ann", "pw"), qPrintable(other.said));

        ScriptedDialogs dialogs;
        TestSupport::loadLoginWindow();
        // A refused log-in gives no main window. The name is typed as "Ann" while the message says
        // "ann", as validation turns it into lower case.
        QVERIFY(!TestSupport::logIn("Ann", "pw"));
        QCOMPARE(dialogs.messages(),
                 QStringList{"ann is already logged in. Use the Quillet window where ann is logged in, or log out there first."});
        QVERIFY(Forms::isLoaded<frmOpenLogin>());
        frmOpenLogin* w = Forms::get<frmOpenLogin>();
        QVERIFY(w->isVisible());
        QVERIFY(w->LoginDB && w->LoginDB->isOpen());
        QVERIFY(!App::hasEnded());
        QVERIFY(!Globals::UserMailDB);

        // The lock belongs to one user and not to the program directory: bob gets in from the same
        // window while the other process still holds ann. The answer for the log-out question has
        // to be queued before the action is triggered.
        frmMain* m = TestSupport::logIn("bob", "bobpw");
        QVERIFY(m);
        QCOMPARE(Globals::UserMailDBPath, App::programFile("bob.qdt"));
        dialogs.answerYes();
        m->mnuLogOut->trigger();
        QVERIFY(Forms::isLoaded<frmOpenLogin>());
        dialogs.clear();

        // A process that is killed has no chance to release anything, so the hold must vanish with
        // it. The wait makes sure that it is gone before ann tries again.
        if (then == "kill") {
            ::kill(pid_t(other.process.processId()), SIGKILL);
            QVERIFY(other.process.waitForFinished(10000));
        } else {
            other.release();
        }
        QVERIFY(TestSupport::logIn("ann", "pw"));
        QCOMPARE(Globals::UserMailDBPath, App::programFile("ann.qdt"));
        QVERIFY(dialogs.messages().isEmpty());
        Globals::ResetToProcessStart();
    }

    void damagedStoreOffersWhatCanBeHad_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("backup");     // mail.bak: "ann" (Ann's password), "bob", "shared" (Dora has Ann's), "none"
        QTest::addColumn<QList<int>>("answers"); // to the questions, in order
        QTest::addColumn<QStringList>("boxes");  // how each box begins
        QTest::addColumn<QString>("outcome");    // "repaired", "backup", "none"
        // The answers go to the questions in order, repair first and the backup second. The boxes
        // also include notices that need no answer, so accepting a repair takes one answer but
        // shows two boxes. Only the beginnings are given, since the rest of each text varies. With
        // the first page damaged no repair is offered, so the single answer there belongs to the
        // backup.
        const int Y = Dialogs::vbYes, N = Dialogs::vbNo;
        const QString repair = "The mail store ann.qdt is damaged. Quillet can copy",
                      repaired = "The mail store has been repaired: ",
                      fromBackup = "The mail store ann.qdt is damaged. A copy of it that a compaction kept (mail.bak",
                      leftAlone = "The mail store ann.qdt is damaged and could not be opened. It was left as it is.";
        QTest::newRow("rows: repaired") << "rows" << "none" << QList<int>{Y} << QStringList{repair, repaired} << "repaired";
        QTest::newRow("cut short: repaired") << "cut short" << "ann" << QList<int>{Y} << QStringList{repair, repaired}
                                             << "repaired";
        QTest::newRow("rows: repair declined, backup taken")
            << "rows" << "ann" << QList<int>{N, Y} << QStringList{repair, fromBackup} << "backup";
        QTest::newRow("rows: both declined")
            << "rows" << "ann" << QList<int>{N, N} << QStringList{repair, fromBackup, leftAlone} << "none";
        QTest::newRow("first page: backup taken") << "first page" << "ann" << QList<int>{Y} << QStringList{fromBackup}
                                                  << "backup";
        QTest::newRow("first page: another user's backup") << "first page" << "bob" << QList<int>{} << QStringList{leftAlone}
                                                           << "none";
        QTest::newRow("first page: a backup that may be Dora's") << "first page" << "shared" << QList<int>{}
                                                                 << QStringList{leftAlone} << "none";
        QTest::newRow("first page: no backup") << "first page" << "none" << QList<int>{} << QStringList{leftAlone} << "none";
    }
    // A store that does not open with the password just checked is damaged: the
    // user is offered a repair into a new store and the newest compaction backup
    // that is surely theirs, the damaged file is kept aside, and nothing of another
    // user is touched.
    void damagedStoreOffersWhatCanBeHad()
    {
        QFETCH(QString, damage);
        QFETCH(QString, backup);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, boxes);
        QFETCH(QString, outcome);
        TestSupport::loadLoginWindow();
        QList<TestSupport::EmailRow> rows;
        // The long subjects make the message rows fill most of the store: 60 times 700 characters
        // is 42000 bytes, about 41 pages of 1 KB. The search for a page of rows in the second half
        // of the file thus has something to hit.
        for (int i = 0; i < 60; ++i)
            rows << TestSupport::EmailRow{"Inbox", QString("sender %1").arg(i, 2, 10, QChar('0')), "07/23/98     14:05",
                                          QString(700, QChar('s')), "", 1};
        TestSupport::makeMailUser("ann", "pw", "ann.qdt", {"Inbox"}, rows, 4);
        TestSupport::makeMailUser("bob", "bobpw", "bob.qdt", {}, {}, 1);
        if (backup == "shared")
            TestSupport::makeMailUser("dora", "pw", "dora.qdt", {}, {}, 1);
        // The backups for "ann" and "shared" are made in the same way; what differs is that Dora
        // then exists with the same password, which leaves the owner in doubt. The folder "Kept"
        // shows later that the backup was used.
        if (backup != "none")
            TestSupport::makeMailDatabase(App::programFile("mail.bak"), backup == "bob" ? "bobpw" : "pw",
                                          [](const Db::DatabasePtr& db) { TestSupport::addFolders(db, {"Kept"}); });
        TestSupport::closeAllWindows();
        Globals::ResetToProcessStart();
        const QString store = App::programFile("ann.qdt");
        const QByteArray damaged = damageStore(store, damage);
        // Taken before the log-in to show that bob's store and the backup stay untouched. Without
        // a backup both readings are empty, and the comparison then says that none was created
        // with content.
        const QByteArray bob = readFile(App::programFile("bob.qdt"));
        const QByteArray bak = readFile(App::programFile("mail.bak"));

        ScriptedDialogs dialogs;
        for (int a : answers)
            dialogs.answers.push_back(a);
        TestSupport::loadLoginWindow();
        frmMain* w = TestSupport::logIn("ann", "pw");
        const QStringList shown = dialogs.messages();
        // The counts are compared first, because the loop below indexes the messages by the
        // expected list.
        QCOMPARE(shown.size(), boxes.size());
        for (int i = 0; i < boxes.size(); ++i)
            QVERIFY2(shown[i].startsWith(boxes[i]), qPrintable(shown[i]));
        QVERIFY(dialogs.verify());
        QCOMPARE(readFile(App::programFile("bob.qdt")), bob);
        QCOMPARE(readFile(App::programFile("mail.bak")), bak);
        QVERIFY(!App::hasEnded());
        if (outcome == "none") {
            QVERIFY(!w);
            QVERIFY(Forms::get<frmOpenLogin>()->isVisible()); // for another try
            // When the user gets nothing, the store must be left exactly as it was, and no copy
            // under another name may appear.
            QCOMPARE(readFile(store), damaged);
            QVERIFY(!QFile::exists(store + ".damaged"));
        } else {
            QVERIFY(w);
            // The damaged image survives beside the new store, both after a repair and after
            // taking the backup.
            QCOMPARE(readFile(store + ".damaged"), damaged);
            // Walks the shared recordset and leaves it at its end, so code that needs a current
            // folder after this has to move it first.
            const QStringList folders = [] {
                QStringList out;
                for (Globals::FoldersRS->MoveFirst(); !Globals::FoldersRS->isEOF(); Globals::FoldersRS->MoveNext())
                    out << Globals::FoldersRS->text("FolderName");
                return out;
            }();
            if (outcome == "backup") {
                QVERIFY2(folders.contains("Kept"), qPrintable(folders.join(',')));
            } else {
                QVERIFY(folders.contains("Inbox"));
                const int kept = Globals::UserMailDB->countWhere("Email", "Folder", "Inbox");
                // One spoiled page may cost at most 5 of the 60 messages; a file cut to about six
                // tenths must still yield 15. The number in the message has to agree with the rows
                // really found in the new store.
                QVERIFY2(kept >= (damage == "rows" ? 55 : 15) && kept <= 60, qPrintable(QString::number(kept)));
                QVERIFY2(shown[1].startsWith(QString("The mail store has been repaired: %1 messages").arg(kept)),
                         qPrintable(shown[1]));
            }
            const QString log = TestSupport::errlog();
            QVERIFY2(log.contains("ann.qdt.damaged"), qPrintable(log));
        }
        Globals::ResetToProcessStart();
    }

    // The record of downloads outlives the rows a repair could not read: a message it
    // still names would never be fetched again while the server keeps it.
    void repairedStoreForgetsTheDownloadsOfLostMail()
    {
        TestSupport::loadLoginWindow();
        TestSupport::makeMailUser("ann", "pw", "ann.qdt", {"ann@example.org"}, {}, 4);
        TestSupport::closeAllWindows();
        Globals::ResetToProcessStart();
        const QString store = App::programFile("ann.qdt");
        // The ids begin with a blank, as in " <7@x>" for 7. The same function builds them for the
        // rows, the record and the checks, so they match exactly.
        const auto id = [](int i) { return QString(" <%1@x>").arg(i); };
        {
            Db::DatabasePtr db = Db::Database::open(store, "pw");
            auto email = db->openTable("Email");
            db->beginTrans();
            for (int i = 0; i < 60; ++i) {
                email->AddNew();
                email->setField("Folder", QString("ann@example.org"));
                email->setField("From", QString("sender %1").arg(i));
                email->setField("Date", QString("07/23/98     14:05"));
                email->setField("Subject", QString(700, QChar('s')));
                email->setField("Read", 1);
                email->setField("MessageID", id(i));
                email->Update();
            }
            db->commitTrans();
            email.reset();
            // The MailDB functions take no database and work on the shared one, so the store is
            // lent to them here. It is reset before the block ends, and the local handle goes with
            // the block, so the file is closed before its bytes are spoiled.
            Globals::UserMailDB = db;
            MailDB::EnsureDownloadRecord();
            for (int i = 0; i < 60; ++i)
                MailDB::RecordDownload("ann@example.org", id(i));
            Globals::UserMailDB.reset();
        }
        damageStore(store, "rows");

        ScriptedDialogs dialogs;
        dialogs.answers.push_back(Dialogs::vbYes);
        TestSupport::loadLoginWindow();
        frmMain* w = TestSupport::logIn("ann", "pw");
        QVERIFY(w);
        // value(1) is the second message, after the repair question. It gives an empty string when
        // there are fewer, so the check fails with the texts shown instead of reading past the
        // list.
        QVERIFY2(dialogs.messages().value(1).startsWith("The mail store has been repaired: "),
                 qPrintable(dialogs.messages().join('|')));
        int kept = 0;
        // Each id is looked for in the whole table and must be in the download record exactly when
        // its message survived. Both directions matter: lost mail has to be fetched again, and
        // mail that was kept must not arrive twice.
        for (int i = 0; i < 60; ++i) {
            bool stored = false;
            for (auto rs = Globals::UserMailDB->openTable("Email"); !rs->isEOF(); rs->MoveNext())
                stored = stored || rs->text("MessageID") == id(i);
            kept += stored;
            QCOMPARE(MailDB::DownloadedBefore("ann@example.org", id(i)), stored);
        }
        // With 60 kept nothing was lost, and with 0 nothing was saved; in either case the loop
        // above would have tested just one of the two directions.
        QVERIFY2(kept > 0 && kept < 60, qPrintable(QString::number(kept)));
        Globals::ResetToProcessStart();
    }

    void staleCompactionFilesGoAtLogIn_data()
    {
        QTest::addColumn<bool>("compacting"); // a compaction runs elsewhere meanwhile
        QTest::newRow("left by a compaction cut off") << false;
        QTest::newRow("of a compaction running elsewhere") << true;
    }
    void staleCompactionFilesGoAtLogIn()
    {
        QFETCH(bool, compacting);
        TestSupport::loadLoginWindow();
        TestSupport::makeMailUser("ann", "pw", "ann.qdt", {}, {}, 1);
        TestSupport::closeAllWindows();
        Globals::ResetToProcessStart();
        for (const char* f : {"temp1.qxd", "temp2.qxd"})
            writeFile(App::programFile(f), "a compacted copy");
        // The lock is taken by the test itself in place of another process, and the pointer keeps
        // it until the function ends, so it covers the whole log-in.
        std::unique_ptr<ProcessLock> running;
        if (compacting)
            QCOMPARE(ProcessLock::tryTake(MailDB::CompactionLockPath(), &running), ProcessLock::Result::Taken);
        ScriptedDialogs dialogs;
        TestSupport::loadLoginWindow();
        QVERIFY(TestSupport::logIn("ann", "pw"));
        QVERIFY(dialogs.messages().isEmpty());
        // The files must be gone after the log-in when nobody holds the compaction lock, and must
        // still be there when someone does, as they are then in use.
        for (const char* f : {"temp1.qxd", "temp2.qxd"})
            QCOMPARE(QFile::exists(App::programFile(f)), compacting);
        Globals::ResetToProcessStart();
    }

    void exitEndsTheProgram()
    {
        ScriptedDialogs dialogs;
        frmOpenLogin* w = loginWithUsers(dialogs);
        QTest::mouseClick(w->cmdExit, Qt::LeftButton);
        QVERIFY(App::hasEnded());
        QVERIFY(!Forms::isLoaded<frmOpenLogin>());
    }

    void windowLooksAsDesigned()
    {
        ScriptedDialogs dialogs;
        frmOpenLogin* w = loginWithUsers(dialogs);
        QCOMPARE(w->windowTitle(), QString("Quillet - Tarnel Edition Log In"));
        QCOMPARE(w->lblVersion->text(), QString("Version 1.0"));
        QCOMPARE(w->Frame1->title(), QString("User Manager"));
        QVERIFY(w->cmdOpenQuillet->isDefault());
        QCOMPARE(w->txtPassword->echoMode(), QLineEdit::Password);
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    // --- a login database that cannot be opened

    void unopenableLoginDatabaseEndsTheStartWithAMessage()
    {
        ScriptedDialogs dialogs;
        // With the licence accepted beforehand the start goes directly to the login database, so
        // the one message that is counted belongs to that.
        App::Settings::setLicenseAccepted();
        // A sound database under the login database's name, but with a password that the program
        // doesn't use for it.
        TestSupport::makeMailDatabase(App::programFile("qx.qdt"), "not the login password");
        QVERIFY(!Globals::Main());
        QVERIFY(App::hasEnded());
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY2(dialogs.lastMessage().endsWith("Not a valid password."), qPrintable(dialogs.lastMessage()));
        // The program is over, so no window may remain on the screen, not even a log-in window
        // that was only half set up.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
        Globals::ResetToProcessStart();
    }

    void unopenableLoginDatabaseAfterLogOutEndsWithAMessage()
    {
        ScriptedDialogs dialogs;
        TestSupport::loadLoginWindow();
        TestSupport::makeMailUser("ann", "pw", "ann.qdt", {}, {}, 1);
        frmMain* m = TestSupport::logIn("ann", "pw");
        QVERIFY(m);
        // The login database goes bad while the user works.
        QVERIFY(QFile::remove(App::programFile("qx.qdt")));
        TestSupport::makeMailDatabase(App::programFile("qx.qdt"), "not the login password");
        dialogs.clear();
        dialogs.answerYes();
        m->mnuLogOut->trigger();
        // Lets the event loop run, so that anything the log-out has put off happens before the
        // checks. Two messages are expected: the question about logging out, answered with yes,
        // and the error.
        QTest::qWait(50);
        QVERIFY(dialogs.verify());
        QCOMPARE(dialogs.messages().size(), 2);
        QVERIFY2(dialogs.lastMessage().endsWith("Not a valid password."), qPrintable(dialogs.lastMessage()));
        QVERIFY(App::hasEnded());
        Globals::ResetToProcessStart();
    }

    void activationWhileTheUsersAreHeldElsewhereIsShownAndLogged()
    {
        // Another instance's user manager holds the login database (a password change)
        // when this log-in window comes forward: its activation cannot read the users.
        ScriptedDialogs dialogs;
        frmOpenLogin* w = loginWithUsers(dialogs);
        // Emptied so that the three names at the end can only come from the later activation and
        // not from the first listing.
        w->LoginUserNames.clear();
        TestSupport::StoreLock lock;
        QVERIFY(lock.take(App::programFile("qx.qdt"), App::Settings::LoginDBPassword()));
        QTest::qWait(300); // the engine looks for other connections' changes at most every 250 ms
        // sendEvent handles the event before it returns and doesn't take ownership, so an event on
        // the stack can be sent twice. It also means that the lock is held during the whole
        // activation and released only afterwards.
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(w, &activate);
        lock.release();
        const QString held = QStringLiteral("Could not use '%1'; file already in use.")
                                 .arg(QFileInfo(App::programFile("qx.qdt")).absoluteFilePath());
        QCOMPARE(dialogs.messages(), QStringList{held});
        const QByteArray log = readFile(App::programFile("Errlog.txt"));
        QVERIFY2(log.contains("Module: frmOpenLogin.Form_Activate\r\nErr.Description: " + held.toUtf8()), log.constData());

        // The window goes on: its next activation lists the users again.
        dialogs.clear();
        QTest::qWait(300);
        QCoreApplication::sendEvent(w, &activate);
        QCOMPARE(dialogs.messages(), QStringList());
        QCOMPARE(w->LoginUserNames.size(), 3);
    }

    void passwordBoxesShowStars()
    {
        ScriptedDialogs dialogs;
        frmOpenLogin* w = loginWithUsers(dialogs);
        frmNewUser* d = Forms::get<frmNewUser>();
        // The log-in box and both boxes of the user window. displayText() is what the user sees;
        // the text itself stays "abc".
        for (QLineEdit* box : {w->txtPassword, d->txtPassword, d->txtPassword2}) {
            box->setText("abc");
            QCOMPARE(box->displayText(), QString("***"));
        }
        Forms::unload(d);
    }
};

// A class with Q_OBJECT that is defined in a .cpp file needs its generated moc code included in
// the same file, after the class.
QUILLET_TEST_MAIN(TestLogin)
#include "tst_login.moc"
