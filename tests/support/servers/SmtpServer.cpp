/*
 * Runs a Python SMTP server as a child process and reads back the mail it accepted. The
 * constructor prepares a temporary directory and, for TLS, a certificate; start() turns the
 * options into command-line arguments and waits until the server is ready. The two processes share
 * the spool directory, where received() parses one JSON file per message.
 */
#include "servers/SmtpServer.h"

#include "servers/ServerSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#ifndef QUILLET_TEST_SERVERS_DIR
#error "QUILLET_TEST_SERVERS_DIR must name tests/support/servers"
#endif

namespace TestSupport {

SmtpServer::SmtpServer() : SmtpServer(Options{}) {}

SmtpServer::SmtpServer(const Options& options) : opt_(options), dir_(QDir::tempPath() + "/quillet-smtp-XXXXXX")
{
    // Must come before the certificate test below: with only requireTls set, startTls becomes true
    // here and so a certificate is made.
    if (opt_.requireTls)
        opt_.startTls = true;
    QDir(dir_.path()).mkpath("spool");
    if (opt_.startTls || opt_.implicitTls)
        cert_ = std::make_unique<TestCertificate>(dir_.path());
}

SmtpServer::~SmtpServer() { stop(); }

QString SmtpServer::caFile() const { return cert_ ? cert_->caFile() : QString(); }

bool SmtpServer::start()
{
    if (cert_ && !cert_->ok()) {
        error_ = "openssl could not make the test certificate";
        return false;
    }
    // A port found free can be taken before the child binds it, so each attempt picks a new one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = freeLoopbackPort();
        QStringList args{QStringLiteral(QUILLET_TEST_SERVERS_DIR "/smtp_server.py"), "--port",
                         QString::number(port_), "--spool", dir_.filePath("spool")};
        if (!opt_.host.isEmpty())
            args << "--host" << opt_.host;
        if (!opt_.user.isEmpty())
            args << "--auth" << opt_.user + ":" + opt_.password;
        if (cert_)
            args << "--cert" << cert_->certFile() << "--key" << cert_->keyFile();
        if (opt_.requireTls)
            args << "--require-tls";
        if (opt_.implicitTls)
            args << "--implicit-tls";
        for (const QString& r : opt_.rejectRecipients)
            args << "--reject-rcpt" << r;
        if (opt_.rejectData)
            args << "--reject-data";
        if (opt_.dropData)
            args << "--drop-data";
        if (opt_.quitDelayMs > 0)
            args << "--quit-delay-ms" << QString::number(opt_.quitDelayMs);
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        proc_.start(QStringLiteral("/usr/bin/python3"), args);
        // No retry here: another port would not help when the interpreter itself cannot be
        // launched.
        if (!proc_.waitForStarted(5000)) {
            error_ = "python3 did not start: " + proc_.errorString();
            return false;
        }
        QByteArray out;
        QDeadlineTimer deadline(15000);
        // Output is accumulated because READY may arrive split over two reads. The loop also ends
        // when the child exits early, so a failed bind does not cost the full 15 seconds.
        while (!out.contains("READY") && proc_.state() == QProcess::Running && !deadline.hasExpired()) {
            proc_.waitForReadyRead(200);
            out += proc_.readAll();
        }
        // aiosmtpd has tried a connection itself before READY; the port check is on loopback.
        if (out.contains("READY") && (!opt_.host.isEmpty() || waitForPort(port_, true, 5000)))
            return true;
        error_ = QString::fromLocal8Bit(out + proc_.readAll());
        stop();
    }
    return false;
}

void SmtpServer::stop()
{
    // Makes a repeated call harmless, such as the destructor's after an explicit stop().
    if (proc_.state() == QProcess::NotRunning)
        return;
    proc_.terminate();
    if (!proc_.waitForFinished(10000)) {
        proc_.kill();
        proc_.waitForFinished(5000);
    }
}

// Rereads the spool on each call, and still works after stop() because the directory lives as long
// as this object.
QList<SmtpServer::Received> SmtpServer::received() const
{
    QList<Received> all;
    QDir spool(dir_.filePath("spool"));
    for (const QString& name : spool.entryList({"*.json"}, QDir::Files, QDir::Name)) {
        QFile f(spool.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        Received r;
        r.mailFrom = o.value("mail_from").toString();
        for (const QJsonValue& v : o.value("rcpt_tos").toArray())
            r.recipients << v.toString();
        r.data = QByteArray::fromBase64(o.value("data").toString().toLatin1());
        r.tls = o.value("tls").toBool();
        r.authUser = o.value("auth").toString();
        // JSON numbers are doubles, exact up to 2^53, so a millisecond time near 1.7e12 survives
        // unchanged.
        r.acceptedMs = qint64(o.value("accepted_ms").toDouble());
        all << r;
    }
    return all;
}

} // namespace TestSupport
