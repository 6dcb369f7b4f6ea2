// The database engine on real files: encryption, passwords, locking, the three
// field types and their rules, both cursor kinds, repair and compaction.
#include "FileSizeLimit.h"
#include "SqlcipherShell.h"
#include "TestMain.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "platform/db/Database.h"

#include <sqlcipher/sqlite3.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <functional>

using namespace Db;

// Exercises the database layer on real files, checking its results through its own cursors and
// also through a keyless SQLite connection, the raw bytes on disk and the SQLCipher shell. A
// typical test fills a mail table with mailDb and addMail, lets the connection go, opens the file
// again and compares what is read. Refusals go through errorOf, which turns a thrown AppError into
// a value to compare. Inner blocks matter: leaving one destroys the last DatabasePtr, which closes
// the file before its bytes are read or it is opened again. Table cursors follow the table's rows,
// while query cursors keep their own list of rows.
Q_DECLARE_METATYPE(Db::Database::Encryption)
Q_DECLARE_METATYPE(Db::FieldType)

namespace {

// The length 16 is given so that the closing zero byte belongs to the constant: the text has 15
// characters, and a QByteArray made from the literal alone would stop there. Plain files must
// start with these bytes and encrypted ones must not.
const QByteArray kSqliteHeader("SQLite format 3\0", 16);

// The directory is looked up at each call through the current fixture, so ask for a path inside a
// running test, after init() has made a fresh directory, and do not keep one in a static.
QString file(const QString& name) { return TestSupport::ProgramDirFixture::current()->file(name); }

// Runs f and hands back what it threw, so that one QCOMPARE serves refusals and successes alike:
// tables such as exclusiveOpen_data list 0 for a call that must succeed. Only AppError is caught;
// an exception of another type passes through.
AppError errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const AppError& e) {
        return e;
    }
    return AppError(0, QStringLiteral("no error"));
}

// A file that cannot be opened reads as no bytes, just like an empty one. Tests that care about
// the difference ask QFileInfo::exists, or check the size first.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A small message table in the shape of the mail store's.
TableDef mailTable()
{
    // The order counts as much as the names: ID is 0, Folder 1, Subject 2, FullMessage 3 and Read
    // 4. Tests pass these positions to field() and readFields(), and AddRows takes its columns in
    // this order, so a field put in the middle would shift them. Folder refuses an empty string;
    // Subject and FullMessage allow one.
    TableDef t(QStringLiteral("Email"));
    t.add("ID", FieldType::Integer)
        .add("Folder", FieldType::Text)
        .add("Subject", FieldType::Text, true)
        .add("FullMessage", FieldType::Memo, true)
        .add("Read", FieldType::Integer);
    return t;
}

// Adds one unread row and leaves ID Null. A cursor with a current row stays on it; a cursor
// without one moves to the new row, as cursorMovesAndEdits checks.
void addMail(const RecordsetPtr& rs, const QString& folder, const QString& subject, const QString& body = QString())
{
    rs->AddNew();
    rs->setField("Folder", folder);
    rs->setField("Subject", subject);
    // Null and empty are kept apart: the default argument leaves FullMessage Null, while an empty
    // string that is not null would be written as empty text.
    if (!body.isNull())
        rs->setField("FullMessage", body);
    rs->setField("Read", 0);
    rs->Update();
}

// The subjects of a cursor's rows, from its first row on.
QStringList subjects(const RecordsetPtr& rs)
{
    // Walks the cursor, so a cursor with rows ends up at EOF. Callers have to move it again before
    // they read a field.
    QStringList out;
    // MoveFirst throws DbNoCurrentRecord when there are no rows, so the empty case is answered
    // before it.
    if (rs->RecordCount() == 0)
        return out;
    rs->MoveFirst();
    while (!rs->isEOF()) {
        out << rs->text("Subject");
        rs->MoveNext();
    }
    return out;
}

// Field `index` of a cursor's rows, as text, in cursor order.
QStringList subjectsOf(const RecordsetPtr& rs, int index)
{
    // Reads the column in one call and leaves the cursor where it is, unlike subjects().
    // readFields returns one list per requested field, so with a single index value(0) is the
    // whole column.
    QStringList out;
    for (const Value& v : rs->readFields({index}).value(0))
        out << v.toString();
    return out;
}

// Returns the connection still open, with one Inbox row per subject. Tests that need the finished
// file call close() on the result at once; the cursor used for filling ends with this function.
DatabasePtr mailDb(const QString& path, const QString& password, const QStringList& subjectsInInbox = {},
                   Database::Encryption enc = Database::Encryption::Encrypted)
{
    // create refuses a path that exists, so a test needs an unused file name each time it calls
    // this.
    DatabasePtr db = Database::create(path, password, enc);
    db->createTable(mailTable());
    RecordsetPtr rs = db->openTable("Email");
    for (const QString& s : subjectsInInbox)
        addMail(rs, "Inbox", s);
    return db;
}

// A raw SQLite connection, standing for any other writer of the file.
struct RawDb {
    // Owned here and closed by the destructor. Tests give a RawDb its own block where its locks
    // must be gone before the layer touches the file again.
    sqlite3* db = nullptr;
    // No key is set and SQLITE_OPEN_CREATE is left out: a missing file is not made, and on an
    // encrypted file the first statement fails, which noPlaintextOnDisk uses as a check.
    explicit RawDb(const QString& path) { sqlite3_open_v2(QFile::encodeName(path), &db, SQLITE_OPEN_READWRITE, nullptr); }
    ~RawDb() { sqlite3_close_v2(db); }
    // Hands back SQLite's result code instead of throwing, since SQLITE_BUSY or a broken
    // constraint is often the expected outcome. Several statements in one text run in turn up to
    // the first that fails.
    int exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};


// How many 1 KB pages differ between two images of a file (pages added count too).
int changedPages(const QByteArray& a, const QByteArray& b)
{
    // Where one image is shorter, mid() past its end gives an empty array, which differs from a
    // full page. Images of 10 KB and 12 KB that agree in their first ten pages therefore count 2.
    const qsizetype pages = std::max(a.size(), b.size()) / 1024;
    int n = 0;
    for (qsizetype p = 0; p < pages; ++p)
        n += a.mid(p * 1024, 1024) != b.mid(p * 1024, 1024);
    return n;
}

// Folds ASCII letters only and lets the length decide when the common part is equal: "Inbox" and
// "INBOX" give 0, "Inbo" against "Inbox" gives 4 - 5 = -1. SQLite passes lengths and no
// terminator, so the comparison stops at the shorter text.
int asciiNoCase(void*, int n1, const void* p1, int n2, const void* p2)
{
    const int c = sqlite3_strnicmp(static_cast<const char*>(p1), static_cast<const char*>(p2), std::min(n1, n2));
    return c ? c : n1 - n2;
}

// A store as the engine's first layout wrote it: memos inside the rows, a field
// appended after them, and the folder index under the engine's own collation.
void writeFirstLayoutFile(const QString& path, const QString& password, const QString& bigBody)
{
    // The file is built with SQLite calls alone, so the layer under test has no part in it and the
    // conversion starts from an independent file. The order matters: key first, then the
    // collation, then the statements that need them.
    sqlite3* db = nullptr;
    QVERIFY(sqlite3_open_v2(QFile::encodeName(path), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK);
    // sqlite3_key has to come before the first statement that touches the file. The prefix must
    // match what the layer puts before a password, or Database::open would refuse this file as
    // having a wrong one.
    const QByteArray key = "quillet-db:" + password.toUtf8();
    sqlite3_key(db, key.constData(), int(key.size()));
    // CREATE INDEX below sorts the rows with this collation, so it must be known to this
    // connection by then; SQLite refuses a statement that names an unknown one.
    sqlite3_create_collation(db, "QUILLET_NOCASE", SQLITE_UTF8, nullptr, asciiNoCase);
    const auto exec = [&](const QByteArray& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) != SQLITE_OK)
            QFAIL(error);
    };
    // The layout number, kept in the file's header. After conversion firstLayoutFileIsConverted
    // expects 2 here.
    exec("PRAGMA user_version = 1");
    // FullMessage stands last in the row, but ORDINAL3 in its declared type places it at position
    // 3, between Subject and Read. ALLOWZEROLENGTH is another such word, found on the fields that
    // have no check against ''. SQLite accepts these words as part of a type name; the layer has
    // to read them back to get the field list right.
    exec("CREATE TABLE \"Email\" (\"__row\" INTEGER PRIMARY KEY AUTOINCREMENT, \"ID\" SMALLINT CHECK (\"ID\" IS NULL OR "
         "(typeof(\"ID\") = 'integer' AND \"ID\" BETWEEN -32768 AND 32767)), \"Folder\" TEXT CHECK (\"Folder\" IS NULL OR "
         "\"Folder\" <> ''), \"Subject\" TEXT ALLOWZEROLENGTH, \"Read\" SMALLINT CHECK (\"Read\" IS NULL OR "
         "(typeof(\"Read\") = 'integer' AND \"Read\" BETWEEN -32768 AND 32767)), \"FullMessage\" LONGTEXT ORDINAL3 "
         "ALLOWZEROLENGTH)");
    // Added by ALTER TABLE, so it follows the memo in the row and must come out as the sixth
    // field, after Read.
    exec("ALTER TABLE \"Email\" ADD COLUMN \"MessageID\" TEXT ALLOWZEROLENGTH");
    exec("CREATE TABLE \"Folders\" (\"__row\" INTEGER PRIMARY KEY AUTOINCREMENT, \"FolderName\" TEXT CHECK "
         "(\"FolderName\" IS NULL OR \"FolderName\" <> ''))");
    exec("INSERT INTO Folders (FolderName) VALUES ('Outbox'), ('Sent'), ('Trash')");
    exec("BEGIN");
    // Each row is Folder, Subject, FullMessage, MessageID. The folder is spelt three ways so that
    // a lookup for INBOX must find "one", "three" and "four" and leave "two" out; "three" carries
    // the large body.
    const QList<QStringList> rows = {{"Inbox", "one", "body one", " <1@x>"},
                                     {"Sent", "two", "body two", ""},
                                     {"INBOX", "three", bigBody, " <3@x>"},
                                     {"inbox", "four", "", " <4@x>"},
                                     {"Inbox", "five", "body five", " <5@x>"}};
    for (const QStringList& r : rows) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Email (Folder, Subject, Read, FullMessage, MessageID) VALUES (?, ?, 0, ?, ?)",
                           -1, &st, nullptr);
        // Parameters count from 1 and the list from 0, hence i + 1. Read is the literal 0 in the
        // statement and ID stays Null. SQLITE_TRANSIENT makes SQLite copy the bytes, which is
        // needed because u is gone before the statement runs.
        for (int i = 0; i < 4; ++i) {
            const QByteArray u = r[i].toUtf8();
            sqlite3_bind_text(st, i + 1, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        }
        QCOMPARE(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
    }
    // "five" had key 5. AUTOINCREMENT remembers the highest key ever used, so the row added after
    // the conversion must get 6, and the test expects the keys 1,2,3,4,6.
    exec("DELETE FROM Email WHERE Subject = 'five'"); // its key is not handed on
    exec("COMMIT");
    // The conversion has to get rid of this collation: other tools do not know it, and the test
    // counts the schema entries that still contain COLLATE and expects none.
    exec("CREATE INDEX \"quillet_idx_5_Email_Folder\" ON \"Email\" (\"Folder\" COLLATE QUILLET_NOCASE)");
    exec("CREATE INDEX \"quillet_idx_5_Email_Read\" ON \"Email\" (\"Read\")");
    sqlite3_close_v2(db);
}
// The default file layer with its deletions on record: which file, and whether the
// directory was synced after it (what makes a rollback journal's removal, the
// commit itself, survive a power loss).
struct DeletionRecorder {
    // Static because SQLite takes xDelete as a plain function pointer, so the lambda cannot
    // capture the recorder. This also means that only one recorder should exist at a time.
    static inline sqlite3_vfs* base = nullptr;
    // The path of each deletion and whether a directory sync was asked for, in call order, for all
    // connections that use this layer.
    static inline QList<QPair<QString, bool>> deletions;
    sqlite3_vfs vfs{};
    DeletionRecorder()
    {
        // Must be fetched before the registration below. Looked up afterwards, the default would
        // be this recorder itself, and xDelete would call itself without end.
        base = sqlite3_vfs_find(nullptr);
        // Copying the platform's layer keeps its other methods as they are, so file access works
        // as usual and only deletions pass through the recorder.
        vfs = *base;
        vfs.zName = "quillet-test-deletions";
        vfs.xDelete = [](sqlite3_vfs*, const char* name, int syncDir) {
            deletions << qMakePair(QString::fromUtf8(name), syncDir != 0);
            return base->xDelete(base, name, syncDir);
        };
        deletions.clear();
        // The 1 makes this the default layer for connections opened from now on; those already
        // open keep the one they have.
        sqlite3_vfs_register(&vfs, 1);
    }
    ~DeletionRecorder()
    {
        // SQLite holds a pointer to vfs, so it must be taken off the list before the struct goes.
        // The platform's layer then becomes the default again for the tests that follow.
        sqlite3_vfs_unregister(&vfs);
        sqlite3_vfs_register(base, 1);
    }
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies rows and
// its partner runs once per row. A data column's type must be known as a metatype, which is why
// Encryption and FieldType are declared at the top.
class TestDatabase : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and again before each data row. A file left by an earlier row would
    // make Database::create fail, since it refuses an existing path, so the short names used here
    // depend on a fresh directory.
    void init() { TestSupport::freshProgramDir(); }

