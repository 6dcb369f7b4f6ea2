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
#include "platform/db/KeyMaterial.h"

#include "app/ErrorNumbers.h"

#include <sqlcipher/sqlite3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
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
// Files of the first layout indexed text under this collation of ours; it is still
// registered so that such a file reads until it is converted (and when it cannot be).
constexpr char kCollation[] = "QUILLET_NOCASE";
const QString kIndexPrefix = QStringLiteral("quillet_idx_");
// A text field that is queried gets a hidden column holding its case-folded value,
// written by the engine with the field and indexed, so that the file needs nothing
// of ours to be read or checked by standard tools.
const QString kFoldPrefix = QStringLiteral("__fold_");
// Memo fields live in a table of their own, joined by the hidden row key, so that
// writing a short field of a row never rewrites its long text.
const QString kMemoPrefix = QStringLiteral("__memo_");
constexpr char kFoldFunction[] = "quillet_fold";
// PRAGMA user_version of the layout: 1 memos in the row and collated indexes;
// 2 memos in their own table and folded columns.
constexpr int kLayoutVersion = 2;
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

using detail::keyMaterial;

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

// The folded form that queries compare: the same equality as compareNoCase.
QString foldText(const QString& s) { return s.toCaseFolded(); }

// quillet_fold(x): fills a folded column when it is made; never stored in the schema.
void foldFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const QByteArray u = foldText(QString::fromUtf8(p, sqlite3_value_bytes(argv[0]))).toUtf8();
    sqlite3_result_text(ctx, u.constData(), int(u.size()), SQLITE_TRANSIENT);
}

QString foldColumn(const QString& field) { return kFoldPrefix + field; }
QString memoTable(const QString& table) { return kMemoPrefix + table; }
bool isHiddenTable(const QString& name) { return name.startsWith(kMemoPrefix, Qt::CaseInsensitive); }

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
// How long grouped writes wait at most for their commit, counted from the first.
constexpr qint64 kGroupMs = 1000;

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

// Where a table's fields are stored: the main table (short fields, and the memos of
// a file of the first layout) or the memo table; and which have a folded column.
struct Layout {
    TableDef def;
    QList<int> physical; // each field's column position in its table
    QList<bool> side;    // stored in the memo table
    QList<bool> folded;  // has a folded column in the main table
    bool hasSide = false;
    qint64 schemaVersion = -1;
};

// The statements of a write of one set of fields of a table, made on first use
// and kept by the connection: an insert or an update of the main table and of the
// memo table, with the columns each binds in order.
struct PlanColumn {
    int field;
    bool fold; // the field's folded column
};
struct WritePlan {
    qint64 schemaVersion = -1;
    sqlite3_stmt* main = nullptr;
    sqlite3_stmt* side = nullptr;
    sqlite3_stmt* sideRow = nullptr; // an update's: makes the memo row when missing
    QList<PlanColumn> mainColumns, sideColumns;
};

