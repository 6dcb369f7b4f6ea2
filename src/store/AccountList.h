#pragma once
// The account list: the rows of Accounts held in memory as parallel lists
// (Globals::Account*), indexed by the account's position in table order.

#include <QtGlobal>

namespace MailStuff {
// Reloads the account list from Globals::AccountsRS. An empty table leaves the
// lists as they were. Every failing step is logged and the load goes on.
void ReadMailConfig();
// Makes the eight lists anew with `size` empty elements (empty text, or 0).
void SizeAccountList(qsizetype size);
} // namespace MailStuff
