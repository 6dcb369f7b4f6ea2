/*
 * Keeps what this process writes readable by its owner alone, through the umask for new files and
 * explicit modes for copies and folders, and clears work files from the program directory.
 */
#include "base/PrivateFiles.h"

#include "base/ProgramDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace App {

namespace {
constexpr QFile::Permissions kOwnerFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kOwnerDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
} // namespace

void restrictNewFiles() { ::umask(077); }

void makePrivate(const QString& path) { QFile::setPermissions(path, kOwnerFile); }

bool makePrivateDir(const QString& path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    // Parents are made first; the root is its own parent, which ends the recursion.
    if (parent != clean && !makePrivateDir(parent))
        return false;
    // The second test still reports success when another process made the folder in the meantime.
    return QDir().mkdir(clean, kOwnerDir) || QFileInfo(clean).isDir();
}

void removeSessionFiles()
{
    const QDir temp(programFile(QStringLiteral("temp")));
    for (const QFileInfo& f : temp.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(f.absoluteFilePath());
    QFile::remove(programFile(QStringLiteral("fwd.mml")));
}

} // namespace App
