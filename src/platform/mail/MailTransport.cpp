// The window side of the transport: parsing server texts, posting jobs to the
// worker, and delivering its signals. See MailTransport.h for the contract.
#include "platform/mail/MailTransportWorker.h"

// The generation counter is shared with the worker and numbers the periods between calls of
// abort(). The worker gets no parent, because the destructor must delete it only after its thread
// has ended. The thread starts last, when all signals are connected.
MailTransport::MailTransport(QObject* parent)
    : QObject(parent), generation_(std::make_shared<std::atomic<quint64>>(1))
{
    qRegisterMetaType<MailTransport::Result>();
    initCurlOnce();
    worker_ = new MailTransportWorker(generation_);
    // The worker's loop runs on its own thread. Queued delivery brings each signal to the thread
    // of this object, so the slots can change busy_ and connected_ without a lock.
    connect(worker_, &MailTransportWorker::finished, this, &MailTransport::onWorkerDone, Qt::QueuedConnection);
    connect(worker_, &MailTransportWorker::failed, this, &MailTransport::onWorkerError, Qt::QueuedConnection);
    connect(worker_, &MailTransportWorker::progressed, this, &MailTransport::onWorkerProgress, Qt::QueuedConnection);
    connect(worker_, &MailTransportWorker::debugLine, this, &MailTransport::onWorkerDebug, Qt::QueuedConnection);
    thread_ = std::thread([w = worker_] { w->loop(); });
}

// The order matters: abort() shuts the sockets down, stop() ends the loop, and join() waits for
// it. Deleting the worker before the join would pull it away from under its running loop.
MailTransport::~MailTransport()
{
    abort();
    worker_->stop(); // after the jobs queued so far: the drop that abort() queued
    thread_.join();
    delete worker_; // closes what is left, without QUIT
}

void MailTransport::setCaFile(const QString& pemFile) { caFile_ = pemFile; }
void MailTransport::setTimeouts(int connectMs, int responseMs)
{
    connectMs_ = connectMs;
    responseMs_ = responseMs;
}
void MailTransport::setDebugEnabled(bool on) { debugEnabled_ = on; }

namespace {
// Shared by all transports in the process. When set, isLoopback() answers false for every host, so
// connections to the local machine require TLS as well.
std::atomic<bool> loopbackIsRemote { false };

[[noreturn]] void hostError(int code)
{
    throw AppError(code, MailTransport::networkErrorText(code));
}

// Lengths are tested both before and after the conversion to ASCII, because a label with non-ASCII
// letters grows when encoded: one of 60 characters can pass the first test and exceed 63 in the
// second.
void checkHostName(const QString& host)
{
    if (host.isEmpty())
        hostError(ErrNo::NetHostNotFound);
    if (host.size() > 255)
        hostError(ErrNo::NetNameTooLong);
    for (const QString& label : host.split('.'))
        if (label.size() > 63)
            hostError(ErrNo::NetNameTooLong);
    const QByteArray ace = QUrl::toAce(host);
    if (ace.isEmpty())
        hostError(ErrNo::NetHostNotFound);
    if (ace.size() > 255)
        hostError(ErrNo::NetNameTooLong);
    for (const QByteArray& label : ace.split('.')) {
        if (label.size() > 63)
            hostError(ErrNo::NetNameTooLong);
        // A host goes into a URL: nothing but name characters may reach it.
        for (char c : label)
            if (!(std::isalnum(uchar(c)) || c == '-' || c == '_'))
                hostError(ErrNo::NetHostNotFound);
    }
}

bool isIpv6(const QString& host)
{
    // The character test comes on top of QHostAddress, which also accepts a scope such as
    // "fe80::1%eth0"; the "%" is refused here.
    static const QRegularExpression chars(QStringLiteral("^[0-9A-Fa-f:.]+$"));
    return chars.match(host).hasMatch() && QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol;
}
} // namespace

QString MailTransport::Server::display() const
{
    // The brackets keep the colons of an IPv6 address apart from the one before the port: "::1"
    // with port 995 is shown as "[::1]:995".
    return (host.contains(':') ? "[" + host + "]" : host) + ":" + QString::number(port);
}

