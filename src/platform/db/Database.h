#pragma once
// The database engine the program's stores are built on: a small relational engine
// with the meaning of the classic desktop one (tables of typed fields, table and
// query cursors, bookmarks, passwords), implemented over SQLCipher.
//
// Contract
// - Files are SQLCipher databases encrypted with the database password (an empty
//   password still encrypts). Plain (unencrypted) files are made only on request
//   (exchange files) and are recognised on open.
// - Field types: Integer (16-bit signed), Text, Memo. Values are QVariant:
//   an invalid/null QVariant is Null, Integer fields hold int, Text/Memo QString.
//   The engine refuses integers outside -32768..32767 (ErrNo::Overflow) and the
//   empty string in a text field that does not allow it (ErrNo::DbZeroLength);
//   Null is always accepted. Both are enforced in the file itself, so any writer
//   is held to them.
// - Table order is insertion order and never changes (deleting a row closes the gap).
// - openTable: a live cursor on the whole table in table order; it sees rows
//   added or deleted through any cursor of the same database.
// - openWhere: the rows whose field equals a value (text compared without regard
//   to case, the value always bound, never part of the SQL text), in table order,
//   as they were when the cursor was opened, plus rows added through this cursor.
//   A row edited so that it no longer matches stays in the cursor; a row deleted
//   through this cursor leaves it; a row deleted elsewhere reads as
//   ErrNo::DbRecordDeleted.
// - A fresh cursor stands on its first row (BOF and EOF both true when empty).
//   MoveNext past the last row gives EOF; MovePrevious before the first, BOF.
//   Reading or writing fields with no current row fails with ErrNo::DbNoCurrentRecord.
// - AddNew starts a new row with every field Null; Edit starts changing the current
//   row; Update stores either; CancelUpdate drops it. After AddNew + Update the
//   current row is the one that was current before AddNew (or, when there was
//   none, the new row). Delete removes the current row; the cursor then has no
//   current row until it is moved.
// - Closing a Database closes every cursor opened on it; using a closed object
//   fails with ErrNo::DbClosed.
// - Failures throw AppError: a missing file ErrNo::DbFileNotFound ("Could not find
//   file '<path>'."), a wrong password ErrNo::DbInvalidPassword ("Not a valid
//   password."), a file opened exclusively elsewhere ErrNo::DbOpenedExclusively.
//
// Implementation notes (SQLCipher)
// - Every table has a hidden INTEGER PRIMARY KEY AUTOINCREMENT column that holds
//   table order; its values are never reused, and bookmarks name them.
// - Field types are declared as SMALLINT, TEXT and LONGTEXT, with the word
//   ALLOWZEROLENGTH when empty text is allowed; CHECK constraints hold the rules.
// - Memo fields are stored in a hidden table of their own (`__memo_<table>`, the
//   same row key), each column marked ORDINALn, its place in the field order, so
//   that writing or reading a short field never touches a long text; tableDef and
//   cursors give the field order. Files of the first layout (memos in the rows)
//   are converted when opened for writing.
// - A text field that openWhere queries gets a hidden indexed column
//   `__fold_<field>` holding its case-folded value, written by the engine with the
//   field; integer fields get a plain index. Nothing in a file needs a collation or
//   function of ours: the standard sqlcipher shell reads it and checks its integrity
//   with the key "quillet-db:" followed by the password.
// - An Update writes only the values that differ from the stored ones, and
//   nothing at all when none differs.
// - An exclusive open holds SQLite's exclusive lock until closed, and within this
//   process it is refused (ErrNo::DbFileInUse) while another connection has the file.
// - A table whose name starts with two underscores is hidden: tableNames does not
//   list it, so copies made table by table pass it over; it is made, read and
//   written by name as any other (the engine's own prefixes `__memo_` and
//   `__rebuild_` stay reserved). Compaction and repair keep it.
#include "base/AppError.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

namespace Db {

enum class FieldType { Integer, Text, Memo };

struct FieldDef {
    QString name;
    FieldType type = FieldType::Text;
    bool allowZeroLength = false; // text and memo only
};

struct TableDef {
    QString name;
    QList<FieldDef> fields;

