// "&Import Quillet Data" after a real log-in: the messages, new folders and
// accounts and the address book of another mail database copied into the user's
// store, checked on the stored rows, the boxes shown, the error log and the source
// file; and a store that stays as it was when the import fails or is killed midway.
#include "TestMain.h"
#include "base/ErrorNumbers.h"
#include "app/Settings.h"
#include "settings/frmProgOptions.h"
#include "store/MailDB.h"
#include "store/MailDB_import.h"
#include "FileSizeLimit.h"
#include "tst_list_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QPushButton>

using TestSupport::ScriptedDialogs;
using Rows = QList<QVariantList>;

namespace {

// The box texts are compared whole. A completed import shows this question, then the confirmation
// naming the file, then the completion message and last the question about closing. The password
// box is an input box and does not appear in messages().
const QString kQuestion = QStringLiteral(
    "This will import all messages, accounts, and address book entries from another Quillet mail Database. Do you "
    "want to continue?");
const QString kCompleted =
    QStringLiteral("Mail import completed. You will probably need to change some program options now.");
const QString kClose = QStringLiteral("Close Quillet now?");

QString confirm(const QString& path) { return "Import all messages from " + path + "?"; }

// Every row of a table, every field by position.
Rows tableRows(const Db::DatabasePtr& db, const QString& table)
{
    Rows out;
    auto rs = db->openTable(table);
    // Rows come back in table order and fields by position, so comparing two results also checks
    // the order of the rows. An empty table gives an empty list.
    for (; rs->RecordCount() > 0 && !rs->isEOF(); rs->MoveNext()) {
        QVariantList row;
        // The field count comes from the recordset, so a table with seven fields is read as well
        // as one with eight.
        for (int i = 0; i < rs->fieldCount(); ++i)
            row << rs->field(i);
        out << row;
    }
    return out;
}
// This reads through the program's own open connection. Once the program has ended, a test has to
// open the file itself and call tableRows.
Rows userRows(const QString& table) { return tableRows(Globals::UserMailDB, table); }

// Everything the user's four import targets hold.
QList<Rows> snapshot(const Db::DatabasePtr& db)
{
    // The Config table is not part of the snapshot, so a changed program option does not show in a
    // comparison.
    return {tableRows(db, "Email"), tableRows(db, "Folders"), tableRows(db, "Accounts"), tableRows(db, "Book")};
}

QByteArray fileHash(const QString& path)
{
    QFile f(path);
    // The nine-character marker cannot equal a 32-byte SHA-256 digest, so a source that has
    // vanished is seen as changed.
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

QVariantList emailRow(const QVariant& id, const QString& folder, const QString& from, const QVariant& read,
                      const QVariant& messageId)
{
    // The values stand in the column order of Email, and other code relies on the positions: 5 is
    // the message text, which makeBigSource replaces, and 7 is the MessageID, which the older
    // store lacks.
    return {id, folder, from, "07/23/98     14:05", "subject of " + from,
            "From: " + from + "\r\nSubject: subject of " + from + "\r\n\r\nbody\r\n", read, messageId};
}

QVariantList account(const QString& address)
{
    // The real name is built from the address, so two accounts made from different addresses
    // differ in both fields.
    return {"Real " + address, "user", "secret", "smtp.example.org", "pop.example.org", address, 1, "/sig.txt"};
}

void addRows(const Db::DatabasePtr& db, const QString& table, const Rows& rows)
{
    auto rs = db->openTable(table);
    for (const QVariantList& row : rows) {
        rs->AddNew();
        // An invalid QVariant is not written, so the field stays unset in the new row and reads
        // back as an empty QVariant. That lets the same constants serve as input and as expected
        // rows. A row must not have more values than the table has fields.
        for (int i = 0; i < row.size(); ++i)
            if (row[i].isValid())
                rs->setField(i, row[i]);
        rs->Update();
    }
}

// The user ann ("pw"): Inbox and Work, three messages, one account, one entry.
const Rows kAnnEmail{emailRow(QVariant(), "Inbox", "a1", 1, " <a1@x>"), emailRow(QVariant(), "Inbox", "a2", 0, ""),
                     emailRow(QVariant(), "Work", "a3", 2, "")};
const Rows kAnnBook{{"Ann's friend", "friend@example.org", "555-1", "notes"}};

void makeAnn()
{
    // Start position 4 is Inbox, after Outbox, Sent and Trash. The log-in therefore lists two
    // messages, the number later tests expect in the list. No messages are passed here, because
    // addRows below sets every Email field itself.
    TestSupport::makeMailUser("ann", "pw", "ann.qdt", {"Inbox", "Work"}, {}, 4);
    auto db = Db::Database::open(App::programFile("ann.qdt"), "pw");
    addRows(db, "Email", kAnnEmail);
    addRows(db, "Accounts", {account("ann@example.org")});
    addRows(db, "Book", kAnnBook);
    // The file is closed again so that the log-in opens the store on its own.
    db->close();
}

// Another user's store: a folder differing from ann's only in case, one of hers,
// a new one; an account of hers, a new one, one differing only in case.
const Rows kBobEmail{emailRow(7, "Inbox", "b1", 2, " <b1@x>"), emailRow(QVariant(), "Projects", "b2", 0, QVariant()),
                     emailRow(-3, "Sent", "b3", 1, "")};
// Names are compared with regard to case: "work" is added beside Work, Inbox is skipped and
// Projects is new. Ann's five folders become seven.
const Rows kBobFolders{{"work"}, {"Inbox"}, {"Projects"}};
// The first account equals the one ann has and is skipped. The other two are added, so she ends
// with three.
const Rows kBobAccounts{account("ann@example.org"), account("bob@example.org"), account("Ann@example.org")};
// The first entry has no value in its third field, which checks that an unset field is still unset
// after the copy.
const Rows kBobBook{{"Bob's friend", "bf@example.org", QVariant(), "x"}, {"Carol", "c@example.org", "555-2", ""}};

void fillBob(const Db::DatabasePtr& db)
{
    // The rows of all four tables go into one transaction, which is committed after the last of
    // them.
    db->beginTrans();
    addRows(db, "Folders", kBobFolders);
    addRows(db, "Email", kBobEmail);
    addRows(db, "Accounts", kBobAccounts);
    addRows(db, "Book", kBobBook);
    db->commitTrans();
}

// The returned path is used twice by the tests: as the answer to the Open dialog and inside the
// expected confirmation text.
QString makeBob(const QString& name = "bob.qdt", const QString& password = "bobpw")
{
    const QString path = App::programFile(name);
    TestSupport::makeMailDatabase(path, password, fillBob);
    return path;
}

// A store of an older version: Email without MessageID.
QString makeSevenFieldSource()
{
    const QString path = App::programFile("old.qdt");
    auto db = Db::Database::create(path, "oldpw");
    Db::TableDef email = MailDB::EmailTable();
    // The table is built from the current definition less its last field, so it follows later
    // changes to the other seven.
    email.fields.removeLast();
    db->createTable(email);
    db->createTable(MailDB::FoldersTable());
    db->createTable(MailDB::AccountsTable());
    db->createTable(MailDB::ConfigTable());
    db->createTable(MailDB::BookTable());
    Rows rows;
    // The rows are cut to seven values to match; an eighth would address a field this table does
    // not have.
    for (const QVariantList& r : kBobEmail)
        rows << r.mid(0, 7);
    addRows(db, "Email", rows);
    db->close();
    return path;
}

Rows folders(const QStringList& names)
{
    // Each name becomes a row with one field, the shape in which tableRows returns the Folders
    // table.
    Rows out;
    for (const QString& n : names)
        out << QVariantList{n};
    return out;
}

// A source of 1,500 messages of 10 KB, more than the store keeps in memory within
// one transaction.
QString makeBigSource()
{
    const QString path = App::programFile("big.qdt");
    // At 10,000 characters a message, the 1,500 messages come to about 15 million characters, far
    // beyond the 2 MB file limit that one of the tests sets.
    const QString body = QString(10000, 'm');
    TestSupport::makeMailDatabase(path, "bobpw", [&](const Db::DatabasePtr& db) {
        db->beginTrans();
        Rows rows;
        for (int i = 0; i < 1500; ++i) {
            QVariantList row = emailRow(QVariant(), "Inbox", QString("big%1").arg(i), 0, "");
            // The short text from emailRow is replaced at position 5. The index at its start keeps
            // the long bodies different from one another.
            row[5] = QString("Subject: x\r\n\r\n%1 %2\r\n").arg(i).arg(body);
            rows << row;
        }
        addRows(db, "Email", rows);
        db->commitTrans();
    });
    return path;
}

// The options window is shown modal, owned by the main window; Cancel closes it.
int* g_optionsShown = nullptr;
void expectOptionsWindow(frmMain* w)
{
    // The handler has to be registered before the import is triggered, because the modal window
    // holds up the trigger until it is closed.
    TestSupport::onModal<frmProgOptions>([w](frmProgOptions* o) {
        // Only a modal window owned by the main window is counted, but Cancel is clicked in either
        // case. A wrong owner thus shows up as a wrong count and not as a test that hangs.
        if (g_optionsShown && o->isModal() && o->parentWidget() == w)
            ++*g_optionsShown;
        QTest::mouseClick(o->cmdCancel, Qt::LeftButton);
    });
}

} // namespace

// The tests build ann's store and a source file, log in, queue the answers, trigger the import and
// compare the stored rows with the constants above. Expected results are put together by adding
// row lists, ann's first, since imported rows go behind the existing ones. Tests of a failed or
// refused import take a snapshot beforehand and expect the same one afterwards.
class TestImportData : public QObject {
    Q_OBJECT