MailTransport::Server MailTransport::parseServer(const QString& text, bool pop, quint16 defaultPort)
{
    QString rest = text.trimmed();
    if (rest.isEmpty())
        hostError(ErrNo::NetNoDestination);
    if (rest.size() > 300)
        hostError(ErrNo::NetNameTooLong);
    Server s;
    bool secureScheme = false;
    const qsizetype sep = rest.indexOf(QLatin1String("://"));
    if (sep >= 0) {
        const QString scheme = rest.left(sep).toLower();
        const QString plain = QLatin1String(pop ? "pop3" : "smtp");
        if (scheme != plain && scheme != plain + 's')
            hostError(ErrNo::NetHostNotFound);
        secureScheme = scheme.endsWith('s');
        rest = rest.mid(sep + 3);
        if (rest.endsWith('/'))
            rest.chop(1);
    }
    QString portText;
    bool hasPort = false;
    if (rest.startsWith('[')) {
        const qsizetype close = rest.indexOf(']');
        if (close < 0)
            hostError(ErrNo::NetHostNotFound);
        s.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(':'))
                hostError(ErrNo::NetHostNotFound);
            hasPort = true;
            portText = after.mid(1);
        }
        if (!isIpv6(s.host))
            hostError(ErrNo::NetHostNotFound);
    } else if (rest.count(':') > 1) {
        s.host = rest; // a bare IPv6 address: no port can follow it
        if (!isIpv6(s.host))
            hostError(ErrNo::NetHostNotFound);
    } else {
        // At most one colon is left at this point. A colon with nothing after it still sets
        // hasPort, so "mail.example:" is refused below instead of falling back to the default
        // port.
        const qsizetype colon = rest.indexOf(':');
        s.host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0) {
            hasPort = true;
            portText = rest.mid(colon + 1);
        }
        checkHostName(s.host);
    }
    if (hasPort) {
        // Five digits at most keep toInt() from overflowing, and the digit test refuses signs and
        // spaces it would accept, as in "+25". "99999" gets through here and fails the range test.
        bool ok = !portText.isEmpty() && portText.size() <= 5;
        for (QChar c : portText)
            ok = ok && c >= '0' && c <= '9';
        const int port = ok ? portText.toInt() : 0;
        if (port < 1 || port > 65535)
            throw AppError(ErrNo::NetInvalidArgument, QStringLiteral("The port must be a number from 1 to 65535."));
        s.port = quint16(port);
    } else if (secureScheme) {
        s.port = pop ? Pop3sPort : SmtpsPort;
    } else {
        // Reached only without a port or secure scheme in the text; a secure scheme ignores
        // defaultPort. A defaultPort of 0 selects the protocol's standard port.
        s.port = defaultPort ? defaultPort : (pop ? Pop3Port : SmtpPort);
    }
    s.implicitTls = secureScheme || s.port == (pop ? Pop3sPort : SmtpsPort);
    return s;
}

bool MailTransport::isLoopback(const QString& hostIn)
{
    if (loopbackIsRemote.load())
        return false;
    const QString host = hostIn.trimmed().toLower();
    // libcurl answers "localhost" itself; "localhost." goes to the DNS server like any name.
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress a(host);
    return !a.isNull() && a.isLoopback();
}

void MailTransport::setLoopbackCountsAsRemote(bool on) { loopbackIsRemote.store(on); }

void MailTransport::checkHost(const QString& host)
{
    parseServer(host, true);
}

// An SMTP envelope command holds the address between angle brackets, so spaces, line breaks and
// brackets must not get into it. An empty string passes, which is why smtpSend tests for empty
// recipients itself.
void MailTransport::checkAddress(const QString& address)
{
    for (QChar c : address)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == '<' || c == '>' || c == ',' || c == ';')
            throw AppError(ErrNo::NetInvalidArgument, ErrNo::networkMessage(ErrNo::NetInvalidArgument));
}

QString MailTransport::networkErrorText(int code)
{
    return ErrNo::networkFailureText(code);
}

namespace {
// The closure owns the job, so the caller's strings may go away. It holds the worker as a plain
// pointer, which stays valid because the destructor joins the thread before deleting it.
void post(MailTransportWorker* w, TransportJob job)
{
    w->enqueue([w, job = std::move(job)] { w->run(job); });
}
} // namespace

