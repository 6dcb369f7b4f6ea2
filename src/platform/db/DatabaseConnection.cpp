// Connecting to a file, the open-file register, statements, grouped commits and
// transactions.
#include "platform/db/DatabasePrivate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace Db {

namespace {

// The process-wide register of open files.
struct OpenFile {
    int count = 0;
    bool exclusive = false;
    // Counts the writes of every connection of this process to the file, so that
    // the others see them at once without asking the file.
    ChangeCounter changes = std::make_shared<std::atomic<quint64>>(0);
};
struct OpenFiles {
    std::mutex mutex;
    QHash<QString, OpenFile> files;
};
// Never destroyed: connections held in static variables close after other statics go.
OpenFiles& openFiles()
{
    static auto* files = new OpenFiles;
    return *files;
}

} // namespace

ChangeCounter registerOpen(const QString& key, const QString& path, bool exclusive)
{
    OpenFiles& r = openFiles();
    std::lock_guard lock(r.mutex);
    auto it = r.files.find(key);
    if (it != r.files.end() && it->count > 0) {
        if (it->exclusive)
            openedExclusively(path);
        if (exclusive)
            fileInUse(path);
    }
    OpenFile& f = r.files[key];
    f.count += 1;
    f.exclusive = exclusive;
    return f.changes;
}

void unregisterOpen(const QString& key)
{
    OpenFiles& r = openFiles();
    std::lock_guard lock(r.mutex);
    auto it = r.files.find(key);
    if (it == r.files.end())
        return;
    if (--it->count <= 0)
        r.files.erase(it);
}

void ensureCipher()
{
    static std::once_flag checked;
    std::call_once(checked, [] { Database::cipherVersion(); });
}

void DatabaseImpl::close()
{
    if (db) {
        for (RecordsetImpl* c : cursors)
            c->open = false;
        cursors.clear();
        for (sqlite3_stmt* st : std::as_const(statements))
            sqlite3_finalize(st);
        statements.clear();
        plans.clear();
        if (groupOpen && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        groupOpen = grouping = false;
        if (inTrans)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        inTrans = false;
        sqlite3_close_v2(db); // lets go of the file lock
        db = nullptr;
    }
    if (!registerKey.isEmpty())
        unregisterOpen(registerKey);
    registerKey.clear();
}

sqlite3_stmt* DatabaseImpl::statement(const QByteArray& sql)
{
    ensureOpen();
    if (sqlite3_stmt* st = statements.value(sql))
        return st;
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK)
        raise(rc);
    statements.insert(sql, st);
    return st;
}

void DatabaseImpl::exec(const QByteArray& sql)
{
    ensureOpen();
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        raise(rc);
}

void DatabaseImpl::raise(int rc)
{
    const QString message = QString::fromUtf8(sqlite3_errmsg(db));
    if (inTrans && sqlite3_get_autocommit(db)) {
        // The engine rolled the transaction back on its own.
        inTrans = false;
        ++generation;
        markCursorsStale();
    }
    if (groupOpen && sqlite3_get_autocommit(db))
        groupEnded();
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        fileInUse(path);
    case SQLITE_READONLY:
        readOnlyObject();
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        corrupt(path);
    case SQLITE_FULL:
        fail(ErrNo::DbEngine, QStringLiteral("The disk is full."));
    default:
        fail(ErrNo::DbEngine, QStringLiteral("Database engine error: %1").arg(message));
    }
}

