// The record of the Message-IDs each account downloaded. A message the user moved
// out of the account's folder, or deleted, is still on record while the server
// lists it, so the duplicate check does not fetch it again.
#include "store/MailDB.h"

#include "app/State.h"

using namespace Globals;

namespace {

const QString kRecord = QStringLiteral("__downloads");
const QString kAccount = QStringLiteral("Account");
const QString kMessageId = QStringLiteral("MessageID");

bool haveRecord() { return UserMailDB && UserMailDB->isOpen() && UserMailDB->hasTable(kRecord); }

// Runs f in a transaction of its own unless the caller's is open: then it is part of that.
void inOneChange(const std::function<void()>& f)
{
    if (UserMailDB->inTransaction()) {
        f();
        return;
    }
    UserMailDB->beginTrans();
    try {
        f();
    } catch (...) {
        UserMailDB->rollback();
        throw;
    }
    UserMailDB->commitTrans();
}

void addRow(Db::Recordset& rs, const QString& account, const QString& messageId)
{
    rs.AddNew();
    rs.setField(kAccount, account);
    rs.setField(kMessageId, messageId);
    rs.Update();
}

// Deletes, in one change, the rows that `open` gives whose Message-ID is not in
// `keep`; how many it deleted.
int forgetAllBut(const std::function<Db::RecordsetPtr()>& open, const QSet<QString>& keep)
{
    int forgotten = 0;
    inOneChange([&] {
        Db::RecordsetPtr rs = open();
        for (; rs->RecordCount() > 0 && !rs->isEOF(); rs->MoveNext()) {
            if (keep.contains(rs->text(kMessageId)))
                continue;
            rs->Delete();
            ++forgotten;
        }
    });
    return forgotten;
}

} // namespace

namespace MailDB {

QString DownloadRecordTable() { return kRecord; }

void EnsureDownloadRecord()
{
    if (!UserMailDB || UserMailDB->hasTable(kRecord))
        return;
    // What each account's folder holds counts as downloaded by that account, so a
    // message stored before the record existed is not fetched again once moved.
    inOneChange([] {
        Db::TableDef def(kRecord);
        def.add(kAccount, Db::FieldType::Text).add(kMessageId, Db::FieldType::Text);
        UserMailDB->createTable(def);
        Db::RecordsetPtr record = UserMailDB->openWhere(kRecord, kAccount, Db::Value());
        Db::RecordsetPtr accounts = UserMailDB->openTable(QStringLiteral("Accounts"));
        QStringList addresses;
        for (; accounts->RecordCount() > 0 && !accounts->isEOF(); accounts->MoveNext())
            addresses << accounts->text(QStringLiteral("EmailAddress"));
        addresses.removeDuplicates();
        for (const QString& address : std::as_const(addresses)) {
            if (address.isEmpty())
                continue;
            QStringList ids;
            UserMailDB->openWhere(QStringLiteral("Email"), QStringLiteral("Folder"), address, {kMessageId},
                                  [&ids](int, const Db::FieldView* v) {
                                      if (v[0].kind == Db::FieldView::Kind::Text && v[0].size > 0)
                                          ids << QString::fromUtf8(v[0].text, v[0].size);
                                  });
            ids.removeDuplicates();
            for (const QString& id : std::as_const(ids))
                addRow(*record, address, id);
        }
    });
}

bool DownloadedBefore(const QString& account, const QString& messageId)
{
    if (messageId.isEmpty())
        return false;
    QList<Db::Database::RowProbe> probes{
        {QStringLiteral("Email"), QStringLiteral("Folder"), account, kMessageId, messageId}};
    if (haveRecord())
        probes.append({kRecord, kAccount, account, kMessageId, messageId});
    return UserMailDB->anyRowExists(probes);
}

void RecordDownload(const QString& account, const QString& messageId)
{
    if (messageId.isEmpty() || account.isEmpty() || !haveRecord())
        return;
    if (UserMailDB->rowExists(kRecord, kAccount, account, kMessageId, messageId))
        return;
    addRow(*UserMailDB->openWhere(kRecord, kAccount, Db::Value()), account, messageId);
}

int ForgetDownloadsExcept(const QString& account, const QSet<QString>& listed)
{
    if (!haveRecord())
        return 0;
    return forgetAllBut([&] { return UserMailDB->openWhere(kRecord, kAccount, account); }, listed);
}

int ForgetDownloadsNotStored()
{
    if (!haveRecord())
        return 0;
    // One pass over the messages: a query on their Message-IDs would add an index
    // to every store for this one-off.
    QSet<QString> stored;
    Db::RecordsetPtr email = UserMailDB->openTable(QStringLiteral("Email"));
    for (; email->RecordCount() > 0 && !email->isEOF(); email->MoveNext())
        stored.insert(email->text(kMessageId));
    email.reset();
    return forgetAllBut([] { return UserMailDB->openTable(kRecord); }, stored);
}

void ForgetAccountDownloads(const QString& account)
{
    if (haveRecord() && !account.isEmpty())
        UserMailDB->deleteWhere(kRecord, kAccount, account);
}

} // namespace MailDB
