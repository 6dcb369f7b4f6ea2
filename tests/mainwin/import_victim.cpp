// A process that imports another mail database into a store the way the main
// window does, and is killed (SIGKILL, no clean-up of any kind) once a given number
// of messages has been copied.
//   import_victim STORE STORE_PASSWORD SOURCE SOURCE_PASSWORD KILL_AFTER
#include "app/State.h"
#include "store/MailDB_import.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: import_victim STORE PASSWORD SOURCE PASSWORD KILL_AFTER\n");
        return 2;
    }
    using namespace Globals;
    UserMailDB = Db::Database::open(args[1], args[2]);
    EmailRS = UserMailDB->openWhere(QStringLiteral("Email"), QStringLiteral("Folder"), QStringLiteral("Inbox"));
    FoldersRS = UserMailDB->openTable(QStringLiteral("Folders"));
    AccountsRS = UserMailDB->openTable(QStringLiteral("Accounts"));
    BookRS = UserMailDB->openTable(QStringLiteral("Book"));
    auto source = Db::Database::open(args[3], args[4], false, true);
    MailDB::ImportSource tables{source->openTable(QStringLiteral("Email")), source->openTable(QStringLiteral("Folders")),
                                source->openTable(QStringLiteral("Accounts")), source->openTable(QStringLiteral("Book"))};
    const int killAfter = args[5].toInt();
    MailDB::setImportRowHook([killAfter](int copied) {
        if (copied == killAfter)
            ::kill(::getpid(), SIGKILL);
    });
    MailDB::ImportMailData(tables, QStringLiteral("now"), [](const AppError&) {});
    std::fprintf(stderr, "the import ran to its end\n");
    return 1;
}
