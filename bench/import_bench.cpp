// The import of another mail database at size: a source of 20,000 messages of
// about 10 KB each copied into a user's store the way "&Import Quillet Data" does
// (both files opened, the four tables copied through the store's cursors in one
// transaction), against a bare SQLCipher ATTACH of the source and one
// INSERT ... SELECT of the same rows between the same two files.
// Each round starts from a fresh copy of the same target file.
// Prints the medians and their ratio (goal: <= 2).
#include "BenchStats.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "store/MailDB.h"
#include "store/MailDB_import.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Builds two encrypted stores, a full source and a target holding only folders, and times two ways
// of moving the messages across. Every measurement works on a new copy of the target under the
// same work path, so neither side sees rows the other left, and the source is only read. The
// program's side reaches its target through the Globals recordsets, while the bare side uses one
// SQLite connection with the source attached. Any failed row, statement or count ends the process
// through qFatal, so printed figures come from complete copies.
constexpr int Messages = 20000;
constexpr int Rounds = 3;
const QString TargetPassword = QStringLiteral("target password");
const QString SourcePassword = QStringLiteral("source password");

QString message(int i)
{
    QString text = QStringLiteral("From: Sender %1 <sender%1@example.org>\r\nTo: reader@example.org\r\n"
                                  "Subject: Message number %1\r\nDate: Thu, 23 Jul 1998 14:05:33 -0400\r\n"
                                  "Message-ID: <%1@bench.example.org>\r\n\r\n")
                       .arg(i);
    // Each line carries the text's length so far, so no two lines of a message are alike. The
    // result passes 10,000 characters by less than one line.
    while (text.size() < 10000)
        text += QStringLiteral("The quick brown fox jumps over the lazy dog, line %1 of it.\r\n").arg(text.size());
    return text;
}

// Leaves Globals pointing at the store it made, since CreateMailDatabase takes its path and
// password from there. With `messages` at 0 the store still gets the three folders, so an import
// into it meets folder names it already has.
void makeStore(const QString& path, const QString& password, int messages)
{
    Globals::UserMailDBPath = path;
    Globals::UserMailDBPassword = password;
    MailDB::CreateMailDatabase();
    auto db = Db::Database::open(path, password);
    db->beginTrans();
    auto folders = db->openTable(QStringLiteral("Folders"));
    for (const char* name : {"Inbox", "Work", "Lists"}) {
        folders->AddNew();
        folders->setField(QStringLiteral("FolderName"), QString::fromLatin1(name));
        folders->Update();
    }
    auto email = db->openTable(QStringLiteral("Email"));
    static const char* const holders[] = {"Inbox", "Work", "Lists", "Sent"};
    for (int i = 0; i < messages; ++i) {
        email->AddNew();
        // Spreads the messages evenly over four folders. Of 20,000, the Inbox gets numbers 0, 4, 8
        // and so on, 5,000 in all, which is the figure `ours` checks against.
        email->setField(QStringLiteral("Folder"), QString::fromLatin1(holders[i % 4]));
        email->setField(QStringLiteral("From"), QStringLiteral("Sender %1 <sender%1@example.org>").arg(i));
        email->setField(QStringLiteral("Date"), QStringLiteral("07/23/98     14:05"));
        email->setField(QStringLiteral("Subject"), QStringLiteral("Message number %1").arg(i));
        email->setField(QStringLiteral("FullMessage"), message(i));
        email->setField(QStringLiteral("Read"), i % 3);
        email->setField(QStringLiteral("MessageID"), QStringLiteral(" <%1@bench.example.org>").arg(i));
        email->Update();
    }
    db->commitTrans();
    // The store must be committed and closed here, because main goes on to copy the file itself.
    db->close();
}

void copyFile(const QString& from, const QString& to)
{
    // QFile::copy refuses to overwrite, so the previous round's file has to go first. On the first
    // round there is nothing to remove, and that is harmless.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        qFatal("cannot copy %s", qPrintable(from));
}

