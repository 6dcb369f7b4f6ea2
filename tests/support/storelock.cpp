// quillet_storelock PATH PASSWORD: opens a store exclusively from another process,
// as repair, compaction or a password change does, says "locked" and holds it
// until its standard input closes.
#include "platform/db/Database.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quillet_storelock PATH PASSWORD\n");
        return 2;
    }
    try {
        Db::DatabasePtr db = Db::Database::open(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), true);
        std::printf("locked\n");
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        db->close();
    } catch (const AppError& e) {
        std::fprintf(stderr, "%s\n", e.description.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