    int optionsShown = 0;

    // Answers the boxes of an import up to its copy: both questions, the file and its password.
    static void scriptStart(ScriptedDialogs& d, const QString& path, const QString& password)
    {
        // The order follows the program: the first question, the Open dialog, the password and
        // then the confirmation.
        d.answerYes();
        d.answerFile(path);
        // The test is for a null string, not an empty one: QString() queues no input at all, while
        // "" would queue an empty password.
        if (!password.isNull())
            d.answerInput(password);
        d.answerYes();
    }

    // Answers every box of an import that runs to its end; `password` null: none is asked.
    void scriptImport(ScriptedDialogs& d, frmMain* w, const QString& path, const QString& password,
                      bool closeNow = false)
    {
        // The completion message needs no scripted answer. The answer queued last is for the
        // question about closing the program.
        scriptStart(d, path, password);
        expectOptionsWindow(w);
        closeNow ? d.answerYes() : d.answerNo();
    }

private slots:
    void init()
    {
        TestSupport::startLoginCase();
        // Qt Test runs all test functions on one object, so the counter would otherwise carry over
        // from the test before.
        optionsShown = 0;
        g_optionsShown = &optionsShown;
    }
    void cleanup()
    {
        // A failed QCOMPARE returns from its test at once, so the row hook is cleared here; left
        // set, it would make later imports fail too.
        MailDB::setImportRowHook({});
        g_optionsShown = nullptr;
        TestSupport::endCase();
    }