    TableDef() = default;
    explicit TableDef(QString n) : name(std::move(n)) {}
    TableDef& add(const QString& field, FieldType type, bool allowZeroLength = false)
    {
        fields.append({field, type, allowZeroLength});
        return *this;
    }
    // Sets the empty-text permission of a field already added.
    TableDef& allowZeroLength(const QString& field, bool allow = true);
    int fieldCount() const { return int(fields.size()); }
    int indexOf(const QString& field) const; // case-insensitive, -1 when absent
};

using Value = QVariant;
inline bool isNull(const Value& v) { return !v.isValid() || v.isNull(); }

// A stored value as the engine hands it out, valid only during the call that
// receives it: Null, an integer (an integer field's value stored as one), or text
// as UTF-8 (any other value, in the engine's text form). Reading rows this way
// costs no conversion and no allocation per value.
struct FieldView {
    enum class Kind : unsigned char { Null, Integer, Text };
    Kind kind = Kind::Null;
    int integer = 0;
    const char* text = nullptr;
    qsizetype size = 0;
};
// Receives the row at `position` of a cursor (from 0, in cursor order) with one
// view per field asked for.
using RowReader = std::function<void(int position, const FieldView* values)>;

class Recordset;
struct DatabaseImpl;

class Database {
public:
    enum class Encryption { Encrypted, Plain };

    // Creates a new database file; fails with ErrNo::DbAlreadyExists when a file is there.
    static std::shared_ptr<Database> create(const QString& path, const QString& password,
                                            Encryption encryption = Encryption::Encrypted);
    // Opens an existing file, shared (other connections may open it too) or exclusive.
    static std::shared_ptr<Database> open(const QString& path, const QString& password,
                                          bool exclusive = false, bool readOnly = false);
    // Opens a plain (unencrypted) exchange file and nothing else: an encrypted file
    // fails with ErrNo::DbInvalidPassword without being keyed, a file that is no
    // database with ErrNo::DbUnrecognized.
    static std::shared_ptr<Database> openPlain(const QString& path, bool exclusive = false);

    // Checks that the linked engine is SQLCipher; returns its cipher version, or
    // throws ErrNo::DbNotCipher when plain SQLite serves the calls.
    static QString cipherVersion();

    // Checks the file's integrity and rebuilds it when damage can be mended;
    // fails when it is not a readable database with that password.
    static void repair(const QString& path, const QString& password);
    // Copies what can still be read of a damaged file into a new file dst (which
    // must not exist) with the same password: every table whose definition reads,
    // each row that reads, passing over damaged pages, and the indexes built anew.
    // src is only read. Fails (ErrNo::DbCorrupt) when not even its list of tables
    // reads, with dst removed. Returns the rows copied by table.
    static QHash<QString, qint64> salvage(const QString& src, const QString& dst, const QString& password);
    // Writes a compacted copy of src to dst (which must not exist) with the same
    // password, encryption, tables, fields and table order.
    static void compact(const QString& src, const QString& dst, const QString& password);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void close();
    bool isOpen() const;
    QString path() const;

    // Re-keys the open database; fails with ErrNo::DbInvalidPassword when oldPassword is wrong,
    // and with ErrNo::DbPasswordShared unless the database was opened exclusively.
    void changePassword(const QString& oldPassword, const QString& newPassword);

    void createTable(const TableDef& def);                      // ErrNo::DbTableExists
    void appendField(const QString& table, const FieldDef& f);  // ErrNo::DbFieldExists
    TableDef tableDef(const QString& table) const;              // ErrNo::DbItemNotFound
    QStringList tableNames() const;                             // in creation order
    bool hasTable(const QString& table) const;

    std::shared_ptr<Recordset> openTable(const QString& table);
    // Every row of a table in table order, field by field (as Recordset::readFields
    // gives them), in one read. Also reads a table that another SQLite tool made,
    // which has no row key of this engine: its rows come in their stored order.
    QList<QList<Value>> readTable(const QString& table);
    std::shared_ptr<Recordset> openWhere(const QString& table, const QString& field, const Value& value);
    // openWhere, handing `fields` of each row it lists to `read` in the same pass
    // over the file, in cursor order. A failure while reading throws and opens
    // nothing. The Text form of an Integer field's value is what reading it as a
    // Value would turn into an integer, or leave as text.
    std::shared_ptr<Recordset> openWhere(const QString& table, const QString& field, const Value& value,
                                         const QStringList& fields, const RowReader& read);
    // Whether some row has `field` equal to `value` as openWhere compares it and
    // `exactField` equal to `exactValue` character for character (Null matches
    // nothing). One bound query on an index made on first use, so it costs the same
    // at any table size. Neither field may be a memo.
    bool rowExists(const QString& table, const QString& field, const Value& value, const QString& exactField,
                   const Value& exactValue);

