// The cursor: its rows, moves, and reading fields.
#include "platform/db/DatabasePrivate.h"

namespace Db {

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

} // namespace Db
