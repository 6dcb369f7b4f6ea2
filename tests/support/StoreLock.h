#pragma once
// A store held exclusively by another process (quillet_storelock), as repair,
// compaction or a password change holds it, until release().
#include "HelperProcess.h"

#include <QProcess>
#include <QString>

namespace TestSupport {

class StoreLock {
public:
    // True once the other process holds the file; a holdMs of 0 or more lets it go
    // by itself after that long.
    bool take(const QString& path, const QString& password, int holdMs = -1)
    {
        QStringList args{path, password};
        if (holdMs >= 0)
            args << QString::number(holdMs);
        process.start(QStringLiteral(QUILLET_STORELOCK), args);
        if (!process.waitForStarted(5000))
            return false;
        while (process.waitForReadyRead(10000))
            if (process.readAllStandardOutput().contains("locked"))
                return true;
        return false;
    }
    void release() { endHelperProcess(process, 5000); }
    bool held() const { return process.state() != QProcess::NotRunning; }
    // Waits until the other process has let the file go.
    bool waitReleased(int timeoutMs) { return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs); }
    ~StoreLock() { release(); }

private:
    QProcess process;
};

} // namespace TestSupport
