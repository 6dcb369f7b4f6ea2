// The worker thread: one libcurl handle, POP3 and SMTP commands, limits and timeouts.
#include "platform/mail/MailTransportWorker.h"

namespace {

bool isSmtpErrorReply(const QByteArray& line)
{
    return line.size() >= 3 && (line[0] == '4' || line[0] == '5') && std::isdigit(uchar(line[1]))
        && std::isdigit(uchar(line[2])) && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
}

} // namespace

void MailTransportWorker::run(const TransportJob& job)
{
    curGen_ = job.gen;
    struct Ended {
        MailTransportWorker* w;
        quint64 seq;
        // After the job's last signal is posted: whoever sees the number finds it queued.
        ~Ended() { w->ended_.store(seq, std::memory_order_release); }
    } ended { this, job.seq };
    if (aborted())
        return; // abandoned before it started
    debugOn_ = job.debug;
    op_ = job.op;
    fetchNumber_ = 0;
    using Op = MailTransport::Operation;
    switch (job.op) {
    case Op::PopConnect: popConnect(job); break;
    case Op::PopFetch: popFetch(job); break;
    case Op::PopDelete: popDelete(job); break;
    case Op::SmtpConnect: smtpConnect(job); break;
    case Op::SmtpSend: smtpSend(job); break;
    case Op::PopDisconnect:
    case Op::SmtpDisconnect: disconnect(job); break;
    }
    if (aborted())
        closeHandle(false);
}

void MailTransportWorker::closeHandle(bool quit)
{
    if (!easy_)
        return;
    if (!quit) {
        // Abandon: cut the sockets first, so the QUIT that curl_easy_cleanup sends goes nowhere.
        curl_easy_setopt(easy_, CURLOPT_VERBOSE, 0L);
        shutdownSockets();
    }
    curl_easy_cleanup(easy_); // sends QUIT on a live connection: POP3 deletions are committed here
    easy_ = nullptr;
    sizes_.clear();
}

void MailTransportWorker::openHandle(const TransportJob& job, bool pop)
{
    closeHandle(true);
    initCurlOnce();
    easy_ = curl_easy_init();
    pop_ = pop;
    handleGen_ = job.gen;
    server_ = {job.host, job.port, job.implicitTls};
    requireTls_ = job.requireTls;
    const QString host = job.host.trimmed();
    const QByteArray hostPart = host.contains(':') ? "[" + host.toLatin1() + "]" : QUrl::toAce(host);
    const QByteArray scheme = QByteArray(pop ? "pop3" : "smtp") + (job.implicitTls ? "s" : "");
    baseUrl_ = scheme + "://" + hostPart + ":" + QByteArray::number(job.port) + "/";

    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_URL, baseUrl_.constData());
    // To a remote host, STARTTLS is a must: a server (or a man in the middle) that
    // leaves it out of its capabilities gets no password and no message.
    curl_easy_setopt(easy_, CURLOPT_USE_SSL, long(job.requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    QString ca = job.caFile;
    if (ca.isEmpty())
        ca = qEnvironmentVariable("QUILLET_CA_FILE");
    if (!ca.isEmpty())
        curl_easy_setopt(easy_, CURLOPT_CAINFO, ca.toLocal8Bit().constData());
    if (!job.user.isEmpty()) {
        curl_easy_setopt(easy_, CURLOPT_USERNAME, job.user.toUtf8().constData());
        curl_easy_setopt(easy_, CURLOPT_PASSWORD, job.password.toUtf8().constData());
    }
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, long(job.connectMs));
    // The watchdog times a stall out; libcurl's own limits are only a backstop behind it.
    stallMs_ = std::max(100, job.responseMs);
    const long responseSec = std::max(1L, long((job.responseMs + 999) / 1000));
    curl_easy_setopt(easy_, CURLOPT_SERVER_RESPONSE_TIMEOUT, responseSec * 2 + 5);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, responseSec * 2 + 5);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &MailTransportWorker::writeCb);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &MailTransportWorker::readCb);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &MailTransportWorker::xferCb);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &MailTransportWorker::openSocketCb);
    curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, &MailTransportWorker::closeSocketCb);
    curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETDATA, this);
    // The trace is always taken: the failing server reply becomes the error's text.
    curl_easy_setopt(easy_, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, &MailTransportWorker::debugCb);
    curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, this);
}

