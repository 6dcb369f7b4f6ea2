// The cursor's writes: AddNew, Edit, Update, AddRows, Delete, bookmarks.
#include "platform/db/DatabasePrivate.h"

#include <QtEndian>

namespace Db {

// Builds or fetches the statements for one combination of table, kind of write and dirty fields. A
// table T of three fields with just the second one dirty gives, for an update, the key "T", a zero
// byte, then "u010". The dirty flags must therefore be final before this is called.
const RecordsetImpl::WritePlan& RecordsetImpl::plan(bool insert)
{
    QByteArray key = def.name.toUtf8();
    key += '\0';
    key += insert ? 'i' : 'u';
    for (int i = 0; i < def.fieldCount(); ++i)
        key += dirty[i] ? '1' : '0';
    WritePlan& p = db->plans[key];
    // A cached plan counts only for the schema version it was built against. An update plan
    // without statements is built anew at each call, which prepares nothing.
    if (p.schemaVersion == layout.schemaVersion && (p.main || p.side || insert))
        return p;
    p = WritePlan();
    p.schemaVersion = layout.schemaVersion;
    QByteArrayList mainNames, sideNames;
    for (int i = 0; i < def.fieldCount(); ++i) {
        if (!dirty[i])
            continue;
        // The column list and the name list of a table grow in step: entry k of both belongs to
        // the same parameter.
        const bool side = layout.side[i];
        (side ? p.sideColumns : p.mainColumns).append({i, false});
        (side ? sideNames : mainNames) << quoteId(def.fields[i].name);
        // A folded field takes a second parameter for its folded form. With a (folded) and b dirty
        // in the main table, ?1 is a, ?2 folded a and ?3 b.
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
    // DEFAULT VALUES lets an added row with no field set still be stored, since an INSERT with an
    // empty column list is not valid SQL.
    if (insert) {
        p.main = db->statement(mainNames.isEmpty() ? "INSERT INTO " + mainTable + " DEFAULT VALUES"
                                                   : "INSERT INTO " + mainTable + " (" + mainNames.join(", ")
                                                         + ") VALUES (" + params(mainNames, 1) + ")");
        // The side row is made even when no side field is dirty. Its key is ?1, so its values
        // start at ?2, which is how insertRow binds them.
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
        // IS NOT also holds between Null and a value, where <> would give Null and the change
        // would be missed.
        QByteArray set, differs;
        for (int k = 0; k < names.size(); ++k) {
            const QByteArray param = "?" + QByteArray::number(k + 1);
            set += (k ? ", " : "") + names[k] + " = " + param;
            if (!columns[k].fold)
                differs += (differs.isEmpty() ? "" : " OR ") + names[k] + " IS NOT " + param;
        }
        // The row key comes after the values: three names give ?1 to ?3 and the key ?4.
        // updateEdited binds it at the column count plus one.
        return db->statement("UPDATE " + table + " SET " + set + " WHERE " + rowKey + " = ?"
                             + QByteArray::number(names.size() + 1) + " AND (" + differs + ")");
    };
    if (!mainNames.isEmpty())
        p.main = update(mainTable, mainNames, p.mainColumns);
    if (!sideNames.isEmpty() && layout.hasSide) {
        p.side = update(sideTable, sideNames, p.sideColumns);
        // An UPDATE cannot fill a side row that isn't there, so this statement runs before it.
        // Where the row exists, it changes nothing.
        p.sideRow = db->statement("INSERT OR IGNORE INTO " + sideTable + " (" + rowKey + ") VALUES (?1)");
    }
    return p;
}

// Looks only at fields that were set, and lets Null through: Null and the empty string are
// different values here. Integer fields are skipped because they hold no text.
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

// Follows the order in which plan() numbered the parameters. A Null value gets a Null folded form,
// not the folding of an empty string.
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

// Writes one row from the buffer. Callers hold a WriteScope, since the main row and the side row
// must be stored together.
qint64 RecordsetImpl::insertRow(const WritePlan& p)
{
    {
        Query q(*db, p.main);
        bindColumns(q, p.mainColumns, 1);
        q.run();
    }
    // The new id becomes the side row's key, which is what ties the two rows together; the main
    // insert must come first.
    const qint64 id = sqlite3_last_insert_rowid(db->db);
    if (p.side) {
        Query q(*db, p.side);
        q.bindInt(1, id);
        bindColumns(q, p.sideColumns, 2);
        q.run();
    }
    return id;
}

// Null passes for every field type. An Integer field takes 16-bit values: 32767 is kept, 32768
// raises Overflow. Values for the other types are kept as strings.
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
    // Conversion comes first, so a value that is refused leaves both the buffer and the dirty flag
    // as they were.
    d->buffer[index] = d->convertForField(index, v);
    d->dirty[index] = true;
}

// Starts with every field Null and none dirty, dropping any values still pending from an earlier
// Edit or AddNew. Nothing reaches the database until Update.
void Recordset::AddNew()
{
    d->ensureOpen();
    d->db->ensureWritable();
    d->sync();
    d->mode = RecordsetImpl::Mode::Add;
    d->buffer = QList<Value>(d->def.fieldCount());
    d->dirty = QList<bool>(d->def.fieldCount(), false);
}

// The buffer starts out Null rather than with the stored values; that does no harm because Update
// writes dirty fields only. The row is remembered in editId, which Update uses instead of the
// cursor's position.
void Recordset::Edit()
{
    d->ensureOpen();
    d->db->ensureWritable();
    d->sync();
    const qint64 id = d->currentRow();
    {
        // The mode changes only after the row is known to exist, so no edit begins on a deleted
        // one.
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
    // A failure here leaves the mode and buffer alone, so the caller can set the field again and
    // repeat Update.
    d->checkZeroLength();
    if (d->mode == RecordsetImpl::Mode::Add)
        d->updateAdded();
    else
        d->updateEdited();
}

void RecordsetImpl::updateAdded()
{
    DatabaseImpl& conn = *db;
    WriteScope scope(conn, layout.hasSide);
    // The layout is refreshed before plan() is called, because the plan is chosen by the layout's
    // schema version.
    refreshLayout();
    const qint64 id = insertRow(plan(true));
    scope.commit();
    // Read before rowInserted is told of the new row. If there was no listed row until then, the
    // cursor moves to the new one; otherwise it stays.
    const bool keep = hasListedRow();
    mode = Mode::None;
    conn.wrote();
    conn.rowInserted(def.name, id, this);
    if (!keep) {
        pos = Pos::Row;
        cur = id;
    }
}

// Ends the edit whether or not the row is still there, and reports a write only if a value really
// changed.
void RecordsetImpl::updateEdited()
{
    DatabaseImpl& conn = *db;
    const qint64 id = editId;
    bool found = true, changed = false;
    {
        bool anySide = false;
        for (int i = 0; i < def.fieldCount(); ++i)
            anySide = anySide || (dirty[i] && layout.side[i]);
        WriteScope scope(conn, layout.hasSide && anySide);
        refreshLayout();
        const WritePlan writes = plan(false);
        // Only a value that differs from the stored one is written; an unchanged row
        // is left alone, so the file is not written at all.
        const auto update = [&](sqlite3_stmt* st, const QList<PlanColumn>& columns) {
            Query q(conn, st);
            bindColumns(q, columns, 1);
            q.bindInt(int(columns.size()) + 1, id);
            q.run();
            return sqlite3_changes(conn.db) > 0;
        };
        if (writes.main)
            changed = update(writes.main, writes.mainColumns);
        // No change can mean equal values, a deleted row, or that only side fields were set.
        // Looking the row up tells these apart and keeps a side row from being made for a deleted
        // one.
        if (!changed) {
            Query q(conn, rowExistsStatement());
            q.bindInt(1, id);
            found = q.next();
        }
        if (found && writes.side) {
            {
                Query q(conn, writes.sideRow);
                q.bindInt(1, id);
                q.run();
            }
            // The update stands on the left of || so that it runs even when the main table has
            // already changed.
            changed = update(writes.side, writes.sideColumns) || changed;
        }
        if (found)
            scope.commit();
    }
    mode = Mode::None;
    if (changed)
        conn.wrote();
    if (!found)
        recordDeleted();
}

// The outer list holds fields, the inner ones rows: {{1, 2}, {"a", "b"}} adds (1, "a") and (2,
// "b"). Columns fill the fields from the first on, and there may be fewer of them than fields.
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
        // The same fields are dirty for each row, so one plan serves them all.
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
    // Announced only after the commit, so that no row is reported that a later failure in the loop
    // kept from being stored.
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
    // The buffer may stay: setField and Update refuse to work in this mode, and AddNew and Edit
    // replace it.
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
        // Must be read before the side table's DELETE, which sets the count anew.
        found = sqlite3_changes(db.db) > 0;
        if (d->layout.hasSide) {
            Query q(db, "DELETE FROM " + quoteId(memoTable(d->def.name)) + " WHERE " + quoteId(kRowColumn) + " = ?1");
            q.bindInt(1, id);
            q.run();
        }
        scope.commit();
    }
    db.wrote();
    // Raised after the commit, so a side row left without its main row is still removed.
    if (!found)
        recordDeleted();
    db.rowDeleted(d->def.name, id, d.get());
    d->pos = RecordsetImpl::Pos::Deleted;
}

// The row id as eight bytes, highest first, whatever the machine's byte order: id 258 gives six
// zero bytes, then 1 and 2.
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
    // The size comes first because the conversion reads eight bytes regardless. Any eight bytes
    // make some id, so it must also be listed before the cursor moves.
    if (b.size() != 8)
        invalid();
    const qint64 id = qFromBigEndian<qint64>(b.constData());
    if (!d->listed(id))
        invalid();
    d->pos = RecordsetImpl::Pos::Row;
    d->cur = id;
}

} // namespace Db
