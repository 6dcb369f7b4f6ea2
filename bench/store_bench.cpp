// The store's hot paths against bare SQLCipher doing the same work:
//  - the duplicate check (one Message-ID in the account's folder) at 0, 10,000 and
//    100,000 stored messages: the engine's query against the same bound query on
//    a bare connection; and a walk of the folder's cursor as the check once was;
//  - writing Read or Folder of a 1 KB and of a 10 MB message, and writing the
//    value a field already holds (bytes written, from /proc/self/io).
// Prints the figures and the ratios. "store_bench walk N" only walks a folder of
// N messages (for counting the system calls of a walk from outside).
#include "BenchStats.h"
#include "platform/db/Database.h"
#include "store/MailDB.h"

#include <sqlcipher/sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Both connections in duplicateCheck depend on this value: the engine takes it as it stands, while
// the bare connection builds its key from it.
const QString Password = QStringLiteral("bench password");
const QString Folder = QStringLiteral("ann@example.org");

QString body(int i, int size)
{
    // arg fills both places marked %1, so the subject and the Message-ID carry the same number.
    QString text = QStringLiteral("From: Sender <s@example.net>\r\nSubject: Message %1\r\nMessage-ID: <%1@bench>\r\n\r\n").arg(i);
    // Filler is added in whole lines of 69 characters, so the text has at least size characters
    // and runs over by at most 68. A size below the length of the headers gives the headers alone.
    while (text.size() < size)
        text += QStringLiteral("The quick brown fox jumps over the lazy dog, line after line of it.\r\n");
    return text;
}

// The leading space is part of the stored value. Rows and lookups both build their ids here, since
// an id without the space would match nothing: 7 gives " <7@bench>".
QString messageId(int i) { return QStringLiteral(" <%1@bench>").arg(i); }

void makeStore(const QString& path, int messages, int bodySize)
{
    auto db = Db::Database::create(path, Password);
    db->createTable(MailDB::EmailTable(QStringLiteral("Email")));
    // One transaction holds all the rows; otherwise each Update would be a commit of its own and
    // filling 100,000 rows would take far longer.
    db->beginTrans();
    auto e = db->openTable("Email");
    for (int i = 0; i < messages; ++i) {
        e->AddNew();
        e->setField("Folder", Folder);
        e->setField("From", QStringLiteral("Sender <s@example.net>"));
        e->setField("Date", QStringLiteral("07/23/98     14:05"));
        e->setField("Subject", QStringLiteral("Message %1").arg(i));
        e->setField("FullMessage", body(i, bodySize));
        e->setField("Read", 0);
        e->setField("MessageID", messageId(i));
        e->Update();
    }
    db->commitTrans();
    db->close();
}

