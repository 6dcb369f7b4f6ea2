#pragma once
#include <QString>
#include <QStringList>

namespace App {
// The folder holding all the program's files: $QUILLET_HOME when set, otherwise
// the executable's folder. No trailing "/".
QString programDir();
// programDir() + "/" + name
QString programFile(const QString& name);

// The program's own data files, installed beside the executable.
QStringList programOwnFiles();
// Where the installed copy of those files lives: the executable's folder unless
// set (tests point it elsewhere); an empty path brings back the default.
QString installedDir();
void setInstalledDir(const QString& dir);
// A program directory that lacks some of the program's own files (a fresh
// QUILLET_HOME) gets them from the installed copy; it is made when missing.
// Files already there, and every file of the users, are left as they are.
void provideProgramFiles();

constexpr const char* ProgramTitle = "Quillet Tarnel Edition";
constexpr int VersionMajor = 1;
constexpr int VersionMinor = 0;
constexpr int VersionRevision = 48;
} // namespace App
