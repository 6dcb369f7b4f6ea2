#pragma once
// A real aiosmtpd SMTP server on loopback for one test (smtp_server.py beside this
// file, run by Debian's /usr/bin/python3). Every accepted message is recorded with
// its envelope; the options give AUTH, STARTTLS (offered or required) and the
// refusals a test needs.
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

class TestCertificate;

class SmtpServer {
public:
    struct Options {
        QString user, password;     // AUTH required when user is set
        bool startTls = false;      // offer STARTTLS with a fresh self-signed certificate
        bool requireTls = false;    // refuse mail until STARTTLS (implies startTls)
        bool implicitTls = false;   // TLS from the first byte (SMTPS), no STARTTLS
        QStringList rejectRecipients; // 550 on RCPT TO for these addresses
        bool rejectData = false;    // 554 after the data
        bool dropData = false;      // close the connection when the data has arrived
        QString host;               // the address to listen on; 127.0.0.1 unless set
        int quitDelayMs = 0;        // the reply to QUIT waits this long
    };
    struct Received {
        QString mailFrom;
        QStringList recipients;
        QByteArray data; // as the client sent it, dots unstuffed
        bool tls = false;
        QString authUser;
        qint64 acceptedMs = 0; // ms since the epoch, just before the reply to the final "."
    };

    SmtpServer();
    explicit SmtpServer(const Options& options);
    ~SmtpServer();

    bool start();
    void stop();
    quint16 port() const { return port_; }
    QString caFile() const; // the test CA that signed its certificate
    QList<Received> received() const; // in order of arrival
    QString errorText() const { return error_; }

private:
    Options opt_;
    QTemporaryDir dir_;
    std::unique_ptr<TestCertificate> cert_;
    QProcess proc_;
    quint16 port_ = 0;
    QString error_;
};

} // namespace TestSupport