    // Whether any of the probes finds a row, each as rowExists compares, in one
    // statement over their indexes. Probes with a Null value find nothing.
    struct RowProbe {
        QString table, field;
        Value value;
        QString exactField;
        Value exactValue;
    };
    bool anyRowExists(const QList<RowProbe>& probes);

    // How many rows openWhere(table, field, value) would list, counted on the
    // field's index without reading a row.
    int countWhere(const QString& table, const QString& field, const Value& value);

    // Deletes the rows that openWhere(table, field, value) would list, in one
    // statement; table cursors stop listing them. Returns how many went.
    int deleteWhere(const QString& table, const QString& field, const Value& value);

    // Appends every row of a table to a table of the other database, in table order,
    // field k to field k (as many as both have), in one statement and one write:
    // all rows or, on a failure, none. One side is this database, the other
    // `plain`, an unencrypted exchange file also open in this process; `toPlain`
    // says which way the rows go. The receiving table's rules hold. Neither table
    // may have memo fields. Returns how many rows were added.
    int copyTableRows(const QString& table, Database& plain, const QString& plainTable, bool toPlain);

    // Grouped commits: from groupWrites() on, the writes made outside beginTrans are
    // kept in one transaction and committed together, durably, by commitGroup(),
    // by beginTrans, close, or on their own once the first of them is a second old.
    // Until then a crash loses them (the file stays whole), this connection alone
    // sees them, and it holds the file's write lock. commitGroup() also ends the grouping; it throws
    // when the writes cannot be kept, or when grouped writes were lost before
    // (the engine rolled them back after a failure), so that nothing counts on them.
    void groupWrites();
    void commitGroup();

    // Groups many writes into one commit (nestable calls are not supported).
    void beginTrans();
    void commitTrans();
    void rollback();
    bool inTransaction() const;

private:
    Database();
    friend class Recordset;
    std::shared_ptr<DatabaseImpl> d;
};

struct RecordsetImpl;

class Recordset {
public:
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    void close();
    bool isOpen() const;
    QString tableName() const;

    bool isBOF() const;
    bool isEOF() const;
    int RecordCount() const; // exact, for both cursor kinds

    void MoveFirst(); // ErrNo::DbNoCurrentRecord when empty
    void MoveLast();
    void MoveNext();  // ErrNo::DbNoCurrentRecord when already at EOF
    void MovePrevious();
    void Move(int rows); // relative to the current row

    int fieldCount() const;
    QString fieldName(int index) const;
    FieldType fieldType(int index) const;
    bool fieldAllowsZeroLength(int index) const;

    Value field(const QString& name) const; // ErrNo::DbItemNotFound for an unknown name
    Value field(int index) const;
    // Convenience readers: Null reads as empty text / 0.
    QString text(const QString& name) const;
    int integer(const QString& name) const;

    // The stored values of the given fields (by position) of every row of the cursor:
    // element k holds the values of field fields[k], one per row in cursor order.
    // The cursor does not move, and a pending AddNew or Edit is not part of them.
    // What it returns is what reading each row's fields would give, with one read of
    // the file for the whole cursor. ErrNo::DbItemNotFound for a position out of
    // range; ErrNo::DbRecordDeleted when a row of a query cursor was deleted elsewhere.
    QList<QList<Value>> readFields(const QList<int>& fields) const;

    void setField(const QString& name, const Value& v); // only between AddNew/Edit and Update
    void setField(int index, const Value& v);

    void AddNew();
    void Edit();
    void Update();
    // AddNew, setField of fields 0 to columns.size() - 1 (element k holds field k's
    // values, one per row) and Update for every row, as one write: all rows or, on
    // a failure, none. The current row is as after those calls one by one.
    void AddRows(const QList<QList<Value>>& columns);
    void CancelUpdate();
    void Delete();

    QByteArray bookmark() const; // of the current row
    void setBookmark(const QByteArray& b);

private:
    Recordset();
    friend class Database;
    std::unique_ptr<RecordsetImpl> d;
};

using DatabasePtr = std::shared_ptr<Database>;
using RecordsetPtr = std::shared_ptr<Recordset>;

} // namespace Db
