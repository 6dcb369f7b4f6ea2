// Compaction of the open mail database: repaired, copied compactly into temp1.qxd,
// swapped in while the old file waits as mail.bak, and opened again.
#include "store/MailDB.h"
#include "store/MailDB_compact.h"

#include "base/AppError.h"
#include "app/MailStuff.h"
#include "base/ErrorNumbers.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "app/WaitCursor.h"
#include "platform/lock/ProcessLock.h"
#include "platform/dialogs/Dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Globals;

namespace {

std::function<void(MailDB::CompactStep)> g_stepHook;

void step(MailDB::CompactStep s)
{
    if (g_stepHook)
        g_stepHook(s);
}

void closeMailDatabase()
{
    CloseUserStore();
    UserMailDB.reset();
}

void openMailDatabase()
{
    UserMailDB = Db::Database::open(UserMailDBPath, UserMailDBPassword);
    EmailRS = UserMailDB->openTable(QStringLiteral("Email"));
    FoldersRS = UserMailDB->openTable(QStringLiteral("Folders"));
    ConfigRS = UserMailDB->openTable(QStringLiteral("Config"));
    AccountsRS = UserMailDB->openTable(QStringLiteral("Accounts"));
    BookRS = UserMailDB->openTable(QStringLiteral("Book"));
}

void removeWorkFile(const QString& path)
{
    if (QFile::exists(path) && !QFile::remove(path))
        throw AppError(ErrNo::PermissionDenied, QStringLiteral("Permission denied"));
}

// A mail.bak left by an earlier, interrupted compaction: the open store is whole, so
// it is not this user's only copy, but it may be another user's whose store is
// missing. It moves aside under a free name, where a log-in still finds it.
void setAsideStaleBackup(const QString& backup)
{
    if (!QFile::exists(backup))
        return;
    for (int n = 1;; ++n) {
        const QString aside = App::programFile(QStringLiteral("mail.%1.bak").arg(n));
        if (QFile::exists(aside))
            continue;
        if (!QFile::rename(backup, aside))
            throw AppError(ErrNo::PathFileAccess, QStringLiteral("Path/File access error"));
        MailStuff::LogError(QStringLiteral("MailDB.CompactMailDatabase"),
                            QStringLiteral("A mail.bak left by an earlier compaction was kept as '%1'.").arg(aside), 0);
        return;
    }
}

void rename(const QString& from, const QString& to)
{
    if (QFile::exists(to))
        throw AppError(ErrNo::FileAlreadyExists, QStringLiteral("File already exists"));
    if (!QFile::rename(from, to))
        throw AppError(ErrNo::PathFileAccess, QStringLiteral("Path/File access error"));
}

} // namespace

namespace MailDB {

QString CompactionBackupPath() { return App::programFile(QStringLiteral("mail.bak")); }

QStringList CompactionBackups()
{
    QStringList found;
    if (QFile::exists(CompactionBackupPath()))
        found << CompactionBackupPath();
    const QDir dir(App::programDir());
    for (const QString& name : dir.entryList({QStringLiteral("mail.*.bak")}, QDir::Files, QDir::Name))
        found << dir.filePath(name);
    return found;
}

bool RestoreCompactionBackup(const QString& storePath, const QString& password)
{
    if (QFile::exists(storePath))
        return false;
    for (const QString& backup : CompactionBackups()) {
        try {
            Db::Database::open(backup, password, true, true)->close();
        } catch (const AppError&) {
            continue; // not this user's store, or not a store at all
        }
        if (!QFile::rename(backup, storePath))
            return false;
        MailStuff::LogError(QStringLiteral("MailDB.RestoreCompactionBackup"),
                            QStringLiteral("The store was missing after an interrupted compaction; %1 was put back as '%2'.")
                                .arg(QFileInfo(backup).fileName(), storePath),
                            0);
        return true;
    }
    return false;
}

void setCompactStepHook(std::function<void(CompactStep)> hook) { g_stepHook = std::move(hook); }

void CompactMailDatabase()
{
    const QString temp1 = App::programFile(QStringLiteral("temp1.qxd"));
    const QString temp2 = App::programFile(QStringLiteral("temp2.qxd"));
    const QString backup = CompactionBackupPath();
    WaitCursor wait;
    bool swapped = false; // the old file has become mail.bak
    // One compaction at a time over the program directory's shared work files.
    std::unique_ptr<ProcessLock> running;
    try {
        if (ProcessLock::tryTake(CompactionLockPath(), &running) == ProcessLock::Result::Held)
            throw AppError(ErrNo::DbFileInUse, QStringLiteral("Another compaction is running; try again when it is done."));
    } catch (const AppError& e) {
        Dialogs::msgBox(QStringLiteral("Error compacting folders. ") + e.description);
        return;
    }
    try {
        step(CompactStep::Close);
        closeMailDatabase();
        step(CompactStep::RemoveWorkFiles);
        removeWorkFile(temp1);
        removeWorkFile(temp2);
        step(CompactStep::Repair);
        Db::Database::repair(UserMailDBPath, UserMailDBPassword);
        step(CompactStep::Compact);
        Db::Database::compact(UserMailDBPath, temp1, UserMailDBPassword);
        setAsideStaleBackup(backup);
        step(CompactStep::RenameToBackup);
        rename(UserMailDBPath, backup);
        swapped = true;
        step(CompactStep::RenameCompacted);
        rename(temp1, UserMailDBPath);
        step(CompactStep::Reopen);
        openMailDatabase();
        swapped = false; // the compacted store is in place and open
        step(CompactStep::Report);
        Dialogs::msgBox(QStringLiteral("Folders have been compacted."));
        step(CompactStep::RemoveBackup);
        removeWorkFile(backup);
        wait.restore();
    } catch (const std::exception& ex) {
        const auto* e = dynamic_cast<const AppError*>(&ex);
        Dialogs::msgBox(QStringLiteral("Error compacting folders. ") +
                        (e ? e->description : QString::fromUtf8(ex.what())));
        try {
            if (swapped) {
                // The old store waits in mail.bak while nothing usable stands at the
                // path: put it back, keeping whatever stands there as temp1.qxd.
                closeMailDatabase();
                if (QFile::exists(UserMailDBPath)) {
                    QFile::remove(temp1);
                    QFile::rename(UserMailDBPath, temp1);
                }
                QFile::rename(backup, UserMailDBPath);
            }
            openMailDatabase();
        } catch (const std::exception&) {
            // The store stays on disk; the next log-in opens it.
        }
        wait.restore();
    }
}

} // namespace MailDB
