// The address-book exchange from the main window's File menu after a real log-in:
// export to a plain database file that any SQLite tool opens, import into another
// user's book, and the files that are no exchange file.
#include "TestMain.h"
#include "FileSizeLimit.h"
#include "store/MailDB.h"
#include "tst_book_support.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace BookSupport;
using TestSupport::ScriptedDialogs;

namespace {

// Carries address books out of and into the program through the main window's File menu and checks
// the files from outside as well as from inside. A case makes a user, logs in, queues a file name
// for the file dialog and triggers the menu action; it then compares messages, error log, exchange
// file and stored Book table. Files that must outlive a change of user lie in a temporary folder
// belonging to the test object, apart from the program directory. The sample entries hold letters
// beyond ASCII, an empty name and empty phone and notes, so lost encoding or skipped fields show
// up.
const QList<Entry> kBook = {{"Ann Archer", "ann@example.org", "555-0101", "first"},
                            {"Zoë Łukasiewicz", "zoe@example.org", "", "Grüße, 日本"},
                            {"", "noname@example.org", "555-0103", ""}};

// Reads at most n bytes and gives an empty array if the file cannot be opened. Called with a large
// n, such as 1 << 22 (4194304 bytes), it serves as a snapshot of a whole file for comparing before
// and after.
QByteArray head(const QString& path, int n)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(n) : QByteArray();
}

// What Debian's own SQLite (through Python) reads from a file: its tables, then
// the Book rows as name|email|phone|notes.
QStringList readBySqlite(const QString& path)
{
    // A reader independent of the program's own store code. Python's join accepts only texts, so a
    // Null or numeric field in the Book table makes the script fail and the case with it.
    QProcess p;
    p.start("/usr/bin/python3", {"-c", "import sqlite3,sys\n"
                                       "c=sqlite3.connect(sys.argv[1])\n"
                                       "print(','.join(r[0] for r in c.execute(\"select name from sqlite_master where type='table' and name not like 'sqlite_%' order by name\")))\n"
                                       "for r in c.execute('select Name,Email,Phone,Notes from Book order by rowid'): print('|'.join(r))\n",
                                 path});
    // Returns the error text as the only line, so that the failed comparison in the caller prints
    // Python's own message instead of an empty list.
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return {QStringLiteral("python failed: ") + QString::fromUtf8(p.readAllStandardError())};
    // Skipping empty parts drops only the end of the output: even an entry with four empty fields
    // prints as "|||".
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Builds the same name|email|phone|notes form that the script prints, so both lists can be
// compared directly.
QStringList lines(const QList<Entry>& entries)
{
    QStringList out;
    for (const Entry& e : entries)
        out << QStringList{e.name, e.email, e.phone, e.notes}.join('|');
    return out;
}

// Opens the file without a password, which an exchange file must allow, and reads the entries out
// before the database handle goes out of scope.
QList<Entry> exchangeRows(const QString& path)
{
    Db::DatabasePtr db = Db::Database::openPlain(path);
    return rowsOf(db->openTable("Book"));
}

// The file name has to be queued before the trigger, because the menu action asks for it while it
// runs.
void exportTo(frmMain* w, ScriptedDialogs& dialogs, const QString& path)
{
    dialogs.answerFile(path);
    w->mnuFileExportBook->trigger();
}

// Works like exportTo, with the queued name answering the Open dialog instead of the Save dialog.
void importFrom(frmMain* w, ScriptedDialogs& dialogs, const QString& path)
{
    dialogs.answerFile(path);
    w->mnuFileImportBook->trigger();
}

} // namespace

class TestBookExchange : public QObject {
    Q_OBJECT

    QTemporaryDir away; // exchange files outlive each case's program directory

private slots:
    void init() { TestSupport::startLoginCase(); }
    void cleanup() { TestSupport::endCase(); }

