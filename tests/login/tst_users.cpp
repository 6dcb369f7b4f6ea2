// The user dialog and the user manager, driven from the log-in window through
// their buttons, keys and the scripted dialogs; checked on the Login rows and on
// the users' mail database files.
#include "FileSizeLimit.h"
#include "LoginFixture.h"
#include "MailStoreFixture.h"
#include "Modal.h"
#include "ScriptedDialogs.h"
#include "TestMain.h"
#include "base/ProgramDir.h"
#include "app/Settings.h"
#include "app/State.h"
#include "login/PasswordHash.h"
#include "login/frmListUsers.h"
#include "login/frmNewUser.h"
#include "login/frmOpenLogin.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

using TestSupport::ScriptedDialogs;
using TestSupport::onModal;

namespace {

// A copy of one Login row. Because the values are copied, a test can keep rows from before a
// dialog and compare them with the rows afterwards, even though the recordset has moved on or
// changed.
struct Row {
    QString name, password;
    int admin = 0;
    QString date, dbName;
};

// Reads through the shared Globals::LoginRS from first to last and leaves its cursor past the last
// row; the earlier position is not restored. The list keeps the recordset's order, which the
// before and after comparisons by index rely on.
QList<Row> loginRows()
{
    QList<Row> rows;
    auto& rs = Globals::LoginRS;
    // With no rows there is nothing to move to, so the empty list is returned before the cursor is
    // touched.
    if (rs->RecordCount() == 0)
        return rows;
    rs->MoveFirst();
    while (!rs->isEOF()) {
        rows.append({rs->text("UserName"), rs->text("Password"), rs->integer("Administrator"), rs->text("Date"),
                     rs->text("DBName")});
        rs->MoveNext();
    }
    return rows;
}

// Reads the table afresh on each call, so it shows what a dialog has just stored. The comparison
// is exact: "Ann" does not find "ann", and " Carl" needs its leading blank. Callers that use the
// result without testing it need the row to exist.
std::optional<Row> rowOf(const QString& name)
{
    for (const Row& r : loginRows())
        if (r.name == name)
            return r;
    return std::nullopt;
}

// Stores the password text as given, so the caller decides between a hash and the plain text of an
// older row. The date is fixed because the tests do not depend on it.
void addUser(const QString& name, const QString& storedPassword, int admin, const QString& dbName)
{
    TestSupport::addLoginRow(name, storedPassword, admin, dbName, QStringLiteral("1/2/2020"));
}

using TestSupport::makeMailDatabase;

// True when the file is a mail database that opens with this password.
bool opensWith(const QString& path, const QString& password)
{
    // An AppError from opening, reading or closing counts as "does not open"; an exception of
    // another type would leave the function. A file that opens but does not hold exactly three
    // Folders rows gives false as well, so success also means that the standard tables were
    // filled.
    try {
        Db::DatabasePtr db = Db::Database::open(path, password);
        const bool ok = db->openTable("Folders")->RecordCount() == 3;
        db->close();
        return ok;
    } catch (const AppError&) {
        return false;
    }
}

// A file that cannot be opened gives an empty array, the same result as a file with no content.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden files are included because a user name without letters or digits gives a store called
// ".qdt", which Unix systems treat as hidden. Sorting by name lets two listings be compared
// directly. A store renamed to "bob.qdt.away" no longer matches the pattern.
QStringList qdtFiles()
{
    return QDir(App::programDir()).entryList({"*.qdt"}, QDir::Files | QDir::Hidden, QDir::Name);
}

// Replaces the text by single key events, so the box reacts as it does to a user. The old text is
// cleared first because the edit dialog opens with boxes already filled. The events go straight to
// the box and do not move the focus.
void type(QLineEdit* box, const QString& text)
{
    box->clear();
    for (QChar c : text) {
        // In "Zoë" the first two letters are sent as key clicks, while ë (code 235) takes the text
        // branch, since the char overload of keyClick is meant for ASCII.
        if (c.unicode() < 128)
            QTest::keyClick(box, char(c.unicode()));
        else // keys beyond ASCII arrive as text, as from a keyboard layout that has them
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// Runs body inside the next modal window of class T and closes that window
// afterwards when the body left it open (a failed check must not hang exec()).
template <class T> void inModal(std::function<void(T*)> body)
{
    // The hook has to be registered before the click that opens the window, because that click
    // does not return until the window closes. The body is captured by value since it runs after
    // inModal() has returned; locals that a body captures by reference are still alive, as the
    // test is waiting inside the click.
    onModal<T>([body](T* w) {
        // Becomes null if the window is deleted while the body runs. Together with isLoaded() it
        // keeps the unload below from touching a window that the body has already closed.
        QPointer<T> guard(w);
        // (qWaitForWindowActive counts the owner's activation as the dialog's own.)
        if (!QTest::qWaitFor([w] { return w->isActiveWindow(); }))
            qWarning("%s did not become active", T::staticMetaObject.className());
        // A check that fails inside the body returns from the body only. The lines after it still
        // close the window, and the test function carries on after its click with the failure
        // recorded.
        body(w);
        if (guard && Forms::isLoaded<T>())
            Forms::unload(guard);
    });
}

// Selects by a real click, so the list's own selection handling runs. A failed check here returns
// from this helper only, not from the calling test. The match is exact, which " Carl" with its
// leading blank needs.
void selectUser(QListWidget* list, const QString& name)
{
    const auto found = list->findItems(name, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(name));
    // Item views receive mouse events on their viewport, and visualItemRect() gives viewport
    // coordinates, so the click must go there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.first()).center());
    QVERIFY(found.first()->isSelected());
}

// A window manager activates the owner again when a modal window closes; the
// headless platform does not, so the tests hand the activation back themselves.
class ActivationSeen : public QObject {
public:
    // Stays true once an activation has been seen, so a later event cannot hide it.
    bool seen = false;
    bool eventFilter(QObject*, QEvent* e) override
    {
        // The filter sees the event before the watched window does. Returning false passes it on,
        // so the owner's own activation code still runs.
        seen = seen || e->type() == QEvent::WindowActivate;
        return false;
    }
};

// Activates the owner and waits until the activation event has really been delivered. Asking
// isActiveWindow() would not do, since the owner may already count as active. Tests call this
// before they look at lists that a window rebuilds on activation.
void handBack(QWidget* owner)
{
    ActivationSeen spy;
    // Installed before activateWindow(), so an activation that is delivered at once is not missed.
    owner->installEventFilter(&spy);
    owner->activateWindow();
    // The flag is read only after the event's delivery has returned to this function. A prompt
    // that the owner runs directly from its activation has therefore been answered and closed by
    // then.
    const bool seen = QTest::qWaitFor([&] { return spy.seen; });
    owner->removeEventFilter(&spy);
    QVERIFY(seen);
}

// Gives an empty name when no widget has the focus, so a comparison fails with a readable value
// instead of following a null pointer.
QString focusName() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }

} // namespace

// The cases follow one pattern: arm inModal() with the steps for a dialog, click the button that
// opens it, and check messages, Login rows and store files once the click returns. Hooks run
// inside that click and pass their results out through captured locals. The cases share global
// state, the Login recordset, the program directory and the list of hooks, which init() and
// cleanup() handle between them.
class TestUsers : public QObject {
    Q_OBJECT

