// Salvage of a damaged file: what still reads, copied into a new one. One
// connection reads the damaged file statement by statement, so a damaged page
// fails only the statement that met it; another writes the new file in one
// transaction.
#include "platform/db/Database.h"
#include "platform/db/KeyMaterial.h"

#include "base/ErrorNumbers.h"

#include <sqlcipher/sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace Db {

namespace {

const QByteArray kPlain("SQLite format 3\0", 16);
constexpr qint64 kPage = 1024; // SQLCipher 3's page size
const QString kMemo = QStringLiteral("__memo_");

QByteArray quoteId(const QString& id)
{
    QString s = id;
    s.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return '"' + s.toUtf8() + '"';
}

class Statement {
public:
    Statement(sqlite3* db, const QByteArray& sql) { rc_ = sqlite3_prepare_v2(db, sql.constData(), -1, &st_, nullptr); }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return rc_ == SQLITE_OK; }
    sqlite3_stmt* get() const { return st_; }
    int step() { return sqlite3_step(st_); }
    void reset() { sqlite3_reset(st_); }
    QString text(int col) const
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st_, col)), sqlite3_column_bytes(st_, col));
    }

private:
    sqlite3_stmt* st_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
    int exec(const QByteArray& sql) const { return sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr); }
    QString error() const { return QString::fromUtf8(sqlite3_errmsg(db)); }
};

[[noreturn]] void cannotSalvage(const QString& path, const QString& why)
{
    throw AppError(ErrNo::DbCorrupt, QStringLiteral("The database '%1' is damaged and cannot be repaired (%2).").arg(path, why));
}

void connect(Connection& c, const QString& path, const QByteArray& key, int flags)
{
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &c.db, flags, nullptr) != SQLITE_OK)
        cannotSalvage(path, c.error());
    if (!key.isEmpty())
        sqlite3_key(c.db, key.constData(), int(key.size()));
}

// Copies the rows of `table` that read, in rowid order, from `from` into the same
// table of `to`. A read that fails is passed over: the first rowid beyond it from
// which reading works again is found by probing further and further ahead, then
// narrowing down. Returns how many rows were copied; a failing write throws.
qint64 copyRows(const Connection& from, const Connection& to, const QString& table, const QString& dst)
{
    Statement read(from.db, "SELECT rowid, * FROM main." + quoteId(table) + " WHERE rowid > ?1 ORDER BY rowid");
    Statement probe(from.db, "SELECT rowid FROM main." + quoteId(table) + " WHERE rowid >= ?1 ORDER BY rowid LIMIT 1");
    if (!read.ok() || !probe.ok())
        return 0;
    const int columns = sqlite3_column_count(read.get()) - 1;
    QByteArray values = "?";
    for (int c = 1; c < columns; ++c)
        values += ",?";
    Statement write(to.db, "INSERT INTO main." + quoteId(table) + " VALUES (" + values + ")");
    if (!write.ok())
        cannotSalvage(dst, to.error());
    // 1: a row at or after `at` (in *found), 0: none, -1: unreadable.
    const auto readsFrom = [&](qint64 at, qint64* found) {
        probe.reset();
        sqlite3_bind_int64(probe.get(), 1, at);
        const int rc = probe.step();
        if (rc == SQLITE_ROW)
            *found = sqlite3_column_int64(probe.get(), 0);
        probe.reset();
        return rc == SQLITE_ROW ? 1 : (rc == SQLITE_DONE ? 0 : -1);
    };
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    qint64 copied = 0;
    qint64 last = 0;   // the table's rows (ours start at 1) after this one are still to copy
    qint64 floor = 0;  // probes start beyond this
    for (;;) {
        read.reset();
        sqlite3_bind_int64(read.get(), 1, last);
        int rc;
        const qint64 before = last;
        while ((rc = read.step()) == SQLITE_ROW) {
            last = sqlite3_column_int64(read.get(), 0);
            sqlite3_reset(write.get());
            for (int c = 0; c < columns; ++c)
                sqlite3_bind_value(write.get(), c + 1, sqlite3_column_value(read.get(), c + 1));
            if (sqlite3_step(write.get()) != SQLITE_DONE)
                cannotSalvage(dst, to.error());
            ++copied;
        }
        read.reset();
        if (rc == SQLITE_DONE)
            return copied;
        // Where a read that got nowhere began, the search starts beyond.
        floor = last == before ? std::max(floor, last) + 1 : last;
        qint64 bad = floor, step = 1, at = 0, found = 0;
        int r = -1;
        for (;;) {
            if (bad > kMax - step)
                return copied;
            at = bad + step;
            r = readsFrom(at, &found);
            if (r >= 0)
                break;
            bad = at;
            step = step > kMax / 2 ? kMax : step * 2;
        }
        for (qint64 lo = bad, hi = at; hi - lo > 1;) {
            const qint64 mid = lo + (hi - lo) / 2;
            qint64 f = 0;
            const int m = readsFrom(mid, &f);
            if (m >= 0) {
                hi = mid;
                r = m;
                found = f;
            } else {
                lo = mid;
            }
        }
        if (r == 0)
            return copied;
        last = found - 1;
    }
}

} // namespace