CURLcode MailTransportWorker::perform(qint64 expectedBytes, qint64 cap)
{
    body_.clear();
    expected_ = expectedBytes; // a transfer reports progress only against its own size
    // A listed size is the server's word: a hint for the buffer, never an allocation.
    if (expectedBytes > 0)
        body_.reserve(qsizetype(std::min<qint64>(expectedBytes + 16, 4 * 1024 * 1024)));
    cap_ = cap;
    overCap_ = false;
    awaitingStatus_ = pop_ && (op_ == MailTransport::Operation::PopFetch || op_ == MailTransport::Operation::PopDelete);
    lastErrorReply_.clear();
    inPartial_.clear();
    lastPercent_ = -1;
    errbuf_[0] = 0;
    stalled_ = false;
    moved_ = 0;
    {
        std::lock_guard lock(watchMutex_);
        performing_ = true;
        ++performSeq_;
    }
    watchCv_.notify_one();
    CURLcode rc = curl_easy_perform(easy_);
    {
        std::lock_guard lock(watchMutex_);
        performing_ = false;
    }
    // Cut sockets read as the end of the stream: a transfer cut short by the watchdog
    // may look finished to libcurl.
    if (stalled_ && rc == CURLE_OK)
        rc = CURLE_OPERATION_TIMEDOUT;
    return rc;
}

void MailTransportWorker::watch()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(watchMutex_);
    while (!watchStop_) {
        watchCv_.wait(lock, [this] { return watchStop_ || performing_; });
        // One transfer: samples of the bytes moved, a tenth of a second apart; the
        // window is the last stallMs_.
        std::deque<std::pair<Clock::time_point, qint64>> samples;
        const auto start = Clock::now();
        const auto window = std::chrono::milliseconds(stallMs_);
        const quint64 seq = performSeq_;
        while (!watchStop_ && performing_ && performSeq_ == seq) {
            watchCv_.wait_for(lock, std::chrono::milliseconds(50));
            if (watchStop_ || !performing_ || performSeq_ != seq)
                break;
            const auto now = Clock::now();
            const qint64 total = moved_.load(std::memory_order_relaxed);
            samples.emplace_back(now, total);
            while (samples.size() > 1 && samples[1].first <= now - window)
                samples.pop_front();
            if (now - start < window)
                continue;
            const qint64 before = samples.front().first <= now - window ? samples.front().second : 0;
            if (total - before < MailTransport::StallBytes && !stalled_) {
                stalled_ = true;
                shutdownSockets();
            }
        }
    }
}

bool MailTransportWorker::connectionAlive()
{
    std::lock_guard lock(sockMutex_);
    return !sockets_.empty();
}

bool MailTransportWorker::answerComplete()
{
    // libcurl stops reading at a multi-line answer's "." and then has read nothing
    // past it; it also stops, without a word, at the end of the stream. So an answer
    // after which the server's end is closed never got its ".": it was cut short.
    std::lock_guard lock(sockMutex_);
    if (sockets_.empty())
        return false;
    for (int fd : sockets_) {
        char c;
        const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
    }
    return true;
}

void MailTransportWorker::failWith(int code, const QString& message, bool lost)
{
    if (lost)
        closeHandle(false);
    if (!aborted())
        emit failed(curGen_, code, message, lost);
}