    // An empty book is exported too: the file must still have its Book table, just without rows.
    void exportWritesAPlainBook_data()
    {
        QTest::addColumn<int>("entries");
        QTest::newRow("empty book") << 0;
        QTest::newRow("three entries") << 3;
    }
    void exportWritesAPlainBook()
    {
        QFETCH(int, entries);
        ScriptedDialogs dialogs;
        const QList<Entry> book = kBook.mid(0, entries);
        makeBookUser("ann", book);
        frmMain* w = logIn();
        QVERIFY(w);
        QVERIFY(w->mnuFileExportBook->isEnabled() && w->mnuFileImportBook->isEnabled());
        // The temporary folder is shared by the data rows, so each row writes a file of its own,
        // book0.qdb or book3.qdb.
        const QString path = away.filePath(QString("book%1.qdb").arg(entries));
        exportTo(w, dialogs, path);
        QCOMPARE(dialogs.messages(), QStringList({path + " has been exported."}));
        QCOMPARE(dialogs.fileRequests.size(), 1);
        const Dialogs::FileRequest& asked = dialogs.fileRequests.first();
        QCOMPARE(asked.kind, Dialogs::FileKind::Save);
        QCOMPARE(asked.fileName, QString("QXBook.qdb"));
        QCOMPARE(asked.filter, QString("Quillet Database (*.qdb)|*.qdb"));
        // Tests one bit of the flags, so other flags may be set as well.
        QVERIFY(asked.flags & CommonDialog::cdlOFNOverwritePrompt);

        // The length is given because the header ends in a zero byte: built from the literal
        // alone, the QByteArray would stop there and hold 15 bytes instead of 16.
        QCOMPARE(head(path, 16), QByteArray("SQLite format 3\0", 16));
        // The first line the script prints is the list of tables, so this also proves that Book is
        // the only one and nothing else from the mail database went along.
        QCOMPARE(readBySqlite(path), QStringList({"Book"}) + lines(book));
        QCOMPARE(exchangeRows(path), book);
        QCOMPARE(Db::Database::openPlain(path)->tableNames(), QStringList({"Book"}));
        // The process-wide handle of the exchange database must be empty again after the export;
        // the failing cases check the same.
        QVERIFY(!Globals::ExportDB);
        QCOMPARE(TestSupport::errlog(), QString());
    }

    // A second export replaces the file and does not add to it: three entries are expected, where
    // appending would give six.
    void exportTwiceToOnePathHoldsTheBookOnce()
    {
        ScriptedDialogs dialogs;
        makeBookUser("ann", kBook);
        frmMain* w = logIn();
        QVERIFY(w);
        const QString path = away.filePath("twice.qdb");
        exportTo(w, dialogs, path);
        exportTo(w, dialogs, path);
        QCOMPARE(dialogs.messages(), QStringList({path + " has been exported.", path + " has been exported."}));
        QCOMPARE(exchangeRows(path), kBook);
    }

