// The copy of another mail database: messages first, then the folders and accounts
// that are new by exact name or address, then the address book, in one transaction.
#include "store/MailDB_import.h"

#include "base/ErrorNumbers.h"
#include "app/State.h"

#include <QSet>

using namespace Globals;

namespace {

std::function<void(int)> g_rowHook;

// Failures that mean the store cannot go on: the transaction is lost or cannot be
// trusted, so the whole import is undone. Anything else concerns one field or row.
bool storeFailure(const AppError& e)
{
    switch (e.number) {
    case ErrNo::DbEngine:
    case ErrNo::DbFileInUse:
    case ErrNo::DbCorrupt:
    case ErrNo::DbReadOnly:
    case ErrNo::DbClosed:
    case ErrNo::DbNoTransaction:
    case ErrNo::DbOpenedExclusively:
        return true;
    default:
        return false;
    }
}

// Runs one step of the copy: a row-level failure is reported and the copy goes on;
// a failure of the store is thrown.
template <class F> void step(const std::function<void(const AppError&)>& rowFailed, F f)
{
    try {
        f();
    } catch (const AppError& e) {
        if (storeFailure(e))
            throw;
        rowFailed(e);
    } catch (const std::exception& e) {
        rowFailed(AppError(ErrNo::Internal, QString::fromLocal8Bit(e.what())));
    }
}

Db::Recordset& cursor(const Db::RecordsetPtr& rs)
{
    if (!rs)
        throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
    return *rs;
}

// The non-Null values of one field of every row of a table cursor.
QSet<QString> presentNames(Db::Recordset& rs, const QString& field)
{
    int index = -1;
    for (int i = 0; i < rs.fieldCount() && index < 0; ++i)
        if (rs.fieldName(i).compare(field, Qt::CaseInsensitive) == 0)
            index = i;
    if (index < 0)
        throw AppError(ErrNo::DbItemNotFound, QStringLiteral("Item not found in this collection."));
    QSet<QString> names;
    for (const Db::Value& v : rs.readFields({index}).value(0))
        if (!Db::isNull(v))
            names.insert(v.toString());
    return names;
}

// Moves through a source cursor "as many times as it has rows".
template <class F> void eachRow(Db::Recordset& src, const std::function<void(const AppError&)>& rowFailed, F f)
{
    const int rows = src.RecordCount();
    if (rows > 0)
        step(rowFailed, [&] { src.MoveFirst(); });
    for (int i = 0; i < rows; ++i) {
        f(i);
        step(rowFailed, [&] { src.MoveNext(); });
    }
}

void copyEmail(Db::Recordset& src, Db::Recordset& dst, const QString& messageIdText,
               const std::function<void(const AppError&)>& rowFailed)
{
    static const char* const named[] = {"ID", "Folder", "From", "Date", "Subject", "FullMessage", "Read"};
    const bool sourceHasId = src.fieldCount() > 7;
    eachRow(src, rowFailed, [&](int i) {
        step(rowFailed, [&] { dst.AddNew(); });
        for (const char* name : named) {
            const QString field = QString::fromLatin1(name);
            step(rowFailed, [&] { dst.setField(field, src.field(field)); });
        }
        step(rowFailed, [&] {
            dst.setField(QStringLiteral("MessageID"),
                         sourceHasId ? src.field(QStringLiteral("MessageID")) : Db::Value(messageIdText));
        });
        step(rowFailed, [&] { dst.Update(); });
        if (g_rowHook)
            g_rowHook(i + 1);
    });
}

// Adds the rows whose `key` is no key of the user's table yet (exact comparison;
// a Null key equals nothing), every field by position; `keyOnly` copies the key alone.
void mergeByKey(Db::Recordset& src, Db::Recordset& dst, const QString& key, bool keyOnly,
                const std::function<void(const AppError&)>& rowFailed)
{
    QSet<QString> present;
    step(rowFailed, [&] { present = presentNames(dst, key); });
    eachRow(src, rowFailed, [&](int) {
        Db::Value name;
        step(rowFailed, [&] { name = src.field(key); });
        if (!Db::isNull(name) && present.contains(name.toString()))
            return;
        bool stored = false;
        step(rowFailed, [&] { dst.AddNew(); });
        if (keyOnly) {
            step(rowFailed, [&] { dst.setField(key, name); });
        } else {
            for (int f = 0; f < src.fieldCount(); ++f)
                step(rowFailed, [&] { dst.setField(f, src.field(f)); });
        }
        step(rowFailed, [&] {
            dst.Update();
            stored = true;
        });
        if (stored && !Db::isNull(name))
            present.insert(name.toString());
    });
}

void copyAll(Db::Recordset& src, Db::Recordset& dst, const std::function<void(const AppError&)>& rowFailed)
{
    eachRow(src, rowFailed, [&](int) {
        step(rowFailed, [&] { dst.AddNew(); });
        for (int f = 0; f < src.fieldCount(); ++f)
            step(rowFailed, [&] { dst.setField(f, src.field(f)); });
        step(rowFailed, [&] { dst.Update(); });
    });
}

} // namespace

namespace MailDB {

void setImportRowHook(std::function<void(int)> hook) { g_rowHook = std::move(hook); }

void ImportMailData(const ImportSource& source, const QString& messageIdText,
                    const std::function<void(const AppError&)>& rowFailed)
{
    if (!UserMailDB)
        throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
    Db::Database& db = *UserMailDB;
    db.beginTrans();
    try {
        copyEmail(cursor(source.email), cursor(EmailRS), messageIdText, rowFailed);
        mergeByKey(cursor(source.folders), cursor(FoldersRS), QStringLiteral("FolderName"), true, rowFailed);
        mergeByKey(cursor(source.accounts), cursor(AccountsRS), QStringLiteral("EmailAddress"), false, rowFailed);
        copyAll(cursor(source.book), cursor(BookRS), rowFailed);
        db.commitTrans();
    } catch (...) {
        // The engine may have rolled back by itself already; then there is nothing to undo.
        try {
            db.rollback();
        } catch (const AppError&) {
        }
        throw;
    }
}

} // namespace MailDB
