#include "platform/lock/ProcessLock.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

ProcessLock::Result ProcessLock::tryTake(const QString& path, std::unique_ptr<ProcessLock>* lock)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw AppError(ErrNo::PathFileAccess,
                       QStringLiteral("Could not use '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // flock, not fcntl: its locks belong to the open file, so a second open in this
    // process conflicts too, and the engine's own (fcntl) locks are left alone.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Result::Held;
        throw AppError(ErrNo::PathFileAccess,
                       QStringLiteral("Could not lock '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    lock->reset(new ProcessLock(fd, path));
    return Result::Taken;
}

// The file stays: removing it would let a later taker lock a new file while an
// earlier one still holds the old.
ProcessLock::~ProcessLock() { ::close(fd_); }