    // The major version decides the default file format: SQLCipher 4 changed the page size and key
    // derivation, and does not open version 3 files without extra settings. Linking another major
    // version should fail here first and not as a refused password elsewhere.
    void engineIsSqlcipher() { QVERIFY(Database::cipherVersion().startsWith("3.")); }

    void createAndReopen()
    {
        const QString path = file("mail.qdt");
        // Many times larger than a page, so the text has to survive being spread over a long chain
        // of pages. The line ends also show that CR LF pairs come back unchanged.
        const QString memo = QString("Line of a long message body.\r\n").repeated(40000); // about 1.2 MB
        {
            DatabasePtr db = mailDb(path, "pw");
            TableDef folders(QStringLiteral("Folders"));
            folders.add("FolderName", FieldType::Text);
            db->createTable(folders);
            // Created as "Email" and opened as "email": table names are found without regard to
            // case.
            RecordsetPtr rs = db->openTable("email");
            rs->AddNew();
            // The lowest value the field can hold, so that the sign and the full 16-bit range are
            // part of the round trip.
            rs->setField("ID", -32768);
            rs->setField("Folder", QString("Inbox"));
            rs->setField("Subject", QString("Grüße, 你好"));
            rs->setField("FullMessage", memo);
            rs->setField("Read", 2);
            rs->Update();
            rs->AddNew(); // a row of Nulls
            rs->Update();
            QCOMPARE(errorOf([&] { db->createTable(folders); }).number, ErrNo::DbTableExists);
            db->close();
        }
        // create never replaces a store. If it did, the rows written above would be missing from
        // the checks below.
        QCOMPARE(errorOf([&] { Database::create(path, "pw"); }).number, ErrNo::DbAlreadyExists);

        DatabasePtr db = Database::open(path, "pw");
        // Only the tables made through createTable may be listed. The layer also keeps tables of
        // its own in the file, such as the __memo_Email that the shell finds in
        // deleteWhereTakesWhatOpenWhereLists.
        QCOMPARE(db->tableNames(), QStringList({"Email", "Folders"}));
        QStringList fieldNames;
        for (const FieldDef& f : db->tableDef("Email").fields)
            fieldNames << f.name;
        QCOMPARE(fieldNames, QStringList({"ID", "Folder", "Subject", "FullMessage", "Read"}));
        QCOMPARE(db->tableDef("Email").fields[3].type, FieldType::Memo);
        QVERIFY(db->tableDef("Email").fields[3].allowZeroLength);
        QVERIFY(db->hasTable("FOLDERS"));
        QVERIFY(!db->hasTable("Book"));
        QCOMPARE(errorOf([&] { db->openTable("Book"); }).number, ErrNo::DbItemNotFound);
        RecordsetPtr rs = db->openTable("Email");
        QCOMPARE(rs->RecordCount(), 2);
        // Checks the type of the variant as well as its value, because toInt() would also convert
        // a number stored as text.
        QCOMPARE(rs->field("ID").typeId(), QMetaType::Int);
        QCOMPARE(rs->field("ID").toInt(), -32768);
        QCOMPARE(rs->field(1).typeId(), QMetaType::QString);
        QCOMPARE(rs->text("Folder"), QString("Inbox"));
        QCOMPARE(rs->text("subject"), QString("Grüße, 你好"));
        QCOMPARE(rs->text("FullMessage"), memo);
        QCOMPARE(rs->integer("Read"), 2);
        QCOMPARE(errorOf([&] { rs->field("Nope"); }).number, ErrNo::DbItemNotFound);
        rs->MoveNext();
        // On the row of Nulls field() returns a Null for each field, while text() and integer()
        // below turn it into an empty string and 0. Code that must tell Null from empty therefore
        // has to use field().
        for (int i = 0; i < rs->fieldCount(); ++i)
            QVERIFY2(isNull(rs->field(i)), qPrintable(rs->fieldName(i)));
        QCOMPARE(rs->text("Folder"), QString());
        QCOMPARE(rs->integer("Read"), 0);
    }

    void wrongPasswordRefused_data()
    {
        // Each attempt is wrong in a way that trimming, case folding or treating an empty password
        // as "no check" would let through.
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("tried");
        QTest::newRow("empty tried") << "secret" << "";
        QTest::newRow("case differs") << "secret" << "Secret";
        QTest::newRow("trailing blank") << "secret" << "secret ";
        QTest::newRow("file has empty password") << "" << "x";
        QTest::newRow("non-ASCII case") << "Ärger" << "ärger";
    }
    void wrongPasswordRefused()
    {
        QFETCH(QString, password);
        QFETCH(QString, tried);
        const QString path = file("p.qdt");
        // Closed before the attempts, so that a refusal comes from the password and not from a
        // lock.
        mailDb(path, password, {"one"})->close();
        const AppError e = errorOf([&] { Database::open(path, tried); });
        QCOMPARE(e.number, ErrNo::DbInvalidPassword);
        QCOMPARE(e.description, QString("Not a valid password."));
        // A refused attempt must leave no trace: the right password still opens the file directly
        // afterwards.
        QCOMPARE(Database::open(path, password)->openTable("Email")->text("Subject"), QString("one"));
    }