    void fromAnotherUsersStore()
    {
        ScriptedDialogs dialogs;
        makeAnn();
        const QString bob = makeBob();
        // The hash is taken before the log-in, so the comparison at the end covers the whole time
        // the source was in use.
        const QByteArray bobBefore = fileHash(bob);
        frmMain* w = ListSupport::logIn("ann", "pw");
        QVERIFY(w);
        QVERIFY(w->mnuFileImportData->isEnabled());
        const QStringList treeBefore = ListSupport::texts(w->tvwFolders);
        const int listed = w->lsvMailHeader->topLevelItemCount();

        scriptImport(dialogs, w, bob, "bobpw");
        w->mnuFileImportData->trigger();

        QCOMPARE(dialogs.messages(), QStringList({kQuestion, confirm(bob), kCompleted, kClose}));
        QCOMPARE(dialogs.fileRequests.size(), 1);
        QCOMPARE(dialogs.fileRequests[0].kind, Dialogs::FileKind::Open);
        QCOMPARE(dialogs.fileRequests[0].fileName, QString("Mail1.qdt"));
        QCOMPARE(dialogs.fileRequests[0].filter, QString("Quillet Database (*.qdt)|*.qdt"));
        // Input boxes are missing from messages(), so the password box is looked up by its kind in
        // the full record.
        const auto input = std::find_if(dialogs.shown.begin(), dialogs.shown.end(),
                                        [](const ScriptedDialogs::Shown& s) { return s.kind == "input"; });
        QVERIFY(input != dialogs.shown.end());
        QCOMPARE(input->text, QString("Enter User's Password."));
        QCOMPARE(input->title, QString("Password Required"));
        QCOMPARE(optionsShown, 1);
        // The arrow shows that no wait cursor is left on the window after the import.
        QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);

