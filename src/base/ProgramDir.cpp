#include "base/ProgramDir.h"

#include "base/PrivateFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace App {

QString programDir()
{
    QString dir = qEnvironmentVariable("QUILLET_HOME");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    dir = QDir::cleanPath(dir);
    while (dir.size() > 1 && dir.endsWith('/'))
        dir.chop(1);
    return dir;
}

QString programFile(const QString& name)
{
    return programDir() + '/' + name;
}

QStringList programOwnFiles()
{
    return {QStringLiteral("license.txt"), QStringLiteral("ditty1.wav"), QStringLiteral("quillet.hlp")};
}

static QString g_installedDir;

QString installedDir()
{
    return g_installedDir.isEmpty() ? QCoreApplication::applicationDirPath() : g_installedDir;
}

void setInstalledDir(const QString& dir) { g_installedDir = dir; }

void provideProgramFiles()
{
    const QString home = programDir();
    const QString from = QDir::cleanPath(installedDir());
    if (QFileInfo(home).canonicalFilePath() == QFileInfo(from).canonicalFilePath())
        return;
    if (!makePrivateDir(home))
        return; // the start reports what is then missing
    for (const QString& name : programOwnFiles()) {
        const QString target = home + '/' + name;
        if (QFileInfo::exists(target) || !QFileInfo::exists(from + '/' + name))
            continue;
        // Copied under a temporary name first, so a full disk never leaves half a file.
        const QString part = target + QStringLiteral(".part");
        QFile::remove(part);
        // A copy keeps the mode of the installed file.
        if (!QFile::copy(from + '/' + name, part) || (makePrivate(part), !QFile::rename(part, target)))
            QFile::remove(part);
    }
}

} // namespace App