    // A log-in window holding Ann (administrator, store ann.qdt), bob (plain, his
    // password stored as typed by an older version, store bob.qdt) and " Carl"
    // (plain, whose store carl.qdt is missing), with Ann typed in.
    frmOpenLogin* login(ScriptedDialogs& dialogs, const QString& user = "Ann", const QString& password = "Secret1")
    {
        // The window is loaded before the rows are added. The direct call of Form_Activate()
        // further down gives it one activation with the rows in place, without relying on the
        // platform to send it.
        frmOpenLogin* w = TestSupport::loadLoginWindow();
        addUser("Ann", PasswordHash::hash("Secret1"), 1, "ann.qdt");
        addUser("bob", "Plain", 0, "bob.qdt");
        addUser(" Carl", PasswordHash::hash("c"), 0, "carl.qdt");
        makeMailDatabase(App::programFile("ann.qdt"), "Secret1");
        makeMailDatabase(App::programFile("bob.qdt"), "Plain");
        TestSupport::showActive(w);
        w->Form_Activate();
        // Filled in after the activation, so the values the test asked for are the ones in the
        // boxes when a button is clicked.
        w->txtUserName->setText(user);
        w->txtPassword->setText(password);
        // Drops what was recorded during the set-up, so that tests can compare messages() with an
        // exact list.
        dialogs.clear();
        return w;
    }

    // Works for both modes of the dialog, since type() replaces whatever a box already holds. As
    // type() leaves the focus alone, a focus check after OK shows where the dialog itself put it.
    void fill(frmNewUser* d, const QString& name, const QString& password, const QString& password2)
    {
        type(d->txtUserName, name);
        type(d->txtPassword, password);
        type(d->txtPassword2, password2);
    }

private slots:
    void init() { TestSupport::startCase(); }

    // Windows are closed first, while the global state they may use is still there, and the reset
    // follows. The check comes last because a failing QVERIFY2 returns at once and would skip any
    // clean-up placed after it.
    void cleanup()
    {
        TestSupport::closeAllWindows();
        Forms::clearModalHooks();
        Globals::ResetToProcessStart();
        QVERIFY2(TestSupport::unexpectedModals().isEmpty(), qPrintable(TestSupport::unexpectedModals().join(", ")));
    }

    // --- the README's rescue command

    void readmeShellCommandOpensANewUsersStore()
    {
        if (QStandardPaths::findExecutable("sqlcipher").isEmpty())
            QSKIP("the sqlcipher shell is not installed");
        // The example command exactly as the README gives it.
        QFile readme(QUILLET_SOURCE_DIR "/README.md");
        QVERIFY(readme.open(QIODevice::ReadOnly));
        QString command;
        // The four blanks are the indent of a Markdown code block. If several lines match, the
        // last one counts; if none does, the command stays empty and the next check fails.
        for (const QString& line : QString::fromUtf8(readme.readAll()).split('\n'))
            if (line.startsWith("    sqlcipher "))
                command = line.trimmed();
        // run() works by replacing exactly these two pieces of text. If one of them were absent,
        // the replacement would do nothing and the command would not be aimed at the new user's
        // store.
        QVERIFY2(command.contains("ann.qdt") && command.contains("quillet-db:Secret1"), qPrintable(command));

        // A user made with the user dialog, with a quote in the password.
        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs);
        // The apostrophe is the point of this password: it must survive both the creation of the
        // store and the quoting of the shell command.
        const QString password = "it's mine";
        inModal<frmNewUser>([&](frmNewUser* d) {
            fill(d, "Zed", password, password);
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdNewUser, Qt::LeftButton);
        TestSupport::closeAllWindows();
        QVERIFY(QFile::exists(App::programFile("zed.qdt")));

        auto run = [&](const QString& pw) {
            QString c = command;
            c.replace("ann.qdt", "zed.qdt");
            // Inside an SQL string an apostrophe is written twice, so it's mine becomes it''s
            // mine. The password is copied first because replace() changes the string it is called
            // on and pw is constant.
            c.replace("quillet-db:Secret1", "quillet-db:" + QString(pw).replace("'", "''"));
            QProcess p;
            // The command runs in the program directory, where the new store lies.
            p.setWorkingDirectory(App::programDir());
            p.start("bash", {"-c", c});
            p.waitForFinished(60000);
            return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        };
        QCOMPARE(run(password), QString("ok"));
        QCOMPARE(run("it is mine"), QString()); // a wrong password opens nothing
    }

    // --- creating a user

    void create_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("password2");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QStringList>("existing"); // files already in the program directory
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("dbName");       // empty: nothing created
        // Object name of the box that must have the focus after a refusal; an empty value skips
        // the check.
        QTest::addColumn<QString>("focus");