    void missingFile()
    {
        const QString path = file("nobody.qdt");
        const QString message = QString("Could not find file '%1'.").arg(QFileInfo(path).absoluteFilePath());
        // Plain open, exclusive open, repair and compact each have to notice the missing file and
        // give the same number and text. SQLite can create a file on opening, so the test also
        // checks afterwards that neither the source nor the target of compact has appeared.
        for (const auto& attempt : std::initializer_list<std::function<void()>>{
                 [&] { Database::open(path, "pw"); },
                 [&] { Database::open(path, "pw", true); },
                 [&] { Database::repair(path, "pw"); },
                 [&] { Database::compact(path, file("out.qdt"), "pw"); }}) {
            const AppError e = errorOf(attempt);
            QCOMPARE(e.number, ErrNo::DbFileNotFound);
            QCOMPARE(e.description, message);
        }
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QFileInfo::exists(file("out.qdt")));
    }

    void notADatabase_data()
    {
        // An encrypted file has no readable header, so four pages of noise look the same as a
        // store with another password and give DbInvalidPassword. An empty file or 24 bytes of
        // text cannot be a store and give DbUnrecognized.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("error");
        QTest::newRow("empty file") << QByteArray() << ErrNo::DbUnrecognized;
        QTest::newRow("text file") << QByteArray("From: someone\r\n\r\nhello\r\n") << ErrNo::DbUnrecognized;
        QTest::newRow("whole pages of noise") << QByteArray(4096, 'q') << ErrNo::DbInvalidPassword;
    }
    void notADatabase()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, error);
        const QString path = file("junk.qdt");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        QCOMPARE(errorOf([&] { Database::open(path, "pw"); }).number, error);
        QCOMPARE(errorOf([&] { Database::repair(path, "pw"); }).number, error);
        // Neither call may write to a file it does not recognise; repair in particular has to
        // leave it byte for byte as it was.
        QCOMPARE(bytesOf(path), content);
    }

    // What lies on disk, in the file and in its rollback journal during a write.
    void noPlaintextOnDisk_data()
    {
        // "readable" is the expected answer to each search in the test. The plain row matters as a
        // control: it shows that the same searches do find the text when it is there.
        QTest::addColumn<QString>("password");
        QTest::addColumn<Database::Encryption>("encryption");
        QTest::addColumn<bool>("readable");
        QTest::newRow("password") << "pw" << Database::Encryption::Encrypted << false;
        QTest::newRow("empty password") << "" << Database::Encryption::Encrypted << false;
        QTest::newRow("plain exchange file") << "" << Database::Encryption::Plain << true;
    }
    void noPlaintextOnDisk()
    {
        QFETCH(QString, password);
        QFETCH(Database::Encryption, encryption);
        QFETCH(bool, readable);
        const QString path = file("secret.qdt");
        // The first text is on disk before the transaction and the second replaces it. The journal
        // holds the old pages, so it is searched for the first text, and the finished file for the
        // second.
        const QByteArray first = "Zanzibar-Quokka-4711 first text";
        const QByteArray second = "Zanzibar-Quokka-4711 second text";
        DatabasePtr db = mailDb(path, password, {}, encryption);
        RecordsetPtr rs = db->openTable("Email");
        addMail(rs, "Inbox", QString::fromUtf8(first), QString::fromUtf8(first).repeated(50));

        // An open transaction keeps the rollback journal on disk while the test reads it; once
        // committed it would be gone.
        db->beginTrans();
        rs->Edit();
        rs->setField("Subject", QString::fromUtf8(second));
        rs->setField("FullMessage", QString::fromUtf8(second).repeated(50));
        rs->Update();
        const QByteArray journal = bytesOf(path + "-journal");
        // Guards the search below, because a missing or empty journal would also contain no plain
        // text. A single saved page of 1 KB is enough to pass.
        QVERIFY(journal.size() > 1000); // the old pages, waiting for the commit
        db->commitTrans();
        db->close();
        const QByteArray data = bytesOf(path);

        QCOMPARE(journal.contains(first), readable);
        QCOMPARE(data.contains(second), readable);
        QCOMPARE(data.startsWith(kSqliteHeader), readable);
        // Opening succeeds with or without a key, as SQLite reads the file only when a statement
        // needs it. The query on the next line is what shows whether the file can be read.
        RawDb raw(path); // no key
        QCOMPARE(raw.exec("SELECT count(*) FROM sqlite_master") == SQLITE_OK, readable);
        QCOMPARE(Database::open(path, password)->openTable("Email")->text("Subject"), QString::fromUtf8(second));
    }

    void plainFileIgnoresPassword()
    {
        // open has no argument for the kind of file, so it must tell a plain file from the
        // content. Such a file has no key, and the passwords given to create and to open have no
        // effect.
        const QString path = file("book.qab");
        mailDb(path, "unused", {"entry"}, Database::Encryption::Plain)->close();
        QCOMPARE(Database::open(path, "anything")->openTable("Email")->text("Subject"), QString("entry"));
    }

    void exclusiveOpen_data()
    {
        // The holder's mode is looked at first: an exclusive holder gives DbOpenedExclusively
        // whatever the newcomer asks for. A newcomer that wants the file for itself while another
        // shares it gets DbFileInUse.
        QTest::addColumn<bool>("firstExclusive");
        QTest::addColumn<bool>("secondExclusive");
        QTest::addColumn<int>("error");
        QTest::newRow("exclusive, then shared") << true << false << ErrNo::DbOpenedExclusively;
        QTest::newRow("exclusive, then exclusive") << true << true << ErrNo::DbOpenedExclusively;
        QTest::newRow("shared, then exclusive") << false << true << ErrNo::DbFileInUse;
        QTest::newRow("shared, then shared") << false << false << 0;
    }
    void exclusiveOpen()
    {
        QFETCH(bool, firstExclusive);
        QFETCH(bool, secondExclusive);
        QFETCH(int, error);
        const QString path = file("x.qdt");
        mailDb(path, "pw", {"one"})->close();
        DatabasePtr first = Database::open(path, "pw", firstExclusive);
        // When the second open is allowed, its connection ends inside the lambda because the
        // result is dropped, so only the first one is left to close.
        const AppError e = errorOf([&] { Database::open(path, "pw", secondExclusive); });
        QCOMPARE(e.number, error);
        if (error)
            QVERIFY2(e.description.contains(QFileInfo(path).absoluteFilePath()), qPrintable(e.description));
        first->close();
        // The open that was refused a moment ago has to work once the first connection is closed,
        // so the lock is tied to the connection and not left behind.
        QCOMPARE(Database::open(path, "pw", secondExclusive)->openTable("Email")->RecordCount(), 1);
    }

    // The lock is the file's, not only this process's bookkeeping: any other
    // connection (here one that bypasses this layer) is kept out.
    void exclusiveOpenLocksTheFile()
    {
        // A plain file, so that the raw connection needs no key and its SQLITE_BUSY can come only
        // from the lock.
        const QString path = file("x.qab");
        mailDb(path, "", {"one"}, Database::Encryption::Plain)->close();
        DatabasePtr db = Database::open(path, "", true);
        // Writes while holding the file, because SQLite normally lets its locks go when a write's
        // transaction ends. Here the lock has to outlast it.
        addMail(db->openTable("Email"), "Inbox", "two");
        {
            RawDb raw(path);
            QCOMPARE(raw.exec("SELECT count(*) FROM Email"), SQLITE_BUSY);
        }
        db->close();
        // In exclusive locking mode SQLite may keep the journal file between transactions, so
        // closing has to see to its removal.
        QVERIFY(!QFileInfo::exists(path + "-journal"));
        RawDb raw(path);
        QCOMPARE(raw.exec("SELECT count(*) FROM Email"), SQLITE_OK);
    }

    // A read refused while another connection holds the file says so, and leaves
    // nothing behind: once the file is free the same rows read as before.
    void readWhileHeldElsewhereFailsAndLeavesNoTrace()
    {
        const QString path = file("x.qab");
        mailDb(path, "", {"one", "two"}, Database::Encryption::Plain)->close();
        DatabasePtr db = Database::open(path, "");
        // Opened before the other connection takes its lock, so that the refusal meets the reading
        // of a field and not the opening of the cursor.
        RecordsetPtr rs = db->openTable("Email");
        {
            RawDb raw(path);
            QCOMPARE(raw.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
            // The read must throw. Reaching the line after it would mean that a value was handed
            // out while another connection held the file exclusively.
            try {
                rs->field("Subject");
                QFAIL("read a held file");
            } catch (const AppError& e) {
                QCOMPARE(e.number, ErrNo::DbFileInUse);
            }
            raw.exec("COMMIT");
        }
        // The failed read may neither move the cursor nor leave it half loaded: it still stands on
        // "one", and the next step leads to "two".
        QCOMPARE(rs->text("Subject"), QString("one"));
        rs->MoveNext();
        QCOMPARE(rs->text("Subject"), QString("two"));
    }

    void changePassword_data()
    {
        QTest::addColumn<QString>("oldPassword");
        QTest::addColumn<QString>("newPassword");
        QTest::newRow("to another") << "old" << "new";
        QTest::newRow("to empty") << "old" << "";
        QTest::newRow("from empty") << "" << "new";
        QTest::newRow("same") << "old" << "old";
    }
    void changePassword()
    {
        QFETCH(QString, oldPassword);
        QFETCH(QString, newPassword);
        const QString path = file("c.qdt");
        mailDb(path, oldPassword, {"kept"})->close();
        {
            // A shared connection is refused even though nobody else has the file open: what
            // counts is how it was opened. Changing the key rewrites the pages, which another
            // connection could not follow.
            DatabasePtr shared = Database::open(path, oldPassword);
            QCOMPARE(errorOf([&] { shared->changePassword(oldPassword, newPassword); }).number, ErrNo::DbPasswordShared);
        }
        DatabasePtr db = Database::open(path, oldPassword, true);
        // The old password is checked again although the file is already open with it. The refusal
        // must leave the connection fit for the correct call on the next line.
        QCOMPARE(errorOf([&] { db->changePassword(oldPassword + "x", newPassword); }).number, ErrNo::DbInvalidPassword);
        db->changePassword(oldPassword, newPassword);
        db->close();

        // In the "same" row the old password is still the right one, so no refusal can be expected
        // there.
        if (oldPassword != newPassword)
            QCOMPARE(errorOf([&] { Database::open(path, oldPassword); }).number, ErrNo::DbInvalidPassword);
        QVERIFY(!bytesOf(path).startsWith(kSqliteHeader));
        QCOMPARE(Database::open(path, newPassword)->openTable("Email")->text("Subject"), QString("kept"));
    }

    void readOnlyOpen()
    {
        const QString path = file("r.qdt");
        mailDb(path, "pw", {"one"})->close();
        // The third argument is exclusive and the fourth read-only, so this is a shared connection
        // that cannot write.
        DatabasePtr db = Database::open(path, "pw", false, true);
        RecordsetPtr rs = db->openTable("Email");
        QCOMPARE(rs->text("Subject"), QString("one"));
        // The refusal comes when an edit is started, not at Update, so no pending row ever exists
        // on a read-only connection.
        QCOMPARE(errorOf([&] { rs->AddNew(); }).number, ErrNo::DbReadOnly);
        QCOMPARE(errorOf([&] { rs->Edit(); }).number, ErrNo::DbReadOnly);
        QCOMPARE(errorOf([&] { rs->Delete(); }).number, ErrNo::DbReadOnly);
        // On a writable file the first query on a field makes its index. Here nothing can be
        // written, and the query still has to find "one" for "ONE".
        QCOMPARE(db->openWhere("Email", "Subject", "ONE")->RecordCount(), 1);
    }

    void emptyText_data()
    {
        // Memos are kept in a table of their own, apart from the short fields, so the rule about
        // empty strings has to be tried for both types.
        QTest::addColumn<FieldType>("type");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("text, refused") << FieldType::Text << false;
        QTest::newRow("text, allowed") << FieldType::Text << true;
        QTest::newRow("memo, refused") << FieldType::Memo << false;
        QTest::newRow("memo, allowed") << FieldType::Memo << true;
    }
    void emptyText()
    {
        QFETCH(FieldType, type);
        QFETCH(bool, allowed);
        DatabasePtr db = Database::create(file("z.qdt"), "pw");
        TableDef def(QStringLiteral("Accounts"));
        def.add("SMTPServer", type);
        // Spelt in lower case, as the setting must find its field without regard to case. The
        // check on tableDef shows whether it did.
        if (allowed)
            def.allowZeroLength("smtpserver");
        db->createTable(def);
        QCOMPARE(db->tableDef("Accounts").fields.value(0).allowZeroLength, allowed);
        RecordsetPtr rs = db->openTable("Accounts");

        // The first round puts the empty string into a new row, the second into a row that already
        // holds a valid text, so that both ways into Update meet the rule.
        for (bool viaEdit : {false, true}) {
            if (viaEdit) {
                rs->AddNew();
                rs->setField(0, QString("smtp.example.com"));
                rs->Update();
                rs->MoveLast();
                rs->Edit();
            } else {
                rs->AddNew();
            }
            rs->setField("SMTPServer", QString(""));
            // setField takes the empty string without complaint and Update applies the rule. A
            // number out of range is treated differently: setField refuses it at once, as
            // integerRange shows.
            const AppError e = errorOf([&] { rs->Update(); });
            if (allowed) {
                QCOMPARE(e.number, 0);
                rs->MoveLast();
                QVERIFY(!isNull(rs->field(0)));
                QCOMPARE(rs->text("SMTPServer"), QString(""));
            } else {
                QCOMPARE(e.number, ErrNo::DbZeroLength);
                QCOMPARE(e.description, QString("Field 'Accounts.SMTPServer' cannot be a zero-length string."));
                // A refused Update leaves the edit open, and CancelUpdate would itself throw if
                // none were. It is dropped here so that the next round starts clean.
                rs->CancelUpdate();
            }
        }
        // Allowed: the row added empty plus the one added for editing make 2. Refused: the first
        // was cancelled, so only the one added for editing is left.
        QCOMPARE(db->openTable("Accounts")->RecordCount(), allowed ? 2 : 1);
    }

    void integerRange_data()
    {
        // "stored" counts only where the error is 0; for a refused value the test expects the
        // field to be Null.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("stored");
        QTest::newRow("lowest") << QVariant(-32768) << 0 << -32768;
        QTest::newRow("highest") << QVariant(32767) << 0 << 32767;
        QTest::newRow("one above") << QVariant(32768) << ErrNo::Overflow << 0;
        QTest::newRow("one below") << QVariant(-32769) << ErrNo::Overflow << 0;
        // 1 << 40 has only zeros in its lower 32 bits. If it were cut down to an int before the
        // range check, it would pass as 0 instead of giving Overflow.
        QTest::newRow("far above") << QVariant(qint64(1) << 40) << ErrNo::Overflow << 0;
        // Text is converted before the range check: "12" becomes 12, "40000" is a number but too
        // large and gives Overflow, and "abc" is no number and gives DbTypeMismatch.
        QTest::newRow("number text") << QVariant(QString("12")) << 0 << 12;
        QTest::newRow("number text too big") << QVariant(QString("40000")) << ErrNo::Overflow << 0;
        QTest::newRow("not a number") << QVariant(QString("abc")) << ErrNo::DbTypeMismatch << 0;
    }
    void integerRange()
    {
        QFETCH(QVariant, value);
        QFETCH(int, error);
        QFETCH(int, stored);
        DatabasePtr db = mailDb(file("i.qdt"), "pw");
        RecordsetPtr rs = db->openTable("Email");
        rs->AddNew();
        const AppError e = errorOf([&] { rs->setField("Read", value); });
        QCOMPARE(e.number, error);
        if (error == ErrNo::Overflow)
            QCOMPARE(e.description, QString("Overflow"));
        // The refused value must not have touched the open row, which can still be stored, with
        // Read left Null.
        rs->Update();
        QCOMPARE(rs->field("Read"), error ? QVariant() : QVariant(stored));
    }

    // The rules hold for any writer of the file, not only for this layer.
    void fileEnforcesFieldRules_data()
    {
        // The limits are part of the file itself, so SQLite refuses a bad value from another
        // program too. 32768 and -32769 lie one step outside the range, and 1.5 is refused and not
        // rounded. Null breaks none of the rules.
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty text, refused") << QByteArray("INSERT INTO Email (Folder) VALUES ('')") << false;
        QTest::newRow("empty text, allowed") << QByteArray("INSERT INTO Email (Subject) VALUES ('')") << true;
        QTest::newRow("integer too big") << QByteArray("INSERT INTO Email (Read) VALUES (32768)") << false;
        QTest::newRow("integer too small") << QByteArray("INSERT INTO Email (ID) VALUES (-32769)") << false;
        QTest::newRow("text in integer") << QByteArray("INSERT INTO Email (Read) VALUES ('x')") << false;
        QTest::newRow("fraction in integer") << QByteArray("INSERT INTO Email (Read) VALUES (1.5)") << false;
        QTest::newRow("integer in range") << QByteArray("INSERT INTO Email (Read) VALUES (-32768)") << true;
        QTest::newRow("nulls") << QByteArray("INSERT INTO Email (Folder, Read) VALUES (NULL, NULL)") << true;
    }
    void fileEnforcesFieldRules()
    {
        QFETCH(QByteArray, sql);
        QFETCH(bool, accepted);
        const QString path = file("rules.qab");
        mailDb(path, "", {}, Database::Encryption::Plain)->close();
        RawDb raw(path);
        QCOMPARE(raw.exec(sql.constData()) == SQLITE_OK, accepted);
    }

    void appendFieldRoundTrip()
    {
        // Three connections in turn: the first makes a table with two fields, the second appends
        // three and fills them, and the last reads back what the file kept, including types and
        // the rule on empty strings.
        const QString path = file("a.qdt");
        {
            DatabasePtr db = Database::create(path, "pw");
            TableDef def(QStringLiteral("Config"));
            def.add("LastFolder", FieldType::Integer).add("DefaultSend", FieldType::Text, true);
            db->createTable(def);
            RecordsetPtr rs = db->openTable("Config");
            rs->AddNew();
            rs->setField("LastFolder", 1);
            rs->Update();
        }
        {
            DatabasePtr db = Database::open(path, "pw");
            RecordsetPtr old = db->openTable("Config");
            QCOMPARE(old->fieldCount(), 2);
            // The table already holds a row. Appending must leave its values alone and give it
            // Null in the new fields, which is checked below through a new cursor.
            db->appendField("Config", {"Disconnect", FieldType::Integer});
            db->appendField("config", {"MessageID", FieldType::Text, true});
            db->appendField("Config", {"Folder", FieldType::Text});
            // "disconnect" differs from the field just added only in case and so counts as the
            // same name.
            QCOMPARE(errorOf([&] { db->appendField("Config", {"disconnect", FieldType::Integer}); }).number,
                     ErrNo::DbFieldExists);
            QCOMPARE(errorOf([&] { db->appendField("Nope", {"X", FieldType::Integer}); }).number, ErrNo::DbItemNotFound);
            QCOMPARE(old->fieldCount(), 2); // a cursor keeps the fields it was opened with

            RecordsetPtr rs = db->openTable("Config");
            QCOMPARE(rs->fieldCount(), 5);
            QCOMPARE(rs->fieldName(3), QString("MessageID"));
            QVERIFY(isNull(rs->field("Disconnect")));
            QVERIFY(isNull(rs->field("MessageID")));
            rs->Edit();
            // 0 and the empty string are values of their own, not the Null the fields began with.
            // After reopening, field() must return exactly these.
            rs->setField("Disconnect", 0);
            rs->setField("MessageID", QString(""));
            rs->Update();
            rs->Edit();
            // Folder was appended without leave to be empty, so Update must refuse this. The rule
            // holds for appended fields as it does for those of createTable.
            rs->setField("Folder", QString(""));
            QCOMPARE(errorOf([&] { rs->Update(); }).number, ErrNo::DbZeroLength);
            rs->CancelUpdate();
        }
        DatabasePtr db = Database::open(path, "pw");
        const TableDef def = db->tableDef("CONFIG");
        QCOMPARE(def.name, QString("Config"));
        QCOMPARE(def.fieldCount(), 5);
        // The two original fields come first, then the appended ones in the order in which they
        // were added.
        const QList<std::tuple<QString, FieldType, bool>> expected = {
            {"LastFolder", FieldType::Integer, false}, {"DefaultSend", FieldType::Text, true},
            {"Disconnect", FieldType::Integer, false}, {"MessageID", FieldType::Text, true},
            {"Folder", FieldType::Text, false}};
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(def.fields[i].name, std::get<0>(expected[i]));
            QCOMPARE(def.fields[i].type, std::get<1>(expected[i]));
            QCOMPARE(def.fields[i].allowZeroLength, std::get<2>(expected[i]));
        }
        RecordsetPtr rs = db->openTable("Config");
        QCOMPARE(rs->field("Disconnect"), QVariant(0));
        QCOMPARE(rs->field("MessageID"), QVariant(QString("")));
        QCOMPARE(rs->integer("LastFolder"), 1);
        QCOMPARE(errorOf([&] { db->tableDef("Nope"); }).number, ErrNo::DbItemNotFound);
    }

    void tableOrderIsInsertionOrder()
    {
        const QString path = file("o.qdt");
        DatabasePtr db = mailDb(path, "pw", {"A", "B", "C", "D"});
        RecordsetPtr rs = db->openTable("Email");
        // From A, one step leads to B. Deleting it leaves a gap in the middle which the next row
        // must not fill: E goes to the end.
        rs->Move(1);
        rs->Delete(); // B
        addMail(rs, "Inbox", "E");
        QCOMPARE(subjects(db->openTable("Email")), QStringList({"A", "C", "D", "E"}));
        // A bare SQLite row key is the largest one plus 1, so after deleting the last row the next
        // would get the same key, and E's old bookmark would silently lead to F. The refused
        // bookmark below shows that keys are not used twice.
        rs->MoveLast();
        const QByteArray e = rs->bookmark();
        rs->Delete(); // E, the last row: its place is not handed on
        addMail(rs, "Inbox", "F");
        QCOMPARE(errorOf([&] { rs->setBookmark(e); }).number, ErrNo::DbInvalidBookmark);
        QCOMPARE(subjects(rs), QStringList({"A", "C", "D", "F"}));
        db->close();
        QCOMPARE(subjects(Database::open(path, "pw")->openTable("Email")), QStringList({"A", "C", "D", "F"}));
    }

    void openWhereComparesWithoutCase_data()
    {
        // Expected lists are in table order, and the digit in each subject shows it. Case is
        // folded for all letters, so "ärger" finds three rows, but the accent counts and "Arger"
        // stays out. The value must match whole: "Inbo" finds nothing. The two rows with quotes
        // hold text that would change the statement if pasted into it, so they must match only as
        // plain values.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("ASCII") << "inbox" << QStringList{"1 Inbox", "2 INBOX"};
        QTest::newRow("umlaut") << "ärger" << QStringList{"3 Ärger", "4 ärger", "5 ÄRGER"};
        QTest::newRow("Cyrillic") << "ПОЧТА" << QStringList{"6 почта"};
        QTest::newRow("quotes") << "x' OR '1'='1" << QStringList{"7 quote"};
        QTest::newRow("SQL text") << "Robert'); DROP TABLE Email;--" << QStringList{"8 bobby"};
        QTest::newRow("no match") << "Sent" << QStringList{};
        QTest::newRow("prefix only") << "Inbo" << QStringList{};
    }
    void openWhereComparesWithoutCase()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, expected);
        DatabasePtr db = mailDb(file("w.qdt"), "pw");
        RecordsetPtr rs = db->openTable("Email");
        const QList<QPair<QString, QString>> rows = {
            {"Inbox", "1 Inbox"}, {"INBOX", "2 INBOX"}, {"Ärger", "3 Ärger"}, {"Outbox", "other"},
            {"ärger", "4 ärger"}, {"ÄRGER", "5 ÄRGER"}, {"почта", "6 почта"}, {"Arger", "other"},
            {"x' OR '1'='1", "7 quote"}, {"Robert'); DROP TABLE Email;--", "8 bobby"}};
        for (const auto& [folder, subject] : rows)
            addMail(rs, folder, subject);

        // The first query on a field also makes its index and the second one uses it. Both rounds,
        // and countWhere beside openWhere, must give the same rows.
        for (int round = 0; round < 2; ++round) { // the second query finds its index made
            RecordsetPtr q = db->openWhere("Email", "Folder", value);
            QCOMPARE(q->RecordCount(), int(expected.size()));
            QCOMPARE(q->isBOF() && q->isEOF(), expected.isEmpty());
            QCOMPARE(subjects(q), expected);
            QCOMPARE(db->countWhere("Email", "Folder", value), int(expected.size()));
        }
        // What the queries added to the file for their own use must not show up as a table.
        QCOMPARE(db->tableNames(), QStringList{"Email"});
        QCOMPARE(db->countWhere("Email", "Read", 0), int(rows.size()));
        // Text that reads as a number is compared as that number on an integer field; text that
        // does not is a type mismatch and not simply "no rows".
        QCOMPARE(db->countWhere("Email", "Read", QString("0")), int(rows.size()));
        // A Null as the value matches nothing and is not an error.
        QCOMPARE(db->countWhere("Email", "Folder", QVariant()), 0);
        QCOMPARE(errorOf([&] { db->countWhere("Email", "Read", QString("x")); }).number, ErrNo::DbTypeMismatch);
        QCOMPARE(errorOf([&] { db->countWhere("Email", "Nope", 1); }).number, ErrNo::DbItemNotFound);
        QCOMPARE(db->openTable("Email")->RecordCount(), int(rows.size()));
        QCOMPARE(db->openWhere("Email", "Read", 0)->RecordCount(), int(rows.size()));
        QCOMPARE(db->openWhere("Email", "Read", QString("0"))->RecordCount(), int(rows.size()));
        QCOMPARE(db->openWhere("Email", "Folder", QVariant())->RecordCount(), 0);
        QCOMPARE(errorOf([&] { db->openWhere("Email", "Read", QString("x")); }).number, ErrNo::DbTypeMismatch);
        QCOMPARE(errorOf([&] { db->openWhere("Email", "Nope", 1); }).number, ErrNo::DbItemNotFound);
    }

    // The folder without regard to case (all of Unicode), the second field exactly.
    void rowExistsComparesOneFieldWithoutCase_data()
    {
        // The second field is compared exactly, so the leading blank and the case of the stored
        // value both matter: "<a@x>" and " <A@x>" are not found.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QVariant>("subject");
        QTest::addColumn<bool>("found");
        QTest::newRow("same") << "Inbox" << QVariant(" <a@x>") << true;
        QTest::newRow("folder case") << "INBOX" << QVariant(" <a@x>") << true;
        QTest::newRow("umlaut case") << "\u00e4RGER" << QVariant(" <b@x>") << true;
        QTest::newRow("subject case") << "Inbox" << QVariant(" <A@x>") << false;
        QTest::newRow("other folder") << "Sent" << QVariant(" <a@x>") << false;
        QTest::newRow("no leading blank") << "Inbox" << QVariant("<a@x>") << false;
        QTest::newRow("null") << "Inbox" << QVariant() << false;
        QTest::newRow("quote") << "x' OR '1'='1" << QVariant(" <a@x>") << false;
    }
    void rowExistsComparesOneFieldWithoutCase()
    {
        QFETCH(QString, folder);
        QFETCH(QVariant, subject);
        QFETCH(bool, found);
        DatabasePtr db = mailDb(file("e.qdt"), "pw");
        RecordsetPtr rs = db->openTable("Email");
        addMail(rs, "Inbox", " <a@x>");
        addMail(rs, "\u00c4rger", " <b@x>");
        // This row has no subject text. The "null" case runs against it and must still answer
        // false: a Null as the searched value does not match a row without a value.
        addMail(rs, "Inbox", QString());
        for (int round = 0; round < 2; ++round) { // the second finds its index made
            QCOMPARE(db->rowExists("Email", "Folder", folder, "Subject", subject), found);
            // Neither row may change the second round's answer: no case looks in Trash, and "
            // <c@x>" is asked for only after the loop.
            addMail(rs, "Trash", " <a@x>"); // rows written after the index was made count too
            addMail(rs, "Inbox", " <c@x>");
        }
        QVERIFY(db->rowExists("Email", "Folder", "inbox", "Subject", " <c@x>"));
        QCOMPARE(errorOf([&] { db->rowExists("Email", "Folder", "Inbox", "Nope", 1); }).number, ErrNo::DbItemNotFound);
    }

    // The rows openWhere would list go in one statement, long texts with them; table
    // cursors stop listing them, a query cursor opened before reads them as deleted.
    void deleteWhereTakesWhatOpenWhereLists()
    {
        const QString path = file("d.qdt");
        DatabasePtr db = mailDb(path, "pw");
        RecordsetPtr all = db->openTable("Email");
        addMail(all, "Inbox", "keep 1", "body 1");
        addMail(all, "a@example.org", "gone 1", "long text 1");
        addMail(all, "A@EXAMPLE.ORG", "gone 2", "long text 2");
        addMail(all, "x' OR '1'='1", "keep 2", "body 2");
        addMail(all, "a@example.org", "gone 3");
        // Opened before the deletion, so it holds the three rows that are about to go.
        RecordsetPtr before = db->openWhere("Email", "Folder", "a@example.org");
        // Puts this cursor on a row that will be deleted, so that it has to cope with losing its
        // current row.
        all->MoveFirst();
        all->MoveNext(); // on "gone 1"

        // A third spelling of the address: rows are matched without regard to case, as in
        // openWhere, and the result is the number of rows deleted.
        QCOMPARE(db->deleteWhere("Email", "Folder", "a@Example.org"), 3);
        QCOMPARE(subjects(all), QStringList({"keep 1", "keep 2"}));
        QCOMPARE(all->RecordCount(), 2);
        QCOMPARE(subjects(db->openTable("Email")), QStringList({"keep 1", "keep 2"}));
        // A query cursor counts the rows on its list and not those still stored, so it says 3
        // although all of them are gone. Reading one gives DbRecordDeleted.
        QCOMPARE(before->RecordCount(), 3);
        before->MoveFirst();
        QCOMPARE(errorOf([&] { before->field("Subject"); }).number, ErrNo::DbRecordDeleted);
        // Quotes in the value are a value, nothing more.
        QCOMPARE(db->deleteWhere("Email", "Folder", "' OR 1=1 --"), 0);
        // A Null value deletes nothing. It must not be read as "no condition", which would empty
        // the table.
        QCOMPARE(db->deleteWhere("Email", "Folder", QVariant()), 0);
        QCOMPARE(db->deleteWhere("Email", "Folder", "nowhere"), 0);
        QCOMPARE(errorOf([&] { db->deleteWhere("Email", "Nope", "x"); }).number, ErrNo::DbItemNotFound);
        RecordsetPtr kept = db->openWhere("Email", "Folder", "x' OR '1'='1");
        QCOMPARE(kept->text("FullMessage"), QString("body 2"));
        // The shell is a separate program and has to find the finished file, so the connection is
        // closed first.
        db->close();

        // No long text is left behind without its row.
        const TestSupport::ShellResult r = TestSupport::runSqlcipherShell(
            path, "pw", {"PRAGMA integrity_check;", "SELECT count(*) FROM __memo_Email;"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.errors));
        // The two long texts left are those of "keep 1" and "keep 2". "gone 3" never had one, and
        // those of "gone 1" and "gone 2" must have gone with their rows.
        QCOMPARE(r.lines, QStringList({"ok", "2"}));
    }

    void queryCursorKeepsItsRows()
    {
        DatabasePtr db = mailDb(file("q.qdt"), "pw");
        RecordsetPtr all = db->openTable("Email");
        addMail(all, "Inbox", "one");
        addMail(all, "Sent", "sent");
        addMail(all, "Inbox", "two");
        addMail(all, "Inbox", "three");

        // The condition picks the rows once, at opening. From here on the list changes only
        // through this cursor, while the values read from its rows are the current ones.
        RecordsetPtr inbox = db->openWhere("Email", "Folder", "inbox");
        QCOMPARE(subjects(inbox), QStringList({"one", "two", "three"}));
        inbox->MoveFirst();
        inbox->MoveNext(); // "two" moves to the trash but stays listed here
        inbox->Edit();
        inbox->setField("Folder", QString("Trash"));
        inbox->Update();
        QCOMPARE(inbox->text("Subject"), QString("two"));
        QCOMPARE(inbox->text("Folder"), QString("Trash"));
        QCOMPARE(subjects(inbox), QStringList({"one", "two", "three"}));
        // A new query applies the condition afresh, so "two", now in Trash, is missing from it
        // although the older cursor still lists it.
        QCOMPARE(subjects(db->openWhere("Email", "Folder", "Inbox")), QStringList({"one", "three"}));

        // Its folder is Outbox, so it would not meet the condition; it is listed because this
        // cursor added it. The table cursor lists it as a row like the others.
        addMail(inbox, "Outbox", "added"); // rows added through the cursor join it
        QCOMPARE(subjects(inbox), QStringList({"one", "two", "three", "added"}));
        QCOMPARE(subjects(all), QStringList({"one", "sent", "two", "three", "added"}));

        inbox->MoveFirst(); // deleted through the cursor: it leaves
        inbox->Delete();
        // After a deletion there is no current record, but the place is kept: the next step leads
        // to "two", the row that followed.
        QCOMPARE(errorOf([&] { inbox->field("Subject"); }).number, ErrNo::DbNoCurrentRecord);
        inbox->MoveNext();
        QCOMPARE(inbox->text("Subject"), QString("two"));
        QCOMPARE(inbox->RecordCount(), 3);

        all->MoveLast(); // "added", deleted elsewhere: still listed, reads as deleted
        all->Delete();
        inbox->MoveLast();
        // Of four rows one was deleted through this cursor and has left it, which makes 3. "added"
        // was deleted through another cursor, so it still counts, and reading it gives
        // DbRecordDeleted and not DbNoCurrentRecord.
        QCOMPARE(inbox->RecordCount(), 3);
        QCOMPARE(errorOf([&] { inbox->field("Subject"); }).number, ErrNo::DbRecordDeleted);
        QCOMPARE(errorOf([&] { inbox->Edit(); }).number, ErrNo::DbRecordDeleted);
        inbox->MovePrevious();
        QCOMPARE(inbox->text("Subject"), QString("three"));
        QCOMPARE(subjects(all), QStringList({"sent", "two", "three"}));
    }

    void tableCursorSeesOtherCursorsRows()
    {
        DatabasePtr db = mailDb(file("t.qdt"), "pw", {"one", "two", "three"});
        RecordsetPtr a = db->openTable("Email");
        RecordsetPtr b = db->openTable("Email");
        // Placed on the row that the other cursor is about to delete.
        b->MoveNext(); // on "two"
        a->MoveNext();
        a->Delete();
        // A table cursor's count falls at once, yet it does not jump to another row by itself:
        // reading reports the deletion until it is moved, and the next step leads to "three".
        QCOMPARE(b->RecordCount(), 2);
        QCOMPARE(errorOf([&] { b->field("Subject"); }).number, ErrNo::DbRecordDeleted);
        b->MoveNext();
        QCOMPARE(b->text("Subject"), QString("three"));
        // The second cursor stands on the last row here. A row added behind it by another cursor
        // has to be the next one reached, in place of EOF.
        addMail(a, "Inbox", "four");
        b->MoveNext();
        QCOMPARE(b->text("Subject"), QString("four"));
        a->MoveFirst();
        a->Edit();
        a->setField("Subject", QString("ONE"));
        a->Update();
        b->MoveFirst();
        QCOMPARE(b->text("Subject"), QString("ONE"));
    }

    // Opening a query cursor that hands out its rows' fields as it reads them gives
    // the cursor openWhere gives and, row by row, what walking that cursor reads: for
    // a text, an integer and a memo condition.
    void openWhereReadingItsRows_data()
    {
        // The texts are spelt in another case than the stored ones. Of the 40 rows, 4 are "Sparse"
        // (3, 13, 23 and 33), 13 have Read 2 and 5 have body 7. With "none" the reader must not be
        // called at all.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("text") << "Folder" << QVariant("SPARSE");
        QTest::newRow("integer") << "Read" << QVariant(2);
        QTest::newRow("memo") << "FullMessage" << QVariant("Body 7");
        QTest::newRow("no row") << "Folder" << QVariant("none");
    }
    void openWhereReadingItsRows()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        DatabasePtr db = mailDb(file("w.qdt"), "pw");
        RecordsetPtr all = db->openTable("Email");
        // The different steps mix Nulls among the values: rows 0, 5, 10 and so on have no Subject,
        // and rows 0, 6, 12 and so on no Read.
        for (int i = 0; i < 40; ++i) {
            all->AddNew();
            all->setField("Folder", i % 10 == 3 ? "Sparse" : "Dense");
            if (i % 5 != 0)
                all->setField("Subject", QString("s\u00e9%1").arg(i));
            all->setField("FullMessage", QString("body %1").arg(i % 8));
            if (i % 6 != 0)
                all->setField("Read", i % 3);
            all->Update();
        }
        // Deliberately not the table's order: v[k] must belong to the k-th name asked for,
        // whatever its position in the definition.
        const QStringList fields{"Read", "Subject", "FullMessage", "Folder"};
        QList<QList<Value>> got;
        QList<int> positions;
        RecordsetPtr rs = db->openWhere("Email", field, value, fields, [&](int p, const FieldView* v) {
            positions << p;
            QList<Value> row;
            // Turns each view into a value of its own during the call, so nothing here depends on
            // how long the views stay valid. The size counts UTF-8 bytes, and the é in the
            // subjects takes two of them, so a size in characters would cut the text short.
            for (int k = 0; k < fields.size(); ++k) {
                if (v[k].kind == FieldView::Kind::Null)
                    row << Value();
                else if (v[k].kind == FieldView::Kind::Integer)
                    row << Value(v[k].integer);
                else
                    row << Value(QString::fromUtf8(v[k].text, v[k].size));
            }
            got << row;
        });
        // The second cursor is read in the ordinary way and supplies the expected values, so the
        // two ways are compared directly.
        RecordsetPtr walked = db->openWhere("Email", field, value);
        QCOMPARE(rs->RecordCount(), walked->RecordCount());
        QCOMPARE(got.size(), walked->RecordCount());
        for (int p = 0; p < got.size(); ++p) {
            // Calls must come in row order, numbered from 0 without gaps, so that a caller can use
            // p as the row's place in the cursor.
            QCOMPARE(positions[p], p);
            for (int k = 0; k < fields.size(); ++k)
                QCOMPARE(got[p][k], walked->field(fields[k]));
            // The cursor whose rows were handed out must stand on its first row like a fresh one
            // and list the same rows. Equal bookmarks at each step show both.
            QCOMPARE(rs->bookmark(), walked->bookmark());
            rs->MoveNext();
            walked->MoveNext();
        }
        QVERIFY(rs->isEOF());
        // An unknown name among the fields to read is refused like one in the condition.
        QCOMPARE(errorOf([&] { db->openWhere("Email", "Folder", "Dense", {"Nothing"}, [](int, const FieldView*) {}); })
                     .number,
                 ErrNo::DbItemNotFound);
    }

    // Reading every row at once gives what walking the cursor reads, for rows spread
    // thinly over the table and for rows that fill it, and leaves the cursor where it is.
    void readFieldsOfEveryRow_data()
    {
        QTest::addColumn<QString>("folder"); // empty: a table cursor
        QTest::addColumn<QList<int>>("rows");
        QList<int> sparse, dense, all;
        // Rows 3, 13, 23, 33, 43 and 53 are sparse and the other 54 dense. The test fills the
        // table with the same formula, so the two must be changed together.
        for (int i = 0; i < 60; ++i) {
            (i % 10 == 3 ? sparse : dense) << i;
            all << i;
        }
        QTest::newRow("thinly spread") << "sparse" << sparse;
        QTest::newRow("filling the table") << "DENSE" << dense;
        QTest::newRow("table cursor") << "" << all;
    }
    void readFieldsOfEveryRow()
    {
        QFETCH(QString, folder);
        QFETCH(QList<int>, rows);
        DatabasePtr db = mailDb(file("r.qdt"), "pw");
        RecordsetPtr all = db->openTable("Email");
        for (int i = 0; i < 60; ++i) {
            all->AddNew();
            all->setField("Folder", i % 10 == 3 ? "Sparse" : "Dense");
            all->setField("Subject", QString("s%1").arg(i));
            if (i % 4 != 0)
                all->setField("FullMessage", QString("body %1").arg(i));
            all->setField("Read", i % 3);
            all->Update();
        }
        RecordsetPtr rs = folder.isEmpty() ? db->openTable("Email") : db->openWhere("Email", "Folder", folder);
        // Moves off the first row, so that a reading that puts the cursor back to the start would
        // be noticed.
        rs->MoveNext();
        const QByteArray at = rs->bookmark();
        // Positions of the fields in mailTable(). They are asked for out of order below, and the
        // result follows the request: got[0] is Read, got[1] Subject, got[2] the body and got[3]
        // the ID.
        const int subject = 2, body = 3, read = 4, id = 0;
        const QList<QList<Value>> got = rs->readFields({read, subject, body, id});
        QCOMPARE(got.size(), 4);
        for (const QList<Value>& column : got)
            QCOMPARE(column.size(), rows.size());
        for (int r = 0; r < rows.size(); ++r) {
            const int i = rows[r];
            QCOMPARE(got[0][r], Value(i % 3));
            QCOMPARE(got[1][r], Value(QString("s%1").arg(i)));
            // Every fourth row was stored without a body and must give a Null in its place, so
            // that the columns stay aligned with the rows.
            QCOMPARE(got[2][r], i % 4 != 0 ? Value(QString("body %1").arg(i)) : Value());
            QVERIFY(isNull(got[3][r]));
        }
        QCOMPARE(rs->bookmark(), at);
        QCOMPARE(rs->text("Subject"), QString("s%1").arg(rows[1]));
        // The table has fields 0 to 4, so 5 is the first position past the end.
        QCOMPARE(errorOf([&] { rs->readFields({subject, 5}); }).number, ErrNo::DbItemNotFound);
        // Without rows the result still has one list per requested field, here a single empty one,
        // so a caller may index the columns without asking first.
        QCOMPARE(db->openWhere("Email", "Folder", "none")->readFields({subject}), QList<QList<Value>>(1));
        rs->close();
        QCOMPARE(errorOf([&] { rs->readFields({subject}); }).number, ErrNo::DbClosed);
    }

    // The rows are the cursor's rows of the moment, with their stored values:
    // changes through other cursors and other connections are seen.
    void readFieldsFollowsTheRows()
    {
        const QString path = file("f.qab");
        DatabasePtr db = mailDb(path, "", {}, Database::Encryption::Plain);
        // This cursor makes the changes from outside. The query cursor and the second table cursor
        // opened below are the ones read, because they treat such changes differently.
        RecordsetPtr all = db->openTable("Email");
        for (const char* s : {"one", "two", "three"})
            addMail(all, "Inbox", s);
        addMail(all, "Sent", "sent");
        RecordsetPtr inbox = db->openWhere("Email", "Folder", "Inbox");
        RecordsetPtr table = db->openTable("Email");
        const auto subjectsRead = [](const RecordsetPtr& rs) {
            QStringList out;
            for (const Value& v : rs->readFields({2}).value(0))
                out << v.toString();
            return out;
        };

        all->MoveFirst();
        all->MoveNext(); // "two" leaves the folder, renamed: still listed, as it is now
        all->Edit();
        all->setField("Folder", QString("Trash"));
        all->setField("Subject", QString("TWO"));
        all->Update();
        addMail(inbox, "Outbox", "added"); // joins the cursor that added it
        inbox->MoveFirst();
        inbox->Delete(); // leaves it
        inbox->MoveNext();
        inbox->Edit(); // a pending change is not stored yet
        inbox->setField("Subject", QString("pending"));
        // The list began as one, two, three. "one" was deleted through this cursor, "two" was
        // renamed elsewhere but is still listed, and "added" joined. The open edit must not show:
        // field() would return "pending", but readFields gives stored values.
        QCOMPARE(subjectsRead(inbox), QStringList({"TWO", "three", "added"}));
        inbox->CancelUpdate();
        QCOMPARE(subjectsRead(table), QStringList({"TWO", "three", "sent", "added"}));

        {
            RawDb other(path); // another writer of the file
            QCOMPARE(other.exec("UPDATE Email SET Subject = 'Three' WHERE Subject = 'three'"), SQLITE_OK);
        }
        // A cursor opened on the table starts on its first row, which is now "TWO". The temporary
        // connection ends with this statement.
        Database::open(path, "")->openTable("Email")->Delete(); // another connection: "TWO"
        QCOMPARE(subjectsRead(table), QStringList({"Three", "sent", "added"}));
        // The query cursor still lists "TWO". Reading its rows whole then fails, instead of
        // returning a list shorter than RecordCount.
        QCOMPARE(errorOf([&] { inbox->readFields({2}); }).number, ErrNo::DbRecordDeleted);
    }

    // Another process's write (a raw connection: this process's own register does
    // not know it) is seen by a cursor opened, walked from its first or last row, or
    // read whole right after it, however recently the file was asked before.
    void foreignWriteSeenAtOnce()
    {
        const QString path = file("m.qdb");
        DatabasePtr db = mailDb(path, "", {"one", "two"}, Database::Encryption::Plain);
        RecordsetPtr table = db->openTable("Email");
        QCOMPARE(subjects(table), QStringList({"one", "two"}));
        // Stays open while the layer reads, and writes between the reads. The layer gets no notice
        // of these writes from its own bookkeeping, so it has to ask the file.
        RawDb other(path);
        QCOMPARE(other.exec("INSERT INTO Email (Folder, Subject, Read) VALUES ('Inbox', 'three', 0)"), SQLITE_OK);
        // The move comes before the count on purpose: opening, moving to either end and reading
        // whole are what must notice another program's write. A bare count on a standing cursor is
        // not tested.
        table->MoveFirst();
        QCOMPARE(table->RecordCount(), 3);
        QCOMPARE(db->openTable("Email")->RecordCount(), 3);
        QCOMPARE(other.exec("DELETE FROM Email WHERE Subject = 'one'"), SQLITE_OK);
        QCOMPARE(table->readFields({2}), QList<QList<Value>>({{QString("two"), QString("three")}}));
        QCOMPARE(other.exec("UPDATE Email SET Subject = 'Three' WHERE Subject = 'three'"), SQLITE_OK);
        table->MoveLast();
        QCOMPARE(table->text("Subject"), QString("Three"));
        QCOMPARE(subjects(db->openWhere("Email", "Folder", "inbox")), QStringList({"two", "Three"}));
    }

    // Grouped writes are one transaction: no other connection sees them until they
    // are committed (by commitGroup, beginTrans or close); a commit that fails rolls
    // them all back and says so, and the file stays whole.
    void groupedWritesCommitTogether()
    {
        const QString path = file("m.qdt");
        DatabasePtr db = mailDb(path, "pw", {"kept"});
        RecordsetPtr rs = db->openTable("Email");
        // Opens a second connection each time, so it sees what has been committed and nothing
        // more. That it opens at all also shows that a pending group does not lock readers out.
        const auto committed = [&] {
            DatabasePtr other = Database::open(path, "pw");
            return subjects(other->openTable("Email"));
        };
        db->groupWrites();
        addMail(rs, "Inbox", "a", "body a");
        addMail(rs, "Inbox", "b", "body b");
        // An edit of an older row belongs to the group as well as the additions: the other
        // connection still reads "kept" until the commit.
        rs->MoveFirst();
        rs->Edit();
        rs->setField("Subject", QString("Kept"));
        rs->Update();
        QCOMPARE(subjects(rs), QStringList({"Kept", "a", "b"})); // this connection sees them
        QCOMPARE(committed(), QStringList({"kept"}));
        db->commitGroup();
        QCOMPARE(committed(), QStringList({"Kept", "a", "b"}));
        addMail(rs, "Inbox", "c"); // no longer grouped: committed at once
        QCOMPARE(committed(), QStringList({"Kept", "a", "b", "c"}));

        db->groupWrites();
        addMail(rs, "Inbox", "d");
        // Commits the group first and then starts the caller's transaction. "d" is therefore
        // visible to others at once, and the rollback takes away only "e".
        db->beginTrans(); // the caller's transaction is its own
        addMail(rs, "Inbox", "e");
        QCOMPARE(committed(), QStringList({"Kept", "a", "b", "c", "d"}));
        db->rollback();
        QCOMPARE(subjects(rs), QStringList({"Kept", "a", "b", "c", "d"}));

        // No commit call follows, so close() must leave this row in the file.
        addMail(rs, "Inbox", "f");
        db->close();
        QCOMPARE(committed(), QStringList({"Kept", "a", "b", "c", "d", "f"}));

        db = Database::open(path, "pw");
        rs = db->openTable("Email");
        db->groupWrites();
        {
            // Room for the journal of the pages changed, not for the new text.
            TestSupport::FileSizeLimit full(QFileInfo(path).size() + 16384);
            // The addition must succeed, since the pages of an open transaction can wait in
            // memory. 400,000 characters do not fit into the 16,384 bytes of room, so the failure
            // comes when commitGroup writes them out.
            addMail(rs, "Inbox", "g", QString(400000, 'x'));
            QCOMPARE(errorOf([&] { db->commitGroup(); }).number, ErrNo::DbEngine);
        }
        // The rollback has to reach the cursor too: "g" is gone from its rows as well as from the
        // file.
        QCOMPARE(subjects(rs), QStringList({"Kept", "a", "b", "c", "d", "f"}));
        // The failure has been reported and the group is over, so a second commit has nothing to
        // do and must not raise the error again.
        db->commitGroup(); // reported once
        QCOMPARE(committed(), QStringList({"Kept", "a", "b", "c", "d", "f"}));

        // A write that fails so that the engine ends the transaction takes the
        // group's earlier writes with it: the commit that was to keep them says so.
        db->groupWrites();
        addMail(rs, "Inbox", "h");
        {
            TestSupport::FileSizeLimit full(QFileInfo(path).size());
            QVERIFY(errorOf([&] { addMail(rs, "Inbox", "i", QString(400000, 'y')); }).number != 0);
        }
        // "h" was accepted earlier and then lost when writing "i" failed. If commitGroup stayed
        // silent because no transaction is left, the caller would take "h" for stored.
        QCOMPARE(errorOf([&] { db->commitGroup(); }).number, ErrNo::DbEngine);
        QCOMPARE(committed(), QStringList({"Kept", "a", "b", "c", "d", "f"}));
        db->close();
        const TestSupport::ShellResult shell = TestSupport::runSqlcipherShell(path, "pw", {"PRAGMA integrity_check;"});
        QCOMPARE(shell.lines, QStringList({"ok"}));
    }

    // A group's commit is what lets the server delete the mail: its journal's
    // removal is synced to the directory before the commit returns.
    void groupCommitSurvivesAPowerLoss()
    {
        const QString path = file("m.qdt");
        mailDb(path, "pw", {"kept"})->close();
        // Made before Database::open, because a connection takes the default file layer at the
        // moment it opens. Being declared before db and rs, it is also destroyed after them.
        DeletionRecorder recorder;
        DatabasePtr db = Database::open(path, "pw");
        RecordsetPtr rs = db->openTable("Email");
        db->groupWrites();
        addMail(rs, "Inbox", "a");
        addMail(rs, "Inbox", "b");
        // Drops what was recorded since opening, so that the list below holds only the deletions
        // made by commitGroup.
        DeletionRecorder::deletions.clear();
        db->commitGroup();
        // Exactly one deletion, the journal's, with the directory sync asked for. Without the sync
        // a power loss could bring the journal back, and the next open would roll the finished
        // commit back.
        QCOMPARE(DeletionRecorder::deletions, (QList<QPair<QString, bool>>{{path + "-journal", true}}));
        db->close();
        QCOMPARE(subjects(Database::open(path, "pw")->openTable("Email")), QStringList({"kept", "a", "b"}));
    }

    // Many rows as one write: the same rules and values as AddNew/Update row by row
    // (a memo, a queried folder), and none of them when one is refused.
    void addRowsAddsAllOrNone()
    {
        DatabasePtr db = mailDb(file("m.qdt"), "pw", {"first"});
        RecordsetPtr rs = db->openTable("Email");
        QCOMPARE(rs->RecordCount(), 1);
        // Once a field has been queried, the file keeps a folded form of it for lookups. Rows
        // added in bulk must fill that in too, or the query for "Inbox" below would miss them.
        QCOMPARE(db->openWhere("Email", "Folder", "INBOX")->RecordCount(), 1); // the folder is queried from now on
        // The lists are columns, not rows, in the order of mailTable(). The second row is thus ID
        // 2, folder Sent, an empty subject, no body and Read 1. The text "1" in the last column is
        // converted to a number.
        rs->AddRows({{1, 2, QVariant()},
                     {QString("Inbox"), QString("Sent"), QString("inbox")},
                     {QString("two"), QString(""), QString("four")},
                     {QString("body two"), QVariant(), QString(5000, 'm')},
                     {0, 1, QString("1")}});
        QCOMPARE(subjects(rs), QStringList({"first", "two", "", "four"}));
        // The row in Sent is left out, and "inbox" is found under "Inbox".
        QCOMPARE(subjects(db->openWhere("Email", "Folder", "Inbox")), QStringList({"first", "two", "four"}));
        rs->MoveLast();
        QCOMPARE(rs->text("FullMessage"), QString(5000, 'm'));
        QCOMPARE(rs->field("Read"), QVariant(1));
        QCOMPARE(rs->field("ID"), QVariant());

        // The first of the two rows is valid and the second has an empty Folder, so storing row by
        // row would leave one behind. Columns may be fewer than the fields. The next call fails
        // the same way on 40000, and the count stays at 1 + 3 = 4.
        QCOMPARE(errorOf([&] { rs->AddRows({{5, 6}, {QString("Inbox"), QString("")}}); }).number, ErrNo::DbZeroLength);
        QCOMPARE(errorOf([&] { rs->AddRows({{5, 40000}}); }).number, ErrNo::Overflow);
        QCOMPARE(Database::open(file("m.qdt"), "pw")->openTable("Email")->RecordCount(), 4);
        QCOMPARE(rs->RecordCount(), 4);
    }

    // A table copied to and from an exchange file in one statement: field k to
    // field k in table order, the receiving side's rules and folded columns kept,
    // a file another SQLite tool made read in its stored order, all rows or none.
    void copyTableRowsBothWays()
    {
        // Email may be empty and Name may not; the refused copy at the end depends on that.
        TableDef book("Book");
        book.add("Name", FieldType::Text).add("Email", FieldType::Text, true).add("Age", FieldType::Integer);
        DatabasePtr store = Database::create(file("s.qdt"), "pw");
        store->createTable(book);
        RecordsetPtr rows = store->openTable("Book");
        rows->AddRows({{QString("Ann"), QString("Bob")}, {QString("a@x"), QString("")}, {30, QVariant()}});
        QCOMPARE(store->openWhere("Book", "Name", "ann")->RecordCount(), 1); // Name is queried from now on

        const QString exchange = file("x.qdb");
        DatabasePtr x = Database::create(exchange, QString(), Database::Encryption::Plain);
        x->createTable(book);
        RecordsetPtr out = x->openTable("Book");
        // The last argument gives the direction: true copies from the store into the other
        // database, false from there into the store. The store's table is named first either way.
        // The result is the number of rows copied.
        QCOMPARE(store->copyTableRows("Book", *x, "Book", true), 2);
        QCOMPARE(out->RecordCount(), 2);
        QCOMPARE(out->readFields({0, 1, 2}),
                 QList<QList<Value>>({{QString("Ann"), QString("Bob")}, {QString("a@x"), QString("")}, {30, QVariant()}}));

        // Back into the store, and from a table that sqlite3 made with rows out of key order.
        QCOMPARE(store->copyTableRows("Book", *x, "Book", false), 2);
        {
            RawDb raw(exchange);
            // Built the way another tool might: no rules on the fields, a fourth column that Book
            // lacks, and row 9 inserted before row 3.
            QCOMPARE(raw.exec("CREATE TABLE Plain (Name TEXT, Email TEXT, Age INTEGER, Extra TEXT);"
                              "INSERT INTO Plain (rowid, Name, Age) VALUES (9, 'Cy', '41');"
                              "INSERT INTO Plain (rowid, Name) VALUES (3, 'DORA');"),
                     SQLITE_OK);
        }
        QCOMPARE(store->copyTableRows("Book", *x, "Plain", false), 2);
        // Rows are taken in key order and not in the order of insertion, so "DORA" with key 3
        // comes before "Cy" with key 9. Both go behind the four rows already there.
        QCOMPARE(subjectsOf(rows, 0), QStringList({"Ann", "Bob", "Ann", "Bob", "DORA", "Cy"}));
        rows->MoveLast();
        QCOMPARE(rows->field("Age"), QVariant(41));
        // Name was queried before the copy, so the copied rows must be findable without regard to
        // case as well.
        QCOMPARE(store->openWhere("Book", "Name", "dora")->RecordCount(), 1);

        // A row the store refuses (an empty name) adds none of them.
        {
            RawDb raw(exchange);
            // "Ed" is valid and comes before the empty name, so it would stay in the store if the
            // rows were not added together.
            QCOMPARE(raw.exec("INSERT INTO Plain (Name) VALUES ('Ed'); INSERT INTO Plain (Name) VALUES ('')"), SQLITE_OK);
        }
        QVERIFY(errorOf([&] { store->copyTableRows("Book", *x, "Plain", false); }).number != 0);
        // Two rows at first, two copied back and two from Plain make 6. The second connection on
        // the next line shows that the file agrees.
        QCOMPARE(rows->RecordCount(), 6);
        QCOMPARE(Database::open(file("s.qdt"), "pw")->openTable("Book")->RecordCount(), 6);
    }

    void cursorMovesAndEdits()
    {
        DatabasePtr db = mailDb(file("m.qdt"), "pw");
        RecordsetPtr rs = db->openTable("Email");
        // A cursor without rows is at both ends at once, and moving, reading and editing all
        // report that there is no current record.
        QVERIFY(rs->isBOF() && rs->isEOF());
        QCOMPARE(rs->RecordCount(), 0);
        QCOMPARE(errorOf([&] { rs->MoveFirst(); }).number, ErrNo::DbNoCurrentRecord);
        QCOMPARE(errorOf([&] { rs->MoveNext(); }).number, ErrNo::DbNoCurrentRecord);
        QCOMPARE(errorOf([&] { rs->field("Subject"); }).number, ErrNo::DbNoCurrentRecord);
        QCOMPARE(errorOf([&] { rs->Edit(); }).number, ErrNo::DbNoCurrentRecord);
        addMail(rs, "Inbox", "r1"); // with no current row the new row becomes current
        QCOMPARE(rs->text("Subject"), QString("r1"));
        QVERIFY(!rs->isBOF() && !rs->isEOF());
        addMail(rs, "Inbox", "r2"); // otherwise the current row stays
        addMail(rs, "Inbox", "r3");
        QCOMPARE(rs->text("Subject"), QString("r1"));
        QCOMPARE(rs->RecordCount(), 3);

        // Before the first row and after the last one there is a place of its own. One step off
        // the row is allowed and sets isBOF or isEOF; a second step in the same direction throws.
        rs->MovePrevious();
        QVERIFY(rs->isBOF() && !rs->isEOF());
        QCOMPARE(errorOf([&] { rs->MovePrevious(); }).number, ErrNo::DbNoCurrentRecord);
        QCOMPARE(errorOf([&] { rs->field("Subject"); }).number, ErrNo::DbNoCurrentRecord);
        rs->MoveNext();
        QCOMPARE(rs->text("Subject"), QString("r1"));
        rs->MoveLast();
        QCOMPARE(rs->text("Subject"), QString("r3"));
        rs->MoveNext();
        QVERIFY(rs->isEOF() && !rs->isBOF());
        QCOMPARE(errorOf([&] { rs->MoveNext(); }).number, ErrNo::DbNoCurrentRecord);
        // With r1 to r3 at places 0 to 2, the cursor is at EOF, place 3. Move(-2) leads to place
        // 1, which is r2.
        rs->Move(-2);
        QCOMPARE(rs->text("Subject"), QString("r2"));
        rs->Move(1);
        QCOMPARE(rs->text("Subject"), QString("r3"));
        // Move stops at the end instead of throwing: from r3 at place 2, five steps back end at
        // BOF, place -1. Two steps forward from there lead to place 1, r2 again.
        rs->Move(-5);
        QVERIFY(rs->isBOF());
        rs->Move(2);
        QCOMPARE(rs->text("Subject"), QString("r2"));
        rs->Move(7);
        QVERIFY(rs->isEOF());
        rs->MoveFirst();

        // Edit and CancelUpdate
        rs->Edit();
        rs->setField("Subject", QString("changed"));
        QCOMPARE(rs->text("Subject"), QString("changed")); // the pending value
        rs->CancelUpdate();
        QCOMPARE(rs->text("Subject"), QString("r1"));
        rs->Edit();
        rs->setField("Read", 1);
        rs->Update();
        QCOMPARE(rs->integer("Read"), 1);
        QCOMPARE(rs->text("Subject"), QString("r1"));
        // Update has closed the edit. Update, CancelUpdate and setField each need an open one and
        // refuse without it.
        QCOMPARE(errorOf([&] { rs->Update(); }).number, ErrNo::DbUpdateWithoutEdit);
        QCOMPARE(errorOf([&] { rs->CancelUpdate(); }).number, ErrNo::DbUpdateWithoutEdit);
        QCOMPARE(errorOf([&] { rs->setField("Read", 2); }).number, ErrNo::DbUpdateWithoutEdit);

        // AddNew starts with Nulls; CancelUpdate or a move drops it
        rs->AddNew();
        QVERIFY(isNull(rs->field("Subject")));
        rs->setField("Subject", QString("dropped"));
        rs->CancelUpdate();
        rs->AddNew();
        rs->setField("Subject", QString("dropped too"));
        // The cursor still stands on r1 while a new row is being filled. Moving drops that row
        // without a word and goes on from r1, hence r2 and still three rows.
        rs->MoveNext();
        QCOMPARE(rs->text("Subject"), QString("r2"));
        QCOMPARE(rs->RecordCount(), 3);

        // Delete leaves no current row until the next move
        rs->Delete();
        // The deleted row's place stays as a gap: the cursor is at neither end, yet it has no
        // current record. From the gap the next step leads to r3.
        QVERIFY(!rs->isBOF() && !rs->isEOF());
        QCOMPARE(errorOf([&] { rs->field("Subject"); }).number, ErrNo::DbNoCurrentRecord);
        QCOMPARE(errorOf([&] { rs->Delete(); }).number, ErrNo::DbNoCurrentRecord);
        QCOMPARE(rs->RecordCount(), 2);
        rs->MoveNext();
        QCOMPARE(rs->text("Subject"), QString("r3"));
        rs->Delete();
        rs->MoveNext();
        QVERIFY(rs->isEOF());
        // r3 has been deleted and the cursor is at EOF, so one step back passes both gaps and
        // lands on r1, the only row left.
        rs->MovePrevious();
        QCOMPARE(rs->text("Subject"), QString("r1"));
        rs->Delete();
        rs->MovePrevious();
        // With the last row gone, a step back from its gap ends in the empty state, where both
        // ends are true.
        QVERIFY(rs->isBOF() && rs->isEOF());
        QCOMPARE(rs->RecordCount(), 0);
    }

    void bookmarks()
    {
        DatabasePtr db = mailDb(file("b.qdt"), "pw", {"one", "two", "three"});
        RecordsetPtr rs = db->openTable("Email");
        rs->MoveNext();
        const QByteArray two = rs->bookmark();
        rs->MoveLast();
        QVERIFY(rs->bookmark() != two);
        rs->setBookmark(two);
        QCOMPARE(rs->text("Subject"), QString("two"));
        rs->MoveNext();
        QCOMPARE(rs->text("Subject"), QString("three"));

        // A bookmark names the row in its table and not a place in one cursor, so table and query
        // cursors on the table can exchange them.
        RecordsetPtr other = db->openTable("Email");
        other->setBookmark(two);
        QCOMPARE(other->text("Subject"), QString("two"));
        RecordsetPtr query = db->openWhere("Email", "Subject", "TWO");
        QCOMPARE(query->bookmark(), two);
        // The query lists one row, so a step back is already BOF, where there is no row to make a
        // bookmark of.
        query->MovePrevious();
        QCOMPARE(errorOf([&] { query->bookmark(); }).number, ErrNo::DbNoCurrentRecord);
        // The first cursor stands on "three". That row exists, but this query does not list it, so
        // the bookmark is refused here.
        QCOMPARE(errorOf([&] { query->setBookmark(rs->bookmark()); }).number, ErrNo::DbInvalidBookmark);

        other->Delete();
        QCOMPARE(errorOf([&] { rs->setBookmark(two); }).number, ErrNo::DbInvalidBookmark);
        // Bytes that were never a bookmark give the same error as one whose row has gone.
        QCOMPARE(errorOf([&] { rs->setBookmark("junk"); }).number, ErrNo::DbInvalidBookmark);
    }

    void closingDatabaseClosesCursors()
    {
        DatabasePtr db = mailDb(file("cl.qdt"), "pw", {"one"});
        RecordsetPtr table = db->openTable("Email");
        RecordsetPtr query = db->openWhere("Email", "Folder", "Inbox");
        db->close();
        QVERIFY(!db->isOpen());
        // Both kinds of cursor are told of the closing. Even isEOF throws, so a loop over a closed
        // cursor stops with an error and does not look finished.
        for (const RecordsetPtr& rs : {table, query}) {
            QVERIFY(!rs->isOpen());
            QCOMPARE(errorOf([&] { rs->MoveNext(); }).number, ErrNo::DbClosed);
            QCOMPARE(errorOf([&] { rs->field("Subject"); }).number, ErrNo::DbClosed);
            QCOMPARE(errorOf([&] { rs->isEOF(); }).number, ErrNo::DbClosed);
        }
        QCOMPARE(errorOf([&] { db->openTable("Email"); }).number, ErrNo::DbClosed);
        QCOMPARE(errorOf([&] { db->tableNames(); }).number, ErrNo::DbClosed);

        // A cursor does not keep its database alive: the temporary DatabasePtr is destroyed at the
        // end of this statement and closes the file. Code has to hold the DatabasePtr for as long
        // as it uses the cursor.
        RecordsetPtr closed = Database::open(file("cl.qdt"), "pw")->openTable("Email"); // its database is gone
        QVERIFY(!closed->isOpen());
        RecordsetPtr rs = Database::open(file("cl.qdt"), "pw", true)->openTable("Email");
        QCOMPARE(errorOf([&] { rs->RecordCount(); }).number, ErrNo::DbClosed);
        // A second exclusive open works only if the one two lines above was given up when its
        // pointer went.
        Database::open(file("cl.qdt"), "pw", true)->close(); // the exclusive open was let go
    }

    void transactions()
    {
        const QString path = file("tr.qdt");
        DatabasePtr db = mailDb(path, "pw", {"kept"});
        RecordsetPtr rs = db->openTable("Email");
        db->beginTrans();
        for (int i = 0; i < 50; ++i)
            addMail(rs, "Inbox", QString("gone %1").arg(i));
        rs->MoveFirst();
        rs->Delete();
        // Transactions do not nest. The refusal must leave the open one alone, since the rollback
        // after it still has to work.
        QCOMPARE(errorOf([&] { db->beginTrans(); }).number, ErrNo::DbEngine);
        db->rollback();
        // The rollback takes the 50 rows away and brings "kept" back, and the cursor that made the
        // changes has to follow.
        QCOMPARE(subjects(rs), QStringList{"kept"});

        db->beginTrans();
        for (int i = 0; i < 3; ++i)
            addMail(rs, "Inbox", QString("new %1").arg(i));
        db->commitTrans();
        QCOMPARE(errorOf([&] { db->commitTrans(); }).number, ErrNo::DbNoTransaction);
        QCOMPARE(errorOf([&] { db->rollback(); }).number, ErrNo::DbNoTransaction);
        db->close();
        QCOMPARE(subjects(Database::open(path, "pw")->openTable("Email")),
                 QStringList({"kept", "new 0", "new 1", "new 2"}));
    }

    // Two connections of one process on one file (the log-in database and a dialog).
    void twoConnections()
    {
        const QString path = file("two.qdt");
        mailDb(path, "pw", {"one"})->close();
        DatabasePtr first = Database::open(path, "pw");
        DatabasePtr second = Database::open(path, "pw");
        RecordsetPtr a = first->openTable("Email");
        RecordsetPtr b = second->openTable("Email");
        // The two connections write in turn, so each write meets a file that the other has just
        // changed. One row plus 20 and 20 makes 41, and since b writes second in each round its
        // "b19" is the last.
        for (int i = 0; i < 20; ++i) {
            addMail(a, "Inbox", QString("a%1").arg(i));
            addMail(b, "Inbox", QString("b%1").arg(i));
        }
        QCOMPARE(a->RecordCount(), 41);
        QCOMPARE(b->RecordCount(), 41);
        b->MoveLast();
        QCOMPARE(b->text("Subject"), QString("b19"));
        a->MoveFirst();
        a->Edit();
        a->setField("Subject", QString("edited"));
        a->Update();
        b->MoveFirst();
        QCOMPARE(b->text("Subject"), QString("edited"));
        // Until the commit the other connection's query finds 0 rows and does not fail; after it
        // the same query finds 1.
        first->beginTrans(); // a reader is not blocked by a pending write
        addMail(a, "Inbox", "pending");
        QCOMPARE(second->openWhere("Email", "Subject", "pending")->RecordCount(), 0);
        first->commitTrans();
        QCOMPARE(second->openWhere("Email", "Subject", "pending")->RecordCount(), 1);
    }

    void repairHealthyFile()
    {
        const QString path = file("h.qdt");
        mailDb(path, "pw", {"one", "two"})->close();
        // A wrong password is refused like in open, and the file must still be fit for the repair
        // on the next line.
        QCOMPARE(errorOf([&] { Database::repair(path, "wrong"); }).number, ErrNo::DbInvalidPassword);
        Database::repair(path, "pw");
        QCOMPARE(subjects(Database::open(path, "pw")->openTable("Email")), QStringList({"one", "two"}));
    }

    // A damaged index is rebuilt from the rows; damaged rows cannot be mended.
    void repairDamagedFile_data()
    {
        QTest::addColumn<bool>("damageIndex");
        QTest::newRow("index page") << true;
        QTest::newRow("row page") << false;
    }
    void repairDamagedFile()
    {
        QFETCH(bool, damageIndex);
        const QString path = file("d.qdt");
        QStringList names;
        for (int i = 0; i < 20; ++i)
            names << QString("message %1").arg(i);
        {
            DatabasePtr db = mailDb(path, "pw", names);
            // The query's index is made last, so it takes the file's last page.
            QCOMPARE(db->openWhere("Email", "Folder", "INBOX")->RecordCount(), 20);
        }
        QByteArray bytes = bytesOf(path);
        // Pages are 1 KB and counted from 0 here, so a file of 40 KB has its last page at index
        // 39. Index 2 is the third page.
        const qsizetype page = damageIndex ? bytes.size() / 1024 - 1 : 2; // page 3 holds rows
        // Turning over 40 bytes is enough to lose the whole page: SQLCipher checks an
        // authentication code for each page and refuses one that does not match. XOR with a value
        // other than 0 changes each byte it touches.
        for (int i = 100; i < 140; ++i)
            bytes[page * 1024 + i] = char(bytes[page * 1024 + i] ^ 0x5a);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // Only a read that goes through the index meets this damage, so the query is made on
        // purpose; it must report the damage and not return fewer rows.
        if (damageIndex)
            QCOMPARE(errorOf([&] { Database::open(path, "pw")->openWhere("Email", "Folder", "Inbox"); }).number,
                     ErrNo::DbCorrupt);

        const AppError e = errorOf([&] { Database::repair(path, "pw"); });
        if (damageIndex) {
            QCOMPARE(e.number, 0);
            DatabasePtr db = Database::open(path, "pw");
            QCOMPARE(subjects(db->openWhere("Email", "Folder", "Inbox")), names);
            db->close();
            // A second repair of the mended file must pass without an error.
            Database::repair(path, "pw"); // now whole
        } else {
            QCOMPARE(e.number, ErrNo::DbCorrupt);
            QVERIFY2(e.description.contains("d.qdt"), qPrintable(e.description));
            // When the rows cannot be mended, repair must not leave the file worse than it found
            // it: what is still readable is needed for salvage.
            QCOMPARE(bytesOf(path), bytes); // left as it was
        }
        // The name of a helper file beside the original; it may not stay behind after success or
        // after failure.
        QVERIFY(!QFileInfo::exists(path + ".rebuild"));
    }

    // What reads of a damaged file is copied into a new one; the damaged file is
    // only read. Rows one to a page, so a damaged page loses one row or two.
    void salvageCopiesWhatReads_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("fewest"); // rows of 60 that must come through
        QTest::newRow("a page of rows") << "page" << 56;
        QTest::newRow("several pages") << "pages" << 40;
        QTest::newRow("cut short") << "cut" << 20;
        QTest::newRow("none") << "none" << 60;
    }
    void salvageCopiesWhatReads()
    {
        QFETCH(QString, damage);
        QFETCH(int, fewest);
        const QString path = file("d.qdt");
        QStringList names;
        // The number is padded to two digits, so that sorting by name gives the order of
        // insertion, which is used below. With about 711 characters each, two rows do not fit into
        // one page of 1 KB.
        for (int i = 0; i < 60; ++i)
            names << QString("message %1 ").arg(i, 2, 10, QChar('0')) + QString(700, QChar('x'));
        mailDb(path, "pw", names)->close();
        QByteArray bytes = bytesOf(path);
        const qsizetype pages = bytes.size() / 1024;
        const auto spoil = [&](qsizetype page) {
            for (int i = 100; i < 140; ++i)
                bytes[page * 1024 + i] = char(bytes[page * 1024 + i] ^ 0x5a);
        };
        if (damage == "page")
            spoil(pages / 2);
        // Begins a quarter into the file and then spoils a page every fifth. With 80 pages that is
        // 20, 36, 52 and 68. The first pages are spared because salvage needs the list of tables.
        if (damage == "pages")
            for (qsizetype p = pages / 4; p < pages; p += pages / 5)
                spoil(p);
        // Keeps six tenths and 300 bytes more, so the file ends inside a page: 80 pages are 81,920
        // bytes, and 49,452 are left, which is 48 pages and a piece.
        if (damage == "cut")
            bytes.truncate(bytes.size() * 6 / 10 + 300);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        // Makes sure the damage is real, as a file that repair could mend would prove little. A
        // copy is used so that salvage gets the file exactly as it was spoiled.
        if (damage != "none") {
            const QString copy = file("copy.qdt");
            QVERIFY(QFile::copy(path, copy));
            QVERIFY(errorOf([&] { Database::repair(copy, "pw"); }).number != 0); // beyond a rebuild
        }

        QHash<QString, qint64> rows;
        const AppError e = errorOf([&] { rows = Database::salvage(path, file("new.qdt"), "pw"); });
        QVERIFY2(e.number == 0, qPrintable(e.description));
        QCOMPARE(bytesOf(path), bytes);
        // The new file holds somebody's mail, so group and others must have no right to read it.
        QCOMPARE(QFileInfo(file("new.qdt")).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        DatabasePtr db = Database::open(file("new.qdt"), "pw");
        const QStringList got = subjects(db->openWhere("Email", "Folder", "INBOX"));
        QVERIFY2(got.size() >= fewest, qPrintable(QString::number(got.size())));
        // The result gives the rows copied per table and has to agree with what the new file
        // really lists.
        QCOMPARE(rows.value("Email"), qint64(got.size()));
        QStringList inOrder = got;
        std::sort(inOrder.begin(), inOrder.end());
        QCOMPARE(got, inOrder); // table order kept
        // Rows may be missing but not mangled: each subject that came through must be one that was
        // written.
        for (const QString& s : got)
            QVERIFY(names.contains(s));
        // The new file must also be fit for further use, with new rows going behind the salvaged
        // ones.
        addMail(db->openTable("Email"), "Inbox", "after");
        QCOMPARE(subjects(db->openTable("Email")).last(), QString("after"));
        db->close();
        QCOMPARE(TestSupport::runSqlcipherShell(file("new.qdt"), "pw", {"PRAGMA integrity_check;"}).lines,
                 QStringList({"ok"}));
    }

    void salvageOfAnUnreadableFileFails()
    {
        const QString path = file("d.qdt");
        mailDb(path, "pw", {"one"})->close();
        QByteArray bytes = bytesOf(path);
        // Without the list of tables nothing can be found, so salvage has to fail and not hand
        // over an empty store as if it had worked.
        for (int i = 100; i < 140; ++i)
            bytes[i] = char(bytes[i] ^ 0x5a); // the first page: the list of tables
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        QCOMPARE(errorOf([&] { Database::salvage(path, file("new.qdt"), "pw"); }).number, ErrNo::DbCorrupt);
        QVERIFY(!QFileInfo::exists(file("new.qdt")));
        QCOMPARE(errorOf([&] { Database::salvage(file("none.qdt"), file("new.qdt"), "pw"); }).number, ErrNo::DbFileNotFound);
    }

    void compact_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<Database::Encryption>("encryption");
        QTest::newRow("password") << "pw" << Database::Encryption::Encrypted;
        QTest::newRow("empty password") << "" << Database::Encryption::Encrypted;
        QTest::newRow("plain") << "" << Database::Encryption::Plain;
    }
    void compact()
    {
        QFETCH(QString, password);
        QFETCH(Database::Encryption, encryption);
        const bool plain = encryption == Database::Encryption::Plain;
        const QString src = file("mail.qdt");
        const QString dst = file("temp1.qxd");
        QStringList kept;
        {
            DatabasePtr db = mailDb(src, password, {}, encryption);
            // A field appended later must come out of the compaction at the same position, behind
            // Read.
            db->appendField("Email", {"MessageID", FieldType::Text, true});
            RecordsetPtr rs = db->openTable("Email");
            db->beginTrans();
            // Even numbers go to Trash and odd ones to the Inbox, 100 each, with bodies of around
            // 3 KB. Deleting the Trash rows then leaves a file that is about half unused space.
            for (int i = 0; i < 200; ++i)
                addMail(rs, i % 2 ? "Inbox" : "Trash", QString("m%1").arg(i), QString("body %1 ").arg(i).repeated(400));
            db->commitTrans();
            QCOMPARE(db->openWhere("Email", "Folder", "inbox")->RecordCount(), 100);
            RecordsetPtr trash = db->openWhere("Email", "Folder", "Trash");
            // Delete leaves no current record but keeps the place, so MoveNext is still needed to
            // reach the next row or EOF.
            while (!trash->isEOF()) {
                trash->Delete();
                trash->MoveNext();
            }
            kept = subjects(rs);
        }
        QCOMPARE(kept.size(), 100);
        // The block above has closed the connection, so these are the finished file's bytes;
        // compact may only read it.
        const QByteArray before = bytesOf(src);

        Database::compact(src, dst, password);
        QCOMPARE(bytesOf(src), before);
        // Deleting rows does not shrink the source. Half the rows are gone, so a target above 60
        // percent of its size would mean that the unused space was copied too.
        QVERIFY2(QFileInfo(dst).size() < QFileInfo(src).size() * 6 / 10,
                 qPrintable(QString("%1 -> %2").arg(QFileInfo(src).size()).arg(QFileInfo(dst).size())));
        QCOMPARE(bytesOf(dst).startsWith(kSqliteHeader), plain);
        QVERIFY(!QFileInfo::exists(dst + "-journal"));
        QVERIFY(!QFileInfo::exists(src + "-journal"));
        // A plain file has no password to get wrong, so this is asked only of encrypted ones.
        if (!plain)
            QCOMPARE(errorOf([&] { Database::open(dst, password + "x"); }).number, ErrNo::DbInvalidPassword);

        DatabasePtr db = Database::open(dst, password);
        RecordsetPtr rs = db->openTable("Email");
        QStringList fieldNames;
        for (int i = 0; i < rs->fieldCount(); ++i)
            fieldNames << rs->fieldName(i);
        QCOMPARE(fieldNames, QStringList({"ID", "Folder", "Subject", "FullMessage", "Read", "MessageID"}));
        QCOMPARE(subjects(rs), kept);
        QCOMPARE(db->openWhere("Email", "Folder", "INBOX")->RecordCount(), 100);
        addMail(rs, "Inbox", "after"); // still at the end
        QCOMPARE(subjects(db->openTable("Email")).last(), QString("after"));
        db->close();

        // An existing target is never overwritten, and the message names the file that is in the
        // way.
        const AppError e = errorOf([&] { Database::compact(src, dst, password); });
        QCOMPARE(e.number, ErrNo::FileAlreadyExists);
        QVERIFY(e.description.contains("temp1.qxd"));
        if (!plain)
            QCOMPARE(errorOf([&] { Database::compact(src, file("temp2.qxd"), password + "x"); }).number,
                     ErrNo::DbInvalidPassword);
        // The wrong password has to be noticed before the target is made, or an empty file would
        // stay behind and block the next attempt.
        QVERIFY(!QFileInfo::exists(file("temp2.qxd")));
    }

    // A file of the first layout reads as it is when it cannot be written, and is
    // converted when opened for writing: same fields, rows, order and keys, and
    // nothing left that the standard shell cannot read.
    void firstLayoutFileIsConverted()
    {
        const QString path = file("old.qdt");
        const QString big = QString("0123456789abcdef").repeated(16 * 1024); // 256 KB
        writeFirstLayoutFile(path, "pw", big);
        const QStringList fields{"ID", "Folder", "Subject", "FullMessage", "Read", "MessageID"};
        QStringList expected{"one", "two", "three", "four"};
        // Takes expected by reference, so once "six" has been appended to that list the same
        // checks can be used on the converted file.
        const auto check = [&](const DatabasePtr& db) {
            RecordsetPtr rs = db->openTable("Email");
            QStringList names;
            for (int i = 0; i < rs->fieldCount(); ++i)
                names << rs->fieldName(i);
            QCOMPARE(names, fields);
            QCOMPARE(subjects(rs), expected);
            RecordsetPtr inbox = db->openWhere("Email", "Folder", "INBOX");
            QCOMPARE(subjects(inbox), QStringList({"one", "three", "four"}));
            inbox->MoveFirst();
            inbox->MoveNext();
            QCOMPARE(inbox->text("FullMessage"), big);
            QCOMPARE(inbox->text("MessageID"), QString(" <3@x>"));
            QVERIFY(db->rowExists("Email", "Folder", "inbox", "MessageID", " <4@x>"));
            QVERIFY(!db->rowExists("Email", "Folder", "Sent", "MessageID", " <4@x>"));
        };
        {
            const QByteArray before = bytesOf(path);
            // Opened read-only, so the layer has to understand the old layout as it stands. The
            // comparison after it shows that nothing was written.
            check(Database::open(path, "pw", false, true));
            QCOMPARE(bytesOf(path), before);
        }
        {
            // Opening for writing is what converts the file. The same checks must then give the
            // same answers as on the old layout.
            DatabasePtr db = Database::open(path, "pw");
            check(db);
            QCOMPARE(db->tableNames(), QStringList({"Email", "Folders"}));
            addMail(db->openTable("Email"), "Sent", "six", "body six");
            expected << "six";
        }
        const TestSupport::ShellResult r = TestSupport::runSqlcipherShell(
            path, "pw",
            {"PRAGMA integrity_check;", "SELECT count(*) FROM Email;", "PRAGMA user_version;",
             "SELECT count(*) FROM sqlite_master WHERE instr(sql, 'COLLATE') > 0;",
             "SELECT group_concat(__row) FROM Email;"});
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors));
        // In turn: the file is sound, it has 4 + 1 rows, its layout number is 2, no collation is
        // named in the schema, and the old keys were kept with the new row at 6.
        QCOMPARE(r.lines, QStringList({"ok", "5", "2", "0", "1,2,3,4,6"}));

        const QByteArray converted = bytesOf(path);
        DatabasePtr db = Database::open(path, "pw"); // nothing more to convert
        check(db);
        db->close();
        // Opening a converted file for writing, querying it and closing it must leave its bytes as
        // they are, or each start of the program would write to it again.
        QCOMPARE(bytesOf(path), converted);
    }

    // Writing a flag or a folder never rewrites the message text, and writing the
    // value a field already holds writes nothing at all.
    void shortFieldWritesLeaveTheMessage_data()
    {
        QTest::addColumn<int>("bodySize");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("changes");
        // The two sizes show that the cost of a short write does not depend on the body: one fits
        // into a page or two, the other takes some two thousand.
        for (int size : {1024, 2 * 1024 * 1024}) {
            const QByteArray k = QByteArray::number(size / 1024) + " KB ";
            QTest::newRow(k + "Read") << size << "Read" << QVariant(1) << true;
            QTest::newRow(k + "Folder") << size << "Folder" << QVariant("Trash") << true;
            QTest::newRow(k + "same Read") << size << "Read" << QVariant(0) << false;
            QTest::newRow(k + "same Folder") << size << "Folder" << QVariant("Inbox") << false;
            // The value is left empty because the test puts in the body itself, whose size differs
            // by row.
            QTest::newRow(k + "same body") << size << "FullMessage" << QVariant() << false;
        }
    }
    void shortFieldWritesLeaveTheMessage()
    {
        QFETCH(int, bodySize);
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(bool, changes);
        const QString path = file("w.qdt");
        const QString body = QString("m").repeated(bodySize);
        {
            DatabasePtr db = mailDb(path, "pw");
            RecordsetPtr rs = db->openTable("Email");
            addMail(rs, "Inbox", "big", body);
            addMail(rs, "Inbox", "small", "x");
            // Done before the first image is taken. The first query on a field adds its index to
            // the file, and made later it would be counted as part of the change.
            QCOMPARE(db->openWhere("Email", "Folder", "inbox")->RecordCount(), 2); // the folded column is there
        }
        const QByteArray before = bytesOf(path);
        {
            DatabasePtr db = Database::open(path, "pw");
            RecordsetPtr rs = db->openTable("Email");
            rs->Edit();
            rs->setField(field, field == "FullMessage" ? QVariant(body) : value);
            rs->Update();
            QCOMPARE(rs->field(field).toString(), field == "FullMessage" ? body : value.toString());
            QCOMPARE(rs->text("FullMessage"), body);
        }
        const QByteArray after = bytesOf(path);
        // A body of 2 MB alone fills 2048 pages of 1 KB, so 6 changed pages leave room for the
        // row, its indexes and the header, but not for rewriting the text.
        if (changes)
            QVERIFY2(changedPages(before, after) <= 6, qPrintable(QString::number(changedPages(before, after))));
        else
            QVERIFY(after == before);
        DatabasePtr db = Database::open(path, "pw");
        // When the folder was changed, the query must find the row under the new name, so the
        // lookup form was updated with it. In the other cases "big" is still the first row in the
        // Inbox.
        QCOMPARE(db->openWhere("Email", "Folder", field == "Folder" && changes ? "TRASH" : "INBOX")->text("Subject"),
                 QString("big"));
    }

    // A mailbox of ten thousand large messages: queries and cursor moves stay quick.
    void largeTableIsFast()
    {
        const QString path = file("big.qdt");
        DatabasePtr db = mailDb(path, "pw");
        RecordsetPtr rs = db->openTable("Email");
        const QString body = QString("0123456789abcdef").repeated(512); // 8 KB
        // One transaction for the 10,000 rows; committed one by one, each would wait for the disk.
        db->beginTrans();
        for (int i = 0; i < 10000; ++i)
            addMail(rs, QString("Folder %1").arg(i % 20), QString("s%1").arg(i), body);
        db->commitTrans();
        db->close();

        // Opened afresh, so that the times do not profit from what the writing connection still
        // held in memory.
        db = Database::open(path, "pw");
        QElapsedTimer t;
        t.start();
        RecordsetPtr all = db->openTable("Email");
        QCOMPARE(all->RecordCount(), 10000);
        int n = 0;
        for (; !all->isEOF(); all->MoveNext())
            ++n;
        QCOMPARE(n, 10000);
        // restart() returns the time so far and begins again, so walk, first query and second
        // query are timed separately.
        const qint64 walk = t.restart();
        // This query also builds the index over all the rows, which is why it is allowed 3000 ms
        // and the next one only 100. Each folder holds 10,000 / 20 = 500 rows.
        RecordsetPtr first = db->openWhere("Email", "Folder", "folder 7"); // makes the index
        QCOMPARE(first->RecordCount(), 500);
        const qint64 indexed = t.restart();
        RecordsetPtr q = db->openWhere("Email", "Folder", "FOLDER 13");
        QCOMPARE(q->RecordCount(), 500);
        // Folder 13 takes the rows 13, 33, 53 and so on, so in table order its first subject is
        // "s13".
        QCOMPARE(q->text("Subject"), QString("s13"));
        const qint64 query = t.restart();
        qInfo("walk %lld ms, first query %lld ms, query %lld ms", walk, indexed, query);
        QVERIFY2(walk < 2000, qPrintable(QString::number(walk)));
        QVERIFY2(indexed < 3000, qPrintable(QString::number(indexed)));
        QVERIFY2(query < 100, qPrintable(QString::number(query)));
    }
};

QUILLET_TEST_MAIN(TestDatabase)
#include "tst_database.moc"
