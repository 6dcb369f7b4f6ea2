#include "app/PrivateFiles.h"

#include "app/AppEnd.h"
#include "base/ProgramDir.h"
#include "app/State.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace App {

namespace {

// A signal only writes its number into a pipe; the event loop reads it and ends
// the program outside the handler.
int g_signalPipe[2] = {-1, -1};

void onSignal(int sig)
{
    const int saved = errno;
    const char n = char(sig);
    [[maybe_unused]] const ssize_t w = ::write(g_signalPipe[1], &n, 1);
    errno = saved;
}

} // namespace

namespace {

bool isStoreName(const QString& suffix)
{
    return suffix == QLatin1String("qdt") || suffix == QLatin1String("qxd") || suffix == QLatin1String("bak");
}

// Files that belong to a store and stand beside it: the engine's journals and the
// log-in's lock. Replacing one can damage the store or let a second process in.
QString companionEnding(const QString& name)
{
    for (const char* ending : {"-journal", "-wal", "-shm", ".lock"})
        if (name.endsWith(QLatin1String(ending)))
            return QLatin1String(ending);
    return {};
}

// Where a write to `path` lands: the writers follow links, to a missing file too.
QFileInfo landing(const QString& path)
{
    QFileInfo file(QFileInfo(path).absoluteFilePath());
    for (int hops = 0; hops < 40 && file.isSymLink(); ++hops)
        file.setFile(file.symLinkTarget());
    const QString dir = QFileInfo(file.absolutePath()).canonicalFilePath();
    return QFileInfo(dir.isEmpty() ? file.absoluteFilePath() : dir + QLatin1Char('/') + file.fileName());
}

bool isOpenStore(const QFileInfo& file, const QString& ending)
{
    if (Globals::UserMailDBPath.isEmpty())
        return false;
    const QString store = QFileInfo(Globals::UserMailDBPath).canonicalFilePath();
    return !store.isEmpty() && file.filePath() == store + ending;
}

} // namespace

bool isProgramOwnFile(const QString& path)
{
    const QFileInfo file = landing(path);
    const QString name = file.fileName().toLower();
    const QString ending = companionEnding(name);
    if (isOpenStore(file, QString()) || (!ending.isEmpty() && isOpenStore(file, ending)))
        return true;
    if (file.path() != QFileInfo(programDir()).canonicalFilePath())
        return false;
    if (ending == QLatin1String(".lock"))
        return true;
    const QString suffix = QFileInfo(name.chopped(ending.size())).suffix();
    return isStoreName(suffix) || suffix == QLatin1String("words") || name == QLatin1String("quillet.ini");
}

QString ownFileRefusal(const QString& path, const QString& by)
{
    const QFileInfo file = landing(path);
    const bool store = isOpenStore(file, QString()) || isStoreName(file.suffix().toLower());
    return path + (store ? QStringLiteral(" is a mail database of Quillet") : QStringLiteral(" is a file of Quillet"))
           + QStringLiteral(" and cannot be replaced by ") + by + QLatin1Char('.');
}

void guardSessionFiles()
{
    restrictNewFiles();
    removeSessionFiles();
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char n = 0;
        if (::read(g_signalPipe[0], &n, 1) == 1)
            endBySignal(int(n));
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

} // namespace App
