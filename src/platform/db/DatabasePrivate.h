#pragma once
// What the files of the database engine share: the file layout's names, the
// failures, the connection (DatabaseImpl), its statements (Query, WriteScope)
// and the cursor (RecordsetImpl). Only the engine's own files include it.
//
//   DatabaseConnection.cpp  open-file register, connecting, statements, grouped commits, transactions
//   DatabaseSchema.cpp      names and folded columns, field declarations, table layouts, table definitions
//   DatabaseUpgrade.cpp     the first layout brought up to date (memos moved out, folded columns)
//   DatabaseMaintenance.cpp repair and compaction
//   DatabaseQueries.cpp     table and query cursors opened, rowExists, anyRowExists, countWhere, deleteWhere
//   Recordset.cpp           the cursor: moves, reading fields
//   RecordsetWrite.cpp      the cursor: AddNew, Edit, Update, AddRows, Delete, bookmarks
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

#include "base/ErrorNumbers.h"

#include <sqlcipher/sqlite3.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <vector>

namespace Db {

// The hidden column that holds table order (never reused: AUTOINCREMENT).
inline const QString kRowColumn = QStringLiteral("__row");
// Files of the first layout indexed text under this collation of ours; it is still
// registered so that such a file reads until it is converted (and when it cannot be).
constexpr char kCollation[] = "QUILLET_NOCASE";
inline const QString kIndexPrefix = QStringLiteral("quillet_idx_");
// A text field that is queried gets a hidden column holding its case-folded value,
// written by the engine with the field and indexed, so that the file needs nothing
// of ours to be read or checked by standard tools.
inline const QString kFoldPrefix = QStringLiteral("__fold_");
// Memo fields live in a table of their own, joined by the hidden row key, so that
// writing a short field of a row never rewrites its long text.
inline const QString kMemoPrefix = QStringLiteral("__memo_");
constexpr char kFoldFunction[] = "quillet_fold";
// PRAGMA user_version of the layout: 1 memos in the row and collated indexes;
// 2 memos in their own table and folded columns.
constexpr int kLayoutVersion = 2;
constexpr char kTargetSchema[] = "quillet_target";
inline const QByteArray kPlainHeader("SQLite format 3\0", 16);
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

[[noreturn]] inline void fail(int32_t number, const QString& description) { throw AppError(number, description); }

inline QString absolutePath(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

[[noreturn]] inline void fileNotFound(const QString& path)
{
    fail(ErrNo::DbFileNotFound, QStringLiteral("Could not find file '%1'.").arg(path));
}
[[noreturn]] inline void openedExclusively(const QString& path)
{
    fail(ErrNo::DbOpenedExclusively,
         QStringLiteral("The database '%1' is opened exclusively by another user. Try again when it is available.")
             .arg(path));
}
[[noreturn]] inline void fileInUse(const QString& path)
{
    fail(ErrNo::DbFileInUse, QStringLiteral("Could not use '%1'; file already in use.").arg(path));
}
[[noreturn]] inline void invalidPassword() { fail(ErrNo::DbInvalidPassword, QStringLiteral("Not a valid password.")); }
[[noreturn]] inline void unrecognized(const QString& path)
{
    fail(ErrNo::DbUnrecognized, QStringLiteral("Unrecognized database format '%1'.").arg(path));
}
[[noreturn]] inline void corrupt(const QString& path)
{
    fail(ErrNo::DbCorrupt, QStringLiteral("The database '%1' is damaged.").arg(path));
}
[[noreturn]] inline void noCurrentRecord() { fail(ErrNo::DbNoCurrentRecord, QStringLiteral("No current record.")); }
[[noreturn]] inline void recordDeleted() { fail(ErrNo::DbRecordDeleted, QStringLiteral("Record is deleted.")); }
[[noreturn]] inline void closedObject() { fail(ErrNo::DbClosed, QStringLiteral("Object invalid or no longer set.")); }
[[noreturn]] inline void itemNotFound() { fail(ErrNo::DbItemNotFound, QStringLiteral("Item not found in this collection.")); }
[[noreturn]] inline void readOnlyObject()
{
    fail(ErrNo::DbReadOnly, QStringLiteral("Cannot update. Database or object is read-only."));
}
[[noreturn]] inline void updateWithoutEdit()
{
    fail(ErrNo::DbUpdateWithoutEdit, QStringLiteral("Update or CancelUpdate without AddNew or Edit."));
}

// How often a shared connection asks the file whether another process wrote to it.
constexpr qint64 kForeignCheckMs = 250;
// How long grouped writes wait at most for their commit, counted from the first.
constexpr qint64 kGroupMs = 1000;

using detail::keyMaterial;
using ChangeCounter = std::shared_ptr<std::atomic<quint64>>;

QByteArray quoteId(const QString& id);
int compareNoCase(void*, int n1, const void* p1, int n2, const void* p2);
void foldFunction(sqlite3_context* ctx, int, sqlite3_value** argv);
QByteArray columnSql(const FieldDef& f, int ordinal = -1);
FieldDef fieldFromDeclaration(const QString& name, const QString& declared, int* ordinal);
bool toInteger(const Value& v, qint64& out);
QString foldText(const QString& s);
QString foldColumn(const QString& field);
QString memoTable(const QString& table);
bool isHiddenTable(const QString& name);

// The process-wide register of open files (DatabaseConnection.cpp).
ChangeCounter registerOpen(const QString& key, const QString& path, bool exclusive);
void unregisterOpen(const QString& key);
void ensureCipher();

struct RecordsetImpl;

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
inline QByteArray mainAlias(const QString& column) { return "t." + quoteId(column); }
inline QByteArray sideAlias(const QString& column) { return "m." + quoteId(column); }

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
    // Update's stages: the row of an AddNew inserted, the changed fields of an
    // edited row written (Record is deleted when the row has gone).
    void updateAdded();
    void updateEdited();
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

struct ConnectOptions {
    bool create = false;
    bool plainNew = false;
    bool exclusive = false;
    bool readOnly = false;
    bool canAttachNew = false; // ATTACH may create a file only when the main one was opened so
    bool convert = true;       // bring a file of an older layout up to date
    bool plainOnly = false;    // an exchange file: an encrypted store is refused, never keyed
};

std::shared_ptr<DatabaseImpl> connect(const QString& abs, const QString& password, const ConnectOptions& o);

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

} // namespace Db
