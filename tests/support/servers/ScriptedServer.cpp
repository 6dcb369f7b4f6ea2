/*
 * Answers clients on loopback from a list of rules. on() and onPlay() fill the list;
 * onConnection() cuts what arrives into lines and answers each from the first rule whose prefix
 * fits, with a fixed reply or by handing the socket to a Play that goes on writing from timers.
 * Rules, command log and committed deletions are shared by all connections, while deletions not
 * yet committed belong to one. It all runs in the owning thread's event loop, so nothing is
 * locked.
 */
#include "servers/ScriptedServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace TestSupport {

ScriptedServer::ScriptedServer(QByteArray greeting, QObject* parent)
    : QObject(parent), greeting_(std::move(greeting))
{
    // Port 0 lets the system choose a free port, which port() then reports.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, &ScriptedServer::onConnection);
}

void ScriptedServer::on(const QByteArray& prefix, const QByteArray& reply, Then then)
{
    addRule({prefix.toUpper(), reply, then, {}});
}

void ScriptedServer::addRule(Rule rule)
{
    for (Rule& r : rules_)
        if (r.prefix == rule.prefix) {
            // Replaced in place, so the rule keeps its rank: if "RE" stands before "RETR", the
            // line "RETR 1" still hits "RE".
            r = std::move(rule);
            return;
        }
    rules_.append(std::move(rule));
}

void ScriptedServer::onPlay(const QByteArray& prefix, Play play)
{
    addRule({prefix.toUpper(), {}, Then::Stay, std::move(play)});
}

// The limit is tested before each chunk and leaves out head, so the total can pass maxBytes by up
// to one chunk.
ScriptedServer::Play ScriptedServer::endless(const QByteArray& head, qint64 maxBytes)
{
    return [head, maxBytes](QTcpSocket* s) {
        s->write(head);
        auto sent = std::make_shared<qint64>(0);
        // As a child of the socket, the timer goes when the socket is deleted.
        auto* timer = new QTimer(s);
        QObject::connect(timer, &QTimer::timeout, s, [s, sent, maxBytes, timer] {
            // Keeps a little in flight only: the client's pace, not the buffer, decides.
            if (s->state() != QAbstractSocket::ConnectedState || *sent >= maxBytes) {
                timer->stop();
                return;
            }
            // Skips this tick while over 1 MiB is unsent, so a slow client does not make the
            // buffer grow.
            if (s->bytesToWrite() > 1024 * 1024)
                return;
            QByteArray chunk;
            while (chunk.size() < 256 * 1024)
                chunk += "filler line of an answer that never ends, never a lone dot\r\n";
            *sent += chunk.size();
            s->write(chunk);
        });
        timer->start(0);
    };
}

ScriptedServer::Play ScriptedServer::drip(const QByteArray& head, const QByteArray& rest, int intervalMs)
{
    return [head, rest, intervalMs](QTcpSocket* s) {
        s->write(head);
        // Shared because the lambda cannot change a value it captured by copy. For "ab" the ticks
        // send "a", then "b", and the third stops the timer.
        auto at = std::make_shared<qsizetype>(0);
        auto* timer = new QTimer(s);
        QObject::connect(timer, &QTimer::timeout, s, [s, rest, at, timer] {
            if (s->state() != QAbstractSocket::ConnectedState || *at >= rest.size()) {
                timer->stop();
                return;
            }
            s->write(rest.mid((*at)++, 1));
        });
        timer->start(intervalMs);
    };
}

ScriptedServer::Play ScriptedServer::silence()
{
    return [](QTcpSocket*) {};
}

void ScriptedServer::onConnection()
{
    while (QTcpSocket* s = server_.nextPendingConnection()) {
        ++connections_;
        // One list for each connection: only QUIT moves it to committed_, so a connection that
        // breaks off deletes nothing.
        auto deletions = std::make_shared<QList<QByteArray>>();
        clients_.append(s);
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        if (!greeting_.isEmpty())
            s->write(greeting_);
        connect(s, &QTcpSocket::readyRead, this, [this, s, deletions] {
            // One signal may bring several lines or part of one; an incomplete line stays in the
            // socket until its end arrives.
            while (s->canReadLine()) {
                QByteArray line = s->readLine();
                while (line.endsWith('\n') || line.endsWith('\r'))
                    line.chop(1);
                commands_.append(line);
                const QByteArray upper = line.toUpper();
                if (upper.startsWith("DELE "))
                    deletions->append(line);
                else if (upper == "QUIT")
                    committed_ += *deletions;
                const Rule* hit = nullptr;
                for (const Rule& r : rules_)
                    if (upper.startsWith(r.prefix)) {
                        hit = &r;
                        break;
                    }
                if (hit && hit->play) {
                    // Returns at once while the play may still be writing, so later lines are
                    // answered in the meantime.
                    hit->play(s);
                    continue;
                }
                s->write(hit ? hit->reply : fallback_);
                if (hit && hit->then == Then::Close) {
                    s->flush();
                    // Closes only after pending data is written; lines received after this one are
                    // neither recorded nor answered.
                    s->disconnectFromHost();
                    return;
                }
            }
        });
    }
}

// Sockets already deleted show up as null in clients_ and are skipped.
void ScriptedServer::greet(const QByteArray& greeting)
{
    greeting_ = greeting;
    for (const QPointer<QTcpSocket>& s : clients_)
        if (s && s->state() == QAbstractSocket::ConnectedState)
            s->write(greeting);
}

// The caller owns the result unless a parent is given. RETR has no rule here and gets the fallback
// until the test adds one.
ScriptedServer* ScriptedServer::pop3(const QList<int>& sizes, QObject* parent)
{
    auto* s = new ScriptedServer("+OK scripted POP3 ready\r\n", parent);
    s->on("CAPA", "+OK\r\nUSER\r\nTOP\r\n.\r\n");
    s->on("USER", "+OK\r\n");
    s->on("PASS", "+OK Logged in.\r\n");
    // Sizes 120 and 300 give "+OK 2 messages", "1 120", "2 300" and the closing dot.
    QByteArray list = "+OK " + QByteArray::number(sizes.size()) + " messages\r\n";
    for (int i = 0; i < sizes.size(); ++i)
        list += QByteArray::number(i + 1) + " " + QByteArray::number(sizes[i]) + "\r\n";
    list += ".\r\n";
    s->on("LIST", list);
    s->on("DELE", "+OK Marked to be deleted.\r\n");
    s->on("QUIT", "+OK Logging out.\r\n", Then::Close);
    return s;
}

} // namespace TestSupport
