#include "servers/ScriptedServer.h"

#include <QTcpSocket>

namespace TestSupport {

ScriptedServer::ScriptedServer(QByteArray greeting, QObject* parent)
    : QObject(parent), greeting_(std::move(greeting))
{
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, &ScriptedServer::onConnection);
}

void ScriptedServer::on(const QByteArray& prefix, const QByteArray& reply, Then then)
{
    rules_.append({prefix.toUpper(), reply, then});
}

void ScriptedServer::onConnection()
{
    while (QTcpSocket* s = server_.nextPendingConnection()) {
        ++connections_;
        clients_.append(s);
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        if (!greeting_.isEmpty())
            s->write(greeting_);
        connect(s, &QTcpSocket::readyRead, this, [this, s] {
            while (s->canReadLine()) {
                QByteArray line = s->readLine();
                while (line.endsWith('\n') || line.endsWith('\r'))
                    line.chop(1);
                commands_.append(line);
                const QByteArray upper = line.toUpper();
                const Rule* hit = nullptr;
                for (const Rule& r : rules_)
                    if (upper.startsWith(r.prefix)) {
                        hit = &r;
                        break;
                    }
                s->write(hit ? hit->reply : fallback_);
                if (hit && hit->then == Then::Close) {
                    s->flush();
                    s->disconnectFromHost();
                    return;
                }
            }
        });
    }
}

void ScriptedServer::greet(const QByteArray& greeting)
{
    greeting_ = greeting;
    for (const QPointer<QTcpSocket>& s : clients_)
        if (s && s->state() == QAbstractSocket::ConnectedState)
            s->write(greeting);
}

ScriptedServer* ScriptedServer::pop3(const QList<int>& sizes, QObject* parent)
{
    auto* s = new ScriptedServer("+OK scripted POP3 ready\r\n", parent);
    s->on("CAPA", "+OK\r\nUSER\r\nTOP\r\n.\r\n");
    s->on("USER", "+OK\r\n");
    s->on("PASS", "+OK Logged in.\r\n");
    QByteArray list = "+OK " + QByteArray::number(sizes.size()) + " messages\r\n";
    for (int i = 0; i < sizes.size(); ++i)
        list += QByteArray::number(i + 1) + " " + QByteArray::number(sizes[i]) + "\r\n";
    list += ".\r\n";
    s->on("LIST", list);
    s->on("QUIT", "+OK Logging out.\r\n", Then::Close);
    return s;
}

} // namespace TestSupport
