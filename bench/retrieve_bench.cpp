// Get Mail of 1,000 new 4 KB messages from a local Dovecot into the account's
// folder already holding 0, 10,000 or 100,000 messages: the duplicate check on
// (NoDuplicates 1) against off (NoDuplicates 0), driven through the real windows.
// Prints each time and the ratio (goal: on / off <= 1.5 at every size).
#include "BenchApp.h"
#include "GetMailRun.h"
#include "LoginFixture.h"
#include "MailStoreFixture.h"
#include "ProgramDirFixture.h"
#include "ScriptedDialogs.h"
#include "app/Forms.h"
#include "app/AppEnd.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "mainwin/frmMain.h"
#include "platform/mail/MailControl.h"
#include "retrieve/frmMailStatus.h"
#include "servers/DovecotServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Large enough for a per-message duplicate check to show in the total time.
constexpr int NewMessages = 1000;
// Serves both as the account's address and as the name of its folder; the stored messages and the
// counts after a run all use it.
const QString Folder = QStringLiteral("ann@example.org");

// The user's store, with `stored` earlier messages in the account's folder, kept
// as a master copy under `master`.
void makeMaster(const QString& master, int stored, int noDuplicates)
{
    TestSupport::makeMailDatabase(master, "pw", [&](const Db::DatabasePtr& db) {
        Bench::addGetMailAccount(db, {Folder, "ann", "annpw", 0}, noDuplicates);
        auto f = db->openTable("Folders");
        f->AddNew();
        f->setField("FolderName", Folder);
        f->Update();
        db->beginTrans();
        auto e = db->openTable("Email");
        for (int i = 0; i < stored; ++i) {
            const QByteArray id = "old" + QByteArray::number(i);
            e->AddNew();
            e->setField("Folder", Folder);
            e->setField("From", QString("Sender <sender@example.net>"));
            e->setField("Date", QString("07/23/98     14:05"));
            e->setField("Subject", QString::fromLatin1("Message " + id));
            e->setField("FullMessage", QString::fromLatin1(Bench::message(id, 4096)));
            e->setField("Read", 1);
            e->setField("MessageID", QString::fromLatin1(" <" + id + "@bench.example.net>"));
            e->Update();
        }
        db->commitTrans();
        db->openWhere("Email", "Folder", Folder)->close(); // as the first listing of the folder does
    });
}

// One Get Mail run on a fresh copy of the master store; seconds from the menu
// command to the end of the run.
double run(const QString& master, quint16 port, int* storedAfter)
{
    return Bench::timedGetMail(master, port, 3600, [&](TestSupport::ScriptedDialogs&) {
        *storedAfter = Globals::UserMailDB->openWhere("Email", "Folder", Folder)->RecordCount();
    });
}

} // namespace

int main(int argc, char** argv)
{
    Bench::BenchApp app(argc, argv);
    QTemporaryDir masters(QDir::tempPath() + "/quillet-rbench-XXXXXX");

    TestSupport::DovecotServer pop;
    pop.addUser("ann", "annpw");
    for (int i = 0; i < NewMessages; ++i)
        pop.addMessage("ann", Bench::message("new" + QByteArray::number(i), 4096));
    if (!pop.start()) {
        std::fprintf(stderr, "dovecot: %s\n", qPrintable(pop.errorText()));
        return 1;
    }
    QList<int> sizes{0, 10000, 100000};
    if (argc > 1)
        sizes = {QString::fromLatin1(argv[1]).toInt()};
    bool met = true;
    constexpr int Pairs = 3; // off and on in turn, so that a busy machine weighs on both alike
    for (int size : sizes) {
        QString master[2];
        for (int noDuplicates : {0, 1}) {
            master[noDuplicates] = masters.filePath(QString("m%1_%2.qdt").arg(size).arg(noDuplicates));
            makeMaster(master[noDuplicates], size, noDuplicates);
        }
        std::vector<double> seconds[2], ratios;
        int after[2] = {0, 0};
        for (int pair = 0; pair < Pairs; ++pair) {
            for (int noDuplicates : {0, 1})
                seconds[noDuplicates].push_back(run(master[noDuplicates], pop.port(), &after[noDuplicates]));
            ratios.push_back(seconds[1].back() / seconds[0].back());
        }
        for (const QString& m : master)
            QFile::remove(m);
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double ratio = median(ratios);
        met = met && ratio <= 1.5;
        std::printf("%6d stored: NoDuplicates 0 %.2f s (%d in folder), NoDuplicates 1 %.2f s (%d in folder), "
                    "median of paired ratios %.2f (goal <= 1.5)\n",
                    size, median(seconds[0]), after[0], median(seconds[1]), after[1], ratio);
        std::fflush(stdout);
    }
    Forms::destroyAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // pages before their profiles
    return met ? 0 : 1;
}
