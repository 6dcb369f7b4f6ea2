// Names and folded columns, field declarations, table layouts and definitions.
#include "platform/db/DatabasePrivate.h"

#include <QSet>

#include <cmath>
#include <cstring>

namespace Db {

// Identifiers cannot be bound; this is SQL's own quoting for them.
QByteArray quoteId(const QString& id)
{
    QString s = id;
    s.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return '"' + s.toUtf8() + '"';
}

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

QByteArray columnSql(const FieldDef& f, int ordinal)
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

} // namespace Db