// The wchar counter covers all bytes this process has passed to write calls since it started,
// whether or not they reached the disk. Callers therefore take the difference of two readings. The
// result is -1 when the counter can't be read.
qint64 bytesWritten()
{
    QFile f("/proc/self/io");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// Walks the folder's cursor reading every row's MessageID, as the check once did.
bool walkFinds(const Db::DatabasePtr& db, const QString& id)
{
    // The walk ends at the first match, so callers pass an id that is not stored to make it visit
    // every row of the folder.
    auto rs = db->openWhere("Email", "Folder", Folder);
    for (; !rs->isEOF(); rs->MoveNext())
        if (rs->text("MessageID") == id)
            return true;
    return false;
}

void duplicateCheck(const QString& dir, int stored)
{
    const QString path = dir + QStringLiteral("/dup%1.qdt").arg(stored);
    makeStore(path, stored, 4096);
    auto db = Db::Database::open(path, Password);
    db->rowExists("Email", "Folder", Folder, "MessageID", messageId(0)); // makes the index, as the first check does

    sqlite3* raw = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // The key must equal the one the engine gives SQLCipher for this password, or the bare
    // connection can't read the file. It has to be set before the first statement that touches the
    // database.
    const QByteArray key = "quillet-db:" + Password.toUtf8();
    sqlite3_key(raw, key.constData(), int(key.size()));
    // A negative cache_size is in KiB, so this is 8 MiB of page cache.
    sqlite3_exec(raw, "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    // The folder is compared through its case-folded column, so the value bound to ?1 must be
    // folded first. LIMIT 1 ends the search at the first hit.
    sqlite3_prepare_v2(raw, "SELECT 1 FROM \"Email\" WHERE \"__fold_Folder\" = ?1 AND \"MessageID\" = ?2 LIMIT 1", -1, &st,
                       nullptr);
    const QByteArray folded = Folder.toCaseFolded().toUtf8();

    constexpr int Checks = 2000;
    std::vector<double> engine, bare;
    int engineHits = 0, bareHits = 0;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        // With 10,000 stored the step is 10,000 / 2,000 + 1 = 6: i = 10 asks for 60, which is
        // stored, and i = 11 for 66 + 10,000 = 10,066, past the last one. The upper-case folder
        // name matches only if the engine ignores case.
        for (int i = 0; i < Checks; ++i) // half of them stored (when the folder holds them), half new
            engineHits += db->rowExists("Email", "Folder", Folder.toUpper(), "MessageID", messageId(i * (stored / Checks + 1) + (i % 2) * stored));
        engine.push_back(double(t.nsecsElapsed()) / 1e3 / Checks);
        t.restart();
        for (int i = 0; i < Checks; ++i) {
            // The id is built inside the timed loop, as in the engine's loop, so both timings
            // carry that cost.
            const QByteArray id = messageId(i * (stored / Checks + 1) + (i % 2) * stored).toUtf8();
            // SQLITE_STATIC makes no copy, which holds because folded outlives the statement. The
            // id lasts one pass only, so it is bound with SQLITE_TRANSIENT and copied.
            sqlite3_bind_text(st, 1, folded.constData(), int(folded.size()), SQLITE_STATIC);
            sqlite3_bind_text(st, 2, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            bareHits += sqlite3_step(st) == SQLITE_ROW;
            // Without the reset, the next bind on this statement would be refused.
            sqlite3_reset(st);
        }
        bare.push_back(double(t.nsecsElapsed()) / 1e3 / Checks);
    }
    QElapsedTimer t;
    t.start();
    const bool found = walkFinds(db, QStringLiteral("not stored"));
    const double walkMs = double(t.nsecsElapsed()) / 1e6;
    // Every round asks for the same ids, so the hits are divided by the 5 rounds. The two counts
    // should agree; if they differ, the two queries did not do the same work.
    std::printf("duplicate check, %6d stored: engine %.1f us, bare query %.1f us, ratio %.2f (hits %d/%d); "
                "cursor walk of the folder %.1f ms%s\n",
                stored, median(engine), median(bare), median(engine) / median(bare), engineHits / 5, bareHits / 5,
                walkMs, found ? " (found?)" : "");
    // The statement is finalized first, since sqlite3_close_v2 keeps a connection alive while it
    // still has statements.
    sqlite3_finalize(st);
    sqlite3_close_v2(raw);
    db->close();
    QFile::remove(path);
}

void flagWrites(const QString& dir)
{
    const QString path = dir + QStringLiteral("/flags.qdt");
    {
        auto db = Db::Database::create(path, Password);
        db->createTable(MailDB::EmailTable(QStringLiteral("Email")));
        auto e = db->openTable("Email");
        // The order matters: the loops below take the first row as the 1 KB message and the second
        // as the 10 MB one.
        for (int size : {1024, 10 * 1024 * 1024}) {
            e->AddNew();
            e->setField("Folder", QStringLiteral("Inbox"));
            e->setField("Subject", QStringLiteral("%1 bytes").arg(size));
            e->setField("FullMessage", body(size, size));
            e->setField("Read", 0);
            e->Update();
        }
        db->openWhere("Email", "Folder", "Inbox")->close();
    }
    auto db = Db::Database::open(path, Password);
    auto rs = db->openTable("Email");
    std::printf("writing one field (median of 21 writes, each its own commit):\n");
    // Medians of the current field by row, 1 KB then 10 MB; each field overwrites them after its
    // ratio is printed.
    double first[2] = {0, 0};
    for (const char* field : {"Read", "Folder"}) {
        for (int row = 0; row < 2; ++row) {
            std::vector<double> ms;
            const qint64 before = bytesWritten();
            for (int i = 0; i < 21; ++i) {
                rs->MoveFirst();
                if (row)
                    rs->MoveNext();
                rs->Edit();
                // The values alternate so that every write is a real change: Read starts at 0 and
                // gets 1, 0, 1 and so on, and Folder starts at Inbox and gets Trash first. Only
                // the Update is timed.
                if (QByteArray(field) == "Read")
                    rs->setField("Read", i % 2 ? 0 : 1);
                else
                    rs->setField("Folder", i % 2 ? QStringLiteral("Inbox") : QStringLiteral("Trash"));
                QElapsedTimer t;
                t.start();
                rs->Update();
                ms.push_back(double(t.nsecsElapsed()) / 1e6);
            }
            // The byte count spans the whole loop, including the moves and Edit calls, and is then
            // shared out over the 21 writes.
            const qint64 written = bytesWritten() - before;
            first[row] = median(ms);
            std::printf("  %-6s of the %s message: %.2f ms, %lld bytes written per write\n", field,
                        row ? "10 MB" : "1 KB ", median(ms), (long long)(written / 21));
        }
        std::printf("  %-6s ratio 10 MB / 1 KB: %.2f (goal <= 1.2)\n", field, first[1] / first[0]);
    }
    for (const char* field : {"Read", "Folder", "FullMessage"}) {
        rs->MoveFirst();
        rs->MoveNext();
        // The value is read back from the row, so each Update below stores what is already there.
        // The bytes printed are the total for all 21 writes, not a share per write.
        const Db::Value same = rs->field(field);
        const qint64 before = bytesWritten();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 21; ++i) {
            rs->Edit();
            rs->setField(field, same);
            rs->Update();
        }
        std::printf("  %-11s written unchanged (10 MB message): %.2f ms, %lld bytes written in 21 writes (goal 0)\n",
                    field, double(t.nsecsElapsed()) / 1e6 / 21, (long long)(bytesWritten() - before));
    }
    db->close();
    QFile::remove(path);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The directory and what is left in it are removed when this object is destroyed. It is
    // declared before the database handle, so the handle goes first.
    QTemporaryDir dir(QDir::tempPath() + "/quillet-sbench-XXXXXX");
    if (argc > 2 && QByteArray(argv[1]) == "walk") {
        const int n = QByteArray(argv[2]).toInt();
        const QString path = dir.filePath("walk.qdt");
        makeStore(path, n, 1024);
        auto db = Db::Database::open(path, Password);
        // This goes out just before the walk, so a system call trace shows where filling the store
        // ends and the walk begins.
        std::fprintf(stderr, "walking\n");
        QElapsedTimer t;
        t.start();
        walkFinds(db, QStringLiteral("not stored"));
        std::printf("walk of %d rows: %.1f ms\n", n, double(t.nsecsElapsed()) / 1e6);
        return 0;
    }
    for (int stored : {0, 10000, 100000})
        duplicateCheck(dir.path(), stored);
    flagWrites(dir.path());
    return 0;
}
