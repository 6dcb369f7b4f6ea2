// A file of the first layout brought up to date: memos into their own tables,
// folded columns for the collated indexes.
#include "platform/db/DatabasePrivate.h"

namespace Db {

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

} // namespace Db
