// Get Mail against the POP3 tools people use, one local Dovecot for all: the
// program (driven through its windows, NoDuplicates 0 and 1) against mpop (to an
// mbox) and fetchmail (to a batch SMTP file), each fetching the same mailbox, which
// every side leaves on the server. Three workloads: 1,000 x 20 KB, 1,000 x 4 KB and
// 10,000 x 4 KB. Every round counts what each side stored. Prints min / median / max
// of each side and of the paired ratio program / the faster peer of that round
// (goal <= 1.5). Usage: getmail_bench [ROUNDS] [WORKLOAD-INDEX]
#include "BenchApp.h"
#include "BenchStats.h"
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
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

struct Workload {
    const char* name;
    const char* user;
    int messages;
    int size;
};
const Workload kWorkloads[] = {
    {"1,000 x 20 KB", "w20k", 1000, 20 * 1024},
    {"1,000 x 4 KB", "w4k", 1000, 4 * 1024},
    {"10,000 x 4 KB", "w10k", 10000, 4 * 1024},
};
const QString kPassword = QStringLiteral("benchpw");

QString folderOf(const Workload& w) { return QString::fromLatin1(w.user) + QStringLiteral("@example.org"); }

// The user's store with the account of the workload, kept as a master copy.
void makeMaster(const QString& master, const Workload& w, int noDuplicates)
{
    TestSupport::makeMailDatabase(master, "pw", [&](const Db::DatabasePtr& db) {
        Bench::addGetMailAccount(db, {folderOf(w), QString::fromLatin1(w.user), kPassword, 0}, noDuplicates);
    });
}

// One Get Mail on a fresh copy of the master store: seconds from the menu command
// to the end of the run, and the messages stored in the account's folder.
double runProgram(const QString& master, const Workload& w, quint16 port, int* stored)
{
    *stored = -1;
    return Bench::timedGetMail(master, port, 600, [&](TestSupport::ScriptedDialogs& dialogs) {
        *stored = Globals::UserMailDB->countWhere("Email", "Folder", folderOf(w));
        if (!dialogs.shown.isEmpty())
            std::fprintf(stderr, "program: %s\n", qPrintable(dialogs.messages().join(" | ")));
    });
}

// Runs a peer to its end: seconds, or -1 when it failed.
double runPeer(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(600 * 1000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s: exit %d: %s\n", qPrintable(program), p.exitCode(), p.readAll().constData());
        return -1;
    }
    return double(t.nsecsElapsed()) / 1e9;
}

int countLinesStarting(const QString& path, const QByteArray& lead)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    int n = 0;
    while (!f.atEnd())
        n += f.readLine().startsWith(lead);
    return n;
}

double runMpop(const Workload& w, quint16 port, const QString& dir, int* stored)
{
    const QString mbox = dir + "/mpop.mbox";
    QFile::remove(mbox);
    QFile(mbox).open(QIODevice::WriteOnly);
    QFile::remove(dir + "/mpop.uidls");
    const double s = runPeer("mpop", {"--host=127.0.0.1", "--port=" + QString::number(port), "--tls=off",
                                      "--auth=user", QString("--user=") + w.user, "--passwordeval=echo " + kPassword,
                                      "--keep=on", "--only-new=off", "--received-header=off",
                                      "--uidls-file=" + dir + "/mpop.uidls", "--delivery=mbox," + mbox, "--quiet"});
    *stored = countLinesStarting(mbox, "From ");
    return s;
}