// What the main window's import runs once its questions are answered.
double ours(const QString& target, const QString& source)
{
    QElapsedTimer t;
    t.start();
    using namespace Globals;
    // ImportMailData is handed only the source tables. The target is whatever these globals hold,
    // so all of them must be open before the call.
    UserMailDB = Db::Database::open(target, TargetPassword);
    EmailRS = UserMailDB->openWhere(QStringLiteral("Email"), QStringLiteral("Folder"), QStringLiteral("Inbox"));
    FoldersRS = UserMailDB->openTable(QStringLiteral("Folders"));
    AccountsRS = UserMailDB->openTable(QStringLiteral("Accounts"));
    BookRS = UserMailDB->openTable(QStringLiteral("Book"));
    auto src = Db::Database::open(source, SourcePassword, false, true);
    // Filled by position, so the order Email, Folders, Accounts, Book has to match the struct.
    MailDB::ImportSource tables{src->openTable(QStringLiteral("Email")), src->openTable(QStringLiteral("Folders")),
                                src->openTable(QStringLiteral("Accounts")), src->openTable(QStringLiteral("Book"))};
    int failures = 0;
    // The callback only counts, so the import itself decides whether to go on after a bad row. Any
    // failure is fatal once the time has been taken.
    MailDB::ImportMailData(tables, QStringLiteral("now"), [&](const AppError&) { ++failures; });
    src->close();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (failures)
        qFatal("%d rows failed", failures);
    // EmailRS is open on the Inbox alone, so it is compared with a quarter of the messages: 20,000
    // / 4 = 5,000.
    if (EmailRS->RecordCount() < Messages / 4)
        qFatal("rows missing");
    // Recordsets go before their database, and the database pointer last, so the next round opens
    // its new work file from scratch.
    EmailRS.reset();
    FoldersRS.reset();
    AccountsRS.reset();
    BookRS.reset();
    UserMailDB->close();
    UserMailDB.reset();
    return ms;
}

void exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("%s: %s", sql, error);
}

// Returns one result column of every row, the first unless `col` says otherwise. The bytes are
// copied into the list because SQLite's pointer is good only until the next step.
QList<QByteArray> column0(sqlite3* db, const QByteArray& sql, int col = 0)
{
    QList<QByteArray> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
        qFatal("%s: %s", sql.constData(), sqlite3_errmsg(db));
    while (sqlite3_step(st) == SQLITE_ROW)
        out << QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, col)));
    sqlite3_finalize(st);
    return out;
}

// The table itself and any table the engine stores its long texts in.
QList<QByteArray> storedTables(sqlite3* db, const QByteArray& table)
{
    // The underscore is escaped because a bare one in LIKE matches any character: a name ending in
    // "_Email" is found, while "OldEmail" is not. Ordering by rowid lists the tables as they were
    // created.
    return column0(db, "SELECT name FROM main.sqlite_master WHERE type = 'table' AND (name = '" + table
                           + "' OR name LIKE '%\\_" + table + "' ESCAPE '\\') ORDER BY rowid");
}

// Needs the source attached as `src`. Column 1 of table_info is the column's name. The list
// follows the order in main: with A, B, C there and C, A in the source it is "A", "C", quoted and
// ready for SQL.
QByteArray commonColumns(sqlite3* db, const QByteArray& table)
{
    const QList<QByteArray> theirs = column0(db, "PRAGMA src.table_info(\"" + table + "\")", 1);
    QByteArray list;
    for (const QByteArray& c : column0(db, "PRAGMA main.table_info(\"" + table + "\")", 1))
        if (theirs.contains(c))
            list += (list.isEmpty() ? "\"" : ", \"") + c + "\"";
    return list;
}

