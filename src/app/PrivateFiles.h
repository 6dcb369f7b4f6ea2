#pragma once
// The program's files belong to the person who runs it: several people share one
// installation, and the work files hold decrypted mail.
//  - Files the program makes are its owner's only (base/PrivateFiles.h).
//  - The work files of a session (temp/ and fwd.mml) are removed at start-up
//    (what a crash or a kill left), at log-out and when a signal ends the program.
#include "base/PrivateFiles.h"

#include <QString>

namespace App {

// True for a file the program keeps, which no export or save may replace: the
// open store wherever it is, and in the program directory every store (.qdt, the
// compaction's .qxd), backup (.bak), quillet.ini and word list (.words), present
// or not; with a store its journals and lock. Links are followed as a write
// follows them, to a missing file too.
bool isProgramOwnFile(const QString& path);
// What the user is told when a target is such a file; `by` names what would have
// replaced it ("an address book").
QString ownFileRefusal(const QString& path, const QString& by);

// At process start, with the application object made: restrictNewFiles(),
// removeSessionFiles(), and SIGTERM, SIGINT and SIGHUP end the program cleanly
// (App::endBySignal) instead of leaving the work files behind.
void guardSessionFiles();

} // namespace App
