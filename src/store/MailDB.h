#pragma once
// The user's mail database: its five tables and the making of a new one.
#include "platform/db/Database.h"

#include <QSet>
#include <QStringList>

namespace MailDB {
// Makes a new mail database at Globals::UserMailDBPath with Globals::UserMailDBPassword.
// An existing file is never touched; nothing is made while the program directory
// holds an entry named "email".
void CreateMailDatabase();
void CreateMailDBFile(const QString& path, const QString& password);
void CreateEmailTableDef(const QString& tableName);
void CreateAccountsTableDef();
void CreateConfigTableDef();
void CreateBookTableDef();
// The address-book exchange file: a plain (unencrypted) database, made empty and
// closed again; its Book table is appended by CreateExportBookTableDef.
void CreateExportDatabase(const QString& path);
void CreateExportBookTableDef(const Db::DatabasePtr& db);

// Repairs and compacts the open mail database in place (MailDB_compact.cpp).
void CompactMailDatabase();
// A compaction ended between its two renames leaves the store only as mail.bak
// (or, once a later compaction set it aside, mail.N.bak): when no file stands at
// storePath and one of them opens with this password, it is put back there and
// the restore is logged. Returns true when it was put back.
// The caller makes sure the backups can be no other user's.
bool RestoreCompactionBackup(const QString& storePath, const QString& password);
// The file a compaction keeps the old store in while it swaps the files.
QString CompactionBackupPath();
// mail.bak and the backups set aside from it, the ones that exist.
QStringList CompactionBackups();

// The record of the Message-IDs each account (by its address, compared as folder
// names are) has downloaded, kept in a hidden table of the store (MailDB_downloads.cpp).
// Made at log-in when missing, holding what the accounts' folders hold.
void EnsureDownloadRecord();
// Whether the account's folder holds the message or the account downloaded it
// before: one query. An empty Message-ID is never a copy of another message.
bool DownloadedBefore(const QString& account, const QString& messageId);
void RecordDownload(const QString& account, const QString& messageId);
// Forgets what the server no longer lists: the account's entries not in `listed`.
// Returns how many went.
int ForgetDownloadsExcept(const QString& account, const QSet<QString>& listed);
// Forgets the entries whose message no folder holds (after a repair that lost rows).
int ForgetDownloadsNotStored();
// Forgets all of an account's entries; within the caller's transaction when one is open.
void ForgetAccountDownloads(const QString& account);
QString DownloadRecordTable();

// A store that no longer opens (MailDB_rescue.cpp).
// A free name beside the store for its damaged file ("<store>.damaged", then ".damaged.N").
QString DamagedStorePath(const QString& storePath);
// The newest of CompactionBackups() that opens with `password`; "" when none does.
QString NewestBackupOpeningWith(const QString& password);
// Held by a compaction while it runs, in whichever process.
QString CompactionLockPath();
// Removes the work files (temp1.qxd, temp2.qxd) of a compaction that was cut off,
// unless one runs now. Returns whether some went.
bool RemoveStaleCompactionFiles();

// The table definitions, field by field.
Db::TableDef EmailTable(const QString& name = QStringLiteral("Email"));
Db::TableDef FoldersTable();
Db::TableDef AccountsTable();
Db::TableDef ConfigTable();
Db::TableDef BookTable();
} // namespace MailDB
