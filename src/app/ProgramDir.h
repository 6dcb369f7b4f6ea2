#pragma once
#include <QString>

namespace App {
// The folder holding all the program's files: $QUILLET_HOME when set, otherwise
// the executable's folder. No trailing "/".
QString programDir();
// programDir() + "/" + name
QString programFile(const QString& name);

constexpr const char* ProgramTitle = "Quillet Tarnel Edition";
constexpr int VersionMajor = 1;
constexpr int VersionMinor = 0;
constexpr int VersionRevision = 48;
} // namespace App