    // Where no file can be made the user is told so; nothing is left behind.
    void exportWhereNoFileCanBeMade_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("/proc") << "/proc/QXBook.qdb";
        QTest::newRow("missing folder") << "nowhere/QXBook.qdb";
    }
    void exportWhereNoFileCanBeMade()
    {
        QFETCH(QString, path);
        // The relative name is placed below the temporary folder, in a subfolder that is not
        // created, so the export has no directory to write to.
        if (!path.startsWith('/'))
            path = away.filePath(path);
        ScriptedDialogs dialogs;
        makeBookUser("ann", kBook);
        frmMain* w = logIn();
        QVERIFY(w);
        exportTo(w, dialogs, path);
        QCOMPARE(dialogs.messages().size(), 1);
        // Only the start of the message is fixed; the reason after the colon depends on the
        // failure. QVERIFY2 prints the full message if the check fails.
        QVERIFY2(dialogs.lastMessage().startsWith(path + " could not be exported: "), qPrintable(dialogs.lastMessage()));
        QVERIFY(!QFile::exists(path));
        QVERIFY(!Globals::ExportDB);
        QCOMPARE(storedBook(), kBook);
    }

    // An export that fails midway (here the disk is full) leaves the earlier export
    // whole and no half-made file beside it.
    void failedExportKeepsTheEarlierFile()
    {
        ScriptedDialogs dialogs;
        QList<Entry> big;
        // The notes alone make 400 times 40, or 16000 characters, so the finished file is far
        // larger than the limit set for the second export.
        for (int i = 0; i < 400; ++i)
            big << Entry{QString("Name %1").arg(i), QString("n%1@example.org").arg(i), "555", QString(40, 'n')};
        makeBookUser("ann", big);
        frmMain* w = logIn();
        QVERIFY(w);
        // A folder of its own, because the listing at the end must find nothing but the one
        // export; the shared folder holds files of other cases.
        QTemporaryDir folder;
        const QString path = folder.filePath("QXBook.qdb");
        exportTo(w, dialogs, path);
        const QByteArray before = head(path, 1 << 22);
        // Makes sure that the book really exceeds the 8192-byte limit used next; with a smaller
        // file the second export could succeed and the case would prove nothing.
        QVERIFY(before.size() > 16384);
        dialogs.clear();
        {
            // The limit holds for this block only, so the files can be read and compared normally
            // afterwards.
            TestSupport::FileSizeLimit full(8192);
            exportTo(w, dialogs, path);
        }
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY2(dialogs.lastMessage().startsWith(path + " could not be exported: "), qPrintable(dialogs.lastMessage()));
        QCOMPARE(head(path, 1 << 22), before);
        QCOMPARE(exchangeRows(path), big);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"QXBook.qdb"});
        QVERIFY(!Globals::ExportDB);
    }

    // An export aimed at a store of the program (the open one, the login database,
    // another user's) would delete it: refused, the file left as it was.
    void exportNeverReplacesAStore_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("own open store") << "ann.qdt";
        QTest::newRow("login database") << "qx.qdt";
        QTest::newRow("another user's store") << "bob.qdt";
    }
    void exportNeverReplacesAStore()
    {
        QFETCH(QString, file);
        ScriptedDialogs dialogs;
        makeBookUser("ann", kBook);
        // Bob's store is needed as the target of the third row; it is made for the others as well,
        // which do not use it.
        makeBookUser("bob", {});
        frmMain* w = logIn();
        QVERIFY(w);
        const QString path = App::programFile(file);
        // If the file were missing, both snapshots would be empty and the comparison below would
        // pass without showing anything.
        QVERIFY(QFile::exists(path));
        const QByteArray before = head(path, 1 << 22);
        exportTo(w, dialogs, path);
        QCOMPARE(dialogs.messages(),
                 QStringList({path + " is a mail database of Quillet and cannot be replaced by an address book."}));
        QCOMPARE(head(path, 1 << 22), before);
        QCOMPARE(storedBook(), kBook);
    }

    // One cancelled dialog is queued per menu action. Leaving the file dialog must end the action
    // without a message and without a change to the book.
    void cancelledDialogsDoNothing()
    {
        ScriptedDialogs dialogs;
        makeBookUser("ann", kBook);
        frmMain* w = logIn();
        QVERIFY(w);
        dialogs.cancelFile();
        w->mnuFileExportBook->trigger();
        dialogs.cancelFile();
        w->mnuFileImportBook->trigger();
        QVERIFY(dialogs.messages().isEmpty());
        QCOMPARE(storedBook(), kBook);
        QVERIFY(dialogs.verify());
    }

    // Ann's book carried to Bob's: appended after his own entries in the file's
    // order, doubled by a second import; the book window shows them when it next opens.
    void importAppendsToAnotherUsersBook()
    {
        const QString path = away.filePath("carried.qdb");
        {
            // The first user's scripted dialogs live in this block, so they are gone before the
            // second set is made for Bob.
            ScriptedDialogs dialogs;
            makeBookUser("ann", kBook);
            frmMain* w = logIn();
            QVERIFY(w);
            exportTo(w, dialogs, path);
        }
        // Ends Ann's case and starts a new one within the same slot, which gives Bob a fresh
        // start. The exported file survives because it lies in the test's own folder; cleanup
        // later ends this second case.
        TestSupport::endCase();
        TestSupport::startLoginCase();
        ScriptedDialogs dialogs;
        const QList<Entry> own = {{"Bob Baker", "bob@example.org", "555-0102", "mine"}};
        makeBookUser("bob", own);
        frmMain* w = logIn("bob");
        QVERIFY(w);
        importFrom(w, dialogs, path);
        QCOMPARE(dialogs.messages(), QStringList({"Address book import completed."}));
        const Dialogs::FileRequest& asked = dialogs.fileRequests.first();
        QCOMPARE(asked.kind, Dialogs::FileKind::Open);
        QCOMPARE(asked.fileName, QString("QXBook.qdb"));
        QCOMPARE(asked.filter, QString("Database (*.qdb;*.mdb)|*.qdb;*.mdb"));
        QCOMPARE(storedBook(), own + kBook);
        importFrom(w, dialogs, path);
        // One entry of his own and twice three imported ones make seven: an import does not look
        // for entries that are already there.
        QCOMPARE(storedBook(), own + kBook + kBook);
        QCOMPARE(TestSupport::errlog(), QString());
        w->mnuFileViewBook->trigger();
        // The arrays are compared only after the book has been opened, as that is when the
        // imported rows must appear in them.
        QCOMPARE(arrays(), own + kBook + kBook);
    }

    // A book made by hand with another SQLite tool, as the README describes the
    // format: its rows are imported in their order.
    void importOfABookMadeByAnotherTool()
    {
        ScriptedDialogs dialogs;
        const QString path = away.filePath("byhand.qdb");
        // CREATE TABLE fails if the file already holds a Book table, so a file of that name is
        // removed first.
        QFile::remove(path);
        QProcess p;
        p.start("/usr/bin/python3",
                {"-c", "import sqlite3,sys\n"
                       "c=sqlite3.connect(sys.argv[1])\n"
                       "c.executescript(\"CREATE TABLE Book(Name TEXT, Email TEXT, Phone TEXT, Notes TEXT);"
                       "INSERT INTO Book VALUES('Dee','dee@example.org','5550104','by hand');"
                       "INSERT INTO Book VALUES('Eve','eve@example.org',NULL,'');"
                       "INSERT INTO Book VALUES('Fay','fay@example.org',555,'x');\")\n"
                       "c.commit()\n",
                 path});
        QVERIFY(p.waitForFinished(20000) && p.exitCode() == 0);
        makeBookUser("ann", kBook.mid(0, 1));
        frmMain* w = logIn();
        QVERIFY(w);
        importFrom(w, dialogs, path);
        QCOMPARE(dialogs.messages(), QStringList({"Address book import completed."}));
        // Eve's Null phone stays Null while her empty note stays an empty text. Fay's phone was
        // inserted as the number 555, but the TEXT column makes SQLite store it as text, so it
        // arrives as "555".
        QCOMPARE(storedBook(), kBook.mid(0, 1) + QList<Entry>({{"Dee", "dee@example.org", "5550104", "by hand"},
                                                               {"Eve", "eve@example.org", "<null>", ""},
                                                               {"Fay", "fay@example.org", "555", "x"}}));
        QCOMPARE(TestSupport::errlog(), QString());
    }

    // A source Book of other widths: fewer fields fill only those (the rest stay
    // Null); a field the user's Book lacks is logged and skipped.
    void sourceOfAnotherWidth_data()
    {
        // The column fields says how many of the five names the source table gets, and logged how
        // many failed steps are expected. With five fields the extra one has no place in the
        // user's Book, yet the other four are still imported.
        QTest::addColumn<int>("fields");
        QTest::addColumn<QList<Entry>>("added");
        QTest::addColumn<int>("logged");
        QTest::newRow("two fields") << 2 << QList<Entry>({{"Two", "two@example.org", "<null>", "<null>"}}) << 0;
        QTest::newRow("five fields") << 5 << QList<Entry>({{"Two", "two@example.org", "p", "n"}}) << 1;
    }
    void sourceOfAnotherWidth()
    {
        QFETCH(int, fields);
        QFETCH(QList<Entry>, added);
        QFETCH(int, logged);
        ScriptedDialogs dialogs;
        const QString path = away.filePath(QString("width%1.qdb").arg(fields));
        QFile::remove(path);
        {
            // The block releases the new database before the import opens the same file.
            Db::DatabasePtr db = Db::Database::create(path, QString(), Db::Database::Encryption::Plain);
            Db::TableDef t("Book");
            const QStringList names = {"Name", "Email", "Phone", "Notes", "Extra"};
            for (int i = 0; i < fields; ++i)
                t.add(names[i], Db::FieldType::Text, true);
            db->createTable(t);
            Db::RecordsetPtr rs = db->openTable("Book");
            rs->AddNew();
            const QStringList values = {"Two", "two@example.org", "p", "n", "x"};
            for (int i = 0; i < fields; ++i)
                rs->setField(i, values[i]);
            rs->Update();
        }
        makeBookUser("ann", {});
        frmMain* w = logIn();
        QVERIFY(w);
        importFrom(w, dialogs, path);
        // A field that could not be copied is said, not only logged.
        QCOMPARE(dialogs.messages(),
                 QStringList({logged == 0 ? QString("Address book import completed.")
                                          : QString("Address book import completed with errors: %1 step(s) failed "
                                                    "and were written to the error log.").arg(logged)}));
        QCOMPARE(storedBook(), added);
        // The log has to name the menu action once per failed step: not at all for the narrow
        // table, once for the wide one.
        QCOMPARE(TestSupport::errlog().count("mnuFileImportBook"), logged);
    }

    // Files that are no exchange file: the failure is logged, the user told, and
    // nothing is added; an encrypted store is refused, never read or changed.
    void unusableSources_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a database") << "text";
        QTest::newRow("empty file") << "empty";
        QTest::newRow("missing file") << "missing";
        QTest::newRow("no Book table") << "nobook";
        QTest::newRow("another user's encrypted mail database") << "encrypted";
    }
    void unusableSources()
    {
        QFETCH(QString, kind);
        ScriptedDialogs dialogs;
        const QString path = away.filePath("source-" + kind + ".qdb");
        QFile::remove(path);
        // The text is 33 bytes repeated 200 times, 6600 in all, so the file is refused for its
        // content and not for being too short to hold a header. For "empty" the file is created
        // and left at zero bytes; "missing" matches no branch, so no file exists.
        if (kind == "text" || kind == "empty") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            if (kind == "text")
                f.write(QByteArray("Name,Email\r\nAnn,ann@example.org\r\n").repeated(200));
        } else if (kind == "nobook") {
            Db::DatabasePtr db = Db::Database::create(path, QString(), Db::Database::Encryption::Plain);
            db->createTable(Db::TableDef("Other").add("Name", Db::FieldType::Text));
        } else if (kind == "encrypted") {
            // The password differs from the one Ann logs in with, and the store does hold a Book
            // with an entry, so Carol appearing in Ann's book would reveal that it had been read.
            TestSupport::makeMailDatabase(path, "carol's secret",
                                          [](const Db::DatabasePtr& db) { addBook(db, {{"Carol", "carol@example.org", "", ""}}); });
        }
        // Taken before the import and compared afterwards, to show that a refused source is left
        // byte for byte as it was.
        const QByteArray before = head(path, 1 << 20);
        makeBookUser("ann", kBook.mid(0, 1));
        frmMain* w = logIn();
        QVERIFY(w);
        importFrom(w, dialogs, path);
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY2(dialogs.lastMessage().startsWith(path + " could not be imported: "), qPrintable(dialogs.lastMessage()));
        QCOMPARE(storedBook(), kBook.mid(0, 1));
        // One failed import writes one entry to the log, beside the single message shown to the
        // user.
        QCOMPARE(TestSupport::errlog().count("mnuFileImportBook"), 1);
        QCOMPARE(head(path, 1 << 20), before);
        QVERIFY(!Globals::ExportDB);
    }
};

// As the test class is declared in this .cpp, its moc code is included below; the slots could not
// be found and run without it.
QUILLET_TEST_MAIN(TestBookExchange)
#include "tst_bookexchange.moc"