void MailTransportWorker::fail(CURLcode rc, bool connectOp)
{
    if (aborted())
        return;
    long osErr = 0;
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osErr);
    const QString reply = QString::fromUtf8(lastErrorReply_);
    int code = ErrNo::ServerError;
    QString message;
    if (stalled_) {
        // Cut by the watchdog: whatever libcurl made of the cut sockets, a stall it was.
        return failWith(ErrNo::NetTimedOut, MailTransport::networkErrorText(ErrNo::NetTimedOut), true);
    }
    if (overCap_) {
        const QString what = fetchNumber_ > 0
            ? QStringLiteral("Message %1 on the server is larger than it can be (over %2 bytes").arg(fetchNumber_).arg(cap_)
                  + (expected_ > 0 ? QStringLiteral(", listed as %1 bytes").arg(expected_) : QString())
                  + QStringLiteral("): it was not fetched and stays on the server.")
            : QStringLiteral("The server's answer is larger than it can be (over %1 bytes): nothing was fetched.").arg(cap_);
        return failWith(ErrNo::ServerError, what, true);
    }
    if (rc == CURLE_USE_SSL_FAILED && requireTls_)
        return failWith(ErrNo::SecureChannel, insecureServerText(), true);
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
        code = ErrNo::NetHostNotFound;
        break;
    case CURLE_COULDNT_CONNECT:
        if (!connectOp)
            code = ErrNo::NetReset; // the connection had gone and may not be opened again
        else if (osErr == ETIMEDOUT)
            code = ErrNo::NetTimedOut;
        else if (osErr == ENETUNREACH)
            code = ErrNo::NetUnreachable;
        else if (osErr == EHOSTUNREACH)
            code = ErrNo::NetHostUnreachable;
        else
            code = ErrNo::NetRefused;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        code = ErrNo::NetTimedOut;
        break;
    case CURLE_LOGIN_DENIED:
        code = ErrNo::ServerError;
        // A refusal that names another cause (RFC 3206: a busy mailbox, a server fault)
        // is shown as the server put it, so nobody is asked for a password in vain.
        if (pop_ && !(reply.contains("[SYS/") || reply.contains("[IN-USE]") || reply.contains("[LOGIN-DELAY]")))
            message = QStringLiteral("Invalid password.");
        else
            message = reply;
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        code = ErrNo::SecureChannel;
        message = QStringLiteral("The secure connection to the server could not be set up: ") + QString::fromUtf8(errbuf_);
        break;
    default:
        if (!lastErrorReply_.isEmpty())
            code = ErrNo::ServerError;
        else if (rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR
                 || rc == CURLE_PARTIAL_FILE)
            code = ErrNo::NetReset;
        else {
            code = ErrNo::ServerError;
            message = QString::fromUtf8(errbuf_[0] ? errbuf_ : curl_easy_strerror(rc));
        }
        break;
    }
    if (message.isEmpty())
        message = code == ErrNo::ServerError ? reply : MailTransport::networkErrorText(code);
    if (message.isEmpty())
        message = QString::fromUtf8(errbuf_[0] ? errbuf_ : curl_easy_strerror(rc));
    // The reply that failed is the last protocol line reported, not curl's closing QUIT exchange.
    if (!lastErrorReply_.isEmpty() && lastEmitted_ != lastErrorReply_)
        emitDebug(lastErrorReply_);
    // A timeout leaves the server's side unknown: no QUIT waits for it again.
    // A failed POP3 command ends the log-on (libcurl would QUIT it): dropped here, uncommitted.
    const bool popCommand = pop_ && (op_ == MailTransport::Operation::PopFetch || op_ == MailTransport::Operation::PopDelete);
    const bool lost = connectOp || popCommand || rc == CURLE_OPERATION_TIMEDOUT || !connectionAlive();
    failWith(code, message, lost);
}

QString MailTransportWorker::insecureServerText() const
{
    const QString host = server_.host.contains(':') ? "[" + server_.host + "]" : server_.host;
    if (pop_)
        return QStringLiteral("The server %1 offers no secure connection (STLS), so it was sent no password. "
                              "Reach it securely with pop3s://%2 (TLS from the start, port 995) "
                              "or on a port where it offers STLS.")
            .arg(server_.display(), host);
    return QStringLiteral("The server %1 offers no secure connection (STARTTLS), so it was sent no password and "
                          "no message. Reach it securely with smtps://%2 (TLS from the start, port 465) "
                          "or on a port where it offers STARTTLS, such as 587.")
        .arg(server_.display(), host);
}

void MailTransportWorker::popConnect(const TransportJob& job)
{
    openHandle(job, true);
    allowConnect_ = true;
    const CURLcode rc = perform(0, MailTransport::ListCap); // no message number: LIST
    allowConnect_ = false;
    if (rc != CURLE_OK)
        return fail(rc, true);
    // A listing is whole only when it ended with ".".
    if (!answerComplete())
        return failWith(ErrNo::NetReset, MailTransport::networkErrorText(ErrNo::NetReset), true);
    sizes_.clear();
    for (const QByteArray& line : body_.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        bool ok1 = false, ok2 = false;
        if (f.size() >= 2) {
            const int n = f[0].toInt(&ok1);
            const qint64 size = f[1].toLongLong(&ok2);
            if (ok1 && ok2 && n > 0)
                sizes_[n] = std::max<qint64>(0, size);
        }
    }
    MailTransport::Result r;
    r.operation = MailTransport::Operation::PopConnect;
    r.messageCount = int(sizes_.size());
    succeed(r);
}