void DatabaseImpl::checkExternalChanges(bool now)
{
    if (groupOpen && groupAge.elapsed() >= kGroupMs && !statementsActive()) {
        // Writes of an idle group are not kept waiting; a failure is reported by
        // the next commitGroup.
        try {
            commitPending();
        } catch (const AppError&) {
        }
    }
    bool changed = false;
    if (fileChanges) {
        const quint64 c = fileChanges->load();
        changed = c != seenChanges;
        seenChanges = c;
    }
    // While this connection holds the write lock (its transaction or group), no
    // other can commit.
    const bool locked = (inTrans && !readOnly) || groupOpen;
    if (!exclusive && !locked
        && (now || !sinceForeignCheck.isValid() || sinceForeignCheck.elapsed() >= kForeignCheckMs)) {
        Query q(*this, "PRAGMA data_version");
        const qint64 version = q.next() ? q.integer(0) : 0;
        changed = changed || version != dataVersion;
        dataVersion = version;
        sinceForeignCheck.start();
    }
    if (changed) {
        ++generation;
        markCursorsStale();
    }
}

void DatabaseImpl::openGroup()
{
    if (groupOpen)
        return;
    // The commit of a group lets the server delete the mail it holds: the journal's
    // removal (the commit itself) is synced to the directory too, or a power loss
    // just after could bring the journal back and roll the group back.
    exec("PRAGMA synchronous = EXTRA");
    try {
        exec("BEGIN IMMEDIATE");
    } catch (...) {
        sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
        throw;
    }
    groupOpen = true;
    groupWrites = 0;
    groupAge.start();
}

void DatabaseImpl::commitPending()
{
    if (!groupOpen)
        return;
    const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK && !sqlite3_get_autocommit(db) && ((rc & 0xff) == SQLITE_BUSY || statementsActive())) {
        // Not now (the file is read elsewhere, or a statement is being stepped):
        // the writes stay in the group for a later commit.
        const QString message = QString::fromUtf8(sqlite3_errmsg(db));
        if ((rc & 0xff) == SQLITE_BUSY)
            fileInUse(path);
        fail(ErrNo::DbEngine, QStringLiteral("Database engine error: %1").arg(message));
    }
    if (rc != SQLITE_OK) {
        try {
            raise(rc);
        } catch (...) {
            // Not kept: rolled back, so the file stays as it was before the group;
            // the loss stays on record for commitGroup.
            if (!sqlite3_get_autocommit(db))
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            if (groupOpen)
                groupEnded();
            throw;
        }
    }
    groupOpen = false;
    groupWrites = 0;
    sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
}

void DatabaseImpl::commitGroup(bool reported)
{
    try {
        commitPending();
    } catch (...) {
        if (reported && !groupOpen)
            groupLost = false; // the caller hears of it now
        throw;
    }
    if (groupLost) {
        // Reported until a caller that asked for the commit hears of it.
        if (reported)
            groupLost = false;
        fail(ErrNo::DbEngine, QStringLiteral("Database engine error: the last writes could not be stored."));
    }
}

void DatabaseImpl::groupEnded()
{
    groupOpen = false;
    sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    if (groupWrites > 0)
        groupLost = true;
    groupWrites = 0;
    ++generation;
    markCursorsStale();
}

void DatabaseImpl::markCursorsStale()
{
    for (RecordsetImpl* c : cursors)
        if (c->isTable)
            c->stale = true;
}

