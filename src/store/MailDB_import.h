#pragma once
// The copy of another mail database into the open one: every message, the folders
// and accounts the user does not have yet, every address-book entry.
#include "base/AppError.h"
#include "platform/db/Database.h"

#include <functional>

namespace MailDB {

// Table cursors on the source's Email, Folders, Accounts and Book.
struct ImportSource {
    Db::RecordsetPtr email, folders, accounts, book;
};

// Adds the source's rows through Globals::EmailRS, FoldersRS, AccountsRS and BookRS,
// all in one transaction of Globals::UserMailDB, so that the store holds either the
// whole import or none of it. A field or row that cannot be copied goes to
// `rowFailed` and the copy goes on with the next one; a failure of the store itself
// (a full disk, a damaged or locked file) undoes the whole copy and is thrown.
// `messageIdText` is the MessageID of messages from a source without that field.
void ImportMailData(const ImportSource& source, const QString& messageIdText,
                    const std::function<void(const AppError&)>& rowFailed);

// Test seam: run after each message row is stored, with the count stored so far.
// An AppError it throws counts as a failure of the store.
void setImportRowHook(std::function<void(int)> hook);

} // namespace MailDB
