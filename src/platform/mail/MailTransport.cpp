#include "platform/mail/MailTransport.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "platform/mail/MimeText.h"

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QHostAddress>
#include <QUrl>
#include <QRegularExpression>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <cctype>
#include <cstring>
#include <cerrno>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Waits awake, at most the given time, until ready() holds; true when it did. For
// hand-overs between threads that come within microseconds, where putting a thread to
// sleep and waking it again costs more than the wait.
template <typename Ready>
bool spinUntil(Ready ready, std::chrono::microseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (int i = 1; !ready(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= until)
            return false;
    }
    return true;
}

bool isSmtpErrorReply(const QByteArray& line)
{
    return line.size() >= 3 && (line[0] == '4' || line[0] == '5') && std::isdigit(uchar(line[1]))
        && std::isdigit(uchar(line[2])) && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
}

} // namespace

// One job for the worker: everything it needs, copied, so the GUI side may change
// its settings while the job runs.
struct TransportJob {
    MailTransport::Operation op;
    quint64 gen = 0;
    quint64 seq = 0; // the job's place in the order of jobs posted
    QString host;
    quint16 port = 0;
    bool implicitTls = false;
    bool requireTls = false; // a remote host: no password or message without TLS
    QString user;
    QString password;
    int number = 0;
    bool headersOnly = false;
    QString from;
    QStringList recipients;
    QByteArray data;
    QString caFile;
    int connectMs = 30000;
    int responseMs = 60000;
    bool debug = true;
};

class MailTransportWorker : public QObject {
    Q_OBJECT
public:
    explicit MailTransportWorker(std::shared_ptr<std::atomic<quint64>> gen)
        : gen_(std::move(gen)), watchdog_([this] { watch(); })
    {
    }
    ~MailTransportWorker() override
    {
        closeHandle(false);
        {
            std::lock_guard lock(watchMutex_);
            watchStop_ = true;
        }
        watchCv_.notify_one();
        watchdog_.join();
    }

    void run(const TransportJob& job);

    // The worker's thread: jobs run in order until stop(). A plain queue, not an event
    // loop: the hand-over costs one wake-up, which counts at thousands of messages a second.
    void enqueue(std::function<void()> job)
    {
        {
            std::lock_guard lock(queueMutex_);
            queue_.push_back(std::move(job));
            queued_.fetch_add(1, std::memory_order_release);
        }
        queueCv_.notify_one();
    }
    void stop()
    {
        {
            std::lock_guard lock(queueMutex_);
            stopping_ = true;
        }
        queueCv_.notify_one();
    }
    void loop()
    {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(queueMutex_);
                queueCv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty())
                    return; // stopping, nothing left
                job = std::move(queue_.front());
                queue_.pop_front();
                queued_.fetch_sub(1, std::memory_order_relaxed);
            }
            job();
            awaitNextJob();
        }
    }
    // A caller that answers each result with the next command (a fetch loop) does so
    // within microseconds; waking a sleeping thread costs about as much again, as much
    // as the transfer of a small message. So the worker stays awake a little while
    // after a job of a log-on, before it sleeps.
    void awaitNextJob()
    {
        if (!easy_ || aborted())
            return;
        spinUntil([this] { return queued_.load(std::memory_order_acquire) != 0; }, std::chrono::microseconds(200));
    }
    // Drops the connection without QUIT (after an abort).
    void drop(quint64 gen)
    {
        if (handleGen_ < gen)
            closeHandle(false);
    }
    // Thread-safe: cuts every socket libcurl holds, so a blocked transfer returns at once.
    void shutdownSockets()
    {
        std::lock_guard lock(sockMutex_);
        for (int fd : sockets_)
            ::shutdown(fd, SHUT_RDWR);
    }

signals:
    // progressNum/progressDen (den 0: none): the transfer's last progress report,
    // delivered just before done() in the same hand-over.
    void finished(quint64 gen, const MailTransport::Result& result, qint64 progressNum, qint64 progressDen);
    void failed(quint64 gen, int code, const QString& message, bool connectionLost);
    void progressed(quint64 gen, qint64 num, qint64 den);
    void debugLine(quint64 gen, const QString& line);

