#pragma once
// The program's files belong to the person who runs it: several people share one
// installation, and the work files hold decrypted mail. Files the program makes
// are its owner's only (0600), folders 0700: the umask is set at start, and files
// whose mode Qt copies from elsewhere are set.
#include <QString>

namespace App {

// Files and folders made from now on by this process are its owner's only.
void restrictNewFiles();
// A file the program has made by copying gets its owner's mode only.
void makePrivate(const QString& path);
// Makes the folder and its missing parents, each its owner's only; true when it exists.
bool makePrivateDir(const QString& path);

// Empties temp/ of the program directory and removes fwd.mml.
void removeSessionFiles();

} // namespace App