// Copies the current settings into the job, so a later change affects only jobs made after it. The
// generation lets the slots recognise results from before an abort(), and the sequence number
// tells one job from the next.
TransportJob MailTransport::makeJob(Operation op)
{
    TransportJob job;
    job.op = op;
    job.gen = generation_->load();
    job.seq = ++seq_;
    job.caFile = caFile_;
    job.connectMs = connectMs_;
    job.responseMs = responseMs_;
    job.debug = debugEnabled_;
    return job;
}

// One operation runs at a time. The test stands first in each method that uses it, so a refused
// call changes nothing.
#define QUILLET_REFUSE_WHEN_BUSY()                                                                  \
    do {                                                                                             \
        if (busy_)                                                                                   \
            throw AppError(ErrNo::NetInProgress, networkErrorText(ErrNo::NetInProgress));             \
    } while (0)

// The outcome arrives later through done or error. Parsing comes before any state changes, so a
// bad host throws and leaves the present connection and busy_ alone.
void MailTransport::popConnect(const QString& host, quint16 port, const QString& user, const QString& password)
{
    QUILLET_REFUSE_WHEN_BUSY();
    const Server server = parseServer(host, true, port);
    TransportJob job = makeJob(Operation::PopConnect);
    job.host = server.host;
    job.port = server.port;
    job.implicitTls = server.implicitTls;
    // Only a loopback host may be reached without TLS.
    job.requireTls = !isLoopback(server.host);
    job.user = user;
    job.password = password;
    // Stays false until onWorkerDone() reports success, so a failed attempt leaves the transport
    // unconnected even if an earlier session was open.
    connected_ = false;
    busy_ = true;
    post(worker_, std::move(job));
}

void MailTransport::popFetch(int messageNumber, bool headersOnly)
{
    QUILLET_REFUSE_WHEN_BUSY();
    if (!connected_ || !connectedPop_)
        throw AppError(ErrNo::NetNotConnected, networkErrorText(ErrNo::NetNotConnected));
    TransportJob job = makeJob(Operation::PopFetch);
    job.number = messageNumber;
    job.headersOnly = headersOnly;
    busy_ = true;
    // Marks a fetch as under way for onWorkerProgress(), which waits briefly for the end of this
    // job only.
    fetchInHand_ = job.seq;
    post(worker_, std::move(job));
}

void MailTransport::popDelete(int messageNumber)
{
    QUILLET_REFUSE_WHEN_BUSY();
    if (!connected_ || !connectedPop_)
        throw AppError(ErrNo::NetNotConnected, networkErrorText(ErrNo::NetNotConnected));
    TransportJob job = makeJob(Operation::PopDelete);
    job.number = messageNumber;
    busy_ = true;
    post(worker_, std::move(job));
}

// Needs no open connection. connected_ is not cleared here but when the worker's result comes
// back.
void MailTransport::popDisconnect()
{
    QUILLET_REFUSE_WHEN_BUSY();
    busy_ = true;
    post(worker_, makeJob(Operation::PopDisconnect));
}

void MailTransport::smtpConnect(const QString& host, quint16 port, const QString& user, const QString& password)
{
    QUILLET_REFUSE_WHEN_BUSY();
    const Server server = parseServer(host, false, port);
    TransportJob job = makeJob(Operation::SmtpConnect);
    job.host = server.host;
    job.port = server.port;
    job.implicitTls = server.implicitTls;
    job.requireTls = !isLoopback(server.host);
    job.user = user;
    job.password = password;
    connected_ = false;
    busy_ = true;
    post(worker_, std::move(job));
}

// The addresses are all checked before busy_ is set; a throw after that would leave the transport
// refusing every operation until an abort().
void MailTransport::smtpSend(const QString& envelopeFrom, const QStringList& recipients, const QByteArray& data)
{
    QUILLET_REFUSE_WHEN_BUSY();
    if (!connected_ || connectedPop_)
        throw AppError(ErrNo::NetNotConnected, networkErrorText(ErrNo::NetNotConnected));
    if (recipients.isEmpty())
        throw AppError(ErrNo::NetNoDestination, networkErrorText(ErrNo::NetNoDestination));
    checkAddress(envelopeFrom);
    for (const QString& r : recipients) {
        if (r.isEmpty())
            throw AppError(ErrNo::NetNoDestination, networkErrorText(ErrNo::NetNoDestination));
        checkAddress(r);
    }
    TransportJob job = makeJob(Operation::SmtpSend);
    job.from = envelopeFrom;
    job.recipients = recipients;
    job.data = data;
    busy_ = true;
    post(worker_, std::move(job));
}