void MailTransportWorker::popFetch(const TransportJob& job)
{
    if (!easy_ || !pop_ || !connectionAlive())
        return failWith(ErrNo::NetReset, MailTransport::networkErrorText(ErrNo::NetReset), true);
    const QByteArray n = QByteArray::number(job.number);
    fetchNumber_ = job.number;
    const auto it = sizes_.find(job.number);
    const qint64 listed = it == sizes_.end() ? 0 : it->second;
    // The listed size may be wrong either way: it bounds the answer, generously.
    const qint64 cap = listed > 0 && listed < MailTransport::MessageCapMax / 4
        ? std::min(MailTransport::MessageCapMax, 4 * listed + MailTransport::MessageCapMargin)
        : MailTransport::MessageCapMax;
    if (job.headersOnly) {
        curl_easy_setopt(easy_, CURLOPT_URL, baseUrl_.constData());
        const QByteArray top = "TOP " + n + " 0";
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, top.constData());
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 0L);
        const CURLcode rc = perform(0, cap);
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, nullptr);
        if (rc != CURLE_OK)
            return fail(rc, false);
    } else {
        const QByteArray url = baseUrl_ + n;
        curl_easy_setopt(easy_, CURLOPT_URL, url.constData());
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 0L);
        const CURLcode rc = perform(listed, cap);
        curl_easy_setopt(easy_, CURLOPT_URL, baseUrl_.constData());
        if (rc != CURLE_OK)
            return fail(rc, false);
    }
    // A server that closed before the "." ends the transfer "successfully" with what
    // it sent: a cut message, whatever its size against the listed one.
    if (!answerComplete())
        return failWith(ErrNo::NetReset,
                        QStringLiteral("The server ended the connection before the end of message %1: "
                                       "nothing of it was kept, and it stays on the server.")
                            .arg(job.number),
                        true);
    MailTransport::Result r;
    r.operation = MailTransport::Operation::PopFetch;
    r.messageNumber = job.number;
    r.message = std::move(body_);
    body_ = QByteArray();
    // The end of the progress travels with the message: one hand-over, not two.
    succeed(r, expected_, expected_);
}

void MailTransportWorker::popDelete(const TransportJob& job)
{
    if (!easy_ || !pop_ || !connectionAlive())
        return failWith(ErrNo::NetReset, MailTransport::networkErrorText(ErrNo::NetReset), true);
    const QByteArray url = baseUrl_ + QByteArray::number(job.number);
    curl_easy_setopt(easy_, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "DELE");
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L); // DELE has a one-line reply
    const CURLcode rc = perform();
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy_, CURLOPT_URL, baseUrl_.constData());
    if (rc != CURLE_OK)
        return fail(rc, false);
    MailTransport::Result r;
    r.operation = MailTransport::Operation::PopDelete;
    r.messageNumber = job.number;
    succeed(r);
}

void MailTransportWorker::smtpConnect(const TransportJob& job)
{
    openHandle(job, false);
    // A NOOP connects, greets (EHLO), upgrades and authenticates; the send reuses it.
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "NOOP");
    allowConnect_ = true;
    const CURLcode rc = perform();
    allowConnect_ = false;
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, nullptr);
    if (rc != CURLE_OK)
        return fail(rc, true);
    MailTransport::Result r;
    r.operation = MailTransport::Operation::SmtpConnect;
    succeed(r);
}

void MailTransportWorker::smtpSend(const TransportJob& job)
{
    if (!easy_ || pop_ || !connectionAlive())
        return failWith(ErrNo::NetReset, MailTransport::networkErrorText(ErrNo::NetReset), true);
    const QByteArray from = "<" + job.from.toUtf8() + ">";
    curl_slist* rcpts = nullptr;
    for (const QString& r : job.recipients)
        rcpts = curl_slist_append(rcpts, ("<" + r.toUtf8() + ">").constData());
    upload_ = MimeText::toCrlf(job.data);
    uploadPos_ = 0;
    lastPercent_ = -1;
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy_, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(easy_, CURLOPT_MAIL_RCPT, rcpts);
    curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload_.size()));
    const CURLcode rc = perform();
    curl_easy_setopt(easy_, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(easy_, CURLOPT_MAIL_RCPT, nullptr);
    curl_easy_setopt(easy_, CURLOPT_MAIL_FROM, nullptr);
    curl_slist_free_all(rcpts);
    upload_.clear();
    if (rc != CURLE_OK)
        return fail(rc, false);
    MailTransport::Result r;
    r.operation = MailTransport::Operation::SmtpSend;
    succeed(r);
}

