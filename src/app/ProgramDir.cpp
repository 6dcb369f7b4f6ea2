/*
 * Finds the folder of the program's files and joins names to it.
 */
#include "app/ProgramDir.h"

#include <QCoreApplication>
#include <QDir>

namespace App {

QString programDir()
{
    QString dir = qEnvironmentVariable("QUILLET_HOME");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    dir = QDir::cleanPath(dir);
    // The size check keeps a bare "/" from becoming empty.
    while (dir.size() > 1 && dir.endsWith('/'))
        dir.chop(1);
    return dir;
}

QString programFile(const QString& name)
{
    return programDir() + '/' + name;
}

} // namespace App