private:
    bool aborted() const { return curGen_ != gen_->load(); }
    void closeHandle(bool quit);
    CURLcode perform(qint64 expectedBytes = 0, qint64 cap = MailTransport::MessageCapMax);
    bool connectionAlive();
    bool answerComplete();
    void openHandle(const TransportJob& job, bool pop);
    void fail(CURLcode rc, bool connectOp);
    void failWith(int code, const QString& message, bool lost);
    void succeed(const MailTransport::Result& r, qint64 progressNum = 0, qint64 progressDen = 0)
    {
        emit finished(curGen_, r, progressNum, progressDen);
    }

    void watch();
    void moved(size_t n) { moved_.fetch_add(qint64(n), std::memory_order_relaxed); }
    QString insecureServerText() const;

    void popConnect(const TransportJob& job);
    void popFetch(const TransportJob& job);
    void popDelete(const TransportJob& job);
    void smtpConnect(const TransportJob& job);
    void smtpSend(const TransportJob& job);
    void disconnect(const TransportJob& job);

    void onDebug(curl_infotype type, const char* data, size_t size);
    void emitDebug(const QByteArray& line);
    size_t onWrite(const char* p, size_t n);
    size_t onRead(char* p, size_t n);
    void reportProgress(qint64 num, qint64 den);

    static size_t writeCb(char* p, size_t sz, size_t n, void* self)
    {
        return static_cast<MailTransportWorker*>(self)->onWrite(p, sz * n);
    }
    static size_t readCb(char* p, size_t sz, size_t n, void* self)
    {
        return static_cast<MailTransportWorker*>(self)->onRead(p, sz * n);
    }
    static int xferCb(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<MailTransportWorker*>(self)->aborted() ? 1 : 0;
    }
    static int debugCb(CURL*, curl_infotype type, char* data, size_t size, void* self)
    {
        static_cast<MailTransportWorker*>(self)->onDebug(type, data, size);
        return 0;
    }
    static curl_socket_t openSocketCb(void* self, curlsocktype, curl_sockaddr* addr)
    {
        auto* w = static_cast<MailTransportWorker*>(self);
        // Only a connect may open a connection: libcurl would otherwise quietly log on
        // again after a dropped connection, with the mailbox's numbering started over.
        if (!w->allowConnect_ || w->aborted())
            return CURL_SOCKET_BAD;
        const int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
        if (fd >= 0) {
            std::lock_guard lock(w->sockMutex_);
            w->sockets_.push_back(fd);
        }
        return fd;
    }
    static int closeSocketCb(void* self, curl_socket_t fd)
    {
        auto* w = static_cast<MailTransportWorker*>(self);
        {
            std::lock_guard lock(w->sockMutex_);
            w->sockets_.erase(std::remove(w->sockets_.begin(), w->sockets_.end(), fd), w->sockets_.end());
        }
        return ::close(fd);
    }

    std::shared_ptr<std::atomic<quint64>> gen_;
    quint64 curGen_ = 0;    // generation of the job in hand
    quint64 handleGen_ = 0; // generation that opened the connection
    CURL* easy_ = nullptr;
    bool pop_ = true;
    bool debugOn_ = true;
    bool allowConnect_ = false;
    MailTransport::Operation op_ = MailTransport::Operation::PopConnect;
    MailTransport::Server server_; // the server of the connection in hand
    bool requireTls_ = false;
    QByteArray baseUrl_;
    std::map<int, qint64> sizes_; // POP3 LIST: number -> octets
    char errbuf_[CURL_ERROR_SIZE] = {};

    // transfer in hand
    QByteArray body_;
    qint64 expected_ = 0;
    qint64 cap_ = 0;       // the most bytes the answer may have
    bool overCap_ = false; // the answer went past cap_: cut off
    bool awaitingStatus_ = false; // a POP3 command's status line is still to come
    int fetchNumber_ = 0;  // the message being fetched, 0 for none
    int lastPercent_ = -1; // -1 before the first report of a transfer, 100 after the last
    QElapsedTimer progressClock_;
    QByteArray upload_;
    qsizetype uploadPos_ = 0;

    // protocol trace
    QByteArray inPartial_;
    QByteArray lastErrorReply_;
    QByteArray lastEmitted_;
    bool inSasl_ = false;

    std::mutex sockMutex_;
    std::vector<int> sockets_;

    // The stall watchdog: a transfer that moves fewer than StallBytes in stallMs_
    // has its sockets cut, so libcurl neither waits on nor waits again for a QUIT reply.
    std::atomic<qint64> moved_ { 0 };
    std::atomic<bool> stalled_ { false };
    std::mutex watchMutex_;
    std::condition_variable watchCv_;
    bool watchStop_ = false;
    bool performing_ = false; // under watchMutex_
    quint64 performSeq_ = 0;  // under watchMutex_: which transfer
    std::atomic<int> stallMs_ { 60000 };
    std::thread watchdog_;

    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::deque<std::function<void()>> queue_;
    std::atomic<int> queued_ { 0 }; // queue_.size(), readable without the lock