void MailTransportWorker::disconnect(const TransportJob& job)
{
    if (easy_ && connectionAlive()) {
        // QUIT as a command of its own, so its reply is traced and checked: POP3
        // deletions are committed by it. curl_easy_cleanup would send it unseen.
        curl_easy_setopt(easy_, CURLOPT_URL, baseUrl_.constData());
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "QUIT");
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
        const CURLcode rc = perform();
        closeHandle(false); // the server has closed its end: no second QUIT
        if (aborted())
            return;
        if (rc != CURLE_OK && !lastErrorReply_.isEmpty())
            return failWith(ErrNo::ServerError, QString::fromUtf8(lastErrorReply_), true);
    }
    // A connection that is already gone is simply ended.
    closeHandle(false);
    MailTransport::Result r;
    r.operation = job.op;
    succeed(r);
}

size_t MailTransportWorker::onWrite(const char* p, size_t n)
{
    if (aborted())
        return 0; // stops the transfer
    moved(n);
    if (body_.size() + qint64(n) > cap_) {
        // Stopped here, with the sockets cut: a QUIT would wait behind the rest of it.
        overCap_ = true;
        shutdownSockets();
        return 0;
    }
    body_.append(p, qsizetype(n));
    // The end is reported with the result, once the whole message is known to be there.
    if (expected_ > 0 && body_.size() < expected_)
        reportProgress(body_.size(), expected_);
    return n;
}

void MailTransportWorker::reportProgress(qint64 num, qint64 den)
{
    // The first bytes, then at most ten reports a second, and the end: enough for a
    // progress bar, without flooding the GUI thread on a fast line.
    const bool end = num >= den;
    if (lastPercent_ >= 0 && !end && progressClock_.isValid() && progressClock_.elapsed() < 100)
        return;
    if (end && lastPercent_ == 100)
        return;
    lastPercent_ = end ? 100 : int(num * 100 / den);
    progressClock_.start();
    emit progressed(curGen_, num, den);
}

size_t MailTransportWorker::onRead(char* p, size_t n)
{
    if (aborted())
        return CURL_READFUNC_ABORT;
    const size_t left = size_t(upload_.size() - uploadPos_);
    const size_t k = std::min(n, left);
    memcpy(p, upload_.constData() + uploadPos_, k);
    moved(k);
    uploadPos_ += qsizetype(k);
    if (!upload_.isEmpty())
        reportProgress(uploadPos_, upload_.size());
    return k;
}

void MailTransportWorker::emitDebug(const QByteArray& line)
{
    lastEmitted_ = line;
    if (debugOn_ && !aborted())
        emit debugLine(curGen_, QString::fromUtf8(line));
}

void MailTransportWorker::onDebug(curl_infotype type, const char* data, size_t size)
{
    if (type == CURLINFO_SSL_DATA_IN || type == CURLINFO_SSL_DATA_OUT)
        moved(size);
    if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return;
    moved(size);
    QByteArray chunk(data, qsizetype(size));
    if (type == CURLINFO_HEADER_IN) {
        chunk.prepend(inPartial_);
        inPartial_.clear();
    }
    QList<QByteArray> lines = chunk.split('\n');
    if (type == CURLINFO_HEADER_IN && !chunk.endsWith('\n'))
        inPartial_ = lines.takeLast();
    else if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (type == CURLINFO_HEADER_IN) {
            if (pop_) {
                if (line.startsWith("-ERR"))
                    lastErrorReply_ = line;
                // libcurl answers a failed command with QUIT, which would commit this
                // log-on's deletions and renumber the mailbox under the retrieval:
                // the connection goes without it.
                if (awaitingStatus_) {
                    awaitingStatus_ = false;
                    if (!line.startsWith("+OK"))
                        shutdownSockets();
                }
                if (!line.startsWith("+ ") && line != "+")
                    inSasl_ = false;
            } else {
                if (isSmtpErrorReply(line))
                    lastErrorReply_ = line;
                if (!line.startsWith("334"))
                    inSasl_ = false;
            }
            emitDebug(line);
        } else {
            const QByteArray upper = line.left(5).toUpper();
            if (upper.startsWith("PASS ")) {
                line = "PASS ****";
            } else if (upper.startsWith("APOP ")) {
                const qsizetype sp = line.indexOf(' ', 5);
                line = (sp < 0 ? line : line.left(sp)) + " ****";
            } else if (upper.startsWith("AUTH ")) {
                inSasl_ = true;
                const qsizetype sp = line.indexOf(' ', 5);
                if (sp >= 0)
                    line = line.left(sp) + " ****"; // initial response
            } else if (inSasl_) {
                line = "****"; // a SASL continuation: user name and password, encoded
            }
            emitDebug(line);
        }
    }
}
