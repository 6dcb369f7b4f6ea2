#pragma once
// A real Dovecot POP3 server on loopback for one test: configuration, users and
// Maildirs in a temporary folder, a free high port, optional STARTTLS or TLS from the
// first byte (POP3S) with a certificate of a fresh test CA (caFile() is what the
// client must trust).
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

class TestCertificate;

class DovecotServer {
public:
    enum class Tls { Off, StartTls, Implicit };
    explicit DovecotServer(Tls tls = Tls::Off);
    ~DovecotServer(); // stops the server

    // Before or after start(); mailboxes may be seeded at any time.
    void addUser(const QString& name, const QString& password);
    void addMessage(const QString& user, const QByteArray& message);

    bool start();  // false (with the reason in errorText()) when it did not come up
    void stop();   // SIGTERM, then waits for the port to close
    bool isRunning() const;

    quint16 port() const { return port_; }
    QString caFile() const;          // "" without TLS
    int messageCount(const QString& user) const; // messages in the Maildir now
    QList<QByteArray> messages(const QString& user) const; // their texts, in no particular order
    // Takes away the messages whose text contains `text`, as another client's
    // deletion would; returns how many went.
    int removeMessages(const QString& user, const QByteArray& text);
    QString errorText() const { return error_; }

private:
    QString home(const QString& user) const;
    void writeConfig();
    void fixOwnership();
    void chownToMailUser(const QString& path);

    Tls tls_;
    QTemporaryDir dir_;
    std::unique_ptr<TestCertificate> cert_;
    QProcess proc_;
    quint16 port_ = 0;
    int seq_ = 0;
    QString error_;
};

} // namespace TestSupport