void MailTransport::smtpDisconnect()
{
    QUILLET_REFUSE_WHEN_BUSY();
    busy_ = true;
    post(worker_, makeJob(Operation::SmtpDisconnect));
}

// Ends the current operation without emitting done or error. Raising the generation first makes
// signals already waiting in the event queue stale: a result tagged 1 is dropped once the counter
// stands at 2. A new operation may be started at once, and its job queues behind the drop.
void MailTransport::abort()
{
    const quint64 old = generation_->fetch_add(1);
    busy_ = false;
    fetchInHand_ = 0;
    connected_ = false;
    worker_->shutdownSockets();
    MailTransportWorker* w = worker_;
    // fetch_add() returns the value before the increment, so this is the new generation.
    const quint64 gen = old + 1;
    w->enqueue([w, gen] { w->drop(gen); });
}

void MailTransport::onWorkerDone(quint64 gen, const MailTransport::Result& result, qint64 progressNum, qint64 progressDen)
{
    if (gen != generation_->load())
        return;
    fetchInHand_ = 0;
    // The last progress step travels with the result and is emitted while busy_ is still set, so a
    // progress handler cannot start another operation before done.
    if (progressDen > 0) {
        const QPointer<MailTransport> alive(this);
        emit progress(progressNum, progressDen);
        if (!alive || gen != generation_->load())
            return; // destroyed or aborted by a progress handler
    }
    // Cleared before done is emitted, so that a done handler can start the next operation. No
    // member is touched after that emit, since the handler may destroy this object.
    busy_ = false;
    switch (result.operation) {
    case Operation::PopConnect: connected_ = true; connectedPop_ = true; break;
    case Operation::SmtpConnect: connected_ = true; connectedPop_ = false; break;
    case Operation::PopDisconnect:
    case Operation::SmtpDisconnect: connected_ = false; break;
    default: break;
    }
    emit done(result);
}

void MailTransport::onWorkerError(quint64 gen, int code, const QString& message, bool connectionLost)
{
    if (gen != generation_->load())
        return;
    fetchInHand_ = 0;
    busy_ = false;
    // An error that leaves the session open keeps connected_, and the next operation can go on
    // without connecting again.
    if (connectionLost)
        connected_ = false;
    emit error(code, message);
}

void MailTransport::onWorkerProgress(quint64 gen, qint64 num, qint64 den)
{
    if (gen != generation_->load())
        return;
    const QPointer<MailTransport> alive(this);
    emit progress(num, den);
    // The wait below is only for a small fetch still in progress. Other operations leave
    // fetchInHand_ at 0, and the handler just called may have destroyed the object or aborted the
    // job.
    if (!alive || gen != generation_->load() || !busy_ || fetchInHand_ == 0 || den > SmallMessage || num >= den
        || awaitingEnd_)
        return;
    // A small message is all there a moment after its first bytes. This thread is
    // awake now; waiting here for the end (briefly) spares the wake-up of a sleeping
    // thread for it, which costs as much as the rest of the transfer.
    const quint64 seq = fetchInHand_;
    MailTransportWorker* w = worker_;
    // Gives up after 400 microseconds. Nothing is lost then: the queued signals arrive through the
    // event loop as usual.
    if (!spinUntil([w, seq] { return w->ended_.load(std::memory_order_acquire) >= seq; }, std::chrono::microseconds(400)))
        return;
    // Delivers what the worker posted up to its end, in order; the handlers may start
    // the next operation or destroy this object. Not again from inside: one level only.
    awaitingEnd_ = true;
    // Limited to queued calls for this object, so input, timers and the events of other objects
    // are not handled from inside this slot.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // The flag is a member, so it may be reset only if no handler destroyed the object.
    if (alive)
        awaitingEnd_ = false;
}

// Lines from before an abort() are dropped like results, so they do not mix with those of the next
// operation.
void MailTransport::onWorkerDebug(quint64 gen, const QString& line)
{
    if (gen == generation_->load())
        emit debug(line);
}
