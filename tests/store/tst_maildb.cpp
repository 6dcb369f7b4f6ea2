// A new mail database: its file, its five tables field by field, its first rows.
#include "TestMain.h"
#include "base/ProgramDir.h"
#include "app/Settings.h"
#include "app/State.h"
#include "SqlcipherShell.h"
#include "store/MailDB.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using Db::FieldType;

// One expected column. zeroLength is compared for Text and Memo columns only, so the false given
// with each Integer entry is a filler that no check reads.
struct F {
    const char* name;
    FieldType type;
    bool zeroLength;
};

// Makes F known to Qt's meta-type system, so that a QList<F> can be stored as test data by
// schema_data() and fetched again in schema().
Q_DECLARE_METATYPE(F)

class TestMailDB : public QObject {
    Q_OBJECT

    Db::DatabasePtr createAndOpen(const QString& password = "pw")
    {
        // CreateMailDatabase() takes no arguments: the path and the password have to be in these
        // globals before the call. The handle returned to the test comes from a separate open with
        // the same password, so each caller also proves that the new file can be opened again.
        Globals::UserMailDBPath = App::programFile("user.qdt");
        Globals::UserMailDBPassword = password;
        MailDB::CreateMailDatabase();
        return Db::Database::open(Globals::UserMailDBPath, password);
    }

private slots:
    void init()
    {
        // Qt runs init() before each test function and each data row. The new directory holds no
        // user.qdt, which matters because CreateMailDatabase() leaves an existing file as it is,
        // and a test would then see the rows of the one before.
        TestSupport::freshProgramDir();
        Globals::ResetToProcessStart();
    }

