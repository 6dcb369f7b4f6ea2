/*
 * Finds free ports, waits for ports to open or close, and makes certificates for the test servers.
 */
#include "servers/ServerSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace TestSupport {

// The probe lets go of the port on return, so another process may take it; callers retry for that
// reason. 0 means no port could be had.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Tries at least once, and the last attempt may overrun the timeout by up to 500 ms.
bool waitForPort(quint16 port, bool open, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        const bool connected = s.waitForConnected(500);
        s.abort();
        if (connected == open)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
}

TestCertificate::TestCertificate(const QString& dir)
    : cert_(dir + "/cert.pem"), key_(dir + "/key.pem")
{
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_, "-out", cert_, "-days", "2",
             "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    ok_ = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
        && QFile::exists(cert_) && QFile::exists(key_);
    // The key is unencrypted, so only its owner may read it.
    QFile::setPermissions(key_, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace TestSupport