        const QString created = "New user %1 has been created. You may now log in to Quillet.";
        // The store name is the user name with the blank dropped and the letters in lower case:
        // "John Smith" gives johnsmith.
        QTest::newRow("plain") << "John Smith" << "pw 1" << "pw 1" << false << QStringList{} << created.arg("John Smith")
                               << "johnsmith.qdt" << "";
        QTest::newRow("administrator") << "Dora" << "x" << "x" << true << QStringList{} << created.arg("Dora") << "dora.qdt"
                                       << "";
        QTest::newRow("empty password") << "Eve" << "" << "" << false << QStringList{} << created.arg("Eve") << "eve.qdt"
                                        << "";
        // The hyphen is dropped, so "john-smith" comes down to the same johnsmith as "John Smith".
        // That file exists here, and the number 1 is added.
        QTest::newRow("file taken") << "john-smith" << "p" << "p" << false << QStringList{"johnsmith.qdt"}
                                    << created.arg("john-smith") << "johnsmith1.qdt" << "";
        // Numbers are tried in order: the plain name and the one with 1 are both taken, which
        // leaves 2.
        QTest::newRow("two files taken") << "John Smith" << "p" << "p" << false
                                         << QStringList{"johnsmith.qdt", "johnsmith1.qdt"} << created.arg("John Smith")
                                         << "johnsmith2.qdt" << "";
        // Letters outside a to z are left out, not turned into their plain forms. From "Zoë Ünal
        // 7" the ë, the Ü and both blanks go, and z, o, n, a, l and 7 remain.
        QTest::newRow("other letters dropped") << "Zoë Ünal 7" << "p" << "p" << false << QStringList{}
                                               << created.arg("Zoë Ünal 7") << "zonal7.qdt" << "";
        // No character of the name is kept, so only the extension is left as the file name.
        QTest::newRow("no letters or digits") << "-- !" << "p" << "p" << false << QStringList{} << created.arg("-- !")
                                              << ".qdt" << "";
        // The number goes in front of the extension, so with ".qdt" taken the next name is
        // "1.qdt".
        QTest::newRow("no letters, .qdt taken") << "***" << "p" << "p" << false << QStringList{".qdt"}
                                                << created.arg("***") << "1.qdt" << "";
        // The blank makes " Ann" a different user from Ann, so it is accepted. Both names come
        // down to ann for the file, and Ann already has ann.qdt, so the new store is ann1.qdt.
        QTest::newRow("leading blank is another name") << " Ann" << "p" << "p" << false << QStringList{}
                                                       << created.arg(" Ann") << "ann1.qdt" << "";
        // Names that differ only in case count as the same user, so this one is refused with the
        // focus on the name box.
        QTest::newRow("name in another case") << "aNN" << "p" << "p" << false << QStringList{}
                                              << "User Name aNN is already in use. Please pick a different name." << ""
                                              << "txtUserName";
        // The two entries differ only in the case of the first letter, which shows that passwords
        // are compared exactly.
        QTest::newRow("passwords differ") << "Dave" << "Secret" << "secret" << false << QStringList{}
                                          << "Passwords do not match!" << "" << "txtPassword";
        QTest::newRow("empty name") << "" << "p" << "p" << false << QStringList{} << "You must enter a user name." << ""
                                    << "";
    }
    // Runs one row of create_data() through the dialog. A row without a dbName expects a refusal
    // that leaves the dialog, the table and the directory as they were; the others expect a new
    // row and a store that opens.
    void create()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, password2);
        QFETCH(bool, admin);
        QFETCH(QStringList, existing);
        QFETCH(QString, message);
        QFETCH(QString, dbName);
        QFETCH(QString, focus);
        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs);
        // Empty files are enough here, because it is the presence of the file that makes its name
        // taken.
        for (const QString& f : existing)
            QVERIFY(QFile(App::programFile(f)).open(QIODevice::WriteOnly));
        // Taken after the extra files were made, so that they do not show up as a difference
        // later.
        const QStringList filesBefore = qdtFiles();
        const int rowsBefore = int(loginRows().size());

        bool stayedOpen = false;
        inModal<frmNewUser>([&](frmNewUser* d) {
            QCOMPARE(d->windowTitle(), QString("Create New User"));
            QCOMPARE(focusName(), QString("txtUserName"));
            fill(d, name, password, password2);
            d->chkAdministrator->setChecked(admin);
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
            // isLoaded() is asked first, so the dialog is used again only while it is still
            // loaded. After a successful OK it is gone, and the pointer must not be followed.
            stayedOpen = Forms::isLoaded<frmNewUser>() && d->isVisible();
            if (stayedOpen) {
                if (!focus.isEmpty())
                    QCOMPARE(focusName(), focus);
                QCOMPARE(d->txtUserName->text(), name); // what was typed stays
            }
        });
        QTest::mouseClick(w->cmdNewUser, Qt::LeftButton);

        // Compares the whole list, so a second message would fail the test as well as a wrong one.
        QCOMPARE(dialogs.messages(), QStringList{message});
        // No override cursor may be left after either outcome; a refusal has to restore it just as
        // a success does.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        if (dbName.isEmpty()) {
            QVERIFY(stayedOpen);
            QCOMPARE(int(loginRows().size()), rowsBefore);
            QCOMPARE(qdtFiles(), filesBefore);
            return;
        }
        QVERIFY(!stayedOpen);
        const auto row = rowOf(name);
        QVERIFY(row);
        QCOMPARE(row->dbName, dbName);
        QCOMPARE(row->admin, admin ? 1 : 0);
        QVERIFY(!row->date.isEmpty());
        QVERIFY2(PasswordHash::isHash(row->password), qPrintable(row->password));
        // isHash() only says that the value is in a form the program knows. The prefix fixes the
        // algorithm to Argon2id.
        QVERIFY(row->password.startsWith("$argon2id$"));
        QVERIFY(PasswordHash::matches(row->password, password));
        QVERIFY(opensWith(App::programFile(dbName), password));
        // Shows that the store is really tied to the password and does not open with just any
        // text.
        QVERIFY(!opensWith(App::programFile(dbName), password + "x"));
        // The log-in window counts the new user at once.
        handBack(w);
        QVERIFY(w->LoginUserNames.contains(name));
    }

    void storeNameIsNeverAnotherUsers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("away"); // users' stores missing for the moment
        QTest::addColumn<QString>("dbName");
        // "Bob!" comes down to bob. There is no bob.qdt on the disk at this moment, but bob's
        // Login row still names it, so a look at the directory alone would give his file name
        // away.
        QTest::newRow("a user's store away during a compaction") << "Bob!" << QStringList{"bob.qdt"} << "bob1.qdt";
        // "Mail 1" comes down to mail1, which is kept free although no such file exists. The
        // number is added after the name's own digit, which gives mail11.
        QTest::newRow("the single-user edition's store") << "Mail 1" << QStringList{} << "mail11.qdt";
        // The plain name is kept free and so is the first numbered one, so counting gets as far as
        // 2.
        QTest::newRow("mail and mail1 are both kept free") << "mail" << QStringList{} << "mail2.qdt";
    }
    void storeNameIsNeverAnotherUsers()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, away);
        QFETCH(QString, dbName);
        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs);
        for (const QString& f : away)
            QVERIFY(QFile::rename(App::programFile(f), App::programFile(f + ".away")));
        inModal<frmNewUser>([&](frmNewUser* d) {
            fill(d, name, "p", "p");
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdNewUser, Qt::LeftButton);
        // Checked before rowOf() is used below: when the message is wrong the test ends here, and
        // the missing row is not read.
        QCOMPARE(dialogs.messages(), QStringList{"New user " + name + " has been created. You may now log in to Quillet."});
        QCOMPARE(rowOf(name)->dbName, dbName);
        // The other user's store comes back untouched and still opens with its own password.
        for (const QString& f : away) {
            // The name must still be free, also because QFile::rename() does not replace an
            // existing file and the store could not come back.
            QVERIFY(!QFile::exists(App::programFile(f)));
            QVERIFY(QFile::rename(App::programFile(f + ".away"), App::programFile(f)));
        }
        QVERIFY(opensWith(App::programFile("bob.qdt"), "Plain"));
        QVERIFY(opensWith(App::programFile(dbName), "p"));
    }

    void enterCreatesAndEscCancels()
    {
        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs);
        inModal<frmNewUser>([&](frmNewUser* d) {
            QTest::keyClicks(d->txtUserName, "Typed Then Dropped");
            // Sent to the dialog and not to a box, as Esc is handled by the dialog as a whole.
            QTest::keyClick(d, Qt::Key_Escape);
        });
        QTest::mouseClick(w->cmdNewUser, Qt::LeftButton);
        QVERIFY(!Forms::isLoaded<frmNewUser>());
        QVERIFY(!rowOf("Typed Then Dropped"));

        inModal<frmNewUser>([&](frmNewUser* d) {
            QCOMPARE(d->txtUserName->text(), QString()); // a fresh dialog
            QTest::keyClicks(d->txtUserName, "Kim");
            QTest::keyClick(d->txtUserName, Qt::Key_Tab);
            // Checks the tab order from the name to the password and then to the confirmation. The
            // keys below go to whichever box has the focus, so a wrong order would also put the
            // text in the wrong place.
            QCOMPARE(d->focusWidget(), d->txtPassword);
            QTest::keyClicks(d->focusWidget(), "k9");
            QTest::keyClick(d->focusWidget(), Qt::Key_Tab);
            QCOMPARE(d->focusWidget(), d->txtPassword2);
            QTest::keyClicks(d->focusWidget(), "k9");
            // No button is clicked: Return in the last box has to reach the dialog's default
            // button.
            QTest::keyClick(d->focusWidget(), Qt::Key_Return);
        });
        QTest::mouseClick(w->cmdNewUser, Qt::LeftButton);
        QCOMPARE(dialogs.lastMessage(), QString("New user Kim has been created. You may now log in to Quillet."));
        QVERIFY(opensWith(App::programFile("kim.qdt"), "k9"));
        QVERIFY(dialogs.verify());
    }

    void createFailureLeavesNoRow()
    {
        // An entry named "email" in the program directory stops the store from being made.
        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs);
        QVERIFY(QDir(App::programDir()).mkdir("email"));
        bool stayedOpen = false;
        inModal<frmNewUser>([&](frmNewUser* d) {
            fill(d, "John Smith", "p", "p");
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
            // Only isLoaded() is asked, since the dialog object may no longer exist if the
            // creation went through after all.
            stayedOpen = Forms::isLoaded<frmNewUser>();
        });
        QTest::mouseClick(w->cmdNewUser, Qt::LeftButton);
        QVERIFY(stayedOpen);
        // Exactly one message: the error must not be followed by the report of a created user.
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY2(dialogs.lastMessage().startsWith("Error creating user. "), qPrintable(dialogs.lastMessage()));
        QVERIFY(!rowOf("John Smith"));
        QVERIFY(!QFile::exists(App::programFile("johnsmith.qdt")));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void createFailureAfterTheFileWasMadeRemovesIt()
    {
        // The disk fills up while the new store's tables are written.
        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs);
        // One function drives both dialogs, and this counter tells it which attempt it is in. It
        // also proves that the hook ran each time.
        int tries = 0;
        const auto tryCreate = [&](frmNewUser* d) {
            ++tries;
            fill(d, "John Smith", "p", "p");
            if (tries == 1) {
                // The limit lasts until the end of this block, so both OK and Cancel run under it,
                // while the second attempt runs without it.
                TestSupport::FileSizeLimit full(3000);
                QTest::mouseClick(d->cmdOK, Qt::LeftButton);
                QVERIFY(Forms::isLoaded<frmNewUser>());
                // The failed dialog stays open, so it has to be cancelled before the click that
                // opened it can return.
                QTest::mouseClick(d->cmdCancel, Qt::LeftButton);
            } else {
                QTest::mouseClick(d->cmdOK, Qt::LeftButton);
            }
        };
        inModal<frmNewUser>(tryCreate);
        QTest::mouseClick(w->cmdNewUser, Qt::LeftButton);
        QCOMPARE(tries, 1);
        QVERIFY2(dialogs.lastMessage().startsWith("Error creating user. "), qPrintable(dialogs.lastMessage()));
        QVERIFY(!rowOf("John Smith"));
        // A partly written store must not stay behind. It would occupy the name, and the next
        // attempt would be given johnsmith1.qdt.
        QVERIFY(!QFile::exists(App::programFile("johnsmith.qdt")));
        // The next try gets the name's own file, not a numbered one.
        inModal<frmNewUser>(tryCreate);
        QTest::mouseClick(w->cmdNewUser, Qt::LeftButton);
        QCOMPARE(tries, 2);
        QCOMPARE(rowOf("John Smith")->dbName, QString("johnsmith.qdt"));
        QVERIFY(opensWith(App::programFile("johnsmith.qdt"), "p"));
    }

    void newUserWithNoUsersMakesTheFirstUser()
    {
        // The first-user prompt was cancelled; "New User" then makes the first user
        // without a log-in, whatever the boxes hold.
        App::Settings::setLicenseAccepted();
        ScriptedDialogs dialogs;
        // Armed before the window is shown, because the first-user prompt opens by itself when the
        // window is activated and nobody is there to click.
        inModal<frmNewUser>([](frmNewUser* d) { QTest::mouseClick(d->cmdCancel, Qt::LeftButton); });
        frmOpenLogin* w = Forms::get<frmOpenLogin>();
        w->show();
        w->activateWindow();
        // The prompt comes from the event loop at some later moment, so the test polls until the
        // hook has been used.
        QTRY_COMPARE(Forms::pendingModalHooks(), 0);
        bool forcedAdmin = false;
        inModal<frmNewUser>([&](frmNewUser* d) {
            QCOMPARE(d->windowTitle(), QString("Create New User"));
            // Both parts matter: the box is ticked and cannot be unticked, so the first user is
            // bound to be an administrator.
            forcedAdmin = d->chkAdministrator->isChecked() && !d->chkAdministrator->isEnabled();
            fill(d, "First User", "f1", "f1");
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        });
        // Names nobody, so an ordinary log-in check would reject it. The last line of the test
        // shows that no such rejection appeared.
        w->txtUserName->setText("x");
        QTest::mouseClick(w->cmdNewUser, Qt::LeftButton);
        QCOMPARE(Forms::pendingModalHooks(), 0);
        QVERIFY(forcedAdmin);
        QCOMPARE(rowOf("First User")->admin, 1);
        QCOMPARE(w->LoginUserNames, QList<QString>{"First User"});
        QString name = "First User";
        // ValidateUser() gives 4 for an administrator; editFromLogin() expects 1 for a plain user.
        QCOMPARE(int(w->ValidateUser(name, "f1")), 4);
        QVERIFY(!dialogs.messages().contains("Invalid User Name."));
    }

    // --- taking over the single-user edition's mail file

    void takeOver_data()
    {
        QTest::addColumn<QString>("setting"); // SingleUserDBPassword in the settings file, empty: default
        QTest::newRow("default password") << "";
        QTest::newRow("password from the settings") << "Other%%pw";
    }
    void takeOver()
    {
        QFETCH(QString, setting);
        if (!setting.isEmpty()) {
            // QSettings writes its values to the file at the latest when it is destroyed. The
            // object ends with this block, so the value is on the disk before it is asked for
            // below.
            QSettings s(App::programFile("quillet.ini"), QSettings::IniFormat);
            s.setValue("Databases/SingleUserDBPassword", setting);
        }
        const QString singlePassword = App::Settings::SingleUserDBPassword();
        QCOMPARE(singlePassword, setting.isEmpty() ? QString("wrenSo%%") : setting);

        // The old edition's file, in a folder of its own, with an address-book entry to recognise it by.
        QVERIFY(QDir(App::programDir()).mkdir("lanthory"));
        // Kept in a subfolder, so the old file is not itself one of the stores in the program
        // directory.
        const QString mail1 = App::programFile("lanthory/mail1.qdt");
        makeMailDatabase(mail1, singlePassword);
        {
            Db::DatabasePtr db = Db::Database::open(mail1, singlePassword);
            auto book = db->openTable("Book");
            book->AddNew();
            book->setField("Name", QString("Old Friend"));
            book->Update();
            db->close();
        }
        // Read after the database was closed, so the bytes include the address-book entry and can
        // serve as the reference for the untouched original.
        const QByteArray mail1Bytes = readFile(mail1);

        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs);
        // The answer is queued before the menu entry is triggered, because the file request is
        // made during the trigger() call.
        dialogs.answerFile(mail1);
        inModal<frmNewUser>([&](frmNewUser* d) {
            d->mnuImportQuillet->trigger();
            QCOMPARE(d->CommonDialog1.FileName, mail1);
            fill(d, "Lan User", "new pw", "new pw");
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdNewUser, Qt::LeftButton);

        QCOMPARE(dialogs.fileRequests.size(), 1);
        QCOMPARE(dialogs.fileRequests[0].filter, QString("Quillet Data Table (mail1.qdt)|mail1.qdt"));
        QCOMPARE(dialogs.messages(), QStringList{"New user Lan User has been created. You may now log in to Quillet."});
        QCOMPARE(rowOf("Lan User")->dbName, QString("lanuser.qdt"));
        const QString copy = App::programFile("lanuser.qdt");
        QVERIFY(opensWith(copy, "new pw"));
        // The old password must have stopped working, which shows that the copy was given a new
        // key and not merely copied under a new name.
        QVERIFY(!opensWith(copy, singlePassword));
        {
            Db::DatabasePtr db = Db::Database::open(copy, "new pw");
            auto book = db->openTable("Book");
            // One row with the known name proves that the contents came over; a newly made store
            // would not have this entry.
            QCOMPARE(book->RecordCount(), 1);
            QCOMPARE(book->text("Name"), QString("Old Friend"));
            db->close();
        }
        // Taking over works on a copy. The original stays the same byte for byte and still opens
        // with its own password.
        QCOMPARE(readFile(mail1), mail1Bytes);
        QVERIFY(opensWith(mail1, singlePassword));
        // Creating a user is not a log-in, so the new store must not be left behind as the open
        // mail database.
        QVERIFY(!Globals::UserMailDB);
    }

    void takeOverOfAnotherFileFails()
    {
        // A mail1.qdt that does not have the single-user password cannot be taken over.
        QVERIFY(QDir(App::programDir()).mkdir("other"));
        const QString mail1 = App::programFile("other/mail1.qdt");
        makeMailDatabase(mail1, "not the single-user password");
        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs);
        dialogs.answerFile(mail1);
        bool stayedOpen = false;
        inModal<frmNewUser>([&](frmNewUser* d) {
            d->mnuImportQuillet->trigger();
            fill(d, "Lan User", "new pw", "new pw");
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
            stayedOpen = Forms::isLoaded<frmNewUser>();
        });
        QTest::mouseClick(w->cmdNewUser, Qt::LeftButton);
        QVERIFY(stayedOpen);
        // One message only, and it carries the reason after the general text.
        QCOMPARE(dialogs.messages(), QStringList{"Error creating user. Not a valid password."});
        QVERIFY(!rowOf("Lan User"));
        // No copy may be left under the new user's name after the failure.
        QVERIFY(!QFile::exists(App::programFile("lanuser.qdt")));
        QVERIFY(opensWith(mail1, "not the single-user password"));
    }

    void importCancelDoesNothing()
    {
        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs);
        dialogs.cancelFile();
        inModal<frmNewUser>([&](frmNewUser* d) {
            d->mnuImportQuillet->trigger();
            // Cancelling the file choice is not an error, so nothing is reported and the dialog
            // stays usable.
            QVERIFY(dialogs.messages().isEmpty());
            QVERIFY(Forms::isLoaded<frmNewUser>());
            fill(d, "Nia", "p", "p");
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdNewUser, Qt::LeftButton);
        QCOMPARE(dialogs.messages(), QStringList{"New user Nia has been created. You may now log in to Quillet."});
        QVERIFY(opensWith(App::programFile("nia.qdt"), "p")); // a new, empty store
        QVERIFY(dialogs.verify());
    }

    // --- editing from the log-in window

    void editFromLogin_data()
    {
        QTest::addColumn<QString>("user");        // typed in the log-in window
        QTest::addColumn<QString>("password");    // typed in the log-in window
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("newPassword"); // typed in both password boxes
        QTest::addColumn<bool>("admin");
        // When both this and storedName are empty, the test builds the expected error itself,
        // since that text contains a path known only at run time.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("storedName"); // the row's name afterwards, empty: row unchanged
        QTest::addColumn<QString>("dbName");
        QTest::addColumn<bool>("removeStore");

        QTest::newRow("rename, new password") << "Ann" << "Secret1" << "Anna Lee" << "N3w" << true
                                              << "User Anna Lee has been updated." << "Anna Lee" << "ann.qdt" << false;
        // "ann" is typed for the user stored as Ann, so the log-in window finds the row without
        // regard to case.
        QTest::newRow("same password") << "ann" << "Secret1" << "Ann" << "Secret1" << true << "User Ann has been updated."
                                       << "Ann" << "ann.qdt" << false;
        // The new name equals the user's own present name except for case. The search for
        // duplicates must pass over the row being edited, or nobody could change the case of their
        // name.
        QTest::newRow("own name in another case") << "Ann" << "Secret1" << "ANN" << "Secret1" << true
                                                  << "User ANN has been updated." << "ANN" << "ann.qdt" << false;
        QTest::newRow("administrator drops the flag") << "Ann" << "Secret1" << "Ann" << "Secret1" << false
                                                      << "User Ann has been updated." << "Ann" << "ann.qdt" << false;
        // Blanks around the typed name are ignored as well as its case, so " BOB " finds bob. His
        // password does not change, but the row must hold its hash afterwards.
        QTest::newRow("plain stored password hashed") << " BOB " << "Plain" << "bob" << "Plain" << false
                                                      << "User bob has been updated." << "bob" << "bob.qdt" << false;
        // Here the match is another user's row, so the edit is refused although only the case
        // differs from bob.
        QTest::newRow("name of another user") << "Ann" << "Secret1" << "BOB" << "Secret1" << true
                                              << "User Name BOB is already in use. Please pick a different name." << ""
                                              << "ann.qdt" << false;
        // The store cannot be given its new password because it is gone, so the row has to keep
        // the old one as well.
        QTest::newRow("store missing") << "bob" << "Plain" << "bob" << "new" << false << "" << "" << "bob.qdt" << true;
    }
    void editFromLogin()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, newName);
        QFETCH(QString, newPassword);
        QFETCH(bool, admin);
        QFETCH(QString, message);
        QFETCH(QString, storedName);
        QFETCH(QString, dbName);
        QFETCH(bool, removeStore);
        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs, user, password);
        if (removeStore)
            QVERIFY(QFile::remove(App::programFile(dbName)));
        // Taken after the optional removal and before the dialog opens, as the reference for the
        // row comparison.
        const QList<Row> before = loginRows();
        inModal<frmNewUser>([&](frmNewUser* d) {
            QCOMPARE(d->windowTitle(), QString("Edit User"));
            fill(d, newName, newPassword, newPassword);
            d->chkAdministrator->setChecked(admin);
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdEditUser, Qt::LeftButton);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        const QString path = App::programFile(dbName);

        if (storedName.isEmpty()) {
            QCOMPARE(dialogs.messages().size(), 1);
            if (!message.isEmpty())
                QCOMPARE(dialogs.lastMessage(), message);
            else
                QCOMPARE(dialogs.lastMessage(), "Error updating user. Could not find file '" + path + "'.");
            const QList<Row> after = loginRows();
            // A different count ends the test here, which keeps the index into both lists within
            // range below.
            QCOMPARE(after.size(), before.size());
            for (int i = 0; i < after.size(); ++i)
                QVERIFY(after[i].name == before[i].name && after[i].password == before[i].password &&
                        after[i].admin == before[i].admin);
            // In the refused rename the store is still there and must open with the old password.
            // In the row that removes the store there is nothing to open.
            if (QFile::exists(path))
                QVERIFY(opensWith(path, password));
            return;
        }
        QCOMPARE(dialogs.messages(), QStringList{message});
        const QList<Row> after = loginRows();
        QCOMPARE(after.size(), before.size());
        const auto row = rowOf(storedName);
        QVERIFY(row);
        QCOMPARE(row->dbName, dbName); // the file keeps its name
        QCOMPARE(row->admin, admin ? 1 : 0);
        QVERIFY(PasswordHash::isHash(row->password));
        QVERIFY(PasswordHash::matches(row->password, newPassword));
        QVERIFY(opensWith(path, newPassword));
        // When the password was not changed, the old one must go on working, so this check applies
        // only to a real change.
        if (newPassword != password)
            QVERIFY(!opensWith(path, password));
        // The log-in window takes the change at once: the new name and flag count.
        handBack(w);
        QVERIFY(w->LoginUserNames.contains(storedName));
        w->txtUserName->setText(storedName);
        w->txtPassword->setText(newPassword);
        QString validated = storedName;
        // The window checks the log-in against its own lists, so the result shows that the new
        // name, password and flag have all arrived there: 4 with the flag and 1 without it.
        QCOMPARE(int(w->ValidateUser(validated, newPassword)), admin ? 4 : 1);
    }

    void editKeepsTheOldPasswordItWasOpenedWith()
    {
        // The store is re-keyed from the password the log-in window accepted, even
        // when the password box was changed in the dialog.
        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs);
        inModal<frmNewUser>([&](frmNewUser* d) {
            // The dialog starts with the password from the log-in window in the first box, while
            // the confirmation has to be typed.
            QCOMPARE(d->txtPassword->text(), QString("Secret1"));
            QCOMPARE(d->txtPassword2->text(), QString());
            // The first attempt leaves a different text in the password box. If the dialog took
            // the old password from that box at the second OK, the store could not be opened to
            // change its key.
            fill(d, "Ann", "mismatch", "other");
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
            QCOMPARE(dialogs.lastMessage(), QString("Passwords do not match!"));
            QCOMPARE(focusName(), QString("txtPassword"));
            fill(d, "Ann", "Second", "Second");
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdEditUser, Qt::LeftButton);
        QCOMPARE(dialogs.lastMessage(), QString("User Ann has been updated."));
        QVERIFY(opensWith(App::programFile("ann.qdt"), "Second"));
        QVERIFY(PasswordHash::matches(rowOf("Ann")->password, "Second"));
    }

    // --- the user manager

    void managerListsUsers()
    {
        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs);
        // Names and flags are copied out because the manager is gone by the time they are checked.
        QStringList names;
        QList<int16_t> flags;
        inModal<frmListUsers>([&](frmListUsers* m) {
            QCOMPARE(m->windowTitle(), QString("User Manager"));
            QCOMPARE(m->lstUsers->count(), 3);
            for (int i = 0; i < m->lstUsers->count(); ++i)
                names << m->lstUsers->item(i)->text();
            flags = m->ListAdminFlags;
            // Nothing selected: edit and remove do nothing.
            QTest::mouseClick(m->cmdEdit, Qt::LeftButton);
            QTest::mouseClick(m->cmdRemove, Qt::LeftButton);
            QTest::mouseClick(m->cmdExit, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdListUsers, Qt::LeftButton);
        // The list keeps the order of the rows and shows " Carl" with his leading blank.
        QCOMPARE(names, (QStringList{"Ann", "bob", " Carl"}));
        // The flags run parallel to the list: entry i belongs to the user in line i.
        QCOMPARE(flags, (QList<int16_t>{1, 0, 0}));
        QVERIFY(dialogs.messages().isEmpty());
        QVERIFY(!Forms::isLoaded<frmListUsers>());
    }

    void managerAddsUser()
    {
        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs);
        QStringList listed;
        inModal<frmListUsers>([&](frmListUsers* m) {
            QCOMPARE(m->lstUsers->count(), 3);
            // Armed inside the manager's own hook, just before the click, so the two dialogs nest
            // as they do for a user.
            inModal<frmNewUser>([&](frmNewUser* d) {
                QCOMPARE(d->windowTitle(), QString("Create New User"));
                // The dialog belongs to the manager and not to the log-in window, so it opens over
                // the window it was called from.
                QCOMPARE(d->parentWidget(), m);
                fill(d, "Zed", "z", "z");
                QTest::mouseClick(d->cmdOK, Qt::LeftButton);
            });
            QTest::mouseClick(m->cmdAddUser, Qt::LeftButton);
            handBack(m);
            QCOMPARE(m->lstUsers->count(), 4); // rebuilt at its next activation
            for (int i = 0; i < m->lstUsers->count(); ++i)
                listed << m->lstUsers->item(i)->text();
            QTest::mouseClick(m->cmdExit, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdListUsers, Qt::LeftButton);
        QCOMPARE(listed, (QStringList{"Ann", "bob", " Carl", "Zed"}));
        QVERIFY(opensWith(App::programFile("zed.qdt"), "z"));
        handBack(w);
        QVERIFY(w->LoginUserNames.contains("Zed"));
    }

    void managerEditsTheFlagOnly_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("wasAdmin");
        QTest::newRow("plain user becomes administrator") << "bob" << false;
        QTest::newRow("administrator loses the flag") << "Ann" << true;
    }
    // Opened from the manager, the dialog may change the administrator flag only. The test
    // compares the row and the store's bytes with their state before.
    void managerEditsTheFlagOnly()
    {
        QFETCH(QString, user);
        QFETCH(bool, wasAdmin);
        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs);
        // Used without a test because both users in the data table are among those that login()
        // adds.
        const Row before = *rowOf(user);
        const QString path = App::programFile(before.dbName);
        const QByteArray storeBefore = readFile(path);
        inModal<frmListUsers>([&](frmListUsers* m) {
            QCOMPARE(m->lstUsers->count(), 3);
            selectUser(m->lstUsers, user);
            inModal<frmNewUser>([&](frmNewUser* d) {
                QCOMPARE(d->windowTitle(), QString("Edit User"));
                QCOMPARE(d->txtUserName->text(), user);
                // Name, passwords and their labels are disabled; the checkbox is the one input
                // that is checked to be enabled.
                for (QWidget* c : std::initializer_list<QWidget*>{d->txtUserName, d->txtPassword, d->txtPassword2,
                                                                  d->lblPassword, d->lblPassword2})
                    QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
                QCOMPARE(d->txtPassword->text(), QString());
                QCOMPARE(d->chkAdministrator->isChecked(), wasAdmin);
                QVERIFY(d->chkAdministrator->isEnabled());
                // The click flips the flag from its present state, so the same step gives it to
                // bob and takes it from Ann.
                QTest::mouseClick(d->chkAdministrator, Qt::LeftButton);
                QTest::mouseClick(d->cmdOK, Qt::LeftButton);
            });
            QTest::mouseClick(m->cmdEdit, Qt::LeftButton);
            handBack(m);
            // The line of the user in the list is also the index into the flags, so the position
            // is looked up again after the rebuild.
            QCOMPARE(m->ListAdminFlags.value(m->lstUsers->row(m->lstUsers->findItems(user, Qt::MatchExactly).value(0))),
                         int16_t(wasAdmin ? 0 : 1));
            QTest::mouseClick(m->cmdExit, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdListUsers, Qt::LeftButton);
        QCOMPARE(dialogs.messages(), QStringList{"User " + user + " has been updated."});
        const Row after = *rowOf(user);
        QCOMPARE(after.admin, wasAdmin ? 0 : 1);
        // The password stays; bob's value stored as typed is now kept as its hash.
        QVERIFY(PasswordHash::isHash(after.password));
        // Two outcomes are right: Ann's hash is left exactly as it was, while bob's plain text is
        // replaced by a hash that matches it.
        QVERIFY(after.password == before.password || PasswordHash::matches(after.password, before.password));
        QCOMPARE(after.dbName, before.dbName);
        // The store's password did not change, so the file must not have been written at all.
        QCOMPARE(readFile(path), storeBefore);
        handBack(w);
        // The log-in window keeps names and flags in two parallel lists too, so the position of
        // the name finds the flag.
        QCOMPARE(w->LoginAdminFlags.value(w->LoginUserNames.indexOf(user)), int16_t(wasAdmin ? 0 : 1));
    }

    void managerRemoves_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("answerYes");
        QTest::addColumn<bool>("removed");
        QTest::newRow("yes") << "bob" << true << true;
        QTest::newRow("no") << "bob" << false << false;
        // The answer is yes, but there is no store to delete. The removal fails as a whole, and
        // the Login row has to stay.
        QTest::newRow("store missing") << " Carl" << true << false;
    }
    void managerRemoves()
    {
        QFETCH(QString, user);
        QFETCH(bool, answerYes);
        QFETCH(bool, removed);
        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs);
        const QString path = App::programFile(rowOf(user)->dbName);
        // Remembered because a refusal has to leave the file as it was: still there for bob, still
        // absent for " Carl".
        const bool hadFile = QFile::exists(path);
        // The question is answered while the Remove button is being handled, so the answer is
        // queued before the manager opens.
        answerYes ? dialogs.answerYes() : dialogs.answerNo();
        QStringList listed;
        inModal<frmListUsers>([&](frmListUsers* m) {
            QCOMPARE(m->lstUsers->count(), 3);
            selectUser(m->lstUsers, user);
            QTest::mouseClick(m->cmdRemove, Qt::LeftButton);
            // Read straight after the click, without handing back the activation: the manager has
            // to bring its list up to date itself when it removes a user.
            for (int i = 0; i < m->lstUsers->count(); ++i)
                listed << m->lstUsers->item(i)->text();
            QTest::mouseClick(m->cmdExit, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdListUsers, Qt::LeftButton);
        QVERIFY(dialogs.verify());
        // value(0) gives an empty string when nothing was shown, so a missing question fails the
        // comparison instead of reading past the end.
        QCOMPARE(dialogs.messages().value(0), "Delete user " + user + "?");
        QCOMPARE(dialogs.shown.value(0).buttons, int(Dialogs::vbYesNo));
        if (removed) {
            QCOMPARE(dialogs.messages().value(1), user + " has been removed.");
            QVERIFY(!QFile::exists(path));
            QVERIFY(!rowOf(user));
            QVERIFY(!listed.contains(user));
            QCOMPARE(listed.size(), 2);
            handBack(w);
            QVERIFY(!w->LoginUserNames.contains(user));
            return;
        }
        QCOMPARE(QFile::exists(path), hadFile);
        QVERIFY(rowOf(user));
        QVERIFY(listed.contains(user));
        if (answerYes) {
            QCOMPARE(dialogs.messages().size(), 2);
            // The second condition asks for text after the general part, so the user is also told
            // a reason.
            QVERIFY2(dialogs.lastMessage().startsWith("Error deleting user or user database. ") &&
                         dialogs.lastMessage().size() > QString("Error deleting user or user database. ").size(),
                     qPrintable(dialogs.lastMessage()));
        } else {
            QCOMPARE(dialogs.messages().size(), 1);
        }
    }

    void removingEveryUserAsksForAFirstOne()
    {
        ScriptedDialogs dialogs;
        frmOpenLogin* w = login(dialogs);
        // Without a file the removal of " Carl" would fail, as managerRemoves() shows. An empty
        // one is enough, since it only has to be deleted.
        QFile(App::programFile("carl.qdt")).open(QIODevice::WriteOnly);
        // One answer for each of the three users; the questions come up inside the loop below.
        for (int i = 0; i < 3; ++i)
            dialogs.answerYes();
        int prompted = 0;
        inModal<frmListUsers>([&](frmListUsers* m) {
            QCOMPARE(m->lstUsers->count(), 3);
            for (const char* name : {"bob", " Carl", "Ann"}) {
                selectUser(m->lstUsers, name);
                QTest::mouseClick(m->cmdRemove, Qt::LeftButton);
            }
            QCOMPARE(m->lstUsers->count(), 0);
            QTest::mouseClick(m->cmdExit, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdListUsers, Qt::LeftButton);
        QVERIFY(loginRows().isEmpty());
        // The stores of the three users are gone, while the one .qdt file that belongs to none of
        // them is left alone.
        QVERIFY(qdtFiles() == QStringList{"qx.qdt"});
        // Back in the log-in window, it asks for a first user.
        inModal<frmNewUser>([&](frmNewUser* d) {
            ++prompted;
            QTest::mouseClick(d->cmdCancel, Qt::LeftButton);
        });
        // The hook above is armed only now, after the manager has closed, because this activation
        // is what brings up the prompt.
        handBack(w);
        QCOMPARE(prompted, 1);
        QVERIFY(dialogs.messages().contains("You must enter a username and password before using Quillet."));
        QVERIFY(w->LoginUserNames.isEmpty());
        w->txtUserName->setText("Ann");
        w->txtPassword->setText("Secret1");
        QString name = "Ann";
        // With no users left the result is 2, even for a name and password that were right before.
        QCOMPARE(int(w->ValidateUser(name, "Secret1")), 2);
    }

    // --- the first user

    void firstUserPrompt_data()
    {
        QTest::addColumn<bool>("create");
        QTest::newRow("create") << true;
        QTest::newRow("cancel") << false;
    }
    // Shows the log-in window with an empty Login table, then either creates the first user in the
    // prompt or cancels it.
    void firstUserPrompt()
    {
        QFETCH(bool, create);
        App::Settings::setLicenseAccepted();
        ScriptedDialogs dialogs;
        bool forcedAdmin = false;
        // Has to be in place before the window is shown, since the prompt follows from the first
        // activation without a click.
        inModal<frmNewUser>([&](frmNewUser* d) {
            QCOMPARE(d->windowTitle(), QString("Create New User"));
            forcedAdmin = d->chkAdministrator->isChecked() && !d->chkAdministrator->isEnabled();
            if (!create) {
                QTest::mouseClick(d->cmdCancel, Qt::LeftButton);
                return;
            }
            fill(d, "First User", "f1", "f1");
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        });
        frmOpenLogin* w = Forms::get<frmOpenLogin>();
        w->show();
        w->activateWindow();
        // Waits until the hook has been used up. The comparisons below depend on the prompt having
        // come and gone.
        QTRY_COMPARE(Forms::pendingModalHooks(), 0);
        QCOMPARE(dialogs.messages().value(0), QString("You must enter a username and password before using Quillet."));
        // The only user must be able to create the next ones.
        QVERIFY(forcedAdmin);
        if (!create) {
            QVERIFY(loginRows().isEmpty());
            QVERIFY(w->LoginUserNames.isEmpty());
            // The next activation asks again.
            bool again = false;
            inModal<frmNewUser>([&](frmNewUser* d) {
                again = true;
                QTest::mouseClick(d->cmdCancel, Qt::LeftButton);
            });
            handBack(w);
            QVERIFY(again);
            // The message count rises with each prompt: one from the first activation and one from
            // this second one.
            QCOMPARE(dialogs.messages().count("You must enter a username and password before using Quillet."), 2);
            return;
        }
        QCOMPARE(dialogs.messages().value(1),
                 QString("New user First User has been created. You may now log in to Quillet."));
        QCOMPARE(rowOf("First User")->admin, 1);
        QVERIFY(opensWith(App::programFile("firstuser.qdt"), "f1"));
        // Checked before the activation is handed back, so the window has to take in the new user
        // as soon as the prompt closes.
        QCOMPARE(w->LoginUserNames, QList<QString>{"First User"});
        handBack(w); // no further prompt once a user exists
        // The two messages are the request for a first user and the report of its creation; a
        // further prompt would add a third.
        QCOMPARE(dialogs.messages().size(), 2);
        // Typed in lower case on purpose: the log-in must find "First User" all the same, and as
        // an administrator.
        QString name = "first user";
        QCOMPARE(int(w->ValidateUser(name, "f1")), 4);
    }

    // Neither window is shown or activated; the test looks at the state they have right after
    // loading. cleanup() closes them.
    void dialogLooksAsDesigned()
    {
        frmNewUser* d = Forms::get<frmNewUser>();
        QCOMPARE(d->windowTitle(), QString("Create New User"));
        QCOMPARE(d->Label1->text(), QString("User Name:"));
        QCOMPARE(d->lblPassword->text(), QString("Password:"));
        QCOMPARE(d->lblPassword2->text(), QString("Confirm Password"));
        QCOMPARE(d->chkAdministrator->text(), QString("Administration Privileges"));
        QCOMPARE(d->txtPassword->echoMode(), QLineEdit::Password);
        QCOMPARE(d->txtPassword2->echoMode(), QLineEdit::Password);
        // This is what lets Return create the user from any of the text boxes.
        QVERIFY(d->cmdOK->isDefault());
        QCOMPARE(d->mnuImport->title(), QString("&Import"));
        QCOMPARE(d->mnuImportQuillet->text(), QString("&Quillet Lanthory Edition"));
        frmListUsers* m = Forms::get<frmListUsers>();
        QCOMPARE(m->cmdAddUser->text(), QString("Add User"));
        QCOMPARE(m->cmdEdit->text(), QString("Edit User"));
        // Nothing is selected in a newly loaded manager, so there is no user to edit yet.
        QVERIFY(!m->cmdEdit->isEnabled());
        QCOMPARE(m->cmdRemove->text(), QString("Remove User"));
        QCOMPARE(m->cmdExit->text(), QString("Exit"));
        QCOMPARE(m->lstUsers->selectionMode(), QAbstractItemView::SingleSelection);
    }
};

// Supplies the main() that runs the slots of the class. The moc file is included after it because
// a Q_OBJECT class declared in a .cpp file needs its generated code in the same translation unit.
QUILLET_TEST_MAIN(TestUsers)
#include "tst_users.moc"
