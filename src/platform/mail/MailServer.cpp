// The control's server side, through MailTransport.
#include "platform/mail/MailControlPrivate.h"

// Creates the transport on first use and wires its signals inside that branch, so later calls
// cannot connect them a second time. The debug flag and timeouts are handed over on each call, and
// a changed setting therefore reaches the next job.
MailTransport* MailControl::Impl::net()
{
    if (!transport) {
        transport = std::make_unique<MailTransport>();
        MailTransport* t = transport.get();
        QObject::connect(t, &MailTransport::done, q, [this](const MailTransport::Result& r) { serverDone(r); });
        QObject::connect(t, &MailTransport::error, q, [this](int code, const QString& text) { emit q->AsyncError(code, text); });
        QObject::connect(t, &MailTransport::progress, q, [this](qint64 n, qint64 d) { emit q->Progress(n, d); });
        QObject::connect(t, &MailTransport::debug, q, [this](const QString& line) {
            if (debugLevel > 0)
                emit q->Debug(line);
        });
    }
    transport->setDebugEnabled(debugLevel > 0);
    transport->setTimeouts(connectMs, responseMs);
    return transport.get();
}

// The result is taken over before Done is emitted, so a Done handler that runs after a POP connect
// already finds the new messageCount.
void MailControl::Impl::serverDone(const MailTransport::Result& r)
{
    switch (r.operation) {
    case MailTransport::Operation::PopConnect:
        messageCount = r.messageCount;
        break;
    case MailTransport::Operation::PopFetch:
        loadLater(r.message);
        break;
    default:
        break;
    }
    emit q->Done();
}

int MailControl::Impl::serverMessageNumber() const
{
    bool ok = false;
    // Empty or non-numeric text clears ok, while "0" and "-3" parse and are refused by the range
    // test. " 12 " gives 12.
    const int n = messageNumber.trimmed().toInt(&ok);
    if (!ok || n < 1)
        throw AppError(ErrNo::NetInvalidArgument, QStringLiteral("Invalid message number: %1").arg(messageNumber));
    return n;
}

// The configured ports are only defaults: a port or a secure scheme written into host takes
// precedence when the transport parses it.
void MailControl::Impl::connectServer()
{
    switch (protocol) {
    case mailProtocolPop3:
        net()->popConnect(host, pop3Port, userName, password);
        break;
    case mailProtocolSmtp:
        net()->smtpConnect(host, smtpPort, userName, password);
        break;
    default:
        throw AppError(ErrNo::NetNoProtocol, ErrNo::networkFailureText(ErrNo::NetNoProtocol));
    }
}

void MailControl::Impl::disconnectServer()
{
    MailTransport* t = net();
    // While connected, the transport itself tells which kind of session is open, so a protocol
    // property changed since then does not pick the wrong disconnect. Otherwise the property
    // decides, and anything but SMTP counts as POP.
    const bool pop = t->isConnected() ? t->isPop() : protocol != mailProtocolSmtp;
    if (pop)
        t->popDisconnect();
    else
        t->smtpDisconnect();
}

void MailControl::Impl::sendMessage()
{
    realize();
    const QStringList senders = mailboxesOf(msgObject(), "From");
    if (senders.isEmpty())
        throw AppError(ErrNo::NetInvalidArgument, QStringLiteral("The message has no sender address."));
    QStringList recipients;
    // An address found in several fields is sent to once. The comparison ignores case and the
    // first spelling is kept, so "Ann@x" in To and "ann@x" in Cc give one recipient.
    for (const char* h : { "To", "Cc", "Bcc" })
        for (const QString& a : mailboxesOf(msgObject(), h))
            if (!recipients.contains(a, Qt::CaseInsensitive))
                recipients += a;
    if (recipients.isEmpty())
        throw AppError(ErrNo::NetNoDestination, ErrNo::networkFailureText(ErrNo::NetNoDestination));

    // Everything that can refuse the send comes before the message is changed.
    MailTransport::checkAddress(senders.first());
    for (const QString& r : recipients)
        MailTransport::checkAddress(r);
    MailTransport* t = net();
    // smtpSend makes these tests too, but it is called last, when the headers have already been
    // touched. Testing here lets a refused send leave the message as it was.
    if (t->isBusy())
        throw AppError(ErrNo::NetInProgress, QStringLiteral("Another operation is in progress."));
    if (!t->isConnected() || t->isPop())
        throw AppError(ErrNo::NetNotConnected, QStringLiteral("The current socket has not been connected."));

    dropLoadedIdentity();
    if (!g_mime_object_get_header(msgObject(), "Date"))
        g_mime_object_set_header(msgObject(), "Date", MimeText::rfc5322Date(QDateTime::currentDateTime()).toLatin1().constData(), nullptr);
    if (!g_mime_object_get_header(msgObject(), "Message-ID")) {
        const QString from = senders.first();
        const QString domain = from.contains(QLatin1Char('@')) ? from.section(QLatin1Char('@'), -1) : QStringLiteral("localhost");
        QString left = sanitizedIdPart(messageNumber.trimmed());
        const QString unique = QString::number(QRandomGenerator::system()->generate64(), 16);
        // A message number "7" gives "7." followed by the random hex digits; without a usable
        // number the random part stands alone.
        left = left.isEmpty() ? unique : left + QLatin1Char('.') + unique;
        const QByteArray id = ("<" + left + "@" + sanitizedIdPart(domain) + ">").toLatin1();
        g_mime_object_set_header(msgObject(), "Message-ID", id.constData(), nullptr);
    }
    // This has to follow the header changes, so that the stored text includes the Date and
    // Message-ID just set.
    original = writtenText(); // the held message takes the sent form
    changed = false;
    headerCache.reset();
    t->smtpSend(senders.first(), recipients, writtenText(sendFormat()));
}
