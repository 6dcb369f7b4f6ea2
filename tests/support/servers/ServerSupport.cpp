/*
 * Helpers for servers run in tests: finding a free port, polling until a port opens or closes, and
 * making a short-lived test CA with a server certificate through the openssl command.
 */
#include "servers/ServerSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace TestSupport {

// The probe closes on return, so the port is free but not reserved; 0 means none could be had.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Tries at least once, even with a timeout of 0, and may overrun by about one attempt. Each
// successful try is a real connection that the server sees.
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
    : cert_(dir + "/cert.pem"), key_(dir + "/key.pem"), ca_(dir + "/ca.pem")
{
    const QString caKey = dir + "/ca-key.pem", request = dir + "/cert.csr", ext = dir + "/cert.ext";
    // Also false when openssl is not installed, since waitForFinished() fails for a process that
    // never started.
    const auto run = [](const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    {
        // The inner block closes the file, so its text is on disk before openssl reads it.
        QFile f(ext);
        f.open(QIODevice::WriteOnly);
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n");
    }
    // -nodes leaves the keys without a passphrase, so no step stops to ask for one.
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // Order matters: the CA first, then key and request, then the signing that uses both; the
    // first failure skips the rest.
    ok_ = run(QStringList{"req", "-x509"} + ec
              + QStringList{"-keyout", caKey, "-out", ca_, "-days", "2", "-subj", "/CN=Quillet Test CA",
                            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"})
        && run(QStringList{"req"} + ec + QStringList{"-keyout", key_, "-out", request, "-subj", "/CN=localhost"})
        && run({"x509", "-req", "-in", request, "-CA", ca_, "-CAkey", caKey, "-CAcreateserial", "-out", cert_,
                "-days", "2", "-extfile", ext})
        && QFile::exists(cert_) && QFile::exists(key_) && QFile::exists(ca_);
    QFile::setPermissions(key_, QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(caKey, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace TestSupport
