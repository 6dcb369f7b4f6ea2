// Cursors opened on a table or on the rows of one field value, and the queries
// that need no cursor.
#include "platform/db/DatabasePrivate.h"

namespace Db {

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

// A table as stored, its layout and a field's position in it; Item not found when
// the table has no such field.
struct FieldInTable {
    QString table;
    Layout layout;
    int field;
};

FieldInTable lookUpField(DatabaseImpl& d, const QString& table, const QString& field)
{
    FieldInTable f{d.resolveTable(table), {}, -1};
    f.layout = d.readLayout(f.table);
    f.field = f.layout.def.indexOf(field);
    if (f.field < 0)
        itemNotFound();
    return f;
}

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
    auto [actual, layout, fi] = lookUpField(*d, table, field);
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
    // A structured binding cannot be captured by clang 14 (the fuzz build).
    const auto& fieldDefs = layout.def.fields;
    const auto take = [&](const Query& q, size_t position) {
        for (qsizetype k = 0; k < positions.size(); ++k)
            views[size_t(k)] = q.view(int(k) + 1, fieldDefs[positions[k]].type);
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
    auto [actual, layout, fi] = lookUpField(*d, table, field);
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
    auto [actual, layout, fi] = lookUpField(*d, table, field);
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

} // namespace Db
