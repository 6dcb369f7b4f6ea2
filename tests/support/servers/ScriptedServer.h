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

namespace TestSupport {

class ScriptedServer : public QObject {
    Q_OBJECT
public:
    enum class Then { Stay, Close };

    // greeting is sent on connect ("" = never greet: the client must time out).
    explicit ScriptedServer(QByteArray greeting, QObject* parent = nullptr);

    // A command line starting with prefix (case-insensitive) gets reply (sent as given:
    // include the CRLFs); the first matching rule wins. Unmatched lines get fallback.
    void on(const QByteArray& prefix, const QByteArray& reply, Then then = Then::Stay);
    void setFallback(const QByteArray& reply) { fallback_ = reply; }
    // Greets every client connected so far, and every later one, with greeting
    // (for a server that was silent: a send held at its connect goes on).
    void greet(const QByteArray& greeting);

    quint16 port() const { return server_.serverPort(); }
    QList<QByteArray> commands() const { return commands_; } // every line received, CRLF stripped
    int connections() const { return connections_; }

    // A POP3 mailbox script: log-on accepted, LIST of the given sizes, QUIT answered.
    static ScriptedServer* pop3(const QList<int>& sizes, QObject* parent = nullptr);

private:
    void onConnection();

    struct Rule {
        QByteArray prefix, reply;
        Then then;
    };
    QTcpServer server_;
    QByteArray greeting_;
    QByteArray fallback_ = "-ERR unknown command\r\n";
    QList<Rule> rules_;
    QList<QByteArray> commands_;
    QList<QPointer<QTcpSocket>> clients_;
    int connections_ = 0;
};

} // namespace TestSupport
