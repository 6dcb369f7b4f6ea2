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
//     (empty host 10039, host name too long 10063, malformed host 11001, port
//     outside 1-65535 10022, no recipient 10039, malformed address 10022, not
//     connected 10057, another operation still running 10036);
//   - otherwise runs on the worker and ends in exactly one done() or one error(),
//     delivered to this object's thread as a queued signal. progress() and debug()
//     may come before the end.
//
// Failures reported by error(code, message):
//   10061 refused, 10060 timed out, 11001 host not found, 10054 connection reset or
//   cut (a multi-line answer is complete only when it ended with "."; one cut short
//   never ends in done()), 20002 server error reply (message = the server's reply
//   line; a refused POP3 log-on gives "Invalid password." unless the server names
//   another cause such as [IN-USE]) or an answer over its size cap, 20003 secure
//   channel or certificate failure, or a remote server that offers no TLS. After an
//   error of a connect the connection is gone and a new connect may follow at once.
//   A POP3 log-on ends after any failed command, without QUIT, so the numbering and
//   the deletions of that log-on stay as they were on the server (none is committed);
//   an SMTP one ends after a refused recipient; isConnected() tells. A transfer that
//   moves fewer than StallBytes in the response time (setTimeouts) times out (10060)
//   and drops the connection without waiting for a QUIT reply.
//   The last debug() line before an error is the server reply that failed.
//
// Servers: the host text is "host", "host:port", "[IPv6]:port" or
// "pop3s://host[:port]" / "smtps://host[:port]" (parseServer). Without a port: 995 /
// 465 for the s forms, else the connect's port argument, else 110 / 25. Ports 995 and
// 465 and the s forms speak TLS from the first byte; any other port uses STARTTLS.
//
// Security: to a host that is not loopback (127.0.0.0/8, ::1, localhost) TLS is
// required before any password or message: a server that offers no STARTTLS is
// refused with 20003 and a message that names it and the pop3s:// / smtps:// form.
// On loopback STARTTLS is used whenever offered and a plain server still works. The
// certificate is always verified. The CA bundle is the system's unless setCaFile()
// or the environment variable QUILLET_CA_FILE (read at each connect) names a PEM
// file, which then replaces it. Passwords never reach debug(): PASS, AUTH and SASL
// continuation lines are masked.
//
// Sizes from LIST are hints for progress only: an answer is capped at 4 times the
// listed size plus MessageCapMargin, and at MessageCapMax whatever is listed.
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
        PopConnect,    // connect, STLS (required to a remote host), USER/PASS, LIST
        PopFetch,      // RETR n, or TOP n 0 for headers only
        PopDelete,     // DELE n (committed by the server at QUIT)
        PopDisconnect, // QUIT
        SmtpConnect,   // connect, EHLO, STARTTLS (required to a remote host), AUTH when a user name is given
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
    static constexpr quint16 Pop3sPort = 995;
    static constexpr quint16 SmtpsPort = 465;
    static constexpr qint64 MessageCapMargin = 1024 * 1024;
    static constexpr qint64 MessageCapMax = qint64(1) << 30;
    static constexpr qint64 ListCap = 64 * 1024 * 1024;
    static constexpr qint64 StallBytes = 4096; // per response time, in both directions together

    // A server as written in the accounts window's boxes.
    struct Server {
        QString host; // without brackets
        quint16 port = 0;
        bool implicitTls = false;
        QString display() const; // host:port, [v6]:port
    };
    // Reads "host", "host:port", "[IPv6]:port", "pop3s://host[:port]" (pop) or
    // "smtps://host[:port]" (SMTP; "pop3://", "smtp://" too). defaultPort applies
    // when the text names none (0: the protocol's). Throws AppError as the connects
    // do: 10039 empty, 10063 too long, 11001 not a host, 10022 bad port.
    static Server parseServer(const QString& text, bool pop, quint16 defaultPort = 0);
    // 127.0.0.0/8, ::1 and localhost: the only hosts that may go without TLS.
    static bool isLoopback(const QString& host);
    // Test seam: loopback counts as remote, so the TLS rule applies to test servers.
    static void setLoopbackCountsAsRemote(bool on);

    explicit MailTransport(QObject* parent = nullptr);
    ~MailTransport() override;

    // Settings; they apply from the next connect.
    void setCaFile(const QString& pemFile);          // "" = QUILLET_CA_FILE or the system bundle
    void setTimeouts(int connectMs, int responseMs); // defaults 30 s and 60 s
    void setDebugEnabled(bool on);                   // debug() lines on (default) or off

    // POP3. host is a server text (see parseServer); port the one used when it names
    // none (0 = default). user and password are sent as they are; an empty user logs
    // on without authentication (the server will usually refuse the LIST).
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

    // Checks a server text as the connects do; throws AppError (10039, 10063, 11001, 10022).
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
