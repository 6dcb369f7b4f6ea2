#pragma once
// A line-based server on loopback that answers from a script: for the replies and
// faults real servers will not give on demand (-ERR on RETR, a message cut off
// mid-way, a greeting that never comes). Runs on the thread that owns it, so the
// test's event loop (QSignalSpy::wait, QTRY_*) must be running while a client talks.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>


namespace TestSupport {

class ScriptedServer : public QObject {
    Q_OBJECT
public:
    enum class Then { Stay, Close };

    // greeting is sent on connect ("" = never greet: the client must time out).
    explicit ScriptedServer(QByteArray greeting, QObject* parent = nullptr);

    // A command line starting with prefix (case-insensitive) gets reply (sent as given:
    // include the CRLFs); the first matching rule wins, and a rule for the same prefix
    // again replaces the earlier one. Unmatched lines get fallback.
    void on(const QByteArray& prefix, const QByteArray& reply, Then then = Then::Stay);
    void setFallback(const QByteArray& reply) { fallback_ = reply; }
    // A reply played over time: play(socket) starts it (it may write for as long as
    // it likes, from timers). The helpers below play the usual misbehaviours.
    using Play = std::function<void(QTcpSocket*)>;
    void onPlay(const QByteArray& prefix, Play play);
    // head, then filler lines for ever (until the client goes, or maxBytes).
    static Play endless(const QByteArray& head, qint64 maxBytes = 512 * 1024 * 1024);
    // head at once, then the rest one byte every intervalMs.
    static Play drip(const QByteArray& head, const QByteArray& rest, int intervalMs);
    // Never answers.
    static Play silence();
    // Greets every client connected so far, and every later one, with greeting
    // (for a server that was silent: a send held at its connect goes on).
    void greet(const QByteArray& greeting);

    quint16 port() const { return server_.serverPort(); }
    QList<QByteArray> commands() const { return commands_; } // every line received, CRLF stripped
    int connections() const { return connections_; }
    // POP3: the DELE commands of connections that ended with QUIT (what the server
    // deleted), in order.
    QList<QByteArray> committedDeletions() const { return committed_; }

    // A POP3 mailbox script: log-on accepted, LIST of the given sizes, QUIT answered.
    static ScriptedServer* pop3(const QList<int>& sizes, QObject* parent = nullptr);

private:
    void onConnection();

    struct Rule {
        QByteArray prefix, reply;
        Then then;
        Play play;
    };
    void addRule(Rule rule);

    QTcpServer server_;
    QByteArray greeting_;
    QByteArray fallback_ = "-ERR unknown command\r\n";
    QList<Rule> rules_;
    QList<QByteArray> commands_;
    QList<QByteArray> committed_;
    QList<QPointer<QTcpSocket>> clients_;
    int connections_ = 0;
};

} // namespace TestSupport
