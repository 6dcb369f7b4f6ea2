#pragma once
// POP3 and SMTP client on a worker thread, over libcurl.
//
// One MailTransport holds at most one server connection at a time (POP3 or SMTP),
// kept open from connect to disconnect so that every command of a log-on runs on
// the same connection. The object itself lives on the thread that created it (the
// GUI thread); libcurl runs on a worker thread of its own.
//
// Every operation:
//   - checks its arguments at once and throws AppError when it cannot start
//     (empty host 10039, host name too long 10063, malformed host 11001, no
//     recipient 10039, malformed address 10022, not connected 10057, another
//     operation still running 10036);
//   - otherwise runs on the worker and ends in exactly one done() or one error(),
//     delivered to this object's thread as a queued signal. progress() and debug()
//     may come before the end.
//
// Failures reported by error(code, message):
//   10061 refused, 10060 timed out, 11001 host not found, 10054 connection reset or
//   cut (also a message shorter than the size the server listed: such a fetch never
//   ends in done()), 20002 server error reply (message = the server's reply line;
//   a refused POP3 log-on gives "Invalid password." unless the server names another
//   cause such as [IN-USE]), 20003 secure channel or certificate failure. After an
//   error of a connect the connection is gone and a new connect may follow at once.
//   libcurl ends a POP3 log-on after a failed command and an SMTP one after a
//   refused recipient; isConnected() tells. Once a DELE was sent, a POP3 log-on so
//   ended goes without QUIT (its deletions are not committed): deletions take effect
//   only at the caller's own disconnect.
//   The last debug() line before an error is the server reply that failed.
//
// Security: STARTTLS is used whenever the server offers it (STLS / STARTTLS) and
// the certificate is always verified; a plain server still works. The CA bundle is
// the system's unless setCaFile() or the environment variable QUILLET_CA_FILE (read
// at each connect) names a PEM file, which then replaces it. Passwords never reach
// debug(): PASS, AUTH and SASL continuation lines are masked.
//
// abort() abandons whatever is running or queued at once: no signal at all follows
// for it, and the connection is dropped without QUIT (so POP3 deletions of that
// log-on are not committed). The destructor aborts.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class MailTransportWorker;
struct TransportJob;

class MailTransport : public QObject {
    Q_OBJECT
public:
    enum class Operation {
        PopConnect,    // connect, STLS when offered, USER/PASS, LIST
        PopFetch,      // RETR n, or TOP n 0 for headers only
        PopDelete,     // DELE n (committed by the server at QUIT)
        PopDisconnect, // QUIT
        SmtpConnect,   // connect, EHLO, STARTTLS when offered, AUTH when a user name is given
        SmtpSend,      // MAIL FROM, RCPT TO for each recipient, DATA
        SmtpDisconnect // QUIT
    };
    Q_ENUM(Operation)

    struct Result {
        Operation operation = Operation::PopConnect;
        int messageCount = 0;  // PopConnect: messages in the mailbox
        int messageNumber = 0; // PopFetch, PopDelete: the message's number on the server
        QByteArray message;    // PopFetch: the message (or its header) as received, CRLF lines
    };

    static constexpr quint16 Pop3Port = 110;
    static constexpr quint16 SmtpPort = 25;

    explicit MailTransport(QObject* parent = nullptr);
    ~MailTransport() override;

    // Settings; they apply from the next connect.
    void setCaFile(const QString& pemFile);          // "" = QUILLET_CA_FILE or the system bundle
    void setTimeouts(int connectMs, int responseMs); // defaults 30 s and 60 s
    void setDebugEnabled(bool on);                   // debug() lines on (default) or off

    // POP3. user and password are sent as they are; an empty user logs on without
    // authentication (the server will usually refuse the LIST).
    void popConnect(const QString& host, quint16 port, const QString& user, const QString& password);
    void popFetch(int messageNumber, bool headersOnly);
    void popDelete(int messageNumber);
    void popDisconnect(); // also when not connected: then simply done()

    // SMTP. AUTH is used when user is not empty.
    void smtpConnect(const QString& host, quint16 port, const QString& user = {}, const QString& password = {});
    // envelopeFrom and recipients are bare addresses (local@domain); data is the whole
    // message (any line ends; sent with CRLF, dot-stuffed by libcurl).
    void smtpSend(const QString& envelopeFrom, const QStringList& recipients, const QByteArray& data);
    void smtpDisconnect(); // also when not connected: then simply done()

    void abort();

    // State as seen by this object's thread: a connect has ended in done() and no
    // disconnect, error that dropped the connection or abort has followed.
    bool isConnected() const { return connected_; }
    bool isPop() const { return connectedPop_; }
    bool isBusy() const { return busy_; }

    // Checks a host name as the connects do; throws AppError (10039, 10063, 11001).
    static void checkHost(const QString& host);
    // Checks a bare mail address for the SMTP envelope; throws AppError 10022.
    static void checkAddress(const QString& address);
    // The user-facing text of the network error numbers that this class reports.
    static QString networkErrorText(int code);

signals:
    void done(const MailTransport::Result& result);
    void error(int code, const QString& message);
    void progress(qint64 numerator, qint64 denominator);
    void debug(const QString& line);

private:
    TransportJob makeJob(Operation op);
    void onWorkerDone(quint64 gen, const MailTransport::Result& result, qint64 progressNum, qint64 progressDen);
    void onWorkerError(quint64 gen, int code, const QString& message, bool connectionLost);
    void onWorkerProgress(quint64 gen, qint64 num, qint64 den);
    void onWorkerDebug(quint64 gen, const QString& line);

    std::thread thread_; // runs the worker's job queue
    MailTransportWorker* worker_ = nullptr;
    std::shared_ptr<std::atomic<quint64>> generation_;
    bool connected_ = false;
    bool connectedPop_ = false;
    bool busy_ = false;
    quint64 seq_ = 0;         // jobs posted so far
    quint64 fetchInHand_ = 0; // seq of the running POP3 fetch, 0 for none
    bool awaitingEnd_ = false; // delivering a fetch's end from inside its progress report
    static constexpr qint64 SmallMessage = 256 * 1024;
    QString caFile_;
    int connectMs_ = 30000;
    int responseMs_ = 60000;
    bool debugEnabled_ = true;
};

Q_DECLARE_METATYPE(MailTransport::Result)
