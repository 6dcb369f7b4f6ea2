// Repair and compaction: every table copied into a new file, indexes built anew.
#include "platform/db/DatabasePrivate.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace Db {

void DatabaseImpl::attachTarget(const QString& target, const QByteArray& key)
{
    // Path and key are bound, not pasted into the SQL, so a quote in the path needs no escaping.
    Query q(*this, QByteArray("ATTACH DATABASE ?1 AS ") + kTargetSchema + " KEY ?2");
    q.bindText(1, target);
    q.bindBlob(2, key);
    q.run();
}

// The result is ignored, so a detach during cleanup cannot replace the error being reported.
void DatabaseImpl::detachTarget() { sqlite3_exec(db, (QByteArray("DETACH DATABASE ") + kTargetSchema).constData(), nullptr, nullptr, nullptr); }

namespace {

// A sound file yields the single row "ok", a damaged one a row per problem, so the whole list is
// compared. An engine error during the check also counts as damage.
bool integrityOk(DatabaseImpl& d)
{
    try {
        Query q(d, "PRAGMA integrity_check");
        QStringList lines;
        while (q.next())
            lines << q.text(0);
        return lines == QStringList{QStringLiteral("ok")};
    } catch (const AppError&) {
        return false;
    }
}

// Copies every table into the attached target, then builds the indexes anew from
// the copied rows, so a damaged index does not stop the copy.
void rebuildInto(DatabaseImpl& d, const QString& target, const QByteArray& key)
{
    d.attachTarget(target, key);
    const QByteArray schema = QByteArray(kTargetSchema) + '.';
    try {
        d.exec("BEGIN");
        QList<QPair<QString, QString>> tables;
        QStringList indexes;
        {
            // Automatic indexes have no sql and are left out; the underscore is escaped because
            // LIKE takes a bare one as any character. The lists are filled first, so this
            // statement is reset before the schema is written.
            Query q(d, "SELECT type, name, sql FROM main.sqlite_master WHERE sql IS NOT NULL"
                       " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
            while (q.next()) {
                if (q.text(0) == QLatin1String("table"))
                    tables.append({q.text(1), q.text(2)});
                else if (q.text(0) == QLatin1String("index"))
                    indexes << q.text(2);
            }
        }
        const QString createTable = QStringLiteral("CREATE TABLE ");
        for (const auto& [name, sql] : tables) {
            if (!sql.startsWith(createTable, Qt::CaseInsensitive))
                continue;
            // The target's name goes in after the 13 characters of "CREATE TABLE ": CREATE TABLE a
            // (x) becomes CREATE TABLE quillet_target.a (x).
            d.exec("CREATE TABLE " + schema + sql.mid(createTable.size()).toUtf8());
            d.exec("INSERT INTO " + schema + quoteId(name) + " SELECT * FROM main." + quoteId(name));
        }
        bool hasSequence = false;
        {
            Query q(d, "SELECT 1 FROM main.sqlite_master WHERE name = 'sqlite_sequence'");
            hasSequence = q.next();
        }
        if (hasSequence) {
            // The inserts above set the counters only from the rows still present. If key 10 was
            // given out but 7 is the highest left, the next row would get 8; the source's own
            // counter makes it 11.
            d.exec("DELETE FROM " + schema + "sqlite_sequence");
            d.exec("INSERT INTO " + schema + "sqlite_sequence SELECT * FROM main.sqlite_sequence");
        }
        const QString createIndex = QStringLiteral("CREATE INDEX ");
        const QString createUnique = QStringLiteral("CREATE UNIQUE INDEX ");
        for (const QString& sql : std::as_const(indexes)) {
            // Only the index name takes the schema; SQLite looks for the table after ON in the
            // same one. Duplicates among the copied rows make a unique index fail, which undoes
            // the whole copy.
            if (sql.startsWith(createIndex, Qt::CaseInsensitive))
                d.exec("CREATE INDEX " + schema + sql.mid(createIndex.size()).toUtf8());
            else if (sql.startsWith(createUnique, Qt::CaseInsensitive))
                d.exec("CREATE UNIQUE INDEX " + schema + sql.mid(createUnique.size()).toUtf8());
        }
        d.exec("COMMIT");
    } catch (...) {
        // Rolled back first, since a database with an open transaction cannot be detached.
        sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
        d.detachTarget();
        throw;
    }
    d.detachTarget();
}

// QFile::rename refuses an existing target; on POSIX systems std::rename replaces it in one step.
bool renameOver(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

// The original keeps its place until a rebuilt copy has passed the same check. A file that connect
// cannot open is not rebuilt at all.
void Database::repair(const QString& path, const QString& password)
{
    const QString abs = absolutePath(path);
    ConnectOptions o;
    o.exclusive = true;
    o.canAttachNew = true;
    o.convert = false;
    std::shared_ptr<DatabaseImpl> d = connect(abs, password, o);
    if (integrityOk(*d))
        return;

    const QString rebuilt = abs + QStringLiteral(".rebuild");
    // ATTACH would open a leftover copy, and its tables would collide with the new ones.
    QFile::remove(rebuilt);
    const auto cannotRepair = [&] {
        QFile::remove(rebuilt);
        fail(ErrNo::DbCorrupt, QStringLiteral("The database '%1' is damaged and cannot be repaired.").arg(abs));
    };
    try {
        rebuildInto(*d, rebuilt, d->plain ? QByteArray() : keyMaterial(password));
    } catch (const AppError&) {
        d->close();
        cannotRepair();
    }
    // Gives up the lock and the register entry before the file is replaced.
    d->close();
    try {
        ConnectOptions check;
        check.exclusive = true;
        check.convert = false;
        std::shared_ptr<DatabaseImpl> r = connect(rebuilt, password, check);
        // This throw is caught just below, where cannotRepair runs again once r has closed the
        // copy, and raises the same error.
        if (!integrityOk(*r))
            cannotRepair();
    } catch (const AppError&) {
        cannotRepair();
    }
    if (!renameOver(rebuilt, abs)) {
        QFile::remove(rebuilt);
        fail(ErrNo::PathFileAccess, QStringLiteral("Could not replace '%1' with its repaired copy.").arg(abs));
    }
}

void Database::compact(const QString& src, const QString& dst, const QString& password)
{
    const QString absSrc = absolutePath(src);
    const QString absDst = absolutePath(dst);
    if (!QFileInfo(absSrc).isFile())
        fileNotFound(absSrc);
    // Checked before the attach creates the file, so the removals below do not take away one found
    // here.
    if (QFileInfo::exists(absDst))
        fail(ErrNo::FileAlreadyExists, QStringLiteral("File '%1' already exists.").arg(absDst));
    ConnectOptions o;
    o.exclusive = true;
    o.canAttachNew = true;
    o.convert = false;
    std::shared_ptr<DatabaseImpl> d = connect(absSrc, password, o);
    try {
        d->attachTarget(absDst, d->plain ? QByteArray() : keyMaterial(password));
    } catch (...) {
        QFile::remove(absDst);
        throw;
    }
    try {
        // sqlcipher_export writes the schema and the rows afresh, ids (and so table
        // order) included, under the key of the attached target.
        Query q(*d, QByteArray("SELECT sqlcipher_export('") + kTargetSchema + "')");
        q.run();
    } catch (...) {
        // The query has been reset by now, so its statement no longer keeps the target from being
        // detached.
        d->detachTarget();
        d->close();
        QFile::remove(absDst);
        throw;
    }
    d->detachTarget();
    d->close();
}

} // namespace Db
