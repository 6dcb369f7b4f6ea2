#pragma once
// The program started a second time (quillet_otherinstance) with a user logged in
// there until release().
#include "HelperProcess.h"

#include <QProcess>
#include <QString>

namespace TestSupport {

class OtherInstance {
public:
    // True once the other process has logged the user in.
    bool logIn(const QString& programDir, const QString& user, const QString& password)
    {
        process.start(QStringLiteral(QUILLET_OTHERINSTANCE), {programDir, user, password});
        if (!process.waitForStarted(5000))
            return false;
        QByteArray out;
        while (!out.contains('\n') && process.waitForReadyRead(30000))
            out += process.readAllStandardOutput();
        said = QString::fromUtf8(out).trimmed();
        return said == QLatin1String("logged in");
    }
    void release() { endHelperProcess(process, 10000); }
    ~OtherInstance() { release(); }

    QString said; // its first line
    QProcess process;
};

} // namespace TestSupport