        // Bob's rows follow ann's in their own order and keep their values, including the ids 7
        // and -3, the unset id and the unset MessageID.
        QCOMPARE(userRows("Email"), kAnnEmail + kBobEmail);
        QCOMPARE(userRows("Folders"), folders({"Outbox", "Sent", "Trash", "Inbox", "Work", "work", "Projects"}));
        QCOMPARE(userRows("Accounts"), Rows({account("ann@example.org"), account("bob@example.org"),
                                             account("Ann@example.org")}));
        QCOMPARE(userRows("Book"), kAnnBook + kBobBook);
        QCOMPARE(fileHash(bob), bobBefore);
        QCOMPARE(TestSupport::errlog(), QString());
        // Nothing is reloaded on the screen.
        QCOMPARE(ListSupport::texts(w->tvwFolders), treeBefore);
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), listed);
        QVERIFY(!App::hasEnded());
        QVERIFY(dialogs.verify());
        const QString shots = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR");
        // The pictures are taken only when the environment variable names a directory; they check
        // nothing.
        if (!shots.isEmpty()) {
            w->grab().save(shots + "/import-after.png");
            // popup() returns at once, where exec() would block until the menu closes. The short
            // wait gives the menu time to be painted before it is grabbed.
            w->mnuFile->popup(w->mapToGlobal(QPoint(0, 0)));
            QTest::qWait(200);
            w->mnuFile->grab().save(shots + "/file-menu.png");
            w->mnuFile->hide();
            w->mnuExport->popup(w->mapToGlobal(QPoint(0, 0)));
            QTest::qWait(200);
            w->mnuExport->grab().save(shots + "/export-menu.png");
            w->mnuExport->hide();
        }

        // The next log-in lists the new folders (counts, like every folder query, do
        // not regard case).
        TestSupport::closeAllWindows();
        TestSupport::loadLoginWindow();
        w = ListSupport::logIn("ann", "pw");
        QVERIFY(w);
        // Inbox holds a1, a2 and b1. The single message a3, stored under "Work", is counted for
        // both Work and work. Sent has b3 and Projects has b2.
        QCOMPARE(ListSupport::texts(w->tvwFolders),
                 QStringList({"Outbox  (0)", "Sent  (1)", "Trash  (0)", "Inbox  (3)", "Work  (1)", "work  (1)",
                              "Projects  (1)"}));
        if (!shots.isEmpty())
            w->grab().save(shots + "/import-next-login.png");
    }

    void singleUserFileNeedsNoPassword_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("upper case") << "MAIL1.QDT";
        QTest::newRow("mixed case") << "Mail1.qdt";
    }
    void singleUserFileNeedsNoPassword()
    {
        QFETCH(QString, name);
        ScriptedDialogs dialogs;
        makeAnn();
        // The file carries the single-user password, which the program supplies itself after
        // recognising the file name in either spelling.
        const QString path = makeBob(name, App::Settings::SingleUserDBPassword());
        frmMain* w = ListSupport::logIn("ann", "pw");
        QVERIFY(w);
        // The null password means that no input answer is queued, so a password box would find
        // none waiting for it.
        scriptImport(dialogs, w, path, QString());
        w->mnuFileImportData->trigger();
        QCOMPARE(dialogs.messages(), QStringList({kQuestion, confirm(path), kCompleted, kClose}));
        QCOMPARE(userRows("Email"), kAnnEmail + kBobEmail);
        QVERIFY(dialogs.verify());
    }

    void sevenFieldSourceGetsTheImportTime()
    {
        ScriptedDialogs dialogs;
        makeAnn();
        const QString old = makeSevenFieldSource();
        frmMain* w = ListSupport::logIn("ann", "pw");
        QVERIFY(w);
        scriptImport(dialogs, w, old, "oldpw");
        const QDateTime before = QDateTime::currentDateTime();
        w->mnuFileImportData->trigger();
        const Rows email = userRows("Email");
        QCOMPARE(email.size(), kAnnEmail.size() + kBobEmail.size());
        for (int i = 0; i < kBobEmail.size(); ++i) {
            // Ann's three messages come first, so source row i is found at 3 + i.
            const QVariantList& row = email[kAnnEmail.size() + i];
            QCOMPARE(row.mid(0, 7), kBobEmail[i].mid(0, 7));
            const QDateTime stamp = QLocale::system().toDateTime(row[7].toString(), QLocale::ShortFormat);
            QVERIFY2(stamp.isValid(), qPrintable(row[7].toString()));
            // A short date format usually has no seconds: an import at 14:05:50 may be stored as
            // 14:05 and read back 50 seconds early. Two minutes cover that and the running time.
            QVERIFY(qAbs(stamp.secsTo(before)) < 120);
        }
        QCOMPARE(TestSupport::errlog(), QString());
        QVERIFY(dialogs.verify());
    }

    void sameFileTwiceDoublesMessagesAndBook()
    {
        ScriptedDialogs dialogs;
        makeAnn();
        const QString bob = makeBob();
        frmMain* w = ListSupport::logIn("ann", "pw");
        QVERIFY(w);
        scriptImport(dialogs, w, bob, "bobpw");
        w->mnuFileImportData->trigger();
        // The first import has used up its answers and its window handler, so the whole script is
        // queued again.
        scriptImport(dialogs, w, bob, "bobpw");
        w->mnuFileImportData->trigger();
        // Messages and book entries are not checked for duplicates: 3 + 3 + 3 messages and 1 + 2 +
        // 2 entries. Folders and accounts already present are skipped, so their numbers stay at
        // seven and three.
        QCOMPARE(userRows("Email"), kAnnEmail + kBobEmail + kBobEmail);
        QCOMPARE(userRows("Book"), kAnnBook + kBobBook + kBobBook);
        QCOMPARE(userRows("Folders"), folders({"Outbox", "Sent", "Trash", "Inbox", "Work", "work", "Projects"}));
        QCOMPARE(userRows("Accounts").size(), 3);
        QCOMPARE(optionsShown, 2);
        QVERIFY(dialogs.verify());
    }

    void wrongPasswordCopiesNothing()
    {
        ScriptedDialogs dialogs;
        makeAnn();
        const QString bob = makeBob();
        frmMain* w = ListSupport::logIn("ann", "pw");
        QVERIFY(w);
        const QList<Rows> before = snapshot(Globals::UserMailDB);
        // This is ann's password, not bob's. The confirmation still comes up first, so the
        // password is tried only after the second Yes.
        scriptStart(dialogs, bob, "pw");
        w->mnuFileImportData->trigger();
        QCOMPARE(dialogs.messages(),
                 QStringList({kQuestion, confirm(bob), "Error opening mail database. Not a valid password."}));
        QCOMPARE(snapshot(Globals::UserMailDB), before);
        // section() skips the first three lines of the log and compares the rest. The module name
        // carries "DBError" here, unlike the entries for failures during the copy.
        QCOMPARE(TestSupport::errlog().section("\r\n", 3),
                 QString("Module: mnuFileImportData DBError\r\nErr.Description: Not a valid password.\r\nErr.#: %1\r\n")
                     .arg(ErrNo::DbInvalidPassword));
        QCOMPARE(optionsShown, 0);
        QVERIFY(TestSupport::unexpectedModals().isEmpty());
        QVERIFY(dialogs.verify());
    }

    void declinedOrCancelledChangesNothing_data()
    {
        QTest::addColumn<int>("stop"); // 0 No to the question, 1 cancelled dialog, 2 No to the confirmation
        QTest::newRow("No to the first question") << 0;
        QTest::newRow("cancelled Open dialog") << 1;
        QTest::newRow("No to the second question") << 2;
    }
    void declinedOrCancelledChangesNothing()
    {
        QFETCH(int, stop);
        ScriptedDialogs dialogs;
        makeAnn();
        const QString bob = makeBob();
        frmMain* w = ListSupport::logIn("ann", "pw");
        QVERIFY(w);
        const QList<Rows> before = snapshot(Globals::UserMailDB);
        // The expected boxes grow with the point of stopping: a No to the first question and a
        // cancelled file dialog both leave just that question.
        QStringList expected{kQuestion};
        if (stop == 0) {
            dialogs.answerNo();
        } else if (stop == 1) {
            dialogs.answerYes();
            dialogs.cancelFile();
        } else {
            dialogs.answerYes();
            dialogs.answerFile(bob);
            // The password is asked for before the confirmation, so this row needs its answer
            // although the import is then declined.
            dialogs.answerInput("bobpw");
            dialogs.answerNo();
            expected << confirm(bob);
        }
        w->mnuFileImportData->trigger();
        QCOMPARE(dialogs.messages(), expected);
        QCOMPARE(snapshot(Globals::UserMailDB), before);
        // Declining is not an error, so nothing may be logged.
        QCOMPARE(TestSupport::errlog(), QString());
        QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(dialogs.verify());
    }

    void ownStoreIsRefused()
    {
        ScriptedDialogs dialogs;
        makeAnn();
        frmMain* w = ListSupport::logIn("ann", "pw");
        QVERIFY(w);
        const QList<Rows> before = snapshot(Globals::UserMailDB);
        dialogs.answerYes();
        // Only the Yes and the file are queued: the refusal has to come straight after the file is
        // chosen, before a password or the confirmation is asked for.
        dialogs.answerFile(App::programFile("ann.qdt"));
        w->mnuFileImportData->trigger();
        QCOMPARE(dialogs.messages(),
                 QStringList({kQuestion, "The file you chose is your own open mail database; it cannot be imported "
                                         "into itself."}));
        QCOMPARE(snapshot(Globals::UserMailDB), before);
        QVERIFY(dialogs.verify());
    }

    void closeNowEndsTheProgram()
    {
        ScriptedDialogs dialogs;
        makeAnn();
        const QString bob = makeBob();
        frmMain* w = ListSupport::logIn("ann", "pw");
        QVERIFY(w);
        // The last argument answers Yes to the question about closing the program.
        scriptImport(dialogs, w, bob, "bobpw", true);
        w->mnuFileImportData->trigger();
        QVERIFY(App::hasEnded());
        // The main window is gone from here on, so the checks below no longer use w.
        QVERIFY(!Forms::isLoaded<frmMain>());
        QVERIFY(dialogs.verify());
        // What was imported is stored.
        auto db = Db::Database::open(App::programFile("ann.qdt"), "pw");
        QCOMPARE(tableRows(db, "Email"), kAnnEmail + kBobEmail);
    }

    void rowFailuresAreLoggedAndSkipped()
    {
        ScriptedDialogs dialogs;
        makeAnn();
        // Address-book entries with a field more than the user's table has.
        const QString bob = App::programFile("bob.qdt");
        TestSupport::makeMailDatabase(bob, "bobpw", [](const Db::DatabasePtr& db) {
            db->appendField("Book", {"Company", Db::FieldType::Text, true});
            addRows(db, "Book", {{"Dan", "d@example.org", "1", "n", "ACME"}});
        });
        frmMain* w = ListSupport::logIn("ann", "pw");
        QVERIFY(w);
        scriptImport(dialogs, w, bob, "bobpw");
        w->mnuFileImportData->trigger();
        // The entry is kept with the four fields both tables have, and the fifth, "ACME", is
        // dropped. The failure costs one value and not the row.
        QCOMPARE(userRows("Book"), kAnnBook + Rows({{"Dan", "d@example.org", "1", "n"}}));
        QCOMPARE(TestSupport::errlog().count("Module: mnuFileImportData\r\n"), 1);
        QVERIFY(TestSupport::errlog().contains(QString("Err.#: %1\r\n").arg(ErrNo::DbItemNotFound)));
        // A failure in a row is only logged: the user sees the same boxes as after an import
        // without errors.
        QCOMPARE(dialogs.messages(), QStringList({kQuestion, confirm(bob), kCompleted, kClose}));
        QVERIFY(dialogs.verify());
    }

    void storeFailureMidwayUndoesTheImport()
    {
        ScriptedDialogs dialogs;
        makeAnn();
        const QString bob = makeBob();
        frmMain* w = ListSupport::logIn("ann", "pw");
        QVERIFY(w);
        const QList<Rows> before = snapshot(Globals::UserMailDB);
        // The hook throws when the count passed to it reaches 2, so the import fails with rows
        // already copied and has something to undo.
        MailDB::setImportRowHook([](int copied) {
            if (copied == 2)
                throw AppError(ErrNo::DbEngine, "The disk is full.");
        });
        // Only the opening answers are queued, because a failed import must show neither the
        // options window nor the question about closing.
        scriptStart(dialogs, bob, "bobpw");
        w->mnuFileImportData->trigger();
        QCOMPARE(dialogs.messages(), QStringList({kQuestion, confirm(bob),
                                                  "The mail import failed and nothing was imported. The disk is full."}));
        QCOMPARE(snapshot(Globals::UserMailDB), before);
        QVERIFY(TestSupport::errlog().contains("Module: mnuFileImportData\r\nErr.Description: The disk is full.\r\n"));
        // The listed folder's cursor is a fresh one: its items and rows agree.
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 2);
        // Both numbers are the two Inbox messages, a1 and a2. If they differed, a list item would
        // no longer stand for the row at its position.
        QCOMPARE(Globals::EmailRS->RecordCount(), 2);
        QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(dialogs.verify());
    }

    void fullDiskMidwayUndoesTheImport()
    {
        ScriptedDialogs dialogs;
        makeAnn();
        const QString bob = makeBigSource();
        frmMain* w = ListSupport::logIn("ann", "pw");
        QVERIFY(w);
        const QList<Rows> before = snapshot(Globals::UserMailDB);
        scriptStart(dialogs, bob, "bobpw");
        {
            // No file of this process may grow past 2 MB: the store fills up midway.
            TestSupport::FileSizeLimit full(2 * 1024 * 1024);
            w->mnuFileImportData->trigger();
        }
        const QStringList shown = dialogs.messages();
        QCOMPARE(shown.size(), 3);
        // Only the fixed start of the message is compared; the rest is the description of the
        // underlying error.
        QVERIFY2(shown[2].startsWith("The mail import failed and nothing was imported. "), qPrintable(shown[2]));
        QCOMPARE(snapshot(Globals::UserMailDB), before);
        QCOMPARE(w->lsvMailHeader->topLevelItemCount(), 2);
        // The store goes on working: the same import now runs to its end.
        scriptImport(dialogs, w, bob, "bobpw");
        w->mnuFileImportData->trigger();
        // The total is 3 + 1,500 messages, so nothing of the failed first attempt was left in the
        // store.
        QCOMPARE(userRows("Email").size(), kAnnEmail.size() + 1500);
        QVERIFY(dialogs.verify());
    }

    void killedMidwayLeavesTheStoreAsBefore()
    {
        makeAnn();
        // Enough messages that the transaction spills into the file before the kill.
        const QString bob = makeBigSource();
        const QString store = App::programFile("ann.qdt");
        QList<Rows> before;
        {
            // The connection is local to this block, so it is out of the way before the other
            // process opens the same file.
            auto db = Db::Database::open(store, "pw");
            before = snapshot(db);
        }

        QProcess victim;
        // The import runs in a separate program, because the kill must not take the test down with
        // it. The macro has to be a string literal with the path of that program.
        victim.start(QStringLiteral(QUILLET_IMPORT_VICTIM), {store, "pw", bob, "bobpw", "1200"});
        QVERIFY(victim.waitForFinished(60000));
        // CrashExit tells a killed process from one that ran to its end; after a normal exit the
        // rest would prove nothing.
        QCOMPARE(victim.exitStatus(), QProcess::CrashExit);
        // A journal or write-ahead file left beside the store shows that the unfinished
        // transaction had reached the disk. Without it the store would be unchanged simply because
        // nothing was written.
        QVERIFY2(QFile::exists(store + "-journal") || QFile::exists(store + "-wal"), "no write reached the file");

        // The store opens at the next log-in as it was, and takes the whole import then.
        ScriptedDialogs dialogs;
        frmMain* w = ListSupport::logIn("ann", "pw");
        QVERIFY(w);
        // The log-in is the first to open the store after the kill, so the unfinished transaction
        // has to be undone by then.
        QCOMPARE(snapshot(Globals::UserMailDB), before);
        scriptImport(dialogs, w, bob, "bobpw");
        w->mnuFileImportData->trigger();
        QCOMPARE(userRows("Email").size(), kAnnEmail.size() + 1500);
        QVERIFY(dialogs.verify());
    }
};

// As with any Q_OBJECT class defined in a .cpp file, the .moc include after this line is required
// for the build.
QUILLET_TEST_MAIN(TestImportData)
#include "tst_importdata.moc"