struct DatabaseImpl {
    sqlite3* db = nullptr;
    QString path;        // absolute
    QString registerKey; // canonical path while registered
    bool exclusive = false;
    bool readOnly = false;
    bool plain = false;
    bool inTrans = false;
    // Grouped commits (Database::groupWrites): writes outside beginTrans join one
    // open transaction, committed by commitGroup or once it is kGroupMs old.
    bool grouping = false;
    bool groupOpen = false; // its transaction has begun
    int groupWrites = 0;    // writes kept in it so far
    bool groupLost = false; // the engine rolled back writes of the group
    QElapsedTimer groupAge;
    QByteArray passwordSalt, passwordHash;
    quint64 generation = 1; // changes whenever stored rows may have changed
    ChangeCounter fileChanges;
    quint64 seenChanges = 0;
    qint64 dataVersion = 0;
    QElapsedTimer sinceForeignCheck;
    QHash<QByteArray, sqlite3_stmt*> statements;
    // Write plans by table, kind and written fields; layouts and table names as of
    // a schema version.
    QHash<QByteArray, WritePlan> plans;
    struct CachedLayout {
        qint64 version;
        Layout layout;
    };
    QHash<QString, CachedLayout> layouts;
    QHash<QString, QPair<qint64, QString>> tableNames;
    // rowExists's queries by table and fields (as named by the caller).
    struct ExistsQuery {
        QByteArray sql;
        bool folded;       // the first value is bound folded
        bool integer;      // the first field is an integer field
        bool exactInteger; // the second field is
    };
    QHash<QString, ExistsQuery> existsQueries;
    // anyRowExists's statements by their probes' tables and fields.
    struct AnyExistsQuery {
        QByteArray sql;
        QList<ExistsQuery> probes; // their sql unused
    };
    QHash<QString, AnyExistsQuery> anyExistsQueries;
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
    void checkExternalChanges(bool now = false);
    void openGroup();
    // Commits the group's writes durably; throws (the writes rolled back) when they
    // cannot be kept, or when some were lost earlier. A failure is reported again by
    // the next call unless `reported` (the caller is the one that asked for it).
    void commitGroup(bool reported = false);
    // Commits the open group only: throws when it cannot now (the writes stay
    // pending when the file is busy, else they are rolled back and lost).
    void commitPending();
    void groupWrote()
    {
        ++groupWrites;
        if ((!grouping || groupAge.elapsed() >= kGroupMs) && !statementsActive()) {
            try {
                commitPending();
            } catch (const AppError&) {
                if (!groupOpen)
                    throw; // lost
                // Still pending (the file is busy): committed later.
            }
        }
    }
    // A statement of this connection is being stepped (a reader's callback runs):
    // no commit can happen now.
    bool statementsActive() const
    {
        for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st))
            if (sqlite3_stmt_busy(st))
                return true;
        return false;
    }
    void groupEnded(); // the engine ended the group's transaction on its own
    void wrote()
    {
        ++generation;
        if (fileChanges)
            seenChanges = ++*fileChanges;
    }
    void markCursorsStale();
    QString resolveTable(const QString& name);
    // The field list in field order, and where each field is stored.
    Layout readLayout(const QString& table);
    Layout readLayoutNow(const QString& table);
    TableDef readDef(const QString& table) { return readLayout(table).def; }
    qint64 schemaVersion();
    int layoutVersion();
    bool hasObject(const char* type, const QString& name);
    // An index of ours on the columns (made on first use, never waiting for a lock).
    void ensureIndex(const QString& table, const QStringList& columns);
    // Adds and fills the folded column of a text field; false when the file is busy.
    bool addFoldColumn(const QString& table, const QString& field);
    void convertLayout();
    bool moveMemos(const QString& table, bool evenWithout);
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
    // A statement of the connection's cache, kept by a cursor.
    Query(DatabaseImpl& d, sqlite3_stmt* st) : d_(d), st_(st) {}
    ~Query()
    {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    void bindNull(int i) { sqlite3_bind_null(st_, i); }
    void bindInt(int i, qint64 v) { sqlite3_bind_int64(st_, i, v); }
    // The text's UTF-8 is kept until the statement is reset, so the engine need not
    // copy it (a message of megabytes).
    void bindText(int i, const QString& v)
    {
        held_.push_back(v.toUtf8());
        const QByteArray& u = held_.back();
        sqlite3_bind_text(st_, i, u.constData(), int(u.size()), SQLITE_STATIC);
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
    // As few calls of the engine as a value needs (each one takes the connection's
    // mutex): a text field's value is Null when the engine has no text for it.
    FieldView view(int col, FieldType type) const
    {
        FieldView v;
        if (type == FieldType::Text || type == FieldType::Memo) {
            v.text = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
            if (v.text) {
                v.kind = FieldView::Kind::Text;
                v.size = sqlite3_column_bytes(st_, col);
            }
            return v;
        }
        const int t = sqlite3_column_type(st_, col);
        if (t == SQLITE_NULL)
            return v;
        if (t == SQLITE_INTEGER) {
            v.kind = FieldView::Kind::Integer;
            v.integer = sqlite3_column_int(st_, col);
            return v;
        }
        v.kind = FieldView::Kind::Text;
        v.text = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
        v.size = sqlite3_column_bytes(st_, col);
        return v;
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
    std::vector<QByteArray> held_;
};

// A write of one or more statements as a whole: its own transaction, or a savepoint
// inside the caller's (or the open group's) when it has more than one statement.
class WriteScope {
public:
    WriteScope(DatabaseImpl& d, bool severalStatements) : d_(d)
    {
        if (!d.inTrans && !d.grouping && !d.groupOpen) {
            d.exec("BEGIN IMMEDIATE");
            active_ = true;
            return;
        }
        if (!d.inTrans) {
            d.openGroup();
            grouped_ = true;
        }
        if (severalStatements) {
            d.exec("SAVEPOINT quillet_write");
            active_ = savepoint_ = true;
        }
    }
    ~WriteScope()
    {
        if (!active_ || !d_.db)
            return;
        if (savepoint_)
            sqlite3_exec(d_.db, "ROLLBACK TO quillet_write; RELEASE quillet_write", nullptr, nullptr, nullptr);
        else
            sqlite3_exec(d_.db, "ROLLBACK", nullptr, nullptr, nullptr);
        if (grouped_ && sqlite3_get_autocommit(d_.db))
            d_.groupEnded();
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    void commit()
    {
        if (active_)
            d_.exec(savepoint_ ? "RELEASE quillet_write" : "COMMIT");
        active_ = false;
        if (grouped_) {
            grouped_ = false;
            d_.groupWrote();
        }
    }

private:
    DatabaseImpl& d_;
    bool active_ = false;
    bool savepoint_ = false;
    bool grouped_ = false;
};

// Identifiers of the main table (t) and the memo table (m) in the statements of a cursor.
QByteArray mainAlias(const QString& column) { return "t." + quoteId(column); }
QByteArray sideAlias(const QString& column) { return "m." + quoteId(column); }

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
    // Where each field is stored (see Layout). A row's fields are read in groups,
    // each with one statement made on its first use by the cursor: 0 the main
    // table's fields stored before its first memo, 1 its other short fields
    // (appended later, so stored after the memos), 2 its memos, 3 the memo table's
    // fields. Reading a short field then never decodes a long text.
    Layout layout;
    struct ReadGroup {
        QList<int> fields;
        QByteArray sql;
    };
    QList<ReadGroup> groups;
    QList<int> groupOf; // per field
    // The short fields (groups 0 and 1) of a run of rows in cursor order, read by
    // one statement: a walk through the cursor reads ever longer runs, so it costs
    // a few statements (and file locks) rather than one per row.
    struct Window {
        quint64 generation = 0;
        size_t first = 0;                 // index in ids of the first row read
        std::vector<qint64> rows;         // their ids
        std::vector<QList<Value>> values; // per row the group's values; empty when the row is gone
        int batch = 0;
    };
    Window windows[2];
    static constexpr int kMaxBatch = 512;
    // A cursor's rows lie in one stretch of table order when they are at least this
    // share of it; they are then read by one scan of the stretch, otherwise by lists
    // of keys of at most kInListMax (under the engine's limit of bound values).
    static constexpr qint64 kScanShare = 3;
    static constexpr int kInListMax = 500;

    using PlanColumn = Db::PlanColumn;
    using WritePlan = Db::WritePlan;
    sqlite3_stmt* rowExists = nullptr;
    const WritePlan& plan(bool insert);
    void checkZeroLength() const;
    // Binds a plan's columns from `first` on: each written value, and the folded
    // value that goes with a text field's.
    void bindColumns(Query& q, const QList<PlanColumn>& columns, int first) const;
    // Inserts the buffer's row; returns its key.
    qint64 insertRow(const WritePlan& p);
    sqlite3_stmt* rowExistsStatement()
    {
        if (!rowExists)
            rowExists = db->statement("SELECT 1 FROM " + quoteId(def.name) + " WHERE " + quoteId(kRowColumn) + " = ?1");
        return rowExists;
    }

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
    // `now`: asks the file whether another process wrote, however recently it was
    // asked (a walk from its first or last row, a read of every row).
    void sync(bool now = false)
    {
        db->checkExternalChanges(now);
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
    void setUpGroups()
    {
        int firstMemoColumn = std::numeric_limits<int>::max();
        for (int i = 0; i < def.fieldCount(); ++i)
            if (def.fields[i].type == FieldType::Memo && !layout.side.value(i))
                firstMemoColumn = std::min(firstMemoColumn, layout.physical.value(i));
        groups = QList<ReadGroup>(4);
        groupOf = QList<int>(def.fieldCount());
        for (int i = 0; i < def.fieldCount(); ++i) {
            int g = 3;
            if (!layout.side.value(i))
                g = def.fields[i].type == FieldType::Memo ? 2 : (layout.physical.value(i) < firstMemoColumn ? 0 : 1);
            groupOf[i] = g;
            groups[g].fields << i;
        }
        for (Window& w : windows)
            w = Window();
        cacheId = -1;
    }
    void setUp(Layout l)
    {
        def = l.def;
        layout = std::move(l);
        setUpGroups();
        pos = ids.empty() ? Pos::BOF : Pos::Row;
        if (!ids.empty())
            cur = ids.front();
    }
    // Before a write: takes in folded columns or a memo table made since the cursor
    // was opened (by any connection), so the write keeps them right.
    void refreshLayout()
    {
        const qint64 version = db->schemaVersion();
        if (version == layout.schemaVersion)
            return;
        const Layout now = db->readLayout(def.name);
        for (int i = 0; i < def.fieldCount(); ++i) {
            const int j = now.def.indexOf(def.fields[i].name);
            if (j < 0)
                continue;
            layout.side[i] = now.side[j];
            layout.folded[i] = now.folded[j];
            layout.physical[i] = now.physical[j];
        }
        layout.hasSide = now.hasSide;
        layout.schemaVersion = version;
        setUpGroups();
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
    void prepareMove(bool now = false)
    {
        ensureOpen();
        sync(now);
        mode = Mode::None; // moving drops a pending AddNew or Edit
    }

    QByteArray columnList(const QList<int>& fields) const
    {
        QByteArray list;
        for (int f : fields)
            list += (list.isEmpty() ? "" : ", ")
                    + (layout.side.value(f) ? sideAlias(def.fields[f].name) : mainAlias(def.fields[f].name));
        return list;
    }
    // FROM clause joining the memo table when one of the fields is stored there.
    QByteArray fromClause(const QList<int>& fields) const
    {
        QByteArray from = " FROM " + quoteId(def.name) + " t";
        for (int f : fields)
            if (layout.side.value(f))
                return from + " LEFT JOIN " + quoteId(memoTable(def.name)) + " m ON " + sideAlias(kRowColumn) + " = "
                       + mainAlias(kRowColumn);
        return from;
    }
    // Reads `fields` of the rows ids[from, to) with as few statements as the binding
    // limit allows; take(i, q) receives each row found (i its index in ids).
    template <typename Take>
    void scanRows(const QList<int>& fields, size_t from, size_t to, Take take);

    Value stored(qint64 id, int index);
    Value windowed(qint64 id, int index);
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

QString DatabaseImpl::resolveTable(const QString& name)
{
    const qint64 version = schemaVersion();
    if (const auto it = tableNames.constFind(name); it != tableNames.constEnd() && it->first == version)
        return it->second;
    Query q(*this, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE"
                   " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE '\\_\\_memo\\_%' ESCAPE '\\'");
    q.bindText(1, name);
    if (!q.next())
        fail(ErrNo::DbItemNotFound, QStringLiteral("Could not find table '%1'.").arg(name));
    const QString actual = q.text(0);
    tableNames.insert(name, {version, actual});
    return actual;
}

Layout DatabaseImpl::readLayout(const QString& table)
{
    const qint64 version = schemaVersion();
    if (const auto it = layouts.constFind(table); it != layouts.constEnd() && it->version == version)
        return it->layout;
    Layout layout = readLayoutNow(table);
    layouts.insert(table, {layout.schemaVersion, layout});
    return layout;
}

Layout DatabaseImpl::readLayoutNow(const QString& table)
{
    struct Column {
        FieldDef field;
        int position;
        int ordinal;
        bool side;
    };
    QList<Column> columns;
    QSet<QString> folds;
    const auto readColumns = [&](const QString& name, bool side) {
        sqlite3_stmt* st = nullptr;
        const QByteArray sql = "PRAGMA table_info(" + quoteId(name) + ")";
        int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr);
        if (rc != SQLITE_OK)
            raise(rc);
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const QString column = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
            const QString type = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
            if (column.compare(kRowColumn, Qt::CaseInsensitive) == 0)
                continue;
            if (!side && column.startsWith(kFoldPrefix, Qt::CaseInsensitive)) {
                folds.insert(column.mid(kFoldPrefix.size()).toCaseFolded());
                continue;
            }
            Column c;
            c.field = fieldFromDeclaration(column, type, &c.ordinal);
            c.position = sqlite3_column_int(st, 0);
            c.side = side;
            columns.append(c);
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            raise(rc);
    };
    Layout layout;
    layout.schemaVersion = schemaVersion();
    readColumns(table, false);
    layout.hasSide = hasObject("table", memoTable(table));
    if (layout.hasSide)
        readColumns(memoTable(table), true);
    // Columns in stored order, then each placed one put back at its position.
    QList<Column> ordered, placed;
    for (const Column& c : std::as_const(columns))
        (c.ordinal >= 0 ? placed : ordered).append(c);
    std::stable_sort(placed.begin(), placed.end(), [](const Column& a, const Column& b) { return a.ordinal < b.ordinal; });
    for (const Column& c : std::as_const(placed))
        ordered.insert(std::min<qsizetype>(c.ordinal, ordered.size()), c);
    layout.def = TableDef(table);
    for (const Column& c : std::as_const(ordered)) {
        layout.def.fields.append(c.field);
        layout.physical.append(c.position);
        layout.side.append(c.side);
        layout.folded.append(!c.side && c.field.type == FieldType::Text && folds.contains(c.field.name.toCaseFolded()));
    }
    return layout;
}

qint64 DatabaseImpl::schemaVersion()
{
    Query q(*this, "PRAGMA schema_version");
    return q.next() ? q.integer(0) : 0;
}

int DatabaseImpl::layoutVersion()
{
    Query q(*this, "PRAGMA user_version");
    return q.next() ? int(q.integer(0)) : 0;
}

bool DatabaseImpl::hasObject(const char* type, const QString& name)
{
    Query q(*this, "SELECT 1 FROM sqlite_master WHERE type = ?1 AND name = ?2 COLLATE NOCASE");
    q.bindText(1, QString::fromLatin1(type));
    q.bindText(2, name);
    return q.next();
}

void DatabaseImpl::ensureIndex(const QString& table, const QStringList& columns)
{
    if (readOnly)
        return;
    // The lengths keep names of different table/field pairs apart.
    const QString name =
        kIndexPrefix + QString::number(table.size()) + QLatin1Char('_') + table + QLatin1Char('_') + columns.join('_');
    if (hasObject("index", name))
        return;
    QByteArray list;
    for (const QString& c : columns)
        list += (list.isEmpty() ? "" : ", ") + quoteId(c);
    // Opportunistic: when another connection is writing, do not wait for it; only
    // speed is lost, as the query then reads the table.
    sqlite3_busy_timeout(db, 0);
    try {
        exec("CREATE INDEX " + quoteId(name) + " ON " + quoteId(table) + " (" + list + ")");
    } catch (const AppError&) {
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
}

bool DatabaseImpl::addFoldColumn(const QString& table, const QString& field)
{
    if (readOnly)
        return false;
    sqlite3_busy_timeout(db, 0);
    bool made = false;
    try {
        WriteScope scope(*this, true);
        const QByteArray column = quoteId(foldColumn(field));
        exec("ALTER TABLE " + quoteId(table) + " ADD COLUMN " + column + " TEXT");
        exec("UPDATE " + quoteId(table) + " SET " + column + " = " + kFoldFunction + "(" + quoteId(field) + ")");
        scope.commit();
        made = true;
    } catch (const AppError&) {
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (made)
        wrote();
    return made;
}

// A file of the first layout: memos move to their own tables and collated indexes
// give way to folded columns. All or nothing; a file that cannot be converted now
// (busy, full disk) keeps working in its old layout.
void DatabaseImpl::convertLayout()
{
    try {
        WriteScope scope(*this, true);
        if (layoutVersion() >= kLayoutVersion)
            return;
        QList<QPair<QString, QString>> collated; // table, field
        QStringList tables;
        {
            Query q(*this, "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL"
                           " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
            while (q.next()) {
                if (q.text(0) == QLatin1String("table") && !isHiddenTable(q.text(1)))
                    tables << q.text(1);
                else if (q.text(0) == QLatin1String("index") && q.text(3).contains(QLatin1String(kCollation)))
                    collated.append({q.text(2), q.text(1)});
            }
        }
        for (auto& [table, index] : collated) {
            QString field;
            sqlite3_stmt* st = nullptr;
            const QByteArray sql = "PRAGMA index_info(" + quoteId(index) + ")";
            if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr) == SQLITE_OK
                && sqlite3_step(st) == SQLITE_ROW)
                field = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
            sqlite3_finalize(st);
            exec("DROP INDEX " + quoteId(index));
            index = field; // from here on the pair names the indexed field
        }
        bool rebuilt = false;
        for (const QString& table : std::as_const(tables))
            rebuilt = moveMemos(table, rebuilt) || rebuilt;
        for (const auto& [table, field] : std::as_const(collated)) {
            const Layout layout = readLayout(table);
            const int i = layout.def.indexOf(field);
            if (i < 0 || layout.folded[i])
                continue;
            const QByteArray column = quoteId(foldColumn(layout.def.fields[i].name));
            exec("ALTER TABLE " + quoteId(table) + " ADD COLUMN " + column + " TEXT");
            exec("UPDATE " + quoteId(table) + " SET " + column + " = " + kFoldFunction + "("
                 + quoteId(layout.def.fields[i].name) + ")");
            const QString name = kIndexPrefix + QString::number(table.size()) + QLatin1Char('_') + table
                                 + QLatin1Char('_') + foldColumn(layout.def.fields[i].name);
            exec("CREATE INDEX " + quoteId(name) + " ON " + quoteId(table) + " (" + column + ")");
        }
        exec("PRAGMA user_version = " + QByteArray::number(kLayoutVersion));
        scope.commit();
    } catch (const AppError&) {
        markCursorsStale();
        return;
    }
    wrote();
}

// Rebuilds a table whose memos are stored in its rows: the memos go to the memo
// table, the other columns (hidden ones included) to a new main table that keeps
// every row key and the key sequence, so table order and bookmarks stay. With
// `evenWithout`, a table without such memos is rebuilt as it is, so that the
// tables keep their creation order. Returns whether the table was rebuilt.
bool DatabaseImpl::moveMemos(const QString& table, bool evenWithout)
{
    const Layout layout = readLayout(table);
    QList<int> memos, shorts;
    for (int i = 0; i < layout.def.fieldCount(); ++i)
        (layout.def.fields[i].type == FieldType::Memo && !layout.side[i] ? memos : shorts) << i;
    const bool split = !memos.isEmpty() && !layout.hasSide;
    if (!split && !evenWithout)
        return false;

    const QString rebuilt = QStringLiteral("__rebuild_") + table;
    QByteArray mainColumns = quoteId(kRowColumn), mainDecl;
    if (split) {
        std::sort(shorts.begin(), shorts.end(), [&](int a, int b) { return layout.physical[a] < layout.physical[b]; });
        const QByteArray side = quoteId(memoTable(table));
        QByteArray sideColumns, sideDecl;
        for (int i : std::as_const(memos)) {
            sideColumns += ", " + quoteId(layout.def.fields[i].name);
            sideDecl += ", " + columnSql(layout.def.fields[i], i);
        }
        exec("CREATE TABLE " + side + " (" + quoteId(kRowColumn) + " INTEGER PRIMARY KEY" + sideDecl + ")");
        exec("INSERT INTO " + side + " (" + quoteId(kRowColumn) + sideColumns + ") SELECT " + quoteId(kRowColumn)
             + sideColumns + " FROM " + quoteId(table));
        mainDecl = "(" + quoteId(kRowColumn) + " INTEGER PRIMARY KEY AUTOINCREMENT";
        for (int i : std::as_const(shorts)) {
            mainColumns += ", " + quoteId(layout.def.fields[i].name);
            mainDecl += ", " + columnSql(layout.def.fields[i]);
        }
        for (int i : std::as_const(shorts))
            if (layout.folded[i]) {
                mainColumns += ", " + quoteId(foldColumn(layout.def.fields[i].name));
                mainDecl += ", " + quoteId(foldColumn(layout.def.fields[i].name)) + " TEXT";
            }
        mainDecl += ")";
    } else {
        Query q(*this, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
        q.bindText(1, table);
        const QByteArray sql = q.next() ? q.text(0).toUtf8() : QByteArray();
        const qsizetype open = sql.indexOf('(');
        if (open < 0)
            return false;
        mainDecl = sql.mid(open);
        mainColumns = "*";
    }
    QByteArrayList indexes;
    {
        Query q(*this, "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 AND sql IS NOT NULL");
        q.bindText(1, table);
        while (q.next())
            indexes << q.text(0).toUtf8();
    }
    qint64 sequence = -1;
    if (hasObject("table", QStringLiteral("sqlite_sequence"))) {
        Query q(*this, "SELECT seq FROM sqlite_sequence WHERE name = ?1");
        q.bindText(1, table);
        if (q.next())
            sequence = q.integer(0);
    }
    exec("CREATE TABLE " + quoteId(rebuilt) + " " + mainDecl);
    if (split)
        exec("INSERT INTO " + quoteId(rebuilt) + " (" + mainColumns + ") SELECT " + mainColumns + " FROM " + quoteId(table));
    else
        exec("INSERT INTO " + quoteId(rebuilt) + " SELECT * FROM " + quoteId(table));
    exec("DROP TABLE " + quoteId(table));
    exec("ALTER TABLE " + quoteId(rebuilt) + " RENAME TO " + quoteId(table));
    if (sequence >= 0) {
        Query q(*this, "UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = ?2");
        q.bindInt(1, sequence);
        q.bindText(2, table);
        q.run();
    }
    for (const QByteArray& sql : std::as_const(indexes))
        exec(sql);
    return true;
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
    bool convert = true;       // bring a file of an older layout up to date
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
    o.convert = false;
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
        check.convert = false;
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
    d->commitPending();
    const QByteArray key = keyMaterial(newPassword);
    const int rc = sqlite3_rekey(d->db, key.constData(), int(key.size()));
    if (rc != SQLITE_OK)
        d->raise(rc);
    d->wrote();
    d->setPassword(newPassword);
}

namespace {
// Names the engine keeps for its own hidden columns and tables.
bool reservedField(const QString& name)
{
    return name.compare(kRowColumn, Qt::CaseInsensitive) == 0 || name.startsWith(kFoldPrefix, Qt::CaseInsensitive);
}
bool reservedTable(const QString& name)
{
    return name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive) || isHiddenTable(name)
           || name.startsWith(QLatin1String("__rebuild_"), Qt::CaseInsensitive);
}
} // namespace

void Database::createTable(const TableDef& def)
{
    d->ensureWritable();
    if (def.name.trimmed().isEmpty() || reservedTable(def.name))
        fail(ErrNo::DbInvalidName, QStringLiteral("'%1' is not a valid name.").arg(def.name));
    if (hasTable(def.name))
        fail(ErrNo::DbTableExists, QStringLiteral("Table '%1' already exists.").arg(def.name));
    QByteArray sql = "CREATE TABLE " + quoteId(def.name) + " (" + quoteId(kRowColumn) + " INTEGER PRIMARY KEY AUTOINCREMENT";
    QByteArray memos;
    for (int i = 0; i < def.fields.size(); ++i) {
        const FieldDef& f = def.fields[i];
        if (f.name.trimmed().isEmpty())
            fail(ErrNo::DbInvalidName, QStringLiteral("'%1' is not a valid name.").arg(f.name));
        if (def.indexOf(f.name) != i || reservedField(f.name))
            fail(ErrNo::DbFieldExists, QStringLiteral("Can't define field more than once."));
        if (f.type == FieldType::Memo)
            memos += ", " + columnSql(f, i);
        else
            sql += ", " + columnSql(f);
    }
    WriteScope scope(*d, true);
    d->exec(sql + ')');
    if (!memos.isEmpty())
        d->exec("CREATE TABLE " + quoteId(memoTable(def.name)) + " (" + quoteId(kRowColumn) + " INTEGER PRIMARY KEY"
                + memos + ')');
    scope.commit();
}

void Database::appendField(const QString& table, const FieldDef& f)
{
    d->ensureWritable();
    const QString actual = d->resolveTable(table);
    if (f.name.trimmed().isEmpty())
        fail(ErrNo::DbInvalidName, QStringLiteral("'%1' is not a valid name.").arg(f.name));
    const Layout layout = d->readLayout(actual);
    if (layout.def.indexOf(f.name) >= 0 || reservedField(f.name))
        fail(ErrNo::DbFieldExists, QStringLiteral("Can't define field more than once."));
    if (f.type == FieldType::Memo && (layout.hasSide || d->layoutVersion() >= kLayoutVersion)) {
        // Rows without a row in the memo table read Null there.
        WriteScope scope(*d, true);
        const QByteArray column = columnSql(f, layout.def.fieldCount());
        if (layout.hasSide)
            d->exec("ALTER TABLE " + quoteId(memoTable(actual)) + " ADD COLUMN " + column);
        else
            d->exec("CREATE TABLE " + quoteId(memoTable(actual)) + " (" + quoteId(kRowColumn) + " INTEGER PRIMARY KEY, "
                    + column + ')');
        scope.commit();
        return;
    }
    d->exec("ALTER TABLE " + quoteId(actual) + " ADD COLUMN " + columnSql(f));
}

QList<QList<Value>> Database::readTable(const QString& table)
{
    d->ensureOpen();
    d->checkExternalChanges();
    const QString actual = d->resolveTable(table);
    const Layout layout = d->readLayout(actual);
    const int n = layout.def.fieldCount();
    // rowid is this engine's row key where it made the table, and SQLite's own elsewhere.
    QByteArray columns;
    for (int i = 0; i < n; ++i)
        columns += QByteArray(i ? ", " : "") + (layout.side[i] ? sideAlias : mainAlias)(layout.def.fields[i].name);
    QByteArray from = " FROM " + quoteId(actual) + " t";
    if (layout.hasSide)
        from += " LEFT JOIN " + quoteId(memoTable(actual)) + " m ON " + sideAlias(kRowColumn) + " = t.rowid";
    QList<QList<Value>> out(n);
    if (n == 0)
        return out;
    Query q(*d, "SELECT " + columns + from + " ORDER BY t.rowid");
    while (q.next())
        for (int i = 0; i < n; ++i)
            out[i].append(q.value(i, layout.def.fields[i].type));
    return out;
}

TableDef Database::tableDef(const QString& table) const
{
    d->ensureOpen();
    return d->readDef(d->resolveTable(table));
}

QStringList Database::tableNames() const
{
    d->ensureOpen();
    // Hidden tables (the engine's memo tables among them) are not listed.
    Query q(*d, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
                " AND name NOT LIKE '\\_\\_%' ESCAPE '\\' ORDER BY rowid");
    QStringList names;
    while (q.next())
        names << q.text(0);
    return names;
}

bool Database::hasTable(const QString& table) const
{
    d->ensureOpen();
    Query q(*d, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE"
                " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE '\\_\\_memo\\_%' ESCAPE '\\'");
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
    Layout layout = d->readLayout(actual);
    rs->d->def = layout.def;
    d->checkExternalChanges(true);
    rs->d->reload();
    rs->d->setUp(std::move(layout));
    d->cursors.push_back(rs->d.get());
    return rs;
}

namespace {
// The condition that a text or integer field equals ?n as openWhere compares, with
// its bound value: the folded column when there is one (made here when it can be),
// else a comparison under the collation (a file that cannot be written).
struct Condition {
    QByteArray sql;
    Value bound;
    QStringList indexColumns;
};
} // namespace

static Condition equalsCondition(DatabaseImpl& d, const QString& table, Layout& layout, int fi, const Value& value, int n)
{
    const FieldDef f = layout.def.fields[fi]; // a copy: the layout may be read anew below
    const QByteArray param = "?" + QByteArray::number(n);
    if (f.type == FieldType::Integer) {
        qint64 number = 0;
        if (!toInteger(value, number))
            fail(ErrNo::DbTypeMismatch, QStringLiteral("Data type mismatch in criteria expression."));
        return {quoteId(f.name) + " = " + param, Value(number), {f.name}};
    }
    if (f.type == FieldType::Memo) // memos are never indexed
        return {quoteId(f.name) + " = " + param + " COLLATE " + kCollation, Value(value.toString()), {}};
    if (!layout.folded[fi] && d.addFoldColumn(table, f.name))
        layout = d.readLayout(table);
    if (layout.folded[fi])
        return {quoteId(foldColumn(f.name)) + " = " + param, Value(foldText(value.toString())), {foldColumn(f.name)}};
    return {quoteId(f.name) + " = " + param + " COLLATE " + kCollation, Value(value.toString()), {}};
}

static void bindCondition(Query& q, int n, const Value& v)
{
    if (v.typeId() == QMetaType::LongLong)
        q.bindInt(n, v.toLongLong());
    else
        q.bindText(n, v.toString());
}

std::shared_ptr<Recordset> Database::openWhere(const QString& table, const QString& field, const Value& value)
{
    return openWhere(table, field, value, {}, [](int, const FieldView*) {});
}

std::shared_ptr<Recordset> Database::openWhere(const QString& table, const QString& field, const Value& value,
                                               const QStringList& fields, const RowReader& read)
{
    d->ensureOpen();
    const QString actual = d->resolveTable(table);
    Layout layout = d->readLayout(actual);
    const int fi = layout.def.indexOf(field);
    if (fi < 0)
        itemNotFound();
    QList<int> positions;
    for (const QString& name : fields) {
        const int i = layout.def.indexOf(name);
        if (i < 0)
            itemNotFound();
        positions << i;
    }

    // Before the rows are read: a write of another process is seen at once.
    d->checkExternalChanges(true);
    std::shared_ptr<Recordset> rs(new Recordset());
    RecordsetImpl& r = *rs->d;
    r.db = d;
    r.isTable = false;
    std::vector<FieldView> views(size_t(positions.size()));
    const auto take = [&](const Query& q, size_t position) {
        for (qsizetype k = 0; k < positions.size(); ++k)
            views[size_t(k)] = q.view(int(k) + 1, layout.def.fields[positions[k]].type);
        read(int(position), views.data());
    };
    if (!isNull(value)) {
        const Condition c = equalsCondition(*d, actual, layout, fi, value, 1);
        if (!c.indexColumns.isEmpty())
            d->ensureIndex(actual, c.indexColumns);
        r.def = layout.def;
        r.layout = layout;
        if (layout.side.value(fi)) {
            // A memo condition is met in the memo table: the rows first, then their fields.
            Query q(*d, "SELECT " + quoteId(kRowColumn) + " FROM " + quoteId(memoTable(actual)) + " WHERE " + c.sql
                            + " ORDER BY " + quoteId(kRowColumn));
            bindCondition(q, 1, c.bound);
            while (q.next())
                r.ids.push_back(q.integer(0));
            if (!positions.isEmpty()) {
                size_t found = 0;
                r.scanRows(positions, 0, r.ids.size(), [&](size_t at, const Query& row) {
                    take(row, at);
                    ++found;
                });
                if (found != r.ids.size())
                    recordDeleted();
            }
        } else {
            Query q(*d, "SELECT " + mainAlias(kRowColumn) + (positions.isEmpty() ? "" : ", ") + r.columnList(positions)
                            + r.fromClause(positions) + " WHERE " + c.sql + " ORDER BY " + mainAlias(kRowColumn));
            bindCondition(q, 1, c.bound);
            while (q.next()) {
                r.ids.push_back(q.integer(0));
                take(q, r.ids.size() - 1);
            }
        }
    }
    rs->d->setUp(std::move(layout));
    d->cursors.push_back(rs->d.get());
    return rs;
}

bool Database::rowExists(const QString& table, const QString& field, const Value& value, const QString& exactField,
                         const Value& exactValue)
{
    d->ensureOpen();
    if (isNull(value) || isNull(exactValue))
        return false;
    // A query made once per table and fields: a file's layout only ever gains
    // folded columns and indexes, and the engine prepares a statement anew when
    // the schema changes, so a made query stays right.
    const QString key = table + QChar(0) + field + QChar(0) + exactField;
    if (const auto it = d->existsQueries.constFind(key); it != d->existsQueries.constEnd()) {
        const auto bound = [](const Value& v, bool integer, bool folded) {
            if (!integer)
                return Value(folded ? foldText(v.toString()) : v.toString());
            qint64 number = 0;
            if (!toInteger(v, number))
                fail(ErrNo::DbTypeMismatch, QStringLiteral("Data type mismatch in criteria expression."));
            return Value(number);
        };
        const DatabaseImpl::ExistsQuery query = *it;
        Query q(*d, query.sql);
        bindCondition(q, 1, bound(value, query.integer, query.folded));
        bindCondition(q, 2, bound(exactValue, query.exactInteger, false));
        return q.next();
    }
    const QString actual = d->resolveTable(table);
    Layout layout = d->readLayout(actual);
    const int fi = layout.def.indexOf(field);
    const int ei = layout.def.indexOf(exactField);
    if (fi < 0 || ei < 0)
        itemNotFound();
    if (layout.side.value(fi) || layout.side.value(ei))
        fail(ErrNo::DbEngine, QStringLiteral("A memo field cannot be searched."));
    const Condition c = equalsCondition(*d, actual, layout, fi, value, 1);
    const FieldDef& e = layout.def.fields[ei];
    Value exact = exactValue;
    if (e.type == FieldType::Integer) {
        qint64 number = 0;
        if (!toInteger(exactValue, number))
            fail(ErrNo::DbTypeMismatch, QStringLiteral("Data type mismatch in criteria expression."));
        exact = Value(number);
    } else {
        exact = Value(exactValue.toString());
    }
    if (!c.indexColumns.isEmpty())
        d->ensureIndex(actual, c.indexColumns + QStringList{e.name});
    const QByteArray sql = "SELECT 1 FROM " + quoteId(actual) + " WHERE " + c.sql + " AND " + quoteId(e.name) + " = ?2 LIMIT 1";
    // A query that compares under the collation (the folded column could not be
    // made now) is made again next time.
    if (!c.indexColumns.isEmpty())
        d->existsQueries.insert(key, {sql, layout.folded[fi], layout.def.fields[fi].type == FieldType::Integer,
                                      e.type == FieldType::Integer});
    Query q(*d, sql);
    bindCondition(q, 1, c.bound);
    bindCondition(q, 2, exact);
    return q.next();
}

// A probe's value as its statement binds it.
static Value probeValue(const Value& v, bool integer, bool folded)
{
    if (!integer)
        return Value(folded ? foldText(v.toString()) : v.toString());
    qint64 number = 0;
    if (!toInteger(v, number))
        fail(ErrNo::DbTypeMismatch, QStringLiteral("Data type mismatch in criteria expression."));
    return Value(number);
}

bool Database::anyRowExists(const QList<RowProbe>& probes)
{
    d->ensureOpen();
    QList<const RowProbe*> live;
    QString key;
    for (const RowProbe& p : probes) {
        if (isNull(p.value) || isNull(p.exactValue))
            continue;
        live << &p;
        key += p.table + QChar(0) + p.field + QChar(0) + p.exactField + QChar(1);
    }
    if (live.isEmpty())
        return false;
    const auto run = [&](const DatabaseImpl::AnyExistsQuery& query) {
        Query q(*d, query.sql);
        for (qsizetype k = 0; k < live.size(); ++k) {
            const DatabaseImpl::ExistsQuery& e = query.probes[k];
            bindCondition(q, int(2 * k + 1), probeValue(live[k]->value, e.integer, e.folded));
            bindCondition(q, int(2 * k + 2), probeValue(live[k]->exactValue, e.exactInteger, false));
        }
        return q.next();
    };
    if (const auto it = d->anyExistsQueries.constFind(key); it != d->anyExistsQueries.constEnd())
        return run(*it);

    DatabaseImpl::AnyExistsQuery query;
    QByteArray conditions;
    bool indexed = true;
    for (qsizetype k = 0; k < live.size(); ++k) {
        const RowProbe& p = *live[k];
        const QString actual = d->resolveTable(p.table);
        Layout layout = d->readLayout(actual);
        const int fi = layout.def.indexOf(p.field);
        const int ei = layout.def.indexOf(p.exactField);
        if (fi < 0 || ei < 0)
            itemNotFound();
        if (layout.side.value(fi) || layout.side.value(ei))
            fail(ErrNo::DbEngine, QStringLiteral("A memo field cannot be searched."));
        const Condition c = equalsCondition(*d, actual, layout, fi, p.value, int(2 * k + 1));
        const FieldDef e = layout.def.fields[ei];
        if (c.indexColumns.isEmpty())
            indexed = false; // compared under the collation: made again next time
        else
            d->ensureIndex(actual, c.indexColumns + QStringList{e.name});
        if (k > 0)
            conditions += " OR ";
        conditions += "EXISTS (SELECT 1 FROM " + quoteId(actual) + " WHERE " + c.sql + " AND " + quoteId(e.name)
                      + " = ?" + QByteArray::number(2 * k + 2) + ")";
        query.probes.append({{}, bool(layout.folded[fi]), layout.def.fields[fi].type == FieldType::Integer,
                             e.type == FieldType::Integer});
        if (c.indexColumns.isEmpty())
            query.probes.last().folded = false;
    }
    query.sql = "SELECT 1 WHERE " + conditions;
    if (indexed)
        d->anyExistsQueries.insert(key, query);
    return run(query);
}

int Database::countWhere(const QString& table, const QString& field, const Value& value)
{
    d->ensureOpen();
    const QString actual = d->resolveTable(table);
    Layout layout = d->readLayout(actual);
    const int fi = layout.def.indexOf(field);
    if (fi < 0)
        itemNotFound();
    if (isNull(value))
        return 0;
    const Condition c = equalsCondition(*d, actual, layout, fi, value, 1);
    if (!c.indexColumns.isEmpty())
        d->ensureIndex(actual, c.indexColumns);
    d->checkExternalChanges();
    const QByteArray from = layout.side.value(fi) ? quoteId(memoTable(actual)) : quoteId(actual);
    Query q(*d, "SELECT count(*) FROM " + from + " WHERE " + c.sql);
    bindCondition(q, 1, c.bound);
    return q.next() ? int(q.integer(0)) : 0;
}

int Database::deleteWhere(const QString& table, const QString& field, const Value& value)
{
    d->ensureWritable();
    if (isNull(value))
        return 0;
    const QString actual = d->resolveTable(table);
    Layout layout = d->readLayout(actual);
    const int fi = layout.def.indexOf(field);
    if (fi < 0)
        itemNotFound();
    if (layout.side.value(fi))
        fail(ErrNo::DbEngine, QStringLiteral("A memo field cannot be searched."));
    const Condition c = equalsCondition(*d, actual, layout, fi, value, 1);
    if (!c.indexColumns.isEmpty())
        d->ensureIndex(actual, c.indexColumns);
    d->checkExternalChanges();

    std::vector<qint64> gone;
    {
        Query q(*d, "SELECT " + quoteId(kRowColumn) + " FROM " + quoteId(actual) + " WHERE " + c.sql + " ORDER BY "
                        + quoteId(kRowColumn));
        bindCondition(q, 1, c.bound);
        while (q.next())
            gone.push_back(q.integer(0));
    }
    if (gone.empty())
        return 0;
    {
        WriteScope scope(*d, true);
        if (layout.hasSide) {
            Query q(*d, "DELETE FROM " + quoteId(memoTable(actual)) + " WHERE " + quoteId(kRowColumn) + " IN (SELECT "
                            + quoteId(kRowColumn) + " FROM " + quoteId(actual) + " WHERE " + c.sql + ")");
            bindCondition(q, 1, c.bound);
            q.run();
        }
        Query q(*d, "DELETE FROM " + quoteId(actual) + " WHERE " + c.sql);
        bindCondition(q, 1, c.bound);
        q.run();
        scope.commit();
    }
    d->wrote();
    // Table cursors stop listing the rows, as for rows deleted one by one elsewhere.
    for (RecordsetImpl* cursor : d->cursors) {
        if (!cursor->isTable || cursor->def.name.compare(actual, Qt::CaseInsensitive) != 0)
            continue;
        std::vector<qint64> kept;
        kept.reserve(cursor->ids.size());
        std::set_difference(cursor->ids.begin(), cursor->ids.end(), gone.begin(), gone.end(), std::back_inserter(kept));
        cursor->ids.assign(kept.begin(), kept.end());
    }
    return int(gone.size());
}

int Database::copyTableRows(const QString& table, Database& plain, const QString& plainTable, bool toPlain)
{
    d->ensureOpen();
    plain.d->ensureOpen();
    DatabaseImpl& to = toPlain ? *plain.d : *d;
    to.ensureWritable();
    if (!plain.d->plain)
        fail(ErrNo::DbEngine, QStringLiteral("Rows are copied only to or from an unencrypted file."));
    if (d->inTrans || plain.d->inTrans)
        fail(ErrNo::DbEngine, QStringLiteral("Rows cannot be copied inside a transaction."));
    // A file is attached outside any transaction; the other connection holds no lock.
    d->commitPending();
    plain.d->commitPending();
    const QString mine = d->resolveTable(table);
    const QString theirs = plain.d->resolveTable(plainTable);
    const Layout here = d->readLayout(mine);
    const Layout there = plain.d->readLayout(theirs);
    if (here.hasSide || there.hasSide)
        fail(ErrNo::DbEngine, QStringLiteral("A table with memo fields cannot be copied in one statement."));
    const Layout& src = toPlain ? here : there;
    const Layout& dst = toPlain ? there : here;
    const QByteArray srcTable = (toPlain ? QByteArray("main.") : QByteArray(kTargetSchema) + '.')
                                + quoteId(toPlain ? mine : theirs);
    const QByteArray dstTable = (toPlain ? QByteArray(kTargetSchema) + '.' : QByteArray("main."))
                                + quoteId(toPlain ? theirs : mine);
    // Field k to field k, and the folded column of a receiving text field with it.
    QByteArrayList names, values;
    const int n = std::min(src.def.fieldCount(), dst.def.fieldCount());
    for (int k = 0; k < n; ++k) {
        const QByteArray value = quoteId(src.def.fields[k].name);
        names << quoteId(dst.def.fields[k].name);
        values << value;
        if (dst.folded[k]) {
            names << quoteId(foldColumn(dst.def.fields[k].name));
            values << QByteArray(kFoldFunction) + "(" + value + ")";
        }
    }
    d->attachTarget(plain.d->path, QByteArray());
    int added = 0;
    try {
        // rowid is this engine's row key where it made the table, and the stored
        // order of a table another SQLite tool made.
        const QByteArray sql = "INSERT INTO " + dstTable + " (" + names.join(", ") + ") SELECT " + values.join(", ")
                               + " FROM " + srcTable + " ORDER BY rowid";
        const bool grouping = d->grouping;
        d->grouping = false; // its own commit
        try {
            WriteScope scope(*d, false);
            d->exec(sql);
            added = sqlite3_changes(d->db);
            scope.commit();
        } catch (...) {
            d->grouping = grouping;
            throw;
        }
        d->grouping = grouping;
    } catch (...) {
        d->detachTarget();
        throw;
    }
    d->detachTarget();
    // Table cursors of the receiving side list the new rows from their next use.
    to.wrote();
    to.markCursorsStale();
    return added;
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
    d->prepareMove(true);
    if (d->ids.empty())
        noCurrentRecord();
    d->goToIndex(0);
}

void Recordset::MoveLast()
{
    d->prepareMove(true);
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

template <typename Take>
void RecordsetImpl::scanRows(const QList<int>& fields, size_t from, size_t to, Take take)
{
    if (from >= to)
        return;
    const QByteArray select = "SELECT " + mainAlias(kRowColumn) + (fields.isEmpty() ? "" : ", ") + columnList(fields)
                              + fromClause(fields) + " WHERE " + mainAlias(kRowColumn);
    const auto place = [&](const Query& q, size_t& i) {
        const qint64 id = q.integer(0);
        i = size_t(std::lower_bound(ids.begin() + qint64(i), ids.begin() + qint64(to), id) - ids.begin());
        if (i < to && ids[i] == id)
            take(i++, q);
    };
    if (to - from == 1) {
        Query q(*db, select + " = ?1");
        q.bindInt(1, ids[from]);
        if (q.next())
            take(from, q);
        return;
    }
    const qint64 first = ids[from], last = ids[to - 1];
    // A stretch of table order that the rows fill densely is read by one range scan.
    if ((last - first) / kScanShare < qint64(to - from)) {
        Query q(*db, select + " BETWEEN ?1 AND ?2 ORDER BY " + mainAlias(kRowColumn));
        q.bindInt(1, first);
        q.bindInt(2, last);
        size_t i = from;
        while (i < to && q.next())
            place(q, i);
        return;
    }
    // Scattered rows: lists of bound keys, of a few fixed lengths (the last key
    // repeated) so that the statements are reused.
    for (size_t at = from; at < to;) {
        const size_t left = to - at;
        const int n = left <= 8 ? 8 : (left <= 64 ? 64 : kInListMax);
        QByteArray list;
        for (int k = 1; k <= n; ++k)
            list += (k > 1 ? ",?" : "?") + QByteArray::number(k);
        Query q(*db, select + " IN (" + list + ") ORDER BY " + mainAlias(kRowColumn));
        const size_t end = std::min(to, at + size_t(n));
        for (int k = 0; k < n; ++k)
            q.bindInt(k + 1, ids[std::min(at + size_t(k), end - 1)]);
        size_t i = at;
        while (i < end && q.next())
            place(q, i);
        at = end;
    }
}

Value RecordsetImpl::windowed(qint64 id, int index)
{
    const int g = groupOf[index];
    Window& w = windows[g];
    const ReadGroup& group = groups[g];
    const int k = int(group.fields.indexOf(index));
    const bool valid = w.generation == db->generation && !w.rows.empty();
    if (valid) {
        const auto it = std::lower_bound(w.rows.begin(), w.rows.end(), id);
        if (it != w.rows.end() && *it == id) {
            const QList<Value>& values = w.values[size_t(it - w.rows.begin())];
            if (values.isEmpty())
                recordDeleted();
            return values[k];
        }
    }
    const size_t p = size_t(lowerIndex(id));
    if (p >= ids.size() || ids[p] != id) {
        // A row outside the cursor's list (being edited after a delete elsewhere).
        Query q(*db, "SELECT " + columnList(group.fields) + fromClause(group.fields) + " WHERE " + mainAlias(kRowColumn)
                         + " = ?1");
        q.bindInt(1, id);
        if (!q.next())
            recordDeleted();
        return q.value(k, def.fields[index].type);
    }
    // Reading on from the end of the last run reads a longer one.
    const bool onward = valid && p == w.first + w.rows.size();
    w.batch = onward ? std::min(w.batch * 8, kMaxBatch) : 1;
    const size_t to = std::min(ids.size(), p + size_t(w.batch));
    w.generation = db->generation;
    w.first = p;
    w.rows.assign(ids.begin() + qint64(p), ids.begin() + qint64(to));
    w.values.assign(w.rows.size(), QList<Value>());
    try {
        scanRows(group.fields, p, to, [&](size_t i, const Query& q) {
            QList<Value>& values = w.values[i - p];
            values.reserve(group.fields.size());
            for (int c = 0; c < group.fields.size(); ++c)
                values.append(q.value(c + 1, def.fields[group.fields[c]].type));
        });
    } catch (...) {
        // A read that failed (the file held elsewhere) is no news of deleted rows.
        w.rows.clear();
        throw;
    }
    if (w.values.front().isEmpty())
        recordDeleted();
    return w.values.front()[k];
}

Value RecordsetImpl::stored(qint64 id, int index)
{
    if (groupOf[index] <= 1)
        return windowed(id, index);
    if (cacheId != id || cacheGeneration != db->generation || cache.size() != def.fieldCount()) {
        cacheId = id;
        cacheGeneration = db->generation;
        cache = QList<Value>(def.fieldCount());
        cached = QList<bool>(def.fieldCount(), false);
    }
    if (!cached[index]) {
        ReadGroup& group = groups[groupOf[index]];
        if (group.sql.isEmpty())
            group.sql = "SELECT " + columnList(group.fields) + fromClause(group.fields) + " WHERE "
                        + mainAlias(kRowColumn) + " = ?1";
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

QList<QList<Value>> RecordsetImpl::storedColumns(const QList<int>& fields)
{
    QList<QList<Value>> columns(fields.size());
    for (QList<Value>& column : columns)
        column.resize(qsizetype(ids.size()));
    size_t found = 0;
    scanRows(fields, 0, ids.size(), [&](size_t at, const Query& q) {
        for (int k = 0; k < fields.size(); ++k)
            columns[k][qsizetype(at)] = q.value(k + 1, def.fields[fields[k]].type);
        ++found;
    });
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
    d->sync(true);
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

const RecordsetImpl::WritePlan& RecordsetImpl::plan(bool insert)
{
    QByteArray key = def.name.toUtf8();
    key += '\0';
    key += insert ? 'i' : 'u';
    for (int i = 0; i < def.fieldCount(); ++i)
        key += dirty[i] ? '1' : '0';
    WritePlan& p = db->plans[key];
    if (p.schemaVersion == layout.schemaVersion && (p.main || p.side || insert))
        return p;
    p = WritePlan();
    p.schemaVersion = layout.schemaVersion;
    QByteArrayList mainNames, sideNames;
    for (int i = 0; i < def.fieldCount(); ++i) {
        if (!dirty[i])
            continue;
        const bool side = layout.side[i];
        (side ? p.sideColumns : p.mainColumns).append({i, false});
        (side ? sideNames : mainNames) << quoteId(def.fields[i].name);
        if (layout.folded[i]) {
            p.mainColumns.append({i, true});
            mainNames << quoteId(foldColumn(def.fields[i].name));
        }
    }
    const QByteArray mainTable = quoteId(def.name);
    const QByteArray sideTable = quoteId(memoTable(def.name));
    const QByteArray rowKey = quoteId(kRowColumn);
    // ?first, ?first+1, ... for the names.
    const auto params = [](const QByteArrayList& names, int first) {
        QByteArray list;
        for (int k = 0; k < names.size(); ++k)
            list += (k ? ", ?" : "?") + QByteArray::number(first + k);
        return list;
    };
    if (insert) {
        p.main = db->statement(mainNames.isEmpty() ? "INSERT INTO " + mainTable + " DEFAULT VALUES"
                                                   : "INSERT INTO " + mainTable + " (" + mainNames.join(", ")
                                                         + ") VALUES (" + params(mainNames, 1) + ")");
        if (layout.hasSide) {
            QByteArrayList names = sideNames;
            names.prepend(rowKey);
            p.side = db->statement("INSERT INTO " + sideTable + " (" + names.join(", ") + ") VALUES ("
                                   + params(names, 1) + ")");
        }
        return p;
    }
    // SET a = ?1, ... WHERE key = ?n+1 AND (a IS NOT ?1 OR ...): only a field's own
    // value is compared, not its folded one.
    const auto update = [&](const QByteArray& table, const QByteArrayList& names,
                            const QList<PlanColumn>& columns) {
        QByteArray set, differs;
        for (int k = 0; k < names.size(); ++k) {
            const QByteArray param = "?" + QByteArray::number(k + 1);
            set += (k ? ", " : "") + names[k] + " = " + param;
            if (!columns[k].fold)
                differs += (differs.isEmpty() ? "" : " OR ") + names[k] + " IS NOT " + param;
        }
        return db->statement("UPDATE " + table + " SET " + set + " WHERE " + rowKey + " = ?"
                             + QByteArray::number(names.size() + 1) + " AND (" + differs + ")");
    };
    if (!mainNames.isEmpty())
        p.main = update(mainTable, mainNames, p.mainColumns);
    if (!sideNames.isEmpty() && layout.hasSide) {
        p.side = update(sideTable, sideNames, p.sideColumns);
        p.sideRow = db->statement("INSERT OR IGNORE INTO " + sideTable + " (" + rowKey + ") VALUES (?1)");
    }
    return p;
}

void RecordsetImpl::checkZeroLength() const
{
    for (int i = 0; i < def.fieldCount(); ++i) {
        const FieldDef& f = def.fields[i];
        if (dirty[i] && f.type != FieldType::Integer && !f.allowZeroLength && !isNull(buffer[i])
            && buffer[i].toString().isEmpty())
            fail(ErrNo::DbZeroLength,
                 QStringLiteral("Field '%1.%2' cannot be a zero-length string.").arg(def.name, f.name));
    }
}

void RecordsetImpl::bindColumns(Query& q, const QList<PlanColumn>& columns, int first) const
{
    for (int k = 0; k < columns.size(); ++k) {
        const PlanColumn& c = columns[k];
        const Value& v = buffer[c.field];
        if (!c.fold)
            q.bindValue(first + k, v, def.fields[c.field].type);
        else if (isNull(v))
            q.bindNull(first + k);
        else
            q.bindText(first + k, foldText(v.toString()));
    }
}

qint64 RecordsetImpl::insertRow(const WritePlan& p)
{
    {
        Query q(*db, p.main);
        bindColumns(q, p.mainColumns, 1);
        q.run();
    }
    const qint64 id = sqlite3_last_insert_rowid(db->db);
    if (p.side) {
        Query q(*db, p.side);
        q.bindInt(1, id);
        bindColumns(q, p.sideColumns, 2);
        q.run();
    }
    return id;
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
        Query q(*d->db, d->rowExistsStatement());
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
    d->checkZeroLength();
    DatabaseImpl& db = *d->db;
    const auto bindColumns = [&](Query& q, const QList<RecordsetImpl::PlanColumn>& columns, int first) {
        d->bindColumns(q, columns, first);
    };

    if (d->mode == RecordsetImpl::Mode::Add) {
        WriteScope scope(db, d->layout.hasSide);
        d->refreshLayout();
        const qint64 id = d->insertRow(d->plan(true));
        scope.commit();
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
    bool found = true, changed = false;
    {
        bool anySide = false;
        for (int i = 0; i < def.fieldCount(); ++i)
            anySide = anySide || (d->dirty[i] && d->layout.side[i]);
        WriteScope scope(db, d->layout.hasSide && anySide);
        d->refreshLayout();
        const RecordsetImpl::WritePlan plan = d->plan(false);
        // Only a value that differs from the stored one is written; an unchanged row
        // is left alone, so the file is not written at all.
        const auto update = [&](sqlite3_stmt* st, const QList<RecordsetImpl::PlanColumn>& columns) {
            Query q(db, st);
            bindColumns(q, columns, 1);
            q.bindInt(int(columns.size()) + 1, id);
            q.run();
            return sqlite3_changes(db.db) > 0;
        };
        if (plan.main)
            changed = update(plan.main, plan.mainColumns);
        if (!changed) {
            Query q(db, d->rowExistsStatement());
            q.bindInt(1, id);
            found = q.next();
        }
        if (found && plan.side) {
            {
                Query q(db, plan.sideRow);
                q.bindInt(1, id);
                q.run();
            }
            changed = update(plan.side, plan.sideColumns) || changed;
        }
        if (found)
            scope.commit();
    }
    d->mode = RecordsetImpl::Mode::None;
    if (changed)
        db.wrote();
    if (!found)
        recordDeleted();
}

void Recordset::AddRows(const QList<QList<Value>>& columns)
{
    d->ensureOpen();
    d->db->ensureWritable();
    d->sync();
    d->mode = RecordsetImpl::Mode::None;
    if (columns.size() > d->def.fieldCount())
        itemNotFound();
    const qsizetype rows = columns.isEmpty() ? 0 : columns.first().size();
    for (const QList<Value>& column : columns)
        if (column.size() != rows)
            fail(ErrNo::DbEngine, QStringLiteral("The fields of the rows to add differ in length."));
    if (rows == 0)
        return;
    DatabaseImpl& db = *d->db;
    d->dirty = QList<bool>(d->def.fieldCount(), false);
    for (int f = 0; f < columns.size(); ++f)
        d->dirty[f] = true;
    d->buffer = QList<Value>(d->def.fieldCount());
    std::vector<qint64> added;
    added.reserve(size_t(rows));
    {
        WriteScope scope(db, true);
        d->refreshLayout();
        const RecordsetImpl::WritePlan plan = d->plan(true);
        for (qsizetype r = 0; r < rows; ++r) {
            for (int f = 0; f < columns.size(); ++f)
                d->buffer[f] = d->convertForField(f, columns[f][r]);
            d->checkZeroLength();
            added.push_back(d->insertRow(plan));
        }
        scope.commit();
    }
    d->buffer.clear();
    d->dirty.clear();
    const bool keep = d->hasListedRow();
    db.wrote();
    for (qint64 id : added)
        db.rowInserted(d->def.name, id, d.get());
    if (!keep) {
        d->pos = RecordsetImpl::Pos::Row;
        d->cur = added.front();
    }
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
    bool found = false;
    {
        WriteScope scope(db, d->layout.hasSide);
        d->refreshLayout();
        {
            Query q(db, "DELETE FROM " + quoteId(d->def.name) + " WHERE " + quoteId(kRowColumn) + " = ?1");
            q.bindInt(1, id);
            q.run();
        }
        found = sqlite3_changes(db.db) > 0;
        if (d->layout.hasSide) {
            Query q(db, "DELETE FROM " + quoteId(memoTable(d->def.name)) + " WHERE " + quoteId(kRowColumn) + " = ?1");
            q.bindInt(1, id);
            q.run();
        }
        scope.commit();
    }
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
