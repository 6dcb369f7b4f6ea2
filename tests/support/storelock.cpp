// quillet_storelock PATH PASSWORD [MS]: opens a store exclusively from another
// process, as repair, compaction or a password change does, says "locked" and
// holds it until its standard input closes, or for MS milliseconds.
#include "platform/db/Database.h"

#include <QThread>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: quillet_storelock PATH PASSWORD [MS]\n");
        return 2;
    }
    try {
        Db::DatabasePtr db = Db::Database::open(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), true);
        std::printf("locked\n");
        std::fflush(stdout);
        if (argc == 4) {
            QThread::msleep(std::stoul(argv[3]));
        } else {
            std::string line;
            while (std::getline(std::cin, line)) {
            }
        }
        db->close();
    } catch (const AppError& e) {
        std::fprintf(stderr, "%s\n", e.description.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