double runFetchmail(const Workload& w, quint16 port, const QString& dir, int* stored)
{
    const QString batch = dir + "/fetchmail.bsmtp";
    QFile::remove(batch);
    const QString rc = dir + "/fetchmailrc";
    {
        QFile f(rc);
        f.open(QIODevice::WriteOnly);
        f.write(QString("set no syslog\npoll 127.0.0.1 protocol pop3 port %1 user \"%2\" password \"%3\" "
                        "keep fetchall sslproto '' bsmtp \"%4\"\n")
                    .arg(port)
                    .arg(QString::fromLatin1(w.user), kPassword, batch)
                    .toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    QFile::remove(dir + "/fetchmail.ids");
    const double s = runPeer("fetchmail", {"-f", rc, "-i", dir + "/fetchmail.ids", "--pidfile", dir + "/fetchmail.pid",
                                           "-N", "-s"});
    *stored = countLinesStarting(batch, "MAIL FROM");
    return s;
}

void printSeconds(const char* what, const std::vector<double>& v)
{
    const Spread s = spread(v);
    std::printf("  %-44s %9.3f / %9.3f / %9.3f s\n", what, s.min, s.median, s.max);
}

} // namespace

int main(int argc, char** argv)
{
    Bench::BenchApp app(argc, argv);
    for (const char* tool : {"mpop", "fetchmail"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "%s is not installed (scripts/install-deps --tests)\n", tool);
            return 2;
        }
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int only = argc > 2 ? atoi(argv[2]) : -1;
    QTemporaryDir work(QDir::tempPath() + "/quillet-getmail-XXXXXX");
    // fetchmail reads its home for defaults; it has nothing there of anyone's.
    qputenv("HOME", work.path().toUtf8());
    qputenv("FETCHMAILHOME", work.path().toUtf8());

    TestSupport::DovecotServer pop;
    for (int i = 0; i < int(std::size(kWorkloads)); ++i) {
        if (only >= 0 && i != only)
            continue;
        const Workload& w = kWorkloads[i];
        pop.addUser(QString::fromLatin1(w.user), kPassword);
        for (int m = 0; m < w.messages; ++m)
            pop.addMessage(QString::fromLatin1(w.user),
                           Bench::message(QByteArray(w.user) + "-" + QByteArray::number(m), w.size));
    }
    if (!pop.start()) {
        std::fprintf(stderr, "dovecot: %s\n", qPrintable(pop.errorText()));
        return 1;
    }
    bool met = true, counted = true;
    std::printf("Get Mail, seconds (min / median / max of %d rounds), every side against the same Dovecot:\n", rounds);
    for (int i = 0; i < int(std::size(kWorkloads)); ++i) {
        if (only >= 0 && i != only)
            continue;
        const Workload& w = kWorkloads[i];
        QString master[2];
        for (int noDuplicates : {0, 1}) {
            master[noDuplicates] = work.filePath(QString("%1_%2.qdt").arg(w.user).arg(noDuplicates));
            makeMaster(master[noDuplicates], w, noDuplicates);
        }
        std::vector<double> program[2], mpop, fetchmail, ratio[2];
        int stored = 0;
        const auto check = [&](const char* side, int n) {
            if (n != w.messages) {
                std::fprintf(stderr, "%s, %s: %d messages stored, %d on the server\n", w.name, side, n, w.messages);
                counted = false;
            }
        };
        // A first round of each side, not counted: Dovecot's index and the file cache.
        runProgram(master[0], w, pop.port(), &stored);
        runMpop(w, pop.port(), work.path(), &stored);
        runFetchmail(w, pop.port(), work.path(), &stored);
        for (int r = 0; r < rounds; ++r) {
            for (int noDuplicates : {0, 1}) {
                program[noDuplicates].push_back(runProgram(master[noDuplicates], w, pop.port(), &stored));
                check(noDuplicates ? "program, NoDuplicates 1" : "program, NoDuplicates 0", stored);
            }
            mpop.push_back(runMpop(w, pop.port(), work.path(), &stored));
            check("mpop", stored);
            fetchmail.push_back(runFetchmail(w, pop.port(), work.path(), &stored));
            check("fetchmail", stored);
            const double peer = std::min(mpop.back(), fetchmail.back());
            for (int noDuplicates : {0, 1})
                ratio[noDuplicates].push_back(program[noDuplicates].back() / peer);
        }
        std::printf("%s:\n", w.name);
        printSeconds("program, NoDuplicates 0", program[0]);
        printSeconds("program, NoDuplicates 1", program[1]);
        printSeconds("mpop (to an mbox)", mpop);
        printSeconds("fetchmail (to a batch file)", fetchmail);
        for (int noDuplicates : {0, 1}) {
            const Spread s = spread(ratio[noDuplicates]);
            met = met && s.median <= 1.5;
            std::printf("  ratio to the faster peer, NoDuplicates %d     %9.2f / %9.2f / %9.2f (goal <= 1.5)\n",
                        noDuplicates, s.min, s.median, s.max);
        }
        std::fflush(stdout);
        for (const QString& m : master)
            QFile::remove(m);
    }
    std::printf("messages counted on every side: %s\n", counted ? "all right" : "WRONG (see above)");
    Forms::destroyAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return met && counted ? 0 : 1;
}