public:
    std::atomic<quint64> ended_ { 0 }; // seq of the last job whose signals are all posted
private:
    bool stopping_ = false;
};

// --- worker --------------------------------------------------------------------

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

// --- GUI side --------------------------------------------------------------------

MailTransport::MailTransport(QObject* parent)
    : QObject(parent), generation_(std::make_shared<std::atomic<quint64>>(1))
{
    qRegisterMetaType<MailTransport::Result>();
    initCurlOnce();
    worker_ = new MailTransportWorker(generation_);
    connect(worker_, &MailTransportWorker::finished, this, &MailTransport::onWorkerDone, Qt::QueuedConnection);
    connect(worker_, &MailTransportWorker::failed, this, &MailTransport::onWorkerError, Qt::QueuedConnection);
    connect(worker_, &MailTransportWorker::progressed, this, &MailTransport::onWorkerProgress, Qt::QueuedConnection);
    connect(worker_, &MailTransportWorker::debugLine, this, &MailTransport::onWorkerDebug, Qt::QueuedConnection);
    thread_ = std::thread([w = worker_] { w->loop(); });
}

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
std::atomic<bool> loopbackIsRemote { false };

[[noreturn]] void hostError(int code)
{
    throw AppError(code, MailTransport::networkErrorText(code));
}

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
    static const QRegularExpression chars(QStringLiteral("^[0-9A-Fa-f:.]+$"));
    return chars.match(host).hasMatch() && QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol;
}
} // namespace

QString MailTransport::Server::display() const
{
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
        const qsizetype colon = rest.indexOf(':');
        s.host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0) {
            hasPort = true;
            portText = rest.mid(colon + 1);
        }
        checkHostName(s.host);
    }
    if (hasPort) {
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
void post(MailTransportWorker* w, TransportJob job)
{
    w->enqueue([w, job = std::move(job)] { w->run(job); });
}
} // namespace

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

#define QUILLET_REFUSE_WHEN_BUSY()                                                                  \
    do {                                                                                             \
        if (busy_)                                                                                   \
            throw AppError(ErrNo::NetInProgress, networkErrorText(ErrNo::NetInProgress));             \
    } while (0)

void MailTransport::popConnect(const QString& host, quint16 port, const QString& user, const QString& password)
{
    QUILLET_REFUSE_WHEN_BUSY();
    const Server server = parseServer(host, true, port);
    TransportJob job = makeJob(Operation::PopConnect);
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

void MailTransport::popFetch(int messageNumber, bool headersOnly)
{
    QUILLET_REFUSE_WHEN_BUSY();
    if (!connected_ || !connectedPop_)
        throw AppError(ErrNo::NetNotConnected, networkErrorText(ErrNo::NetNotConnected));
    TransportJob job = makeJob(Operation::PopFetch);
    job.number = messageNumber;
    job.headersOnly = headersOnly;
    busy_ = true;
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

void MailTransport::abort()
{
    const quint64 old = generation_->fetch_add(1);
    busy_ = false;
    fetchInHand_ = 0;
    connected_ = false;
    worker_->shutdownSockets();
    MailTransportWorker* w = worker_;
    const quint64 gen = old + 1;
    w->enqueue([w, gen] { w->drop(gen); });
}

void MailTransport::onWorkerDone(quint64 gen, const MailTransport::Result& result, qint64 progressNum, qint64 progressDen)
{
    if (gen != generation_->load())
        return;
    fetchInHand_ = 0;
    if (progressDen > 0) {
        const QPointer<MailTransport> alive(this);
        emit progress(progressNum, progressDen);
        if (!alive || gen != generation_->load())
            return; // destroyed or aborted by a progress handler
    }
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
    if (!alive || gen != generation_->load() || !busy_ || fetchInHand_ == 0 || den > SmallMessage || num >= den
        || awaitingEnd_)
        return;
    // A small message is all there a moment after its first bytes. This thread is
    // awake now; waiting here for the end (briefly) spares the wake-up of a sleeping
    // thread for it, which costs as much as the rest of the transfer.
    const quint64 seq = fetchInHand_;
    MailTransportWorker* w = worker_;
    if (!spinUntil([w, seq] { return w->ended_.load(std::memory_order_acquire) >= seq; }, std::chrono::microseconds(400)))
        return;
    // Delivers what the worker posted up to its end, in order; the handlers may start
    // the next operation or destroy this object. Not again from inside: one level only.
    awaitingEnd_ = true;
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (alive)
        awaitingEnd_ = false;
}

void MailTransport::onWorkerDebug(quint64 gen, const QString& line)
{
    if (gen == generation_->load())
        emit debug(line);
}

#include "MailTransport.moc"