std::shared_ptr<DatabaseImpl> connect(const QString& abs, const QString& password, const ConnectOptions& o)
{
    ensureCipher();
    auto d = std::make_shared<DatabaseImpl>();
    d->path = abs;
    d->exclusive = o.exclusive;
    d->readOnly = o.readOnly;

    if (o.create) {
        if (QFileInfo::exists(abs))
            fail(ErrNo::DbAlreadyExists, QStringLiteral("Database already exists."));
        if (!QFileInfo(abs).dir().exists())
            fail(ErrNo::DbInvalidPath, QStringLiteral("'%1' isn't a valid path.").arg(abs));
        d->plain = o.plainNew;
    } else {
        const QFileInfo fi(abs);
        if (!fi.isFile())
            fileNotFound(abs);
        QFile f(abs);
        QByteArray head;
        if (f.open(QIODevice::ReadOnly))
            head = f.read(kPlainHeader.size());
        d->plain = head == kPlainHeader;
        if (!d->plain && (fi.size() == 0 || fi.size() % kCipherPageSize != 0))
            unrecognized(abs);
        if (o.plainOnly && !d->plain)
            invalidPassword();
        const QString key = fi.canonicalFilePath();
        d->fileChanges = registerOpen(key, abs, o.exclusive);
        d->registerKey = key;
    }

    // A connection is used by one thread only (the windows'), so the engine need not
    // take a lock of its own on every call.
    int flags = (o.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    if ((o.create || o.canAttachNew) && !o.readOnly)
        flags |= SQLITE_OPEN_CREATE;
    const bool existed = QFileInfo::exists(abs);
    int rc = sqlite3_open_v2(QFile::encodeName(abs).constData(), &d->db, flags, nullptr);
    // A store made here is its owner's only; the engine gives its journals the same mode.
    if (!existed && QFileInfo::exists(abs))
        QFile::setPermissions(abs, QFile::ReadOwner | QFile::WriteOwner);
    if (rc != SQLITE_OK) {
        const QString message = d->db ? QString::fromUtf8(sqlite3_errmsg(d->db)) : QString();
        sqlite3_close_v2(d->db);
        d->db = nullptr;
        fail(ErrNo::DbEngine, QStringLiteral("Could not open '%1': %2").arg(abs, message));
    }
    if (!d->plain) {
        const QByteArray key = keyMaterial(password);
        rc = sqlite3_key(d->db, key.constData(), int(key.size()));
        if (rc != SQLITE_OK)
            d->raise(rc);
    }
    sqlite3_create_collation_v2(d->db, kCollation, SQLITE_UTF8, nullptr, compareNoCase, nullptr);
    sqlite3_create_function_v2(d->db, kFoldFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, foldFunction,
                               nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(d->db, kOpenProbeTimeoutMs);
    if (o.exclusive)
        d->exec("PRAGMA locking_mode = EXCLUSIVE");

    // The first read checks the key and whether another connection holds the file.
    rc = sqlite3_exec(d->db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    switch (rc) {
    case SQLITE_OK:
        break;
    case SQLITE_NOTADB:
        if (d->plain)
            unrecognized(abs);
        invalidPassword();
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        openedExclusively(abs);
    case SQLITE_CORRUPT:
        corrupt(abs);
    default:
        d->raise(rc);
    }
    if (o.create) {
        // Writes the first page, so the file exists with its header (and key) at once;
        d->exec("PRAGMA user_version = " + QByteArray::number(kLayoutVersion));
        const QString key = QFileInfo(abs).canonicalFilePath();
        d->fileChanges = registerOpen(key, abs, o.exclusive);
        d->registerKey = key;
    }
    if (o.exclusive && !o.readOnly) {
        // Taking the exclusive lock once keeps it until the connection closes.
        rc = sqlite3_exec(d->db, "BEGIN EXCLUSIVE; COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_exec(d->db, "ROLLBACK", nullptr, nullptr, nullptr);
            if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
                fileInUse(abs);
            d->raise(rc);
        }
    }
    sqlite3_busy_timeout(d->db, kBusyTimeoutMs);
    d->exec("PRAGMA cache_size = -8192");
    d->setPassword(password);
    {
        Query q(*d, "PRAGMA data_version");
        if (q.next())
            d->dataVersion = q.integer(0);
        d->sinceForeignCheck.start();
    }
    d->seenChanges = d->fileChanges->load();
    // Only files of ours carry a layout version; others are left as they are.
    if (o.convert && !o.create && !o.readOnly && d->layoutVersion() == 1)
        d->convertLayout();
    return d;
}

Database::Database() = default;
Database::~Database() { close(); }

std::shared_ptr<Database> Database::create(const QString& path, const QString& password, Encryption encryption)
{
    const QString abs = absolutePath(path);
    ConnectOptions o;
    o.create = true;
    o.plainNew = encryption == Encryption::Plain;
    const bool existed = QFileInfo::exists(abs);
    std::shared_ptr<DatabaseImpl> d;
    try {
        d = connect(abs, password, o);
    } catch (...) {
        if (!existed && QFileInfo::exists(abs))
            QFile::remove(abs);
        throw;
    }
    std::shared_ptr<Database> db(new Database());
    db->d = std::move(d);
    return db;
}

std::shared_ptr<Database> Database::open(const QString& path, const QString& password, bool exclusive, bool readOnly)
{
    ConnectOptions o;
    o.exclusive = exclusive;
    o.readOnly = readOnly;
    std::shared_ptr<Database> db(new Database());
    db->d = connect(absolutePath(path), password, o);
    return db;
}

std::shared_ptr<Database> Database::openPlain(const QString& path, bool exclusive)
{
    ConnectOptions o;
    o.exclusive = exclusive;
    o.plainOnly = true;
    std::shared_ptr<Database> db(new Database());
    db->d = connect(absolutePath(path), QString(), o);
    return db;
}

QString Database::cipherVersion()
{
    sqlite3* m = nullptr;
    QString version;
    if (sqlite3_open_v2(":memory:", &m, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m, "PRAGMA cipher_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            version = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(m);
    if (version.isEmpty())
        fail(ErrNo::DbNotCipher,
             QStringLiteral("The database engine is not SQLCipher: it cannot encrypt the program's databases."));
    return version;
}

void Database::close()
{
    if (d)
        d->close();
}

bool Database::isOpen() const { return d && d->db; }

QString Database::path() const { return d ? d->path : QString(); }

void Database::changePassword(const QString& oldPassword, const QString& newPassword)
{
    d->ensureOpen();
    if (d->plain)
        fail(ErrNo::DbEngine, QStringLiteral("The unencrypted database '%1' has no password.").arg(d->path));
    if (!d->passwordMatches(oldPassword))
        invalidPassword();
    if (!d->exclusive)
        fail(ErrNo::DbPasswordShared, QStringLiteral("Can't change password on a shared open database."));
    if (d->readOnly)
        readOnlyObject();
    if (d->inTrans)
        fail(ErrNo::DbEngine, QStringLiteral("The password cannot be changed inside a transaction."));
    d->commitPending();
    const QByteArray key = keyMaterial(newPassword);
    const int rc = sqlite3_rekey(d->db, key.constData(), int(key.size()));
    if (rc != SQLITE_OK)
        d->raise(rc);
    d->wrote();
    d->setPassword(newPassword);
}

void Database::groupWrites()
{
    d->ensureWritable();
    d->grouping = true;
}

void Database::commitGroup()
{
    d->ensureOpen();
    d->grouping = false;
    d->commitGroup(true);
}

void Database::beginTrans()
{
    d->ensureOpen();
    if (d->inTrans)
        fail(ErrNo::DbEngine, QStringLiteral("A transaction is already in progress."));
    d->commitPending(); // the caller's transaction is its own
    d->exec(d->readOnly ? "BEGIN" : "BEGIN IMMEDIATE");
    d->inTrans = true;
}

void Database::commitTrans()
{
    d->ensureOpen();
    if (!d->inTrans)
        fail(ErrNo::DbNoTransaction,
             QStringLiteral("You tried to commit or rollback a transaction without first beginning a transaction."));
    d->exec("COMMIT");
    d->inTrans = false;
    d->wrote();
}

bool Database::inTransaction() const { return d && d->inTrans; }

void Database::rollback()
{
    d->ensureOpen();
    if (!d->inTrans)
        fail(ErrNo::DbNoTransaction,
             QStringLiteral("You tried to commit or rollback a transaction without first beginning a transaction."));
    d->inTrans = false;
    d->exec("ROLLBACK");
    d->wrote();
    d->markCursorsStale();
}

} // namespace Db
