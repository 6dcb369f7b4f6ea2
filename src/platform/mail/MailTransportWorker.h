#pragma once
// The transport's worker thread: libcurl's handle, the jobs it runs in order,
// and the signals it posts to the window side (MailTransport.cpp). Only the
// transport's own files include it.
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

inline void initCurlOnce()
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
