// A store that no longer opens: where its damaged file goes, which compaction
// backup can stand in for it, and the work files of a compaction cut off.
#include "store/MailDB.h"

#include "base/ProgramDir.h"
#include "platform/lock/ProcessLock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace MailDB {

QString CompactionLockPath() { return App::programFile(QStringLiteral("compact.lock")); }

QString DamagedStorePath(const QString& storePath)
{
    QString aside = storePath + QStringLiteral(".damaged");
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = storePath + QStringLiteral(".damaged.%1").arg(n);
    return aside;
}

QString NewestBackupOpeningWith(const QString& password)
{
    QString newest;
    QDateTime newestTime;
    for (const QString& backup : CompactionBackups()) {
        const QDateTime when = QFileInfo(backup).lastModified();
        if (!newest.isEmpty() && when <= newestTime)
            continue;
        try {
            Db::Database::open(backup, password, false, true)->openTable(QStringLiteral("Email"));
        } catch (const AppError&) {
            continue; // another user's, or no store at all
        }
        newest = backup;
        newestTime = when;
    }
    return newest;
}

bool RemoveStaleCompactionFiles()
{
    std::unique_ptr<ProcessLock> lock;
    if (ProcessLock::tryTake(CompactionLockPath(), &lock) == ProcessLock::Result::Held)
        return false; // a compaction runs now, in this process or another
    bool removed = false;
    for (const char* name : {"temp1.qxd", "temp2.qxd"}) {
        const QString path = App::programFile(QString::fromLatin1(name));
        if (QFileInfo::exists(path) && QFile::remove(path))
            removed = true;
    }
    return removed;
}

} // namespace MailDB
