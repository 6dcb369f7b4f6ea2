#include "store/AccountList.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/State.h"

namespace {

const QString kOperation = QStringLiteral("MailStuff.ReadMailConfig");

// Turns an absent recordset into an AppError that Failure::logged can record, instead of a null
// dereference.
Db::Recordset& accounts()
{
    if (!Globals::AccountsRS)
        throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
    return *Globals::AccountsRS;
}

// A Null field cannot be taken into a list element: the element keeps its empty value.
Db::Value nonNull(const QString& field)
{
    Db::Value v = accounts().field(field);
    if (Db::isNull(v))
        throw AppError(ErrNo::InvalidUseOfNull, QStringLiteral("Invalid use of Null"));
    return v;
}

} // namespace

void MailStuff::SizeAccountList(qsizetype size)
{
    using namespace Globals;
    AccountRealName = QList<QString>(size);
    AccountUserName = QList<QString>(size);
    AccountPassword = QList<QString>(size);
    AccountSMTPServer = QList<QString>(size);
    AccountPOPServer = QList<QString>(size);
    AccountEmailAddress = QList<QString>(size);
    AccountDeleteMessage = QList<int16_t>(size, 0);
    AccountSigFile = QList<QString>(size);
}

void MailStuff::ReadMailConfig()
{
    using namespace Globals;

    // Stays 0 when the count cannot be read, so that failure takes the same early return as an
    // empty table.
    int count = 0;
    Failure::logged(kOperation, [&] { count = accounts().RecordCount(); });
    if (count <= 0)
        return;

    NumAccounts = int16_t(count);
    // One element more than there are rows: with 2 accounts the lists get 3 elements, of which 0
    // and 1 are filled below and 2 stays empty.
    const qsizetype size = qsizetype(NumAccounts) + 1;
    SizeAccountList(size);

    Failure::logged(kOperation, [] { accounts().MoveFirst(); });

    const struct {
        const char* field;
        QList<QString>* list;
    } texts[] = {{"RealName", &AccountRealName},   {"UserName", &AccountUserName},
                 {"Password", &AccountPassword},   {"SMTPServer", &AccountSMTPServer},
                 {"POPServer", &AccountPOPServer}, {"EmailAddress", &AccountEmailAddress}};

    for (int i = 0; i < NumAccounts; ++i) {
        for (const auto& t : texts)
            Failure::logged(kOperation, [&] { (*t.list)[i] = nonNull(QString::fromLatin1(t.field)).toString(); });
        Failure::logged(kOperation, [&] { AccountDeleteMessage[i] = int16_t(nonNull(QStringLiteral("DeleteMessage")).toInt()); });
        Failure::logged(kOperation, [&] { AccountSigFile[i] = nonNull(QStringLiteral("SigFile")).toString(); });
        Failure::logged(kOperation, [] { accounts().MoveNext(); });
    }
}