QHash<QString, qint64> Database::salvage(const QString& srcPath, const QString& dstPath, const QString& password)
{
    const QString src = QFileInfo(srcPath).absoluteFilePath();
    const QString dst = QFileInfo(dstPath).absoluteFilePath();
    if (!QFileInfo(src).isFile())
        throw AppError(ErrNo::DbFileNotFound, QStringLiteral("Could not find file '%1'.").arg(src));
    if (QFileInfo::exists(dst))
        throw AppError(ErrNo::FileAlreadyExists, QStringLiteral("File '%1' already exists.").arg(dst));
    QByteArray head;
    {
        QFile f(src);
        if (f.open(QIODevice::ReadOnly))
            head = f.read(kPlain.size());
    }
    const bool plain = head == kPlain;
    const QByteArray key = plain ? QByteArray() : detail::keyMaterial(password);

    // A file cut short is read up to its last whole page, from a copy.
    QString readFrom = src;
    QTemporaryFile whole(dst + QStringLiteral(".XXXXXX"));
    const qint64 size = QFileInfo(src).size();
    if (size % kPage != 0) {
        QFile in(src);
        if (!in.open(QIODevice::ReadOnly) || !whole.open())
            cannotSalvage(src, QStringLiteral("it cannot be read"));
        qint64 left = size - size % kPage;
        while (left > 0) {
            const QByteArray chunk = in.read(std::min<qint64>(left, 1 << 20));
            if (chunk.isEmpty() || whole.write(chunk) != chunk.size())
                cannotSalvage(src, QStringLiteral("it cannot be read"));
            left -= chunk.size();
        }
        whole.flush();
        readFrom = whole.fileName();
    }

    QHash<QString, qint64> copied;
    bool made = false;
    try {
        Connection from;
        connect(from, readFrom, key, SQLITE_OPEN_READONLY);
        sqlite3_busy_timeout(from.db, 5000);
        // Lets a file shorter than its header says be read up to where it ends.
        from.exec("PRAGMA writable_schema = ON");
        struct Entry {
            QString type, name, sql;
        };
        QList<Entry> schema;
        {
            Statement q(from.db, "SELECT type, name, sql FROM main.sqlite_master WHERE sql IS NOT NULL"
                                 " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
            int rc = q.ok() ? SQLITE_ROW : SQLITE_ERROR;
            while (q.ok() && (rc = q.step()) == SQLITE_ROW)
                schema.append({q.text(0), q.text(1), q.text(2)});
            if (rc != SQLITE_DONE)
                cannotSalvage(src, from.error());
        }
        qint64 userVersion = 0;
        {
            Statement q(from.db, "PRAGMA main.user_version");
            if (q.ok() && q.step() == SQLITE_ROW)
                userVersion = sqlite3_column_int64(q.get(), 0);
        }

        Connection to;
        // Made empty and owner-only before the engine writes into it.
        const int fd = ::open(QFile::encodeName(dst).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            cannotSalvage(dst, QStringLiteral("it cannot be made"));
        ::close(fd);
        made = true;
        connect(to, dst, key, SQLITE_OPEN_READWRITE);
        if (to.exec("BEGIN") != SQLITE_OK)
            cannotSalvage(dst, to.error());
        const auto run = [&](const QByteArray& sql) {
            if (to.exec(sql) != SQLITE_OK)
                cannotSalvage(dst, to.error());
        };
        run("PRAGMA user_version = " + QByteArray::number(userVersion));
        for (const Entry& e : std::as_const(schema))
            if (e.type == QLatin1String("table"))
                run(e.sql.toUtf8());
        for (const Entry& e : std::as_const(schema))
            if (e.type == QLatin1String("table"))
                copied.insert(e.name, copyRows(from, to, e.name, dst));
        // A memo without its row is nobody's; a row that lost its memo reads Null there.
        for (const Entry& e : std::as_const(schema)) {
            if (e.type != QLatin1String("table") || !e.name.startsWith(kMemo))
                continue;
            const QString owner = e.name.mid(kMemo.size());
            if (copied.contains(owner))
                run("DELETE FROM " + quoteId(e.name) + " WHERE rowid NOT IN (SELECT rowid FROM " + quoteId(owner) + ")");
        }
        // Table order is never reused: the sequence as it was, where it still reads.
        {
            Statement q(from.db, "SELECT name, seq FROM main.sqlite_sequence");
            Statement set(to.db, "UPDATE main.sqlite_sequence SET seq = max(seq, ?2) WHERE name = ?1");
            while (q.ok() && set.ok() && q.step() == SQLITE_ROW) {
                set.reset();
                sqlite3_bind_value(set.get(), 1, sqlite3_column_value(q.get(), 0));
                sqlite3_bind_int64(set.get(), 2, sqlite3_column_int64(q.get(), 1));
                set.step();
            }
        }
        for (const Entry& e : std::as_const(schema))
            if (e.type == QLatin1String("index"))
                run(e.sql.toUtf8());
        run("COMMIT");
        Statement check(to.db, "PRAGMA integrity_check");
        if (!check.ok() || check.step() != SQLITE_ROW || check.text(0) != QLatin1String("ok"))
            cannotSalvage(dst, QStringLiteral("the copy does not check"));
    } catch (...) {
        if (made)
            QFile::remove(dst);
        throw;
    }
    return copied;
}

} // namespace Db
