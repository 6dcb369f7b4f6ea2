#include "app/PrivateFiles.h"

#include "app/Globals.h"
#include "app/ProgramDir.h"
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

} // namespace

bool isProgramOwnFile(const QString& path)
{
    const QFileInfo target(path);
    const QString canonical = target.canonicalFilePath();
    if (!Globals::UserMailDBPath.isEmpty() && !canonical.isEmpty()
        && canonical == QFileInfo(Globals::UserMailDBPath).canonicalFilePath())
        return true;
    // A link or another spelling of the path still names the file it leads to.
    const QFileInfo file(canonical.isEmpty() ? target.absoluteFilePath() : canonical);
    const QString dir = QFileInfo(file.absolutePath()).canonicalFilePath();
    if (dir.isEmpty() || dir != QFileInfo(programDir()).canonicalFilePath())
        return false;
    const QString name = file.fileName().toLower();
    const QString suffix = file.suffix().toLower();
    return isStoreName(suffix) || suffix == QLatin1String("words") || name == QLatin1String("quillet.ini");
}

QString ownFileRefusal(const QString& path, const QString& by)
{
    const QFileInfo target(path);
    const QString canonical = target.canonicalFilePath();
    const bool store = isStoreName(QFileInfo(canonical.isEmpty() ? path : canonical).suffix().toLower())
                       || (!canonical.isEmpty() && canonical == QFileInfo(Globals::UserMailDBPath).canonicalFilePath());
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
