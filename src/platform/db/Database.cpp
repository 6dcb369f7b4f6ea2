// The database engine over SQLCipher. See Database.h for the contract.
//
// Cursors hold the ordered list of the row ids they cover and never keep a
// statement open between calls, so no connection holds a file lock while idle
// (except an exclusive one, on purpose). Field values are read on demand and
// cached per row, or read for all of a cursor's rows in one go. The cache, and
// the id lists of table cursors, are renewed when another connection wrote: one
// of this process (a shared counter per file, seen at once) or of another process
// (PRAGMA data_version, asked now and then).
#include "platform/db/Database.h"

#include "app/ErrorNumbers.h"

#include <sqlcipher/sqlite3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace Db {

namespace {

// The hidden column that holds table order (never reused: AUTOINCREMENT).
const QString kRowColumn = QStringLiteral("__row");
constexpr char kCollation[] = "QUILLET_NOCASE";
const QString kIndexPrefix = QStringLiteral("quillet_idx_");
constexpr char kTargetSchema[] = "quillet_target";
const QByteArray kPlainHeader("SQLite format 3\0", 16);
// SQLCipher 3's page size: an encrypted file is always a whole number of pages.
constexpr qint64 kCipherPageSize = 1024;
constexpr int kBusyTimeoutMs = 5000;
// How long an open waits for a lock before it takes the file as held exclusively.
constexpr int kOpenProbeTimeoutMs = 1000;

// Declared type words; SMALLINT has integer and the two others text affinity.
constexpr char kTypeInteger[] = "SMALLINT";
constexpr char kTypeText[] = "TEXT";
constexpr char kTypeMemo[] = "LONGTEXT";
constexpr char kAllowZeroLength[] = "ALLOWZEROLENGTH";
// Memo columns are stored after the others, so that reading the short fields of a
// row never walks a long text's overflow pages; ORDINALn gives a memo's position
// in the field order (n counted from 0) when its place differs.
constexpr char kOrdinal[] = "ORDINAL";

[[noreturn]] void fail(int32_t number, const QString& description) { throw AppError(number, description); }

QString absolutePath(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

[[noreturn]] void fileNotFound(const QString& path)
{
    fail(ErrNo::DbFileNotFound, QStringLiteral("Could not find file '%1'.").arg(path));
}
[[noreturn]] void openedExclusively(const QString& path)
{
    fail(ErrNo::DbOpenedExclusively,
         QStringLiteral("The database '%1' is opened exclusively by another user. Try again when it is available.")
             .arg(path));
}
[[noreturn]] void fileInUse(const QString& path)
{
    fail(ErrNo::DbFileInUse, QStringLiteral("Could not use '%1'; file already in use.").arg(path));
}
[[noreturn]] void invalidPassword() { fail(ErrNo::DbInvalidPassword, QStringLiteral("Not a valid password.")); }
[[noreturn]] void unrecognized(const QString& path)
{
    fail(ErrNo::DbUnrecognized, QStringLiteral("Unrecognized database format '%1'.").arg(path));
}
[[noreturn]] void corrupt(const QString& path)
{
    fail(ErrNo::DbCorrupt, QStringLiteral("The database '%1' is damaged.").arg(path));
}
[[noreturn]] void noCurrentRecord() { fail(ErrNo::DbNoCurrentRecord, QStringLiteral("No current record.")); }
[[noreturn]] void recordDeleted() { fail(ErrNo::DbRecordDeleted, QStringLiteral("Record is deleted.")); }
[[noreturn]] void closedObject() { fail(ErrNo::DbClosed, QStringLiteral("Object invalid or no longer set.")); }
[[noreturn]] void itemNotFound() { fail(ErrNo::DbItemNotFound, QStringLiteral("Item not found in this collection.")); }
[[noreturn]] void readOnlyObject()
{
    fail(ErrNo::DbReadOnly, QStringLiteral("Cannot update. Database or object is read-only."));
}
[[noreturn]] void updateWithoutEdit()
{
    fail(ErrNo::DbUpdateWithoutEdit, QStringLiteral("Update or CancelUpdate without AddNew or Edit."));
}

// Identifiers cannot be bound; this is SQL's own quoting for them.
QByteArray quoteId(const QString& id)
{
    QString s = id;
    s.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return '"' + s.toUtf8() + '"';
}

// Every password, the empty one included, becomes a non-empty passphrase:
// SQLCipher would leave a file unencrypted for an empty key.
QByteArray keyMaterial(const QString& password) { return QByteArrayLiteral("quillet-db:") + password.toUtf8(); }

// Text comparison without regard to case for all of Unicode (Qt's case folding),
// with a fast path for the ASCII prefix. Used by queries and by their indexes.
int compareNoCase(void*, int n1, const void* p1, int n2, const void* p2)
{
    const auto* a = static_cast<const unsigned char*>(p1);
    const auto* b = static_cast<const unsigned char*>(p2);
    const int m = std::min(n1, n2);
    int i = 0;
    for (; i < m; ++i) {
        unsigned ca = a[i], cb = b[i];
        if ((ca | cb) & 0x80)
            break;
        if (ca >= 'A' && ca <= 'Z')
            ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z')
            cb += 'a' - 'A';
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (i == m)
        return n1 < n2 ? -1 : (n1 > n2 ? 1 : 0);
    const QString ra = QString::fromUtf8(reinterpret_cast<const char*>(a + i), n1 - i);
    const QString rb = QString::fromUtf8(reinterpret_cast<const char*>(b + i), n2 - i);
    const int c = QString::compare(ra, rb, Qt::CaseInsensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

QByteArray columnSql(const FieldDef& f, int ordinal = -1)
{
    const QByteArray c = quoteId(f.name);
    if (f.type == FieldType::Integer)
        return c + ' ' + kTypeInteger + " CHECK (" + c + " IS NULL OR (typeof(" + c + ") = 'integer' AND " + c
               + " BETWEEN -32768 AND 32767))";
    QByteArray type = f.type == FieldType::Memo ? kTypeMemo : kTypeText;
    if (ordinal >= 0)
        type += ' ' + QByteArray(kOrdinal) + QByteArray::number(ordinal);
    if (f.allowZeroLength)
        return c + ' ' + type + ' ' + kAllowZeroLength;
    return c + ' ' + type + " CHECK (" + c + " IS NULL OR " + c + " <> '')";
}

FieldDef fieldFromDeclaration(const QString& name, const QString& declared, int* ordinal)
{
    const QStringList words = declared.toUpper().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString base = words.value(0);
    *ordinal = -1;
    for (const QString& w : words) {
        bool ok = false;
        const int n = w.startsWith(QLatin1String(kOrdinal)) ? w.mid(int(strlen(kOrdinal))).toInt(&ok) : -1;
        if (ok && n >= 0)
            *ordinal = n;
    }
    FieldDef f{name, FieldType::Text, false};
    if (base == QLatin1String(kTypeInteger))
        f.type = FieldType::Integer;
    else if (base == QLatin1String(kTypeMemo))
        f.type = FieldType::Memo;
    else if (base == QLatin1String(kTypeText))
        f.type = FieldType::Text;
    else {
        // A column another program made: its affinity decides, and nothing refuses empty text.
        f.type = base.contains(QLatin1String("INT")) ? FieldType::Integer : FieldType::Text;
        f.allowZeroLength = f.type != FieldType::Integer;
        return f;
    }
    f.allowZeroLength = f.type != FieldType::Integer && words.contains(QLatin1String(kAllowZeroLength));
    return f;
}

// Integer field values: whole numbers in the 16-bit range; fractions round half to even.
bool toInteger(const Value& v, qint64& out)
{
    bool ok = false;
    const int type = v.typeId();
    if (type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::QString) {
        double x = 0;
        if (type == QMetaType::QString) {
            const QString s = v.toString().trimmed();
            out = s.toLongLong(&ok);
            if (ok)
                return true;
            x = s.toDouble(&ok);
        } else {
            x = v.toDouble(&ok);
        }
        if (!ok || !std::isfinite(x))
            return false;
        x = std::nearbyint(x);
        if (x < -1e18 || x > 1e18) {
            out = x < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
            return true;
        }
        out = qint64(x);
        return true;
    }
    out = v.toLongLong(&ok);
    return ok;
}

// ---- process-wide register of open files ----

using ChangeCounter = std::shared_ptr<std::atomic<quint64>>;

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

// How often a shared connection asks the file whether another process wrote to it.
constexpr qint64 kForeignCheckMs = 250;

void ensureCipher()
{
    static std::once_flag checked;
    std::call_once(checked, [] { Database::cipherVersion(); });
}

} // namespace

// ---- TableDef ----

TableDef& TableDef::allowZeroLength(const QString& field, bool allow)
{
    const int i = indexOf(field);
    if (i < 0)
        itemNotFound();
    fields[i].allowZeroLength = allow;
    return *this;
}

int TableDef::indexOf(const QString& field) const
{
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// ---- connection ----

struct DatabaseImpl {
    sqlite3* db = nullptr;
    QString path;        // absolute
    QString registerKey; // canonical path while registered
    bool exclusive = false;
    bool readOnly = false;
    bool plain = false;
    bool inTrans = false;
    QByteArray passwordSalt, passwordHash;
    quint64 generation = 1; // changes whenever stored rows may have changed
    ChangeCounter fileChanges;
    quint64 seenChanges = 0;
    qint64 dataVersion = 0;
    QElapsedTimer sinceForeignCheck;
    QHash<QByteArray, sqlite3_stmt*> statements;
    std::vector<RecordsetImpl*> cursors;

    ~DatabaseImpl() { close(); }

    void close();
    void ensureOpen() const
    {
        if (!db)
            closedObject();
    }
    void ensureWritable() const
    {
        ensureOpen();
        if (readOnly)
            readOnlyObject();
    }
    sqlite3_stmt* statement(const QByteArray& sql);
    void exec(const QByteArray& sql);
    [[noreturn]] void raise(int rc);
    void checkExternalChanges();
    void wrote()
    {
        ++generation;
        if (fileChanges)
            seenChanges = ++*fileChanges;
    }
    void markCursorsStale();
    QString resolveTable(const QString& name);
    // The field list in field order; `physical` receives each field's column position.
    TableDef readDef(const QString& table, QList<int>* physical = nullptr);
    void ensureIndex(const QString& table, const FieldDef& f);
    void rowInserted(const QString& table, qint64 id, RecordsetImpl* by);
    void rowDeleted(const QString& table, qint64 id, RecordsetImpl* by);
    void attachTarget(const QString& target, const QByteArray& key);
    void detachTarget();
    void setPassword(const QString& password)
    {
        passwordSalt.resize(16);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(passwordSalt.data()), 4);
        passwordHash = QCryptographicHash::hash(passwordSalt + password.toUtf8(), QCryptographicHash::Sha256);
    }
    bool passwordMatches(const QString& password) const
    {
        return QCryptographicHash::hash(passwordSalt + password.toUtf8(), QCryptographicHash::Sha256) == passwordHash;
    }
};

// A cached statement in use: bound, stepped, and always reset afterwards so that
// it holds no lock once the call is over.
class Query {
public:
    Query(DatabaseImpl& d, const QByteArray& sql) : d_(d), st_(d.statement(sql)) {}
    ~Query()
    {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    void bindNull(int i) { sqlite3_bind_null(st_, i); }
    void bindInt(int i, qint64 v) { sqlite3_bind_int64(st_, i, v); }
    void bindText(int i, const QString& v)
    {
        const QByteArray u = v.toUtf8();
        sqlite3_bind_text(st_, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
    }
    void bindBlob(int i, const QByteArray& v)
    {
        if (v.isEmpty())
            sqlite3_bind_zeroblob(st_, i, 0);
        else
            sqlite3_bind_blob(st_, i, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    void bindValue(int i, const Value& v, FieldType type)
    {
        if (isNull(v))
            bindNull(i);
        else if (type == FieldType::Integer)
            bindInt(i, v.toLongLong());
        else
            bindText(i, v.toString());
    }
    bool next()
    {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        d_.raise(rc);
    }
    // Ready to be stepped again with new bindings.
    void reset() { sqlite3_reset(st_); }
    void run()
    {
        while (next()) {
        }
    }
    qint64 integer(int col) const { return sqlite3_column_int64(st_, col); }
    QString text(int col) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
        return QString::fromUtf8(p, sqlite3_column_bytes(st_, col));
    }
    Value value(int col, FieldType type) const
    {
        const int t = sqlite3_column_type(st_, col);
        if (t == SQLITE_NULL)
            return Value();
        if (type == FieldType::Integer) {
            if (t == SQLITE_INTEGER)
                return Value(int(sqlite3_column_int(st_, col)));
            bool ok = false;
            const int n = text(col).toInt(&ok);
            return ok ? Value(n) : Value(text(col));
        }
        return Value(text(col));
    }

private:
    DatabaseImpl& d_;
    sqlite3_stmt* st_;
};

struct RecordsetImpl {
    std::shared_ptr<DatabaseImpl> db;
    bool open = true;
    bool isTable = true;
    TableDef def;
    std::vector<qint64> ids; // row ids in table order
    bool stale = false;      // a table cursor reloads its ids before the next use

    // Deleted: the current row was deleted through this cursor; no current row.
    enum class Pos { BOF, EOF_, Row, Deleted } pos = Pos::BOF;
    qint64 cur = 0;

    enum class Mode { None, Add, Edit } mode = Mode::None;
    qint64 editId = 0;
    QList<Value> buffer;
    QList<bool> dirty;

    qint64 cacheId = -1;
    quint64 cacheGeneration = 0;
    QList<Value> cache;
    QList<bool> cached;
    // Each field's column position. A row's fields are read in groups, each group
    // with one statement made on its first use by the cursor: the fields stored
    // before the first memo, the other short fields (appended later, so stored after
    // the memos), the memos. Reading a short field then never decodes a long text.
    QList<int> physical;
    struct ReadGroup {
        QList<int> fields;
        QByteArray sql;
    };
    QList<ReadGroup> groups;
    QList<int> groupOf; // per field

    ~RecordsetImpl() { detach(); }

    void detach()
    {
        if (open && db) {
            auto& v = db->cursors;
            v.erase(std::remove(v.begin(), v.end(), this), v.end());
        }
        open = false;
    }
    void ensureOpen() const
    {
        if (!open || !db || !db->db)
            closedObject();
    }
    void sync()
    {
        db->checkExternalChanges();
        if (stale)
            reload();
    }
    void reload()
    {
        Query q(*db, "SELECT " + quoteId(kRowColumn) + " FROM " + quoteId(def.name));
        ids.clear();
        while (q.next())
            ids.push_back(q.integer(0));
        std::sort(ids.begin(), ids.end());
        stale = false;
    }
    void setUp()
    {
        int firstMemoColumn = std::numeric_limits<int>::max();
        for (int i = 0; i < def.fieldCount(); ++i)
            if (def.fields[i].type == FieldType::Memo)
                firstMemoColumn = std::min(firstMemoColumn, physical.value(i));
        groups = QList<ReadGroup>(3);
        groupOf = QList<int>(def.fieldCount());
        for (int i = 0; i < def.fieldCount(); ++i) {
            const int g = def.fields[i].type == FieldType::Memo ? 2 : (physical.value(i) < firstMemoColumn ? 0 : 1);
            groupOf[i] = g;
            groups[g].fields << i;
        }
        pos = ids.empty() ? Pos::BOF : Pos::Row;
        if (!ids.empty())
            cur = ids.front();
    }
    bool listed(qint64 id) const { return std::binary_search(ids.begin(), ids.end(), id); }
    qint64 lowerIndex(qint64 id) const { return std::lower_bound(ids.begin(), ids.end(), id) - ids.begin(); }
    qint64 upperIndex(qint64 id) const { return std::upper_bound(ids.begin(), ids.end(), id) - ids.begin(); }
    bool bof() const { return pos == Pos::BOF || (pos == Pos::EOF_ && ids.empty()); }
    bool eof() const { return pos == Pos::EOF_ || (pos == Pos::BOF && ids.empty()); }
    void goToIndex(qint64 i)
    {
        if (i < 0)
            pos = Pos::BOF;
        else if (i >= qint64(ids.size()))
            pos = Pos::EOF_;
        else {
            pos = Pos::Row;
            cur = ids[size_t(i)];
        }
    }
    // The current row for reading or writing it.
    qint64 currentRow() const
    {
        if (pos != Pos::Row)
            noCurrentRecord();
        if (isTable && !listed(cur))
            recordDeleted();
        return cur;
    }
    bool hasListedRow() const { return pos == Pos::Row && listed(cur); }
    void checkIndex(int i) const
    {
        if (i < 0 || i >= def.fieldCount())
            itemNotFound();
    }
    int fieldIndex(const QString& name) const
    {
        const int i = def.indexOf(name);
        if (i < 0)
            itemNotFound();
        return i;
    }
    void prepareMove()
    {
        ensureOpen();
        sync();
        mode = Mode::None; // moving drops a pending AddNew or Edit
    }

    QByteArray columnList(const QList<int>& fields) const
    {
        QByteArray list;
        for (int f : fields)
            list += (list.isEmpty() ? "" : ", ") + quoteId(def.fields[f].name);
        return list;
    }

    Value stored(qint64 id, int index);
    QList<QList<Value>> storedColumns(const QList<int>& fields);
    Value convertForField(int index, const Value& v) const;
};

void DatabaseImpl::close()
{
    if (db) {
        for (RecordsetImpl* c : cursors)
            c->open = false;
        cursors.clear();
        for (sqlite3_stmt* st : std::as_const(statements))
            sqlite3_finalize(st);
        statements.clear();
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

void DatabaseImpl::checkExternalChanges()
{
    bool changed = false;
    if (fileChanges) {
        const quint64 c = fileChanges->load();
        changed = c != seenChanges;
        seenChanges = c;
    }
    if (!exclusive && (!sinceForeignCheck.isValid() || sinceForeignCheck.elapsed() >= kForeignCheckMs)) {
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

void DatabaseImpl::markCursorsStale()
{
    for (RecordsetImpl* c : cursors)
        if (c->isTable)
            c->stale = true;
}

QString DatabaseImpl::resolveTable(const QString& name)
{
    Query q(*this, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE"
                   " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    q.bindText(1, name);
    if (!q.next())
        fail(ErrNo::DbItemNotFound, QStringLiteral("Could not find table '%1'.").arg(name));
    return q.text(0);
}

TableDef DatabaseImpl::readDef(const QString& table, QList<int>* physical)
{
    struct Column {
        FieldDef field;
        int position;
        int ordinal;
    };
    QList<Column> columns;
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = "PRAGMA table_info(" + quoteId(table) + ")";
    int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK)
        raise(rc);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        const QString type = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
        if (name.compare(kRowColumn, Qt::CaseInsensitive) == 0)
            continue;
        Column c;
        c.field = fieldFromDeclaration(name, type, &c.ordinal);
        c.position = sqlite3_column_int(st, 0);
        columns.append(c);
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        raise(rc);
    // Columns in stored order, then each placed one put back at its position.
    QList<Column> ordered, placed;
    for (const Column& c : std::as_const(columns))
        (c.ordinal >= 0 ? placed : ordered).append(c);
    std::stable_sort(placed.begin(), placed.end(), [](const Column& a, const Column& b) { return a.ordinal < b.ordinal; });
    for (const Column& c : std::as_const(placed))
        ordered.insert(std::min<qsizetype>(c.ordinal, ordered.size()), c);
    TableDef def(table);
    if (physical)
        physical->clear();
    for (const Column& c : std::as_const(ordered)) {
        def.fields.append(c.field);
        if (physical)
            physical->append(c.position);
    }
    return def;
}

void DatabaseImpl::ensureIndex(const QString& table, const FieldDef& f)
{
    if (readOnly || f.type == FieldType::Memo)
        return;
    // The lengths keep names of different table/field pairs apart.
    const QString name = kIndexPrefix + QString::number(table.size()) + QLatin1Char('_') + table + QLatin1Char('_') + f.name;
    {
        Query q(*this, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1");
        q.bindText(1, name);
        if (q.next())
            return;
    }
    QByteArray column = quoteId(f.name);
    if (f.type != FieldType::Integer)
        column += QByteArray(" COLLATE ") + kCollation;
    // Opportunistic: when another connection is writing, do not wait for it; only
    // speed is lost, as the query then reads the table.
    sqlite3_busy_timeout(db, 0);
    try {
        exec("CREATE INDEX " + quoteId(name) + " ON " + quoteId(table) + " (" + column + ")");
    } catch (const AppError&) {
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
}

void DatabaseImpl::rowInserted(const QString& table, qint64 id, RecordsetImpl* by)
{
    for (RecordsetImpl* c : cursors) {
        if ((c->isTable || c == by) && c->def.name.compare(table, Qt::CaseInsensitive) == 0) {
            auto it = std::lower_bound(c->ids.begin(), c->ids.end(), id);
            if (it == c->ids.end() || *it != id)
                c->ids.insert(it, id);
        }
    }
}

void DatabaseImpl::rowDeleted(const QString& table, qint64 id, RecordsetImpl* by)
{
    for (RecordsetImpl* c : cursors) {
        if ((c->isTable || c == by) && c->def.name.compare(table, Qt::CaseInsensitive) == 0) {
            auto it = std::lower_bound(c->ids.begin(), c->ids.end(), id);
            if (it != c->ids.end() && *it == id)
                c->ids.erase(it);
        }
    }
}

// Attaches `target` (created when missing) under `key`; an empty key attaches an
// unencrypted file. Both are bound, never part of the SQL text.
void DatabaseImpl::attachTarget(const QString& target, const QByteArray& key)
{
    Query q(*this, QByteArray("ATTACH DATABASE ?1 AS ") + kTargetSchema + " KEY ?2");
    q.bindText(1, target);
    q.bindBlob(2, key);
    q.run();
}

void DatabaseImpl::detachTarget() { sqlite3_exec(db, (QByteArray("DETACH DATABASE ") + kTargetSchema).constData(), nullptr, nullptr, nullptr); }

namespace {

struct ConnectOptions {
    bool create = false;
    bool plainNew = false;
    bool exclusive = false;
    bool readOnly = false;
    bool canAttachNew = false; // ATTACH may create a file only when the main one was opened so
    bool plainOnly = false;    // an exchange file: an encrypted store is refused, never keyed
};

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

    int flags = o.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if ((o.create || o.canAttachNew) && !o.readOnly)
        flags |= SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(QFile::encodeName(abs).constData(), &d->db, flags, nullptr);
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
        // 1 is the version of this layer's layout.
        d->exec("PRAGMA user_version = 1");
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
    return d;
}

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
            d.exec("CREATE TABLE " + schema + sql.mid(createTable.size()).toUtf8());
            d.exec("INSERT INTO " + schema + quoteId(name) + " SELECT * FROM main." + quoteId(name));
        }
        bool hasSequence = false;
        {
            Query q(d, "SELECT 1 FROM main.sqlite_master WHERE name = 'sqlite_sequence'");
            hasSequence = q.next();
        }
        if (hasSequence) {
            d.exec("DELETE FROM " + schema + "sqlite_sequence");
            d.exec("INSERT INTO " + schema + "sqlite_sequence SELECT * FROM main.sqlite_sequence");
        }
        const QString createIndex = QStringLiteral("CREATE INDEX ");
        const QString createUnique = QStringLiteral("CREATE UNIQUE INDEX ");
        for (const QString& sql : std::as_const(indexes)) {
            if (sql.startsWith(createIndex, Qt::CaseInsensitive))
                d.exec("CREATE INDEX " + schema + sql.mid(createIndex.size()).toUtf8());
            else if (sql.startsWith(createUnique, Qt::CaseInsensitive))
                d.exec("CREATE UNIQUE INDEX " + schema + sql.mid(createUnique.size()).toUtf8());
        }
        d.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
        d.detachTarget();
        throw;
    }
    d.detachTarget();
}

bool renameOver(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

// ---- Database ----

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

void Database::repair(const QString& path, const QString& password)
{
    const QString abs = absolutePath(path);
    ConnectOptions o;
    o.exclusive = true;
    o.canAttachNew = true;
    std::shared_ptr<DatabaseImpl> d = connect(abs, password, o);
    if (integrityOk(*d))
        return;

    const QString rebuilt = abs + QStringLiteral(".rebuild");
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
    d->close();
    try {
        ConnectOptions check;
        check.exclusive = true;
        std::shared_ptr<DatabaseImpl> r = connect(rebuilt, password, check);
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
    if (QFileInfo::exists(absDst))
        fail(ErrNo::FileAlreadyExists, QStringLiteral("File '%1' already exists.").arg(absDst));
    ConnectOptions o;
    o.exclusive = true;
    o.canAttachNew = true;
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
        d->detachTarget();
        d->close();
        QFile::remove(absDst);
        throw;
    }
    d->detachTarget();
    d->close();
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
    const QByteArray key = keyMaterial(newPassword);
    const int rc = sqlite3_rekey(d->db, key.constData(), int(key.size()));
    if (rc != SQLITE_OK)
        d->raise(rc);
    d->wrote();
    d->setPassword(newPassword);
}

void Database::createTable(const TableDef& def)
{
    d->ensureWritable();
    if (def.name.trimmed().isEmpty() || def.name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
        fail(ErrNo::DbInvalidName, QStringLiteral("'%1' is not a valid name.").arg(def.name));
    if (hasTable(def.name))
        fail(ErrNo::DbTableExists, QStringLiteral("Table '%1' already exists.").arg(def.name));
    QByteArray sql = "CREATE TABLE " + quoteId(def.name) + " (" + quoteId(kRowColumn) + " INTEGER PRIMARY KEY AUTOINCREMENT";
    QByteArray memos;
    for (int i = 0; i < def.fields.size(); ++i) {
        const FieldDef& f = def.fields[i];
        if (f.name.trimmed().isEmpty())
            fail(ErrNo::DbInvalidName, QStringLiteral("'%1' is not a valid name.").arg(f.name));
        if (def.indexOf(f.name) != i || f.name.compare(kRowColumn, Qt::CaseInsensitive) == 0)
            fail(ErrNo::DbFieldExists, QStringLiteral("Can't define field more than once."));
        if (f.type == FieldType::Memo)
            memos += ", " + columnSql(f, i);
        else
            sql += ", " + columnSql(f);
    }
    sql += memos + ')';
    d->exec(sql);
}

void Database::appendField(const QString& table, const FieldDef& f)
{
    d->ensureWritable();
    const QString actual = d->resolveTable(table);
    if (f.name.trimmed().isEmpty())
        fail(ErrNo::DbInvalidName, QStringLiteral("'%1' is not a valid name.").arg(f.name));
    if (d->readDef(actual).indexOf(f.name) >= 0 || f.name.compare(kRowColumn, Qt::CaseInsensitive) == 0)
        fail(ErrNo::DbFieldExists, QStringLiteral("Can't define field more than once."));
    d->exec("ALTER TABLE " + quoteId(actual) + " ADD COLUMN " + columnSql(f));
}

TableDef Database::tableDef(const QString& table) const
{
    d->ensureOpen();
    return d->readDef(d->resolveTable(table));
}

QStringList Database::tableNames() const
{
    d->ensureOpen();
    Query q(*d, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
                " ORDER BY rowid");
    QStringList names;
    while (q.next())
        names << q.text(0);
    return names;
}

bool Database::hasTable(const QString& table) const
{
    d->ensureOpen();
    Query q(*d, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE"
                " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    q.bindText(1, table);
    return q.next();
}

std::shared_ptr<Recordset> Database::openTable(const QString& table)
{
    d->ensureOpen();
    const QString actual = d->resolveTable(table);
    std::shared_ptr<Recordset> rs(new Recordset());
    rs->d->db = d;
    rs->d->isTable = true;
    rs->d->def = d->readDef(actual, &rs->d->physical);
    d->checkExternalChanges();
    rs->d->reload();
    rs->d->setUp();
    d->cursors.push_back(rs->d.get());
    return rs;
}

std::shared_ptr<Recordset> Database::openWhere(const QString& table, const QString& field, const Value& value)
{
    d->ensureOpen();
    const QString actual = d->resolveTable(table);
    QList<int> physical;
    TableDef def = d->readDef(actual, &physical);
    const int fi = def.indexOf(field);
    if (fi < 0)
        itemNotFound();
    const FieldDef& f = def.fields[fi];

    std::shared_ptr<Recordset> rs(new Recordset());
    rs->d->db = d;
    rs->d->isTable = false;
    if (!isNull(value)) {
        qint64 number = 0;
        if (f.type == FieldType::Integer && !toInteger(value, number))
            fail(ErrNo::DbTypeMismatch, QStringLiteral("Data type mismatch in criteria expression."));
        d->ensureIndex(actual, f);
        QByteArray sql = "SELECT " + quoteId(kRowColumn) + " FROM " + quoteId(actual) + " WHERE " + quoteId(f.name)
                         + " = ?1";
        if (f.type != FieldType::Integer)
            sql += QByteArray(" COLLATE ") + kCollation;
        sql += " ORDER BY " + quoteId(kRowColumn);
        Query q(*d, sql);
        if (f.type == FieldType::Integer)
            q.bindInt(1, number);
        else
            q.bindText(1, value.toString());
        while (q.next())
            rs->d->ids.push_back(q.integer(0));
    }
    rs->d->def = std::move(def);
    rs->d->physical = std::move(physical);
    rs->d->setUp();
    d->checkExternalChanges();
    d->cursors.push_back(rs->d.get());
    return rs;
}

void Database::beginTrans()
{
    d->ensureOpen();
    if (d->inTrans)
        fail(ErrNo::DbEngine, QStringLiteral("A transaction is already in progress."));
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

// ---- Recordset ----

Recordset::Recordset() : d(std::make_unique<RecordsetImpl>()) {}
Recordset::~Recordset() = default;

void Recordset::close() { d->detach(); }

bool Recordset::isOpen() const { return d->open && d->db && d->db->db; }

QString Recordset::tableName() const
{
    d->ensureOpen();
    return d->def.name;
}

bool Recordset::isBOF() const
{
    d->ensureOpen();
    return d->bof();
}

bool Recordset::isEOF() const
{
    d->ensureOpen();
    return d->eof();
}

int Recordset::RecordCount() const
{
    d->ensureOpen();
    d->sync();
    return int(d->ids.size());
}

void Recordset::MoveFirst()
{
    d->prepareMove();
    if (d->ids.empty())
        noCurrentRecord();
    d->goToIndex(0);
}

void Recordset::MoveLast()
{
    d->prepareMove();
    if (d->ids.empty())
        noCurrentRecord();
    d->goToIndex(qint64(d->ids.size()) - 1);
}

void Recordset::MoveNext()
{
    d->prepareMove();
    if (d->eof())
        noCurrentRecord();
    d->goToIndex(d->pos == RecordsetImpl::Pos::BOF ? 0 : d->upperIndex(d->cur));
}

void Recordset::MovePrevious()
{
    d->prepareMove();
    if (d->bof())
        noCurrentRecord();
    d->goToIndex(d->pos == RecordsetImpl::Pos::EOF_ ? qint64(d->ids.size()) - 1 : d->lowerIndex(d->cur) - 1);
}

void Recordset::Move(int rows)
{
    d->prepareMove();
    using Pos = RecordsetImpl::Pos;
    const qint64 n = qint64(d->ids.size());
    if (rows == 0) {
        if (d->pos != Pos::Row)
            noCurrentRecord();
        return;
    }
    if (rows > 0) {
        if (d->eof())
            noCurrentRecord();
        if (d->pos == Pos::BOF)
            d->goToIndex(rows - 1);
        else if (d->hasListedRow())
            d->goToIndex(d->lowerIndex(d->cur) + rows);
        else // the row is gone: the next one is one step away
            d->goToIndex(d->lowerIndex(d->cur) + rows - 1);
    } else {
        if (d->bof())
            noCurrentRecord();
        if (d->pos == Pos::EOF_)
            d->goToIndex(n + rows);
        else
            d->goToIndex(d->lowerIndex(d->cur) + rows);
    }
}

int Recordset::fieldCount() const
{
    d->ensureOpen();
    return d->def.fieldCount();
}

QString Recordset::fieldName(int index) const
{
    d->ensureOpen();
    d->checkIndex(index);
    return d->def.fields[index].name;
}

FieldType Recordset::fieldType(int index) const
{
    d->ensureOpen();
    d->checkIndex(index);
    return d->def.fields[index].type;
}

bool Recordset::fieldAllowsZeroLength(int index) const
{
    d->ensureOpen();
    d->checkIndex(index);
    return d->def.fields[index].allowZeroLength;
}

Value RecordsetImpl::stored(qint64 id, int index)
{
    if (cacheId != id || cacheGeneration != db->generation || cache.size() != def.fieldCount()) {
        cacheId = id;
        cacheGeneration = db->generation;
        cache = QList<Value>(def.fieldCount());
        cached = QList<bool>(def.fieldCount(), false);
    }
    if (!cached[index]) {
        ReadGroup& group = groups[groupOf[index]];
        if (group.sql.isEmpty())
            group.sql = "SELECT " + columnList(group.fields) + " FROM " + quoteId(def.name) + " WHERE "
                        + quoteId(kRowColumn) + " = ?1";
        Query q(*db, group.sql);
        q.bindInt(1, id);
        if (!q.next())
            recordDeleted();
        for (int k = 0; k < group.fields.size(); ++k) {
            const int f = group.fields[k];
            cache[f] = q.value(k, def.fields[f].type);
            cached[f] = true;
        }
    }
    return cache[index];
}

// A cursor's rows lie in one stretch of table order when they are at least this
// share of it; they are then read by one scan of the stretch, otherwise row by row.
constexpr qint64 kScanShare = 3;

QList<QList<Value>> RecordsetImpl::storedColumns(const QList<int>& fields)
{
    QList<QList<Value>> columns(fields.size());
    for (QList<Value>& column : columns)
        column.resize(qsizetype(ids.size()));
    if (ids.empty())
        return columns;
    const QByteArray select = "SELECT " + quoteId(kRowColumn) + (fields.isEmpty() ? "" : ", ") + columnList(fields)
                              + " FROM " + quoteId(def.name) + " WHERE " + quoteId(kRowColumn);
    const auto take = [&](const Query& q, size_t at) {
        for (int k = 0; k < fields.size(); ++k)
            columns[k][qsizetype(at)] = q.value(k + 1, def.fields[fields[k]].type);
    };
    const qint64 first = ids.front(), last = ids.back();
    size_t found = 0;
    if ((last - first) / kScanShare < qint64(ids.size())) {
        Query q(*db, select + " BETWEEN ?1 AND ?2 ORDER BY " + quoteId(kRowColumn));
        q.bindInt(1, first);
        q.bindInt(2, last);
        size_t i = 0;
        while (i < ids.size() && q.next()) {
            const qint64 id = q.integer(0);
            i = size_t(std::lower_bound(ids.begin() + qint64(i), ids.end(), id) - ids.begin());
            if (i < ids.size() && ids[i] == id) {
                take(q, i++);
                ++found;
            }
        }
    } else {
        Query q(*db, select + " = ?1");
        for (size_t i = 0; i < ids.size(); ++i) {
            q.bindInt(1, ids[i]);
            if (q.next()) {
                take(q, i);
                ++found;
            }
            q.reset();
        }
    }
    if (found != ids.size())
        recordDeleted();
    return columns;
}

Value Recordset::field(const QString& name) const { return field(d->fieldIndex(name)); }

Value Recordset::field(int index) const
{
    d->ensureOpen();
    d->checkIndex(index);
    if (d->mode != RecordsetImpl::Mode::None) {
        if (d->dirty[index])
            return d->buffer[index];
        if (d->mode == RecordsetImpl::Mode::Add)
            return Value();
        return d->stored(d->editId, index);
    }
    return d->stored(d->currentRow(), index);
}

QList<QList<Value>> Recordset::readFields(const QList<int>& fields) const
{
    d->ensureOpen();
    for (int f : fields)
        d->checkIndex(f);
    d->sync();
    return d->storedColumns(fields);
}

QString Recordset::text(const QString& name) const
{
    const Value v = field(name);
    return isNull(v) ? QString() : v.toString();
}

int Recordset::integer(const QString& name) const
{
    const Value v = field(name);
    return isNull(v) ? 0 : v.toInt();
}

Value RecordsetImpl::convertForField(int index, const Value& v) const
{
    if (isNull(v))
        return Value();
    const FieldDef& f = def.fields[index];
    if (f.type == FieldType::Integer) {
        qint64 n = 0;
        if (!toInteger(v, n))
            fail(ErrNo::DbTypeMismatch, QStringLiteral("Data type conversion error."));
        if (n < -32768 || n > 32767)
            fail(ErrNo::Overflow, QStringLiteral("Overflow"));
        return Value(int(n));
    }
    if (!v.canConvert<QString>())
        fail(ErrNo::DbTypeMismatch, QStringLiteral("Data type conversion error."));
    return Value(v.toString());
}

void Recordset::setField(const QString& name, const Value& v) { setField(d->fieldIndex(name), v); }

void Recordset::setField(int index, const Value& v)
{
    d->ensureOpen();
    d->checkIndex(index);
    if (d->mode == RecordsetImpl::Mode::None)
        updateWithoutEdit();
    d->buffer[index] = d->convertForField(index, v);
    d->dirty[index] = true;
}

void Recordset::AddNew()
{
    d->ensureOpen();
    d->db->ensureWritable();
    d->sync();
    d->mode = RecordsetImpl::Mode::Add;
    d->buffer = QList<Value>(d->def.fieldCount());
    d->dirty = QList<bool>(d->def.fieldCount(), false);
}

void Recordset::Edit()
{
    d->ensureOpen();
    d->db->ensureWritable();
    d->sync();
    const qint64 id = d->currentRow();
    {
        Query q(*d->db, "SELECT 1 FROM " + quoteId(d->def.name) + " WHERE " + quoteId(kRowColumn) + " = ?1");
        q.bindInt(1, id);
        if (!q.next())
            recordDeleted();
    }
    d->mode = RecordsetImpl::Mode::Edit;
    d->editId = id;
    d->buffer = QList<Value>(d->def.fieldCount());
    d->dirty = QList<bool>(d->def.fieldCount(), false);
}

void Recordset::Update()
{
    d->ensureOpen();
    if (d->mode == RecordsetImpl::Mode::None)
        updateWithoutEdit();
    d->db->ensureWritable();
    const TableDef& def = d->def;
    for (int i = 0; i < def.fieldCount(); ++i) {
        const FieldDef& f = def.fields[i];
        if (d->dirty[i] && f.type != FieldType::Integer && !f.allowZeroLength && !isNull(d->buffer[i])
            && d->buffer[i].toString().isEmpty())
            fail(ErrNo::DbZeroLength,
                 QStringLiteral("Field '%1.%2' cannot be a zero-length string.").arg(def.name, f.name));
    }
    QList<int> columns;
    for (int i = 0; i < def.fieldCount(); ++i)
        if (d->dirty[i])
            columns << i;

    DatabaseImpl& db = *d->db;
    if (d->mode == RecordsetImpl::Mode::Add) {
        QByteArray sql = "INSERT INTO " + quoteId(def.name);
        if (columns.isEmpty()) {
            sql += " DEFAULT VALUES";
        } else {
            QByteArray names, params;
            for (int k = 0; k < columns.size(); ++k) {
                names += (k ? ", " : "") + quoteId(def.fields[columns[k]].name);
                params += (k ? ", ?" : "?") + QByteArray::number(k + 1);
            }
            sql += " (" + names + ") VALUES (" + params + ")";
        }
        {
            Query q(db, sql);
            for (int k = 0; k < columns.size(); ++k)
                q.bindValue(k + 1, d->buffer[columns[k]], def.fields[columns[k]].type);
            q.run();
        }
        const qint64 id = sqlite3_last_insert_rowid(db.db);
        const bool keep = d->hasListedRow();
        d->mode = RecordsetImpl::Mode::None;
        db.wrote();
        db.rowInserted(def.name, id, d.get());
        if (!keep) {
            d->pos = RecordsetImpl::Pos::Row;
            d->cur = id;
        }
        return;
    }

    const qint64 id = d->editId;
    QByteArray sql = "UPDATE " + quoteId(def.name) + " SET ";
    if (columns.isEmpty()) {
        sql += quoteId(kRowColumn) + " = " + quoteId(kRowColumn);
    } else {
        for (int k = 0; k < columns.size(); ++k)
            sql += (k ? ", " : "") + quoteId(def.fields[columns[k]].name) + " = ?" + QByteArray::number(k + 1);
    }
    sql += " WHERE " + quoteId(kRowColumn) + " = ?" + QByteArray::number(columns.size() + 1);
    {
        Query q(db, sql);
        for (int k = 0; k < columns.size(); ++k)
            q.bindValue(k + 1, d->buffer[columns[k]], def.fields[columns[k]].type);
        q.bindInt(int(columns.size()) + 1, id);
        q.run();
    }
    const bool found = sqlite3_changes(db.db) > 0;
    d->mode = RecordsetImpl::Mode::None;
    db.wrote();
    if (!found)
        recordDeleted();
}

void Recordset::CancelUpdate()
{
    d->ensureOpen();
    if (d->mode == RecordsetImpl::Mode::None)
        updateWithoutEdit();
    d->mode = RecordsetImpl::Mode::None;
}

void Recordset::Delete()
{
    d->ensureOpen();
    d->db->ensureWritable();
    d->sync();
    d->mode = RecordsetImpl::Mode::None;
    const qint64 id = d->currentRow();
    DatabaseImpl& db = *d->db;
    {
        Query q(db, "DELETE FROM " + quoteId(d->def.name) + " WHERE " + quoteId(kRowColumn) + " = ?1");
        q.bindInt(1, id);
        q.run();
    }
    const bool found = sqlite3_changes(db.db) > 0;
    db.wrote();
    if (!found)
        recordDeleted();
    db.rowDeleted(d->def.name, id, d.get());
    d->pos = RecordsetImpl::Pos::Deleted;
}

QByteArray Recordset::bookmark() const
{
    d->ensureOpen();
    if (d->pos != RecordsetImpl::Pos::Row)
        noCurrentRecord();
    QByteArray b(8, '\0');
    qToBigEndian<qint64>(d->cur, b.data());
    return b;
}

void Recordset::setBookmark(const QByteArray& b)
{
    d->prepareMove();
    const auto invalid = [] { fail(ErrNo::DbInvalidBookmark, QStringLiteral("Not a valid bookmark.")); };
    if (b.size() != 8)
        invalid();
    const qint64 id = qFromBigEndian<qint64>(b.constData());
    if (!d->listed(id))
        invalid();
    d->pos = RecordsetImpl::Pos::Row;
    d->cur = id;
}

} // namespace Db