    // The expected layout of each table, in column order. A column added, moved or given another
    // type in the store has to be changed here too, since schema() compares by position.
    void schema_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QList<F>>("fields");
        const auto I = FieldType::Integer, T = FieldType::Text, M = FieldType::Memo;
        QTest::newRow("Email") << "Email"
                               << QList<F>{{"ID", I, false},         {"Folder", T, false}, {"From", T, true},
                                           {"Date", T, true},        {"Subject", T, true}, {"FullMessage", M, true},
                                           {"Read", I, false},       {"MessageID", T, true}};
        QTest::newRow("Folders") << "Folders" << QList<F>{{"FolderName", T, false}};
        QTest::newRow("Accounts") << "Accounts"
                                  << QList<F>{{"RealName", T, true},     {"UserName", T, true},
                                              {"Password", T, true},     {"SMTPServer", T, false},
                                              {"POPServer", T, false},   {"EmailAddress", T, false},
                                              {"DeleteMessage", I, false}, {"SigFile", T, true}};
        QTest::newRow("Config") << "Config"
                                << QList<F>{{"LastFolder", I, false},   {"QuoteReply", I, false},  {"DefaultSend", T, true},
                                            {"MailBoxTotal", I, false}, {"Selected", T, true},     {"CheckInterval", I, false},
                                            {"FontSize", I, false},     {"WordWrap", I, false},    {"PlayWave", I, false},
                                            {"WavePath", T, true},      {"BrowserPath", T, true},  {"CheckOnStart", I, false},
                                            {"Network", I, false},      {"Dialup", T, true},       {"MaxAccounts", I, false},
                                            {"CloseStatus", I, false},  {"Disconnect", I, false},  {"NoDuplicates", I, false}};
        QTest::newRow("Book") << "Book" << QList<F>{{"Name", T, true}, {"Email", T, true}, {"Phone", T, true}, {"Notes", T, true}};
    }
    void schema()
    {
        QFETCH(QString, table);
        QFETCH(QList<F>, fields);
        auto db = createAndOpen();
        const Db::TableDef def = db->tableDef(table);
        // Compared before the loop because QCOMPARE leaves the function on failure. With fewer
        // columns than expected, def.fields[i] would otherwise be read past its end.
        QCOMPARE(def.fieldCount(), fields.size());
        for (int i = 0; i < fields.size(); ++i) {
            QCOMPARE(def.fields[i].name, QString(fields[i].name));
            QCOMPARE(def.fields[i].type, fields[i].type);
            if (fields[i].type != FieldType::Integer)
                QCOMPARE(def.fields[i].allowZeroLength, fields[i].zeroLength);
        }
    }

    void tablesAndFirstRows()
    {
        auto db = createAndOpen();
        // The order of the names counts as well as the names, and a sixth table would fail here.
        QCOMPARE(db->tableNames(), (QStringList{"Email", "Folders", "Accounts", "Config", "Book"}));
        auto folders = db->openTable("Folders");
        QStringList names;
        // Reads from where openTable() leaves the cursor, with no MoveFirst(), so the test also
        // relies on a newly opened table standing on its first row.
        for (; !folders->isEOF(); folders->MoveNext())
            names << folders->text("FolderName");
        QCOMPARE(names, (QStringList{"Outbox", "Sent", "Trash"}));
        QCOMPARE(db->openTable("Email")->RecordCount(), 0);
        QCOMPARE(db->openTable("Accounts")->RecordCount(), 0);
        QCOMPARE(db->openTable("Book")->RecordCount(), 0);

        auto config = db->openTable("Config");
        QCOMPARE(config->RecordCount(), 1);
        // Holds 17 of the 18 Config columns; CloseStatus is checked on its own below. Values are
        // compared as text, so the integer 1 matches whatever numeric type the database hands back
        // for it.
        const QList<QPair<QString, QVariant>> expected = {
            {"LastFolder", 1},   {"QuoteReply", 1},    {"DefaultSend", ""},  {"MailBoxTotal", 0},
            {"Selected", ""},    {"CheckInterval", 0}, {"FontSize", 0},      {"WordWrap", 1},
            {"PlayWave", 1},     {"WavePath", App::programFile("ditty1.wav")},
            {"BrowserPath", App::Settings::HomePageUrl()},
            {"CheckOnStart", 0}, {"Network", 0},       {"Dialup", ""},       {"MaxAccounts", 0},
            {"Disconnect", 0},   {"NoDuplicates", 1}};
        for (const auto& [field, value] : expected) {
            const QVariant v = config->field(field);
            // Needed besides the comparison: toString() of a Null value gives empty text, so a
            // Null would pass unnoticed wherever empty text is expected.
            QVERIFY2(!Db::isNull(v), qPrintable(field));
            QCOMPARE(v.toString(), value.toString());
        }
        // The one column that the first row leaves Null. Code that reads it from a new store has
        // to cope with that.
        QVERIFY(Db::isNull(config->field("CloseStatus")));
    }

    void fileIsEncryptedWithThePassword()
    {
        // Closed before the raw read, so that what was written is in the file and no open handle
        // is in the way.
        createAndOpen("Secret1")->close();
        QFile f(Globals::UserMailDBPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // One string from a row and one column name: an unencrypted SQLite file would show both,
        // as it keeps the rows and the text of its CREATE TABLE statements readable.
        QVERIFY(!bytes.contains("Outbox"));
        QVERIFY(!bytes.contains("FullMessage"));
        // Differs from the real password only in the case of its first letter, so the key has to
        // depend on case.
        QVERIFY_THROWS_EXCEPTION(AppError, Db::Database::open(Globals::UserMailDBPath, "secret1"));
    }

    void emptyPasswordStillEncrypts()
    {
        createAndOpen("")->close();
        QFile f(Globals::UserMailDBPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // An unencrypted SQLite file starts with this text, so its absence shows that the header
        // is encrypted too.
        QVERIFY(!bytes.startsWith("SQLite format 3"));
        QVERIFY(!bytes.contains("Outbox"));
        QVERIFY(Db::Database::open(Globals::UserMailDBPath, "")->isOpen());
    }

    // A user can open their own store with the standard shell and check it, after
    // the queries that make the engine's indexes have run.
    void storeOpensInTheSqlcipherShell()
    {
        // The apostrophe, the spaces and the non-ASCII letter test the quoting and the text
        // encoding of the key: the program and the shell must derive the same key from it.
        const QString password = QStringLiteral("Kl'ee \u00fc 1");
        auto db = createAndOpen(password);
        auto rs = db->openTable("Email");
        // Two folder names that differ only in case, and one that starts with a non-ASCII letter.
        // The text of 300000 characters is larger than the largest SQLite page (65536 bytes), so
        // it has to be spread over several pages.
        const QList<QPair<QString, int>> messages = {{"Inbox", 100}, {"INBOX", 300000}, {"\u00c4rger", 50}};
        for (int i = 0; i < messages.size(); ++i) {
            rs->AddNew();
            rs->setField("Folder", messages[i].first);
            rs->setField("Subject", QString("m%1").arg(i));
            rs->setField("FullMessage", QString("x").repeated(messages[i].second));
            rs->setField("Read", 0);
            rs->setField("MessageID", QString(" <%1@example.org>").arg(i));
            rs->Update();
        }
        // openWhere() ignores case: "inbox" finds messages 0 and 1. The next query shows that this
        // goes beyond ASCII, since a small a-umlaut finds the capital one.
        QCOMPARE(db->openWhere("Email", "Folder", "inbox")->RecordCount(), 2);
        QCOMPARE(db->openWhere("Email", "Folder", "\u00e4RGER")->RecordCount(), 1);
        // Both conditions must hold for the same row. The Message-ID is given with its leading
        // space, exactly as message 1 stored it.
        QVERIFY(db->rowExists("Email", "Folder", "iNBOX", "MessageID", " <1@example.org>"));
        QCOMPARE(db->openWhere("Folders", "FolderName", "trash")->RecordCount(), 1);
        db->close();

        const TestSupport::ShellResult r = TestSupport::runSqlcipherShell(
            Globals::UserMailDBPath, password,
            {"SELECT count(*) FROM Email;", "SELECT count(*) FROM Email WHERE Folder = 'INBOX';", "PRAGMA integrity_check;",
             "SELECT count(*) FROM Folders;"});
        QVERIFY2(r.exitCode == 0 && r.errors.isEmpty(), qPrintable(r.errors));
        // One line for each statement: 3 messages, 1 in 'INBOX', "ok" from the integrity check and
        // 3 folders. The second is 1 and not 2 because plain SQL equality on the column respects
        // case, unlike openWhere().
        QCOMPARE(r.lines, (QStringList{"3", "1", "ok", "3"}));

        // The counterpart of the run above: with one character added to the password the shell
        // must report an error and print no row, so the first result did depend on the key.
        const TestSupport::ShellResult wrong =
            TestSupport::runSqlcipherShell(Globals::UserMailDBPath, password + "x", {"SELECT count(*) FROM Email;"});
        QVERIFY2(wrong.errors.contains("not a database"), qPrintable(wrong.errors));
        QVERIFY(wrong.lines.isEmpty());
    }

    void existingFileIsNeverTouched()
    {
        // Sets the globals by hand instead of using createAndOpen(), which would go on to open
        // this file as a database and fail.
        const QString path = App::programFile("user.qdt");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a database");
        f.close();
        Globals::UserMailDBPath = path;
        Globals::UserMailDBPassword = "pw";
        MailDB::CreateMailDatabase();
        // The same QFile is opened again, now for reading, to compare the whole content byte for
        // byte. CreateMailDatabase() is also expected to return without throwing.
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("not a database"));
    }

    void entryNamedEmailStopsCreation_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("folder") << true;
        QTest::newRow("file") << false;
    }
    // Whatever is called "email" in the program directory, folder or file, keeps
    // CreateMailDatabase() from making the store, although the store itself has another name. It
    // gives up without an exception, so a caller learns of it only from the file not being there.
    void entryNamedEmailStopsCreation()
    {
        QFETCH(bool, folder);
        if (folder) {
            QVERIFY(QDir(App::programDir()).mkdir("email"));
        } else {
            QFile f(App::programFile("email"));
            // Opening for writing is enough to create the entry; f closes at the end of this block
            // and leaves an empty file.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        Globals::UserMailDBPath = App::programFile("user.qdt");
        Globals::UserMailDBPassword = "pw";
        MailDB::CreateMailDatabase();
        QVERIFY(!QFileInfo::exists(Globals::UserMailDBPath));
    }

    // The refused rows are the five Text columns marked false in schema_data(); the others are a
    // sample of those that accept empty text. Keep the two lists in step.
    void emptyTextRefusedWhereNotAllowed_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("refused");
        QTest::newRow("Email.Folder") << "Email" << "Folder" << true;
        QTest::newRow("Folders.FolderName") << "Folders" << "FolderName" << true;
        QTest::newRow("Accounts.SMTPServer") << "Accounts" << "SMTPServer" << true;
        QTest::newRow("Accounts.POPServer") << "Accounts" << "POPServer" << true;
        QTest::newRow("Accounts.EmailAddress") << "Accounts" << "EmailAddress" << true;
        QTest::newRow("Email.Subject") << "Email" << "Subject" << false;
        QTest::newRow("Email.MessageID") << "Email" << "MessageID" << false;
        QTest::newRow("Accounts.Password") << "Accounts" << "Password" << false;
        QTest::newRow("Book.Notes") << "Book" << "Notes" << false;
        QTest::newRow("Config.Dialup") << "Config" << "Dialup" << false;
    }
    void emptyTextRefusedWhereNotAllowed()
    {
        QFETCH(QString, table);
        QFETCH(QString, field);
        QFETCH(bool, refused);
        auto db = createAndOpen();
        auto rs = db->openTable(table);
        // Counted first because some tables start with rows: Folders must stay at 3 after a
        // refusal, while Config goes from 1 to 2.
        const int before = rs->RecordCount();
        rs->AddNew();
        bool threw = false;
        try {
            // The other columns stay unset, and that is no refusal: the Email.Subject row is
            // stored although Folder, which refuses empty text, was never given a value. The error
            // may come from setField() or from Update(), so both are inside the try.
            rs->setField(field, QString(""));
            rs->Update();
        } catch (const AppError& e) {
            threw = true;
            QCOMPARE(e.number, 3315);
            // Drops the row begun by AddNew(), so that the recordset is out of its adding state
            // when it is counted.
            rs->CancelUpdate();
        }
        QCOMPARE(threw, refused);
        QCOMPARE(rs->RecordCount(), before + (refused ? 0 : 1));
    }

    // The record of downloads: filled from the accounts' folders when made, kept when
    // a message leaves the folder, forgotten by account (in the caller's
    // transaction) or for what the server no longer lists; hidden and compacted along.
    void downloadRecord()
    {
        auto db = createAndOpen();
        auto accounts = db->openTable("Accounts");
        for (const char* address : {"ann@example.org", "bob@example.org"}) {
            accounts->AddNew();
            // Both server columns refuse empty text, so they are given a value here.
            for (const char* f : {"SMTPServer", "POPServer"})
                accounts->setField(f, QString("127.0.0.1"));
            accounts->setField("EmailAddress", QString(address));
            accounts->setField("DeleteMessage", 0);
            accounts->Update();
        }
        auto email = db->openTable("Email");
        // The first folder matches ann's address except for case and must still count as hers;
        // "other" belongs to no account, so its message must not enter the record.
        for (const auto& [folder, id] : {std::pair{"ANN@example.org", " <1@x>"}, {"other", " <2@x>"}, {"bob@example.org", " <3@x>"}}) {
            email->AddNew();
            email->setField("Folder", QString(folder));
            email->setField("Read", 0);
            email->setField("MessageID", QString(id));
            email->Update();
        }
        // The MailDB functions below take no database argument and work on this global, so it has
        // to be set first. It shares the connection with db.
        Globals::UserMailDB = db;
        MailDB::EnsureDownloadRecord();
        // The table exists now but tableNames() leaves it out, so code that lists the tables does
        // not meet it.
        QVERIFY(!db->tableNames().contains(MailDB::DownloadRecordTable()));
        // The first row is message 1, which leaves ann's folder here, after the record was filled.
        // The check that follows passes only if the answer comes from the record and not from the
        // present folders.
        email->MoveFirst();
        email->Edit();
        email->setField("Folder", QString("other"));
        email->Update();
        QVERIFY(MailDB::DownloadedBefore("ann@example.org", " <1@x>"));
        QVERIFY(!MailDB::DownloadedBefore("ann@example.org", " <1@X>")); // the Message-ID as written
        QVERIFY(!MailDB::DownloadedBefore("ann@example.org", " <2@x>")); // another folder's, never downloaded
        QVERIFY(!MailDB::DownloadedBefore("ann@example.org", ""));
        MailDB::RecordDownload("ann@example.org", " <4@x>");
        MailDB::RecordDownload("Ann@Example.org", " <4@x>");
        // Two rows: message 1 from the first filling and message 4. The second call for message 4,
        // with the address in other case, added nothing.
        QCOMPARE(db->countWhere(MailDB::DownloadRecordTable(), "Account", "ann@example.org"), 2);

        // The list names what is to be kept, and the result is the number of entries removed:
        // message 1 goes, message 4 stays.
        QCOMPARE(MailDB::ForgetDownloadsExcept("ann@example.org", {" <4@x>"}), 1);
        QVERIFY(!MailDB::DownloadedBefore("ann@example.org", " <1@x>"));
        QVERIFY(MailDB::DownloadedBefore("ann@example.org", " <4@x>"));

        // ForgetAccountDownloads() must neither commit nor open a transaction of its own here: the
        // entry is gone inside the transaction and back after the rollback.
        db->beginTrans();
        MailDB::ForgetAccountDownloads("ANN@example.org");
        QVERIFY(!MailDB::DownloadedBefore("ann@example.org", " <4@x>"));
        db->rollback();
        QVERIFY(MailDB::DownloadedBefore("ann@example.org", " <4@x>"));
        MailDB::ForgetAccountDownloads("ann@example.org");
        QVERIFY(!MailDB::DownloadedBefore("ann@example.org", " <4@x>"));
        QVERIFY(MailDB::DownloadedBefore("bob@example.org", " <3@x>"));
        // Message 5 is in no Email row. Finding it after the compaction therefore proves that the
        // record itself was copied and not filled again from the folders.
        MailDB::RecordDownload("bob@example.org", " <5@x>");

        // The store is closed and the global released before compact(), which works on the files
        // by path and writes a second one.
        db->close();
        Globals::UserMailDB.reset();
        Db::Database::compact(App::programFile("user.qdt"), App::programFile("compact.qdt"), "pw");
        Globals::UserMailDB = Db::Database::open(App::programFile("compact.qdt"), "pw");
        QVERIFY(MailDB::DownloadedBefore("bob@example.org", " <5@x>"));
        Globals::UserMailDB->close();
        Globals::UserMailDB.reset();
    }
};

QUILLET_TEST_MAIN(TestMailDB)
#include "tst_maildb.moc"