// The same rows between the same files with SQLCipher alone.
double bare(const QString& target, const QString& source)
{
    QElapsedTimer t;
    t.start();
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(target).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const QByteArray key = "quillet-db:" + TargetPassword.toUtf8();
    sqlite3_key(db, key.constData(), int(key.size()));
    sqlite3_stmt* attach = nullptr;
    sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS src KEY ?2", -1, &attach, nullptr);
    const QByteArray path = QFile::encodeName(source);
    const QByteArray sourceKey = "quillet-db:" + SourcePassword.toUtf8();
    // SQLITE_STATIC means SQLite keeps no copy, so `path` and `sourceKey` must stay alive until
    // the statement has been stepped. Binding also spares quoting the path and key bytes.
    sqlite3_bind_text(attach, 1, path.constData(), int(path.size()), SQLITE_STATIC);
    sqlite3_bind_blob(attach, 2, sourceKey.constData(), int(sourceKey.size()), SQLITE_STATIC);
    if (sqlite3_step(attach) != SQLITE_DONE)
        qFatal("attach: %s", sqlite3_errmsg(db));
    sqlite3_finalize(attach);
    // Begins only after the ATTACH, which SQLite does not accept inside a transaction. The DETACH
    // waits for the COMMIT for the same reason.
    exec(db, "BEGIN IMMEDIATE");
    // Every stored table of the messages (the rows and, where the engine keeps
    // them apart, their long texts), with the columns both files have.
    for (const QByteArray& table : storedTables(db, "Email")) {
        const QByteArray columns = commonColumns(db, table);
        // The same list serves both halves of the statement, so values are paired by name even if
        // the two files order their columns differently.
        const QByteArray sql = "INSERT INTO main.\"" + table + "\" (" + columns + ") SELECT " + columns + " FROM src.\""
                               + table + "\" ORDER BY rowid";
        exec(db, sql.constData());
    }
    exec(db, "COMMIT");
    // The target started without messages, so each stored table must now hold exactly 20,000 rows,
    // one per message.
    for (const QByteArray& table : storedTables(db, "Email"))
        if (column0(db, "SELECT count(*) FROM main.\"" + table + "\"").value(0).toInt() != Messages)
            qFatal("bare copy of %s incomplete", table.constData());
    exec(db, "DETACH DATABASE src");
    sqlite3_close_v2(db);
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Set before any store is made, so the program's directory is the temporary one.
    qputenv("QUILLET_HOME", QFile::encodeName(dir.path()));
    const QString source = dir.filePath(QStringLiteral("source.qdt"));
    const QString target = dir.filePath(QStringLiteral("target.qdt"));
    const QString work = dir.filePath(QStringLiteral("work.qdt"));
    std::printf("making a source of %d messages...\n", Messages);
    // Building the source takes a while, and output to a pipe or file is buffered, so the line is
    // pushed out now.
    std::fflush(stdout);
    makeStore(source, SourcePassword, Messages);
    makeStore(target, TargetPassword, 0);
    std::printf("source file %.0f MB\n", double(QFileInfo(source).size()) / 1e6);
    {
        // Only looks up which tables the bare side will copy and prints them. It runs before the
        // rounds and is part of no timing.
        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(target).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        const QByteArray key = "quillet-db:" + TargetPassword.toUtf8();
        sqlite3_key(db, key.constData(), int(key.size()));
        std::printf("the bare copy fills: %s\n", storedTables(db, "Email").join(", ").constData());
        sqlite3_close_v2(db);
    }

    std::vector<double> a, b;
    for (int r = 0; r < Rounds; ++r) {
        // Both sides use the same work path, so `ours` must have closed its database before the
        // file is replaced for `bare`.
        copyFile(target, work);
        a.push_back(ours(work, source));
        copyFile(target, work);
        b.push_back(bare(work, source));
        std::printf("round %d: import %.0f ms, bare %.0f ms\n", r + 1, a.back(), b.back());
        std::fflush(stdout);
    }
    // With three rounds the median is the middle time. The ratio is taken between the two medians,
    // not round by round, and does not affect the exit status.
    const double ma = median(a), mb = median(b);
    std::printf("import of %d messages: %.0f ms (median of %d)\n", Messages, ma, Rounds);
    std::printf("bare ATTACH + INSERT ... SELECT: %.0f ms\n", mb);
    std::printf("ratio import / bare: %.2f (goal <= 2)\n", ma / mb);
    return 0;
}
